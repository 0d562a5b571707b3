#pragma once
// A worn-record effect: adds to the unchanged input a rectifier distortion
// driven by a resonant high-pass part of the input, a low rumble with slow
// random drift and pops, and crackle clicks of random spacing and colour.
// The noise follows the input: full level while the input sounds, held for
// a set time after it stops, then faded out. Random draws come from the
// instance's own source.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class Vinyl : public EffectModule {
public:
    Vinyl(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    int32_t holdSamples() const { return holdSamples_.load(std::memory_order_relaxed); }
    float noiseEnvelope() const { return envelope_; }

private:
    void applyDrive();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);
    float draw() { return nextRandomUnit(); }

    // Written by setParameter / setData, read by process.
    std::atomic<bool> retrigger_{false};
    std::atomic<float> driveGain_{0.0f};
    std::atomic<float> driveFrequency_{0.0f};
    std::atomic<float> driveDamping_{1.0f};
    std::atomic<float> saturationMix_{0.0f};
    std::atomic<float> wideSign_{1.0f};
    std::atomic<float> noiseLevel_{0.0f};
    std::atomic<float> crackleInterval_{1.0f};
    std::atomic<float> toneCoeff_{0.0f};
    std::atomic<float> clickProbability_{0.0f};
    std::atomic<float> noiseDamping_{0.7f};
    std::atomic<float> toneRandom_{0.66f};
    std::atomic<int32_t> holdSamples_{0};
    std::atomic<float> releaseCoeff_{0.0f};

    // Audio side.
    float driveState_[2][2] = {};  // band, low per channel
    float envelope_ = 0.0f;
    int32_t crackleCountdown_ = 0;
    float noiseState_[2][2] = {};
    float noiseCoeff_ = 0.0f;
    float rumble_[2] = {};
    float rumbleCoeff_ = 0.0f;
    float rumbleAmplitude_ = 0.0f;
    int32_t popCountdown_ = 0;
    int32_t popPhase_ = -1;
    float drift_ = 0.0f;
    float driftLeak_ = 0.0f;
    float popGate_ = 0.0f;
    int32_t holdCounter_ = 0;
    bool popPending_ = true;
};

zpDSP* createVinyl(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// A worn-record effect: adds to the unchanged input a rectifier distortion
// driven by a resonant high-pass part of the input, a low rumble with slow
// random drift and pops, and crackle clicks of random spacing and colour.
// The noise follows the input: full level while the input sounds, held for
// a set time after it stops, then faded out. Random draws come from the
// instance's own source. A move of Drive, Freq, Reso or Saturation crossfades over
// about 20 ms (the equaliser ramp) from the drive path of the old setting to
// one of the new setting on filter states of its own, so that a switch
// neither clicks nor sweeps the resonance through the signal.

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
    // The drive filter's frequency, damping, the drive gain and the
    // saturation mix (a path keeps its own: the square term of a loud drive
    // switched in at once would leap far above either setting).
    struct DriveSetting {
        float frequency = 0.0f;
        float damping = 1.0f;
        float gain = 0.0f;
        float saturation = 0.0f;
        bool operator==(const DriveSetting&) const = default;
    };
    // One drive path: a setting and its filter states (band, low per channel).
    struct DrivePath {
        DriveSetting setting;
        float state[2][2] = {};
    };

    void applyDrive();
    // Audio side: the crossfade to the drive setting asked for, when it moved.
    void followDrive(const DriveSetting& asked);
    void startCrossfade();
    // One sample of a drive path: its resonant high-pass per channel (the
    // states of the previous frame) and the rectifier term of each channel.
    static void drivePathTerms(DrivePath& path, const float* x, float* term);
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
    DrivePath drivePaths_[2];
    int live_ = 0;                // the path in use, or fading out
    float fade_ = 0.0f;           // the share of the fading path: 1 at the start, 0 once over
    bool fading_ = false;
    bool driveQueued_ = false;    // a setting asked for during a crossfade follows it
    DriveSetting driveAsked_;
    float fadeRate_ = 0.0f;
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

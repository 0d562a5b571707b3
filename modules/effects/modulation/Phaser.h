#pragma once
// Stereo phaser: chains of first-order all-pass stages whose break frequency
// an LFO sweeps on a logarithmic scale, with feedback through a low cut, 2 to
// 8 poles, an LFO shape between triangle and a softer wave, a left/right
// phase offset and an LFO that can follow the host's tempo and song position.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class Phaser : public ModulationEffect {
public:
    Phaser(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    // Audio side, for tests.
    float lfoPhase() const { return phase_; }
    float coefficient(int channel) const { return channels_[channel].coefficient; }

private:
    struct Channel {
        float coefficient = 0.0f;
        float increment = 0.0f;
        float states[10] = {};
        float feedback = 0.0f;
        float low = 0.0f;
    };

    void applyRate();
    void applySweep();
    void controlStep(float increment, float storedIncrement);
    void takeFilterSetting();
    float coefficientTarget(float phase) const;
    template <int Mode>
    void run(float* const* in, float* const* out, int32_t offset, int32_t frames, float increment);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<bool> sync_{false};
    std::atomic<float> increment_{0.0f};   // per control step
    std::atomic<float> cycleFactor_{2.0f};  // 2 x cycles per quarter note
    std::atomic<float> syncShift_{0.0f};
    std::atomic<float> shape_{0.0f};        // w, 0..2
    std::atomic<float> range_{0.0f};        // D
    std::atomic<float> bottom_{0.0f};       // L
    std::atomic<float> lowCut_{0.0f};
    std::atomic<int32_t> mode_{2};
    SmoothedValue offset_;
    SmoothedValue feedback_;
    SmoothedValue wet_;
    SmoothedValue dry_;
    SmoothedValue rawMix_;

    // Audio side.
    int32_t controlBlock_ = 16;  // K
    int32_t countdown_ = 1;
    float phase_ = 0.0f;
    float blockShape_ = 0.0f;
    float blockRange_ = 0.0f;
    float blockBottom_ = 0.0f;
    // The sweep, pole count and low cut in force: taken from the rows
    // unless the wet level or the feedback is falling.
    int32_t blockMode_ = 0;
    float heldIncrement_ = 0.0f;  // the LFO step of the last piece
    float blockLowCut_ = 0.0f;
    float maxExponent_ = 0.0f;
    Channel channels_[2];
};

zpDSP* createPhaser(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

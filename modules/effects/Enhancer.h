#pragma once
// Stereo enhancer: adds a low boost from the mono sum through a two-pole
// low-pass, a high boost from a state-variable high-pass per channel, and
// even harmonics made by half-wave rectifying each channel's content above
// 750 Hz, scaled with a selectable sign and high-passed at the high
// frequency. An output gain follows.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class Enhancer : public EffectModule {
public:
    Enhancer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    float harmonicsTarget() const { return harmonics_.getTarget(); }

private:
    void applyHighFrequency(float hf);
    void processChunk(float* const* in, float* const* out, int32_t offset, int32_t frames);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    SmoothedValue low_;
    SmoothedValue high_;
    SmoothedValue harmonics_;
    SmoothedValue output_;
    std::atomic<float> lowCoeff_{0.0f};       // u, applied at once
    std::atomic<float> highFrequency_{0.0f};  // fraction of the sample rate
    std::atomic<uint32_t> generation_{0};
    std::atomic<bool> changed_{false};

    // Audio side.
    uint32_t appliedGeneration_ = 0;
    // The high frequency in force glides from where it was to the one set,
    // in equal ratios over the smoothing time (position 0..1).
    float appliedHigh_ = 0.0f;
    float glideFrom_ = 0.0f;
    float glideTo_ = 0.0f;
    float glidePosition_ = 1.0f;
    float kH_ = 0.0f;
    float c2_ = 2.16f;
    float t1_ = 0.0f;
    float t2_ = 0.0f;
    float band_[2] = {};
    float lowState_[2] = {};
    ParallelAllpassFilter split750_[2];   // 750 Hz, left and right
    ParallelAllpassFilter splitHigh_[2];  // high frequency, left and right
};

zpDSP* createEnhancer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

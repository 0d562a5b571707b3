#pragma once
// Stereo tube-style overdrive: each channel is pre-emphasised, driven into
// an odd-order polynomial with a small fixed bias (even harmonics), freed of
// the resulting DC, scaled back by a level-compensating output gain and
// de-emphasised. Drive, Headroom and Output set the gains, Saturation the
// emphasis corner.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

// A positive gain gliding by a constant ratio per frame, with the time
// constant of the linear glides (the step per block is (target - current) x
// the smoothing step in the log of the gain). The input and output gains
// glide so: moving in opposite directions (Headroom, Drive), their product
// keeps between its values at the two settings rather than overshooting
// while the one falls and the other rises.
struct RatioGlide {
    std::atomic<float> target{1.0f};
    float current = 1.0f;
    float ratio = 1.0f;

    void setTarget(float value) { target.store(value, std::memory_order_relaxed); }
    void snap() {
        current = target.load(std::memory_order_relaxed);
        ratio = 1.0f;
    }
    // Block start: the ratio per frame; snaps as the linear glides do.
    void beginBlock(float smoothingStep);
    void next() { current *= ratio; }
};

class TubeDrive : public EffectModule {
public:
    // The shaper's output for the bias alone, where the DC states rest.
    static constexpr float kRestLevel = -0.21891f;

    TubeDrive(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // The polynomial after the +-2 limit (at most 1.2732 in magnitude).
    static float shape(float y);
    // The de-emphasis coefficient that undoes a pre-emphasis coefficient.
    static float deEmphasisFor(float e);

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    RatioGlide inputGain_, outputGain_;
    SmoothedValue preEmphasis_;  // the de-emphasis follows it
    std::atomic<float> headroom_{24.0f};
    float dcCoeff_ = 0.0f;
    float pre_[2] = {}, dc_[2] = {kRestLevel, kRestLevel}, de_[2] = {};
};

zpDSP* createTubeDrive(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

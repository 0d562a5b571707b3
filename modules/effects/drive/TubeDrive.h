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

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    SmoothedValue inputGain_, outputGain_, preEmphasis_, deEmphasis_;
    std::atomic<float> headroom_{24.0f};
    float dcCoeff_ = 0.0f;
    float pre_[2] = {}, dc_[2] = {kRestLevel, kRestLevel}, de_[2] = {};
};

zpDSP* createTubeDrive(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

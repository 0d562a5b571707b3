#pragma once
// Remixes a stereo pair through a two-by-two gain matrix: each input has a
// level trim (up to +12 dB), a linear pan between the outputs and a polarity
// switch per path. Gain changes glide linearly.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class StereoPanTrim : public EffectModule {
public:
    enum Path { LL, LR, RL, RR, kPaths };

    StereoPanTrim(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    float targetGain(Path p) const { return gains_[p].getTarget(); }

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    SmoothedValue gains_[kPaths];
    std::atomic<bool> glide_{false};
};

zpDSP* createStereoPanTrim(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

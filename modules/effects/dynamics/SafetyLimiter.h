#pragma once
// Linked stereo safety limiter without added delay: a backward pass over the
// block builds a peak envelope that rises ahead of each peak (the attack acts
// as a look-ahead within the block), a forward pass holds it and releases it
// toward 0.99, and both channels are divided by the envelope while it exceeds
// 1. The release never takes the envelope below a frame's own level, so every
// output stays within +-1.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class SafetyLimiter : public EffectModule {
public:
    SafetyLimiter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    std::atomic<float> attack_{0.0f};
    std::atomic<float> release_{0.0f};
    FloatBuffer backward_;
    float envelope_ = 0.0f;
};

zpDSP* createSafetyLimiter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

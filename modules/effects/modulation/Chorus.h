#pragma once
// Stereo chorus: one delay line fed from the sum of both inputs, read by two
// taps that one LFO (triangle or sine) sweeps a phase offset apart; the left
// tap joins the dry left channel, the right tap the dry right one. The wet
// gain scales what enters the line, and the taps feed back into it.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class Chorus : public ModulationEffect {
public:
    Chorus(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    // "lfo ": 1.0 while the left tap's LFO is in the second half of its cycle.
    const void* getData(int32_t id, int32_t* size) override;

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    SmoothedValue dry_;
    SmoothedValue wet_;
    SmoothedValue depth_;     // samples
    SmoothedValue delay_;     // samples
    SmoothedValue feedback_;
    SmoothedValue offset_;    // 1..3, 2 is no offset
    std::atomic<float> increment_{0.0f};
    std::atomic<bool> sine_{true};
    std::atomic<bool> changed_{false};
    std::atomic<float> leftPhase_{0.0f};  // for "lfo "

    // Audio side.
    FloatBuffer line_;
    int32_t length_ = 0;
    int32_t write_ = 0;
    float phase_ = 0.0f;
    float wetState_[2] = {};

    // Control side.
    float lfoAnswer_ = 0.0f;
};

zpDSP* createChorus(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// A channel-identification source: adds a tone to one output channel at a
// time, stepping every second through the eight channels of the eight-channel
// format and then resting for one second; channel c sounds at 250 (c + 1) Hz.
// No parameters; the input-silent flag is not looked at.

#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class SurroundTester : public EffectModule {
public:
    static constexpr int32_t kSteps = 9;  // eight channels and a silent second

    SurroundTester(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;

    int32_t step() const { return step_; }
    int32_t counter() const { return counter_; }

private:
    int32_t counter_ = 0;
    int32_t stepLength_ = 44100;
    int32_t step_ = 0;
    float phase_ = 0.0f;
    float increment_ = 0.0f;
};

zpDSP* createSurroundTester(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

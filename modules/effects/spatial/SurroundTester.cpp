/*
 * Adds a test tone to one output channel at a time, moving on after each second of frames and
 * resting on a ninth, silent step. The tone is a shaped ramp wave added onto whatever the output
 * already holds.
 */
#include "modules/effects/spatial/SurroundTester.h"

#include <algorithm>

#include "engine/VyModuleCreate.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

SurroundTester::SurroundTester(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // One step lasts one second of frames, and at least 1.
    stepLength_ = std::max(1, static_cast<int32_t>(sampleRate));
}

bool SurroundTester::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    phase_ = 0.0f;
    counter_ = 0;
    step_ = 0;
    increment_ = 0.0f;
    stepLength_ = std::max(1, static_cast<int32_t>(sampleRate));
    return true;
}

int32_t SurroundTester::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    *args.flags = (*args.flags & ~BlockFlags::OutputSilent) | BlockFlags::FormatMask;
    if (args.numFrames <= 0) return 0;
    counter_ += args.numFrames;
    // Blocks longer than a second move on by one step each.
    if (counter_ > stepLength_) {
        step_ = step_ >= kSteps - 1 ? 0 : step_ + 1;
        // Keeps the overshoot into the new step, capped at one step.
        counter_ = std::min(counter_ - stepLength_, stepLength_);
    }
    if (step_ == kSteps - 1) {
        phase_ = 0.0f;
        increment_ = 0.0f;
    } else {
        // The phase spans -1..1, so an increment of 500/sampleRate gives 250 Hz on step 0.
        increment_ = static_cast<float>(step_ + 1) * 500.0f * inverseSampleRate;
    }
    float* out = blockChannel(args.outputs, step_ % 8);
    if (!out || increment_ == 0.0f) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    out += args.offset;
    float phase = phase_;
    for (int32_t i = 0; i < args.numFrames; ++i) {
        phase += increment_;
        if (phase > 1.0f) phase -= 2.0f;
        // The cubic p - p³ is zero at -1, 0 and 1, rounding the ramp into a smooth wave.
        out[i] += 0.326f * (phase - phase * phase * phase);
    }
    phase_ = phase;
    return 0;
}

zpDSP* createSurroundTester(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SurroundTester>(parent, streamInfo);
}

} // namespace Rux::Vy

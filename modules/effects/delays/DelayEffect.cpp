/*
 * Gives the delays their shared groundwork. The rate is clamped once at construction and again
 * after each prepare. prepare sizes two spare buffers that stand in for absent channels. Until the
 * first prepare, input is copied to output unchanged.
 */
#include "modules/effects/delays/DelayEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Rux::Vy {

DelayEffect::DelayEffect(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // The stream info given at construction may already carry a rate outside the bounds.
    boundRate();
}

bool DelayEffect::prepare(zpStreamInfo* streamInfo) {
    // The base prepare runs first, because boundRate and the buffer sizes read the rate and block
    // size it leaves.
    EffectModule::prepare(streamInfo);
    boundRate();
    // The zeros are read in place of an absent input, and the scratch is written in place of an
    // absent output.
    zeros_.resize(preparedBlockSize_, 0);
    scratch_.resize(preparedBlockSize_, 0);
    // From here on, passUnprepared returns false and the kernels run.
    prepared_ = true;
    return true;
}

void DelayEffect::boundRate() {
    // A NaN rate fails both comparisons, so it falls to kMinRate. For example, 500 becomes 1000,
    // and 768000 becomes 384000.
    if (sampleRate >= kMinRate && sampleRate <= kMaxRate) return;
    sampleRate = sampleRate > kMaxRate ? kMaxRate : kMinRate;
    inverseSampleRate = 1.0f / sampleRate;
    // As the effect base sets it: a glide of one block never passes its
    // target (a piece of the prepared size times the step is at most 1).
    smoothingStep = std::min(32.0f * inverseSampleRate, 1.0f / static_cast<float>(preparedBlockSize_));
    // 0.2 s of tail: 200 samples at the lowest bound.
    tailLength = static_cast<int32_t>(static_cast<double>(sampleRate) * 0.2);
}

double DelayEffect::samplesPerQuarter() {
    // Reads the host tempo afresh, so a synced time follows tempo changes.
    updateTempo();
    return tempo().samplesPerQuarter(static_cast<double>(sampleRate));
}

DelayEffect::Channels DelayEffect::channels(const ProcessBlockArgs& args, int32_t offset, int32_t count) const {
    Channels c{};
    // All five slots are filled even when count is lower, so a kernel never meets a null pointer.
    for (int32_t ch = 0; ch < 5; ++ch) {
        const float* in = ch < count ? blockChannel(args.inputs, ch) : nullptr;
        float* out = ch < count ? blockChannel(args.outputs, ch) : nullptr;
        c.in[ch] = in ? in + offset : zeros_.data;
        c.out[ch] = out ? out + offset : scratch_.data;
    }
    return c;
}

bool DelayEffect::passUnprepared(const ProcessBlockArgs& args, int32_t count) const {
    if (prepared_) return false;
    for (int32_t ch = 0; ch < count; ++ch) {
        const float* in = blockChannel(args.inputs, ch);
        float* out = blockChannel(args.outputs, ch);
        // An output that is the input is already in place. memmove also copes with buffers that
        // overlap.
        if (in && out && in != out && args.numFrames > 0)
            std::memmove(out + args.offset, in + args.offset, static_cast<size_t>(args.numFrames) * sizeof(float));
    }
    return true;
}

} // namespace Rux::Vy

#pragma once
// Drives a stereo effect module block by block in tests: a stream info, the
// module made by its create function, stereo signals and a renderer that
// passes each block at its offset inside the whole buffers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "platform/Random.h"

namespace rux::test {

struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;

    explicit StereoSignal(size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t size() const { return left.size(); }
};

inline StereoSignal sineSignal(size_t frames, double sampleRate, double frequency, float amplitude,
                               double rightPhase = 0.0) {
    StereoSignal s(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        s.left[i] = amplitude * static_cast<float>(std::sin(phase));
        s.right[i] = amplitude * static_cast<float>(std::sin(phase + rightPhase));
    }
    return s;
}

inline StereoSignal noiseSignal(size_t frames, float amplitude, uint32_t seed = 1) {
    StereoSignal s(frames);
    rux::platform::Random random(seed);
    for (size_t i = 0; i < frames; ++i) {
        s.left[i] = amplitude * (2.0f * random.nextUnit() - 1.0f);
        s.right[i] = amplitude * (2.0f * random.nextUnit() - 1.0f);
    }
    return s;
}

struct ModuleRelease {
    void operator()(zpDSP* module) const {
        if (module) module->release();
    }
};
using ModulePtr = std::unique_ptr<zpDSP, ModuleRelease>;

class EffectRig {
public:
    using CreateFunction = zpDSP* (*)(rux::Node*, zpStreamInfo*);

    EffectRig(CreateFunction create, float sampleRate, int32_t blockSize, double tempo = 120.0)
        : sampleRate(sampleRate), blockSize(blockSize) {
        stream.setSampleRate(&sampleRate);
        stream.setBlockSize(&blockSize);
        stream.setTempo(tempo);
        module.reset(create(nullptr, &stream));
    }

    void prepare() { module->setStreamInfo(&stream); }

    // Called before each block with the frame position of the block.
    using BlockHook = std::function<void(size_t position)>;

    // Renders the input in blocks of blockSize (the last one may be shorter),
    // each block at its offset inside the whole buffers. flags is the flag word
    // passed with every block; the words the module left are collected in
    // returnedFlags when given.
    StereoSignal render(const StereoSignal& input, uint32_t flags = 0,
                        std::vector<uint32_t>* returnedFlags = nullptr, const BlockHook& hook = {}) {
        StereoSignal output(input.size());
        renderInto(input, output, flags, returnedFlags, hook);
        return output;
    }

    // As render, into an output of the input's size; allocates nothing itself
    // (without returnedFlags).
    void renderInto(const StereoSignal& input, StereoSignal& output, uint32_t flags = 0,
                    std::vector<uint32_t>* returnedFlags = nullptr, const BlockHook& hook = {}) {
        float* inputs[2] = {const_cast<float*>(input.left.data()), const_cast<float*>(input.right.data())};
        float* outputs[2] = {output.left.data(), output.right.data()};
        for (size_t position = 0; position < input.size(); position += static_cast<size_t>(blockSize)) {
            if (hook) hook(position);
            const auto frames =
                static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(blockSize), input.size() - position));
            uint32_t blockFlags = flags;
            module->process({inputs, outputs, frames, &blockFlags, static_cast<int32_t>(position)});
            if (returnedFlags) returnedFlags->push_back(blockFlags);
        }
    }

    StereoSignal renderSilence(size_t frames) { return render(StereoSignal(frames)); }

    float sampleRate;
    int32_t blockSize;
    zpStreamInfo stream;
    ModulePtr module;
};

} // namespace rux::test

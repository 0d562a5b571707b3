#pragma once
// Drives an effect module block by block in tests: a stream info with tempo,
// bar length, song position and play state, the module made by its create
// function, stereo or multichannel signals (2 to 8 channels) and renderers
// that pass each block at its offset inside the whole buffers with a flag
// word of the caller's choice.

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

// 2 to 8 channels of equal length; a channel may be switched off (a null
// channel pointer in the block) with present.
struct MultiSignal {
    std::vector<std::vector<float>> channels;
    std::vector<bool> present;

    MultiSignal(int32_t channelCount, size_t frames)
        : channels(static_cast<size_t>(channelCount), std::vector<float>(frames, 0.0f)),
          present(static_cast<size_t>(channelCount), true) {}
    size_t size() const { return channels.empty() ? 0 : channels[0].size(); }
    int32_t count() const { return static_cast<int32_t>(channels.size()); }
    std::vector<float>& operator[](size_t c) { return channels[c]; }
    const std::vector<float>& operator[](size_t c) const { return channels[c]; }
};

inline MultiSignal multiNoise(int32_t channelCount, size_t frames, float amplitude, uint32_t seed = 1) {
    MultiSignal s(channelCount, frames);
    rux::platform::Random random(seed);
    for (auto& ch : s.channels)
        for (float& v : ch) v = amplitude * (2.0f * random.nextUnit() - 1.0f);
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

    // parent: the module's parent (see RigParent.h), none by default; it
    // must outlive the rig.
    EffectRig(CreateFunction create, float sampleRate, int32_t blockSize, double tempo = 120.0,
              rux::Node* parent = nullptr)
        : sampleRate(sampleRate), blockSize(blockSize) {
        stream.setSampleRate(&sampleRate);
        stream.setBlockSize(&blockSize);
        stream.setTempo(tempo);
        module.reset(create(parent, &stream));
    }

    void prepare() { module->setStreamInfo(&stream); }

    // Prepares for another rate and block size (the rendering block size follows).
    void prepare(float rate, int32_t block) {
        sampleRate = rate;
        blockSize = block;
        stream.setSampleRate(&sampleRate);
        stream.setBlockSize(&blockSize);
        prepare();
    }

    // Transport: the stream is updated, then the module is told with flags.
    void setTempo(double bpm) {
        stream.setTempo(bpm);
        module->transportChanged(0x20, 0.0);
    }
    void setQuarterNotesPerBar(double quarterNotes) {
        stream.setQuarterNotesPerBar(&quarterNotes);
        module->transportChanged(0x40, 0.0);
    }
    void setSongPosition(double quarterNotes, double jump = 0.0) {
        stream.setSongPosition(&quarterNotes);
        module->transportChanged(0x8, jump);
    }
    void setPlaying(bool playing) {
        stream.setPlaying(&playing);
        module->transportChanged(playing ? 0x4 : 0x2, 0.0);
    }

    // Renders a multichannel signal in blocks of blockSize with the flag word
    // flags (channel-format bits included); absent channels are passed as
    // null pointers. In place when inPlace is set (the part chain's way).
    MultiSignal renderChannels(const MultiSignal& input, uint32_t flags = 0,
                               std::vector<uint32_t>* returnedFlags = nullptr, bool inPlace = false) {
        MultiSignal output = input;
        if (!inPlace)
            for (auto& ch : output.channels) std::fill(ch.begin(), ch.end(), 0.0f);
        MultiSignal source = input;
        float* inputs[8] = {};
        float* outputs[8] = {};
        for (int32_t c = 0; c < input.count() && c < 8; ++c) {
            if (!input.present[static_cast<size_t>(c)]) continue;
            inputs[c] = inPlace ? output[static_cast<size_t>(c)].data() : source[static_cast<size_t>(c)].data();
            outputs[c] = output[static_cast<size_t>(c)].data();
        }
        for (size_t position = 0; position < input.size(); position += static_cast<size_t>(blockSize)) {
            const auto frames =
                static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(blockSize), input.size() - position));
            uint32_t blockFlags = flags;
            module->process({inputs, outputs, frames, &blockFlags, static_cast<int32_t>(position)});
            if (returnedFlags) returnedFlags->push_back(blockFlags);
        }
        return output;
    }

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
        // Eight channel pointers as the part chain passes them; the surround
        // ones are absent.
        float* inputs[8] = {const_cast<float*>(input.left.data()), const_cast<float*>(input.right.data())};
        float* outputs[8] = {output.left.data(), output.right.data()};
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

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
#include <ostream>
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

// The flag word of a channel format: 2 (stereo, no bits), 4 (quad), 5 (5.0),
// 6 (5.1) or 8 (7.1) channels.
inline uint32_t channelFormatFlags(int32_t channels) {
    switch (channels) {
        case 4: return 0x100000u;
        case 5: return 0x300000u;
        case 6: return 0x700000u;
        case 8: return 0xF00000u;
        default: return 0u;
    }
}

struct ModuleRelease {
    void operator()(zpDSP* module) const {
        if (module) module->release();
    }
};
using ModulePtr = std::unique_ptr<zpDSP, ModuleRelease>;

// The optional parent of a module in the rig: answers the groove request
// ("grve") with 16 offsets in quarter notes and records what the module
// sends up (setData), such as 'play'.
class RecordingParent : public zpDSP_Parent {
public:
    static constexpr int32_t kGrooveId = ('g' << 24) | ('r' << 16) | ('v' << 8) | 'e';

    struct Sent {
        int32_t id;
        std::vector<uint8_t> bytes;
    };

    float groove[16] = {};
    bool answersGroove = true;
    std::vector<Sent> sent;

    bool setData(int32_t id, const void* data, int32_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        sent.push_back({id, p && size > 0 ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>()});
        return true;
    }
    const void* getData(int32_t id, int32_t* size) override {
        if (id == kGrooveId && answersGroove) {
            if (size) *size = static_cast<int32_t>(sizeof groove);
            return groove;
        }
        if (size) *size = 0;
        return nullptr;
    }
    // How many times the module sent id.
    size_t count(int32_t id) const {
        size_t n = 0;
        for (const Sent& s : sent) n += s.id == id ? 1 : 0;
        return n;
    }
};

class EffectRig {
public:
    using CreateFunction = zpDSP* (*)(rux::Node*, zpStreamInfo*);

    // owner: the module's parent (see RigParent.h), none by default; it
    // must outlive the rig.
    EffectRig(CreateFunction create, float sampleRate, int32_t blockSize, double tempo = 120.0,
              rux::Node* owner = nullptr)
        : sampleRate(sampleRate), blockSize(blockSize) {
        stream.setSampleRate(&sampleRate);
        stream.setBlockSize(&blockSize);
        stream.setTempo(tempo);
        module.reset(create(owner, &stream));
    }
    // recording: the module is made under a RecordingParent of the rig's own
    // (parent).
    EffectRig(CreateFunction create, float sampleRate, int32_t blockSize, double tempo, bool recording)
        : sampleRate(sampleRate), blockSize(blockSize) {
        stream.setSampleRate(&sampleRate);
        stream.setBlockSize(&blockSize);
        stream.setTempo(tempo);
        if (recording) parent = std::make_unique<RecordingParent>();
        module.reset(create(parent.get(), &stream));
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
            if (advance) stream.advance(frames);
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
            if (advance) stream.advance(frames);
        }
    }

    StereoSignal renderSilence(size_t frames) { return render(StereoSignal(frames)); }

    // The gain matrix of a linear module: for each input channel in turn the
    // module is prepared afresh and given a unit impulse at frame at (all
    // other inputs silent); the entry [input][output] is the sum of what the
    // output carries over frames (the impulse response's DC gain, so delays
    // and sign are kept). prepareEach = false keeps the module's state
    // between the impulses.
    std::vector<std::vector<double>> gainMatrix(int32_t channels, uint32_t flags, size_t frames = 256,
                                                size_t at = 0, bool prepareEach = true) {
        std::vector<std::vector<double>> m(static_cast<size_t>(channels),
                                           std::vector<double>(static_cast<size_t>(channels), 0.0));
        for (int32_t i = 0; i < channels; ++i) {
            if (prepareEach) prepare();
            MultiSignal input(channels, frames);
            input[static_cast<size_t>(i)][at] = 1.0f;
            const MultiSignal out = renderChannels(input, flags);
            for (int32_t k = 0; k < channels; ++k) {
                double sum = 0.0;
                for (float v : out[static_cast<size_t>(k)]) sum += v;
                m[static_cast<size_t>(i)][static_cast<size_t>(k)] = sum;
            }
        }
        return m;
    }

    float sampleRate;
    int32_t blockSize;
    // When set, the song position moves on by each block, as a playing host's does.
    bool advance = false;
    zpStreamInfo stream;
    std::unique_ptr<RecordingParent> parent;  // outlives the module
    ModulePtr module;
};

// A row set to a value before the first block that starts at or after frame.
struct RowMove {
    size_t frame;
    int32_t row;
    float value;
};

// A sample rate and a block length to render at.
struct RenderPace {
    float rate;
    int32_t block;
};

inline std::ostream& operator<<(std::ostream& os, const RenderPace& p) {
    return os << p.rate << " Hz, block " << p.block;
}

// The module made by create at the pace, the rows of `held` set before
// prepare (their frames unused), renders the input as EffectRig::render does
// with the moves (in frame order) made on the way.
inline StereoSignal renderMoves(EffectRig::CreateFunction create, const RenderPace& pace, const StereoSignal& input,
                                const std::vector<RowMove>& held, const std::vector<RowMove>& moves) {
    EffectRig rig(create, pace.rate, pace.block);
    for (const RowMove& m : held) rig.module->setParameter(m.row, m.value);
    rig.prepare();
    size_t next = 0;
    return rig.render(input, 0, nullptr, [&](size_t position) {
        for (; next < moves.size() && moves[next].frame <= position; ++next)
            rig.module->setParameter(moves[next].row, moves[next].value);
    });
}

// As renderMoves, but each move lands on its own frame: a block that a move
// falls inside is split there, as a host that passes a change with its
// sample offset splits its call.
inline StereoSignal renderMovesAtFrames(EffectRig::CreateFunction create, const RenderPace& pace,
                                        const StereoSignal& input, const std::vector<RowMove>& held,
                                        const std::vector<RowMove>& moves) {
    EffectRig rig(create, pace.rate, pace.block);
    for (const RowMove& m : held) rig.module->setParameter(m.row, m.value);
    rig.prepare();
    StereoSignal output(input.size());
    float* inputs[8] = {const_cast<float*>(input.left.data()), const_cast<float*>(input.right.data())};
    float* outputs[8] = {output.left.data(), output.right.data()};
    size_t next = 0;
    for (size_t position = 0; position < input.size();) {
        for (; next < moves.size() && moves[next].frame <= position; ++next)
            rig.module->setParameter(moves[next].row, moves[next].value);
        size_t end = std::min(position + static_cast<size_t>(pace.block), input.size());
        if (next < moves.size()) end = std::min(end, moves[next].frame);
        uint32_t flags = 0;
        rig.module->process(
            {inputs, outputs, static_cast<int32_t>(end - position), &flags, static_cast<int32_t>(position)});
        position = end;
    }
    return output;
}

} // namespace rux::test

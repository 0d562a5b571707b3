#pragma once
// Drives the rise synth in tests: a stream info with a host transport, the
// synth with a Drop stand-in that records what the synth hands it, MIDI
// helpers, block rendering, and a set-up with a constant noise layer whose
// output level is known exactly.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/Sample.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaSynth.h"

namespace rux::test {

// Stands in for the Drop: passes the signal through, counts the frames it
// processed and records at which frame each MIDI message arrived. Its
// silence answer is set by the test.
class DropProbe : public zpDSP {
public:
    struct Message {
        uint8_t status;
        int64_t frame;  // frames processed before the message arrived
    };

    DropProbe() : zpDSP(nullptr, nullptr) { messages.reserve(256); }

    bool midiEvent(const uint8_t* message, int32_t, bool) override {
        if (messages.size() < messages.capacity()) messages.push_back({message[0], framesProcessed});
        return true;
    }
    int32_t process(const ProcessBlockArgs& args) override {
        framesProcessed += args.numFrames;
        ++calls;
        return 0;
    }
    const void* getData(int32_t id, int32_t* size) override {
        if (id != Rux::Vy::VorlaSynth::kDropSilentDataId) return zpDSP::getData(id, size);
        *size = 1;
        return &silent;
    }

    // Frame of the first message with this status, -1 when none arrived.
    int64_t frameOf(uint8_t status) const {
        for (const Message& m : messages)
            if (m.status == status) return m.frame;
        return -1;
    }

    std::vector<Message> messages;
    int64_t framesProcessed = 0;
    int32_t calls = 0;
    uint8_t silent = 0;
};

struct SynthRelease {
    void operator()(Rux::Vy::VorlaSynth* s) const {
        if (s) s->release();
    }
};

class SynthRig {
public:
    explicit SynthRig(float sampleRate = 44100.0f, double tempo = 120.0, double quarterNotesPerBar = 4.0)
        : sampleRate(sampleRate) {
        const int32_t block = 4096;
        stream.setSampleRate(&sampleRate);
        stream.setBlockSize(&block);
        stream.setTempo(tempo);
        stream.setQuarterNotesPerBar(&quarterNotesPerBar);
        synth.reset(new Rux::Vy::VorlaSynth(nullptr, &stream));
        synth->seedGenerators(1);  // measurements do not depend on the instance
        synth->setDrop(&drop);
        synth->prepare(&stream);
    }

    void setStep(int32_t index, int32_t step) {
        synth->setParameter(index, synth->getParameterInfo(index)->type->fromStepIndex(step));
    }
    void set(int32_t index, float value) { synth->setParameter(index, value); }

    bool send(int status, int note, int velocity) {
        const uint8_t m[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
        return synth->midiEvent(m, 0, true);
    }
    void noteOn(int note, int channel = 0) { send(0x90 + channel, note, 100); }
    void noteOff(int note, int channel = 0) { send(0x80 + channel, note, 0); }

    // Host transport: playing from a song position, reported to the synth.
    void play(double songPosition) {
        const bool playing = true;
        stream.setSongPosition(&songPosition);
        stream.setPlaying(&playing);
        synth->transportChanged(0x4, 0.0);
    }

    // Renders frames in blocks of block frames into left and right (appended).
    // Moves the song position along when the host plays. hook runs before
    // each block with the frame index of the block.
    template <typename Hook>
    void render(int64_t frames, int32_t block, Hook&& hook) {
        const size_t start = left.size();
        left.resize(start + static_cast<size_t>(frames), 0.0f);
        right.resize(start + static_cast<size_t>(frames), 0.0f);
        float* outs[2] = {left.data(), right.data()};
        for (int64_t done = 0; done < frames;) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(block, frames - done));
            hook(done);
            uint32_t flags = 0;
            synth->process(ProcessBlockArgs{outs, outs, n, &flags, static_cast<int32_t>(start + done)});
            lastFlags = flags;
            if (stream.isPlaying()) stream.advance(n);
            done += n;
        }
    }
    void render(int64_t frames, int32_t block = 512) {
        render(frames, block, [](int64_t) {});
    }
    void clearOutput() {
        left.clear();
        right.clear();
    }

    // Only the noise layer sounds, every noise a constant 0.5, routed around
    // the filter with a silent distortion: both outputs then carry exactly
    // kConstantLevel x fade x pumper x pan factor.
    static constexpr float kConstantLevel = 0.85f;  // 0.85 dry x 0.5 offset x 4 x 0.5
    void useConstantNoise() {
        for (int32_t i = 0; i < Rux::Vy::VorlaNoiseStore::kNumNoises; ++i) {
            auto* sample = new Rux::Vy::Sample("constant", nullptr);
            const int32_t frames = 4096;
            auto* data = static_cast<float*>(std::malloc(sizeof(float) * frames * 2));
            std::fill(data, data + frames * 2, 0.5f);
            sample->data = data;
            sample->size = static_cast<int32_t>(sizeof(float)) * frames * 2;
            sample->channels = 2;
            sample->frames = frames;
            sample->formatCode = 32;
            synth->noiseStore().setNoise(i, sample);
        }
        using P = Rux::Vy::VorlaSynth;
        set(P::NoiseGainOffset, 0.70710678f);
        set(3, 1.0f);   // noise gain start
        set(4, 1.0f);   // noise gain end
        set(8, 0.0f);   // sweep gain start
        set(9, 0.0f);   // sweep gain end
        set(23, 0.0f);  // chord gain start
        set(24, 0.0f);  // chord gain end
        set(P::FilterNoiseActive, 0.0f);
        setStep(P::FilterDistMode, 3);  // Rectify: silent without input
    }

    float sampleRate;
    zpStreamInfo stream;
    DropProbe drop;
    std::unique_ptr<Rux::Vy::VorlaSynth, SynthRelease> synth;
    std::vector<float> left, right;
    uint32_t lastFlags = 0;
};

} // namespace rux::test

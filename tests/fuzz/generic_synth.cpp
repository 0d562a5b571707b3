// libFuzzer target: arbitrary bytes as the generic synth's data (the LFO 3
// and LFO 4 shape blocks and the four name texts), each read back, then a
// few notes rendered with the shapes in use.
//
// Input: repeated records {byte selector; byte length; length bytes}.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/generic/VySynth.h"

namespace {

using namespace Rux::Vy;

// Adds a phase to the base voice; renderSource casts every voice it is given to this type, so that
// cast relies on voices having this layout.
struct Voice : VySynthVoice {
    // Sawtooth position, kept in [0, 1) by the wrap in renderSource.
    double phase;
};

class FuzzSynth : public VySynth {
public:
    FuzzSynth(zpDSP_Parent* parent, zpStreamInfo* info) : VySynth(parent, info) {
        // Four rows with ids 0, 1, 2 and 195; the table is static, so it stays valid after this
        // constructor returns.
        static const ParameterInfo rows[4] = {{0, "A", 0, 0.0f, "A", nullptr, "", 0, nullptr},
                                              {1, "B", 0, 0.0f, "B", nullptr, "", 0, nullptr},
                                              {2, "C", 0, 0.0f, "C", nullptr, "", 0, nullptr},
                                              {195, "D", 0, 0.0f, "D", nullptr, "", 0, nullptr}};
        bindParameterTable(rows);
        prepare(info);
    }
    void startVoice(const SynthNoteEvent& event, bool glide) override {
        // A null voice drops the note silently.
        VyVoice* v = allocateVoice(0, nullptr);
        if (!v) return;
        Voice* voice = v->as<Voice>();
        // Natural log of cycles per sample at 48 kHz: 261.63 / 48000 is about 0.00545, whose log
        // is about -5.21.
        voice->basePitch = std::log(261.63f / 48000.0f);
        voice->phase = 0.0;
        voice->start(event, *this, glide);
    }
    bool renderSource(VySynthVoice& v, float* left, float*, int32_t frames) override {
        auto& voice = static_cast<Voice&>(v);
        for (int32_t i = 0; i < frames; ++i) {
            // Writes only the left channel, a sawtooth from -0.5 to just under 0.5.
            left[i] = static_cast<float>(voice.phase) - 0.5f;
            voice.phase += voice.pitch;
            // Wraps the phase: 0.998 + 0.00545 = 1.00345 becomes 0.00345.
            voice.phase -= std::floor(voice.phase);
        }
        return false;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 4096 bytes are skipped.
    if (size > 4096) return 0;
    static zpStreamInfo info;
    static VyStreamManager streams;
    static VyVoiceManager pool;
    static bool ready = false;
    // The stream info and stream manager are static and configured once, at 48 kHz with 256-frame
    // blocks, for every later input.
    if (!ready) {
        float rate = 48000.0f;
        int32_t block = 256;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        streams.configure(block, 2, 2);
        ready = true;
    }
    // A fresh patch per input; the synth is allocated here and ended by release() at the end.
    VyPatch patch(nullptr, &info, nullptr, &pool, &streams);
    auto* synth = new FuzzSynth(&patch, &info);
    // LFO 3 and 4 on, synced to the key so every note walks the shapes.
    for (int lfo : {VySynth::Lfo3First, VySynth::Lfo4First}) synth->setParameter(VySynth::kLeadingRows + lfo, 1.0f);

    const int32_t ids[6] = {VySynth::Mod3Name, VySynth::Mod3Data, VySynth::Mod4Name,
                            VySynth::Mod4Data, VySynth::FiltEnvName, VySynth::AmpEnvName};
    size_t pos = 0;
    while (pos + 2 <= size) {
        // The selector byte modulo 6 picks one of the six data ids.
        const int32_t id = ids[data[pos] % 6] + VySynth::kLeadingRows;
        // Clipped to the bytes left: with size 10, pos 4 and a length byte of 200, length is
        // min(200, 4) = 4.
        const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
        // An exactly sized copy, so that ASan sees every read beyond the block.
        std::vector<uint8_t> block(data + pos + 2, data + pos + 2 + length);
        // An empty block is passed as null with size 0.
        synth->setData(id, block.empty() ? nullptr : block.data(), static_cast<int32_t>(block.size()));
        int32_t answered = 0;
        const auto* back = static_cast<const uint8_t*>(synth->getData(id, &answered));
        if (back && answered > 0) {
            volatile uint8_t sum = 0;
            // The volatile sum forces a read of every byte getData reports, so reads past its
            // buffer are caught.
            for (int32_t i = 0; i < answered; ++i) sum = static_cast<uint8_t>(sum + back[i]);
        }
        // Skips the header and payload; a lone trailing byte fails the loop test and is ignored.
        pos += 2 + length;
    }

    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    float* outs[2] = {left.data(), right.data()};
    for (int note = 0; note < 3; ++note) {
        // Note-on, channel 1, keys 48, 60 and 72 at velocity 100.
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(48 + 12 * note), 100};
        synth->midiEvent(on, 0, false);
        // Eight 256-frame blocks render 2048 frames per note.
        for (int b = 0; b < 8; ++b) {
            uint32_t flags = 0;
            synth->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
        }
    }
    // Only the left channel is checked, the one renderSource fills.
    for (float v : left)
        if (!std::isfinite(v)) __builtin_trap();
    synth->release();
    return 0;
}

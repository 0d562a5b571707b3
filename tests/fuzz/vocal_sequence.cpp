// The vocal synthesizer's phoneme sequence text: any bytes as the text (an
// exact-size copy, so reading past the given size is caught), parsed into a
// sequence and handed to a module as data 8, which then sings it: a note
// queues the sequence and blocks apply it. Nothing may crash, the sequence
// keeps its end mark within its 64 entries and the output stays finite.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/zpStreamInfo.h"
#include "modules/synths/vocal/VocalSynth.h"

using Rux::Vy::VocalSynth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);

    VocalSynth::Sequence sequence{};
    VocalSynth::parseSequence(text.get(), size, sequence);
    bool ended = false;
    for (const auto& e : sequence.entries) {
        if (e.phoneme == -1) {
            ended = true;
            break;
        }
        if (e.phoneme < 0 || e.phoneme >= VocalSynth::kPhonemes) std::abort();
    }
    if (!ended) std::abort();

    zpStreamInfo info;
    float rate = 48000.0f;
    int32_t block = 256;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    auto* module = new VocalSynth(nullptr, &info);
    module->setData(VocalSynth::kTextRow, text.get(), static_cast<int32_t>(size));
    int32_t back = 0;
    module->getData(VocalSynth::kTextRow, &back);
    const uint8_t note[16] = {0x10, 60, 100};
    module->midiEvent(note, 0, false);
    std::vector<float> left(block, 0.0f), right(block, 0.0f);
    float* outs[8] = {left.data(), right.data()};
    for (int b = 0; b < 8; ++b) {
        uint32_t flags = 0;
        module->process({outs, outs, block, &flags, 0});
        for (float v : left)
            if (!std::isfinite(v)) std::abort();
    }
    module->idle();
    module->release();
    return 0;
}

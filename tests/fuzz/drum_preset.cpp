// libFuzzer target: arbitrary bytes as a drum synthesizer preset (".adss").
// The reader's record is checked for its bounds, then the same bytes are
// loaded through the module (read on the housekeeping path, applied by the
// next block) and a note is rendered.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/drum/DrumSynth.h"
#include "tests/fuzz/DrumFuzzFiles.h"

using namespace Rux::Vy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static zpStreamInfo info;
    static VyStreamManager streams;
    static VyVoiceManager pool;
    static content store;
    static bool ready = false;
    if (!ready) {
        float rate = 48000.0f;
        int32_t block = 256;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        streams.configure(block, 2, 2);
        vyFileOpenHook = rux::fuzz::DrumFuzzFiles::open;
        ready = true;
    }
    // The reader alone.
    auto record = std::make_unique<DrumPresetRecord>();
    parseDrumPreset(reinterpret_cast<const char*>(data), size, *record);
    for (int32_t i = 0; i < kDrumParameterCount; ++i) {
        if (!record->valueSet[i]) continue;
        if (i < 16 || !(record->values[i] >= 0.0f && record->values[i] <= 1.0f)) std::abort();
    }

    // Through the module.
    rux::fuzz::DrumFuzzFiles::instance().preset.assign(data, data + size);
    rux::fuzz::DrumFuzzFiles::instance().macroMap.clear();
    auto patch = std::make_unique<VyPatch>(nullptr, &info, &store, &pool, &streams);
    auto* synth = new DrumSynth(patch.get(), &info);
    synth->setData(kDrumDataContentRoot, "mem/", 5);
    synth->setParameter(1, drumModelListType(0)->fromStepIndex(1));
    float left[256], right[256];
    float* outs[2] = {left, right};
    uint32_t flags = 0;
    synth->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
    synth->idle();
    synth->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
    const uint8_t note[16] = {0x10, 48, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F};
    synth->midiEvent(note, 0, false);
    for (int b = 0; b < 8; ++b) {
        synth->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
        for (float v : left)
            if (!std::isfinite(v)) std::abort();
    }
    synth->release();
    return 0;
}

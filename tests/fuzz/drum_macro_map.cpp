// libFuzzer target: arbitrary bytes as a drum synthesizer macro map
// (".adsm"). The reader's record is checked for its bounds, then the bytes
// are loaded through the module with a small preset, every macro is moved
// and a note is rendered.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    // Larger inputs are skipped.
    if (size > 16384) return 0;
    static zpStreamInfo info;
    static VyStreamManager streams;
    static VyVoiceManager pool;
    static content store;
    static bool ready = false;
    // The stream set-up and the file hook are made once per process; with the hook set, the
    // module's paths resolve to DrumFuzzFiles in memory.
    if (!ready) {
        float rate = 48000.0f;
        int32_t block = 256;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        streams.configure(block, 2, 2);
        vyFileOpenHook = rux::fuzz::DrumFuzzFiles::open;
        ready = true;
    }
    auto record = std::make_unique<DrumPresetRecord>();
    parseDrumMacroMap(reinterpret_cast<const char*>(data), size, *record);
    int32_t perSlot[kDrumMacroCount] = {};
    // Each target must name a slot and parameter in range and a name of at most 31 characters, and
    // no slot may gather more than kDrumMacroTargets targets.
    for (int32_t t = 0; t < record->targetCount; ++t) {
        const DrumPresetRecord::Target& x = record->targets[t];
        if (x.slot < 0 || x.slot >= kDrumMacroCount || x.param < 0 || x.param >= kDrumParameterCount) std::abort();
        if (++perSlot[x.slot] > kDrumMacroTargets || std::strlen(x.name) > 31) std::abort();
    }
    // The pitch parameter is either -1 or between 1 and kDrumParameterCount - 1; 0 is refused.
    if (record->pitchParameter != -1 && (record->pitchParameter <= 0 || record->pitchParameter >= kDrumParameterCount))
        std::abort();

    rux::fuzz::DrumFuzzFiles& files = rux::fuzz::DrumFuzzFiles::instance();
    static const char kPreset[] = "Param 0: 1\nParam 28: 1\nParam 63: 1\nParam 215: 1\n";
    // sizeof minus one leaves out the terminating zero of the preset text.
    files.preset.assign(kPreset, kPreset + sizeof kPreset - 1);
    // The macro map served for ".adsm" paths is the input itself.
    files.macroMap.assign(data, data + size);
    auto patch = std::make_unique<VyPatch>(nullptr, &info, &store, &pool, &streams);
    auto* synth = new DrumSynth(patch.get(), &info);
    synth->setData(kDrumDataContentRoot, "mem/", 5);
    synth->setParameter(1, drumModelListType(0)->fromStepIndex(2));
    float left[256], right[256];
    float* outs[2] = {left, right};
    uint32_t flags = 0;
    // Process, idle, process: the housekeeping call runs between two blocks, so what it loads can
    // apply before the note.
    synth->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
    synth->idle();
    synth->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
    // Macro parameters start at index 8 and are set alternately to 0 and 1.
    for (int32_t m = 0; m < kDrumMacroCount; ++m) synth->setParameter(8 + m, (m & 1) ? 1.0f : 0.0f);
    synth->setParameter(5, 0.5f);  // a velocity target
    const uint8_t note[16] = {0x10, 60, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F};
    synth->midiEvent(note, 0, false);
    // Eight blocks of 256 frames after the note; only the left channel is checked for non-finite
    // values.
    for (int b = 0; b < 8; ++b) {
        synth->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
        for (float v : left)
            if (!std::isfinite(v)) std::abort();
    }
    synth->idle();
    int32_t n = 0;
    // Asks for every macro name and the pitch text, which come from the loaded map; the answers
    // are not checked.
    for (int32_t id = kDrumDataMacroName; id < kDrumDataMacroName + kDrumMacroCount; ++id) synth->getData(id, &n);
    synth->getData(kDrumDataPitchText, &n);
    synth->release();
    return 0;
}

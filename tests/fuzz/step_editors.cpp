// The editors' commands of the mono step sequencer and the loop automator:
// mouse commands (command, x, y) with any position, and LaneEditCommand
// records with any fields, between blocks of random length while both play.
// Nothing may crash, and the patterns keep their field ranges.
//
// Input: commands of one byte each, then their arguments:
//   0: mouse command  - 12 bytes: three int32 (command, x, y) for the step sequencer
//   1: lane edit      - 28 bytes: a LaneEditCommand for the loop automator
//   2: block          - frames byte (1..256 x 4)
//   3: keys           - key byte: a note-on to both (and its note-off on odd keys)
//   4: idle and the view data

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/automation/LoopAutomator.h"
#include "modules/midi/steps/MonoStepSequencer.h"

namespace {

using namespace Rux::Vy;

struct StepEditorRig {
    StepEditorRig() {
        float rate = 48000.0f;
        int32_t block = 1024;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        info.setTempo(140.0);
        streams.configure(1024, 2, 2);
    }
    zpStreamInfo info;
    VyStreamManager streams;
    float left[1024] = {};
    float right[1024] = {};
};

[[noreturn]] void stepEditorFailure(const char* what) {
    std::fprintf(stderr, "%s out of range\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StepEditorRig* rig = new StepEditorRig();
    auto patch = std::make_unique<VyPatch>(nullptr, &rig->info, nullptr, nullptr, &rig->streams);
    auto add = [&](const char* type) -> zpDSP* {
        auto* record = new PartRecord();
        createModuleByName(record, type, patch.get(), &rig->info);
        if (!record->module) {
            delete record;
            return nullptr;
        }
        record->buildParameterEntries();
        if (!patch->insertPartRecord(patch->getPartCount(), record)) {
            PartRecord::free(record);
            return nullptr;
        }
        return record->module;
    };
    auto* steps = dynamic_cast<MonoStepSequencer*>(add("MonoStepSequencer"));
    auto* automator = dynamic_cast<LoopAutomator*>(add("LoopAutomator"));
    if (!steps || !automator) return 0;
    patch->prepare(nullptr);
    auto render = [&](int32_t frames) {
        float* outs[2] = {rig->left, rig->right};
        rig->streams.beginBlock(nullptr, outs, frames, 0);
        uint32_t flags = 0;
        float** io = rig->streams.getScratchChannels();
        patch->process(ProcessBlockArgs{io, io, frames, &flags, 0});
        rig->streams.endBlock(frames, 0);
    };
    render(64);
    const uint8_t start[3] = {0x90, 36, 100};
    steps->midiEvent(start, 0, false);

    size_t i = 0;
    int commands = 0;
    while (i < size && commands++ < 256) {
        const uint8_t kind = data[i++] % 5;
        if (kind == 0 && size - i >= 12) {
            int32_t c[3];
            std::memcpy(c, data + i, sizeof(c));
            i += sizeof(c);
            c[0] %= 24;  // the command numbers the view sends, and some beyond
            steps->setData(60, c, sizeof(c));
        } else if (kind == 1 && size - i >= sizeof(automation::LaneEditCommand)) {
            automation::LaneEditCommand c;
            std::memcpy(&c, data + i, sizeof(c));
            i += sizeof(c);
            if (c.command > 0) c.command %= 50;
            automator->setData(58, &c, sizeof(c));
        } else if (kind == 2 && i < size) {
            render((data[i++] % 256 + 1) * 4);
        } else if (kind == 3 && i < size) {
            const uint8_t key = data[i++] & 0x7F;
            const uint8_t on[3] = {0x90, key, 100}, off[3] = {0x80, key, 0};
            steps->midiEvent(on, 0, false);
            automator->midiEvent(on, 0, false);
            if (key & 1) {
                steps->midiEvent(off, 0, false);
                automator->midiEvent(off, 0, false);
            }
        } else {
            int32_t n = 0;
            steps->idle();
            automator->idle();
            steps->getData(rux::fourCC("ele1"), &n);
            steps->getData(rux::fourCC("ele2"), &n);
            steps->getData(rux::fourCC("menu"), &n);
            automator->getData(59, &n);
            automator->getData(60, &n);
        }
        // The editor changes the current pattern only; all of them are checked at the end.
        steps::StepPattern current = steps->pattern(steps->currentPattern());
        if (!steps::sanitizePattern(current)) stepEditorFailure("step pattern");
        automation::AutomationPattern copy = automator->pattern();
        automation::sanitizePattern(copy);
        if (std::memcmp(&copy, &automator->pattern(), sizeof(copy)) != 0) stepEditorFailure("automation pattern");
        if (automator->selectionCount() < 0 || automator->selectionCount() > automation::kMaxSelectionRects)
            stepEditorFailure("selection");
    }
    render(512);
    for (int32_t p = 0; p < steps::kStepPatterns; ++p) {
        steps::StepPattern copy = steps->pattern(p);
        if (!steps::sanitizePattern(copy)) stepEditorFailure("step pattern");
    }
    return 0;
}

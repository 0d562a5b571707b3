// The chord sequencer's editor models on the module itself: data ids 48 and
// 49 hand them out, an edit reaches the saved record and the player, idle
// delivers the module's notices to the models, pattern pads select phrases
// on the next block, and a randomize on the module stays within the record.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/chords/ChordSeqModels.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

struct ChordEditingRig {
    ChordEditingRig() {
        module = rig.add<ChordProcessor>("ChordProcessor", 1);
        recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        rig.prepare();
        module->setParameter(ChordProcessor::RowHumanizeDepth, 0.0f);
        int32_t size = 0;
        pattern = static_cast<ChordSeqPatternModel*>(const_cast<void*>(module->getData(48, &size)));
        patternSize = size;
        set = static_cast<ChordSeqMultiPatternModel*>(const_cast<void*>(module->getData(49, &size)));
        setSize = size;
    }
    ChordPhrase saved(int32_t p) {
        ChordPhrase out;
        int32_t size = 0;
        const void* bytes = module->getData(22 + p, &size);
        loadChordPhrase(out, bytes, size);
        return out;
    }
    MidiRig rig;
    ChordProcessor* module = nullptr;
    RecordingModule* recorder = nullptr;
    ChordSeqPatternModel* pattern = nullptr;
    ChordSeqMultiPatternModel* set = nullptr;
    int32_t patternSize = 0, setSize = 0;
};

TEST(ChordSeqModuleEditing, ModelsComeFromTheDataIdsAndEditsReachThePlayer) {
    ChordEditingRig r;
    ASSERT_NE(r.pattern, nullptr);
    ASSERT_NE(r.set, nullptr);
    EXPECT_EQ(r.pattern, r.module->patternModel());
    EXPECT_EQ(r.patternSize, 20904);
    EXPECT_EQ(r.setSize, 56);
    EXPECT_EQ(r.pattern->getMacroActionNames()[0].name, "Copy phrase to 4 bars");

    PatternModelDriver listener({});
    r.pattern->addListener(&PatternModelDriver::record, &listener);

    // A full strum at 0 written through the editor is in the saved record ...
    EXPECT_EQ(r.pattern->addItem(0.0f, 4), 0);
    const ChordPhrase p = r.saved(0);
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.entries[0].command, 14);
    EXPECT_FLOAT_EQ(p.entries[1].time, 0.249f);
    EXPECT_EQ(listener.codes, (std::vector<int32_t>{1}));

    // ... and the player plays it on the held chord: seven notes strummed.
    r.rig.sendMidi(0x90, 60, 100);
    r.rig.renderFrames(4800, 256);
    int notes = 0;
    for (const LoggedEvent& e : r.recorder->log)
        if (e.bytes[0] == 0x10) ++notes;
    EXPECT_EQ(notes, 7);

    // While it plays, idle turns the module's notices into model notices.
    listener.codes.clear();
    r.module->idle();
    EXPECT_FALSE(listener.codes.empty());
    int32_t keys[16];
    EXPECT_GE(r.pattern->getActiveKeys(keys), 1);
    EXPECT_EQ(keys[0], 0);
    r.pattern->removeListener(&PatternModelDriver::record, &listener);
}

TEST(ChordSeqModuleEditing, PatternPadsSelectPhrasesAndRandomizeStaysInTheRecord) {
    ChordEditingRig r;
    r.set->selectPattern(3, 0);
    r.rig.render(64);
    r.set->releasePatternSelect();
    r.rig.render(64);
    EXPECT_EQ(r.module->currentPhrase(), 3);
    EXPECT_EQ(r.pattern->getCurrentPattern(), 3);

    // The randomizer rows of the module drive the model's randomize.
    r.module->setParameter(ChordProcessor::RowRandDepth, 1.0f);
    r.module->setParameter(ChordProcessor::RowRandParamReorder, 1.0f);
    r.pattern->addItem(0.0f, 4);
    r.pattern->addItem(1.0f, 0);
    for (int i = 0; i < 20; ++i) {
        r.pattern->randomize();
        const ChordPhrase p = r.saved(3);
        EXPECT_LE(p.count, 512);
        EXPECT_GT(p.count, 0);
    }
    EXPECT_EQ(r.pattern->getRandomizationSteps(false), 20);
    // A row change starts a new series at the next idle.
    r.module->setParameter(ChordProcessor::RowRandParamVelo, 1.0f);
    r.module->idle();
    r.pattern->randomize();
    EXPECT_EQ(r.pattern->getRandomizationSteps(false), 1);
    // Other phrases are untouched.
    EXPECT_EQ(r.saved(0).count, 0);
}

// The editor's thread drives the models (item edits, macro actions, undo,
// randomize and browsing, copy, paste, clear, pads, export, idle) while the
// audio thread plays; run under the thread sanitizer with the other MIDI
// module tests.
TEST(ChordSeqModuleEditing, AnEditorUsesTheModelsWhileAPhrasePlays) {
    ChordEditingRig r;
    r.rig.stream().setTempo(140.0);
    r.module->setParameter(ChordProcessor::RowRandDepth, 0.5f);
    r.pattern->addItem(0.0f, 4);
    r.pattern->addItem(0.5f, 0);
    r.rig.render(64);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread editor([&] {
        for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
            ChordSeqPatternModel& m = *r.pattern;
            const float x = static_cast<float>(i % 13) * 0.25f;
            switch (i % 12) {
            case 0: m.addItem(x, i % 5); break;
            case 1: m.setItemValue(0, i % 4, i % 3, 0.5f); break;
            case 2: m.resizeItem(0, 0, 0.75f); break;
            case 3: m.moveItemAndSetValue(0, 1, x, false, 1.0f / 127.0f); break;
            case 4: m.randomize(); break;
            case 5: m.previousRandomization(); break;
            case 6: m.performMacroAction(i % 3, 0.0f); break;
            case 7: m.undo(); break;
            case 8: r.set->copyPattern(0); r.set->pastePattern(1 + i % 2); break;
            case 9: {
                int32_t size = 0;
                r.set->exportMidiFile(0, &size);
                break;
            }
            case 10: m.removeItem(0, 2); break;
            default:
                r.set->clearPattern(2);
                r.set->selectPattern(i % 3, 0);
                r.set->releasePatternSelect();
                break;
            }
            int32_t keys[16];
            m.getActiveKeys(keys);
            m.getPlayPosition();
            m.getNumItems();
            r.module->idle();
            rounds.store(i + 1, std::memory_order_relaxed);
        }
    });
    while (rounds.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    const uint8_t keys[] = {60, 64, 67, 62};
    // The blocks go on until the editor has made its edits, however the
    // threads are scheduled (giving way once the minimum of blocks is played).
    for (int round = 0; round < 200 || rounds.load(std::memory_order_relaxed) < 36; ++round) {
        if (round >= 200) std::this_thread::yield();
        if (round % 50 == 0) r.rig.sendMidi(0x90, keys[(round / 50) % 4], 100);
        r.rig.render(64 + (round * 37) % 512);
    }
    done = true;
    editor.join();
    r.module->idle();
    EXPECT_LE(r.saved(0).count, 512);
    EXPECT_GT(r.recorder->log.size(), 0u);
}

} // namespace

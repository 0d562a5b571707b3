// The editor's models of the polyphonic phrase sequencer: item edits with
// undo, loop range, macros, gestures, randomize browsing (through the
// pattern-model driver), and the multi-pattern model's pads, clipboard,
// imports and binary input.

#include <functional>

#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

struct ModelRig : PolyRig {
    ModelRig() : PolyRig("PolyPhraseSeq") {
        model = seq->patternModel();
        multi = seq->multiPatternModel();
        // A manual clock makes the time-based grouping of edits into undo steps repeatable.
        model->setWallClock(clock.clock());
        // The rig's own driver only records the listener's codes; its operations are null.
        model->addListener(&PatternModelDriver::record, &driver);
    }
    // Bytes of the phrase the model is editing, for exact before and after comparisons.
    PatternModelDriver::Bytes snapshot() const { return recordBytes(seq->phrase(seq->currentPhrase())); }
    // A new editor gesture, well after the last one.
    void nextGesture() {
        model->editGesture(GestureNewUndoGroup);
        clock.advance(3.0);
    }
    void load(const std::vector<PhraseEvent>& events, float loopStart = 0.0f, float loopEnd = 8.0f) {
        // Data id 19 is phrase 0.
        data(19, phraseBytes(events, loopStart, loopEnd));
    }

    ManualClock clock;
    PolyPhraseSeqPatternModel* model = nullptr;
    PolyPhraseSeqMultiPatternModel* multi = nullptr;
    PatternModelDriver driver{PatternModelDriver::operationsOf(nullptr, nullptr, nullptr, {})};
};

TEST(PolyPhraseModel, EditsUndoRedoAndRevertToByteExactRecords) {
    using Model = PolyPhraseSeqPatternModel;
    const std::vector<std::pair<const char*, std::function<void(Model*)>>> edits = {
        {"note value", [](Model* m) { m->setItemValue(0, 1, Model::PropNote, 30.0f / 127.0f); }},
        {"level", [](Model* m) { m->setItemValue(0, 2, Model::PropLevel, 0.2f); }},
        {"move", [](Model* m) { m->moveItem(0, 0, 3.0f); }},
        {"resize", [](Model* m) { m->resizeItem(0, 2, 1.0f); }},
        {"add", [](Model* m) { m->addItem(5.0f, 20); }},
        {"remove", [](Model* m) { m->removeItem(0, 1); }},
        {"mute", [](Model* m) { m->setItemSwitch(0, 1, Model::PropLevel, true); }},
        {"octave up", [](Model* m) { m->performMacroAction(2, 0.0f); }},
        {"minor triad", [](Model* m) { m->performMacroAction(4, 0.0f); }},
        {"copy to four bars", [](Model* m) { m->performMacroAction(7, 0.0f); }},
    };
    // Each edit gets a fresh rig, so no undo history carries over from the previous one.
    for (const auto& named : edits) {
        SCOPED_TRACE(named.first);
        const auto& edit = named.second;
        ModelRig r;
        r.load({polyEvent(0.0f, 1.0f, 12), polyEvent(1.0f, 1.0f, 14), polyEvent(2.0f, 0.5f, 16)});
        const auto loaded = r.snapshot();
        PatternModelDriver d(PatternModelDriver::operationsOf(r.model, r.model, r.model, [&] { return r.snapshot(); }));
        d.expectEditUndoRedo([&] { edit(r.model); });
        d.expectRevertTo(loaded);
        EXPECT_FALSE(r.driver.codes.empty()) << "the listener heard the edits";
        // Every code the listener got is 0 or 1.
        for (int32_t code : r.driver.codes) EXPECT_TRUE(code == 0 || code == 1);
    }

    // Two gestures 3 seconds apart give two undo steps; undo right after the
    // first edit of a phrase restores it as it was.
    ModelRig r;
    const auto before = r.snapshot();
    r.model->setItemValue(0, 0, PolyPhraseSeqPatternModel::PropLevel, 0.25f);
    const auto first = r.snapshot();
    // The new gesture and the 3-second step keep the second edit out of the first one's undo step.
    r.nextGesture();
    r.model->setItemValue(0, 0, PolyPhraseSeqPatternModel::PropLevel, 0.3f);
    r.model->undo();
    EXPECT_EQ(r.snapshot(), first);
    r.model->undo();
    EXPECT_EQ(r.snapshot(), before);
    EXPECT_FALSE(r.model->canUndo());
}

TEST(PolyPhraseModel, ItemEditsFollowTheirRules) {
    ModelRig r;
    r.load({polyEvent(0.2f, 0.1f, 12), polyEvent(2.0f, 1.0f, 14)});
    // A resize that would leave less than the grid (0.25) changes nothing.
    r.model->resizeItem(0, 1, -0.9f);
    EXPECT_FLOAT_EQ(r.seq->phrase(0).events[1].length, 1.0f);
    r.model->resizeItem(0, 1, 0.5f);
    EXPECT_FLOAT_EQ(r.seq->phrase(0).events[1].length, 1.5f);
    // Quantize: 0.2 + 0.1 at grid 0.25 gives start 0.25 and length 0.
    r.model->performMacroAction(0, 0.0f);
    EXPECT_FLOAT_EQ(r.seq->phrase(0).events[0].time, 0.25f);
    EXPECT_FLOAT_EQ(r.seq->phrase(0).events[0].length, 0.0f);
    // Muting: the item shows kind 2 and the event is neither sounded nor exported.
    EXPECT_TRUE(r.model->setItemSwitch(0, 1, PolyPhraseSeqPatternModel::PropLevel, true));
    EXPECT_EQ(r.model->getItem(0, 1).word, 2u);
    int32_t size = 0;
    r.multi->getEventList(0, &size);
    // 44 bytes is one event in the list.
    EXPECT_EQ(size, 44) << "only the unmuted event";
    // Indices outside the phrase change nothing.
    const auto before = r.snapshot();
    // Index 2 equals the count of two events, so it is just past the end.
    for (int32_t bad : {-1, 2, 1 << 30}) {
        EXPECT_EQ(r.model->setItemValue(0, bad, PolyPhraseSeqPatternModel::PropNote, 0.5f), -1);
        r.model->setItemSwitch(0, bad, PolyPhraseSeqPatternModel::PropLevel, true);
        EXPECT_EQ(r.model->resizeItem(0, bad, 1.0f), -1);
        EXPECT_EQ(r.model->moveItem(0, bad, 1.0f), -1);
        EXPECT_EQ(r.model->removeItem(0, bad), -1);
        // An item read outside the phrase has length 0.
        EXPECT_EQ(r.model->getItem(0, bad).length, 0.0f);
    }
    EXPECT_EQ(r.snapshot(), before);
    // The property indexes.
    const int32_t expected[] = {0, 2, 1, 3, 4, 5, -1};
    for (int32_t kind = 0; kind < 7; ++kind) EXPECT_EQ(r.model->getPropertyIndex(kind), expected[kind]);
}

TEST(PolyPhraseModel, LoopRangeKeepsOneUnitAndAFullPhraseTakesNoMore) {
    ModelRig r;
    // 0.5 of 16 units is 8, the loop end, so the start stays one unit before it, at 7.
    r.model->setLoopStart(0.5f);
    float s = 0, e = 0;
    r.model->getLoopRange(&s, &e);
    EXPECT_FLOAT_EQ(s * 16.0f, 7.0f);
    EXPECT_FLOAT_EQ(e * 16.0f, 8.0f);
    r.model->setLoopStart(0.0f);
    // With start 0, an end of 0 is raised to 1 unit.
    r.model->setLoopEnd(0.0f);
    r.model->getLoopRange(&s, &e);
    EXPECT_FLOAT_EQ(s * 16.0f, 0.0f);
    EXPECT_FLOAT_EQ(e * 16.0f, 1.0f);

    auto full = std::make_unique<PhraseRecord>();
    phrase::clear(*full, 0.0f, 16.0f);
    // 1024 events, one every 1/64 unit, fill the phrase.
    for (int32_t i = 0; i < PhraseRecord::kMaxEvents; ++i) full->events[full->count++] = polyEvent(i * 0.015625f, 0.01f, i % 80);
    r.seq->storePhrase(0, *full);
    // The add returns 0, but the count shows that no event was added.
    EXPECT_EQ(r.model->addItem(1.0f, 3), 0);
    EXPECT_EQ(r.seq->phrase(0).count, 1024);
    // Items: one per event below note 128.
    EXPECT_EQ(r.model->getNumItems(), 1024);
}

TEST(PolyPhraseModel, GesturesMarkEventsAndCancelPutsThePhraseBack) {
    ModelRig r;
    r.load({polyEvent(0.0f, 1.0f, 12), polyEvent(1.0f, 1.0f, 14)});
    const auto before = r.snapshot();
    r.model->editGesture(GestureBegin);
    r.model->moveItem(0, 0, 3.0f);
    EXPECT_FLOAT_EQ(r.seq->phrase(0).events[0].time, 3.0f) << "not re-sorted during the gesture";
    // The pending mark flags an event whose order has not yet been restored.
    EXPECT_TRUE(r.seq->phrase(0).events[0].flags & kPhraseOrderPending);
    r.model->editGesture(GestureSort);
    // Sorting moves the event at 3.0 behind the one at 1.0 and clears its mark.
    EXPECT_FLOAT_EQ(r.seq->phrase(0).events[1].time, 3.0f);
    EXPECT_FALSE(r.seq->phrase(0).events[1].flags & kPhraseOrderPending);
    r.model->editGesture(GestureCancel);
    // Cancel brings back the phrase as it was at GestureBegin.
    EXPECT_EQ(r.snapshot(), before);
    // The gesture stays open until GestureEnd, even after Cancel.
    r.model->editGesture(GestureEnd);
    EXPECT_FALSE(r.model->gestureOpen());
}

TEST(PolyPhraseModel, RandomizeBrowsesBackAndForwardFromOneBase) {
    ModelRig r;
    r.model->setRandomizeControl(1, 1.0f);  // Level too
    const auto base = r.snapshot();
    PatternModelDriver d(PatternModelDriver::operationsOf(r.model, r.model, r.model, [&] { return r.snapshot(); }));
    // The generator is reseeded with 11 before the browse of 3 results, so the results can be
    // compared.
    const auto results = d.expectRandomizeBrowse(3, [&] { r.model->randomGenerator().seed(11); });
    EXPECT_NE(results[0], results[1]);
    EXPECT_EQ(r.model->getRandomizationSteps(false), 3);
    // Three steps back from three randomizations lead to the base.
    r.model->previousRandomization();
    r.model->previousRandomization();
    r.model->previousRandomization();
    EXPECT_EQ(r.snapshot(), base) << "the series starts from the phrase as it was";
    // An edit starts a new series from the edited phrase.
    r.model->setItemValue(0, 0, PolyPhraseSeqPatternModel::PropLevel, 0.9f);
    const auto edited = r.snapshot();
    // The same seed as before, but the series starts from the edited phrase.
    r.model->randomGenerator().seed(11);
    r.model->randomize();
    const auto fromEdited = r.snapshot();
    r.model->previousRandomization();
    EXPECT_EQ(r.snapshot(), edited);
    r.model->nextRandomization();
    EXPECT_EQ(r.snapshot(), fromEdited);
    // The controls show the module's switches.
    const auto controls = r.model->getRandomizeControls();
    // Five controls; control 1 shows the level switch set above and control 4 is off.
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_EQ(controls[0].name, "Phrase");
    EXPECT_EQ(controls[1].value, 1.0f);
    EXPECT_EQ(controls[4].value, 0.0f);
    EXPECT_EQ(r.model->getMacroActionNames()[7].name, "Copy Phrase to 4 Bars");
}

TEST(PolyPhraseMultiPatternModel, PadsClipboardImportsAndBinaryInput) {
    ModelRig r;
    // Paste from an empty clipboard changes nothing.
    const auto before = recordBytes(r.seq->phrase(5));
    r.multi->pastePattern(5);
    EXPECT_EQ(recordBytes(r.seq->phrase(5)), before);
    r.multi->copyPattern(0);
    r.multi->pastePattern(5);
    // The copy made from phrase 0 lands in phrase 5.
    EXPECT_EQ(recordBytes(r.seq->phrase(5)), recordBytes(r.seq->phrase(0)));

    // A pad press queues a start; clearing a phrase that does not play stops the player.
    r.multi->selectPattern(5, 0);
    EXPECT_EQ(r.multi->getCurrentPattern(), 5);
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying());
    r.multi->clearPattern(2);
    r.rig.render(64);
    EXPECT_FALSE(r.seq->isPlaying());
    EXPECT_EQ(r.seq->phrase(2).count, 0);
    EXPECT_EQ(r.seq->phrase(2).loopEnd, 8.0f) << "the loop stays";
    // Patterns 12 and -1 lie outside 0..11 and leave 5 selected.
    r.multi->selectPattern(12, 0);
    r.multi->selectPattern(-1, 0);
    EXPECT_EQ(r.multi->getCurrentPattern(), 5);
    EXPECT_STREQ(r.multi->getPatternLabel(40), "");

    // Binary input: key offset, level scale, name; a record of 40 bytes only names.
    const auto bytes = phraseBytes<PhraseEvent>({polyEvent(0.0f, 1.0f, 10, 0.5f)}, 0.0f, 4.0f);
    // Key offset 2 gives note 12 from 10, and scale 0.5 gives level 0.25 from 0.5.
    EXPECT_TRUE(r.multi->loadPatternBinary(3, bytes.data(), static_cast<int32_t>(bytes.size()), "Riff", 2, 0.5f));
    EXPECT_EQ(r.seq->phrase(3).events[0].note, 12);
    EXPECT_FLOAT_EQ(r.seq->phrase(3).events[0].level, 0.25f);
    EXPECT_STREQ(r.seq->phraseName(3), "Riff");
    const auto kept = recordBytes(r.seq->phrase(3));
    // With only 40 bytes, the phrase keeps its bytes and only the name changes.
    EXPECT_TRUE(r.multi->loadPatternBinary(3, bytes.data(), 40, "Short", 0, 1.0f));
    EXPECT_EQ(recordBytes(r.seq->phrase(3)), kept);
    EXPECT_STREQ(r.seq->phraseName(3), "Short");
    // Pattern 12 is past the twelve phrases, so the load is refused.
    EXPECT_FALSE(r.multi->loadPatternBinary(12, bytes.data(), static_cast<int32_t>(bytes.size()), "x", 0, 1.0f));
    const std::string longName(126, 'n');
    // A 126-character name is refused.
    EXPECT_FALSE(r.multi->loadPatternBinary(4, bytes.data(), static_cast<int32_t>(bytes.size()), longName.c_str(), 0, 1.0f));

    // Importing into pattern -1 fills all twelve and their saved copies.
    const auto file = smfFromTable("on 0 60 100\noff 480 60\non 960 67 90\noff 1200 67\n");
    if (!file) GTEST_SKIP() << "mido is not installed";
    r.multi->importMidiData(-1, file->data(), static_cast<int32_t>(file->size()));
    for (int32_t p = 0; p < 12; ++p) {
        EXPECT_EQ(r.seq->phrase(p).count, 2) << p;
        // Each saved copy equals phrase 0, so all twelve got the same import.
        EXPECT_EQ(recordBytes(r.seq->savedPhrase(p)), recordBytes(r.seq->phrase(0))) << p;
    }
    // All muted: an empty event list.
    r.load({polyEvent(0.0f, 1.0f, 12, 0.7f, kPhraseMuted)});
    int32_t size = -1;
    // All events are muted, so there is no list: a null pointer and a size of 0.
    EXPECT_EQ(r.multi->getEventList(0, &size), nullptr);
    EXPECT_EQ(size, 0);
}

} // namespace

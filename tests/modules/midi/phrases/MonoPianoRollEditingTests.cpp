// Piano-roll editing: the edit commands of data id 78, their undo steps
// (through the pattern-model driver), the macros and the flat view.

#include <functional>

#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

// Uses a hand-moved clock, so the time gap that splits undo steps is under test control. Each
// command goes to data id 78 as four int32 words (16 bytes): command, index, value, flags.
struct RollRig : MonoRig {
    RollRig() : MonoRig("MonoPianoRoll") { seq->setWallClock(clock.clock()); }
    void command(int32_t c, int32_t index = 0, int32_t value = 0, int32_t flags = 0) {
        const int32_t words[4] = {c, index, value, flags};
        data(78, words, 16);
    }
    void load(const std::vector<MonoPhraseEvent>& events, float loopStart = 0.0f, float loopEnd = 8.0f) {
        data(MonoPianoRoll::RowPhrase1, phraseBytes(events, loopStart, loopEnd));
    }
    const MonoPhraseRecord& edited() const { return seq->phrase(seq->editedPhrase()); }
    PatternModelDriver::Bytes snapshot() const { return recordBytes(edited()); }
    // Page p is sent normalized as p / 4.
    void page(int32_t p) { module->setParameter(MonoPianoRoll::RowViewPage, static_cast<float>(p) / 4.0f); }
    // Revert, randomize, back and forward are commands 14 (index 0), 18, 19 and 20. Undo and redo
    // call the pattern model directly.
    PatternModelDriver::Operations operations() {
        PatternModelDriver::Operations o;
        o.snapshot = [this] { return snapshot(); };
        o.canUndo = [this] { return seq->patternModel()->canUndo(); };
        o.undo = [this] { seq->patternModel()->undo(); };
        o.redo = [this] { seq->patternModel()->redo(); };
        o.revert = [this] { command(14, 0); };
        o.randomize = [this] { command(18); };
        o.back = [this] { command(19); };
        o.forward = [this] { command(20); };
        return o;
    }
    ManualClock clock;
};

TEST(PianoRollEditing, CommandsEditTheEditedPhrase) {
    RollRig r;
    // The owner answers 'dfvl' with 100, which gives new events a velocity of 100/127.
    r.rig.owner()->answer(tag("dfvl"), int32_t{100});
    // Worked: command 0 at index 6 puts note 12 at 1.5, which is 6 × 0.25 grid steps, and makes it
    // one grid step long.
    r.command(0, 6, 12);
    ASSERT_EQ(r.edited().count, 1);
    EXPECT_FLOAT_EQ(r.edited().events[0].time, 1.5f);
    EXPECT_FLOAT_EQ(r.edited().events[0].length, 0.25f);
    EXPECT_EQ(r.edited().events[0].note, 12);
    EXPECT_FLOAT_EQ(r.edited().events[0].velocity, 100.0f / 127.0f);
    // Id 83 answers the index of the last inserted event.
    EXPECT_EQ(r.answer<int32_t>(83), 0) << "the last inserted event";

    r.load({monoEvent(12.0f, 1.0f, 3)});
    r.command(9, 0);
    r.command(3, 0, 80);
    // The event starts at 12, so its length is clipped to 4 and it ends at 16.
    EXPECT_FLOAT_EQ(r.edited().events[0].length, 4.0f) << "ends at 16 at most";
    r.command(8);

    struct ValueCase {
        int32_t page, value;
        float MonoPhraseEvent::*field;
        float expected;
    };
    // Each page maps the command value to its own field and range; pan value 0 gives -0.84, not
    // -1.
    const ValueCase values[] = {{MonoPianoRoll::PagePan, 0, &MonoPhraseEvent::pan, -0.84f},
                                {MonoPianoRoll::PagePan, 100, &MonoPhraseEvent::pan, 1.0f},
                                {MonoPianoRoll::PageVelocity, 5, &MonoPhraseEvent::velocity, 0.08f},
                                {MonoPianoRoll::PageFilter, 55, &MonoPhraseEvent::filter, 0.55f}};
    for (const ValueCase& v : values) {
        r.page(v.page);
        r.command(6, 0, v.value);
        EXPECT_NEAR(r.edited().events[0].*v.field, v.expected, 1e-6) << v.page << " " << v.value;
    }
    // A single draw on the pan page sets value / 100.
    r.page(MonoPianoRoll::PagePan);
    r.command(7, 0, 75, 0);
    EXPECT_NEAR(r.edited().events[0].pan, 0.5f, 1e-6);
    r.command(8);
    // A stepped draw over all events moves by 0.01, keeping 0.008..1.
    r.load({monoEvent(0, 1, 1, 0.5f), monoEvent(1, 1, 2, 1.0f), monoEvent(2, 1, 3, 0.008f)});
    r.page(MonoPianoRoll::PageVelocity);
    // With flags 3 every event steps by 0.01 in the direction of the drawn value. Worked: 0.5 goes
    // to 0.49, 0.50, 0.51; 1.0 goes to 0.99, 1.0, 1.0; 0.008 stays there, then goes to 0.018 and
    // 0.028.
    r.command(7, 0, 60, 3);  // below the last drawn 75: down
    r.command(7, 0, 80, 3);  // up
    r.command(7, 0, 90, 3);  // up
    EXPECT_NEAR(r.edited().events[0].velocity, 0.51f, 1e-6);
    EXPECT_NEAR(r.edited().events[1].velocity, 1.0f, 1e-6);
    EXPECT_NEAR(r.edited().events[2].velocity, 0.028f, 1e-6) << "kept at 0.008 on the way down";
    r.command(8);
    // Mute and glide toggles; the view shows them.
    r.command(5, 1);
    EXPECT_TRUE(r.edited().events[1].flags & 1u);
    // Command 5 on event 1 also made it the selected event, so the glide toggle (13) acts on it.
    r.command(13);
    EXPECT_TRUE(r.edited().events[1].flags & 2u) << "glide of the selected event";
    r.page(MonoPianoRoll::PageGlide);
    int32_t size = 0;
    const auto* view = static_cast<const PianoRollView*>(r.module->getData(79, &size));
    ASSERT_EQ(size, static_cast<int32_t>(sizeof(PianoRollView)));
    EXPECT_EQ(view->count, 3);
    EXPECT_EQ(view->selectedEvent, 1);
    EXPECT_EQ(view->pageValues[1], 100);
    EXPECT_EQ(view->pageValues[0], 2);
    // Flags 3 are mute (1) and glide (2) together.
    EXPECT_EQ(view->flags[1], 3u);
    // Command 2 deletes event 1.
    r.command(2, 1);
    EXPECT_EQ(r.edited().count, 2);
}

TEST(PianoRollEditing, MacrosTransformThePhrase) {
    struct Case {
        const char* name;
        int32_t action;
        std::vector<int32_t> notes;
        std::vector<int32_t> expected;
    };
    // Worked: octave up turns 120 into 127 (capped) and 10 into 22; octave down turns 5 into 0
    // (capped) and 30 into 18.
    const Case cases[] = {
        {"major triad", 5, {0, 1, 2, 3}, {0, 0, 0, 4}},
        {"minor triad", 4, {0, 2, 4}, {0, 3, 3}},
        {"octave up stops at 127", 1, {120, 10}, {127, 22}},
        {"octave down stops at 0", 2, {5, 30}, {0, 18}},
    };
    for (const Case& c : cases) {
        RollRig r;
        std::vector<MonoPhraseEvent> events;
        for (size_t i = 0; i < c.notes.size(); ++i) events.push_back(monoEvent(static_cast<float>(i), 1.0f, c.notes[i]));
        r.load(events);
        r.command(14, c.action);
        EXPECT_EQ(notesOf(r.edited()), c.expected) << c.name;
    }
    // Copy the second half, paste into the first: the note at 9 arrives at 1.
    RollRig r;
    r.load({monoEvent(2.0f, 1.0f, 3), monoEvent(9.0f, 1.0f, 7)}, 0.0f, 16.0f);
    // With a 16-unit loop, bar 1 covers units 8..16. Action 6 copies it and action 7 pastes it
    // over bar 0, so note 7 moves from 9 to 1 and the note at 2 is replaced.
    r.module->setParameter(MonoPianoRoll::RowViewBar, 1.0f);
    r.command(14, 6);
    r.module->setParameter(MonoPianoRoll::RowViewBar, 0.0f);
    r.command(14, 7);
    ASSERT_EQ(r.edited().count, 2);
    EXPECT_FLOAT_EQ(r.edited().events[0].time, 1.0f);
    EXPECT_EQ(r.edited().events[0].note, 7);
    EXPECT_FLOAT_EQ(r.edited().events[1].time, 9.0f);
    // Fix lengths: every note one grid long.
    r.command(14, 8);
    EXPECT_FLOAT_EQ(r.edited().events[0].length, 0.25f);

    // Reverting a phrase that was never set gives the initial empty phrase,
    // its loop from 0 to 8 (not a loop from 0 to 0).
    RollRig fresh;
    fresh.command(14, 0);
    EXPECT_EQ(fresh.edited().count, 0);
    EXPECT_FLOAT_EQ(fresh.edited().loopStart, 0.0f);
    EXPECT_FLOAT_EQ(fresh.edited().loopEnd, 8.0f);
}

TEST(PianoRollEditing, UndoRedoRevertAndRandomizeGiveByteExactRecords) {
    // Each edit runs in a fresh rig on the same three loaded notes. The driver checks one undo
    // step and one redo step byte for byte, then a revert to the loaded record.
    const std::vector<std::pair<const char*, std::function<void(RollRig&)>>> edits = {
        {"insert", [](RollRig& r) { r.command(0, 10, 20); }},
        {"delete", [](RollRig& r) { r.command(2, 1); }},
        {"mute", [](RollRig& r) { r.command(5, 0); }},
        {"value", [](RollRig& r) { r.command(6, 2, 30); }},
        {"move", [](RollRig& r) {
             // Commands 9 and 8 bracket the move, and the driver expects the three commands to
             // undo as one step.
             r.command(9, 0);
             r.command(4, 0, 24, 9);
             r.command(8);
         }},
        {"octave", [](RollRig& r) { r.command(14, 1); }},
        {"invert", [](RollRig& r) { r.command(14, 9); }},
    };
    for (const auto& named : edits) {
        SCOPED_TRACE(named.first);
        const auto& edit = named.second;
        RollRig r;
        r.load({monoEvent(0.0f, 1.0f, 12), monoEvent(2.0f, 1.0f, 14), monoEvent(4.0f, 1.0f, 17)});
        const auto loaded = r.snapshot();
        PatternModelDriver d(r.operations());
        d.expectEditUndoRedo([&] { edit(r); });
        d.expectRevertTo(loaded);
    }
    // Three separate edits more than 2 seconds apart: undo restores the phrase before the third.
    RollRig r;
    EXPECT_FALSE(r.seq->patternModel()->canUndo()) << "never edited";
    r.load({monoEvent(0.0f, 1.0f, 12)});
    r.command(0, 8, 14);
    r.clock.advance(3.0);
    r.command(0, 16, 15);
    r.clock.advance(3.0);
    const auto beforeThird = r.snapshot();
    r.command(0, 24, 16);
    // One undo removes only the third insert.
    r.seq->patternModel()->undo();
    EXPECT_EQ(r.snapshot(), beforeThird);

    // Randomize, back to the phrase before it, forward to the result.
    RollRig q;
    q.load({monoEvent(0.0f, 0.5f, 12), monoEvent(1.0f, 0.5f, 15), monoEvent(2.0f, 1.0f, 19), monoEvent(3.5f, 0.5f, 14)},
           0.0f, 4.0f);
    const auto before = q.snapshot();
    // Seeding the randomizer makes the randomized phrase repeatable.
    q.seq->randomizer()->random.seed(5);
    q.command(18);
    const auto randomized = q.snapshot();
    EXPECT_NE(randomized, before);
    // Id 92 answers the browse state: 1 right after a randomize and 2 after stepping back.
    EXPECT_EQ(q.answer<int32_t>(92), 1) << "back available";
    q.command(19);
    EXPECT_EQ(q.snapshot(), before);
    EXPECT_EQ(q.answer<int32_t>(92), 2) << "forward available";
    q.command(20);
    EXPECT_EQ(q.snapshot(), randomized);
    // After forward, undo still returns to the phrase from before the randomize.
    q.seq->patternModel()->undo();
    EXPECT_EQ(q.snapshot(), before) << "undo after a randomize";

    // Through the driver: each randomize starts from the phrase as it stands,
    // so back after two gives the first result.
    PatternModelDriver d(q.operations());
    const auto results = d.expectRandomizeBrowse(2, [&] { q.seq->randomizer()->random.seed(8); });
    EXPECT_NE(results[0], results[1]);

    // Notes far outside the keys in a loaded record are randomized as the
    // keys 0 and 127 (the interval arithmetic overflowed on them).
    RollRig w;
    w.load({monoEvent(0.0f, 1.0f, 2000000000), monoEvent(1.0f, 1.0f, -2000000000), monoEvent(2.0f, 1.0f, 60)}, 0.0f, 4.0f);
    for (int32_t seed : {1, 2, 3}) {
        w.seq->randomizer()->random.seed(seed);
        w.command(18);
        for (int32_t i = 0; i < w.edited().count; ++i) {
            // Notes -48..127 are the keys 0..127 less 48.
            EXPECT_GE(w.edited().events[i].note, -48);
            EXPECT_LE(w.edited().events[i].note, 127);
        }
    }
}

TEST(PianoRollEditing, ClipboardAndClear) {
    RollRig r;
    r.load({monoEvent(0.0f, 1.0f, 12)});
    const auto phrase = r.snapshot();
    // Command 17 pastes, 15 copies and 16 clears.
    r.command(17);
    EXPECT_EQ(r.snapshot(), phrase) << "pasting an empty clipboard changes nothing";
    r.command(15);
    r.command(16);
    EXPECT_EQ(r.edited().count, 0);
    // Clearing leaves an empty phrase with loop end 4, although it was loaded with 8; the paste
    // then restores notes and loop byte for byte.
    EXPECT_EQ(r.edited().loopEnd, 4.0f);
    r.command(17);
    EXPECT_EQ(r.snapshot(), phrase);
}

} // namespace

// Editing of the slice sequencer: gestures, macros, recording from keys, the
// randomizer, the slice player's own edits and undo, driven as an editor
// drives them.

#include "tests/modules/midi/slices/SliceTestSupport.h"

namespace {

using namespace slicetests;

// Samples per beat; 2.3 beats is 55200 samples.
constexpr int64_t kSliceBeat = 24000;

// A slice sequencer rig whose wall clock is set by hand. Tests advance the clock between commands
// to decide which commands fall into one gesture and one undo step.
struct EditRig : SliceRig {
    EditRig() : SliceRig("SliceSequencer") { module_->setWallClock(clock.clock()); }
    // Packs a 20-byte command (code, event index, x, y, flags) and sends it to row 79. The tests
    // use code 4 to add, 5 to delete, 0, 1 and 13 to grab, move and end a gesture, 3 for values, 9
    // to double and 10 to mute.
    void command(int32_t c, int32_t index = 0, float x = 0.0f, float y = 0.0f, int32_t flags = 0) {
        uint8_t b[20];
        std::memcpy(b, &c, 4);
        std::memcpy(b + 4, &index, 4);
        std::memcpy(b + 8, &x, 4);
        std::memcpy(b + 12, &y, 4);
        std::memcpy(b + 16, &flags, 4);
        module->setData(79, b, 20);
    }
    // Row 29 replaces the variation the tests then read through edited().
    void load(const std::vector<SliceEvent>& events, float loopEnd = 4.0f) {
        ASSERT_TRUE(data(29, variationBytes(events, loopEnd)));
    }
    const SlicePattern& edited() const { return module_->variation(module_->editVariation()); }
    std::vector<float> positions() const {
        std::vector<float> p;
        for (int32_t i = 0; i < edited().count; ++i) p.push_back(edited().events[i].position);
        return p;
    }
    std::vector<int32_t> slicesOf(int32_t v) const {
        std::vector<int32_t> s;
        for (int32_t i = 0; i < module_->variation(v).count; ++i) s.push_back(module_->variation(v).events[i].slice);
        return s;
    }
    // The view parameter is n / 5, so 0 shows Level and 1 shows Pitch, as the tests use them.
    void show(int32_t parameter) { module->setParameter(SliceSequencer::RowViewParam, static_cast<float>(parameter) / 5.0f); }
    // Hooks for the pattern-model driver: snapshots are the edited pattern's bytes, revert is row
    // 0, randomize is row 69, and rows 70 and 71 step back and forward through randomized results.
    PatternModelDriver::Operations operations() {
        PatternModelDriver::Operations o;
        o.snapshot = [this] { return patternBytes(edited()); };
        o.canUndo = [this] { return module_->patternModel()->canUndo(); };
        o.undo = [this] { module_->patternModel()->undo(); };
        o.redo = [this] { module_->patternModel()->redo(); };
        o.revert = [this] { module->setData(0, nullptr, 0); };
        o.randomize = [this] { module->setData(69, nullptr, 0); };
        o.back = [this] { module->setData(70, nullptr, 0); };
        o.forward = [this] { module->setData(71, nullptr, 0); };
        return o;
    }
    ManualClock clock;
};

TEST(SliceEditing, AddMoveAndValues) {
    EditRig r;
    // The owner answers the 'dfvl' query with 127, and an added event is then expected at level
    // 1.0.
    r.rig.owner()->answer(rux::fourCC("dfvl"), int32_t{127});
    // Add at 1.03 on the 1/16 grid lands at 1.0; a second add at 0.98 replaces it.
    r.command(4, 0, 1.03f, 2.0f);
    EXPECT_EQ(r.positions(), std::vector<float>{1.0f});
    r.command(4, 0, 0.98f, 5.0f);
    ASSERT_EQ(r.edited().count, 1);
    EXPECT_EQ(r.edited().events[0].slice, 5);
    EXPECT_FLOAT_EQ(r.edited().events[0].level, 1.0f);
    // 3.99 lies past 4.0 - 0.05, so nothing is added.
    r.command(4, 0, 3.99f, 1.0f);
    EXPECT_EQ(r.edited().count, 1) << "no event past loop end - 0.05";
    // Numbers no editor sends: no event at a NaN time, a slice out of any
    // range lands on the nearest one, and value flags out of the int range
    // are none.
    r.command(4, 0, NAN, 1.0f);
    EXPECT_EQ(r.edited().count, 1);
    // A slice of 3e10 is clamped to the last slice, kMaxEvents - 1.
    r.command(4, 0, 2.0f, 3.0e10f);
    ASSERT_EQ(r.edited().count, 2);
    EXPECT_EQ(r.edited().events[1].slice, SlicePattern::kMaxEvents - 1);
    // The value command with y = -3e10 must change nothing; then deleting event 1 leaves one
    // event.
    r.command(3, 1, 0.5f, -3.0e10f);
    r.command(5, 1);
    ASSERT_EQ(r.edited().count, 1);

    struct MoveCase {
        const char* what;
        float x, y;
        int32_t flags;
        float expected;
    };
    const MoveCase moves[] = {
        {"a small move snaps back to the grid line", 0.02f, 5.0f, 0, 1.0f},
        {"a vertical move keeps its time", 0.08f, 7.0f, 2, 1.0f},
        {"a move to 1.5", 0.5f, 7.0f, 0, 1.5f},
    };
    // Each move grabs event 0, moves it by x from its current time (1.0 + 0.02 snaps back; 1.0 +
    // 0.5 gives 1.5), sets the slice to y and ends the gesture. Flags 2 keep the time.
    for (const MoveCase& m : moves) {
        r.command(0, 0);
        r.command(1, 0, m.x, m.y, m.flags);
        r.command(13);
        EXPECT_FLOAT_EQ(r.edited().events[0].position, m.expected) << m.what;
        EXPECT_EQ(r.edited().events[0].slice, static_cast<int32_t>(m.y)) << m.what;
    }

    // Level on all: event 0 at 0.4 taken to 0.6 raises every event by 0.2, clamped at 1.
    SliceEvent a = sliceEvent(0.0f, 0, 0.4f), b = sliceEvent(1.0f, 1, 0.9f), c = sliceEvent(2.0f, 2, 0.1f);
    r.load({a, b, c});
    r.show(0);
    r.command(3, 0, 0.6f, 1.0f);
    r.command(13);
    EXPECT_NEAR(r.edited().events[0].level, 0.6f, 1e-6f);
    EXPECT_NEAR(r.edited().events[1].level, 1.0f, 1e-6f);
    EXPECT_NEAR(r.edited().events[2].level, 0.3f, 1e-6f);
    // Nudge on Pitch: two rising commands move every event by +0.01 twice.
    r.show(1);
    r.command(3, 0, 0.7f, 3.0f);
    r.command(3, 0, 0.8f, 3.0f);
    r.command(13);
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(r.edited().events[i].pitch, 0.02f, 1e-6f);
    // Mute toggles; an index outside the variation changes nothing.
    const auto before = patternBytes(r.edited());
    r.command(10, 3);
    r.command(10, -1);
    r.command(5, 208);
    r.command(6, 1000);
    EXPECT_EQ(patternBytes(r.edited()), before);
    r.command(10, 1);
    EXPECT_EQ(r.edited().events[1].flags & SliceEvent::kMuted, SliceEvent::kMuted);
}

TEST(SliceEditing, DoublingTheLoop) {
    EditRig r;
    std::vector<SliceEvent> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(sliceEvent(0.25f * static_cast<float>(i), i));
    r.load(sixteen);
    // Doubling appends a copy shifted by the loop length: 16 events become 32, the loop end goes
    // from 4 to 8, and event 16 sits at 4.0.
    r.command(9, 9);
    EXPECT_EQ(r.edited().count, 32);
    EXPECT_FLOAT_EQ(r.edited().loopEnd, 8.0f);
    EXPECT_FLOAT_EQ(r.edited().events[16].position, 4.0f);
    EXPECT_EQ(r.edited().events[31].slice, 15);

    std::vector<SliceEvent> many;
    for (int i = 0; i < 105; ++i) many.push_back(sliceEvent(0.03f * static_cast<float>(i), i % 16));
    r.load(many);
    // The doubling is refused whole, so both the count and the loop end stay as they were.
    r.command(9, 9);
    EXPECT_EQ(r.edited().count, 105) << "twice 105 does not fit";
    EXPECT_FLOAT_EQ(r.edited().loopEnd, 4.0f);
}

TEST(SliceEditing, RecordingFromKeys) {
    EditRig r;
    r.module->setParameter(SliceSequencer::RowSync, 1.0f);  // start at the loop start
    r.load({sliceEvent(0.0f, 0), sliceEvent(3.0f, 1)});
    r.rig.render(64);
    const uint8_t on = 1;
    r.module->setData(rux::fourCC("reco"), &on, 1);
    r.rig.render(64);
    // Keys 36..46 have no slice to record; 52 starts playback.
    r.send(0x90, 40, 100);
    r.rig.render(64);
    EXPECT_EQ(r.edited().count, 2);
    r.send(0x90, 52, 100);
    // Playback runs until one block before 2.3 beats. The second press of 52 then lands on the
    // 1/16 grid at 2.25 as slice 4 (52 - 48), as did the first press at 0.
    r.renderTo(r.rig.now() + static_cast<int64_t>(2.3 * kSliceBeat) - 64);
    r.recorder->clear();
    r.send(0x90, 52, 100);
    r.rig.render(64);
    r.module->idle();
    std::vector<std::pair<float, int32_t>> got;
    for (int32_t i = 0; i < r.edited().count; ++i) got.push_back({r.edited().events[i].position, r.edited().events[i].slice});
    const std::vector<std::pair<float, int32_t>> expected = {{0.0f, 0}, {0.0f, 4}, {2.25f, 4}, {3.0f, 1}};
    EXPECT_EQ(got, expected);
    const auto s = slicesHeard(*r.recorder);
    ASSERT_FALSE(s.empty()) << "the recorded slice sounds at once";
    EXPECT_EQ(s[0].event.note, 52);

    // Key 47 held: each slice that comes due is deleted instead of played.
    r.send(0x90, 47, 100);
    r.renderTo(r.rig.now() + 4 * kSliceBeat);
    r.send(0x90, 47, 0);
    r.module->idle();
    EXPECT_EQ(r.edited().count, 0);
    const uint8_t off = 0;
    r.module->setData(rux::fourCC("reco"), &off, 1);
    // The recording pass leaves an undoable step.
    EXPECT_TRUE(r.module_->patternModel()->canUndo());
}

TEST(SliceEditing, RandomizerLevelsOnlyAndShortLoops) {
    EditRig r;
    r.module->setParameter(SliceSequencer::RowRandReorder, 0.0f);
    r.module->setParameter(SliceSequencer::RowRandLevel, 1.0f);
    r.module->setParameter(SliceSequencer::RowRandDepth, 1.0f);
    std::vector<SliceEvent> events;
    for (int i = 0; i < 8; ++i) events.push_back(sliceEvent(0.5f * static_cast<float>(i), i, 0.5f));
    r.load(events);
    r.module_->editRandom().seed(3);
    r.module->setData(69, nullptr, 0);
    // Nothing but levels moves; with depth 1 a level of 0.5 lands in 0..1 by the draw.
    rux::platform::Random replay(3);
    for (int32_t i = 0; i < 8; ++i) {
        const float q = 2.0f * static_cast<float>(replay.next()) / 32767.0f - 1.0f;
        const float expected = q >= 0.0f ? 0.5f + q * 0.5f : 0.5f * (1.0f + q);
        EXPECT_NEAR(r.edited().events[i].level, expected, 1e-5f) << i;
        EXPECT_FLOAT_EQ(r.edited().events[i].position, 0.5f * static_cast<float>(i));
        EXPECT_EQ(r.edited().events[i].slice, i);
    }

    // A swap on a loop shorter than a bar ends (counter 3 is the first swap-only plan).
    EditRig s;
    s.module->setParameter(SliceSequencer::RowRandDepth, 1.0f);
    s.load({sliceEvent(0.0f, 0), sliceEvent(0.5f, 1), sliceEvent(1.0f, 2), sliceEvent(1.5f, 3)}, 2.0f);
    // Ten randomizations on a 2-beat loop must all finish, and the event count and loop end stay
    // the same.
    for (int i = 0; i < 10; ++i) s.module->setData(69, nullptr, 0);
    EXPECT_EQ(s.edited().count, 4);
    EXPECT_FLOAT_EQ(s.edited().loopEnd, 2.0f);
}

TEST(SliceEditing, UndoRedoRevertAndRandomizeAreByteExact) {
    EditRig r;
    std::vector<SliceEvent> events;
    for (int i = 0; i < 16; ++i) events.push_back(sliceEvent(0.5f * static_cast<float>(i), i, 0.7f));
    r.load(events, 8.0f);
    const auto loaded = patternBytes(r.edited());
    PatternModelDriver d(r.operations());
    // Advancing the clock 5 seconds before each edit keeps the two edits in separate undo steps.
    d.expectEditUndoRedo([&] {
        r.clock.advance(5.0);
        r.command(4, 0, 2.26f, 9.0f);
    });
    d.expectEditUndoRedo([&] {
        r.clock.advance(5.0);
        r.command(5, 3);
    });
    d.expectRevertTo(loaded);
    // Reseeding before the browse makes the three results repeatable; the first two must differ.
    const auto results = d.expectRandomizeBrowse(3, [&] { r.module_->editRandom().seed(11); });
    EXPECT_NE(results[0], results[1]);

    // Three value commands of one gesture undo as one step.
    EditRig g;
    g.load(events, 8.0f);
    const auto before = patternBytes(g.edited());
    g.show(0);
    // The commands come 3 seconds apart and form a single gesture, so one undo restores the
    // pattern.
    for (float x : {0.2f, 0.4f, 0.6f}) {
        g.clock.advance(3.0);
        g.command(3, 2, x, 0.0f);
    }
    g.command(13);
    EXPECT_NE(patternBytes(g.edited()), before);
    g.module_->patternModel()->undo();
    EXPECT_EQ(patternBytes(g.edited()), before);
}

TEST(SliceEditing, SlicePlayerEditsRenumberEveryVariation) {
    EditRig r;
    // Row 29 loads variation 0 and row 30 loads variation 1.
    ASSERT_TRUE(r.data(29, variationBytes({sliceEvent(0.0f, 0), sliceEvent(1.0f, 3), sliceEvent(2.0f, 3), sliceEvent(3.0f, 5)})));
    ASSERT_TRUE(r.data(30, variationBytes({sliceEvent(0.0f, 0), sliceEvent(1.0f, 1), sliceEvent(2.0f, 2)})));
    const int32_t three = 3;
    // Deleting slice 3 removes both of its events in variation 0 and renumbers slice 5 to 4;
    // variation 1 has no slice above 2, so it stays.
    EXPECT_TRUE(r.value(rux::fourCC("dels"), three));
    EXPECT_EQ(r.slicesOf(0), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(r.slicesOf(1), (std::vector<int32_t>{0, 1, 2}));
    // In slice order an added slice is inserted; otherwise later slices move up.
    const float add[2] = {1.0f, 0.5f};
    EXPECT_TRUE(r.module->setData(rux::fourCC("adds"), add, 8));
    EXPECT_EQ(r.slicesOf(1), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_FLOAT_EQ(r.module_->variation(1).events[1].position, 0.5f);
    EXPECT_EQ(r.slicesOf(0), (std::vector<int32_t>{0, 5}));
    const float move[2] = {2.0f, 1.2f};
    // Moves slice 2's event in variation 1 to 1.2 beats.
    EXPECT_TRUE(r.module->setData(rux::fourCC("movs"), move, 8));
    EXPECT_FLOAT_EQ(r.module_->variation(1).events[2].position, 1.2f);
    // Slice numbers outside the table are refused without a change.
    const float far[2] = {1.0e9f, 0.0f};
    const auto v1 = patternBytes(r.module_->variation(1));
    // A slice number of 1e9 is still reported as handled, but the bytes stay unchanged.
    EXPECT_TRUE(r.module->setData(rux::fourCC("adds"), far, 8));
    EXPECT_EQ(patternBytes(r.module_->variation(1)), v1);
}

} // namespace

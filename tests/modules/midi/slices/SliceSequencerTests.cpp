// The slice sequencer: stored records, variation data in and out, keys,
// the slice events it sends (velocity, pitch, pan, quantize, groove), loop
// wraps, untrusted pattern bytes, stop-on-release and block-size invariance.

#include "tests/modules/midi/slices/SliceTestSupport.h"

namespace {

using namespace slicetests;

// 9996 bytes is an 8-byte header, 208 events of 48 bytes and a trailing 4-byte loop start.
// variationBytes and the refusal cases below depend on this layout: 10 events give 8 + 480 = 488
// bytes, or 492 with the trailing float.
static_assert(sizeof(SlicePattern) == 9996 && sizeof(SliceEvent) == 48 && sizeof(SliceDisplayData) == 4180);
static_assert(sizeof(SliceTriggerEvent) == 52 && sizeof(SliceEventExtras) == 44);
static_assert(sizeof(RexPattern) == 2952 && sizeof(RexEvent) == 32);

// Frames per beat in the SliceRig. A position in beats times this gives the expected sample offset
// from the start.
constexpr int64_t kSliceSequencerBeat = 24000;

// The write must be accepted. The 64-frame render lets the module take it up, and clearing the
// recorder leaves only the events that follow the load.
void loadVariation(SliceRig& r, int32_t v, const std::vector<SliceEvent>& events, float loopEnd = 4.0f,
                   float loopStart = 0.0f) {
    ASSERT_TRUE(r.data(SliceSequencer::RowVariation1 + v, variationBytes(events, loopEnd, loopStart)));
    r.rig.render(64);
    r.recorder->clear();
}

// Row 31 is variation index 2. A reply is always 492 bytes: the 488 bytes as given, then the
// stored loop start. Without a trailing float the start is 0. A start of 20.0, beyond the loop end
// of 4, is stored as 0.
TEST(SliceSequencerData, VariationBytesRoundTripWithTheirLoopStart) {
    std::vector<SliceEvent> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(sliceEvent(0.25f * static_cast<float>(i), i, 0.5f));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        float loopStart;
    };
    const Case cases[] = {
        {"trailing 2.0 (492 bytes)", variationBytes(ten, 4.0f, 2.0f), 2.0f},
        {"no trailing float (488 bytes)", variationBytes(ten, 4.0f, 0.0f, true), 0.0f},
        {"trailing 20.0", variationBytes(ten, 4.0f, 20.0f), 0.0f},
    };
    for (const Case& c : cases) {
        SliceRig r("SliceSequencer");
        // Each case loads into a fresh rig, so no earlier case's variation can leak into its
        // reply.
        EXPECT_TRUE(r.data(31, c.bytes)) << c.what;
        EXPECT_EQ(r.module_->variation(2).count, 10) << c.what;
        EXPECT_FLOAT_EQ(r.module_->variation(2).loopStart, c.loopStart) << c.what;
        const auto back = r.answer(31);
        ASSERT_EQ(back.size(), 492u) << c.what;
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 488, c.bytes.begin())) << c.what;
        float start = -1.0f;
        std::memcpy(&start, back.data() + 488, 4);
        EXPECT_FLOAT_EQ(start, c.loopStart) << c.what;
        // What the patch state saved loads back to the same bytes.
        SliceRig again("SliceSequencer");
        EXPECT_TRUE(again.data(31, back));
        EXPECT_EQ(again.answer(31), back) << c.what;
    }
}

// Case by case: 209 exceeds the 208 events a pattern holds; -1 is negative; a count of 20 needs 8
// + 20 * 48 = 968 bytes but only 920 are given; 9997 bytes is one more than a pattern; 7 bytes
// cannot hold the 8-byte header. Each case must answer false and leave the stored bytes of
// variation 1 unchanged.
TEST(SliceSequencerData, UntrustedBytesAreRefusedAndLeaveTheVariation) {
    SliceRig r("SliceSequencer");
    loadVariation(r, 0, {sliceEvent(0.0f, 1), sliceEvent(1.0f, 2)});
    const auto before = patternBytes(r.module_->variation(0));
    auto withCount = [](int32_t count, size_t size) {
        std::vector<uint8_t> b(size, 0);
        std::memcpy(b.data(), &count, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"count above 208", withCount(209, 9996)},
        {"negative count", withCount(-1, 100)},
        {"count beyond the bytes", withCount(20, 8 + 19 * 48)},
        {"longer than a pattern", withCount(1, 9997)},
        {"shorter than the header", withCount(0, 7)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(r.data(29, c.bytes)) << c.what;
        EXPECT_EQ(patternBytes(r.module_->variation(0)), before) << c.what;
    }
    // Other refusals answer false too.
    EXPECT_FALSE(r.data(SliceSequencer::RowSliceTags, std::vector<uint8_t>(207, 1)));
    // Row 79 takes 20-byte commands in the realtime test, so 19 bytes is one short.
    EXPECT_FALSE(r.data(79, std::vector<uint8_t>(19, 0)));
    EXPECT_FALSE(r.data(rux::fourCC("dels"), std::vector<uint8_t>(3, 0)));
    EXPECT_FALSE(r.data(rux::fourCC("patt"), std::vector<uint8_t>(2, 0)));
    EXPECT_FALSE(r.data(42, std::vector<uint8_t>(200, 'a')));
    EXPECT_FALSE(r.data(SliceSequencer::RowImportRex, std::vector<uint8_t>{0}));
    // A loop span of 0 or less is made playable, and the loop still wraps.
    SlicePattern bad;
    slices::clear(bad);
    bad.count = 1;
    bad.events[0] = sliceEvent(0.0f, 0);
    bad.loopEnd = 0.0f;
    bad.loopStart = 0.0f;
    // A loop end and start of 0 give a span of 0. The write is still accepted and stored with a
    // positive span, and four or more hits of the single event within two beats show that the loop
    // wraps.
    EXPECT_TRUE(r.data(29, variationBytes({bad.events[0]}, 0.0f, 0.0f)));
    EXPECT_GT(r.module_->variation(0).loopEnd - r.module_->variation(0).loopStart, 0.0f);
    r.send(0x90, 36, 100);
    r.renderTo(r.rig.now() + 2 * kSliceSequencerBeat);
    EXPECT_GE(slicesHeard(*r.recorder).size(), 4u);
}

TEST(SliceSequencerData, SliceNumbersOutsideTheRecordNeverSoundAnotherSlice) {
    SliceRig r("SliceSequencer");
    // Slices -7 and 500 would be keys 41 and 36 (500 + 48 in 8 bits).
    EXPECT_TRUE(r.data(29, variationBytes({sliceEvent(0.0f, -7), sliceEvent(1.0f, 2), sliceEvent(2.0f, 500)})));
    // The stored values show the clamping: -7 becomes slice 0 and 500 becomes slice 207, and both
    // are muted. The in-range slice 2 stays unmuted, so the only note heard is 48 + 2 = 50.
    const SlicePattern& stored = r.module_->variation(0);
    ASSERT_EQ(stored.count, 3);
    EXPECT_EQ(stored.events[0].slice, 0);
    EXPECT_EQ(stored.events[2].slice, 207);
    EXPECT_TRUE(stored.events[0].flags & SliceEvent::kMuted);
    EXPECT_FALSE(stored.events[1].flags & SliceEvent::kMuted);
    EXPECT_TRUE(stored.events[2].flags & SliceEvent::kMuted);
    r.send(0x90, 36, 100);
    r.renderTo(r.rig.now() + 8 * kSliceSequencerBeat);
    const auto heard = slicesHeard(*r.recorder);
    ASSERT_FALSE(heard.empty());
    for (const Slice& s : heard) EXPECT_EQ(s.event.note, 50) << "only slice 2 sounds";
}

TEST(SliceSequencerData, DisplayAndReplies) {
    SliceRig r("SliceSequencer");
    SliceEvent e = sliceEvent(0.5f, 3, 0.4f, SliceEvent::kReverse);
    e.pitch = -1.0f;
    e.pan = 0.0f;
    loadVariation(r, 0, {e});
    struct Case {
        float show;
        int32_t value;
    };
    // Each RowViewParam setting makes the display report a different field of the one event. idle
    // refreshes the display before row 80 is read. The reply's 4180 bytes match
    // sizeof(SliceDisplayData).
    for (const Case c : {Case{0.0f, 40}, Case{0.2f, 0}, Case{0.8f, 50}, Case{1.0f, 100}}) {
        r.module->setParameter(SliceSequencer::RowViewParam, c.show);
        r.module->idle();
        const auto d = r.answer(80);
        ASSERT_EQ(d.size(), 4180u);
        SliceDisplayData view;
        std::memcpy(&view, d.data(), sizeof(view));
        EXPECT_EQ(view.value[0], c.value) << c.show;
        EXPECT_EQ(view.count, 1);
        EXPECT_EQ(view.sliceRange, 4);
    }
    EXPECT_EQ(r.answer(55), std::vector<uint8_t>{1});
    const auto name = r.answer(44);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data())), "Variation 3");
}

TEST(SliceSequencerPlayback, SliceEventFieldsFollowTheEvent) {
    SliceRig r("SliceSequencer");
    // The inline comment's pairing of values and modes holds only in this file: here a Sync value
    // of 1.0 starts at the loop start, and 0.0 starts from the host position.
    r.module->setParameter(SliceSequencer::RowSync, 1.0f);  // Off: start at the loop start
    SliceEvent pitched = sliceEvent(1.0f, 2, 1.0f);
    pitched.pitch = 0.5f;
    pitched.pan = -1.0f;
    pitched.filter = 0.3f;
    pitched.decay = 0.6f;
    SliceEvent right = sliceEvent(2.0f, 3, 1.0f);
    right.pan = 1.0f;
    loadVariation(r, 0, {sliceEvent(0.0f, 1, 0.5f), pitched, right, sliceEvent(3.0f, 4, 0.0f)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    // Rendering stops 100 frames before beat 4, so the wrap back to the first event is not heard.
    r.renderTo(start + 4 * kSliceSequencerBeat - 100);
    const auto s = slicesHeard(*r.recorder);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].sample - start, 0);
    EXPECT_EQ(s[0].event.note, 49);
    // A level of 0.5 gives velocity 63, i.e. 0.5 * 127 = 63.5 truncated.
    EXPECT_EQ(s[0].event.velocity, 63);
    EXPECT_FLOAT_EQ(s[0].event.pan, 0.5f);
    EXPECT_EQ(s[1].sample - start, kSliceSequencerBeat);
    // A pitch of 0.5 arrives as 12 semitones, and a pan of -1 arrives as 0.
    EXPECT_FLOAT_EQ(s[1].event.pitch, 12.0f);
    EXPECT_FLOAT_EQ(s[1].event.pan, 0.0f);
    EXPECT_FLOAT_EQ(s[1].event.filter, 0.3f);
    EXPECT_FLOAT_EQ(s[1].event.decay, 0.6f);
    EXPECT_FLOAT_EQ(s[1].event.one, 1.0f);
    EXPECT_EQ(s[1].event.intOne, 1);
    EXPECT_FLOAT_EQ(s[1].event.tail, 1.0f);
    EXPECT_FLOAT_EQ(s[2].event.pan, 1.0f);
    // Level 0 sends a note-off that kills the slice instead.
    bool killed = false;
    for (const auto& [sample, bytes] : heads(*r.recorder))
        killed = killed || (sample - start == 3 * kSliceSequencerBeat && bytes == std::vector<uint8_t>{0x80, 52, 0x80});
    EXPECT_TRUE(killed);
}

TEST(SliceSequencerPlayback, QuantizeAndGrooveMoveTheDueTime) {
    struct Case {
        const char* what;
        float position;
        float quantizeDepth;
        float grooveMode;  // normalised
        double expectedBeats;
    };
    // On the 1/16 grid (0.25 beat): 0.3 snaps to 0.25. 0.375 lies halfway between 0.25 and 0.5 and
    // goes to the earlier line. Depth 0.5 moves 0.3 halfway, giving 0.3 - 0.025 = 0.275. Swing
    // delays the off-beat 0.25 by a third of a sixteenth, about 0.0833 beat, and leaves 0.5 in
    // place.
    const Case cases[] = {
        {"0.3 to the 1/16 grid", 0.3f, 1.0f, 0.0f, 0.25},
        {"0.375 ties to the earlier line", 0.375f, 1.0f, 0.0f, 0.25},
        {"depth 0.5", 0.3f, 0.5f, 0.0f, 0.275},
        {"1/16 swing delays the off-beat", 0.25f, 0.0f, 2.0f / 7.0f, 0.25 + 0.0833333},
        {"1/16 swing leaves the beat", 0.5f, 0.0f, 2.0f / 7.0f, 0.5},
    };
    for (const Case& c : cases) {
        SliceRig r("SliceSequencer");
        r.module->setParameter(SliceSequencer::RowSync, 1.0f);
        r.module->setParameter(SliceSequencer::RowQuantizeGrid, 2.0f / 3.0f);  // 1/16
        r.module->setParameter(SliceSequencer::RowQuantizeDepth, c.quantizeDepth);
        r.module->setParameter(SliceSequencer::RowGrooveMode, c.grooveMode);
        loadVariation(r, 0, {sliceEvent(c.position, 0)});
        const int64_t start = r.rig.now();
        r.send(0x90, 36, 100);
        r.renderTo(start + kSliceSequencerBeat);
        const auto s = slicesHeard(*r.recorder);
        ASSERT_FALSE(s.empty()) << c.what;
        // The due time may be off by up to 2 frames.
        EXPECT_NEAR(static_cast<double>(s[0].sample - start), c.expectedBeats * kSliceSequencerBeat, 2.0) << c.what;
    }
}

TEST(SliceSequencerPlayback, KeysSelectTransposeOrPassSlices) {
    struct Case {
        const char* what;
        float noteRange;
        uint8_t key;
        int32_t expectedNote;   // of the first slice event, -1 none
        float expectedPitch;
        bool passedOn;
        int32_t variation;
    };
    // Keys 36..47 select variations 1..12. Variation v plays slice v, which sounds as note 48 + v,
    // so key 47 gives 59. Key 35 lies below the range. In Transp.Loop, key 62 is two above 60, so
    // the loop plays 2 semitones up. In Play Slices the key is passed on unchanged instead.
    const Case cases[] = {
        {"key 36 starts variation 1", 0.0f, 36, 48, 0.0f, false, 0},
        {"key 47 starts variation 12", 0.0f, 47, 59, 0.0f, false, 11},
        {"key 35 is ignored", 0.0f, 35, -1, 0.0f, false, 0},
        {"Trigger Loop, key 60 plays untransposed", 0.0f, 60, 48, 0.0f, false, 0},
        {"Transp.Loop, key 62 plays 2 up", 0.5f, 62, 48, 2.0f, false, 0},
        {"Play Slices, key 52 passes on", 1.0f, 52, -1, 0.0f, true, 0},
    };
    for (const Case& c : cases) {
        SliceRig r("SliceSequencer");
        r.module->setParameter(SliceSequencer::RowNoteRange, c.noteRange);
        for (int32_t v = 0; v < 12; ++v)
            ASSERT_TRUE(r.data(29 + v, variationBytes({sliceEvent(0.0f, v), sliceEvent(2.0f, v)})));
        r.rig.render(64);
        r.recorder->clear();
        r.send(0x90, c.key, 100);
        r.renderTo(r.rig.now() + kSliceSequencerBeat);
        const auto s = slicesHeard(*r.recorder);
        if (c.expectedNote < 0) {
            EXPECT_TRUE(s.empty()) << c.what;
        } else {
            ASSERT_FALSE(s.empty()) << c.what;
            EXPECT_EQ(s[0].event.note, c.expectedNote + (c.key >= 48 ? 0 : 0)) << c.what;
            EXPECT_FLOAT_EQ(s[0].event.pitch, c.expectedPitch) << c.what;
            EXPECT_EQ(r.module_->currentVariation(), c.variation) << c.what;
        }
        bool passed = false;
        // Passing on is detected by the raw note-on bytes reaching the recorder.
        for (const auto& [sample, bytes] : heads(*r.recorder)) passed = passed || bytes == std::vector<uint8_t>{0x90, c.key, 100};
        EXPECT_EQ(passed, c.passedOn) << c.what;
    }
}

TEST(SliceSequencerPlayback, KeyOffsetsBeyondTheKeyRangeAreIgnored) {
    SliceRig r("SliceSequencer");
    loadVariation(r, 0, {sliceEvent(0.0f, 0)});
    // An engine note event whose offset takes key 120 to 120 + 100.
    uint8_t e[32] = {};
    midi::makeNoteOn(e, 120, 100);
    // A semitone offset of 100 moves key 120 to 220, which lies outside 0..127. The key must be
    // ignored rather than wrapped or clamped onto a variation key.
    midi::writeInt(e, midi::kSemitoneAt, 100);
    EXPECT_TRUE(r.send(e));
    midi::makeNoteOn(e, 127, 0);
    EXPECT_TRUE(r.send(e));
    r.renderTo(r.rig.now() + kSliceSequencerBeat);
    EXPECT_TRUE(slicesHeard(*r.recorder).empty());
    EXPECT_FALSE(r.module_->isPlaying());
}

TEST(SliceSequencerPlayback, TheLoopWrapsToItsFirstEvent) {
    SliceRig r("SliceSequencer");
    r.module->setParameter(SliceSequencer::RowSync, 1.0f);
    loadVariation(r, 0, {sliceEvent(0.0f, 0), sliceEvent(1.0f, 1), sliceEvent(2.0f, 2), sliceEvent(3.0f, 3)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    // Four events a beat apart fill the 4-beat loop. Beats 4 and 5 must repeat notes 48 and 49,
    // and the 10 frames held back keep beat 6 out.
    r.renderTo(start + 6 * kSliceSequencerBeat - 10);
    std::vector<std::pair<int64_t, int>> got;
    for (const Slice& s : slicesHeard(*r.recorder)) got.push_back({s.sample - start, s.event.note});
    const std::vector<std::pair<int64_t, int>> expected = {{0, 48}, {kSliceSequencerBeat, 49}, {2 * kSliceSequencerBeat, 50}, {3 * kSliceSequencerBeat, 51},
                                                           {4 * kSliceSequencerBeat, 48}, {5 * kSliceSequencerBeat, 49}};
    EXPECT_EQ(got, expected);
}

TEST(SliceSequencerPlayback, LatchPlayStopAndStopOnRelease) {
    SliceRig r("SliceSequencer");
    loadVariation(r, 0, {sliceEvent(0.0f, 0), sliceEvent(1.0f, 1)});
    // Latch on: releasing keeps playing; latch off without keys stops at once.
    r.module->setParameter(SliceSequencer::RowLatch, 1.0f);
    r.send(0x90, 36, 100);
    r.rig.render(512);
    r.send(0x80, 36, 0);
    r.rig.render(512);
    r.rig.render(512);
    EXPECT_TRUE(r.module_->isPlaying());
    r.module->setParameter(SliceSequencer::RowLatch, 0.0f);
    r.rig.render(512);
    EXPECT_FALSE(r.module_->isPlaying());

    // 'play' runs without keys; 'stop' ends it with all-notes-off.
    r.recorder->clear();
    EXPECT_TRUE(r.module->setData(rux::fourCC("play"), nullptr, 0));
    r.rig.render(512);
    EXPECT_TRUE(r.module_->isPlaying());
    r.send(0x90, 60, 100);
    r.send(0x80, 60, 0);
    r.renderTo(r.rig.now() + kSliceSequencerBeat);
    EXPECT_TRUE(r.module_->isPlaying());
    EXPECT_TRUE(r.module->setData(rux::fourCC("stop"), nullptr, 0));
    r.rig.render(512);
    EXPECT_FALSE(r.module_->isPlaying());
    EXPECT_GE(r.recorder->events().size(), 1u);
    // The last recorded bytes must be controller 123 with value 0, the all-notes-off that 'stop'
    // sends.
    EXPECT_EQ(r.recorder->events().back().second, (std::vector<uint8_t>{0xB0, 123, 0}));

    // 'Vyzz' with a key held sets stop-on-release for that run only.
    r.module->setParameter(SliceSequencer::RowLatch, 1.0f);
    r.send(0x90, 36, 100);
    r.rig.render(512);
    // 'Vyzz' sent while a key is held makes that run stop on release despite the latch. The next
    // key-on starts a new run without it.
    EXPECT_TRUE(r.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
    r.rig.render(512);
    r.send(0x80, 36, 0);
    r.rig.render(512);
    EXPECT_FALSE(r.module_->isPlaying());
    r.send(0x90, 36, 100);  // a new start clears it: latch holds again
    r.rig.render(512);
    r.send(0x80, 36, 0);
    r.rig.render(512);
    r.rig.render(512);
    EXPECT_TRUE(r.module_->isPlaying());
}

TEST(SliceSequencerPlayback, SyncBarStartsAtTheHostPositionModuloTheLoop) {
    struct Case {
        float sync;
        double song;
        int32_t firstNote;  // the first slice heard
    };
    // Slices each beat over 8 beats; at song position 13 Bar sync (span 8) starts at beat 5, Off at 0.
    for (const Case c : {Case{0.0f, 13.0, 53}, Case{1.0f, 13.0, 48}}) {
        SliceRig r("SliceSequencer");
        r.module->setParameter(SliceSequencer::RowSync, c.sync);
        std::vector<SliceEvent> events;
        for (int i = 0; i < 8; ++i) events.push_back(sliceEvent(static_cast<float>(i), i));
        loadVariation(r, 0, events, 8.0f);
        r.rig.stream().setSongPosition(c.song);
        r.send(0x90, 36, 100);
        r.rig.render(512);
        const auto s = slicesHeard(*r.recorder);
        ASSERT_FALSE(s.empty()) << c.sync;
        EXPECT_EQ(s[0].event.note, c.firstNote) << c.sync;
    }
}

TEST(SliceSequencerPlayback, EventsAreTheSameAtEveryBlockSize) {
    auto setup = [](MidiRig& rig) {
        auto* seq = rig.add<SliceSequencer>("SliceSequencer", 1);
        auto* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        seq->setParameter(SliceSequencer::RowGrooveMode, 2.0f / 7.0f);
        seq->setParameter(SliceSequencer::RowQuantizeDepth, 0.5f);
        seq->setParameter(SliceSequencer::RowNoteRange, 0.5f);
        std::vector<SliceEvent> events;
        for (int i = 0; i < 12; ++i) {
            SliceEvent e = sliceEvent(0.3f * static_cast<float>(i), i % 5, 0.5f + 0.04f * static_cast<float>(i),
                                      i % 4 == 3 ? SliceEvent::kReverse : 0u);
            events.push_back(e);
        }
        const auto bytes = variationBytes(events, 4.0f);
        seq->setData(29, bytes.data(), static_cast<int32_t>(bytes.size()));
        return recorder;
    };
    // The key-62 note-on at frame 50000 is a transposing key because RowNoteRange is 0.5. Its
    // note-off follows at frame 100000.
    const std::vector<TimedInput> inputs = {{0, 0x90, 36, 100}, {50000, 0x90, 62, 100}, {100000, 0x80, 62, 0}};
    ScenarioOptions options;
    // 52 bytes matches sizeof(SliceTriggerEvent), so each whole event is compared across block
    // sizes.
    options.compareBytes = 52;
    const auto events = expectBlockSizeInvariant(setup, inputs, 150000, options);
    // Positions 0.3 beat apart, with swing and half-depth quantize, put due times off the block
    // edges. More than 20 events keeps the comparison from being trivially empty.
    EXPECT_GT(events.size(), 20u);
}

} // namespace

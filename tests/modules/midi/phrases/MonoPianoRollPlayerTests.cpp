// The piano roll's player: speed, sync, scale fitting, glide overlaps,
// lateness, groove, muted notes, the double-trigger guard, recording by
// position, keys out of range and block-size invariance.

#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

// Writes the phrase into the first phrase row, renders one 64-sample block and then clears the
// recorder, so each test's lists hold only what its own key presses cause.
void loadMonoPlayer(MonoRig& r, const std::vector<MonoPhraseEvent>& events, float loopStart = 0.0f,
                    float loopEnd = 4.0f) {
    r.data(MonoPianoRoll::RowPhrase1, phraseBytes(events, loopStart, loopEnd));
    r.rig.render(64);
    r.recorder->clear();
}

// The note-offs that end notes (not those sent before each note-on), as offsets from start.
std::vector<std::pair<int64_t, int32_t>> endings(const RecordingModule& rec, int64_t start) {
    const auto h = heard(rec);
    std::vector<std::pair<int64_t, int32_t>> out;
    for (size_t i = 0; i < h.size(); ++i) {
        // A note-off that sits right before a note-on is skipped: the next heard entry has status
        // 0x60, the same key and the same sample. For example, an off and an on for key 62 both at
        // sample 24000 count as a retrigger, while a lone off for key 60 at 11995 counts as an
        // ending.
        const bool beforeItsNote = i + 1 < h.size() && h[i + 1].status == 0x60 && h[i + 1].key == h[i].key &&
                                   h[i + 1].sample == h[i].sample;
        if (h[i].status == 0x80 && !beforeItsNote) out.push_back({h[i].sample - start, h[i].key});
    }
    return out;
}

// Lists every note-on as a pair of its offset from start and its key.
std::vector<std::pair<int64_t, int32_t>> starts(const RecordingModule& rec, int64_t start) {
    std::vector<std::pair<int64_t, int32_t>> out;
    for (const Heard& h : noteOns(rec)) out.push_back({h.sample - start, h.key});
    return out;
}

// With key 36 as the trigger, phrase notes 12 and 14 come out as keys 60 and 62. A unit is 24000
// samples at speed 0.5, 48000 at 0.75 and 6000 at 0. Endings fall 5 samples before the written
// end. At speed 0.5 the note of length 0.5 ends at 12000 - 5 = 11995, and the note at 1.0 of
// length 1.0 ends at 48000 - 5 = 47995.
TEST(MonoPianoRollPlayer, SpeedScalesPositionsAndLengths) {
    struct Case {
        float speed;
        int64_t unit;  // samples per phrase unit
    };
    for (const Case c : {Case{0.5f, 24000}, Case{0.75f, 48000}, Case{0.0f, 6000}}) {
        MonoRig r("MonoPianoRoll");
        r.module->setParameter(MonoPianoRoll::RowSpeed, c.speed);
        r.module->setParameter(MonoPianoRoll::RowSync, 1.0f);
        loadMonoPlayer(r, {monoEvent(0.0f, 0.5f, 12), monoEvent(1.0f, 1.0f, 14)});
        const int64_t start = r.rig.now();
        r.send(0x90, 36, 100);
        // Rendering three units takes in the second note's ending at two units, but nothing from
        // the loop's next pass.
        r.renderTo(start + 3 * c.unit);
        EXPECT_EQ(starts(*r.recorder, start), (std::vector<std::pair<int64_t, int32_t>>{{0, 60}, {c.unit, 62}})) << c.speed;
        const auto ends = endings(*r.recorder, start);
        ASSERT_GE(ends.size(), 2u) << c.speed;
        EXPECT_EQ(ends[0], (std::pair<int64_t, int32_t>{c.unit / 2 - 5, 60})) << c.speed;
        EXPECT_EQ(ends[1], (std::pair<int64_t, int32_t>{2 * c.unit - 5, 62})) << c.speed;
    }
}

// The phrase uses flag 2 for a gliding note and flag 1 for a muted one. Key 36 again maps note 12
// to key 60.
TEST(MonoPianoRollPlayer, GlideMutingAndScaleShapeTheNotes) {
    MonoRig r("MonoPianoRoll");
    r.module->setParameter(MonoPianoRoll::RowSync, 1.0f);
    r.module->setParameter(MonoPianoRoll::RowScale, 1.0f / 24.0f);  // C major
    loadMonoPlayer(r, {monoEvent(0.0f, 1.0f, 13), monoEvent(1.0f, 1.0f, 16, 1.0f, 2u), monoEvent(2.0f, 0.5f, 19, 1.0f, 1u),
                       monoEvent(3.0f, 0.5f, 12)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    // Rendering stops 100 samples short of four units, so the loop does not start again.
    r.renderTo(start + 4 * 24000 - 100);
    // 61 (C#) plays as 62 in C major; the muted note goes out with velocity 0 and no note-off.
    const auto ons = noteOns(*r.recorder);
    ASSERT_EQ(ons.size(), 4u) << describe(heard(*r.recorder));
    EXPECT_EQ(ons[0].key, 62);
    EXPECT_EQ(ons[1].key, 64);
    EXPECT_EQ(ons[2].velocity, 0);
    EXPECT_EQ(ons[3].key, 60);
    const auto ends = endings(*r.recorder, start);
    // The first note would end at 24000, but the gliding note after it pushes that end 10 samples
    // later. The second note ends 5 samples early at 48000 - 5. The last note runs from 3.0 for
    // 0.5 units, so it ends at 72000 + 12000 - 5 = 83995.
    const std::vector<std::pair<int64_t, int32_t>> expected = {{24000 + 10, 62}, {48000 - 5, 64}, {84000 - 5, 60}};
    EXPECT_EQ(ends, expected) << "a gliding successor overlaps by 10 samples; the muted note has no end";
    // Exactly one controller 84 message is expected over the whole run.
    EXPECT_EQ(countStatus(*r.recorder, 0xB0, 84), 1);

    // C minor: 64 (E) plays as 63, 61 as 62.
    MonoRig m("MonoPianoRoll");
    m.module->setParameter(MonoPianoRoll::RowSync, 1.0f);
    m.module->setParameter(MonoPianoRoll::RowScale, 2.0f / 24.0f);
    loadMonoPlayer(m, {monoEvent(0.0f, 0.5f, 16), monoEvent(1.0f, 0.5f, 13)});
    m.send(0x90, 36, 100);
    m.renderTo(m.rig.now() + 2 * 24000);
    const auto minor = noteOns(*m.recorder);
    ASSERT_EQ(minor.size(), 2u);
    EXPECT_EQ(minor[0].key, 63);
    EXPECT_EQ(minor[1].key, 62);
}

// Sync is left unset here. The note's start is set by the song position within the 8-unit loop: 13
// lies 5 units in, so the note at 0 comes 3 units (72000 samples) later.
TEST(MonoPianoRollPlayer, BarSyncLatenessAndSwing) {
    // A two-bar loop started at song position 13 plays from 5; at 7.99 from
    // -0.01, so the note at 0 comes 0.01 units (240 samples) later.
    for (const auto& [song, first] : {std::pair<double, int64_t>{13.0, 3 * 24000}, {7.99, 240}}) {
        MonoRig r("MonoPianoRoll");
        loadMonoPlayer(r, {monoEvent(0.0f, 0.5f, 12)}, 0.0f, 8.0f);
        r.rig.stream().setSongPosition(song);
        const int64_t start = r.rig.now();
        r.send(0x90, 36, 100);
        r.renderTo(start + 4 * 24000);
        ASSERT_FALSE(noteOns(*r.recorder).empty()) << song;
        EXPECT_EQ(noteOns(*r.recorder)[0].sample - start, first) << song;
    }
    // "1/16 Sw" at depth 1: the note at 0.25 is 0.0833333 units late, the one on the beat is not.
    MonoRig r("MonoPianoRoll");
    r.module->setParameter(MonoPianoRoll::RowSync, 1.0f);
    // A groove value of 2/7 selects the "1/16 Sw" mode that the comment above names. The note at
    // 0.25 sits at 6000 samples, and the offset is added to that.
    r.module->setParameter(MonoPianoRoll::RowGrooveMode, 2.0f / 7.0f);
    loadMonoPlayer(r, {monoEvent(0.0f, 0.1f, 12), monoEvent(0.25f, 0.1f, 14)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderTo(start + 24000);
    const auto s = starts(*r.recorder, start);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].first, 0);
    EXPECT_EQ(s[1].first, 6000 + 1999) << "0.0833333 units, truncated to samples";
}

// The same key 36 arrives in two blocks that follow each other, while the phrase's single 2-unit
// note is still sounding. Only one note-on may go out. The debug text naming pattern 0 and event 0
// is checked after idle().
TEST(MonoPianoRollPlayer, TheSameEventTwiceWithinTheWindowIsDropped) {
    DebugCapture capture;
    MonoRig r("MonoPianoRoll");
    loadMonoPlayer(r, {monoEvent(0.0f, 2.0f, 12)});
    r.send(0x90, 36, 100);
    r.rig.render(64);
    r.send(0x90, 36, 100);
    r.rig.render(64);
    r.module->idle();
    EXPECT_EQ(noteOns(*r.recorder).size(), 1u);
    EXPECT_NE(capture.text.find("PhraseSeq: double trigger detected and blocked [ patt 0, eve 0 ]"), std::string::npos)
        << capture.text;
}

// Writing 1 to data id 72 turns recording on. The phrase already holds an event at 3.5, so the
// test can tell the recorded note apart by its note value, 12.
TEST(MonoPianoRollPlayer, RecordingPlacesNotesOnTheGrid) {
    MonoRig r("MonoPianoRoll");
    r.module->setParameter(MonoPianoRoll::RowSync, 1.0f);
    loadMonoPlayer(r, {monoEvent(3.5f, 0.25f, 0)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.rig.render(64);
    const uint8_t on = 1;
    r.data(72, &on, 1);
    // 1.3 units is 31200 samples. Key 60, heard against trigger key 36, is stored as note 12 and
    // snapped down to the 0.25 grid, at 1.25.
    r.renderTo(start + static_cast<int64_t>(1.3 * 24000));
    r.send(0x90, 60, 100);  // at 1.3: the event goes in at 1.25
    r.rig.render(64);
    r.module->idle();
    bool found = false;
    for (int32_t i = 0; i < r.seq->phrase(0).count; ++i) {
        const MonoPhraseEvent& e = r.seq->phrase(0).events[i];
        if (e.note != 12) continue;
        found = true;
        EXPECT_FLOAT_EQ(e.time, 1.25f);
        EXPECT_TRUE(e.flags & 4u) << "marked while held";
    }
    EXPECT_TRUE(found);
    r.renderTo(start + static_cast<int64_t>(2.1 * 24000));
    // Releasing at 2.1 snaps the end to 2.0, so the length becomes 2.0 - 1.25 = 0.75, and the held
    // flag (4) is cleared.
    r.send(0x80, 60, 0);  // at 2.1: it ends at 2.0
    r.rig.render(64);
    r.module->idle();
    for (int32_t i = 0; i < r.seq->phrase(0).count; ++i) {
        const MonoPhraseEvent& e = r.seq->phrase(0).events[i];
        if (e.note != 12) continue;
        EXPECT_FLOAT_EQ(e.length, 0.75f);
        EXPECT_FALSE(e.flags & 4u);
    }
}

TEST(MonoPianoRollPlayer, KeysOutsideTheMidiRangeAreNeverSent) {
    MonoRig r("MonoPianoRoll");
    r.module->setParameter(MonoPianoRoll::RowSync, 1.0f);
    // A Note Range of 0.5 is the Transpose mode. There, key 72 shifts every phrase note by +12 on
    // top of the base that maps note 12 to key 60.
    r.module->setParameter(MonoPianoRoll::RowNoteRange, 0.5f);
    // Velocities far out of range (a phrase from outside) play as 127 and 0.
    loadMonoPlayer(r, {monoEvent(0.0f, 0.5f, 79), monoEvent(1.0f, 0.5f, -50, 3.0e9f), monoEvent(2.0f, 0.5f, 5, -1.0e30f)});
    // Worked keys: 79 + 48 + 12 = 139 is dropped, -50 + 60 = 10 plays, and 5 + 60 = 65 plays. Only
    // two note-ons are left, carrying the clamped velocities 127 and 0.
    r.send(0x90, 72, 100);  // +12: 79 would be key 139, -50 key 10
    r.renderTo(r.rig.now() + 4 * 24000);
    std::vector<int32_t> keys, velocities;
    for (const Heard& h : heard(*r.recorder)) {
        // Each heard entry is checked, note-offs included, not only note-ons.
        EXPECT_LE(h.key, 127);
        if (h.status != 0x60) continue;
        keys.push_back(h.key);
        velocities.push_back(h.velocity);
    }
    EXPECT_EQ(keys, (std::vector<int32_t>{10, 65}));
    EXPECT_EQ(velocities, (std::vector<int32_t>{127, 0}));
}

TEST(MonoPianoRollPlayer, EventsAreTheSameAtEveryBlockSize) {
    // The setup lambda builds a fresh roll and recorder for every run. It uses 1/8 swing, velocity
    // humanizing, Transpose mode and a six-note phrase with glides.
    auto setup = [](MidiRig& rig) {
        auto* roll = rig.add<MonoPianoRoll>("MonoPianoRoll", 1);
        auto* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        roll->setParameter(MonoPianoRoll::RowGrooveMode, 3.0f / 7.0f);  // 1/8 swing
        roll->setParameter(MonoPianoRoll::RowHumanizeVelo, 0.4f);
        roll->setParameter(MonoPianoRoll::RowNoteRange, 0.5f);
        const auto bytes = phraseBytes<MonoPhraseEvent>(
            {monoEvent(0.0f, 0.5f, 12), monoEvent(0.5f, 0.5f, 19, 0.8f, 2u), monoEvent(1.0f, 0.25f, 14),
             monoEvent(1.5f, 1.0f, 7, 0.6f, 2u), monoEvent(2.5f, 0.75f, 24), monoEvent(3.25f, 0.75f, 16, 0.9f, 2u)},
            0.0f, 4.0f);
        roll->setData(MonoPianoRoll::RowPhrase1, bytes.data(), static_cast<int32_t>(bytes.size()));
        return recorder;
    };
    // Key 60 starts the phrase. Key 65 transposes it at sample 50000, and releasing 65 at 100000
    // goes back to 60. The whole run is 130000 samples.
    const std::vector<TimedInput> inputs = {{0, 0x90, 60, 100}, {50000, 0x90, 65, 100}, {100000, 0x80, 65, 0}};
    const auto events = expectBlockSizeInvariant(setup, inputs, 130000);
    // More than 20 events shows that the compared runs really played through the phrase.
    EXPECT_GT(events.size(), 20u);
}

} // namespace

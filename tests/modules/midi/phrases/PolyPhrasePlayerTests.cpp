// The player of the polyphonic phrase sequencer: note times by speed and
// sync, lateness, the double-trigger guard, glide overlaps, note repeat and
// its bound, controller events, keys out of range, block-size invariance.

#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

// Stores the phrase in slot p and renders one 64-sample block before clearing the recorder.
// Anything the load itself emits therefore never reaches the log the test inspects.
void loadPolyPlayer(PolyRig& r, const std::vector<PhraseEvent>& events, float loopStart = 0.0f, float loopEnd = 4.0f,
          int32_t p = 0) {
    r.seq->storePhrase(p, *polyPhrase(events, loopStart, loopEnd));
    r.rig.render(64);
    r.recorder->clear();
}

TEST(PolyPhrasePlayer, NoteTimesFollowSpeedAndTempo) {
    struct Case {
        float speed;
        int64_t samples;  // from the start to the event at 1.0
    };
    // At 44100 Hz the normalised speeds 0.25, 0.5 and 0.75 give 11025, 22050 and 44100 samples per
    // unit. That is 0.25 s, 0.5 s and 1 s per unit, and rendering three units covers both notes.
    for (const Case c : {Case{0.5f, 22050}, Case{0.75f, 44100}, Case{0.25f, 11025}}) {
        PolyRig r("PolyPhraseSeq", 44100.0f);
        r.module->setParameter(PolyPhraseSeq::RowSpeed, c.speed);
        r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);  // Off: from the loop start
        loadPolyPlayer(r, {polyEvent(0.0f, 0.5f, 12), polyEvent(1.0f, 0.5f, 14)});
        const int64_t start = r.rig.now();
        // Key 36 starts phrase 0 untransposed, so phrase note 14 comes out as key 62 (48 + 14).
        r.send(0x90, 36, 100);
        r.renderTo(start + 3 * c.samples);
        const auto ons = noteOns(*r.recorder);
        ASSERT_GE(ons.size(), 2u) << c.speed;
        EXPECT_EQ(ons[0].sample, start) << c.speed;
        EXPECT_EQ(ons[1].sample - ons[0].sample, c.samples) << c.speed;
        EXPECT_EQ(ons[1].key, 62);
    }
}

TEST(PolyPhrasePlayer, SyncModesPlaceTheStart) {
    struct Case {
        const char* name;
        float sync;
        float loopEnd;
        double songPosition;
        int64_t firstNote;  // samples after the start until the note at 2.0
    };
    // Song position 7 at 24000 samples per unit. A 6-unit loop aligns to 6, so the phrase stands
    // at 1 and reaches 2.0 after one unit. A 4-unit loop follows the bar: 7 mod 4 = 3, so it wraps
    // at 4 and reaches 2.0 after three units.
    const Case cases[] = {
        {"Off: the loop start", 1.0f, 8.0f, 7.0, 2 * 24000},
        {"Bar, 6-unit loop: aligned to 6 units", 0.0f, 6.0f, 7.0, 1 * 24000},
        {"Bar, 4-unit loop: the bar", 0.0f, 4.0f, 7.0, 3 * 24000},
    };
    for (const Case& c : cases) {
        PolyRig r("PolyPhraseSeq");
        r.module->setParameter(PolyPhraseSeq::RowSync, c.sync);
        loadPolyPlayer(r, {polyEvent(2.0f, 0.5f, 12)}, 0.0f, c.loopEnd);
        // The song position is set before the key, so the start is placed against position 7.
        r.rig.stream().setSongPosition(c.songPosition);
        const int64_t start = r.rig.now();
        r.send(0x90, 36, 100);
        r.renderTo(start + 8 * 24000);
        const auto ons = noteOns(*r.recorder);
        ASSERT_FALSE(ons.empty()) << c.name;
        EXPECT_EQ(ons[0].sample - start, c.firstNote) << c.name;
    }
}

TEST(PolyPhrasePlayer, ALateEventSoundsAtOnceWithItsLateness) {
    PolyRig r("PolyPhraseSeq");
    // Every groove value is -0.1, which would move the note at 0.0 to before the start. It sounds
    // at the start sample instead and reports -0.1 in field 44. The note at 1.0 moves to 0.9 units
    // (21600 samples) with no lateness.
    std::array<float, 16> master;
    master.fill(-0.1f);
    r.rig.owner()->answer(tag("mgrv"), master);
    r.rig.prepare();
    r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);
    loadPolyPlayer(r, {polyEvent(0.0f, 1.0f, 12), polyEvent(1.0f, 1.0f, 14)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderTo(start + 2 * 24000);
    std::vector<const LoggedEvent*> notes;
    // Only the player's note events (status 0x60) are kept; note-offs and controllers are ignored.
    for (const LoggedEvent& e : r.recorder->log)
        if (e.bytes[0] == 0x60) notes.push_back(&e);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]->sample, start);
    EXPECT_NEAR(fieldOf(*notes[0], 44), -0.1f, 1e-5f) << "the first note is late by the groove";
    EXPECT_EQ(notes[1]->sample - start, static_cast<int64_t>(0.9f * 24000));
    EXPECT_FLOAT_EQ(fieldOf(*notes[1], 44), 0.0f);
}

TEST(PolyPhrasePlayer, TheSameEventTwiceWithinTheGuardWindowSoundsOnce) {
    DebugCapture capture;
    PolyRig r("PolyPhraseSeq");
    loadPolyPlayer(r, {polyEvent(0.0f, 2.0f, 12)});
    r.send(0x90, 36, 100);
    r.rig.render(64);
    // The key again: the player relocates onto the event that just started.
    r.send(0x90, 36, 100);
    r.rig.render(64);
    // idle runs before the checks, and the captured debug text must then name phrase 0, event 0 as
    // the blocked double trigger.
    r.module->idle();
    EXPECT_EQ(noteOns(*r.recorder).size(), 1u) << describe(heard(*r.recorder));
    EXPECT_NE(capture.text.find("PhraseSeq: double trigger detected and blocked [ patt 0, eve 0 ]"), std::string::npos)
        << capture.text;

    // With another key (a transposition) the new key's note-off carries 0x80 before its note.
    r.module->setParameter(PolyPhraseSeq::RowNoteRange, 0.5f);
    // At Note Range 0.5 key 62 lies above the trigger keys and transposes by +2, so phrase note 12
    // comes out as 48 + 12 + 2 = 62.
    r.recorder->clear();
    r.send(0x90, 62, 100);
    r.rig.render(64);
    const auto h = heard(*r.recorder);
    ASSERT_GE(h.size(), 2u) << describe(h);
    // The second-to-last heard event is that note-off with velocity 0x80; the last is the note
    // itself.
    EXPECT_EQ(h[h.size() - 2].status, 0x80);
    EXPECT_EQ(h[h.size() - 2].key, 62);
    EXPECT_EQ(h[h.size() - 2].velocity, 0x80);
    EXPECT_EQ(h.back().status, 0x60);
    EXPECT_EQ(h.back().key, 62);
}

TEST(PolyPhrasePlayer, GlideOverlapsTheNextNoteAndOtherNotesEndEarly) {
    PolyRig r("PolyPhraseSeq");
    r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);
    // Note 12 (key 60) at 0, a gliding note 14 (key 62) at 1.0 with velocity 0.7, and note 16 (key
    // 64) at 2.5 after a half-unit gap.
    loadPolyPlayer(r, {polyEvent(0.0f, 1.0f, 12), polyEvent(1.0f, 1.0f, 14, 0.7f, kPhraseGlide), polyEvent(2.5f, 0.5f, 16)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderTo(start + 4 * 24000);
    // The note-off that ends a note (not the one sent before each note-on).
    auto offAt = [&](int32_t key) {
        const auto h = heard(*r.recorder);
        for (size_t i = 0; i < h.size(); ++i) {
            // A note-off directly followed by a note event of the same key is the one sent before
            // a note, so it is skipped. Note-offs at or before the start sample are skipped too.
            // -1 means no ending note-off was found.
            const bool beforeItsNote = i + 1 < h.size() && h[i + 1].status == 0x60 && h[i + 1].key == key;
            if (h[i].status == 0x80 && h[i].key == key && h[i].sample > start && !beforeItsNote) return h[i].sample - start;
        }
        return int64_t{-1};
    };
    EXPECT_EQ(offAt(60), 24000 + 10) << "ends 10 samples after the gliding note starts";
    // Note 62 would end at 2.0 units (48000 samples). The next note starts at 2.5 without glide,
    // so 62 ends 5 samples early, at 47995.
    EXPECT_EQ(offAt(62), 2 * 24000 - 5) << "a note without a gliding successor ends 5 samples early";
    EXPECT_EQ(countStatus(*r.recorder, 0xB0, 84), 1) << "the portamento controller announces the glide";
}

TEST(PolyPhrasePlayer, NoteRepeatSplitsEventsAndStaysBounded) {
    // ons and offs are sample offsets from the start for key 60 only.
    struct Case {
        const char* name;
        PhraseEvent event;
        std::vector<int64_t> ons;
        std::vector<int64_t> offs;
    };
    // Note Repeat 1/8: 0.5 units.
    const Case cases[] = {
        {"0.1 + 1.0: repeats at 0.1 (0.4) and 0.5 (0.6)", polyEvent(0.1f, 1.0f, 12), {2400, 12000}, {11995, 26395}},
        {"0 + 0.6: one repeat only, the event stays whole", polyEvent(0.0f, 0.6f, 12), {0}, {14395}},
    };
    // Case one: the event at 0.1 is cut at the 0.5 grid line into 0.1..0.5 and 0.5..1.1. That
    // gives ons at 2400 and 12000 and offs 5 samples early at 11995 and 26395 (1.1 × 24000 − 5).
    // Case two: on at 0, off at 0.6 × 24000 − 5 = 14395.
    for (const Case& c : cases) {
        PolyRig r("PolyPhraseSeq");
        r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);
        r.module->setParameter(PolyPhraseSeq::RowNoteRepeat, 5.0f / 8.0f);
        loadPolyPlayer(r, {c.event});
        const int64_t start = r.rig.now();
        r.send(0x90, 36, 100);
        r.renderTo(start + 2 * 24000);
        std::vector<int64_t> ons, offs;
        for (const Heard& h : heard(*r.recorder)) {
            if (h.key != 60) continue;
            if (h.status == 0x60) ons.push_back(h.sample - start);
            else if (h.sample > start) offs.push_back(h.sample - start);
        }
        std::vector<int64_t> realOffs;
        for (int64_t o : offs)
            if (std::find(ons.begin(), ons.end(), o) == ons.end()) realOffs.push_back(o);
        EXPECT_EQ(ons, c.ons) << c.name;
        EXPECT_EQ(realOffs, c.offs) << c.name;
    }

    // Eight notes of 16 units at "1/32T" would repeat 192 times each: the
    // playing form holds at most 1024 events and the block keeps its pace.
    PolyRig r("PolyPhraseSeq");
    r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);
    r.module->setParameter(PolyPhraseSeq::RowNoteRepeat, 0.0f);
    std::vector<PhraseEvent> longNotes;
    // Eight notes, 12 to 19, all start at 0 and last the full 16 units. At a twelfth of a unit
    // each would split 16 × 12 = 192 times, 1536 in all, which is above the 1024 cap.
    for (int i = 0; i < 8; ++i) longNotes.push_back(polyEvent(0.0f, 16.0f, 12 + i));
    loadPolyPlayer(r, longNotes, 0.0f, 16.0f);
    r.send(0x90, 36, 100);
    // Rendering stops 600 samples before the loop end, in 4096-sample blocks, so only the first
    // pass is counted.
    r.renderTo(r.rig.now() + 16 * 24000 - 600, 4096);
    EXPECT_EQ(noteOns(*r.recorder).size(), 1024u);
}

TEST(PolyPhrasePlayer, ControllerEventsSendControllersWithoutNoteOffs) {
    PolyRig r("PolyPhraseSeq");
    r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);
    // A pitch-bend event takes its value from pan: pan 64 yields the bytes 0xE0 0 64 at 1.0 units
    // (24000 samples).
    PhraseEvent bend = polyEvent(1.0f, 0.0f, kPitchBendNote, 0.0f);
    bend.pan = 64.0f;
    // A value far beyond the controller range (a phrase from outside) sends 127.
    loadPolyPlayer(r, {polyEvent(0.5f, 0.0f, kModWheelNote, 64.0f), bend, polyEvent(1.5f, 0.0f, 131, 30.0f),
                       polyEvent(1.75f, 0.0f, kModWheelNote, 1.0e30f)});
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderTo(start + 2 * 24000);
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> got;
    for (const LoggedEvent& e : r.recorder->log)
        if (e.bytes[0] == 0xE0 || (e.bytes[0] == 0xB0 && e.bytes[1] != 123)) got.push_back({e.sample - start, e.head()});
    // The mod wheel at 0.5 units lands at 12000. Note 131 at 1.5 sends nothing, since there is no
    // entry at 36000. The huge value at 1.75 (42000) is sent as 127.
    const std::vector<std::pair<int64_t, std::vector<uint8_t>>> expected = {
        {12000, {0xB0, 1, 64}}, {24000, {0xE0, 0, 64}}, {42000, {0xB0, 1, 127}}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(countStatus(*r.recorder, 0x80), 0) << "controller events get no note-off";
    EXPECT_EQ(countStatus(*r.recorder, 0x60), 0);
}

TEST(PolyPhrasePlayer, KeysOutsideTheMidiRangeAreNeverSent) {
    PolyRig r("PolyPhraseSeq");
    r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);
    // With key 72 giving +12 over base 48, the four notes would be keys 139, 187, -10 and 60. Only
    // the last lies within 0..127.
    loadPolyPlayer(r, {polyEvent(0.0f, 0.5f, 79), polyEvent(0.5f, 0.5f, 127), polyEvent(1.0f, 0.5f, -70), polyEvent(1.5f, 0.5f, 0)});
    r.send(0x90, 72, 100);  // transposition +12: 79 would be key 139
    r.renderTo(r.rig.now() + 4 * 24000);
    for (const LoggedEvent& e : r.recorder->log) {
        // Both note events and note-offs are checked, so an out-of-range key may not leak through
        // either one.
        if (e.bytes[0] == 0x60 || e.bytes[0] == 0x80) {
            EXPECT_LE(e.bytes[1], 127) << describe(heard(*r.recorder));
        }
    }
    std::vector<int32_t> keys;
    for (const Heard& h : noteOns(*r.recorder)) keys.push_back(h.key);
    EXPECT_EQ(keys, (std::vector<int32_t>{60})) << "only note 0 (key 48 + 12) is in range";
}

TEST(PolyPhrasePlayer, ALoopOfNoLengthFromDataNeitherHangsNorStops) {
    PolyRig r("PolyPhraseSeq");
    // The loaded bytes put loop start and loop end both at 2.0. The stored loop must still come
    // out with positive length, and playback must keep producing notes over four units.
    r.data(19, phraseBytes<PhraseEvent>({polyEvent(2.0f, 0.5f, 12)}, 2.0f, 2.0f));
    const PhraseRecord& p = r.seq->phrase(0);
    EXPECT_GT(p.loopEnd - p.loopStart, 0.0f);
    r.send(0x90, 36, 100);
    r.renderTo(r.rig.now() + 4 * 24000, 4096);
    EXPECT_TRUE(r.seq->isPlaying());
    EXPECT_GT(noteOns(*r.recorder).size(), 0u);
}

TEST(PolyPhrasePlayer, EventsAreTheSameAtEveryBlockSize) {
    // Adds the sequencer and a recorder, sets swing, note repeat, humanize and accent, and stores
    // a five-event phrase with one glide. It returns the recorder whose events are compared.
    auto setup = [](MidiRig& rig) {
        auto* seq = rig.add<PolyPhraseSeq>("PolyPhraseSeq", 1);
        auto* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        seq->setParameter(PolyPhraseSeq::RowGrooveMode, 2.0f / 7.0f);       // 1/16 swing
        seq->setParameter(PolyPhraseSeq::RowNoteRepeat, 3.0f / 8.0f);       // 1/16
        seq->setParameter(PolyPhraseSeq::RowNoteRepeatMode, 0.25f);         // decrease
        seq->setParameter(PolyPhraseSeq::RowNoteRepeatDepth, 0.5f);
        seq->setParameter(PolyPhraseSeq::RowHumanizeVelo, 0.3f);
        seq->setParameter(PolyPhraseSeq::RowAccentuate, 0.5f);
        auto p = polyPhrase({polyEvent(0.0f, 1.0f, 12), polyEvent(0.5f, 0.3f, 16), polyEvent(1.25f, 0.5f, 19, 0.9f, kPhraseGlide),
                           polyEvent(2.0f, 2.0f, 24), polyEvent(2.75f, 0.25f, 7)},
                          0.0f, 4.0f);
        seq->storePhrase(0, *p);
        return recorder;
    };
    // Key 36 at sample 100 starts phrase 0, key 62 at 50000 transposes by +2 while playing, and
    // key 36 is released at 100000 before the run ends at 130000.
    const std::vector<TimedInput> inputs = {{100, 0x90, 36, 100}, {50000, 0x90, 62, 90}, {100000, 0x80, 36, 0}};
    const auto events = expectBlockSizeInvariant(setup, inputs, 130000);
    // More than 20 events shows the run did more than start and stop.
    EXPECT_GT(events.size(), 20u);
}

} // namespace

namespace {

using namespace phrasetests;

TEST(PolyPhrasePlayer, RecordingInsertsNotesOnTheQuantumAndGrowsThemWhileHeld) {
    PolyRig r("PolyPhraseSeq");
    r.rig.owner()->answer(tag("auqu"), uint8_t{1});  // quantise: the edit grid, 0.25
    r.module->setParameter(PolyPhraseSeq::RowSync, 1.0f);
    // Note 2 at 3.0 stays in the phrase and sorts after the recorded notes.
    loadPolyPlayer(r, {polyEvent(3.0f, 0.5f, 2)});
    const uint8_t on = 1;
    // Setting id 65 to 1 makes the following keys record.
    r.data(65, &on, 1);
    r.rig.render(64);
    const int64_t start = r.rig.now();
    r.send(0x90, 60, 100);
    r.send(0x90, 64, 90);
    r.rig.render(64);
    EXPECT_TRUE(r.seq->isPlaying()) << "a recorded note starts the phrase";
    EXPECT_EQ(countStatus(*r.recorder, 0x90), 2) << "recorded notes are played through";
    // Key 60 is held to 1.1 units and key 64 to 1.6. On the 0.25 grid these become lengths 1.0 and
    // 1.5, stored as notes 12 and 16 (key minus 48) at time 0, ahead of note 2 at 3.0.
    r.renderTo(start + static_cast<int64_t>(1.1 * 24000));
    r.send(0x80, 60, 0);
    r.renderTo(start + static_cast<int64_t>(1.6 * 24000));
    r.send(0x80, 64, 0);
    r.rig.render(64);
    // idle runs before the phrase is read, and afterwards no event may keep the recording flag.
    r.module->idle();
    const PhraseRecord& p = r.seq->phrase(0);
    std::vector<std::pair<int32_t, float>> notes;
    for (int32_t i = 0; i < p.count; ++i) {
        notes.push_back({p.events[i].note, p.events[i].length});
        EXPECT_FALSE(p.events[i].flags & kPhraseRecording);
    }
    const std::vector<std::pair<int32_t, float>> expected = {{12, 1.0f}, {16, 1.5f}, {2, 0.5f}};
    EXPECT_EQ(notes, expected);
    // Holding a phrase key while recording erases what the position passes.
    r.send(0x90, 36, 100);
    // Four units cover the whole 4-unit loop, so every event is passed and erased, leaving a count
    // of 0.
    r.renderTo(r.rig.now() + 4 * 24000);
    r.send(0x80, 36, 0);
    r.rig.render(64);
    r.module->idle();
    EXPECT_EQ(r.seq->phrase(0).count, 0);
}

} // namespace

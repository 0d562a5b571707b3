// The mono step sequencer: pattern keys and root, step timing, directions,
// scales, chords and gates, the pattern records that arrive through data ids
// and the patch state, and the stop request.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/ruxTypes.h"
#include "modules/midi/steps/MonoStepSequencer.h"
#include "tests/modules/midi/steps/StepTestSupport.h"

namespace {

using namespace midiharness;
using namespace steptest;
using namespace Rux::Vy;
using namespace Rux::Vy::steps;

// A sequencer and a recorder. load writes a whole StepPattern to data id 26 + p, the slot of
// pattern p, and notes keeps only events whose status byte is 0x10.
struct StepRig {
    MidiRig rig;
    MonoStepSequencer* seq = nullptr;
    RecordingModule* rec = nullptr;
    StepRig() {
        seq = rig.add<MonoStepSequencer>("MonoStepSequencer", 1);
        rec = rig.add<RecordingModule>("MidiRecorder");
        rig.prepare();
    }
    void load(int32_t p, const StepPattern& pattern) {
        ASSERT_TRUE(seq->setData(26 + p, &pattern, sizeof(pattern)));
    }
    std::vector<Hit> notes() const { return hits(rec->log, {0x10}); }
};

// A pattern whose lane 1 has the given steps on, each with note offset = step
// (at most 24).
StepPattern laneOf(std::initializer_list<int> on, int loopEnd = 16, int playMode = 0) {
    // Starts from the reset pattern and sets only lane 1. Notes are capped at 24, so step 63 gets
    // offset 24, not 63.
    StepPattern p;
    resetPattern(p);
    StepLane& l = p.lanes[0];
    l.header.used = 1;
    l.header.loopEnd = loopEnd;
    l.header.playMode = playMode;
    for (int s : on) {
        l.steps[s].flags = 1;
        l.steps[s].note = std::min(s, 24);
    }
    return p;
}

// Each played step expects a note-off at its own sample ahead of the note (key 24, velocity 100),
// then the gate's note-off 6000 samples later. Steps come every 12000 samples because only odd
// steps are on.
TEST(MonoStepSequencer, DefaultPatternPlaysOddStepsWithGatesFromEachStep) {
    StepRig r;
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.renderFrames(96000, 512);
    // 1/16 steps at 120 BPM and 48 kHz are 6000 samples; steps 1, 3 .. 15 are on.
    std::vector<Hit> expected;
    for (int i = 0; i < 8; ++i) {
        expected.push_back(Hit{12000 * i, 0x80, 24, 0});
        expected.push_back(Hit{12000 * i, 0x10, 24, 100});
        // The gate (1/16) runs from the step, not from the block.
        expected.push_back(Hit{12000 * i + 6000, 0x80, 24, 0});
    }
    std::vector<Hit> got = hits(r.rec->log, {0x10, 0x80});
    // The log is cut to the expected length, so only the first eight steps are compared. A shorter
    // log still fails.
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected);
}

// Keys 48 to 59 and a velocity-0 note-on above 60 are swallowed, while a controller passes. With
// RowActive at 0, the pattern key 36 passes through as a plain note-on and no pattern plays.
TEST(MonoStepSequencer, KeysOutsidePatternsAndRootAreConsumedActiveOffPassesAll) {
    StepRig r;
    r.rig.render(64);  // the patch hands over the chain entry
    const uint8_t middle[3] = {0x90, 50, 100}, zero[3] = {0x90, 64, 0}, control[3] = {0xB0, 20, 90};
    r.seq->midiEvent(middle, 0, false);   // 48..59: nothing
    r.seq->midiEvent(zero, 0, false);     // note-on velocity 0 above 60: nothing
    r.seq->midiEvent(control, 0, false);  // other messages pass
    r.rig.render(512);
    EXPECT_TRUE(hits(r.rec->log, {0x10, 0x80, 0x90}).empty());
    ASSERT_EQ(hits(r.rec->log, {0xB0}).size(), 1u);
    EXPECT_EQ(hits(r.rec->log, {0xB0})[0].key, 20);
    r.seq->setParameter(MonoStepSequencer::RowActive, 0.0f);
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.render(4096);
    r.rig.render(4096);
    const std::vector<Hit> passed = hits(r.rec->log, {0x10, 0x90});
    ASSERT_EQ(passed.size(), 1u) << "inactive: the pattern key passes and nothing plays";
    EXPECT_EQ(passed[0].key, 36);
}

// Loop end 4 with play mode 1. Keys are 24 + step, and the bounce plays each end step twice: 0 1 2
// 3 3 2 1 0 0 1. The 333-sample blocks keep step times off block edges, yet gaps stay exactly
// 6000.
TEST(MonoStepSequencer, PingPongRepeatsTheEndSteps) {
    StepRig r;
    r.load(0, laneOf({0, 1, 2, 3}, 4, 1));
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.renderFrames(6000 * 10, 333);
    std::vector<int> keys = keysOf(r.notes());
    keys.resize(std::min<size_t>(keys.size(), 10));
    EXPECT_EQ(keys, (std::vector<int>{24, 25, 26, 27, 27, 26, 25, 24, 24, 25}));
    std::vector<int64_t> times = samplesOf(r.notes());
    for (size_t i = 1; i < std::min<size_t>(times.size(), 10); ++i) EXPECT_EQ(times[i] - times[i - 1], 6000) << i;
}

// Keys are 24 + step, so step s sounds s semitones above C. With the Major scale, 1, 3, 6, 8 and
// 10 are raised to the next scale note.
TEST(MonoStepSequencer, MajorScaleMovesOffScaleKeysUp) {
    StepRig r;
    StepPattern p = laneOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    r.load(0, p);
    r.seq->setParameter(MonoStepSequencer::RowScaleRoot, 4.0f / 12.0f);  // C
    r.seq->setParameter(MonoStepSequencer::RowScaleType, 2.0f / 5.0f);   // Major
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.renderFrames(6000 * 13, 512);
    std::vector<int> keys = keysOf(r.notes());
    ASSERT_GE(keys.size(), 13u);
    keys.resize(13);
    // 1, 3, 6, 8, 10 semitones above C sound a semitone higher; the root class stays.
    EXPECT_EQ(keys, (std::vector<int>{24, 26, 26, 28, 28, 29, 31, 31, 33, 33, 35, 35, 36}));
}

// Chord 26 on key 119 gives 119, 126, 129, 135, 138 and 144. Only the first two are 127 or below,
// so only they sound.
TEST(MonoStepSequencer, RootChordsAndOctaveSlotsNeverSendKeysAbove127) {
    StepRig r;
    StepPattern p = laneOf({0});
    p.lanes[0].steps[0].note = 24;
    p.lanes[0].steps[0].chord = 26;  // 0 7 10 16 19 25
    r.load(0, p);
    const int32_t slots[16] = {0, 5};  // lane 1 an octave slot of C5
    r.seq->setData(53, slots, sizeof(slots));
    r.rig.sendMidi(0x90, 71, 100);     // root B
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.render(2048);
    // 24 + 24 + 11 + 60 = 119: 119 and 126 sound, the others would pass 127.
    EXPECT_EQ(keysOf(r.notes()), (std::vector<int>{119, 126}));
    // Every note-off must also stay at 127 or below.
    for (const Hit& h : hits(r.rec->log, {0x80})) EXPECT_LE(h.key, 127);
}

// Lane type 1 sends no notes but still steps: after three steps and 10 samples its counter reads
// 3.
TEST(MonoStepSequencer, AutomationLaneSendsNoMidiButAdvances) {
    StepRig r;
    StepPattern p = laneOf({0, 1, 2, 3});
    p.lanes[0].header.type = 1;
    r.load(0, p);
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.renderFrames(6000 * 3 + 10, 512);
    EXPECT_TRUE(r.notes().empty());
    EXPECT_EQ(r.seq->laneStep(0), 3) << "the lane went on through its steps";
}

// Pattern slot 1 plays every step at note offset 12, slot 0 at offset = step. Key 37 selects slot
// 1 and key 36 slot 0.
TEST(MonoStepSequencer, PatternKeySwitchKeepsPositionsAndSpeedDoubleHalvesSteps) {
    StepRig r;
    StepPattern second = laneOf({0, 1, 2, 3, 4, 5, 6, 7});
    for (StepRecord& s : second.lanes[0].steps) s.note = 12;
    r.load(1, second);
    r.load(0, laneOf({0, 1, 2, 3, 4, 5, 6, 7}));
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.render(4096);
    // Two 4096-sample blocks cover samples 0 to 8191, so the steps at 0 and 6000 have played.
    r.rig.render(4096);       // steps 0 and 1 played
    r.rig.sendMidi(0x90, 37, 100);
    r.rig.renderFrames(6000 * 2, 512);
    std::vector<Hit> n = r.notes();
    ASSERT_GE(n.size(), 4u);
    // The step due at 12000 is step 3 of the new pattern, not its step 1: switching keeps the
    // lanes' positions.
    EXPECT_EQ(n[2].sample, 12000) << "pattern 2 goes on from the lanes' positions";
    EXPECT_EQ(n[2].key, 24 + 12);
    r.rec->clear();
    r.seq->setParameter(MonoStepSequencer::RowSpeed, 1.0f);  // Double
    r.rig.renderFrames(12000, 512);
    n = r.notes();
    ASSERT_GE(n.size(), 3u);
    // Double speed halves the 6000-sample step to 3000.
    EXPECT_EQ(n[2].sample - n[1].sample, 3000);
    std::vector<Hit> offs = hits(r.rec->log, {0x80});
    ASSERT_FALSE(offs.empty());
}

// Latch is on by default. Request "Vyzz" stops only once no key is held. Setting RowLatch to 0
// with no key down stops at once; the last event is controller 123, All Notes Off in MIDI.
TEST(MonoStepSequencer, LatchAndTheStopRequest) {
    StepRig r;
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.render(512);
    r.rig.sendMidi(0x80, 36, 0);
    r.rig.render(512);
    EXPECT_TRUE(r.seq->isRunning()) << "latch keeps it running";
    r.rig.sendMidi(0x90, 36, 100);
    r.seq->setData(rux::fourCC("Vyzz"), nullptr, 0);
    r.rig.render(512);
    EXPECT_TRUE(r.seq->isRunning()) << "a key is held: the stop waits";
    r.rig.sendMidi(0x80, 36, 0);
    r.rig.render(512);
    EXPECT_FALSE(r.seq->isRunning());
    // The next start forgets the request: a later release keeps the latch.
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.render(512);
    r.rig.sendMidi(0x80, 36, 0);
    r.rig.render(512);
    EXPECT_TRUE(r.seq->isRunning());
    // Latch off with no key held stops.
    r.seq->setParameter(MonoStepSequencer::RowLatch, 0.0f);
    r.rig.render(512);
    EXPECT_FALSE(r.seq->isRunning());
    EXPECT_EQ(r.rec->log.back().bytes[0], 0xB0);
    EXPECT_EQ(r.rec->log.back().bytes[1], 123);
}

// Slot 4 is read back through id 30 (26 + 4) as a 12480-byte record identical to the one loaded,
// and the backup matches it too.
TEST(MonoStepSequencer, PatternRecordsRoundTripAndUntrustedOnesAreBounded) {
    StepRig r;
    StepPattern p = laneOf({0, 5, 63}, 64, 1);
    // The braces follow the fields checked below: header used, type, rate, playMode, loopStart,
    // loopEnd; step flags, note, velocity, chord, gate, value.
    p.lanes[3].header = StepLaneHeader{1, 1, 5, 0, 10, 30};
    p.lanes[3].steps[12] = StepRecord{1, -24, 1, 26, 24, -1.0f};
    r.load(4, p);
    int32_t size = 0;
    const void* back = r.seq->getData(30, &size);
    ASSERT_EQ(size, 12480);
    EXPECT_EQ(std::memcmp(back, &p, sizeof(p)), 0);
    EXPECT_EQ(std::memcmp(&r.seq->backup(4), &p, sizeof(p)), 0) << "the backup takes the pattern too";

    // Larger than a record: one record is taken; every field is brought into range.
    std::vector<uint8_t> big(20000, 0xFF);
    StepPattern bad = p;
    bad.lanes[0].header = StepLaneHeader{7, 9, 99, 4, 70, -3};
    bad.lanes[0].steps[0] = StepRecord{3, 100, 0, 40, 77, 5.0f};
    std::memcpy(big.data(), &bad, sizeof(bad));
    ASSERT_TRUE(r.seq->setData(26, big.data(), static_cast<int32_t>(big.size())));
    const StepLane& l = r.seq->pattern(0).lanes[0];
    EXPECT_EQ(l.header.used, 1);
    EXPECT_EQ(l.header.type, 1);
    EXPECT_EQ(l.header.rate, 5);
    EXPECT_EQ(l.header.playMode, 1);
    EXPECT_EQ(l.header.loopStart, 63);
    EXPECT_EQ(l.header.loopEnd, 64);
    EXPECT_EQ(l.steps[0].flags, 1);
    EXPECT_EQ(l.steps[0].note, 24);
    EXPECT_EQ(l.steps[0].velocity, 1);
    EXPECT_EQ(l.steps[0].chord, 26);
    EXPECT_EQ(l.steps[0].gate, 24);
    EXPECT_EQ(l.steps[0].value, 1.0f);

    // Output slots: at most 64 bytes, target indices within the target list.
    std::vector<int32_t> slots(40, 500);
    ASSERT_TRUE(r.seq->setData(53, slots.data(), static_cast<int32_t>(slots.size() * 4)));
    const auto* stored = static_cast<const int32_t*>(r.seq->getData(53, &size));
    ASSERT_EQ(size, 64);
    EXPECT_EQ(stored[0], 2) << "three targets";
    EXPECT_EQ(stored[1], 127);

    // Ids 56 and 57 answer false for this 4-byte header. Id 59 refuses 60 bytes but accepts 64,
    // the size of the 16 floats written there elsewhere.
    EXPECT_FALSE(r.seq->setData(56, "MThd", 4)) << "a MIDI file changes nothing";
    EXPECT_FALSE(r.seq->setData(57, "MThd", 4));
    EXPECT_FALSE(r.seq->setData(59, slots.data(), 60));
    EXPECT_TRUE(r.seq->setData(59, slots.data(), 64));
}

// Choosing target 1 for slot A1 and octave 2 for slot B1 succeeds, and so does choice 9 for slot
// A2. Each of the three choices sends one controller event, and the first note then sounds at 24 +
// 24.
TEST(MonoStepSequencer, OutputSlotChoicesSilenceNotesAndFillTheirMenus) {
    StepRig r;
    r.rig.sendMidi(0x90, 36, 100);
    r.rig.render(512);
    r.rec->clear();
    const int32_t target = 1, octave = 2, tooFar = 9;
    EXPECT_TRUE(r.seq->setData(rux::fourCC("slA1"), &target, 4));
    EXPECT_TRUE(r.seq->setData(rux::fourCC("slB1"), &octave, 4));
    EXPECT_TRUE(r.seq->setData(rux::fourCC("slA2"), &tooFar, 4));
    r.rig.renderFrames(12000, 512);
    EXPECT_TRUE(r.seq->isRunning());
    EXPECT_EQ(hits(r.rec->log, {0xB0}).size(), 3u) << "all notes off for each choice";
    ASSERT_FALSE(r.notes().empty());
    EXPECT_EQ(r.notes()[0].key, 24 + 24) << "octave slot C2";
    int32_t size = 0;
    // Menu blocks are 4104 bytes. The target list ends at item 2, so item 3 is empty, and selected
    // echoes the stored choice.
    const auto* a = static_cast<const EditMenuBlock*>(r.seq->getData(rux::fourCC("slA1"), &size));
    ASSERT_EQ(size, 4104);
    EXPECT_STREQ(a->items[0], "Electric Piano");
    EXPECT_STREQ(a->items[2], "Drum Module");
    EXPECT_STREQ(a->items[3], "");
    EXPECT_EQ(a->selected, 1);
    const auto* b = static_cast<const EditMenuBlock*>(r.seq->getData(rux::fourCC("slB1"), &size));
    EXPECT_STREQ(b->items[5], "C5");
    EXPECT_EQ(b->selected, 2);
    const auto* b2 = static_cast<const EditMenuBlock*>(r.seq->getData(rux::fourCC("slB2"), &size));
    EXPECT_STREQ(b2->items[3], "P 4") << "lane 2 automates: the parameters of its target";
    EXPECT_STREQ(b2->items[4], "");
}

// A name may be up to 61 characters; read back, its size 62 counts the terminator. A 62-character
// name is accepted without error but not stored, so pattern 2 keeps its default name.
TEST(MonoStepSequencer, PatternNamesUpTo61Characters) {
    StepRig r;
    const std::string ok(61, 'a'), tooLong(62, 'b');
    EXPECT_TRUE(r.seq->setData(38, ok.c_str(), static_cast<int32_t>(ok.size())));
    EXPECT_TRUE(r.seq->setData(39, tooLong.c_str(), static_cast<int32_t>(tooLong.size())));
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(r.seq->getData(38, &size))), ok);
    EXPECT_EQ(size, 62);
    EXPECT_EQ(std::string(static_cast<const char*>(r.seq->getData(39, &size))), "Pattern 2");
}

// Each of the 12 patterns gets different steps, loop end, play mode and one lane-8 value, so a
// slot mix-up in the patch state would show in the byte comparison.
TEST(MonoStepSequencer, PatternsTravelAsHexThroughThePatchState) {
    StepPattern patterns[12];
    StepRig a;
    for (int i = 0; i < 12; ++i) {
        patterns[i] = laneOf({i, 20 + i, 63 - i}, 40 + i, i % 2);
        patterns[i].lanes[7].steps[i].value = -0.25f * (i % 5);
        a.load(i, patterns[i]);
    }
    int32_t size = 0;
    const char* state = a.rig.patch().getState(&size);
    ASSERT_NE(state, nullptr);
    const std::string text(state, static_cast<size_t>(size));
    EXPECT_NE(text.find("<Patt1>"), std::string::npos);

    MidiRig b;
    ASSERT_TRUE(b.patch().setState(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                                   false, false));
    // Part 0 of the second patch is the sequencer that the state re-created.
    auto* seq = dynamic_cast<MonoStepSequencer*>(b.patch().getPartModule(0));
    ASSERT_NE(seq, nullptr);
    for (int i = 0; i < 12; ++i) {
        const void* back = seq->getData(26 + i, &size);
        ASSERT_EQ(size, 12480);
        EXPECT_EQ(std::memcmp(back, &patterns[i], sizeof(StepPattern)), 0) << i;
    }
}

// Groove, depth, humanise, a triplet ping-pong second lane, a chord and 16 floats at id 59 all
// make the timing uneven. The helper checks that the recorded events are the same whatever block
// size renders them.
TEST(MonoStepSequencer, SameEventsAtAnyBlockSizeWithGrooveAndHumanising) {
    const ScenarioSetup setup = [](MidiRig& rig) {
        auto* seq = rig.add<MonoStepSequencer>("MonoStepSequencer", 1);
        StepPattern p = laneOf({0, 1, 2, 3, 5, 7, 8, 11, 13, 14}, 16, 0);
        p.lanes[0].steps[3].chord = 4;
        p.lanes[1] = p.lanes[0];
        p.lanes[1].header.type = 0;
        p.lanes[1].header.rate = 3;  // 1/16T
        p.lanes[1].header.playMode = 1;
        seq->setData(26, &p, sizeof(p));
        seq->setParameter(MonoStepSequencer::RowGrooveMode, 0.2f);   // 1/16 swing
        seq->setParameter(MonoStepSequencer::RowGrooveDepth, 0.8f);
        seq->setParameter(MonoStepSequencer::RowHumanize, 0.3f);
        float master[16];
        for (int i = 0; i < 16; ++i) master[i] = 0.01f * (i % 3);
        seq->setData(59, master, sizeof(master));
        return rig.add<RecordingModule>("MidiRecorder");
    };
    // Start on key 36, key 64 at sample 20000, release of 36 at 35000, over 45000 samples.
    const std::vector<TimedInput> inputs = {{100, 0x90, 36, 100}, {20000, 0x90, 64, 100}, {35000, 0x80, 36, 0}};
    const std::vector<LoggedEvent> events = expectBlockSizeInvariant(setup, inputs, 45000);
    EXPECT_GT(events.size(), 20u);
}

} // namespace

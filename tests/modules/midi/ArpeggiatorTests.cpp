// The monophonic arpeggiator at 120 beats per minute and 48 kHz, and its
// held-note list.

#include "modules/midi/Arpeggiator.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

#include <cmath>

namespace {

using namespace midiprocessors;

// Collects the key of every event whose status nibble is 0x10, the form in which the recorder logs
// note-ons; raw 0x90 inputs and channel bits are not counted.
std::vector<int> noteOnKeys(const std::vector<LoggedEvent>& log) {
    std::vector<int> keys;
    for (const LoggedEvent& e : log)
        if ((e.bytes[0] & 0xF0) == 0x10) keys.push_back(e.bytes[1]);
    return keys;
}

// The kind is compared with the high nibble only, so pass 0x10 or 0x80 and events on any channel
// match; the result keeps log order.
std::vector<int64_t> timesOf(const std::vector<LoggedEvent>& log, uint8_t kind) {
    std::vector<int64_t> t;
    for (const LoggedEvent& e : log)
        if ((e.bytes[0] & 0xF0) == kind) t.push_back(e.sample);
    return t;
}

// Maps the mode index 0..6 and the octave count 1..4 onto 0..1, e.g. mode 3 gives 0.5 and four
// octaves give 1.0.
float modeValue(int mode) { return mode / 6.0f; }
float octavesValue(int octaves) { return (octaves - 1) / 3.0f; }

// The parameter list is captured by value, so the setup stays valid after the caller's vector is
// gone; the returned recorder is the one whose log the scenario helpers hand back.
ScenarioSetup arpeggiator(std::vector<std::pair<int32_t, float>> parameters) {
    return [parameters](MidiRig& rig) {
        zpDSP* arp = rig.add("Arpeggiator", 1);
        for (const auto& [index, value] : parameters) arp->setParameter(index, value);
        return rig.add<RecordingModule>("MidiRecorder");
    };
}

// Every key goes down at sample 0 as a raw 0x90 of velocity 100, in the given order, which is the
// order play-order mode follows.
std::vector<TimedInput> hold(std::vector<uint8_t> keys) {
    std::vector<TimedInput> in;
    for (uint8_t k : keys) in.push_back({0, 0x90, k, 100});
    return in;
}

TEST(Arpeggiator, DefaultsStepSixteenthsWithHalfStepGate) {
    // Held C-E-G: 1/16 at 120 bpm is 6000 samples, the note-off comes after 3000.
    std::vector<TimedInput> in = hold({60, 64, 67});
    in.push_back({40000, 0x80, 60, 0});
    in.push_back({40000, 0x80, 64, 0});
    in.push_back({40000, 0x80, 67, 0});
    const auto log = expectBlockSizeInvariant(arpeggiator({}), in, 60000);
    const auto ons = timesOf(log, 0x10), offs = timesOf(log, 0x80);
    // The releases at 40000 come after the step at 36000, so seven steps sound: 0, 6000 ... 36000,
    // cycling C-E-G.
    EXPECT_EQ(noteOnKeys(log), (std::vector<int>{60, 64, 67, 60, 64, 67, 60}));
    ASSERT_EQ(ons.size(), 7u);
    ASSERT_EQ(offs.size(), 7u);
    for (size_t i = 0; i < ons.size(); ++i) {
        // At 120 bpm a beat is 24000 samples, so a sixteenth is 6000 and step i starts at 6000 x
        // i.
        EXPECT_EQ(ons[i], static_cast<int64_t>(6000 * i));
        EXPECT_EQ(offs[i] - ons[i], 3000);
    }
    // Starting sends sustain off and all notes off first.
    ASSERT_GE(log.size(), 2u);
    // Controller 64 value 0, then controller 123 value 0, before any note.
    EXPECT_EQ(log[0].head(), (std::vector<uint8_t>{0xB0, 64, 0}));
    EXPECT_EQ(log[1].head(), (std::vector<uint8_t>{0xB0, 123, 0}));
}

struct ModeCase {
    const char* name;
    int mode;
    int octaves;
    std::vector<uint8_t> held;  // in pressing order
    std::vector<int> keys;      // note-ons of the first steps (chord steps one after the other)
};

class ArpeggiatorModes : public ::testing::TestWithParam<ModeCase> {};

// Row 4 selects the mode and row 5 the octaves; 24 steps are rendered, and only the first
// c.keys.size() note-ons are compared, so later steps may do anything.
TEST_P(ArpeggiatorModes, PlayTheirPatterns) {
    const ModeCase& c = GetParam();
    const auto log = renderScenario(512, arpeggiator({{4, modeValue(c.mode)}, {5, octavesValue(c.octaves)}}),
                                    hold(c.held), 6000 * 24);
    std::vector<int> keys = noteOnKeys(log);
    ASSERT_GE(keys.size(), c.keys.size());
    keys.resize(c.keys.size());
    EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArpeggiatorModes,
    ::testing::Values(
        ModeCase{"Up1", 0, 1, {60, 64, 67}, {60, 64, 67, 60, 64, 67}},
        ModeCase{"Up2", 0, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
        ModeCase{"Up4", 0, 4, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 84, 88, 91, 96, 100, 103, 60}},
        ModeCase{"Down1", 1, 1, {60, 64, 67}, {67, 64, 60, 67}},
        ModeCase{"Down3", 1, 3, {60, 64, 67}, {91, 88, 84, 79, 76, 72, 67, 64, 60, 91}},
        ModeCase{"UpAndDown1", 2, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67, 64}},
        ModeCase{"UpAndDown2", 2, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        ModeCase{"UpThenDown1", 3, 1, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64}},
        ModeCase{"UpThenDown2", 3, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 79, 76, 72, 67, 64, 60, 60}},
        ModeCase{"PlayOrder1", 4, 1, {64, 60, 67}, {64, 60, 67, 64, 60, 67}},
        ModeCase{"PlayOrder2", 4, 2, {64, 60, 67}, {64, 60, 67, 76, 72, 79, 64}},
        ModeCase{"Chord1", 6, 1, {60, 64, 67}, {60, 64, 67, 60, 64, 67}},
        // Inversions climb and fall back: index below the position is raised an octave.
        ModeCase{"Chord2", 6, 2, {60, 64, 67},
                 {60, 64, 67, 72, 64, 67, 72, 76, 67, 72, 76, 79, 72, 76, 67, 72, 64, 67, 60, 64, 67}},
        // Keys above 127 fold back by octaves.
        ModeCase{"FoldAt127", 0, 3, {120}, {120, 120, 120, 120}},
        ModeCase{"Fold127FourOctaves", 0, 4, {127}, {127, 127, 127, 127, 127}}),
    [](const auto& info) { return std::string(info.param.name); });

// With one held key 62, every random note must be 62 plus a whole number of octaves below the
// octave count, and 40 steps are expected to reach each allowed octave at least once.
TEST(Arpeggiator, RandomPlaysTheHeldNoteInSomeOctave) {
    for (int octaves = 1; octaves <= 4; ++octaves) {
        const auto log = renderScenario(512, arpeggiator({{4, modeValue(5)}, {5, octavesValue(octaves)}}),
                                        hold({62}), 6000 * 40);
        const std::vector<int> keys = noteOnKeys(log);
        ASSERT_GE(keys.size(), 40u);
        // Sized for the largest count, four octaves.
        std::vector<bool> seen(4, false);
        for (int k : keys) {
            ASSERT_EQ((k - 62) % 12, 0) << k;
            ASSERT_LT((k - 62) / 12, octaves) << k;
            seen[(k - 62) / 12] = true;
        }
        for (int o = 0; o < octaves; ++o) EXPECT_TRUE(seen[o]) << octaves << " octaves, octave " << o;
    }
}

// Row 1 at 1.0 picks the 1/32 step; 10.3 / 0.0625 = 164.8 samples per beat, a tempo near 17476
// bpm.
TEST(Arpeggiator, FractionalHalfStepsAverageOut) {
    // 1/32 note (0.125 quarter notes): the half step is 10.3 samples at 48 kHz.
    const double samplesPerBeat = 10.3 / 0.0625;
    ScenarioOptions options;
    options.tempo = 48000.0 * 60.0 / samplesPerBeat;
    const auto log = expectBlockSizeInvariant(arpeggiator({{1, 1.0f}}), hold({60}), 21000, options);
    std::vector<int64_t> events;
    for (const LoggedEvent& e : log)
        if ((e.bytes[0] & 0xF0) == 0x10 || (e.bytes[0] & 0xF0) == 0x80) events.push_back(e.sample);
    ASSERT_GE(events.size(), 2001u);
    for (size_t i = 1; i < events.size(); ++i) {
        const int64_t d = events[i] - events[i - 1];
        // Every gap between consecutive note-ons and note-offs is 10 or 11 samples, so the
        // fraction is carried from step to step rather than dropped.
        ASSERT_TRUE(d == 10 || d == 11) << i << ": " << d;
    }
    // 1000 steps are 2000 half steps.
    EXPECT_NEAR(static_cast<double>(events[2000] - events[0]), 2000 * 10.3, 1.0);
}

// Row 2 at 1.0 turns latch on: the keys released at 7000 keep playing at 0, 6000 ... 24000, and
// the key at 30000 replaces them with steps at 30000, 36000, 42000 and 48000.
TEST(Arpeggiator, LatchKeepsPlayingAndTheNextKeyReplacesReleasedNotes) {
    std::vector<TimedInput> in = hold({60, 64});
    in.push_back({7000, 0x80, 60, 0});
    in.push_back({7000, 0x80, 64, 0});
    in.push_back({30000, 0x90, 62, 100});
    const auto log = expectBlockSizeInvariant(arpeggiator({{2, 1.0f}}), in, 54000);
    // 60 64 60 64 60 (released, still running), then 62 alone from 30000 on
    // (restart with the first note of a new list).
    EXPECT_EQ(noteOnKeys(log), (std::vector<int>{60, 64, 60, 64, 60, 62, 62, 62, 62}));
}

// The expected note-off shows the run starting at sample 64; with latch turned off at 7064 and no
// key held, the note sounding from 6064 ends at its gate, 9064, and no third step follows.
TEST(Arpeggiator, LatchOffWithoutKeysStopsAfterTheSoundingNote) {
    ProcessorRig r("Arpeggiator");
    r.module->setParameter(2, 1.0f);
    r.start();
    r.send(note(60, 100));
    r.send(0x80, 60, 0);
    r.rig.renderFrames(6000 + 1000, 500);  // second note sounds from 6000
    r.module->setParameter(2, 0.0f);
    r.rig.renderFrames(20000, 500);
    const auto* arp = dynamic_cast<Arpeggiator*>(r.module);
    EXPECT_EQ(arp->state(), Arpeggiator::Idle);
    EXPECT_EQ(noteOnKeys(r.recorder->log), (std::vector<int>{60, 60}));
    const auto offs = timesOf(r.recorder->log, 0x80);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[1], 64 + 6000 + 3000);
}

TEST(Arpeggiator, SustainPedalLatchesAndIsNotPassedOn) {
    std::vector<TimedInput> in = hold({60});
    in.push_back({1000, 0xB0, 64, 127});
    in.push_back({2000, 0x80, 60, 0});
    in.push_back({20000, 0xB0, 64, 0});
    const auto log = expectBlockSizeInvariant(arpeggiator({}), in, 40000);
    // The controller 64 at sample 0 is the sustain-off sent on start; any later one would be the
    // pedal forwarded.
    for (const LoggedEvent& e : log)
        ASSERT_FALSE(e.bytes[0] == 0xB0 && e.bytes[1] == 64 && e.sample > 0) << "pedal forwarded at " << e.sample;
    // Held by the pedal until 20000: steps at 0, 6000, 12000, 18000; the pedal
    // up drops the released key and the run ends after the sounding note.
    EXPECT_EQ(timesOf(log, 0x10), (std::vector<int64_t>{0, 6000, 12000, 18000}));
    // The last step, sounding from 18000, ends after its half-step gate.
    EXPECT_EQ(timesOf(log, 0x80).back(), 21000);
}

// Row 0 switches the arpeggiator off: the sounding note ends with velocity 64 and the held keys
// restart with their own velocities, 90 and 80.
TEST(Arpeggiator, ActiveOffHandsTheHeldKeysDownstream) {
    ProcessorRig r("Arpeggiator");
    r.start();
    r.send(note(60, 90));
    r.send(note(67, 80));
    r.rig.render(1000);
    r.recorder->clear();
    r.module->setParameter(0, 0.0f);
    r.rig.render(64);
    // The sounding note ends, then both keys sound again as plain notes.
    ASSERT_EQ(r.heads(), (std::vector<std::vector<uint8_t>>{{0x80, 60, 64}, {0x10, 60, 90}, {0x10, 67, 80}}));
    // Inactive: everything passes.
    r.recorder->clear();
    r.send(0x80, 67, 0);
    r.send(note(72, 70));
    EXPECT_EQ(r.heads(), (std::vector<std::vector<uint8_t>>{{0x80, 67, 0}, {0x10, 72, 70}}));
}

// A raw 0x90 with a velocity above 0 is held like a note-on, giving three steps in 18000 samples.
TEST(Arpeggiator, RawNoteOnHoldsItsKey) {
    ProcessorRig r("Arpeggiator");
    r.start();
    r.send(0x90, 62, 100);
    r.rig.renderFrames(6000 * 3, 512);
    EXPECT_EQ(noteOnKeys(r.recorder->log), (std::vector<int>{62, 62, 62}));
    r.send(0x90, 62, 0);  // a note-on of velocity 0 releases it
    r.rig.renderFrames(6000 * 3, 512);
    EXPECT_EQ(noteOnKeys(r.recorder->log).size(), 3u);
}

// Entries keep their arrival slots while order[] indexes them by rising key; only the first add
// into the empty list returns true.
TEST(ArpNoteList, RefreshesHeldKeysKeepsOrderAndIgnoresASeventeenthKey) {
    ArpNoteList list;
    EXPECT_TRUE(list.add(note(64, 10).data(), true));
    EXPECT_FALSE(list.add(note(60, 20).data(), true));
    // A key already held is refreshed in place: its velocity becomes 99 and the count stays 2.
    EXPECT_FALSE(list.add(note(64, 99).data(), true));
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.entries[0].event[2], 99);
    EXPECT_EQ(list.entries[list.order[0]].key(), 60);
    for (int k = 0; k < 20; ++k) list.add(note(30 + k, 1).data(), false);
    // Keys 30..43 fill the list to 16 with 60 and 64; keys 44..49 are ignored.
    EXPECT_EQ(list.count, 16);
    for (int i = 1; i < list.count; ++i)
        EXPECT_LT(list.entries[list.order[i - 1]].key(), list.entries[list.order[i]].key());

    // Hold marks released; a purging add drops released entries and keeps the order consistent.
    EXPECT_FALSE(list.release(60, true));
    EXPECT_FALSE(list.release(30, true));
    // This purging add drops the two released entries and adds 100: 16 - 2 + 1 = 15.
    list.add(note(100, 5).data(), true);
    EXPECT_EQ(list.find(60), -1);
    EXPECT_EQ(list.find(30), -1);
    EXPECT_EQ(list.count, 15);
    for (int i = 1; i < list.count; ++i)
        EXPECT_LT(list.entries[list.order[i - 1]].key(), list.entries[list.order[i]].key());
    EXPECT_FALSE(list.release(99, false));  // unknown key, list not empty
}

} // namespace

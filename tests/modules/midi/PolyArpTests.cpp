// The polyphonic arpeggiator at 120 beats per minute and 48 kHz: note sets,
// scales, gate and swing, break, accent and combine patterns, voices joining
// one grid, stealing and the pedal.

#include "modules/midi/PolyArp.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace midiprocessors;

struct On {
    int64_t sample;
    int key;
    int velocity;
    bool operator==(const On&) const = default;
};

std::vector<On> noteOns(const std::vector<LoggedEvent>& log) {
    std::vector<On> out;
    for (const LoggedEvent& e : log)
        if ((e.bytes[0] & 0xF0) == 0x10) out.push_back({e.sample, e.bytes[1], e.bytes[2]});
    return out;
}

std::vector<int> keysOf(const std::vector<On>& ons) {
    std::vector<int> k;
    for (const On& o : ons) k.push_back(o.key);
    return k;
}

// Sample of the first note-off of key at or after from.
int64_t noteOffAfter(const std::vector<LoggedEvent>& log, int key, int64_t from) {
    for (const LoggedEvent& e : log)
        if (e.bytes[0] == 0x80 && e.bytes[1] == key && e.sample >= from) return e.sample;
    return -1;
}

ScenarioSetup polyArp(std::vector<std::pair<int32_t, float>> parameters, PolyArp** out = nullptr) {
    return [parameters, out](MidiRig& rig) {
        auto* arp = rig.add<PolyArp>("PolyArp", 1);
        for (const auto& [index, value] : parameters) arp->setParameter(index, value);
        if (out) *out = arp;
        return rig.add<RecordingModule>("MidiRecorder");
    };
}

constexpr float kNeverReset = 1.0f;            // ResetEvery "Never"
constexpr float kBreak3 = 1.0f / 21.0f;        // BreakEvery "3"
constexpr float kCombine4 = 2.0f / 21.0f;      // CombineEvery "4"
constexpr float kAccent2 = 1.0f / 22.0f;       // AccentEvery "2"

TEST(PolyArp, DefaultsBuildTheNoteSetAndResetEveryTwoSteps) {
    ProcessorRig r("PolyArp");
    r.start();
    r.send(note(57, 100));
    const auto* arp = dynamic_cast<PolyArp*>(r.module);
    const HeldNotes& set = arp->voice(0).notes;
    EXPECT_EQ(std::vector<int>(set.keys, set.keys + set.count), (std::vector<int>{57, 61, 64, 69, 73, 76}));
    r.rig.renderFrames(6000 * 4, 512);
    const auto ons = noteOns(r.recorder->log);
    ASSERT_EQ(ons.size(), 4u);
    EXPECT_EQ(keysOf(ons), (std::vector<int>{57, 61, 57, 61}));
    for (size_t i = 0; i < ons.size(); ++i) EXPECT_EQ(ons[i].sample - ons[0].sample, static_cast<int64_t>(6000 * i));
    // Gate 0.5 sounds 0.52 of the step.
    EXPECT_EQ(noteOffAfter(r.recorder->log, 57, ons[0].sample) - ons[0].sample, 3120);
}

TEST(PolyArp, ScalesMoveKeysAndAddedIntervals) {
    struct Case {
        int scale;
        int key;
        std::vector<int> set;
    };
    // C major (6): 61 -> 62; the third of 64 (68) -> 69. A minor (1) flattens 61 and 73 to 60 and 72.
    const Case cases[] = {{6, 61, {62, 65, 69, 74, 77, 81}},
                          {6, 64, {64, 69, 71, 76, 81, 83}},
                          {1, 57, {57, 60, 64, 69, 72, 76}}};
    for (const Case& c : cases) {
        ProcessorRig r("PolyArp");
        r.module->setParameter(4, c.scale / 23.0f);
        r.start();
        r.send(note(c.key, 100));
        const HeldNotes& set = dynamic_cast<PolyArp*>(r.module)->voice(0).notes;
        EXPECT_EQ(std::vector<int>(set.keys, set.keys + set.count), c.set) << c.scale << "/" << c.key;
    }
}

TEST(PolyArp, SwingAlternatesLongAndShortStepsWithTheGate) {
    const auto log = expectBlockSizeInvariant(polyArp({{5, 1.0f}}), {{0, 0x90, 57, 100}}, 30000);
    const auto ons = noteOns(log);
    ASSERT_GE(ons.size(), 5u);
    std::vector<int64_t> times;
    for (size_t i = 0; i < 5; ++i) times.push_back(ons[i].sample);
    EXPECT_EQ(times, (std::vector<int64_t>{0, 7000, 12000, 19000, 24000}));
    EXPECT_EQ(noteOffAfter(log, 57, 0), 3640);      // 0.52 x 7000
    EXPECT_EQ(noteOffAfter(log, 61, 7000), 9600);   // 7000 + 0.52 x 5000
}

TEST(PolyArp, BreakAccentAndCombinePatterns) {
    // Breaks every third step; the order goes on after each rest.
    auto ons = noteOns(renderScenario(512, polyArp({{19, kNeverReset}, {17, kBreak3}}), {{0, 0x90, 57, 100}}, 6000 * 9));
    EXPECT_EQ(keysOf(ons), (std::vector<int>{57, 61, 64, 69, 73, 76}));
    EXPECT_EQ(ons[2].sample, 18000);  // step 3 (12000) rests

    // Accent every second step: steps 1, 3, 5 at 127, the others at 90.
    ons = noteOns(renderScenario(512, polyArp({{19, kNeverReset}, {16, kAccent2}}), {{0, 0x90, 57, 100}}, 6000 * 6));
    std::vector<int> velocities;
    for (const On& o : ons) velocities.push_back(o.velocity);
    EXPECT_EQ(velocities, (std::vector<int>{127, 90, 127, 90, 127, 90}));

    // Combine every fourth step: the notes of steps 1 and 5 are held over the next step.
    const auto log = renderScenario(512, polyArp({{19, kNeverReset}, {18, kCombine4}}), {{0, 0x90, 57, 100}}, 6000 * 8);
    ons = noteOns(log);
    std::vector<int64_t> times;
    for (const On& o : ons) times.push_back(o.sample);
    EXPECT_EQ(times, (std::vector<int64_t>{0, 12000, 18000, 24000, 36000, 42000}));
    EXPECT_EQ(keysOf(ons), (std::vector<int>{57, 64, 69, 73, 57, 61}));
    EXPECT_EQ(noteOffAfter(log, 57, 0), 6000 + 3120);
}

TEST(PolyArp, SecondKeyJoinsTheGridOrCopiesTheFirstStep) {
    // Pressed at 8000 (voice 0 in its second step): starts with voice 0's next step at 12000.
    auto ons = noteOns(expectBlockSizeInvariant(polyArp({}), {{0, 0x90, 57, 100}, {8000, 0x90, 62, 100}}, 20000));
    EXPECT_EQ(ons, (std::vector<On>{{0, 57, 90}, {6000, 61, 90}, {12000, 57, 90}, {12000, 62, 90}, {18000, 61, 90}, {18000, 66, 90}}));

    // Pressed at 1000 (voice 0's first step): copies voice 0's state and plays
    // its own set from the next step on; voice 0's note ends once.
    const auto log = expectBlockSizeInvariant(polyArp({}), {{0, 0x90, 57, 100}, {1000, 0x90, 62, 100}}, 14000);
    ons = noteOns(log);
    EXPECT_EQ(ons, (std::vector<On>{{0, 57, 90}, {6000, 61, 90}, {6000, 66, 90}, {12000, 57, 90}, {12000, 62, 90}}));
    int offs57 = 0;
    for (const LoggedEvent& e : log) offs57 += e.bytes[0] == 0x80 && e.bytes[1] == 57 && e.sample < 6000;
    EXPECT_EQ(offs57, 1);
}

TEST(PolyArp, SeventhKeyStealsTheLongestRunningVoice) {
    PolyArp* arp = nullptr;
    std::vector<TimedInput> in;
    const uint8_t keys[7] = {45, 47, 49, 50, 52, 54, 56};
    // Six keys a step apart, the seventh while voice 0 sounds 45 (from 37000).
    for (int i = 0; i < 7; ++i) in.push_back({i < 6 ? 6000 * i + 1000 : 38000, 0x90, keys[i], 100});
    MidiRig rig(48000.0f);
    RecordingModule* rec = polyArp({}, &arp)(rig);
    rig.prepare();
    for (const TimedInput& t : in) {
        rig.renderFrames(t.sample - rig.now(), 512);
        rig.sendMidi(t.status, t.data1, t.data2);
    }
    std::vector<int> roots;
    for (int v = 0; v < PolyArp::kVoices; ++v) roots.push_back(arp->voice(v).root);
    EXPECT_EQ(roots, (std::vector<int>{56, 47, 49, 50, 52, 54}));
    // The stolen voice's sounding note was ended.
    EXPECT_EQ(noteOffAfter(rec->log, 45, 37001), 38000);
}

TEST(PolyArp, PedalKeepsReleasedArpeggiosUntilItComesUp) {
    const auto log = expectBlockSizeInvariant(
        polyArp({}), {{0, 0xB0, 64, 127}, {0, 0x90, 57, 100}, {2000, 0x80, 57, 0}, {20000, 0xB0, 64, 0}}, 40000);
    const auto ons = noteOns(log);
    ASSERT_EQ(ons.size(), 4u);  // 0, 6000, 12000, 18000
    EXPECT_EQ(ons.back().sample, 18000);
    EXPECT_EQ(noteOffAfter(log, 61, 18000), 20000);  // stopped by the pedal
    for (const LoggedEvent& e : log) EXPECT_FALSE(e.bytes[0] == 0xB0 && e.bytes[1] == 64);
}

TEST(PolyArp, RawNoteOnHoldsItsKeyAndMonoModeArpeggiatesHeldKeys) {
    ProcessorRig r("PolyArp");
    r.start();
    r.send(0x90, 57, 100);
    r.rig.renderFrames(6000 * 3, 512);
    EXPECT_EQ(keysOf(noteOns(r.recorder->log)), (std::vector<int>{57, 61, 57}));

    ProcessorRig m("PolyArp");
    m.module->setParameter(3, 0.0f);  // mono
    m.module->setParameter(19, kNeverReset);
    m.start();
    m.send(note(60, 100));
    m.send(note(64, 100));
    m.rig.renderFrames(6000 * 4, 512);
    EXPECT_EQ(keysOf(noteOns(m.recorder->log)), (std::vector<int>{60, 64, 60, 64}));
}

TEST(PolyArp, AnEmptyNoteSetRests) {
    ProcessorRig r("PolyArp");
    r.start();
    auto* arp = dynamic_cast<PolyArp*>(r.module);
    PolyArp::ComplexArp voice;
    voice.owner = arp;
    voice.state = PolyArp::ComplexArp::Running;
    voice.computeNext();
    EXPECT_EQ(voice.slotKind, PolyArp::ComplexArp::Rest);
    EXPECT_EQ(voice.nextKey, -1);
}

} // namespace

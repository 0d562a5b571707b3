// The loop automator in a real patch whose AutoLane assignments come from
// patch XML: step and glide timing, directions, run modes, lane toggles,
// stored patterns and their checks, the activity counter and the groove.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/VyAssignment.h"
#include "framework/ruxTypes.h"
#include "modules/midi/automation/LoopAutomator.h"
#include "tests/modules/midi/automation/LoopAutomatorTestSupport.h"

namespace {

using namespace midiharness;
using namespace autotest;
using namespace Rux::Vy;
using namespace Rux::Vy::automation;

// The patch XML: the automator holding one probe per lane list entry; the
// probe of entry i is assigned to "AutoLane<n>" for every n in entry i.
std::string patchText(const std::vector<std::vector<int>>& probes) {
    // Each line ends in CRLF and nesting is shown with tabs. The automator part is closed at once,
    // and its Children attribute carries the number of probe parts that follow it.
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VyPatch Version=\"1.0\">\r\n";
    t += "\t<VyPart Type=\"LoopAutomator\" Children=\"" + std::to_string(probes.size()) + "\">\r\n\t</VyPart>\r\n";
    for (const auto& lanes : probes) {
        t += "\t<VyPart Type=\"AutoLaneProbe\">\r\n";
        // Each lane number in the entry becomes its own assignment to "Level". For example, {{1,
        // 2}, {3}} gives probe 0 the sources AutoLane1 and AutoLane2, and gives probe 1 only
        // AutoLane3.
        for (int n : lanes) t += "\t\t<VyAssign Source=\"AutoLane" + std::to_string(n) + "\" Dest=\"Level\"/>\r\n";
        t += "\t</VyPart>\r\n";
    }
    return t + "</VyPatch>\r\n";
}

using ProbeLanes = std::vector<std::vector<int>>;

// Part 0 is the automator and parts 1..N are the probes, in the order of the lane list. A
// dynamic_cast returns nullptr if a part has another type, which the tests check with ASSERT_NE
// before use.
struct AutoRig {
    std::unique_ptr<MidiRig> rig;
    LoopAutomator* automator = nullptr;
    std::vector<LevelProbe*> probes;
    explicit AutoRig(const ProbeLanes& lanes = ProbeLanes{{1}}, bool fakeOwner = false) {
        registerLevelProbe();
        rig = std::make_unique<MidiRig>(48000.0f, fakeOwner);
        const std::string text = patchText(lanes);
        EXPECT_TRUE(rig->patch().setState(reinterpret_cast<const uint8_t*>(text.data()),
                                          static_cast<int32_t>(text.size()), false, false));
        automator = dynamic_cast<LoopAutomator*>(rig->patch().getPartModule(0));
        for (int i = 0; i < static_cast<int>(lanes.size()); ++i)
            probes.push_back(dynamic_cast<LevelProbe*>(rig->patch().getPartModule(1 + i)));
        rig->prepare();
        // A 64-frame warm-up lets changes made while the patch is set up reach the probes before
        // their logs are cleared. Each test then sees only what follows construction.
        rig->render(64);
        for (LevelProbe* p : probes) p->log.clear();
    }
    void load(const AutomationPattern& p) {
        // Id 40 takes the whole pattern struct. In a void helper, a failing ASSERT returns only
        // from the helper, so the test itself goes on.
        ASSERT_TRUE(automator->setData(40, &p, sizeof(p)));
    }
    void edit(int32_t command, int32_t lane, int32_t step, int32_t value = 0, int32_t alt = 0, int32_t extend = 0,
              int32_t fine = 0) {
        // The fields go in the order command, lane, step, value, alt, extend, fine. The result of
        // setData is not checked here.
        const LaneEditCommand c{command, lane, step, value, alt, extend, fine};
        automator->setData(58, &c, sizeof(c));
    }
};

// Step values run from -100 to 100. The expectations below show them reaching the probe as 0 to 1:
// -100 gives 0, 0 gives 0.5 and 100 gives 1. Each listed step gets flags 1, and the lane gets
// hasPoints and the given loop end.
AutomationPattern withPoints(int lane, std::initializer_list<std::pair<int, float>> points, int loopEnd = 16) {
    AutomationPattern p;
    resetPattern(p);
    for (const auto& [s, v] : points) p.lanes[lane].steps[s] = AutomationStep{1, v};
    p.lanes[lane].hasPoints = 1;
    p.lanes[lane].loopEnd = loopEnd;
    return p;
}

TEST(LoopAutomator, LaneValuesReachTheAssignedParameterAtTheirSteps) {
    AutoRig r;
    ASSERT_NE(r.automator, nullptr);
    ASSERT_NE(r.probes[0], nullptr);
    r.load(withPoints(0, {{0, -100.0f}, {4, 100.0f}, {10, 0.0f}}));
    const int64_t t0 = r.rig->now();
    // A sixteenth step is 6000 samples, so steps 4 and 10 land at 24000 and 60000. The 16-step
    // loop wraps to step 0 at 96000, which the extra 100 frames take in.
    r.rig->renderFrames(96000 + 100, 512);
    // 1/16 steps: 6000 samples at 120 BPM and 48 kHz; the loop is four beats.
    EXPECT_EQ(r.probes[0]->log, (std::vector<ValueAt>{{t0, 0.0f}, {t0 + 24000, 1.0f}, {t0 + 60000, 0.5f},
                                                      {t0 + 96000, 0.0f}}));
    r.probes[0]->log.clear();
    // A whole loop of 24000 samples makes each of the 16 steps 1500 samples long.
    r.automator->setParameter(LoopAutomator::RowSpeed, 0.0f);  // "1/1 Note": the loop lasts a quarter note
    r.rig->renderFrames(24000 * 4, 512);
    std::vector<int64_t> starts;
    for (const ValueAt& v : r.probes[0]->log)
        if (v.value == 0.0f) starts.push_back(v.sample);
    ASSERT_GE(starts.size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 24000);
    for (const ValueAt& v : r.probes[0]->log) {
        if (v.value == 1.0f) {
            // The 24000 added before % keeps the left side non-negative when a step-4 value comes
            // before the first start, because % of a negative number is negative in C++. With
            // 1500-sample steps, step 4 falls 6000 after each start.
            EXPECT_EQ((v.sample - starts[0] + 24000) % 24000, 6000) << "step 4 a sixteenth later";
        }
    }
}

TEST(LoopAutomator, AGlideRunsThroughAllItsTicksToTheNextPoint) {
    AutoRig r;
    AutomationPattern p = withPoints(0, {{0, -100.0f}, {4, 100.0f}});
    p.lanes[0].smooth = 1;
    r.load(p);
    const int64_t t0 = r.rig->now();
    // The block size of 333 divides neither 1500 nor 24000, so the timing below can't depend on
    // where the blocks are cut.
    r.rig->renderFrames(24000 + 10, 333);
    const std::vector<ValueAt>& log = r.probes[0]->log;
    // The glide sends one value every 1500 samples, which is four ticks per step. That gives 17
    // values from step 0 to step 4 inclusive, each 0.0625 above the last: 16 × 0.0625 = 1.
    ASSERT_EQ(log.size(), 17u);
    for (int i = 0; i <= 16; ++i) {
        EXPECT_EQ(log[i].sample, t0 + 1500 * i) << i;
        EXPECT_NEAR(log[i].value, 0.0625 * i, 1e-6) << i;
    }
    EXPECT_EQ(log.back().value, 1.0f) << "the point's own value at step 4";
}

TEST(LoopAutomator, PingPongRepeatsTheEndSteps) {
    AutoRig r;
    AutomationPattern p = withPoints(0, {{0, -100.0f}, {1, -50.0f}, {2, 0.0f}, {3, 50.0f}}, 4);
    // Options 1 is the ping-pong direction named in the test. Loop end 4 keeps steps 0 to 3.
    p.lanes[0].options = 1;
    r.load(p);
    const int64_t t0 = r.rig->now();
    r.rig->renderFrames(6000 * 10, 500);
    std::vector<float> values;
    for (const ValueAt& v : r.probes[0]->log) {
        // Without a glide, every change lands exactly on a 6000-sample step boundary.
        EXPECT_EQ((v.sample - t0) % 6000, 0);
        values.push_back(v.value);
    }
    // At most the first ten steps are kept. The expectation shows each end step played twice:
    // 0.75, 0.75 at the top and 0, 0 at the bottom.
    values.resize(std::min<size_t>(values.size(), 10));
    EXPECT_EQ(values, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.25f}));
}

TEST(LoopAutomator, KeyLanesTriggerOnTheirKeys) {
    // Probe 0 listens to AutoLane1, which is lane index 0. Probe 1 listens to AutoLane3, which is
    // lane index 2 and gets a copy of lane 0's points.
    AutoRig r(ProbeLanes{{1}, {3}});
    AutomationPattern p = withPoints(0, {{0, 100.0f}, {2, -100.0f}}, 4);
    p.lanes[2] = p.lanes[0];
    r.load(p);
    r.automator->setParameter(LoopAutomator::RowLaneMode1, 1.0f);      // lane 1 Key Trig
    r.automator->setParameter(LoopAutomator::RowLaneMode1 + 2, 0.5f);  // lane 3 Key Held
    // A lane in a key mode stays stopped after the load until its key arrives.
    r.rig->render(512);
    EXPECT_FALSE(r.automator->laneRunning(0));
    r.rig->sendMidi(0x90, 12, 100);  // C-1: lane 1
    r.rig->sendMidi(0x90, 14, 100);  // LaneKey3 by default: note 14
    r.rig->render(512);
    EXPECT_TRUE(r.automator->laneRunning(0));
    EXPECT_TRUE(r.automator->laneRunning(2));
    // Four steps of 6000 samples reach loop end 4. Key Trig then stops even though its key is
    // still down, while Key Held keeps running.
    r.rig->renderFrames(6000 * 4, 512);
    EXPECT_FALSE(r.automator->laneRunning(0)) << "Key Trig stops at its loop end with the key held";
    EXPECT_TRUE(r.automator->laneRunning(2));
    r.rig->sendMidi(0x90, 14, 0);    // a note-on of velocity 0 releases
    r.rig->render(512);
    EXPECT_FALSE(r.automator->laneRunning(2));
    EXPECT_EQ(r.probes[1]->log.back().value, 0.5f) << "a stop sends the centre value";
}

TEST(LoopAutomator, StoppingSendsTheCentreThroughEveryAssignmentOnceThenDeactivates) {
    AutoRig r(ProbeLanes{{1}, {1}, {1}});
    r.load(withPoints(0, {{0, 100.0f}}));
    r.rig->render(512);
    for (LevelProbe* p : r.probes) p->log.clear();
    r.automator->setParameter(LoopAutomator::RowLaneActive1, 0.0f);
    r.rig->render(512);
    // Each probe must log exactly one value, 0.5. The sample is taken from the log itself, so only
    // the count and the value are checked. When the log is empty the expected vector still has one
    // entry, so the test fails.
    for (LevelProbe* p : r.probes) EXPECT_EQ(p->log, (std::vector<ValueAt>{{p->log.empty() ? 0 : p->log[0].sample, 0.5f}}));
    int n = 0;
    // This walks every assignment of source AutoLane slot 0. All three, one per probe, must have
    // been switched to inactive by the stop.
    for (VyAssignment* a = r.rig->patch().firstAssignment(AssignSourceAutoLane, 0); a; a = a->next(), ++n)
        EXPECT_EQ(a->active, 0);
    EXPECT_EQ(n, 3);
    // Driving the slot directly with 0.9 leaves every log at its single entry, because inactive
    // assignments pass nothing on.
    r.rig->patch().applySlotAssignments(AssignSourceAutoLane, 0, 0.9f);
    for (LevelProbe* p : r.probes) EXPECT_EQ(p->log.size(), 1u) << "inactive assignments pass nothing";
}

TEST(LoopAutomator, ToggleLanesBoundedToTheTwelveLanes) {
    AutoRig r;
    AutomationPattern p;
    resetPattern(p);
    // Each of the twelve lanes gets one point at step 0, with value 10 × l.
    for (int l = 0; l < 12; ++l) p.lanes[l].steps[0] = AutomationStep{1, 10.0f * l};
    r.load(p);
    r.rig->render(512);  // a load starts every Constnt lane that has points
    for (int l = 0; l < 12; ++l) r.automator->setParameter(LoopAutomator::RowLaneActive1 + l, 0.0f);
    r.rig->render(512);
    // Id 63 toggles lanes. None of these out-of-range values starts a lane, as the check after the
    // next render shows.
    for (int32_t bad : {50, -1, 112, 1000}) r.automator->setData(63, &bad, 4);
    r.rig->render(512);
    for (int l = 0; l < 12; ++l) EXPECT_FALSE(r.automator->laneRunning(l)) << l;
    // Value 102 toggles all twelve lanes together. The first send starts them all and sets every
    // RowLaneActive row to 1, and the second send stops them all again.
    const int32_t all = 102;
    EXPECT_TRUE(r.automator->setData(63, &all, 4));
    r.rig->render(512);
    for (int l = 0; l < 12; ++l) {
        EXPECT_TRUE(r.automator->laneRunning(l)) << l;
        EXPECT_EQ(r.automator->getParameter(LoopAutomator::RowLaneActive1 + l), 1.0f);
    }
    r.automator->setData(63, &all, 4);
    r.rig->render(512);
    for (int l = 0; l < 12; ++l) EXPECT_FALSE(r.automator->laneRunning(l)) << l;
}

TEST(LoopAutomator, StoredPatternsAreCheckedOnLoad) {
    AutoRig r;
    AutomationPattern p = withPoints(0, {{3, 25.0f}, {31, -100.0f}});
    // Resolution 6, smooth 1, options 3 and a loop from 31 to 32 are all in range. The pattern is
    // kept byte for byte, and the 3408 bytes read back equal sizeof(p).
    p.lanes[1].resolution = 6;
    p.lanes[1].smooth = 1;
    p.lanes[1].options = 3;
    p.lanes[1].loopStart = 31;
    p.lanes[1].loopEnd = 32;
    r.load(p);
    int32_t size = 0;
    const void* back = r.automator->getData(40, &size);
    ASSERT_EQ(size, 3408);
    EXPECT_EQ(std::memcmp(back, &p, sizeof(p)), 0) << "a valid pattern comes back byte for byte";

    // Out of range: resolution 9, smooth 2, a loop past step 32 or ending before it starts.
    AutomationPattern bad = p;
    bad.lanes[0].resolution = 9;
    bad.lanes[1].smooth = 2;
    bad.lanes[2].loopStart = 20;
    bad.lanes[2].loopEnd = 40;
    bad.lanes[3].loopStart = 8;
    bad.lanes[3].loopEnd = 8;
    bad.lanes[4].steps[0] = AutomationStep{3, 500.0f};
    r.load(bad);
    const AutomationPattern& got = r.automator->pattern();
    // One bad field resets the whole lane's resolution, smooth and loop to 2, 0, 0 and 16. For
    // example, lane 1 had only its smooth set to 2, yet its valid resolution 6 and loop 31 to 32
    // come back as defaults too.
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(got.lanes[l].resolution, 2) << l;
        EXPECT_EQ(got.lanes[l].smooth, 0) << l;
        EXPECT_EQ(got.lanes[l].loopStart, 0) << l;
        EXPECT_EQ(got.lanes[l].loopEnd, 16) << l;
    }
    // The step flags 3 come back as 1, the value 500 is clamped to 100, and hasPoints is set to 1
    // by the check itself.
    EXPECT_EQ(got.lanes[4].steps[0].flags, 1);
    EXPECT_EQ(got.lanes[4].steps[0].value, 100.0f);
    EXPECT_EQ(got.lanes[4].hasPoints, 1);
    r.rig->renderFrames(20000, 4096);

    // Sizes: exactly 3408, or 9552 and more as the older layout; others refused.
    std::vector<uint8_t> block(9552, 0);
    for (int32_t n : {0, 100, 3407, 3409, 5000, 9551}) EXPECT_FALSE(r.automator->setData(40, block.data(), n)) << n;
    // A null pointer is refused even when the size is right.
    EXPECT_FALSE(r.automator->setData(40, nullptr, 3408));
    // The older layout: a 28-byte header and 32 steps of 24 bytes per lane,
    // each step's first and sixth int32 being its flags and value.
    for (int l = 0; l < 12; ++l) {
        // Each old lane takes 28 + 32 × 24 = 796 bytes, and twelve of them make the 9552-byte
        // block.
        uint8_t* lane = block.data() + l * 796;
        // The checks below show this header giving resolution 4, options 1, smooth 1 and a loop
        // from 2 to 10.
        const int32_t header[7] = {1, 0, 4, 1, 1, 2, 10};
        std::memcpy(lane, header, sizeof(header));
        const int32_t flags = 1;
        const float value = -5.0f * l;
        // Step 7 starts at 28 + 24 × 7 = 196 bytes into the lane. Its value, the sixth int32, sits
        // 20 bytes further on.
        std::memcpy(lane + 28 + 24 * 7, &flags, 4);
        std::memcpy(lane + 28 + 24 * 7 + 20, &value, 4);
    }
    ASSERT_TRUE(r.automator->setData(40, block.data(), 9552));
    for (int l = 0; l < 12; ++l) {
        const AutomationLane& a = r.automator->pattern().lanes[l];
        EXPECT_EQ(a.resolution, 4);
        EXPECT_EQ(a.options, 1u);
        EXPECT_EQ(a.smooth, 1);
        EXPECT_EQ(a.loopStart, 2);
        EXPECT_EQ(a.loopEnd, 10);
        EXPECT_EQ(a.steps[7].flags, 1);
        EXPECT_EQ(a.steps[7].value, -5.0f * l);
        // Steps left all zero in the old block stay empty.
        EXPECT_EQ(a.steps[6].flags, 0);
    }
}

TEST(LoopAutomator, PatternAndNamesTravelThroughThePatchState) {
    AutoRig a;
    AutomationPattern p = withPoints(5, {{0, 12.5f}, {9, -99.0f}}, 12);
    p.lanes[5].smooth = 1;
    a.load(p);
    // The seven bytes include the terminating NUL. The state check below shows this name stored as
    // LaneName3.
    a.automator->setData(43, "Cutoff", 7);
    int32_t size = 0;
    const std::string text(a.rig->patch().getState(&size));
    EXPECT_NE(text.find("<LaneName3>Cutoff</LaneName3>"), std::string::npos);
    // A second rig, built from the saved state text alone, must give back the same pattern bytes
    // and the same name.
    MidiRig b(48000.0f, false);
    ASSERT_TRUE(b.patch().setState(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                                   false, false));
    auto* loaded = dynamic_cast<LoopAutomator*>(b.patch().getPartModule(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::memcmp(&loaded->pattern(), &p, sizeof(p)), 0);
    EXPECT_STREQ(static_cast<const char*>(loaded->getData(43, &size)), "Cutoff");
}

TEST(LoopAutomator, ActivityCounterAndGrooveOfAnAnsweringOwner) {
    // With fakeOwner set, the rig's owner can be primed with an answer. Here it answers the "grve"
    // query with a 16-entry groove table.
    AutoRig r(ProbeLanes{{1}}, true);
    float groove[16] = {};
    groove[15] = 0.2f;
    groove[0] = 0.0f;
    groove[2] = 0.1f;
    r.rig->owner()->answer(rux::fourCC("grve"), groove);
    r.load(withPoints(0, {{0, 0.0f}, {2, 50.0f}, {15, 100.0f}}));
    const int64_t t0 = r.rig->now();
    r.rig->render(512);
    int32_t size = 0;
    std::vector<int32_t> counts;
    // Each read of "CADs" returns a counter that falls by 2 and stops at 0: 8, 6, 4, 2, 0, 0.
    for (int i = 0; i < 6; ++i) counts.push_back(*static_cast<const int32_t*>(r.automator->getData(rux::fourCC("CADs"), &size)));
    EXPECT_EQ(counts, (std::vector<int32_t>{8, 6, 4, 2, 0, 0}));
    r.rig->renderFrames(96000, 512);
    const std::vector<ValueAt>& log = r.probes[0]->log;
    ASSERT_GE(log.size(), 3u);
    // Step 2 sits at clock 0.5: u = 2, the offset is entry 2 (0.1 of a unit).
    EXPECT_EQ(log[1].sample - t0, 12000 + 2400);
    // Step 15 at clock 3.75: u = 15, between entry 15 (0.2) and entry 0 (0).
    EXPECT_EQ(log[2].sample - t0, 90000 + 4800);
}

TEST(LoopAutomator, SameValuesAtAnyBlockSize) {
    std::vector<ValueAt> reference;
    // Every block size builds a fresh rig. The run at 512 becomes the reference for the others.
    for (int32_t block : {512, 1, 7, 64, 4096}) {
        // Probe 0 hears lanes 1 and 2, which are the glided lane and its ping-pong copy at
        // resolution 1. Probe 1 hears lane 3, the stepped copy.
        AutoRig r(ProbeLanes{{1, 2}, {3}});
        AutomationPattern p = withPoints(0, {{0, -100.0f}, {5, 100.0f}, {9, 20.0f}}, 12);
        p.lanes[0].smooth = 1;
        p.lanes[0].resolution = 0;
        p.lanes[1] = p.lanes[0];
        p.lanes[1].options = 1;
        p.lanes[1].resolution = 1;
        p.lanes[2] = p.lanes[0];
        p.lanes[2].smooth = 0;
        r.load(p);
        r.rig->renderFrames(40000, block);
        std::vector<ValueAt> got = r.probes[0]->log;
        got.insert(got.end(), r.probes[1]->log.begin(), r.probes[1]->log.end());
        // Every run gets the same shift by the 64 warm-up frames, so the shift leaves the
        // comparison unchanged.
        for (ValueAt& v : got) v.sample -= 64;
        if (reference.empty()) {
            reference = got;
            // Requiring more than 40 values keeps the comparison from passing on a nearly empty
            // log.
            EXPECT_GT(reference.size(), 40u);
        } else {
            EXPECT_EQ(got, reference) << "block " << block;
        }
    }
}

} // namespace

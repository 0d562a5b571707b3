// FilterGroup in a patch: MIDI through the patch's input to the group and
// its two nested recording parts, the condition scenarios as a table, the
// trigger modes and note decay, the display values, a take-over of a
// sibling part's settings applied on the control side, and the nested
// parts' audio mixed through the group's level and pan.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "modules/midi/FilterGroup.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

constexpr float kFilterGroupRate = 48000.0f;

// The notes (0x10) and note-offs (0x80) a recorder received: key, velocity,
// pitch offset, gain, no-note-off flag.
struct SeenNote {
    uint8_t status;
    uint8_t key;
    uint8_t velocity;
    int32_t pitchOffset;
    float gain;
    uint8_t noNoteOff;
};

std::vector<SeenNote> notesOf(const RecordingModule& r) {
    std::vector<SeenNote> notes;
    for (const LoggedEvent& e : r.log) {
        const uint8_t s = e.bytes[0] & 0xF0u;
        if (s != 0x10 && s != 0x80) continue;
        FilterGroup::NoteEvent n{};
        std::memcpy(&n, e.bytes, std::min<size_t>(sizeof n, sizeof e.bytes));
        notes.push_back({s, n.key, n.velocity, s == 0x10 ? n.pitchOffset : 0, s == 0x10 ? n.gain : 0.0f,
                         s == 0x10 ? n.noNoteOff : uint8_t{0}});
    }
    return notes;
}

struct GroupRig {
    MidiRig rig{kFilterGroupRate};
    FilterGroup* group = nullptr;
    RecordingModule* first = nullptr;
    RecordingModule* second = nullptr;

    GroupRig() {
        group = rig.add<FilterGroup>("FilterGroup", 2);
        first = rig.add<RecordingModule>("MidiRecorder");
        second = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 2);
        rig.prepare();
        rig.render(64);
    }
    void set(int32_t row, float value) { group->setParameter(row, value); }
    void send(uint8_t s, uint8_t d1, uint8_t d2) {
        rig.sendMidi(s, d1, d2);
        rig.render(64);
    }
    void clear() {
        first->clear();
        second->clear();
    }
};

TEST(FilterGroup, ConditionScenarios) {
    struct Step {
        uint8_t status, data1, data2;
        bool passes;   // a note (0x10) reaches both nested parts
        float gain;    // its gain
    };
    struct Scenario {
        const char* name;
        std::vector<std::pair<int32_t, float>> rows;
        std::vector<Step> steps;
    };
    const Scenario scenarios[] = {
        {"defaults", {}, {{0x90, 60, 100, true, 1.0f}, {0x90, 127, 1, true, 1.0f}}},
        {"mod wheel 50..100 %",
         {{1, 2.0f / 15.0f}, {2, 0.5f}},
         {{0x90, 60, 100, false, 0.0f},
          {0xB0, 1, 64, false, 0.0f},
          {0x90, 61, 100, true, 1.0f},
          {0xB0, 1, 63, false, 0.0f},
          {0x90, 62, 100, false, 0.0f}}},
        {"key range with fade low",
         {{2, 0.5f}, {4, 0.1f}},
         {{0x90, 64, 100, false, 0.0f}, {0x90, 70, 100, true, 0.5f}, {0x90, 76, 100, true, 1.0f}}},
        {"wrapped key range",
         {{2, 0.8f}, {3, 0.2f}},
         {{0x90, 102, 100, true, 1.0f},
          {0x90, 25, 100, true, 1.0f},
          {0x90, 26, 100, false, 0.0f},
          {0x90, 101, 100, false, 0.0f}}},
        {"legato interval",
         {{1, 6.0f / 15.0f}, {2, 0.5f}},
         {{0x90, 60, 100, false, 0.0f}, {0x90, 62, 100, true, 1.0f}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        GroupRig g;
        g.set(0, 1.0f);
        for (const auto& [row, value] : s.rows) g.set(row, value);
        g.rig.render(64);  // resent controllers are evaluated
        for (const Step& step : s.steps) {
            SCOPED_TRACE(testing::Message() << int(step.status) << " " << int(step.data1) << " " << int(step.data2));
            g.clear();
            g.send(step.status, step.data1, step.data2);
            for (RecordingModule* r : {g.first, g.second}) {
                const std::vector<SeenNote> notes = notesOf(*r);
                size_t ons = 0;
                for (const SeenNote& n : notes) {
                    if (n.status != 0x10) continue;
                    ++ons;
                    EXPECT_EQ(n.key, step.data1);
                    EXPECT_NEAR(n.gain, step.gain, 1e-5f);
                    EXPECT_EQ(n.noNoteOff, 0);
                }
                EXPECT_EQ(ons, step.passes ? 1u : 0u);
            }
        }
        // Note-offs go out as 0x80 in "Note On" mode.
        g.clear();
        g.send(0x80, s.steps.front().data1, 0);
        const std::vector<SeenNote> notes = notesOf(*g.first);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].status, 0x80);
    }
}

TEST(FilterGroup, TransposeAndBendOverride) {
    GroupRig g;
    g.set(0, 1.0f);
    g.set(27, 5.0f / 8.0f);   // +1 octave
    g.set(28, 10.0f / 24.0f); // -2 semitones
    g.clear();
    g.send(0x90, 60, 100);
    const std::vector<SeenNote> notes = notesOf(*g.first);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].pitchOffset, 10);
}

TEST(FilterGroup, KeyUpDecaysByHeldTimeAndSwallowsStrangers) {
    GroupRig g;
    g.set(0, 1.0f);
    g.set(22, 2.0f / 3.0f);  // "Key Up"
    g.set(24, 0.5f);         // level decay 1 s
    g.set(25, 0.5f + std::log10(2.0f) / 4.0f);  // velocity decay 2 s
    g.clear();
    // A key that never passed: its note-off goes nowhere.
    EXPECT_FALSE(g.group->midiEvent(std::vector<uint8_t>{0x80, 40, 0, 0, 0, 0, 0, 0}.data(), 0, false));
    g.send(0x90, 60, 100);
    EXPECT_TRUE(notesOf(*g.first).empty());
    g.rig.renderFrames(static_cast<int64_t>(kFilterGroupRate), 480);
    g.send(0x80, 60, 0);
    const std::vector<SeenNote> notes = notesOf(*g.first);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].status, 0x10);
    EXPECT_NEAR(notes[0].gain, 0.2f, 0.003f);
    EXPECT_NEAR(notes[0].velocity, 50, 1);
    EXPECT_EQ(notes[0].noNoteOff, 1);
}

TEST(FilterGroup, DisplayValuesAndBadKeys) {
    GroupRig g;
    int32_t size = 0;
    const auto* display = static_cast<const float*>(g.group->getData(48, &size));
    ASSERT_EQ(size, 12);
    EXPECT_EQ(display[0], -1.0f);
    EXPECT_EQ(display[1], -1.0f);
    EXPECT_EQ(display[2], -1.0f);
    g.set(0, 1.0f);
    g.send(0x90, 127, 127);
    display = static_cast<const float*>(g.group->getData(48, &size));
    EXPECT_EQ(display[0], 1.0f);
    EXPECT_EQ(display[1], 1.0f);
    // Key bytes past 127 name no table entry: ignored.
    g.clear();
    uint8_t bad[32] = {0x90, 200, 100};
    EXPECT_FALSE(g.group->midiEvent(bad, 0, false));
    bad[0] = 0x10;
    EXPECT_FALSE(g.group->midiEvent(bad, 0, false));
    EXPECT_TRUE(notesOf(*g.first).empty());
}

TEST(FilterGroup, TakeOverOfASiblingIsAppliedAtTheNextIdle) {
    GroupRig g;
    auto* sibling = g.rig.add<FilterGroup>("FilterGroup");
    g.rig.render(64);
    // Its rows 22..27, 3..17 and 28..35 become this group's settings.
    sibling->setParameter(22, 1.0f / 3.0f);
    sibling->setParameter(28, 0.25f);
    sibling->setParameter(29, 0.05f);
    sibling->setParameter(30, 0.75f);
    sibling->setParameter(31, 0.05f);
    // Its rows 32..35 read as a velocity range: the full range, so Range B goes off.
    for (const auto& [row, value] : {std::pair{32, 0.0f}, {33, 0.0f}, {34, 1.0f}, {35, 0.0f}})
        sibling->setParameter(row, value);
    // Raw bytes that name no part of the patch are refused.
    const uint64_t junk = 0x1234;
    EXPECT_FALSE(g.group->setData(FilterGroup::kTakeOverId, &junk, 8));
    EXPECT_FALSE(g.group->setData(49, nullptr, 0));
    ASSERT_TRUE(g.group->setData(FilterGroup::kTakeOverId, sibling, 8));
    // A new chain delivers the entry; nothing changes on the audio thread.
    g.rig.add<RecordingModule>("MidiRecorder");
    g.rig.render(64);
    EXPECT_EQ(g.group->getParameter(27), 0.5f);
    g.group->idle();
    EXPECT_EQ(g.group->getParameter(0), 1.0f);
    EXPECT_NEAR(g.group->getParameter(27), 1.0f / 3.0f, 1e-6f);  // its row 22
    EXPECT_EQ(g.group->getParameter(6), 1.0f);
    EXPECT_EQ(g.group->getParameter(1), 0.0f);
    EXPECT_NEAR(g.group->getParameter(2), 0.25f, 1e-6f);
    EXPECT_NEAR(g.group->getParameter(3), 0.75f, 1e-6f);
    EXPECT_NEAR(g.group->getParameter(4), 0.05f, 1e-6f);
    EXPECT_NEAR(g.group->getParameter(5), 0.05f, 1e-6f);
    EXPECT_EQ(g.group->getParameter(34), 0.0f);  // "Patch"
    // Its velocity range is the default: Range B off.
    EXPECT_EQ(g.group->getParameter(13), 0.0f);
}

TEST(FilterGroup, MidiAndProcessAllocateNothing) {
    for (float mode : {0.0f, 1.0f / 3.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        GroupRig g;
        g.set(0, 1.0f);
        g.set(22, mode);
        g.set(1, 5.0f / 15.0f);  // Condition A: Playing Speed (a refresh every block)
        g.rig.render(64);
        rux::test::AllocationScope scope;
        for (uint8_t key = 40; key < 80; ++key) {
            const uint8_t on[32] = {0x90, key, 100};
            const uint8_t off[32] = {0x80, key, 30};
            const uint8_t pedal[32] = {0xB0, 64, static_cast<uint8_t>(key & 1 ? 127 : 0)};
            g.group->midiEvent(on, 0, false);
            g.group->midiEvent(pedal, 0, false);
            g.rig.render(64);
            g.group->midiEvent(off, 0, false);
            g.rig.render(64);
        }
        EXPECT_EQ(scope.allocations(), 0u);
    }
}

// A nested instrument that plays a constant 0.25 on both channels.
class FilterGroupTestTone : public zpDSP {
public:
    using zpDSP::zpDSP;
    int32_t process(const ProcessBlockArgs& args) override {
        for (int c = 0; c < 2; ++c)
            if (args.outputs && args.outputs[c])
                for (int32_t i = 0; i < args.numFrames; ++i) args.outputs[c][args.offset + i] += 0.25f;
        if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }
};

zpDSP* createFilterGroupTestTone(rux::Node* parent, zpStreamInfo* info) {
    return createModuleUnder<FilterGroupTestTone>(parent, info);
}

TEST(FilterGroup, NestedAudioIsMixedAtTheGroupsLevelAndPan) {
    registerModuleType("FilterGroupTestTone", createFilterGroupTestTone, ModuleKindInstrument);
    MidiRig rig(kFilterGroupRate);
    auto* group = rig.add<FilterGroup>("FilterGroup", 1);
    rig.add("FilterGroupTestTone");
    rig.patch().setPartFlags(0, 1);
    rig.prepare();
    rig.renderFrames(4800, 480);
    const float unity = rig.left()[100];
    ASSERT_GT(unity, 0.01f);
    // The stage glides to a new gain; a second later it is there.
    group->setParameter(32, std::sqrt(0.125f));  // gain 4 x 0.125 = 0.5
    rig.renderFrames(48000, 480);
    EXPECT_NEAR(rig.left()[100], 0.5f * unity, 0.01f * unity);
    group->setParameter(32, 0.5f);
    group->setParameter(33, 0.0f);  // hard left: all of it on the left
    rig.renderFrames(48000, 480);
    EXPECT_GT(rig.left()[100], 1.3f * unity);
}

} // namespace

// Patch assignments: the eleven mapping modes, the source and mode texts,
// default assignments, Relative offsets, keyswitch keys, removal of a part's
// assignments and the deferred deletion that keeps the audio thread's walks
// safe while parts are edited.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/VyPatchParameters.h"
#include "tests/engine/PatchTestModules.h"

namespace {

using namespace patchtest;

// Short name for the value that map returns when it leaves the destination unchanged. The tables
// below expect it for releases and for inactive assignments.
constexpr float kNone = kAssignNoChange;

// One row per mode. The inputs go in order through a single assignment, so each expected current
// depends on the inputs before it, and results and currents are checked index by index.
struct ModeCase {
    int32_t mode;
    std::vector<float> inputs;
    std::vector<float> results;   // map's result per input
    std::vector<float> currents;  // current after each input
};

// min 0.2, max 0.8, current 0.5 before the first input; key modes take x >= 0
// as a press and x < 0 as a release.
const ModeCase kModeCases[] = {
    {AssignModeNone, {0.5f, 1.0f, 0.0f}, {0.5f, 0.8f, 0.2f}, {0.5f, 1.0f, 0.0f}},
    {AssignModeSwitch, {0.49f, 0.5f, 0.1f}, {0.2f, 0.8f, 0.2f}, {0.49f, 0.5f, 0.1f}},
    {AssignModeRelative, {0.3f, 0.9f}, {0.3f, 0.9f}, {0.3f, 0.9f}},
    {AssignModeProportional, {0.3f, 0.9f}, {0.3f, 0.9f}, {0.5f, 0.5f}},
    {AssignModeCurrent, {0.7f, -0.1f, 0.0f}, {0.8f, kNone, 0.8f}, {1.0f, 1.0f, 1.0f}},
    {AssignModeTrigger, {0.7f, -0.1f}, {0.8f, kNone}, {1.0f, 0.0f}},
    {AssignModeToggle, {0.7f, -0.1f, 0.3f, 0.0f}, {0.8f, kNone, 0.2f, 0.8f}, {1.0f, 1.0f, 0.0f, 1.0f}},
    {AssignModeHeld, {0.7f, -0.1f}, {0.8f, 0.2f}, {1.0f, 0.0f}},
    {AssignModeVelocity, {0.5f, -0.1f, 1.0f}, {0.5f, kNone, 0.8f}, {1.0f, 0.0f, 1.0f}},
    {AssignModeGlide, {0.3f, -0.5f}, {0.3f, -0.5f}, {0.5f, 0.5f}},
    {AssignModeDrumPad, {0.3f}, {0.3f}, {0.5f}},
};

TEST(AssignmentModes, EachModeMapsItsSourceValue) {
    for (const ModeCase& c : kModeCases) {
        VyAssignment a;
        a.min = 0.2f;
        a.max = 0.8f;
        a.mode = c.mode;
        // Set so the test can see mapping clear the flag. A default that has mapped a value is
        // what the loading test later keeps.
        a.isDefault = 1;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            EXPECT_FLOAT_EQ(a.map(c.inputs[i]), c.results[i]) << "mode " << c.mode << " input " << i;
            EXPECT_FLOAT_EQ(a.current, c.currents[i]) << "mode " << c.mode << " input " << i;
        }
        EXPECT_EQ(a.isDefault.load(), 0) << "mapping a value ends the default state, mode " << c.mode;

        // Inactive: nothing changes, whatever the mode and value.
        VyAssignment off;
        off.mode = c.mode;
        off.active = 0;
        off.isDefault = 1;
        // While active is 0, every mode answers kNone, including a key mode given a negative
        // release.
        for (float x : {-1.0f, 0.0f, 0.6f, 1.0f}) EXPECT_EQ(off.map(x), kNone) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(off.current, 0.5f);
        EXPECT_EQ(off.isDefault.load(), 1);
    }
}

TEST(AssignmentModes, ModeAndSourceTexts) {
    // Indexed by mode - 1. Mode 0 (None) has no text, so the loop starts at 1 and runs to
    // AssignModeCount - 1.
    const char* const names[] = {"Switch", "Relative", "Proportional", "Current", "Trigger",
                                 "Toggle", "Held",     "Velocity",     "Glide",   "DrumPad"};
    for (int32_t mode = 1; mode < AssignModeCount; ++mode) {
        EXPECT_STREQ(assignModeText(mode), names[mode - 1]);
        EXPECT_EQ(parseAssignMode(names[mode - 1]), mode);
    }
    EXPECT_EQ(assignModeText(0), nullptr);
    // A leading part of a name parses as that mode: "Tr" is Trigger, while the lone "T" gives
    // Toggle, not Trigger.
    EXPECT_EQ(parseAssignMode("Tr"), AssignModeTrigger);
    EXPECT_EQ(parseAssignMode("T"), AssignModeToggle);
    // Unknown text and a null pointer both fall back to None rather than failing.
    EXPECT_EQ(parseAssignMode("xyz"), AssignModeNone);
    EXPECT_EQ(parseAssignMode(nullptr), AssignModeNone);

    struct SourceCase {
        const char* text;
        int32_t source;
        int32_t slot;  // -1: no slot
    };
    // Numbers in Edit, Keyswitch, DrumPad and AutoLane texts count from 1 (Keyswitch32 is slot
    // 31), and CC numbers count from 0 up to 131. Out-of-range, negative or missing numbers fail
    // but still report the recognised source, while an unknown prefix reports source -1.
    const SourceCase sources[] = {
        {"CC0", AssignSourceController, 0},   {"CC131", AssignSourceController, 131},
        {"CC132", AssignSourceController, -1}, {"CC-1", AssignSourceController, -1},
        {"Edit1", AssignSourceSmartKnob, 0},  {"Edit0", AssignSourceSmartKnob, -1},
        {"Edit7", AssignSourceSmartKnob, -1}, {"Keyswitch32", AssignSourceKeyswitch, 31},
        {"DrumPad16", AssignSourceDrumPad, 15}, {"AutoLane12", AssignSourceAutoLane, 11},
        {"AutoLane13", AssignSourceAutoLane, -1}, {"CC", AssignSourceController, -1},
        {"Edit", AssignSourceSmartKnob, -1},  {"C", -1, -1},
        {"", -1, -1},                          {"Xx5", -1, -1},
    };
    for (const SourceCase& c : sources) {
        // Filled with 99 so the checks prove that the parser writes both outputs, failing cases
        // included.
        int32_t source = 99, slot = 99;
        // The return is true exactly for the rows that carry a slot.
        EXPECT_EQ(parseAssignSource(c.text, &source, &slot), c.slot >= 0) << c.text;
        EXPECT_EQ(source, c.source) << c.text;
        EXPECT_EQ(slot, c.slot) << c.text;
        // Only parsable texts round-trip: formatting the parsed source and slot must reproduce the
        // text character for character.
        if (c.slot < 0) continue;
        char text[32];
        formatAssignSource(text, sizeof(text), c.source, c.slot);
        EXPECT_STREQ(text, c.text);
    }
}

// A patch with two parts whose Gain carries assignments of the text.
class AssignmentFixture : public PatchFixture {
protected:
    // The first part, a StateSynth with Gain 0.2, holds the given VyAssign elements and is
    // followed by a StateGain part. patchLevel lands after both parts, so its assignments belong
    // to the patch itself.
    void load(const std::string& assignments, const char* patchLevel = "") {
        patch = patchFrom("<VyPatch><VyPart Type=\"StateSynth\"><Gain>0.2</Gain>" + assignments +
                          "</VyPart><VyPart Type=\"StateGain\"/>" + patchLevel + "</VyPatch>");
        patch->prepare(nullptr);
    }
    // Reads the module's parameter 0, which is the Gain after assignments have acted;
    // getPartParameter answers the raw value instead.
    float gain(int32_t part) { return module(*patch, part)->getParameter(0); }
    // Looks up the head of the chain for the source and slot and hands it, with the value, to
    // applyAssignments, as an incoming controller would.
    void apply(int32_t source, int32_t slot, float x) { patch->applyAssignments(patch->firstAssignment(source, slot), x); }
};

TEST_F(AssignmentFixture, DefaultAssignmentsAndSwitchOnGlideMode) {
    // CC65 switches GlideMode between "Off" and "On" at controller value 64.
    const zpParameterType* type = patch->getParameterInfo(PatchParam::GlideMode)->type;
    char text[64];
    // 63/127 is about 0.496, below the Switch threshold of 0.5, while 64/127 is about 0.504 and
    // reaches it. So controller value 64 is the first to switch on.
    apply(AssignSourceController, 65, 63.0f / 127.0f);
    type->getValueText(text, sizeof(text), patch->getParameter(PatchParam::GlideMode));
    EXPECT_STREQ(text, "Off");
    apply(AssignSourceController, 65, 64.0f / 127.0f);
    type->getValueText(text, sizeof(text), patch->getParameter(PatchParam::GlideMode));
    EXPECT_STREQ(text, "On");
    // CC5, 7 and 10 and the Smart Knobs' controllers without an engine instance.
    const int32_t expected[][2] = {{5, PatchParam::GlideTime}, {7, PatchParam::Level}, {10, PatchParam::Pan},
                                   {91, 41}, {93, 42}, {74, 43}, {71, 44}, {73, 45}, {72, 46}};
    for (const auto& e : expected) {
        VyAssignment* a = patch->firstAssignment(AssignSourceController, e[0]);
        ASSERT_NE(a, nullptr) << e[0];
        EXPECT_EQ(a->parameter, e[1]);
        // Defaults target the patch's own record, not a part.
        EXPECT_EQ(a->destination, &patch->ownRecord);
    }
}

TEST_F(AssignmentFixture, LoadedAssignmentReplacesAnUntouchedDefaultOnly) {
    // Parsed into a fresh patch whose CC7 default has never mapped a value.
    const std::string text = "<VyPatch><VyAssign Source=\"CC7\" Dest=\"Pan\"/></VyPatch>";
    auto fresh = patchFrom(text);
    VyAssignment* a = fresh->firstAssignment(AssignSourceController, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parameter, PatchParam::Pan);
    EXPECT_EQ(a->next(), nullptr) << "the default Level assignment is gone";

    auto used = newPatch();
    // Mapping a value clears the default's isDefault. Loading the same text into this patch must
    // therefore keep Level and append Pan behind it.
    used->applyAssignments(used->firstAssignment(AssignSourceController, 7), 0.5f);
    ASSERT_TRUE(used->setState(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                               false, false));
    a = used->firstAssignment(AssignSourceController, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parameter, PatchParam::Level) << "a default that has mapped a value stays";
    ASSERT_NE(a->next(), nullptr);
    EXPECT_EQ(a->next()->parameter, PatchParam::Pan);
}

TEST_F(AssignmentFixture, RelativeOffsetsAddUpAndClamp) {
    load("<VyAssign Source=\"CC20\" Dest=\"Gain\" Mode=\"Relative\" SourceValue=\"1.0\"/>"
         "<VyAssign Source=\"CC21\" Dest=\"Gain\" Mode=\"Relative\" SourceValue=\"1.0\"/>");
    // A Relative assignment's offset is 2 * current - 1, so SourceValue 1.0 adds +1 per
    // assignment. The effective Gain is the raw 0.2 plus both offsets, clamped to 0..1.
    EXPECT_FLOAT_EQ(gain(0), 1.0f) << "0.2 + 1 + 1 = 2.2, clamped";
    EXPECT_NEAR(patch->getPartParameter(0, 0), 0.2, 1e-6) << "the raw value stays";
    apply(AssignSourceController, 20, 0.5f);  // offset 0
    apply(AssignSourceController, 21, 0.25f); // offset -0.5
    // 0.2 + 0 - 0.5 = -0.3, which clamps to 0.
    EXPECT_FLOAT_EQ(gain(0), 0.0f);
    apply(AssignSourceController, 21, 0.6f);  // offset 0.2
    // 0.2 + 0 + 0.2 = 0.4.
    EXPECT_NEAR(gain(0), 0.4f, 1e-6f);
    // A new raw value keeps the offsets.
    patch->setPartParameterByIndex(0, 0, 0.5);
    // 0.5 + 0 + 0.2 = 0.7: the offsets stay with the assignments, not with the raw value.
    EXPECT_NEAR(gain(0), 0.7f, 1e-6f);

    // On a patch parameter the offset applies to the raw value in the same way.
    auto* a = new VyAssignment;
    a->destination = &patch->ownRecord;
    a->parameter = PatchParam::Pan;
    a->mode = AssignModeRelative;
    a->current = 0.75f;
    patch->addAssignment(patch->assignmentSlot(AssignSourceController, 22), a);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Pan), 0.5f) << "getParameter answers the raw value";
    EXPECT_FLOAT_EQ(patch->sendOutput.pan.load(), 1.0f) << "0.5 + 2 * 0.75 - 1";
}

TEST_F(AssignmentFixture, KeyswitchKeysToggleHoldAndEndCurrentAssignments) {
    load("<VyAssign Source=\"Keyswitch1\" Dest=\"Mute\" Mode=\"Toggle\"/>"
         "<VyAssign Source=\"Keyswitch2\" Dest=\"Steps\" Mode=\"Held\" Min=\"0.25\" Max=\"0.75\"/>"
         "<VyAssign Source=\"Keyswitch3\" Dest=\"Gain\" Mode=\"Current\" Min=\"0.1\" Max=\"0.9\"/>"
         "<VyAssign Source=\"Keyswitch4\" Dest=\"Gain\" Active=\"0\"/>");
    // Velocities 1..127 become 0..1 through (v - 1) / 126, so even velocity 1 gives 0 and counts
    // as a press. A release is any negative value, here -1/126.
    auto press = [&](int32_t key, int velocity) { apply(AssignSourceKeyswitch, key, (velocity - 1) / 126.0f); };
    auto release = [&](int32_t key) { apply(AssignSourceKeyswitch, key, -1.0f / 126.0f); };
    // Mute is read from the part record, not from a module parameter.
    PartRecord* part = record(*patch, 0);

    press(0, 100);
    EXPECT_EQ(part->mute.load(), 1);
    release(0);
    EXPECT_EQ(part->mute.load(), 1) << "a release does not toggle";
    // Velocity 1 maps to 0.0, which is still a press, so it toggles Mute back off.
    press(0, 1);
    EXPECT_EQ(part->mute.load(), 0);

    press(1, 64);
    // Module parameter 2 is the part's Steps. The Held assignment drives it to Max 0.75 on press
    // and Min 0.25 on release.
    EXPECT_FLOAT_EQ(module(*patch, 0)->getParameter(2), 0.75f);
    release(1);
    EXPECT_FLOAT_EQ(module(*patch, 0)->getParameter(2), 0.25f);

    press(3, 127);
    EXPECT_FLOAT_EQ(gain(0), 0.2f) << "an inactive assignment never sets its destination";

    // Current mode: selecting key 2, pressing it, then selecting another key
    // sets the destination back to the minimum.
    patch->setParameter(PatchParam::CurrentKeyswitch, 3.0f / 32.0f);
    EXPECT_EQ(patch->partSettings.currentKeyswitch, 2);
    press(2, 90);
    // In Current mode a press takes Max, 0.9.
    EXPECT_FLOAT_EQ(gain(0), 0.9f);
    int32_t states[32] = {};
    patch->getKeyswitchStates(states);
    // The states are compared as given for key 2 (selected and pressed), key 1 (its Held
    // assignment released) and key 5, which has no assignment.
    EXPECT_EQ(states[2], 3);
    EXPECT_EQ(states[1], 1);
    EXPECT_EQ(states[5], 0);
    patch->setParameter(PatchParam::CurrentKeyswitch, 6.0f / 32.0f);
    // Moving the selection ends key 2's Current assignment: Gain falls to Min 0.1 and the
    // assignment's current falls to 0.
    EXPECT_FLOAT_EQ(gain(0), 0.1f);
    EXPECT_FLOAT_EQ(patch->firstAssignment(AssignSourceKeyswitch, 2)->current, 0.0f);
}

TEST_F(AssignmentFixture, SmartKnobsApplyTheirAssignmentsAndCyclesEnd) {
    load("<VyAssign Source=\"Edit1\" Dest=\"Gain\" Min=\"0.0\" Max=\"0.5\"/>",
         "<VyAssign Source=\"Edit2\" Dest=\"Edit3\"/><VyAssign Source=\"Edit3\" Dest=\"Edit2\" Min=\"1.0\" Max=\"0.0\"/>");
    // Parameter 41 is Smart Knob 1 (Edit1): 0.0 + (0.5 - 0.0) * 0.8 = 0.4 on the part's Gain.
    patch->setParameter(41, 0.8f);
    EXPECT_FLOAT_EQ(gain(0), 0.4f);
    const int32_t counter = patch->partSettings.knobChangeCounter;
    // Gain is set directly to 0.9, so any reapplication of the knob would show up as 0.4 again.
    module(*patch, 0)->setParameter(0, 0.9f);
    patch->setParameter(41, 0.8f);
    EXPECT_FLOAT_EQ(gain(0), 0.9f) << "the same knob value applies nothing";
    // knobChangeCounter counts applied knob changes and stays put when a knob receives the value
    // it already has.
    EXPECT_EQ(patch->partSettings.knobChangeCounter, counter);
    // Knob 2 drives knob 3, which drives knob 2 inversely: the chain ends.
    patch->setParameter(42, 0.3f);
    // At least two changes are counted, knob 2 and then knob 3, and the call returns, so the two
    // mutual assignments do not recurse without end.
    EXPECT_GE(patch->partSettings.knobChangeCounter, counter + 2);
}

// An assignment that counts its deletion.
std::atomic<int> deletedAssignments{0};
struct CountedAssignment : VyAssignment {
    // The override requires VyAssignment's destructor to be virtual, so deleting through a
    // VyAssignment pointer reaches this count.
    ~CountedAssignment() override { deletedAssignments.fetch_add(1); }
};

TEST_F(AssignmentFixture, RemovingAPartRemovesItsAssignmentsAndDeletesThemOnceSafe) {
    load("", "<VyAssign Source=\"CC30\" Dest=\"Pan\"/>");
    // One block runs first so that the audio side holds the loaded chain before the test edits it.
    runBlock(*patch);
    // Reset after loading, so only deletions of the three counted assignments below are counted.
    deletedAssignments = 0;
    auto* onPart = new CountedAssignment;
    onPart->destination = record(*patch, 0);
    onPart->parameter = 0;
    auto* onOther = new CountedAssignment;
    onOther->destination = record(*patch, 1);
    onOther->parameter = 0;
    // Relative mode on part 0 under Smart Knob 4, the slot that must end up empty.
    auto* relative = new CountedAssignment;
    relative->destination = record(*patch, 0);
    relative->parameter = 0;
    relative->mode = AssignModeRelative;
    patch->addAssignment(patch->assignmentSlot(AssignSourceController, 30), onPart);
    patch->addAssignment(patch->assignmentSlot(AssignSourceController, 30), onOther);
    patch->addAssignment(patch->assignmentSlot(AssignSourceSmartKnob, 4), relative);

    // Removal takes onPart and relative out of their chains, since both target part 0's record.
    ASSERT_TRUE(patch->removePart(0));
    VyAssignment* first = patch->firstAssignment(AssignSourceController, 30);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parameter, PatchParam::Pan) << "the patch's assignment stays";
    EXPECT_EQ(first->next(), onOther) << "the other part's assignment stays";
    EXPECT_EQ(onOther->next(), nullptr);
    EXPECT_EQ(patch->firstAssignment(AssignSourceSmartKnob, 4), nullptr);

    // Not deleted while the audio thread may still walk them.
    patch->freeRetiredAssignments();
    EXPECT_EQ(deletedAssignments.load(), 0) << "the audio thread has not taken the new chain";
    // This block lets the audio thread take the chain published by the removal.
    runBlock(*patch);
    {
        // Holding the read guard marks a walk in progress, and freeing must wait for as long as
        // the guard lives.
        VyPatch::AssignmentReadGuard walking(*patch);
        patch->freeRetiredAssignments();
        EXPECT_EQ(deletedAssignments.load(), 0) << "a walk is in progress";
    }
    patch->freeRetiredAssignments();
    // The two deleted are onPart and relative; onOther is still in a chain.
    EXPECT_EQ(deletedAssignments.load(), 2);
    patch.reset();
    // Destroying the patch deletes the counted assignment still in its chains, onOther, for a
    // total of three.
    EXPECT_EQ(deletedAssignments.load(), 3);
}

// The audio thread applies controller assignments and renders blocks while
// the control side inserts, replaces and removes parts with assignments of
// their own. Run under the sanitizers, a walk that reaches a deleted
// assignment or part fails the run.
TEST_F(AssignmentFixture, AudioThreadWalksAssignmentsWhilePartsAreEdited) {
    // The first part's CC20 Relative assignment, which the audio thread keeps applying throughout.
    load("<VyAssign Source=\"CC20\" Dest=\"Gain\" Mode=\"Relative\"/>");
    // Each inserted part carries three assignments of its own: two on CC20, sharing the chain the
    // audio thread walks, and one on Edit1.
    const std::string part =
        "<VyPart Type=\"StateGain\"><VyAssign Source=\"CC20\" Dest=\"Gain\" Mode=\"Relative\" SourceValue=\"0.6\"/>"
        "<VyAssign Source=\"CC20\" Dest=\"Mute\" Mode=\"Held\"/><VyAssign Source=\"Edit1\" Dest=\"Gain\"/></VyPart>";
    const auto* bytes = reinterpret_cast<const uint8_t*>(part.data());
    const auto size = static_cast<int32_t>(part.size());
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};

    std::thread audio([&] {
        int i = 0;
        while (!stop.load(std::memory_order_acquire)) {
            runBlock(*patch);
            // Loading the chain first, as the MIDI input does, and under the guard.
            patch->applyAssignments(patch->firstAssignment(AssignSourceController, 20), (i++ % 128) / 127.0f);
            // A negative value sent through the slot form, as a release would arrive.
            patch->applySlotAssignments(AssignSourceController, 20, -1.0f);
            blocks.fetch_add(1, std::memory_order_release);
        }
    });
    // Each of the 150 rounds publishes an insert, a replace and a removal of part 1, plus a Smart
    // Knob change that drives the inserted part's Edit1 assignment.
    for (int round = 0; round < 150; ++round) {
        ASSERT_TRUE(patch->insertPartFromXml(1, bytes, size, true));
        ASSERT_TRUE(patch->replacePartFromXml(1, bytes, size, true, true));
        patch->setParameter(41, (round % 10) / 10.0f);
        ASSERT_TRUE(patch->removePart(1));
        // idle followed by freeRetiredAssignments deletes whatever the audio thread has stopped
        // using.
        patch->idle();
        patch->freeRetiredAssignments();
        if (round % 16 == 0) patch->getState(nullptr);
        // Waiting for a further block lets the audio thread pick up the newest chain before the
        // next round, so retired assignments get freed rather than piling up.
        const int seen = blocks.load(std::memory_order_acquire);
        while (blocks.load(std::memory_order_acquire) == seen) std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    patch->idle();
    patch->freeRetiredAssignments();
    // Every inserted part was removed again, leaving the two loaded parts.
    EXPECT_EQ(patch->getPartCount(), 2);
}

} // namespace

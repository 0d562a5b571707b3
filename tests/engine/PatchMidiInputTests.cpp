// The patch's MIDI input: routing of notes and messages to the parts, zones,
// solo and muted MIDI processors, keyswitches, RPNs, channel-mode messages,
// pitch bend, the update step and the queued-message ring.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/VyAssignment.h"
#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyPatchMidiRing.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Random.h"
#include "tests/support/AllocationCounter.h"

using namespace Rux::Vy;

namespace {

using Bytes = std::vector<uint8_t>;

// A part module that records the MIDI events and settings blocks it receives
// (into preallocated storage, so that recording allocates nothing).
class MidiProbe : public zpDSP {
public:
    // Sized for the largest recorded event, a NoteOnEvent, which the static_assert below pins at
    // 32 bytes.
    struct Event {
        uint8_t bytes[32];
        size_t size;
    };

    // Reserved once. Recording only appends while below capacity, so the vector never reallocates
    // and surplus events are dropped.
    explicit MidiProbe(zpDSP_Parent* parent) : zpDSP(parent, nullptr) { events.reserve(8192); }

    // The size recorded follows the status byte: the exact tuning-event status gives a
    // TuningEvent, a note-on event status in the high nibble gives a NoteOnEvent (its low nibble
    // may carry a channel), and anything else is a three-byte message.
    bool midiEvent(const uint8_t* m, int32_t, bool) override {
        Event e{};
        e.size = 3;
        if (m[0] == VyPatch::kTuningEventStatus)
            e.size = sizeof(VyPatch::TuningEvent);
        else if ((m[0] & 0xF0) == VyPatch::kNoteOnEventStatus)
            e.size = sizeof(VyPatch::NoteOnEvent);
        std::memcpy(e.bytes, m, e.size);
        if (events.size() < events.capacity()) events.push_back(e);
        return true;
    }
    bool setData(int32_t id, const void*, int32_t size) override {
        // Counts only the settings block, identified by id "Vyps" with exactly
        // kPatchPartSettingsSize bytes.
        if (id == rux::fourCC("Vyps") && size == kPatchPartSettingsSize) ++settingsBlocks;
        return true;
    }

    // The received three-byte messages (tuning and note-on events aside).
    std::vector<Bytes> messages() const {
        std::vector<Bytes> out;
        for (const Event& e : events)
            if (e.size == 3) out.emplace_back(e.bytes, e.bytes + 3);
        return out;
    }
    std::vector<VyPatch::TuningEvent> tuningEvents() const { return decoded<VyPatch::TuningEvent>(); }
    std::vector<VyPatch::NoteOnEvent> noteOns() const { return decoded<VyPatch::NoteOnEvent>(); }

    std::vector<Event> events;
    int settingsBlocks = 0;

private:
    // Tells event types apart by recorded size alone, which works because 3, 12 and 32 differ.
    // memcpy is used since the byte buffer need not be aligned for T.
    template <typename T>
    std::vector<T> decoded() const {
        std::vector<T> out;
        for (const Event& e : events) {
            if (e.size != sizeof(T)) continue;
            T t;
            std::memcpy(&t, e.bytes, sizeof t);
            out.push_back(t);
        }
        return out;
    }
};

// Pins the sizes that decoded() relies on.
static_assert(sizeof(VyPatch::TuningEvent) == 12 && sizeof(VyPatch::NoteOnEvent) == 32);

// The patch's parent: applies and records the parameter changes a patch
// reports, as the engine instance does.
class ParentProbe : public zpDSP {
public:
    ParentProbe() : zpDSP(nullptr, nullptr) { reports.reserve(1024); }
    // Every report is recorded, but only non-negative indices are applied back to the child, so a
    // reported value takes effect as the engine would apply it.
    void onChildParameterChanged(zpDSP* child, int32_t index, float value) override {
        reports.push_back({index, value});
        if (index >= 0) child->setParameter(index, value);
    }
    struct Report {
        int32_t index;
        float value;
    };
    std::vector<Report> reports;
};

// nested is the count of later entries the part covers; a MIDI processor with 3 holds the three
// entries after it.
struct PartSetup {
    int32_t kind;
    bool receivesMidi;
    int32_t nested = 0;
    bool mute = false;
    bool solo = false;
};

constexpr int32_t kInstrument = 2;
constexpr int32_t kEffect = 4;
constexpr int32_t kPlayer = 0;
constexpr int32_t kMidiProcessor = 1;

class PatchMidiTest : public ::testing::Test {
protected:
    // A 48 kHz patch with 256-frame blocks and two-channel streams, prepared before any chain is
    // built.
    PatchMidiTest() {
        const float rate = 48000.0f;
        const int32_t block = 256;
        streamInfo.setSampleRate(&rate);
        streamInfo.setBlockSize(&block);
        streams.configure(block, 2, 2);
        patch = new VyPatch(&parent, &streamInfo, &store, &voices, &streams);
        patch->prepare(&streamInfo);
    }
    ~PatchMidiTest() override { patch->release(); }

    // Installs a chain of probe parts and lets the patch take it.
    void buildChain(const std::vector<PartSetup>& setups) {
        const auto n = static_cast<int32_t>(setups.size());
        PartChainEntry* array = PartChain::allocateArray(n);
        probes.clear();
        for (int32_t i = 0; i < n; ++i) {
            auto* probe = new MidiProbe(patch);
            auto* record = new PartRecord;
            record->module = probe;
            record->typeName = "Probe";
            record->kind = setups[i].kind;
            record->receivesMidi = setups[i].receivesMidi ? 1 : 0;
            record->mute = setups[i].mute ? 1 : 0;
            record->solo = setups[i].solo ? 1 : 0;
            record->buildParameterEntries();
            array[i].record = record;
            // Entries are marked as owning their records.
            array[i].owns = 1;
            array[i].nestedCount = setups[i].nested;
            probes.push_back(probe);
        }
        patch->installLoadedChain(array, n);
        // takePublishedChain lets the patch switch to the installed chain now, without running a
        // block.
        patch->takePublishedChain();
        // Clears whatever the probes and the parent received while the chain was taken.
        clearEvents();
    }

    void clearEvents() {
        for (MidiProbe* p : probes) p->events.clear();
        parent.reports.clear();
    }

    // Bytes that are not given stay 0, so two-byte messages reach the patch as three bytes.
    bool send(std::initializer_list<int> bytes) {
        uint8_t m[3] = {0, 0, 0};
        int i = 0;
        for (int b : bytes) m[i++] = static_cast<uint8_t>(b);
        return patch->midiEvent(m, 0, true);
    }

    // Sets a patch parameter to the normalised value of a step of its type.
    void setStep(int32_t index, int32_t step) {
        // fromStepIndex turns a step into its normalised value, so settings such as channel 3 or
        // Transpose +5 can be written as step numbers.
        patch->setParameter(index, patch->getParameterInfo(index)->type->fromStepIndex(step));
    }

    // Adds a patch-level assignment on a keyswitch slot and returns it.
    VyAssignment* assignKeyswitch(int32_t slot, int32_t parameter, int32_t mode) {
        auto* a = new VyAssignment;
        a->destination = &patch->ownRecord;
        a->parameter = parameter;
        a->mode = mode;
        patch->addAssignment(patch->assignmentSlot(AssignSourceKeyswitch, slot), a);
        return a;
    }

    zpStreamInfo streamInfo;
    content store;
    VyVoiceManager voices;
    VyStreamManager streams;
    ParentProbe parent;
    VyPatch* patch = nullptr;
    std::vector<MidiProbe*> probes;
};

// ---------------------------------------------------------------------------
// Routing of single messages

TEST_F(PatchMidiTest, MessagesReachThePartsThatTakeMidi) {
    buildChain({{kInstrument, true}, {kEffect, false}});
    // forwarded holds the three-byte messages the instrument receives. Note-ons arrive as
    // NoteOnEvent and are not in it.
    struct Case {
        const char* what;
        Bytes message;
        bool result;
        std::vector<Bytes> forwarded;  // what the instrument receives (tuning events aside)
    };
    // Forwarded messages lose their channel nibble (0x93 arrives as 0x90, 0xB1 as 0xB0), and a
    // note-on with velocity 0 stays a note-on. CC7 is taken by the default Level assignment and
    // CC38 is dropped, yet both answer true. System, data-byte and engine note-on statuses are
    // refused.
    const Case cases[] = {
        {"note-off", {0x80, 60, 10}, true, {{0x80, 60, 10}}},
        {"note-on with velocity 0 is a note-off", {0x93, 61, 0}, true, {{0x90, 61, 0}}},
        {"unassigned controller", {0xB1, 1, 64}, true, {{0xB0, 1, 64}}},
        {"controller with the default Level assignment", {0xB0, 7, 100}, true, {}},
        {"controller 38 is ignored", {0xB0, 38, 5}, true, {}},
        {"program change", {0xC5, 3, 0}, true, {{0xC0, 3, 0}}},
        {"poly pressure", {0xA0, 60, 9}, true, {{0xA0, 60, 9}}},
        {"channel pressure without assignment", {0xD2, 77, 0}, true, {{0xD0, 77, 0}}},
        {"system message", {0xF0, 1, 2}, false, {}},
        {"a data byte in place of the status", {0x30, 1, 2}, false, {}},
        {"an engine note-on status from outside", {0x10, 60, 100}, false, {}},
        {"NRPN select is forwarded", {0xB0, 99, 3}, true, {{0xB0, 99, 3}}},
        {"all notes off is forwarded", {0xB0, 123, 0}, true, {{0xB0, 123, 0}}},
        {"all sound off is forwarded", {0xB0, 120, 0}, true, {{0xB0, 120, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearEvents();
        EXPECT_EQ(patch->midiEvent(c.message.data(), 0, true), c.result);
        EXPECT_EQ(probes[0]->messages(), c.forwarded);
        // The effect does not take MIDI and receives nothing in any case.
        EXPECT_TRUE(probes[1]->events.empty());
    }
}

TEST_F(PatchMidiTest, NoteOnCarriesTranspositionAndZoneGain) {
    buildChain({{kInstrument, true}});
    // Transpose and octave travel in the event rather than in the note: 5 + 12 * -1 = -7, while
    // the note stays 60.
    setStep(23, 5);   // Transpose +5
    setStep(22, -1);  // Octave -1
    ASSERT_TRUE(send({0x90, 60, 100}));
    const auto notes = probes[0]->noteOns();
    ASSERT_EQ(notes.size(), 1u);
    // 0x10 is the engine's note-on status with channel nibble 0.
    EXPECT_EQ(notes[0].status, 0x10);
    EXPECT_EQ(notes[0].note, 60);
    EXPECT_EQ(notes[0].velocity, 100);
    EXPECT_EQ(notes[0].transposition, -7);
    EXPECT_FLOAT_EQ(notes[0].zoneGain, 1.0f);
    EXPECT_EQ(patch->heldNotes.count, 1);
}

TEST_F(PatchMidiTest, ZoneGainsFadeAndSwallowNotesOutsideTheZones) {
    buildChain({{kInstrument, true}});
    // Keys 60..72 with fades of 3 keys low and 1 key high; velocities 20..127, fade 9 low.
    setStep(28, 60);
    setStep(29, 3);
    setStep(30, 72);
    setStep(31, 1);
    setStep(32, 20);
    setStep(33, 9);
    // The gain multiplies a key factor and a velocity factor, each (distance into the zone + 1) /
    // (fade + 1). Note 60 gives 1/4 = 0.25, note 61 gives 2/4, and note 63 reaches 1. Note 72 at
    // the top with fade 1 gives 1/2. Velocity 20 gives 1/10 and 29 gives 10/10, so note 60 at
    // velocity 20 gives 0.25 * 0.1 = 0.025.
    struct Case {
        int note, velocity;
        float gain;  // 0: swallowed
    } const cases[] = {
        {59, 100, 0.0f},  {60, 100, 0.25f}, {61, 100, 0.5f}, {63, 100, 1.0f},
        {72, 100, 0.5f},  {73, 100, 0.0f},  {66, 19, 0.0f},  {66, 20, 0.1f},
        {66, 29, 1.0f},   {60, 20, 0.025f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " velocity " << c.velocity);
        clearEvents();
        EXPECT_TRUE(send({0x90, c.note, c.velocity}));
        const auto notes = probes[0]->noteOns();
        // A swallowed note leaves no note-on at all.
        if (c.gain == 0.0f) {
            EXPECT_TRUE(notes.empty());
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NEAR(notes[0].zoneGain, c.gain, 1e-6);
        }
    }
}

TEST_F(PatchMidiTest, ChannelFilterRefusesOtherChannelsButNotSystemMessages) {
    buildChain({{kInstrument, true}});
    // Channel steps count from 1, so channel 3 accepts status nibble 2 (0x92, 0xB2) and refuses
    // nibbles 0 and 5.
    setStep(20, 3);  // MIDI channel 3
    struct Case {
        Bytes message;
        bool result;
    } const cases[] = {
        {{0x92, 60, 90}, true},
        {{0x90, 60, 90}, false},
        {{0xB5, 1, 0}, false},
        {{0xB2, 1, 0}, true},
        {{0xF0, 0, 0}, false},  // passes the filter, then refused as a system message
    };
    for (const Case& c : cases) EXPECT_EQ(patch->midiEvent(c.message.data(), 0, false), c.result);
    // The count rises for every message that passes the channel filter: the two on channel 3 and
    // the system message, which is refused only afterwards.
    EXPECT_EQ(patch->receivedEventCount, 3);
}

TEST_F(PatchMidiTest, ProcessMidiOnlyAcceptsThePatchBus) {
    buildChain({{kInstrument, true}});
    setStep(21, 2);  // bus "C"
    const uint8_t note[3] = {0x90, 60, 100};
    // Bus 0 is refused and bus 2 ("C") is accepted.
    EXPECT_FALSE(patch->processMidi(note, 0, true));
    EXPECT_TRUE(patch->processMidi(note, 2, true));
    EXPECT_EQ(probes[0]->noteOns().size(), 1u);
}

TEST_F(PatchMidiTest, DisabledOrMutedPatchPlaysNoNotes) {
    buildChain({{kInstrument, true}});
    patch->setParameter(85, 1.0f);  // Disabled
    EXPECT_FALSE(send({0x90, 60, 100}));
    patch->setParameter(85, 0.0f);
    patch->setParameter(0, 1.0f);  // Mute
    EXPECT_FALSE(send({0x90, 60, 100}));
    EXPECT_TRUE(probes[0]->noteOns().empty());
    EXPECT_TRUE(send({0x80, 60, 0}));  // note-offs still go through
    EXPECT_EQ(probes[0]->messages().size(), 1u);
}

TEST_F(PatchMidiTest, InstrumentSoloLimitsNotesButNotControllers) {
    // Part 0 is a soloed instrument, part 1 an instrument that is not soloed, and part 2 a player.
    buildChain({{kInstrument, true, 0, false, true}, {kInstrument, true}, {kPlayer, true}});
    patch->instrumentSoloActive = 1;
    // With instrument solo active, the note-on goes to the soloed instrument and to the player,
    // but not to the other instrument.
    ASSERT_TRUE(send({0x90, 64, 100}));
    EXPECT_EQ(probes[0]->noteOns().size(), 1u);
    EXPECT_TRUE(probes[1]->noteOns().empty());
    EXPECT_EQ(probes[2]->noteOns().size(), 1u);

    clearEvents();
    ASSERT_TRUE(send({0xB0, 1, 20}));
    // Controllers still reach all three parts.
    for (MidiProbe* p : probes) EXPECT_EQ(p->messages(), std::vector<Bytes>({{0xB0, 1, 20}}));
}

TEST_F(PatchMidiTest, MutedMidiProcessorPassesMessagesToItsNestedParts) {
    // A MIDI processor covers every later entry; the nested player holds the
    // instrument, a muted nested instrument gets nothing.
    buildChain({{kMidiProcessor, true, 3, true}, {kPlayer, true, 1}, {kInstrument, true}, {kInstrument, true, 0, true}});
    // The muted processor gets nothing and the player, its first nested entry, takes the note. The
    // instrument inside the player is left to the player, and the muted instrument gets nothing.
    ASSERT_TRUE(send({0x90, 60, 100}));
    EXPECT_TRUE(probes[0]->events.empty());
    EXPECT_EQ(probes[1]->noteOns().size(), 1u);
    EXPECT_TRUE(probes[2]->events.empty());  // inside the player: the player's business
    EXPECT_TRUE(probes[3]->events.empty());

    clearEvents();
    // Controllers take the same path: the player receives them and the processor does not.
    ASSERT_TRUE(send({0xB0, 1, 5}));
    EXPECT_EQ(probes[1]->messages().size(), 1u);
    EXPECT_TRUE(probes[0]->events.empty());
}

TEST_F(PatchMidiTest, KeepChannelKeepsTheChannelNibble) {
    buildChain({{kInstrument, true}});
    // keepChannel keeps the low nibble: 0x92 becomes engine status 0x12, and 0xB2 arrives
    // unchanged.
    patch->keepChannel = 1;
    ASSERT_TRUE(send({0x92, 60, 100}));
    ASSERT_TRUE(send({0xB2, 1, 7}));
    const auto notes = probes[0]->noteOns();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].status, 0x12);
    EXPECT_EQ(probes[0]->messages().back(), Bytes({0xB2, 1, 7}));
}

// ---------------------------------------------------------------------------
// Pitch bend, RPNs and channel-mode messages

TEST_F(PatchMidiTest, PitchBendValuesGoToThePartsAsTuningEvents) {
    buildChain({{kInstrument, true}, {kEffect, false}});
    // The 14-bit value (msb << 7 | lsb) minus 8192 is divided by 8192 below the centre and by 8064
    // above it, clamped to 1. So 0x00,0x20 gives -4096 / 8192 = -0.5, 0x7F,0x40 gives 127 / 8064,
    // and 0x00,0x7F gives 8064 / 8064 = 1, just as 0x7F,0x7F (8191) does.
    struct Case {
        int lsb, msb;
        float bend;
    } const cases[] = {
        {0x7F, 0x7F, 1.0f}, {0x00, 0x00, -1.0f}, {0x00, 0x40, 0.0f},
        {0x7F, 0x40, 127.0f / 8064.0f}, {0x00, 0x20, -4096.0f / 8192.0f}, {0x00, 0x7F, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << c.lsb << " " << c.msb);
        clearEvents();
        EXPECT_TRUE(send({0xE0, c.lsb, c.msb}));
        for (MidiProbe* p : probes) {  // every top-level part, whatever its kind
            const auto tuning = p->tuningEvents();
            ASSERT_EQ(tuning.size(), 1u);
            EXPECT_FLOAT_EQ(tuning[0].pitchBend, c.bend);
            // Before any RPN the bend range is 2 up and 2 down.
            EXPECT_EQ(tuning[0].bendRangeUp, 2);
            EXPECT_EQ(tuning[0].bendRangeDown, 2);
            EXPECT_TRUE(p->messages().empty());  // pitch bend is not forwarded
        }
    }
}

TEST_F(PatchMidiTest, PitchBendDrivesItsControllerSlots) {
    buildChain({{kInstrument, true}});
    // Proportional assignments on the patch's own record, placed on controller slots above 127,
    // which pitch bend feeds.
    auto assign = [&](int32_t slot, int32_t parameter) {
        auto* a = new VyAssignment;
        a->destination = &patch->ownRecord;
        a->parameter = parameter;
        a->mode = AssignModeProportional;
        patch->addAssignment(patch->assignmentSlot(AssignSourceController, slot), a);
    };
    assign(128, 41);  // bend -> Smart Knob 1 (raw)
    assign(129, 42);  // bend up
    assign(130, 43);  // bend down
    ASSERT_TRUE(send({0xE0, 0x00, 0x20}));  // -0.5
    // A bend of -0.5 puts 0 on the bend-up slot and 0.5 on the bend-down slot.
    EXPECT_FLOAT_EQ(patch->getParameter(42), 0.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(43), 0.5f);
    // The last slot the bend applied is 130, the bend-down slot.
    EXPECT_EQ(patch->lastControllerSlot, 130);
    ASSERT_TRUE(send({0xE0, 0x00, 0x60}));  // +0.5
    // +0.5 is 4096 above the centre, so the bend-up slot gets 4096 / 8064 rather than 0.5.
    EXPECT_FLOAT_EQ(patch->getParameter(42), 4096.0f / 8064.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(43), 0.0f);
}

TEST_F(PatchMidiTest, RpnMessagesSetBendRangeAndFineTuneThroughTheParent) {
    buildChain({{kInstrument, true}});
    struct Step {
        Bytes message;
        bool result;
        bool forwarded;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int32_t index;  // parameter reported to the parent (-1: none)
        float value;
        int bendRange;  // expected afterwards
    } const cases[] = {
        {"RPN 0, data entry 12",
         {{{0xB0, 101, 0}, true, false}, {{0xB0, 100, 0}, true, false}, {{0xB0, 6, 12}, true, true}},
         26, 0.5f, 12},
        {"RPN 0, data entry 30 is limited to 24",
         {{{0xB0, 101, 0}, true, false}, {{0xB0, 100, 0}, true, false}, {{0xB0, 6, 30}, true, true}},
         26, 1.0f, 24},
        {"increment after data entry 5",
         {{{0xB0, 101, 0}, true, false}, {{0xB0, 100, 0}, true, false}, {{0xB0, 6, 5}, true, true},
          {{0xB0, 96, 0}, true, false}},
         26, 6.0f / 24.0f, 6},
        {"decrement after data entry 5",
         {{{0xB0, 101, 0}, true, false}, {{0xB0, 100, 0}, true, false}, {{0xB0, 6, 5}, true, true},
          {{0xB0, 97, 0}, true, false}},
         26, 4.0f / 24.0f, 4},
        {"RPN 1 fine tuning",
         {{{0xB0, 101, 0}, true, false}, {{0xB0, 100, 1}, true, false}, {{0xB0, 6, 96}, true, true}},
         25, 0.75f, 2},
        {"NRPN deselects the RPN",
         {{{0xB0, 101, 0}, true, false}, {{0xB0, 100, 0}, true, false}, {{0xB0, 99, 0}, true, true},
          {{0xB0, 6, 12}, true, true}},
         -1, 0.0f, 2},
        {"increment without an RPN is not consumed",
         {{{0xB0, 96, 0}, false, false}},
         -1, 0.0f, 2},
    };
    // CC101 and CC100 select the RPN, CC6 enters data, CC96 and CC97 step it, and CC99 selects an
    // NRPN; only data entry and the NRPN select are forwarded. Bend-range data maps to n / 24 (12
    // gives 0.5, 30 is limited to 24 and gives 1.0, and 5 + 1 gives 6/24), while RPN 1 data 96
    // maps to 96 / 128 = 0.75.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0x3FFF stands for no RPN selected, which is what reset all controllers leaves. Bend
        // ranges start at 0.1 and fine tune at 0.5, so every case's entry is a change that gets
        // reported.
        patch->rpnNumber = 0x3FFF;
        patch->setParameter(26, 0.1f);
        patch->setParameter(27, 0.1f);
        patch->setParameter(25, 0.5f);
        clearEvents();
        size_t forwardedCount = 0;
        for (const Step& s : c.steps) {
            EXPECT_EQ(patch->midiEvent(s.message.data(), 0, true), s.result);
            if (s.forwarded) ++forwardedCount;
            // Checked after each step, so the running count shows exactly which steps were
            // forwarded.
            EXPECT_EQ(probes[0]->messages().size(), forwardedCount);
        }
        // The last value reported for the parameter (and for bend down with bend up).
        auto lastReport = [&](int32_t index) {
            float v = -1.0f;
            for (const auto& r : parent.reports)
                if (r.index == index) v = r.value;
            return v;
        };
        if (c.index >= 0) {
            EXPECT_FLOAT_EQ(lastReport(c.index), c.value);
        } else {
            EXPECT_TRUE(parent.reports.empty());
        }
        // A bend-range entry sets bend up and bend down alike, so parameter 27 reports the same
        // value.
        if (c.index == 26) {
            EXPECT_FLOAT_EQ(lastReport(27), c.value);
        }
        // The ranges follow the parameters that the parent applied back.
        EXPECT_EQ(patch->bendRangeUp, c.bendRange);
        EXPECT_EQ(patch->bendRangeDown, c.bendRange);
    }
}

TEST_F(PatchMidiTest, UnchangedRpnValueIsSetWithoutTheParent) {
    buildChain({{kInstrument, true}});
    // Both ranges already hold 0.5, that is 12 of 24, so data entry 12 reports nothing yet still
    // sets the range.
    patch->setParameter(26, 0.5f);
    patch->setParameter(27, 0.5f);
    send({0xB0, 101, 0});
    send({0xB0, 100, 0});
    send({0xB0, 6, 12});
    EXPECT_TRUE(parent.reports.empty());
    EXPECT_EQ(patch->bendRangeUp, 12);
}

TEST_F(PatchMidiTest, ChannelModeMessages) {
    buildChain({{kInstrument, true}});
    setStep(20, 2);  // MIDI channel 2: the patch's own messages use channel nibble 1
    struct Case {
        const char* what;
        Bytes message;
        std::vector<Bytes> forwarded;
        int32_t monoReport;  // -1: none, else 1000 * the value reported for MonoMode
        bool clearsHeldNotes;
    } const cases[] = {
        {"reset all controllers",
         {0xB1, 121, 0},
         {{0xB0, 1, 0}, {0xB0, 64, 0}, {0xB0, 66, 0}, {0xB0, 67, 0}, {0xB0, 11, 127}, {0xD0, 0, 0}},
         -1, false},
        {"local control is an ordinary controller", {0xB1, 122, 0}, {{0xB0, 122, 0}}, -1, false},
        {"omni off", {0xB1, 124, 0}, {{0xB0, 123, 0}}, -1, true},
        {"omni on", {0xB1, 125, 0}, {{0xB0, 123, 0}}, -1, true},
        {"mono on", {0xB1, 126, 0}, {{0xB0, 123, 0}}, 1000, true},
        {"poly on", {0xB1, 127, 0}, {{0xB0, 123, 0}}, 500, true},
    };
    // Reset all controllers sends 0 to modulation, sustain, CC66 and CC67, 127 to expression and 0
    // to channel pressure. Local control passes as an ordinary controller. Omni off, omni on, mono
    // on and poly on each become all notes off and clear held notes; mono on and poly on also
    // report MonoMode as 1.0 and 0.5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from MonoMode 0, a selected RPN 0 and one held note, so clearing,
        // reporting and the RPN reset all become visible.
        patch->setParameter(36, 0.0f);
        patch->rpnNumber = 0;
        send({0x91, 40, 100});
        clearEvents();
        EXPECT_TRUE(patch->midiEvent(c.message.data(), 0, true));
        EXPECT_EQ(probes[0]->messages(), c.forwarded);
        int32_t reported = -1;
        for (const auto& r : parent.reports)
            if (r.index == 36) reported = static_cast<int32_t>(r.value * 1000.0f + 0.5f);
        EXPECT_EQ(reported, c.monoReport);
        EXPECT_EQ(patch->heldNotes.count, c.clearsHeldNotes ? 0 : 1);
        // Reset all controllers also deselects the RPN and bends back to the centre.
        if (c.message[1] == 121) {
            EXPECT_EQ(patch->rpnNumber, 0x3FFF);
            const auto tuning = probes[0]->tuningEvents();  // the bend back to the centre
            ASSERT_EQ(tuning.size(), 1u);
            EXPECT_FLOAT_EQ(tuning[0].pitchBend, 0.0f);
        }
    }
}

// ---------------------------------------------------------------------------
// Keyswitches

TEST_F(PatchMidiTest, KeyswitchWithAssignmentsSelectsAndReleases) {
    buildChain({{kInstrument, true}});
    // Sets the first keyswitch key and turns keyswitch MIDI on.
    patch->setKeyswitchStartFromNote(24);
    ASSERT_EQ(patch->keyswitchStartNote, 24);
    ASSERT_TRUE(patch->keyswitchMidi);
    // Slot 6 is key 24 + 6 = 30.
    assignKeyswitch(6, 41, AssignModeHeld);  // key 30 holds Smart Knob 1 at max while pressed

    EXPECT_TRUE(send({0x90, 30, 100}));
    EXPECT_TRUE(probes[0]->events.empty());
    // Parameter 80 holds the selected key as (slot + 1) / 32.
    EXPECT_FLOAT_EQ(patch->getParameter(80), 7.0f / 32.0f);  // keyswitch 6 selected
    EXPECT_FLOAT_EQ(patch->getParameter(41), 1.0f);

    EXPECT_TRUE(send({0x80, 30, 0}));
    EXPECT_TRUE(probes[0]->events.empty());
    EXPECT_FLOAT_EQ(patch->getParameter(41), 0.0f);
    // A keyswitch press never counts as a held note.
    EXPECT_EQ(patch->heldNotes.count, 0);

    // Keys outside the 32 keyswitch keys play as notes.
    EXPECT_TRUE(send({0x90, 24 + 32, 100}));
    EXPECT_EQ(probes[0]->noteOns().size(), 1u);
}

TEST_F(PatchMidiTest, NamedKeyswitchWithoutAssignmentsIsSilent) {
    buildChain({{kInstrument, true}});
    patch->setKeyswitchStartFromNote(24);
    // A name alone makes key 26 a keyswitch: it selects slot 2 (3/32), and neither its press nor
    // its release reaches the part.
    patch->setSlotName(AssignSourceKeyswitch, 2, "Legato");
    EXPECT_TRUE(send({0x90, 26, 90}));
    EXPECT_FLOAT_EQ(patch->getParameter(80), 3.0f / 32.0f);
    EXPECT_TRUE(send({0x80, 26, 0}));
    EXPECT_TRUE(probes[0]->events.empty());
    // An unnamed key without assignments plays.
    EXPECT_TRUE(send({0x90, 27, 90}));
    EXPECT_EQ(probes[0]->noteOns().size(), 1u);
}

TEST_F(PatchMidiTest, KeyswitchesFromTheRingWorkWithKeyswitchMidiOff) {
    buildChain({{kInstrument, true}});
    patch->setKeyswitchStartFromNote(24);
    patch->setParameter(79, 0.0f);  // keyswitch MIDI off: played notes are plain notes
    patch->setSlotName(AssignSourceKeyswitch, 1, "Staccato");
    // With parameter 79 at 0 the same key plays as a note and selects nothing.
    EXPECT_TRUE(send({0x90, 25, 90}));
    EXPECT_EQ(probes[0]->noteOns().size(), 1u);
    EXPECT_FLOAT_EQ(patch->getParameter(80), 0.0f);

    const uint8_t queued[3] = {0x90, 25, 90};
    // The same bytes queued in the ring are taken as a keyswitch at update all the same, selecting
    // slot 1 (2/32).
    ASSERT_TRUE(patch->queueMidiMessage(queued));
    patch->update();
    EXPECT_FLOAT_EQ(patch->getParameter(80), 2.0f / 32.0f);
}

// ---------------------------------------------------------------------------
// Update step and ring

TEST_F(PatchMidiTest, UpdateSendsTuningAndSettingsToEveryPart) {
    // A player covering the instrument after it, followed by an effect.
    buildChain({{kPlayer, true, 1}, {kInstrument, true}, {kEffect, false}});
    patch->setParameter(26, 0.5f);  // bend up 12: raises the tuning counter
    patch->setParameter(36, 1.0f);  // mono mode: raises the settings counter
    // Both changes mark the patch dirty, and update clears the flag.
    ASSERT_TRUE(patch->dirty.load());
    for (MidiProbe* p : probes) p->settingsBlocks = 0;
    patch->update();
    EXPECT_FALSE(patch->dirty.load());
    EXPECT_EQ(probes[0]->tuningEvents().size(), 1u);
    // Tuning goes only to top-level parts, the effect included, while settings blocks also reach
    // nested parts.
    EXPECT_TRUE(probes[1]->tuningEvents().empty());  // nested: not top level
    EXPECT_EQ(probes[2]->tuningEvents().size(), 1u);
    EXPECT_EQ(probes[0]->tuningEvents()[0].bendRangeUp, 12);
    for (MidiProbe* p : probes) EXPECT_EQ(p->settingsBlocks, 1);  // nested ones included
    EXPECT_EQ(patch->partSettings.monoMode, 2);
}

TEST_F(PatchMidiTest, DerivedSettingsFollowTheLfoDestinations) {
    buildChain({{kInstrument, true}});
    patch->setParameter(57, 0.75f);  // LFO1 source mix: primary 10
    patch->setParameter(58, 0.8f);   // LFO1 "Amp"
    patch->setParameter(70, 0.9f);   // LFO2 source mix above 0.5
    patch->setParameter(71, 1.0f);   // LFO2 "Pan"
    patch->setParameter(72, 0.25f);  // LFO2 depth
    patch->update();
    EXPECT_EQ(patch->partSettings.lfo1AmplitudeMode, 4);
    EXPECT_EQ(patch->partSettings.lfo2AmplitudeMode, 0);
    // With depth 0.25 and mix 0.9: (0.5 - 0.25) * (2 * 0.9 - 1) = 0.25 * 0.8 = 0.2.
    EXPECT_NEAR(patch->partSettings.panModulationOffset, (0.5f - 0.25f) * (2.0f * 0.9f - 1.0f), 1e-6);
}

TEST_F(PatchMidiTest, ChangingTheBusReleasesHeldNotesInTheNextBlock) {
    buildChain({{kInstrument, true}});
    send({0x90, 60, 100});
    send({0x90, 64, 100});
    clearEvents();
    setStep(21, 1);  // bus B, omni
    // The bus change only flags the release; the note-offs go out at the next update.
    EXPECT_TRUE(patch->releaseHeldNotes.load());
    patch->update();
    // Held notes are released last pressed first, with velocity 64, and followed by sustain off.
    EXPECT_EQ(probes[0]->messages(),
              std::vector<Bytes>({{0x80, 64, 64}, {0x80, 60, 64}, {0xB0, 64, 0}}));
    EXPECT_EQ(patch->heldNotes.count, 0);
}

TEST_F(PatchMidiTest, ChangingTheChannelReleasesHeldNotesOnThatChannel) {
    buildChain({{kInstrument, true}});
    patch->keepChannel = 1;
    send({0x94, 60, 100});
    clearEvents();
    // Moving to channel 5 releases the note on nibble 4, where it was played, which keepChannel
    // preserved.
    setStep(20, 5);
    patch->update();
    EXPECT_EQ(probes[0]->messages(), std::vector<Bytes>({{0x84, 60, 64}, {0xB4, 64, 0}}));
}

TEST_F(PatchMidiTest, QueuedMessagesArePlayedInOrderAtTheNextBlock) {
    buildChain({{kInstrument, true}});
    setStep(20, 4);  // channel 4: queued messages get channel nibble 3
    // Runs the channel change's update first, so whatever it sends is cleared before counting.
    patch->update();
    clearEvents();
    const int32_t received = patch->receivedEventCount;
    std::vector<Bytes> expected;
    // 31 controllers cycling through 20..29, each carrying its index as its value, so the order is
    // visible.
    for (int i = 0; i < 31; ++i) {
        const uint8_t m[3] = {0xB0, static_cast<uint8_t>(20 + (i % 10)), static_cast<uint8_t>(i)};
        ASSERT_TRUE(patch->queueMidiMessage(m));
        expected.push_back({0xB0, m[1], m[2]});
    }
    // Queued messages wait for the next block.
    EXPECT_TRUE(probes[0]->events.empty());
    float* io[8] = {};
    uint32_t flags = 0;
    patch->process(ProcessBlockArgs{io, io, 0, &flags, 0});  // a block of 0 frames still updates
    EXPECT_EQ(probes[0]->messages(), expected);
    // Each message played from the ring counts as received.
    EXPECT_EQ(patch->receivedEventCount - received, 31);
}

TEST_F(PatchMidiTest, RingEntryAddressedToAPartPlaysOnlyThatPart) {
    buildChain({{kInstrument, true}, {kInstrument, true}});
    // An entry whose first byte is not a status byte. This one reaches only the second part, as a
    // note-on for 62.
    const uint8_t toSecond[3] = {1, 62, 80};
    ASSERT_TRUE(patch->queueMidiMessage(toSecond));
    patch->update();
    EXPECT_TRUE(probes[0]->noteOns().empty());
    EXPECT_TRUE(probes[0]->messages().empty());
    ASSERT_EQ(probes[1]->noteOns().size(), 1u);
    EXPECT_EQ(probes[1]->noteOns()[0].note, 62);

    // Velocity 0 ends the note: the part receives 0x90 62 0 and the held count drops to 0.
    const uint8_t offSecond[3] = {1, 62, 0};
    ASSERT_TRUE(patch->queueMidiMessage(offSecond));
    patch->update();
    EXPECT_EQ(probes[1]->messages().back(), Bytes({0x90, 62, 0}));
    EXPECT_EQ(patch->heldNotes.count, 0);
}

TEST_F(PatchMidiTest, MutingQueuesAllSoundOff) {
    buildChain({{kInstrument, true}});
    // The mute is turned into an all sound off (CC120), which the part receives at update.
    patch->setParameter(0, 1.0f);
    patch->update();
    EXPECT_EQ(probes[0]->messages(), std::vector<Bytes>({{0xB0, 120, 0}}));
}

TEST_F(PatchMidiTest, TheMidiPathAllocatesNothing) {
    buildChain({{kMidiProcessor, true, 1, true}, {kInstrument, true}, {kEffect, false}});
    // The assignment, the slot name and the chain are set up before the scope, since setting them
    // up may allocate.
    auto* a = new VyAssignment;
    a->destination = &patch->ownRecord;
    a->parameter = 3;
    patch->addAssignment(patch->assignmentSlot(AssignSourceController, 20), a);
    patch->setSlotName(AssignSourceKeyswitch, 0, "Key");
    const uint8_t queued[3] = {0xB0, 1, 2};

    // Every allocation from here on is counted. The run covers notes, a named keyswitch key, an
    // assigned controller, an RPN entry, reset all controllers, pitch bend, channel pressure, a
    // queued message and a bus change released at update.
    rux::test::AllocationScope scope;
    send({0x90, 60, 100});
    send({0x90, 36, 100});  // keyswitch
    send({0xB0, 20, 64});   // assigned controller
    send({0xB0, 101, 0});
    send({0xB0, 100, 0});
    send({0xB0, 6, 12});
    send({0xB0, 121, 0});
    send({0xE0, 0x7F, 0x7F});
    send({0xD0, 30, 0});
    send({0x80, 60, 0});
    patch->queueMidiMessage(queued);
    patch->setParameter(21, 0.5f);  // release held notes in the update step
    patch->update();
    EXPECT_EQ(scope.allocations(), 0u);
    // Confirms that the messages actually reached the instrument, so zero allocations is not the
    // result of nothing happening.
    EXPECT_FALSE(probes[1]->events.empty());
}

// Random and malformed bytes: whatever arrives, nothing is read or written
// outside the patch's tables.
TEST_F(PatchMidiTest, RandomBytesNeverCrash) {
    buildChain({{kMidiProcessor, true, 2}, {kPlayer, true, 1}, {kInstrument, true}, {kEffect, false},
                {kInstrument, true, 0, true}});
    // Keyswitch keys start at note 0, with every third one named and slot 5 toggling Smart Knob 1.
    patch->setKeyswitchStartFromNote(0);
    for (int k = 0; k < 32; k += 3) patch->setSlotName(AssignSourceKeyswitch, k, "K");
    assignKeyswitch(5, 41, AssignModeToggle);
    rux::platform::Random random(1234);
    auto byte = [&] { return static_cast<uint8_t>(random.next() & 0xFF); };
    for (int i = 0; i < 50000; ++i) {
        // Exactly three bytes on the heap, so a read beyond them is caught by
        // the address sanitizer.
        std::unique_ptr<uint8_t[]> m(new uint8_t[3]{byte(), byte(), byte()});
        // Every seventh message gets the status bit set, so real status bytes come up often.
        if (i % 7 == 0) m[0] = static_cast<uint8_t>(0x80 | m[0]);
        // Bus 1 about one time in three and bus 0 otherwise, so the bus check sees random input
        // too.
        patch->processMidi(m.get(), random.next() % 3 == 0 ? 1 : 0, (i & 1) != 0);
        if (i % 97 == 0) {
            // Every 97th message also goes through the ring and an update.
            patch->queueMidiMessage(m.get());
            patch->update();
        }
        // A random MIDI channel every 1000 messages keeps the channel filter changing.
        if (i % 1000 == 0) patch->setParameter(20, random.nextUnit());
    }
    // Drops what the probes recorded, which is capped at their reserved capacity.
    for (MidiProbe* p : probes) p->events.clear();
    SUCCEED();
}

// ---------------------------------------------------------------------------
// The ring on its own

TEST(PatchMidiRing, KeepsOrderAndDropsWhenFull) {
    PatchMidiRing ring;
    // Fills the ring to kSize, after which the next push is refused.
    for (uint32_t i = 0; i < PatchMidiRing::kSize; ++i) {
        const uint8_t m[3] = {0x90, static_cast<uint8_t>(i), 1};
        ASSERT_TRUE(ring.push(m));
    }
    const uint8_t extra[3] = {0x80, 99, 0};
    EXPECT_FALSE(ring.push(extra));
    EXPECT_EQ(ring.waiting(), PatchMidiRing::kSize);

    // pop writes four bytes: the three pushed, then a fourth that is 0 for these entries.
    uint8_t entry[4];
    ASSERT_TRUE(ring.pop(entry));
    EXPECT_EQ(entry[1], 0);
    // Popping one entry frees exactly one slot.
    EXPECT_TRUE(ring.push(extra));  // one slot free again
    for (uint32_t i = 1; i < PatchMidiRing::kSize; ++i) {
        ASSERT_TRUE(ring.pop(entry));
        EXPECT_EQ(entry[1], i);
    }
    ASSERT_TRUE(ring.pop(entry));
    EXPECT_EQ(entry[0], 0x80);
    EXPECT_EQ(entry[3], 0);
    EXPECT_FALSE(ring.pop(entry));

    ring.push(extra);
    // clear drops the waiting entry, leaving nothing to pop.
    ring.clear();
    EXPECT_FALSE(ring.pop(entry));
    EXPECT_EQ(ring.waiting(), 0u);
}

// Several producers push while the consumer drains: every message that was
// accepted arrives exactly once, each producer's messages in order, and
// pushes into a full ring are refused, not lost inside the ring.
TEST(PatchMidiRing, SeveralProducersAndOneConsumer) {
    PatchMidiRing ring;
    constexpr int kProducers = 4;
    // 20000 needs more than 14 bits, so the counter carried in bytes 1 and 2 wraps and is compared
    // as next & 0x3FFF.
    constexpr int kMessages = 20000;
    std::atomic<int> running{kProducers};
    std::atomic<long> accepted{0};
    std::atomic<long> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kMessages;) {
                // The producer index goes in the status nibble, and its counter is split into 7
                // bits in byte 1 and 7 bits in byte 2.
                const uint8_t m[3] = {static_cast<uint8_t>(0x90 + p), static_cast<uint8_t>(i & 0x7F),
                                      static_cast<uint8_t>((i >> 7) & 0x7F)};
                if (ring.push(m)) {
                    ++accepted;
                    ++i;
                } else {
                    ++refused;  // full: the consumer has not caught up; try again
                    std::this_thread::yield();
                }
            }
            --running;
        });
    }
    int next[kProducers] = {};
    long popped = 0;
    bool ordered = true;
    uint8_t entry[4];
    for (;;) {
        // Seen before the last drain: once every producer is done, that drain takes the rest.
        const bool finished = running.load() == 0;
        while (ring.pop(entry)) {
            const int p = entry[0] - 0x90;
            const int i = entry[1] | (entry[2] << 7);
            // An unknown producer, or a gap or repeat in one producer's sequence, marks the run as
            // unordered.
            if (p < 0 || p >= kProducers || i != (next[p] & 0x3FFF)) ordered = false;
            if (p >= 0 && p < kProducers) ++next[p];
            ++popped;
        }
        if (finished) break;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_FALSE(ring.pop(entry));
    EXPECT_TRUE(ordered);
    EXPECT_EQ(popped, accepted.load());
    // Producers retry until each push is accepted, so every message arrives: 4 * 20000 in all.
    EXPECT_EQ(popped, static_cast<long>(kProducers) * kMessages);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kMessages);
}

// The patch's producers (the GUI keyboard and the mute switch) on two threads
// while the audio thread runs blocks: nothing is lost except what a full ring
// refuses, and nothing is corrupted.
TEST_F(PatchMidiTest, TwoProducersQueueWhileBlocksRun) {
    buildChain({{kInstrument, true}});
    std::atomic<bool> done{false};
    std::atomic<long> accepted{0};
    // Each producer queues 3000 controller messages and counts those the ring accepts.
    auto producer = [&](uint8_t controller) {
        for (int i = 0; i < 3000; ++i) {
            const uint8_t m[3] = {0xB0, controller, static_cast<uint8_t>(i & 0x7F)};
            if (patch->queueMidiMessage(m)) ++accepted;
            if (i % 16 == 0) std::this_thread::yield();
        }
    };
    std::thread a(producer, uint8_t{21});
    std::thread b(producer, uint8_t{22});
    // The audio thread runs empty blocks, each of which plays what the ring holds.
    std::thread audio([&] {
        float* io[8] = {};
        while (!done.load()) {
            uint32_t flags = 0;
            patch->process(ProcessBlockArgs{io, io, 0, &flags, 0});
        }
    });
    a.join();
    b.join();
    done = true;
    audio.join();
    // A final update plays whatever was queued after the last block.
    patch->update();
    const auto messages = probes[0]->messages();
    // As many messages arrive as were accepted, and each one is an untouched controller 21 or 22.
    EXPECT_EQ(static_cast<long>(messages.size()), accepted.load());
    for (const Bytes& m : messages) ASSERT_TRUE(m[0] == 0xB0 && (m[1] == 21 || m[1] == 22));
}

} // namespace

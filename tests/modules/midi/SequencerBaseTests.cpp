// The sequencer base: the due-ordered event queue, block cutting with the
// song position following the pieces, scheduler commands, the trigger guard
// and swing.

#include <gtest/gtest.h>

#include <vector>

#include "engine/VyModuleCreate.h"
#include "modules/midi/VyMidiPartArp.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

// Sends each due event at its sample and remembers where and when it was handled.
class QueueProbe : public VyMidiPartArp {
public:
    using VyMidiPartArp::VyMidiPartArp;

    // processScheduled cuts the block at each due event and calls handleScheduledEvent there, as
    // the block-cutting test shows.
    int32_t process(const ProcessBlockArgs& args) override { return processScheduled(args); }

    // An incoming note schedules a note-on 100 samples later and its
    // note-off 1000 + key samples later.
    bool midiEvent(const uint8_t* message, int32_t, bool) override {
        // Only engine note events (first byte 0x10) schedule anything. Every other message is
        // accepted and ignored.
        if (!message || message[0] != 0x10) return true;
        // The key is used as the tag. The note-off's due grows with the key; for key 48 it is 1048
        // samples after the input, which gives the 5000 + 1000 + 48 checked below.
        sendEvent(ScheduledEvent::raw(0x90, message[1], 100, 100, message[1]));
        sendEvent(ScheduledEvent::raw(0x80, message[1], 0, 1000 + message[1], message[1]));
        return true;
    }

    // Each handled head is recorded with its offset, kind, tag and the song position at that
    // moment. A raw entry is forwarded from bytes + 1, past its kind byte, and a note entry whole.
    // A cancelled entry is only recorded. popHead is needed in every case, or the same head would
    // come up again.
    void handleScheduledEvent(int32_t sampleOffset) override {
        ScheduledEvent* e = headEvent();
        handled.push_back({sampleOffset, e->kind(), e->tag(),
                           getStreamInfo()->getSongPosition()});
        if (e->kind() == ScheduledEvent::kRaw) forwardMidiEvent(e->bytes + 1);
        else if (e->kind() == ScheduledEvent::kNote) forwardMidiEvent(e->bytes);
        popHead();
    }

    struct Handled {
        int32_t offset;
        uint8_t kind;
        int32_t tag;
        double songPosition;
    };
    std::vector<Handled> handled;
};

// Called by each rig and again before the block-size test, so that QueueProbe can be added by
// name.
void registerQueueProbe() {
    registerModuleType("QueueProbe", createModuleUnder<QueueProbe>, ModuleKindMidiProcessor);
}

// The probe feeds the recorder. One 256-frame block is rendered after prepare, so later absolute
// samples start at 256, as in 256 + 100 below.
struct QueueRig {
    QueueRig() {
        registerQueueProbe();
        probe = rig.add<QueueProbe>("QueueProbe", 1);
        recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.prepare();
        rig.render(256);
        recorder->clear();
    }
    MidiRig rig;
    QueueProbe* probe = nullptr;
    RecordingModule* recorder = nullptr;
};

using Events = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

// Pending entries that are not cancelled: (kind, tag, due).
std::vector<std::tuple<int, int, int>> live(const VyMidiPartArp& q) {
    // Cancelled entries keep their slot in the pending list, so they are filtered out here.
    std::vector<std::tuple<int, int, int>> out;
    for (int32_t i = 0; i < q.pendingCount(); ++i) {
        const ScheduledEvent* e = q.pendingEvent(i);
        if (e->kind() != ScheduledEvent::kCancelled) out.emplace_back(e->kind(), e->tag(), e->due());
    }
    return out;
}

// An event due at 100 splits the 256-frame block into 100 + 156 frames for the recorder. The
// second piece sees the song position advanced by 100 × beats per sample. The logged sample is 256
// + 100 = 356.
TEST(SequencerQueue, BlockIsCutAtTheDueEventAndTheSongPositionFollowsThePieces) {
    QueueRig q;
    const double p0 = 8.0;
    q.rig.stream().setSongPosition(p0);
    const double bps = q.rig.info().getBeatsPerSample();
    q.recorder->clear();

    // Due at 100 in a block of 256.
    q.probe->sendEvent(ScheduledEvent::raw(0x90, 60, 100, 100, 7));
    q.rig.render(256);
    ASSERT_EQ(q.recorder->processCalls.size(), 2u);
    EXPECT_EQ(q.recorder->processCalls[0].frames, 100);
    EXPECT_EQ(q.recorder->processCalls[1].frames, 156);
    EXPECT_DOUBLE_EQ(q.recorder->processCalls[0].songPosition, p0);
    EXPECT_DOUBLE_EQ(q.recorder->processCalls[1].songPosition, p0 + 100 * bps);
    EXPECT_EQ(q.rig.info().getSongPosition(), p0) << "restored after the block";
    EXPECT_EQ(q.recorder->events(), (Events{{256 + 100, {0x90, 60, 100}}}));

    // Due exactly at the block length: handled at 0 of the next block.
    q.recorder->clear();
    // A due equal to the block length is outside this block. It is handled at offset 0 of the next
    // one: 256 warm-up + 256 + 256 = 768.
    q.probe->sendEvent(ScheduledEvent::raw(0x80, 60, 0, 256, 7));
    q.rig.render(256);
    EXPECT_TRUE(q.recorder->log.empty());
    q.rig.render(256);
    EXPECT_EQ(q.recorder->events(), (Events{{768, {0x80, 60, 0}}}));
    EXPECT_EQ(q.probe->handled.back().offset, 0);
}

// The entry due at 10 goes out first (266) although it was sent third. The three entries due at 50
// keep their sending order at 306, so the note-off still precedes its re-strike.
TEST(SequencerQueue, EqualDueOffsetsKeepSchedulingOrderAfterAnEarlierInsert) {
    QueueRig q;
    q.probe->sendEvent(ScheduledEvent::raw(0x80, 60, 0, 50, 1));   // a note-off ...
    q.probe->sendEvent(ScheduledEvent::raw(0x90, 60, 99, 50, 2));  // ... and its re-strike
    q.probe->sendEvent(ScheduledEvent::raw(0x90, 40, 99, 10, 3));  // earlier, inserted afterwards
    q.probe->sendEvent(ScheduledEvent::raw(0x90, 41, 99, 50, 4));
    q.rig.render(256);
    EXPECT_EQ(q.recorder->events(), (Events{{266, {0x90, 40, 99}},
                                            {306, {0x80, 60, 0}},
                                            {306, {0x90, 60, 99}},
                                            {306, {0x90, 41, 99}}}));
}

// The flush cancels the note due at 300 and moves both note-offs (400, 500) to 300. In the second
// block the cancelled entry comes up at 300 − 256 = 44, followed by the two note-offs, and the
// queue ends empty.
TEST(SequencerQueue, FlushMakesNoteOffsDueRightAfterTheCancelledNote) {
    QueueRig q;
    uint8_t note[32] = {0x10, 62, 100};
    q.probe->sendEvent(ScheduledEvent::note(note, 300, 1));
    q.probe->sendEvent(ScheduledEvent::raw(0x80, 60, 0, 400, 2));
    q.probe->sendEvent(ScheduledEvent::raw(0x80, 64, 0, 500, 3));
    q.probe->sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::FlushNoteOffs, 0});
    q.rig.render(256);
    EXPECT_TRUE(q.recorder->log.empty());
    q.rig.render(256);
    EXPECT_EQ(q.recorder->events(), (Events{{256 + 300, {0x80, 60, 0}}, {256 + 300, {0x80, 64, 0}}}));
    ASSERT_EQ(q.probe->handled.size(), 3u);
    EXPECT_EQ(q.probe->handled[0].kind, ScheduledEvent::kCancelled) << "dropped at its own due offset";
    EXPECT_EQ(q.probe->handled[0].offset, 44);
    EXPECT_EQ(q.probe->pendingCount(), 0);
}

// The queue holds 512 entries. Scheduling a 513th drops the earliest pending one (tag 0), leaving
// tags 1 to 512. A first byte of unknown kind (0x55) changes nothing.
TEST(SequencerQueue, The513thEventReplacesTheEarliestPending) {
    QueueRig q;
    for (int i = 0; i < 513; ++i) q.probe->scheduleEvent(ScheduledEvent::raw(0x90, 1, 1, 1000 + i, i).bytes);
    EXPECT_EQ(q.probe->pendingCount(), 512);
    EXPECT_EQ(q.probe->pendingEvent(0)->tag(), 1) << "tag 0 (the earliest) is gone";
    EXPECT_EQ(q.probe->pendingEvent(511)->tag(), 512);
    // Other kinds are ignored.
    const uint8_t unknown[16] = {0x55};
    q.probe->scheduleEvent(unknown);
    EXPECT_EQ(q.probe->pendingEvent(0)->tag(), 1);
}

// Every sub-code on the same mixed queue: which entries stay live, with their due offsets.
TEST(SequencerQueue, SchedulerCommandsOnAMixedQueue) {
    using Live = std::vector<std::tuple<int, int, int>>;
    // These are the kind bytes the live entries report.
    const int note = 0x10, bend = 0x30, raw = 0x80, automation = 0xA0;
    struct Case {
        int subCode, argument;
        Live expected;
    };
    // Read from the expectations: sub-code 0 leaves nothing live; 1 with argument 1 cancels both
    // tag-1 entries; 2 keeps only the note-offs; 4 keeps them and makes them due at 0; 3 and 5
    // cancel the note-off of the key given as argument; 6 keeps raw entries; 7 zeroes the
    // note-offs' due and keeps the raw note-on; 8 cancels tag 3; 9 leaves all live.
    const Case cases[] = {
        {0, 0, {}},
        {1, 1, {{bend, 2, 20}, {raw, 3, 30}, {raw, 3, 40}, {raw, 4, 60}}},
        {2, 0, {{raw, 3, 30}, {raw, 4, 60}}},
        {3, 60, {{note, 1, 10}, {bend, 2, 20}, {raw, 3, 40}, {automation, 1, 50}, {raw, 4, 60}}},
        {4, 0, {{raw, 3, 0}, {raw, 4, 0}}},
        {5, 60, {{note, 1, 10}, {bend, 2, 20}, {raw, 3, 40}, {automation, 1, 50}, {raw, 4, 60}}},
        {5, 64, {{note, 1, 10}, {bend, 2, 20}, {raw, 3, 30}, {raw, 3, 40}, {automation, 1, 50}}},
        {6, 0, {{raw, 3, 30}, {raw, 3, 40}, {raw, 4, 60}}},
        {7, 0, {{raw, 3, 0}, {raw, 3, 40}, {raw, 4, 0}}},
        {8, 3, {{note, 1, 10}, {bend, 2, 20}, {automation, 1, 50}, {raw, 4, 60}}},
        {9, 0, {{note, 1, 10}, {bend, 2, 20}, {raw, 3, 30}, {raw, 3, 40}, {automation, 1, 50}, {raw, 4, 60}}},
    };
    for (const Case& c : cases) {
        QueueRig q;
        uint8_t noteEvent[32] = {0x10, 50, 100};
        const uint8_t three[3] = {1, 2, 3};
        q.probe->sendEvent(ScheduledEvent::note(noteEvent, 10, 1));
        q.probe->sendEvent(ScheduledEvent::pitchBend(0.5f, 20, 2));
        q.probe->sendEvent(ScheduledEvent::raw(0x80, 60, 0, 30, 3));
        q.probe->sendEvent(ScheduledEvent::raw(0x90, 60, 90, 40, 3));
        q.probe->sendEvent(ScheduledEvent::automation(three, 50, 1));
        q.probe->sendEvent(ScheduledEvent::raw(0x80, 64, 0, 60, 4));
        // The command goes through the same sendEvent path as the events it acts on.
        q.probe->sendEvent(SchedulerCommand{ScheduledEvent::kCommand, static_cast<uint8_t>(c.subCode),
                                            static_cast<uint8_t>(c.argument)});
        EXPECT_EQ(live(*q.probe), c.expected) << "sub-code " << c.subCode << " argument " << c.argument;
        if (c.subCode != 0) {
            EXPECT_EQ(q.probe->pendingCount(), 6) << "cancelled entries keep their place";
        }
    }
}

// Five inputs each give one note-on 100 samples later and one note-off, so ten events in all.
TEST(SequencerQueue, SameEventsAtEveryBlockSize) {
    registerQueueProbe();
    const ScenarioSetup setup = [](MidiRig& rig) {
        rig.add("QueueProbe", 1);
        return rig.add<RecordingModule>("MidiRecorder");
    };
    const std::vector<TimedInput> inputs = {
        {0, 0x90, 60, 100}, {333, 0x90, 64, 100}, {1000, 0x90, 67, 90}, {1001, 0x90, 72, 80}, {5000, 0x90, 48, 70}};
    const auto events = expectBlockSizeInvariant(setup, inputs, 8192);
    // For each input a note-on 100 samples on and a note-off later.
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[0].sample, 100);
    EXPECT_EQ(events.back().sample, 5000 + 1000 + 48);
}

// The countdown takes the note's due, 300, when the note is scheduled, and falls by 256 per block:
// 44, then −212. It stays there once the note has been handled.
TEST(SequencerQueue, NoteCountdownFollowsTheLatestNoteEvent) {
    QueueRig q;
    uint8_t note[32] = {0x10, 60, 100};
    q.probe->sendEvent(ScheduledEvent::note(note, 300, 1));
    EXPECT_EQ(q.probe->noteCountdown, 300);
    q.rig.render(256);
    EXPECT_EQ(q.probe->noteCountdown, 44);
    q.rig.render(256);
    EXPECT_EQ(q.probe->noteCountdown, -212);
    q.rig.render(256);
    EXPECT_EQ(q.probe->noteCountdown, -212) << "stays once due";
}

// handled is reserved beforehand, so the push_back in handleScheduledEvent does not count as an
// allocation in the scope.
TEST(SequencerQueue, ProcessMidiInputAndIdleAllocateNothing) {
    QueueRig q;
    q.probe->handled.reserve(4096);
    rux::test::AllocationScope scope;
    for (int b = 0; b < 20; ++b) {
        q.rig.sendMidi(0x90, static_cast<uint8_t>(40 + b), 100);
        q.rig.render(256);
        q.probe->idle();
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(q.recorder->log.size(), 20u);
}

// With a window of 0.02, the first check records the entry and reports 100 as nearest when no
// entry is near. The same arguments 0.005 later give DoubleTrigger with nearest 0.005. A different
// third argument gives Retriggered, and another key is recorded anew. Ageing by 0.03, past the
// window, empties the guard.
TEST(TriggerGuardTest, WindowDoubleTriggersRetriggersAndAging) {
    TriggerGuard g;
    g.window = 0.02f;
    float nearest = 0.0f;
    EXPECT_EQ(g.check(0.0f, 3, 60, &nearest), TriggerGuard::Recorded);
    EXPECT_FLOAT_EQ(nearest, 100.0f);
    EXPECT_EQ(g.check(0.005f, 3, 60, &nearest), TriggerGuard::DoubleTrigger);
    EXPECT_FLOAT_EQ(nearest, 0.005f);
    EXPECT_EQ(g.check(0.005f, 3, 62), TriggerGuard::Retriggered);
    EXPECT_EQ(g.check(0.005f, 4, 62), TriggerGuard::Recorded) << "another key";
    g.age(0.03f);
    EXPECT_EQ(g.count, 0);
    EXPECT_EQ(g.check(0.0f, 3, 60), TriggerGuard::Recorded);
}

// The guard holds 64 entries. The 65th insert drops the oldest (key 0), while key 1 and the
// newest, key 64, still match.
TEST(TriggerGuardTest, PastSixtyFourEntriesTheOldestIsDropped) {
    TriggerGuard g;
    g.window = 1.0f;
    for (int key = 0; key < 65; ++key) ASSERT_EQ(g.check(0.0f, key, 1), TriggerGuard::Recorded);
    EXPECT_EQ(g.count, 64);
    EXPECT_EQ(g.check(0.0f, 1, 1), TriggerGuard::DoubleTrigger) << "the second entry stays";
    EXPECT_EQ(g.check(0.0f, 64, 1), TriggerGuard::DoubleTrigger) << "the newest entry is intact";
    EXPECT_EQ(g.check(0.0f, 0, 1), TriggerGuard::Recorded) << "the oldest was dropped";
}

// With a step of 0.25, the delay rises linearly from 0 to a third of the step (0.0833) at 0.25 and
// falls back to 0 at 0.5; 0.125 gives half of it. The pattern repeats from 0.5, so 0.75 again
// gives the peak.
TEST(Swing, DelayRisesToAThirdOfAStepAtTheOffBeat) {
    const struct {
        float position, expected;
    } cases[] = {{0.0f, 0.0f}, {0.125f, 0.0416667f}, {0.25f, 0.0833333f}, {0.375f, 0.0416667f},
                 {0.5f, 0.0f}, {0.75f, 0.0833333f}};
    for (const auto& c : cases) EXPECT_NEAR(swingDelay(c.position, 0.25f), c.expected, 1e-6f) << c.position;
}

} // namespace

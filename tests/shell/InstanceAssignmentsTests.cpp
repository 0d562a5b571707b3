// The MIDI assignment table: controller scaling, routing of messages, learning
// and replace-on-learn, program changes with the pause, editing, and the
// hand-off between the GUI and the audio thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/InstanceAssignments.h"
#include "tests/shell/MidiAssignmentTestRig.h"
#include "tests/support/AllocationCounter.h"

using shelltest::Rig;

namespace {

// (list, module, parameter) of every assignment, in stream order.
struct Entry {
    int32_t list;
    ruxPlugin::IDSPInterface* module;
    int32_t parameter;
    bool operator==(const Entry&) const = default;
};
std::vector<Entry> entries(const InstanceAssignments& table) {
    std::vector<Entry> out;
    for (const AssignmentInfo& a : table.assignments()) out.push_back({a.list, a.module, a.parameter});
    return out;
}

TEST(InstanceAssignments, ControllerValueIsScaledIntoTheRange) {
    struct Case {
        float min, max;
        uint8_t value;
        float expected;
    };
    const Case cases[] = {
        {0.2f, 0.8f, 0, 0.2f},   {0.2f, 0.8f, 127, 0.8f}, {0.2f, 0.8f, 64, 0.2f + 0.6f * 64.0f / 127.0f},
        {1.0f, 0.0f, 127, 0.0f}, {1.0f, 0.0f, 0, 1.0f},   {0.0f, 1.0f, 255, 1.0f},  // a bad data byte is held at 127
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.add(7, &rig.synth, 2, c.min, c.max));
        EXPECT_TRUE(rig.send(0xB3, 7, c.value));
        EXPECT_NEAR(rig.synth.getParameter(2), c.expected, 1e-6f) << c.min << ".." << c.max << " at " << int(c.value);
    }
}

TEST(InstanceAssignments, EveryAssignmentOfTheListIsAppliedAndHostIndexesGoToTheHost) {
    Rig rig;
    ASSERT_TRUE(rig.add(1, &rig.synth, 0));
    ASSERT_TRUE(rig.add(1, &rig.filter, 3, 0.0f, 0.5f));
    ASSERT_TRUE(rig.add(1, &rig.root, 4, 0.0f, 1.0f, 40));
    EXPECT_TRUE(rig.send(0xB0, 1, 127));
    EXPECT_FLOAT_EQ(rig.synth.getParameter(0), 1.0f);
    EXPECT_FLOAT_EQ(rig.filter.getParameter(3), 0.5f);
    // The host-indexed one reaches the host, with the router as source, and not the module.
    EXPECT_FLOAT_EQ(rig.root.getParameter(4), 0.0f);
    ASSERT_EQ(rig.host.changes.size(), 1u);
    EXPECT_EQ(rig.host.changes[0].source, &rig.router);
    EXPECT_EQ(rig.host.changes[0].index, 40);
    EXPECT_FLOAT_EQ(rig.host.changes[0].value, 1.0f);
}

TEST(InstanceAssignments, MessagesTheTableDoesNotConsumeReachTheTarget) {
    Rig rig;
    ASSERT_TRUE(rig.add(7, &rig.synth, 0));
    struct Case {
        uint8_t status, data1;
        bool external;
        bool reachesTarget;
        bool viaProcessMidi;
    };
    const Case cases[] = {
        {0xB0, 7, true, false, false},   // assigned controller: consumed
        {0xB0, 8, true, true, false},    // unassigned controller from outside: the target's midiEvent
        {0xB0, 7, false, true, true},    // controller from inside: the target's processMidi
        {0x90, 60, true, true, true},    // note
        {0xC0, 3, false, false, false},  // program change: consumed
        {0xE0, 0, true, true, true},     // pitch bend
    };
    for (const Case& c : cases) {
        rig.root.calls.clear();
        EXPECT_TRUE(rig.send(c.status, c.data1, 64, c.external));
        ASSERT_EQ(rig.root.calls.size(), c.reachesTarget ? 1u : 0u) << std::hex << int(c.status);
        if (c.reachesTarget) {
            EXPECT_EQ(rig.root.calls[0].viaProcessMidi, c.viaProcessMidi);
        }
    }

    InstanceAssignments noTarget(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(noTarget.getInterfaceId(), ruxPlugin::kMidiAssignmentsInterfaceId);
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_FALSE(noTarget.processMidi(note, 0, true));
    int32_t size = 7;
    EXPECT_EQ(noTarget.getMidiOutput(0, 64, &size, nullptr), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(InstanceAssignments, LearnTakesTheNextAssignableControllerOnly) {
    struct Case {
        uint8_t controller;
        bool learned;
    };
    const Case cases[] = {{0, true},    {1, true},    {119, true},  {120, false}, {121, false},
                          {122, true},  {123, false}, {126, false}, {127, false}};
    for (const Case& c : cases) {
        Rig rig;
        rig.armLearn(&rig.synth, 5);
        rig.send(0xB0, c.controller, 127);
        EXPECT_EQ(rig.table->findAssignment(&rig.synth, 5), c.learned ? c.controller : -1) << int(c.controller);
        EXPECT_EQ(rig.table->isLearnPending(), !c.learned);
        // A learned controller moves its parameter at once; an unlearned one is passed on.
        EXPECT_FLOAT_EQ(rig.synth.getParameter(5), c.learned ? 1.0f : 0.0f);
        EXPECT_EQ(rig.root.calls.size(), c.learned ? 0u : 1u);
    }
}

TEST(InstanceAssignments, LearnedAssignmentGoesToTheHeadOfItsList) {
    Rig rig;
    ASSERT_TRUE(rig.add(9, &rig.synth, 0));
    rig.armLearn(&rig.filter, 1);
    rig.send(0xB0, 9, 0);
    EXPECT_EQ(entries(*rig.table), (std::vector<Entry>{{9, &rig.filter, 1}, {9, &rig.synth, 0}}));
}

TEST(InstanceAssignments, ReplaceOnLearnRemovesEveryMatchFromEveryList) {
    Rig rig;
    // The first assignment of list 1 matches, and so does a later one.
    ASSERT_TRUE(rig.add(1, &rig.synth, 0));
    ASSERT_TRUE(rig.add(1, &rig.synth, 1));
    ASSERT_TRUE(rig.add(1, &rig.synth, 0));
    ASSERT_TRUE(rig.add(2, &rig.synth, 0));
    ASSERT_TRUE(rig.add(2, &rig.filter, 0));
    rig.armLearn(&rig.synth, 0);
    rig.send(0xB0, 3, 64);
    EXPECT_EQ(entries(*rig.table),
              (std::vector<Entry>{{1, &rig.synth, 1}, {2, &rig.filter, 0}, {3, &rig.synth, 0}}));

    // Without the flag the others stay.
    rig.table->setReplaceOnLearn(false);
    rig.table->setLearnPending(CCorvexSuiteAssignment(&rig.synth, 1));
    rig.send(0xB0, 4, 64);
    EXPECT_EQ(rig.table->assignmentCount(), 4);
}

TEST(InstanceAssignments, ArmingTwiceKeepsOnlyTheSecondRequest) {
    Rig rig;
    rig.armLearn(&rig.synth, 1);
    rig.armLearn(&rig.synth, 2);
    rig.send(0xB0, 20, 64);
    EXPECT_EQ(entries(*rig.table), (std::vector<Entry>{{20, &rig.synth, 2}}));
    EXPECT_FALSE(rig.table->isLearnPending());
    rig.send(0xB0, 21, 64);
    EXPECT_EQ(rig.table->assignmentCount(), 1);
}

TEST(InstanceAssignments, AudioThreadAllocatesNothingWhileLearningAndApplying) {
    Rig rig;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(rig.add(i % 5, &rig.synth, i % 8));
    rig.armLearn(&rig.synth, 3);
    rux::test::AllocationScope scope;
    rig.send(0xB0, 2, 100);  // learns, replacing three matches
    for (uint8_t v = 0; v < 128; ++v) rig.send(0xB0, static_cast<uint8_t>(v % 6), v);
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 3), 2);
    rig.table->idle();  // frees the replaced set on this thread
}

TEST(InstanceAssignments, ProgramChangeIsReportedAtIdleAndPausesControllersFor13HousekeepingCalls) {
    Rig rig;
    ASSERT_TRUE(rig.add(7, &rig.synth, 0));
    std::vector<int> reported;
    QObject::connect(rig.table.get(), &InstanceAssignments::programChange, [&](int n) { reported.push_back(n); });

    EXPECT_TRUE(rig.send(0xC0, 5, 0));
    EXPECT_TRUE(rig.send(0xC0, 9, 0));  // the last one wins
    EXPECT_TRUE(reported.empty());
    rig.table->idle();
    EXPECT_EQ(reported, (std::vector<int>{9}));

    EXPECT_TRUE(rig.send(0xB0, 7, 127));  // swallowed
    EXPECT_TRUE(rig.send(0xB0, 8, 127));  // unassigned, swallowed as well
    EXPECT_TRUE(rig.send(0x90, 60, 100));  // notes pass
    EXPECT_FLOAT_EQ(rig.synth.getParameter(0), 0.0f);
    EXPECT_EQ(rig.root.calls.size(), 1u);

    // The pause lasts 13 housekeeping calls (520 ms at one every 40 ms),
    // however fast they come: the wall clock plays no part, so a render
    // faster than real time takes the same controllers every run.
    for (int call = 1; call <= 12; ++call) {
        rig.table->idle();
        ASSERT_TRUE(rig.table->isPaused()) << call;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(rig.table->isPaused());
    rig.table->idle();
    EXPECT_FALSE(rig.table->isPaused());
    EXPECT_EQ(reported, (std::vector<int>{9})) << "reported once";
    EXPECT_TRUE(rig.send(0xB0, 7, 127));
    EXPECT_FLOAT_EQ(rig.synth.getParameter(0), 1.0f);
}

TEST(InstanceAssignments, RangeEditsAndForgetChangeTheFirstMatchOnly) {
    Rig rig;
    ASSERT_TRUE(rig.add(3, &rig.synth, 1, 0.1f, 0.9f));
    ASSERT_TRUE(rig.add(74, &rig.synth, 1));
    ASSERT_TRUE(rig.add(74, &rig.filter, 2));

    AssignmentInfo info;
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 1, &info), 3);
    EXPECT_FLOAT_EQ(info.minimum, 0.1f);
    EXPECT_EQ(rig.table->findAssignment(&rig.filter, 2), 74);
    EXPECT_EQ(rig.table->findAssignment(&rig.filter, 3), -1);

    EXPECT_TRUE(rig.table->setAssignmentMinimum(&rig.synth, 1, 0.3f));
    EXPECT_TRUE(rig.table->setAssignmentMaximum(&rig.synth, 1, 0.6f));
    EXPECT_TRUE(rig.table->invertAssignmentRange(&rig.synth, 1));
    std::vector<AssignmentInfo> all = rig.table->assignments();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FLOAT_EQ(all[0].minimum, 0.6f);
    EXPECT_FLOAT_EQ(all[0].maximum, 0.3f);
    EXPECT_FLOAT_EQ(all[1].minimum, 0.0f);  // the second match is untouched
    EXPECT_FLOAT_EQ(all[1].maximum, 1.0f);

    EXPECT_TRUE(rig.table->forgetAssignment(&rig.synth, 1));
    EXPECT_EQ(entries(*rig.table), (std::vector<Entry>{{74, &rig.synth, 1}, {74, &rig.filter, 2}}));
    EXPECT_FALSE(rig.table->setAssignmentMinimum(&rig.filter, 7, 0.5f));
    EXPECT_FALSE(rig.table->forgetAssignment(&rig.filter, 7));
    EXPECT_EQ(rig.table->assignmentCount(), 2);

    EXPECT_FALSE(rig.add(132, &rig.synth, 0));
    EXPECT_FALSE(rig.add(-1, &rig.synth, 0));
}

// Learning on an audio thread while the GUI thread arms, loads, forgets,
// edits and runs idle. Run under ThreadSanitizer to check the hand-off.
TEST(InstanceAssignments, LearnLoadAndForgetFromTwoThreads) {
    Rig rig;
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(rig.add(i, &rig.filter, i % 8));
    const QByteArray saved = rig.table->saveToByteArray(&rig.root);
    ASSERT_FALSE(saved.isEmpty());

    std::atomic<bool> stop{false};
    std::atomic<size_t> audioAllocations{0};
    std::thread audio([&] {
        rux::test::AllocationScope scope;
        uint8_t n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const uint8_t m[3] = {0xB0, static_cast<uint8_t>(n % 16), static_cast<uint8_t>(n % 128)};
            rig.table->processMidi(m, 0, true);
            ++n;
        }
        audioAllocations = scope.allocations();
    });

    int rounds = 0;
    int learned = 0;  // requests the audio thread took before the next one was armed
    while (rounds < 400 || learned < 100) {
        if (rounds > 0 && !rig.table->isLearnPending()) ++learned;
        rig.armLearn(&rig.synth, rounds % 8);
        // Where the audio thread fell behind (one request in four taken),
        // this round waits until it has taken the request just armed, so
        // that the count is reached by hand-over rather than by how the two
        // threads are scheduled; the other rounds race freely.
        if (learned * 4 < rounds)
            while (rig.table->isLearnPending()) std::this_thread::yield();
        switch (rounds % 4) {
        case 0: rig.table->loadFromByteArray(saved); break;
        case 1: rig.table->forgetAssignment(&rig.filter, rounds % 8); break;
        case 2: rig.table->setAssignmentMaximum(&rig.filter, rounds % 8, 0.5f); break;
        default: rig.add(rounds % 132, &rig.filter, rounds % 8); break;
        }
        rig.table->idle();
        ++rounds;
        // Gives the audio thread its turn where cores are scarce.
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    rig.table->idle();

    EXPECT_EQ(audioAllocations.load(), 0u);
    EXPECT_GE(learned, 100);
    EXPECT_LE(rig.table->assignmentCount(), InstanceAssignments::kMaxAssignments);
    // Replace-on-learn leaves at most one assignment of any synth parameter.
    for (int p = 0; p < 8; ++p) {
        int found = 0;
        for (const AssignmentInfo& a : rig.table->assignments()) found += a.module == &rig.synth && a.parameter == p;
        EXPECT_LE(found, 1) << p;
    }
}

TEST(InstanceAssignments, PendingParameterIsTheLastOneMovedAndIsTakenOnce) {
    Rig rig;
    ASSERT_TRUE(rig.add(10, &rig.synth, 1));
    ASSERT_TRUE(rig.add(11, &rig.synth, 2));
    ASSERT_TRUE(rig.add(11, &rig.filter, 3));  // the tail of list 11 is applied last
    auto none = rig.table->takePendingParameter();
    EXPECT_EQ(none.module, nullptr);
    EXPECT_EQ(none.parameter, -1);

    rig.send(0xB0, 12, 64);  // unassigned: nothing moved
    EXPECT_EQ(rig.table->takePendingParameter().module, nullptr);

    rig.send(0xB0, 10, 64);
    rig.send(0xB0, 11, 64);
    PendingParameter taken = rig.table->takePendingParameter();
    EXPECT_EQ(taken.module, &rig.filter);
    EXPECT_EQ(taken.parameter, 3);
    taken = rig.table->takePendingParameter();
    EXPECT_EQ(taken.module, nullptr) << "taking resets the pair";
    EXPECT_EQ(taken.parameter, -1);

    rig.send(0xB0, 10, 1);
    taken = rig.table->takePendingParameter();
    EXPECT_EQ(taken.module, &rig.synth);
    EXPECT_EQ(taken.parameter, 1);
}

// The audio thread moves two parameters in turn while the GUI thread takes
// the pending pair: every pair taken is one of the two, never a mix, and the
// last one moved is still there after the audio thread stopped.
TEST(InstanceAssignments, PendingParameterCrossesThreadsWhole) {
    Rig rig;
    ASSERT_TRUE(rig.add(10, &rig.synth, 1));
    ASSERT_TRUE(rig.add(11, &rig.filter, 6));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};  // messages sent so far
    std::thread audio([&] {
        int n = 0;
        while (!stop.load(std::memory_order_acquire)) {
            rig.send(0xB0, static_cast<uint8_t>(10 + (n & 1)), 64);
            sent.store(++n, std::memory_order_release);
        }
        rig.send(0xB0, 11, 64);  // after the GUI thread stopped taking
    });
    int taken = 0, mixed = 0;
    QElapsedTimer clock;
    clock.start();
    // Until 2000 pairs were taken and 20000 messages sent, or two seconds
    // went by; the time only shortens the run once 100 pairs were taken,
    // however the threads are scheduled.
    while ((taken < 2000 || sent.load() < 20000) && (taken < 100 || clock.elapsed() < 2000)) {
        const PendingParameter p = rig.table->takePendingParameter();
        if (!p.module) {
            std::this_thread::yield();
            continue;
        }
        ++taken;
        const bool whole = (p.module == &rig.synth && p.parameter == 1) || (p.module == &rig.filter && p.parameter == 6);
        mixed += !whole;
    }
    stop = true;
    audio.join();
    EXPECT_GE(taken, 100);
    EXPECT_EQ(mixed, 0);
    const PendingParameter last = rig.table->takePendingParameter();
    EXPECT_EQ(last.module, &rig.filter);
    EXPECT_EQ(last.parameter, 6);
    EXPECT_EQ(rig.table->takePendingParameter().module, nullptr);
}

} // namespace

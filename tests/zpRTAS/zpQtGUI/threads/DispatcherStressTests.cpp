// A thread announces data without pause while the GUI thread binds, unbinds
// and idles: run under the thread and address sanitizers, and with the
// allocation counter on the announcing thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/AllocationCounter.h"
#include "tests/zpRTAS/zpQtGUI/BindingTestRig.h"

namespace {

using namespace bindingtest;

TEST_F(BindingFixture, AnnouncingThreadRacesBindingUnbindingAndIdle) {
    FullWidget steady;
    ASSERT_TRUE(dispatcher->connectTarget(&steady, "./patch/synth/Level|./patch/synth/user:1001"));
    // The notification made last is the one for steady's binding; its trigger count is checked at
    // the end.
    CountingNotification* steadyNote = factory->made.back().notification;

    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    // Starts at all ones, so if the thread never stores a count the zero check fails.
    std::atomic<size_t> allocations{~size_t(0)};
    std::thread announcer([&] {
        // The scope spans the whole loop, so allocations() counts what every announcing round
        // allocated.
        rux::test::AllocationScope scope;
        while (!stop.load(std::memory_order_relaxed)) {
            announce(1001);
            announce(1002);
            announce(7);  // nobody listens
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
        allocations.store(scope.allocations());
    });

    std::vector<std::unique_ptr<FullWidget>> widgets;
    for (int i = 0; i < 120; ++i) {
        auto widget = std::make_unique<FullWidget>();
        dispatcher->connectTarget(widget.get(),
                                  i % 3 == 0 ? "./patch/synth/user:1001|./patch/synth/Mode"
                                  : i % 3 == 1 ? "./patch/synth/user:1002|./patch/synth/idle:2001|./patch/synth/mute"
                                               : "./patch/synth/Aux5|./patch/synth/user:1001");
        widgets.push_back(std::move(widget));
        // Erases at index i modulo size; at i = 3 the vector holds four widgets and 3 % 4 = 3
        // removes the last one.
        if (i % 4 == 3) widgets.erase(widgets.begin() + i % static_cast<int>(widgets.size()));  // unbound by destruction
        if (i % 7 == 0) dispatcher->disconnectObject(widgets.front().get());
        // The final round, i = 119, sets 9 / 10 = 0.9, which steady, bound to Level, must show at
        // the end.
        synth->setParameter(0, static_cast<float>(i % 10) / 10.0f);
        dispatcher->idle();
        // Give the announcer a turn now and then.
        if (i % 16 == 0)
            for (long seen = rounds.load(); rounds.load() == seen;) std::this_thread::yield();
    }
    // Clearing before stopping lets these destructions race the announcer too; the last idle
    // delivers whatever it announced after the loop's final idle.
    widgets.clear();
    stop.store(true);
    announcer.join();
    dispatcher->idle();

    EXPECT_EQ(allocations.load(), 0u) << "the announcing thread allocates nothing";
    EXPECT_GT(rounds.load(), 0);
    EXPECT_GT(steadyNote->triggers, 1) << "announcements from the thread were delivered at idles";
    EXPECT_NEAR(steady.values.back(), 0.9, 1e-6);
}

} // namespace

/*
 * Checks how a VyObserverChain installed as a module's observer delivers messages to Recorder
 * observers. A parameter change on the loading thread reaches observers at once. A change from
 * another thread is cached and delivered by idle in index order with its last value, except to
 * observers that ask for immediate delivery. Messages the cache does not hold are passed on
 * straight away without allocating. zpDSPProxy observers join the module's chain, installing one
 * if the module has no observer. They pass on only their own module's messages, forget the module
 * when it is released, and on detach wait for walks still in progress.
 */
#include "framework/VyObserverChain.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Thread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Rux::Vy::VyObserverChain;

// Ids outside the parameter table that the proxy answers with part-switch rows, as the proxy
// parameter-info test checks.
const int32_t kMute = rux::fourCC("mute");
const int32_t kSolo = rux::fourCC("solo");

// The tests compare row pointers and indices 0 to 7, not the row contents.
const ParameterInfo kTable[] = {
    {0, "A", 0, 0.0f, "A", nullptr, "", 0, nullptr}, {1, "B", 0, 0.0f, "B", nullptr, "", 0, nullptr},
    {2, "C", 0, 0.0f, "C", nullptr, "", 0, nullptr}, {3, "D", 0, 0.0f, "D", nullptr, "", 0, nullptr},
    {4, "E", 0, 0.0f, "E", nullptr, "", 0, nullptr}, {5, "F", 0, 0.0f, "F", nullptr, "", 0, nullptr},
    {6, "G", 0, 0.0f, "G", nullptr, "", 0, nullptr}, {7, "H", 0, 0.0f, "H", nullptr, "", 0, nullptr},
};
// Also serves as the first index past the table, which the chain passes on uncached.
constexpr int32_t kCount = 8;

struct Module : zpDSP {
    Module() : zpDSP(nullptr, nullptr) { setParameterTable(kTable, kCount, kCount); }
};

struct Event {
    rux::Node* source;
    int32_t what;
    int32_t index;
    float value;
};

// Records into a fixed array, so it allocates nothing on any thread.
struct Recorder : zpObserver {
    explicit Recorder(bool immediate = false) : immediate(immediate) {}
    // count keeps rising past 32, so it shows the true number of calls while only the first 32
    // events are stored. Writing into the fixed array keeps notify free of allocation, which the
    // audio-thread test measures.
    void notify(rux::Node* source, int32_t what, int32_t index, float value, void*, int32_t) override {
        if (count < 32) events[count] = {source, what, index, value};
        ++count;
    }
    void idle() override { ++idles; }
    // Observers answering true hear changes from other threads at once rather than only at the
    // flush.
    bool wantsImmediateDelivery() override { return immediate; }
    // Resets only the counter; the old events are overwritten by the next ones.
    void clear() { count = 0; }
    bool immediate;
    Event events[32] = {};
    int count = 0;
    int idles = 0;
};

// Joining at once keeps the test sequential, while the chain still sees a thread other than the
// loading thread.
void onOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

class ObserverChainTest : public ::testing::Test {
protected:
    // Delivery at once depends on the caller being the loading thread, so the tests require the
    // fixture to run there.
    void SetUp() override { ASSERT_EQ(rux::platform::currentThreadId(), loadingThreadId); }
    Module module;
};

// A change from another thread while the chain has no observer is not kept. An observer added
// afterwards therefore receives nothing at the flush.
TEST_F(ObserverChainTest, WithoutObserversNotifyAndFlushDoNothing) {
    auto* chain = new VyObserverChain(&module);
    module.setObserver(chain);
    onOtherThread([&] { module.setParameter(5, 0.5f); });

    Recorder recorder;
    chain->addObserver(&recorder);
    chain->idle(); // the earlier change was not cached
    EXPECT_EQ(recorder.count, 0);
}

TEST_F(ObserverChainTest, ChangesFromAnotherThreadAreDeliveredOnceByTheFlush) {
    auto* chain = new VyObserverChain(&module);
    module.setObserver(chain);
    Recorder later, immediate(true);
    chain->addObserver(&later);
    chain->addObserver(&immediate);

    // Five changes hit three indices. The immediate observer hears all five, while the cache keeps
    // one entry per index with its latest value.
    onOtherThread([&] {
        module.setParameter(5, 0.1f);
        module.setParameter(5, 0.2f);
        module.setParameter(5, 0.3f);
        module.setParameter(2, 0.7f);
        module.setParameter(0, 0.0f);
    });
    EXPECT_EQ(later.count, 0);
    EXPECT_EQ(immediate.count, 5); // an observer that asks for it hears every change at once

    // The flush walks the cache by index, giving 0, 2, 5 whatever order they changed in, with 0.3
    // for index 5.
    chain->idle(); // the timer on the user-interface thread: index order, last values
    ASSERT_EQ(later.count, 3);
    const Event expected[] = {{&module, NotifyParameterChanged, 0, 0.0f},
                              {&module, NotifyParameterChanged, 2, 0.7f},
                              {&module, NotifyParameterChanged, 5, 0.3f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(later.events[i].source, expected[i].source);
        EXPECT_EQ(later.events[i].what, expected[i].what);
        EXPECT_EQ(later.events[i].index, expected[i].index);
        EXPECT_FLOAT_EQ(later.events[i].value, expected[i].value);
    }
    EXPECT_EQ(immediate.count, 5); // not again from the flush

    // The first flush emptied the cache.
    chain->idle(); // nothing pending any more
    EXPECT_EQ(later.count, 3);
}

TEST_F(ObserverChainTest, ChangesOnTheLoadingThreadAreDeliveredAtOnce) {
    auto* chain = new VyObserverChain(&module);
    module.setObserver(chain);
    Recorder recorder;
    chain->addObserver(&recorder);

    // On the loading thread, the change goes straight to observers and leaves the cache untouched.
    module.setParameter(5, 0.4f);
    ASSERT_EQ(recorder.count, 1);
    EXPECT_EQ(recorder.events[0].index, 5);
    chain->idle(); // the cache was not touched
    EXPECT_EQ(recorder.count, 1);
}

// An id outside the table, an index equal to the table size, a different source and a
// non-parameter message are all delivered to every observer straight from the other thread. A
// table parameter changed on that thread is cached instead. None of this may allocate.
TEST_F(ObserverChainTest, UncachedMessagesFromTheAudioThreadArriveAtOnceWithoutAllocating) {
    auto* chain = new VyObserverChain(&module);
    module.setObserver(chain);
    Recorder first, second, proxyTarget;
    chain->addObserver(&first);
    chain->addObserver(&second);
    zpDSPProxy proxy(&proxyTarget, &module);
    proxy.attach();
    Module other;

    // Starts non-zero, so the check fails if the lambda never reaches the assignment.
    size_t allocations = 99;
    onOtherThread([&] {
        rux::test::AllocationScope scope;
        chain->notify(&module, NotifyParameterChanged, kMute, 1.0f, nullptr, 0);
        chain->notify(&module, NotifyParameterChanged, kCount, 0.5f, nullptr, 0); // outside the table
        chain->notify(&other, NotifyParameterChanged, 1, 0.5f, nullptr, 0);       // another source
        chain->notify(&module, NotifyUserData, 1000, 0.0f, nullptr, 0);
        module.setParameter(3, 0.25f); // cached: no delivery, and still no allocation
        allocations = scope.allocations();
    });
    EXPECT_EQ(allocations, 0u);

    for (Recorder* r : {&first, &second}) {
        ASSERT_EQ(r->count, 4);
        EXPECT_EQ(r->events[0].index, kMute);
        EXPECT_FLOAT_EQ(r->events[0].value, 1.0f);
        EXPECT_EQ(r->events[1].index, kCount);
        EXPECT_EQ(r->events[2].source, &other);
        EXPECT_EQ(r->events[3].what, NotifyUserData);
    }
    // The proxy passes on only what its own module sent.
    ASSERT_EQ(proxyTarget.count, 3);
    // The proxy drops the message from other, so its third event is the user-data one.
    EXPECT_EQ(proxyTarget.events[0].index, kMute);
    EXPECT_EQ(proxyTarget.events[2].what, NotifyUserData);

    // The flush adds the cached parameter 3: it is the fifth event for the chain's observers and
    // the fourth for the proxy's target.
    chain->idle();
    EXPECT_EQ(first.count, 5);
    EXPECT_EQ(first.events[4].index, 3);
    EXPECT_EQ(proxyTarget.count, 4);
}

// One thread sets steps 1 to 2000 round-robin over the 8 indices while this thread flushes in a
// loop. After a last flush, every index must hold the value of its final step, so no write may
// fall between cache and flush.
TEST_F(ObserverChainTest, ConcurrentChangesAndFlushesLoseNoFinalValue) {
    auto* chain = new VyObserverChain(&module);
    module.setObserver(chain);
    Recorder recorder;
    chain->addObserver(&recorder);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 1; i <= 2000; ++i) module.setParameter(i % kCount, static_cast<float>(i) / 2000.0f);
        done = true;
    });
    float last[kCount] = {};
    auto collect = [&] {
        recorder.clear();
        chain->idle();
        for (int i = 0; i < recorder.count; ++i) last[recorder.events[i].index] = recorder.events[i].value;
    };
    while (!done) collect();
    audio.join();
    collect();
    for (int32_t p = 0; p < kCount; ++p) {
        // The final step i with i % 8 == p. For p = 0 it is 2000; for p = 3 it is 2000 - (1997 %
        // 8) = 2000 - 5 = 1995, expecting 0.9975.
        const int finalStep = 2000 - ((2000 - p) % kCount);
        EXPECT_FLOAT_EQ(last[p], static_cast<float>(finalStep) / 2000.0f) << p;
    }
}

// A node whose observer detached is reused by addObserver, so the node count stays at 2 after one
// proxy leaves and a newcomer joins.
TEST_F(ObserverChainTest, AddObserverReusesAFreedPlace) {
    auto countNodes = [](VyObserverChain* chain) {
        int n = 0;
        for (ObserverNode* node = chain->firstNode(); node; node = node->next) ++n;
        return n;
    };
    Recorder target;
    auto* proxy = new zpDSPProxy(&target, &module);
    proxy->attach(); // the module had no observer: the proxy gives it a chain
    // The chain the proxy installed has the module as its source.
    auto* chain = dynamic_cast<VyObserverChain*>(module.getObserver());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->getSource(), static_cast<rux::Node*>(&module));
    zpDSPProxy second(&target, &module);
    second.attach();
    EXPECT_EQ(module.getObserver(), chain); // joins the same chain
    EXPECT_EQ(countNodes(chain), 2);

    delete proxy; // detaches: its place becomes free
    Recorder newcomer;
    chain->addObserver(&newcomer);
    EXPECT_EQ(countNodes(chain), 2);
    module.setParameter(1, 0.5f);
    EXPECT_EQ(newcomer.count, 1);
    // The target heard the change once, through the proxy still attached.
    EXPECT_EQ(target.count, 1); // only through the remaining proxy
}

// Releasing the module sends NotifySourceDestroyed to the proxy's target and clears the proxy's
// module pointer. Afterwards the proxy passes nothing on, has no parameter info, and can be
// deleted on its own.
TEST_F(ObserverChainTest, ProxyForgetsItsModuleWhenTheModuleIsReleased) {
    auto* doomed = new Module();
    Recorder target;
    auto* proxy = new zpDSPProxy(&target, doomed);
    proxy->attach();
    doomed->release(); // the chain tells the proxy, then goes with the module
    ASSERT_EQ(target.count, 1);
    EXPECT_EQ(target.events[0].what, NotifySourceDestroyed);
    EXPECT_EQ(proxy->getDSP(), nullptr);

    proxy->notify(&module, NotifyParameterChanged, 0, 1.0f, nullptr, 0);
    EXPECT_EQ(target.count, 1);
    EXPECT_EQ(proxy->getParameterInfo(0), nullptr);
    delete proxy; // touches no chain (the sanitizer build would see it)
}

// kMute and kSolo get the proxy's own onOff part-switch rows whatever the module's table holds.
// Other ids return the module's table row itself. idle with no target does nothing.
TEST_F(ObserverChainTest, ProxyParameterInfoServesThePartSwitches) {
    zpDSPProxy proxy(nullptr, &module);
    const ParameterInfo* mute = proxy.getParameterInfo(kMute);
    const ParameterInfo* solo = proxy.getParameterInfo(kSolo);
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(mute->id, kMute);
    EXPECT_STREQ(mute->key, "Mute/Bypass");
    EXPECT_STREQ(mute->displayName, "Mute/Bypass");
    EXPECT_EQ(solo->id, kSolo);
    EXPECT_STREQ(solo->key, "Solo");
    EXPECT_STREQ(solo->displayName, "Solo");
    for (const ParameterInfo* row : {mute, solo}) {
        EXPECT_EQ(row->group, 0);
        EXPECT_FLOAT_EQ(row->defaultValue, 0.0f);
        EXPECT_EQ(row->type, &zpTypes::onOff);
        EXPECT_EQ(row->description, nullptr);
        EXPECT_EQ(row->flags, ParameterFlags::PartSwitch);
        EXPECT_EQ(row->shortName, nullptr);
    }
    EXPECT_EQ(proxy.getParameterInfo(2), &kTable[2]);
    proxy.idle(); // no target: nothing to pass on
}

} // namespace

namespace {

// Holds the walk that calls it until released.
struct BlockingObserver : zpObserver {
    // Marks that the walk reached it, then spins until the test lets go, holding the walk inside
    // the chain.
    void notify(rux::Node*, int32_t, int32_t, float, void*, int32_t) override {
        entered.store(true);
        while (!release.load()) std::this_thread::yield();
    }
    // Immediate delivery makes the walker thread's notify call reach this observer directly.
    bool wantsImmediateDelivery() override { return true; }
    std::atomic<bool> entered{false}, release{false};
};

// While a walk is inside the chain, deleting a proxy must block until that walk ends, since the
// walk may still reach the proxy behind the blocker.
TEST(ObserverChainWalkTest, ALeavingProxyWaitsForWalksThatMayStillCallIt) {
    Module module;
    BlockingObserver blocker;
    auto* leaving = new zpDSPProxy(nullptr, &module);
    leaving->attach();  // makes the chain; the proxy is its first listener
    auto* chain = dynamic_cast<VyObserverChain*>(module.getObserver());
    ASSERT_NE(chain, nullptr);
    chain->addObserver(&blocker);  // pushed at the head: the walk meets it first

    // Waiting until the walk is inside notify ensures the detach overlaps it.
    std::thread walker([&] { chain->notify(&module, NotifyUserData, 1, 0.0f, nullptr, 0); });
    while (!blocker.entered.load()) std::this_thread::yield();
    std::atomic<bool> detached{false};
    std::thread leaver([&] {
        delete leaving;  // detaches
        detached.store(true);
    });
    // A fixed pause: a detach that did not wait would almost surely have finished by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(detached.load()) << "the walk may still reach the proxy";
    blocker.release.store(true);
    walker.join();
    leaver.join();
    EXPECT_TRUE(detached.load());

    // A walk that starts after the proxy left does not wait for anything.
    chain->notify(&module, NotifyUserData, 1, 0.0f, nullptr, 0);
    zpDSPProxy quick(nullptr, &module);
    quick.attach();
    quick.detach();
}

} // namespace

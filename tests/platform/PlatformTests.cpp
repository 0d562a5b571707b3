#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/LiveSeeds.h"
#include "platform/Denormals.h"
#include "platform/Random.h"
#include "platform/Thread.h"
#include "platform/ZeroedMemory.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace rux::platform {
namespace {

void appendTo(const char* text, void* context) {
    static_cast<std::string*>(context)->append(text);
}

TEST(DebugOutputTest, SinkCapturesTextAndNullSinkRestoresStandardError) {
    std::string first;
    std::string second;
    void* previousContext = &first;
    EXPECT_EQ(setDebugOutputSink(appendTo, &first, &previousContext), nullptr);
    EXPECT_EQ(previousContext, nullptr);

    debugOutput("hello ");
    debugOutput("world\n");
    debugOutput(nullptr);
    EXPECT_EQ(first, "hello world\n");

    // Swapping sinks hands back the previous one with its own context.
    EXPECT_EQ(setDebugOutputSink(appendTo, &second, &previousContext), appendTo);
    EXPECT_EQ(previousContext, &first);
    debugOutput("to second");
    EXPECT_EQ(second, "to second");
    EXPECT_EQ(first, "hello world\n");

    EXPECT_EQ(setDebugOutputSink(nullptr, nullptr, &previousContext), appendTo);
    EXPECT_EQ(previousContext, &second);
    testing::internal::CaptureStderr();
    debugOutput("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
    EXPECT_EQ(second, "to second");
    EXPECT_EQ(setDebugOutputSink(nullptr, nullptr), nullptr);
}

TEST(ThreadTest, IdsAreStablePerThreadAndDifferAcrossThreads) {
    const int32_t mine = currentThreadId();
    EXPECT_EQ(currentThreadId(), mine);

    // All threads alive at once, so no id can be reused.
    constexpr int kThreads = 4;
    std::vector<int32_t> ids(kThreads);
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ids[i] = currentThreadId();
            EXPECT_EQ(currentThreadId(), ids[i]);
            arrived.fetch_add(1);
            while (arrived.load() < kThreads) std::this_thread::yield();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(ids[i], mine);
        for (int j = i + 1; j < kThreads; ++j) EXPECT_NE(ids[i], ids[j]);
    }
    EXPECT_EQ(currentThreadId(), mine);
}

TEST(ClockTest, CounterIsMonotonicAndMatchesItsFrequency) {
    const int64_t frequency = highResolutionFrequency();
    ASSERT_GT(frequency, 0);
    int64_t previous = highResolutionCounter();
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = highResolutionCounter();
        ASSERT_GE(now, previous);
        previous = now;
    }
    const int64_t start = highResolutionCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double seconds = static_cast<double>(highResolutionCounter() - start) / static_cast<double>(frequency);
    EXPECT_GE(seconds, 0.02);
    EXPECT_LT(seconds, 5.0);
}

TEST(RandomTest, SeedOneGivesTheClassicSequence) {
    Random r(1);
    for (int expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(r.next(), expected);
    Random byDefault;
    EXPECT_EQ(byDefault.next(), 41);
}

TEST(RandomTest, SkipLandsWhereThatManyDrawsWould) {
    for (uint32_t count : {0u, 1u, 2u, 3u, 512u, 516u, 70001u}) {
        Random skipped(12345), drawn(12345);
        skipped.skip(count);
        for (uint32_t i = 0; i < count; ++i) drawn.next();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(skipped.next(), drawn.next()) << count;
    }
}

// A seed that states bring along is held as it is, duplicates included; a
// fresh instance gets its preferred seed only while no live instance holds
// it, and a seed is free again once its last holder is gone.
TEST(LiveSeedsTest, AFreshSeedIsNeverOneALiveInstanceHolds) {
    LiveSeeds seeds;
    EXPECT_EQ(seeds.claim(7u), 7u);
    const uint32_t other = seeds.claim(7u);
    EXPECT_NE(other, 7u);
    seeds.replace(other, 7u);  // a state with the first one's seed
    EXPECT_EQ(seeds.holders(7u), 2u);
    EXPECT_EQ(seeds.holders(other), 0u);
    const uint32_t third = seeds.claim(7u);
    EXPECT_NE(third, 7u);
    seeds.release(7u);
    EXPECT_NE(seeds.claim(7u), 7u);  // one holder is left
    seeds.release(7u);
    seeds.release(7u);
    EXPECT_EQ(seeds.holders(7u), 0u);
    EXPECT_EQ(seeds.claim(7u), 7u);
    EXPECT_NE(seeds.claim(third), third);  // still held
}

TEST(RandomTest, ValuesCoverTheRange) {
    Random r(7);
    int lowest = Random::kMax;
    int highest = 0;
    for (int i = 0; i < 200000; ++i) {
        const int v = r.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, Random::kMax);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_LT(lowest, 10);
    EXPECT_GT(highest, Random::kMax - 10);

    for (int i = 0; i < 1000; ++i) {
        const float u = r.nextUnit();
        ASSERT_GE(u, 0.0f);
        ASSERT_LE(u, 1.0f);
    }
}

TEST(RandomTest, ReseedingRepeatsAndOwnersAreIndependent) {
    Random a(12345);
    std::vector<int> firstRun;
    for (int i = 0; i < 8; ++i) firstRun.push_back(a.next());
    a.seed(12345);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a.next(), firstRun[i]);

    // Drawing from b in between does not disturb a's sequence.
    a.seed(12345);
    Random b(12345);
    for (int i = 0; i < 8; ++i) {
        b.next();
        b.next();
        EXPECT_EQ(a.next(), firstRun[i]);
    }
}

#if defined(__SSE__) || defined(__x86_64__) || defined(__aarch64__)
TEST(DenormalsTest, ScopedNoDenormalsFlushesAndRestores) {
    // volatile operands and results keep each product at run time and on its
    // side of the mode changes.
    volatile float small = 1e-30f;
    volatile float factor = 1e-10f;
    volatile float before = small * factor;
    ASSERT_EQ(std::fpclassify(before), FP_SUBNORMAL);
    {
        ScopedNoDenormals guard;
        volatile float inside = small * factor;
        EXPECT_EQ(inside, 0.0f);
        {
            ScopedNoDenormals nested;
        }
        // The nested guard restores the mode it found, which still flushes.
        volatile float afterNested = small * factor;
        EXPECT_EQ(afterNested, 0.0f);
    }
    volatile float after = small * factor;
    EXPECT_EQ(std::fpclassify(after), FP_SUBNORMAL);
    EXPECT_EQ(after, before);
}
#endif

TEST(AllocationScopeTest, CountsHeapNotStackOnThisThreadOnly) {
    static int* volatile escaped = nullptr;
    {
        test::AllocationScope scope;
        volatile int onStack[16] = {};
        onStack[3] = onStack[2] + 1;
        EXPECT_EQ(scope.allocations(), 0u);
        escaped = new int(5);
        EXPECT_EQ(scope.allocations(), 1u);
        delete escaped;
        EXPECT_EQ(scope.allocations(), 1u); // delete is not an allocation
    }

    // Another thread's allocation counts in allAllocations() only.
    std::atomic<bool> go{false};
    std::thread other([&] {
        while (!go.load()) std::this_thread::yield();
        escaped = new int(6);
        delete escaped;
    });
    test::AllocationScope scope;
    go.store(true);
    other.join();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GE(scope.allAllocations(), 1u);
}

} // namespace
} // namespace rux::platform

// Zeroed blocks for work buffers: small ones from the heap, large ones as
// fresh pages; both zero, writable to the last byte, and freed by size.
TEST(ZeroedMemory, SmallAndLargeBlocksAreZeroAndWritable) {
    for (const size_t bytes : {size_t(0), size_t(1), size_t(4096), rux::platform::kPageBlockBytes - 1,
                               rux::platform::kPageBlockBytes, size_t(8) << 20}) {
        auto* block = static_cast<unsigned char*>(rux::platform::allocateZeroed(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        const size_t n = bytes == 0 ? 1 : bytes;
        for (size_t i = 0; i < n; i += 509) ASSERT_EQ(block[i], 0) << bytes << " " << i;
        EXPECT_EQ(block[n - 1], 0);
        block[0] = 1;
        block[n - 1] = 2;
        rux::platform::freeZeroed(block, bytes);
    }
    rux::platform::freeZeroed(nullptr, 100);
}

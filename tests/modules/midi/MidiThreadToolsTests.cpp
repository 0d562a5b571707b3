// The control-to-audio hand-over tools and the audio-thread debug ring,
// with threads (run under ThreadSanitizer in the sanitizer build).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/VyDebug.h"
#include "modules/midi/MidiThreadTools.h"
#include "modules/midi/VyMidiPart.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;

struct Request {
    int32_t producer;
    int32_t sequence;
};

// A ring of capacity 4 takes exactly four pushes and refuses the fifth. Drain hands them out in
// push order, and once drained the ring has room again.
TEST(ControlRequestRing, KeepsOrderAndRefusesWhenFull) {
    ControlRequestRing<Request, 4> ring;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.push({0, i}));
    EXPECT_FALSE(ring.push({0, 4}));
    std::vector<int> seen;
    ring.drain([&](const Request& r) { seen.push_back(r.sequence); });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(ring.push({0, 5}));
}

// Three producers push 2000 requests each and retry with a yield while the ring is full. last
// starts at -1 per producer, so the first sequence each must deliver is 0.
TEST(ControlRequestRing, SeveralProducersAndOneConsumerLoseNothing) {
    ControlRequestRing<Request, 64> ring;
    constexpr int kProducers = 3, kEach = 2000;
    std::atomic<bool> done{false};
    std::vector<int> last(kProducers, -1);
    int taken = 0;
    std::thread consumer([&] {
        // The consumer keeps draining after done is set until all 6000 are taken, so nothing left
        // in the ring is missed. taken is only written here and read after the join.
        while (!done.load() || taken < kProducers * kEach) {
            ring.drain([&](const Request& r) {
                EXPECT_EQ(r.sequence, last[static_cast<size_t>(r.producer)] + 1) << "per-producer order";
                last[static_cast<size_t>(r.producer)] = r.sequence;
                ++taken;
            });
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                while (!ring.push({p, i})) std::this_thread::yield();
        });
    for (auto& t : producers) t.join();
    // done is set only once every producer has joined, so from then on no more pushes can arrive.
    done = true;
    consumer.join();
    EXPECT_EQ(taken, kProducers * kEach);
}

// A record of several fields: the audio side must never see a half-written one.
struct Scale {
    int32_t version = 0;
    float degrees[129] = {};
};

// Every degree is written with the version number, so an audio-side read that mixed two edits
// would show a degree different from s.version. Versions must also never go backwards.
TEST(PublishedRecord, AudioSideSeesWholeRecordsWhileTheControlSideEdits) {
    PublishedRecord<Scale> scale;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        int32_t lastVersion = 0;
        while (!stop.load()) {
            const Scale& s = scale.acquire();
            for (float d : s.degrees) ASSERT_EQ(d, static_cast<float>(s.version));
            ASSERT_GE(s.version, lastVersion);
            lastVersion = s.version;
        }
    });
    for (int v = 1; v <= 2000; ++v)
        scale.edit([v](Scale& s) {
            s.version = v;
            for (float& d : s.degrees) d = static_cast<float>(v);
        });
    stop = true;
    audio.join();
    EXPECT_EQ(scale.acquire().version, 2000);
    EXPECT_EQ(scale.copyLatest().version, 2000);
    // collect runs on the control side once the audio thread has joined.
    scale.collect();

    // Taking the newest copy allocates nothing on the audio side.
    scale.edit([](Scale& s) { s.version = 1; });
    // The edit comes before the scope opens, so only the audio-side acquire is counted.
    rux::test::AllocationScope scope;
    EXPECT_EQ(scale.acquire().version, 1);
    EXPECT_EQ(scope.allocations(), 0u);
}

// The global debug mask is saved first and restored at the end, because the test changes it to 0
// and to 128.
TEST(AudioDebugRing, LinesWaitForIdleAndAFullRingDrops) {
    const int mask = vyDebugMask();
    AudioDebugRing ring;
    setVyDebugMask(0);
    ring.post("ignored %d", 1);
    EXPECT_EQ(ring.drain(), 0) << "nothing is formatted without level 128";

    setVyDebugMask(128);
    {
        rux::test::AllocationScope scope;
        // kLines + 3 posts fill the ring and drop the last three, with no allocation while
        // formatting. The next drain returns kLines and a second drain returns 0.
        for (uint32_t i = 0; i < AudioDebugRing::kLines + 3; ++i) ring.post("step %u of %s", i, "queue");
        EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_EQ(ring.droppedCount(), 3u);
    EXPECT_EQ(ring.drain(), static_cast<int>(AudioDebugRing::kLines));
    EXPECT_EQ(ring.drain(), 0);

    // A MIDI module's idle prints them.
    midiharness::MidiRig rig;
    auto* arp = rig.add<TestArp>("TestArp");
    arp->debugLines.post("from the audio thread");
    // The module's idle drains its own ring, so nothing is left for the explicit drain.
    arp->idle();
    EXPECT_EQ(arp->debugLines.drain(), 0);
    setVyDebugMask(mask);
}

} // namespace

// PitchShifter's mode change with the idle calls of the engine's
// housekeeping on a second thread while the audio thread renders (run under
// ThreadSanitizer): the rings are rebuilt off the audio thread and handed
// over, and process allocates nothing across the changes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "modules/effects/pitch/PitchShifter.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

float pitchShifterModeValue(int mode) { return static_cast<float>(mode) / 6.0f; }

// The idle calls on a second thread while the audio thread renders (run
// under ThreadSanitizer): process allocates nothing across the change.
TEST(PitchShifterThreads, ModeChangeWithIdleCallsOnAnotherThread) {
    EffectRig rig(createPitchShifter, 48000.0f, 256);
    rig.prepare();
    auto& s = dynamic_cast<PitchShifter&>(*rig.module);
    std::atomic<bool> done{false};
    std::thread housekeeping([&] {
        while (!done.load(std::memory_order_acquire)) {
            s.idle();
            std::this_thread::yield();
        }
    });
    const StereoSignal in = rux::test::noiseSignal(256, 0.5f);
    StereoSignal out(256);
    size_t allocations = 0;
    int changes = 0;
    // Paced like an audio thread, so that the housekeeping thread gets its
    // turns; the blocks go on until the six changes were made (each waits for
    // the housekeeping thread to hand over the rebuilt rings), however the
    // threads are scheduled.
    while (changes < 6) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        const int from = changes % 2 == 0 ? 0 : 5;
        if (s.modeState() == PitchShifter::Running && s.currentMode() == from) {
            s.setParameter(1, pitchShifterModeValue(from == 0 ? 5 : 0));
            ++changes;
        }
        rux::test::AllocationScope scope;
        rig.renderInto(in, out);
        allocations += scope.allocations();
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v));
    }
    done.store(true, std::memory_order_release);
    housekeeping.join();
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(allocations, 0u);
}

} // namespace

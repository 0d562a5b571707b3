// Parameters set from a second thread while process runs on another, for
// every registered effect module (run under ThreadSanitizer in the test
// script), plus the design hand-offs of the biquad stage and of the
// five-channel equaliser's band and output gain.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/blocks/SurroundEqBlocks.h"
#include "modules/effects/kernels/BiquadStage.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"

namespace {

using namespace Rux::Vy;

TEST(EffectThreads, ParametersChangeWhileProcessRuns) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    for (int32_t m = 0; m < count; ++m) {
        SCOPED_TRACE(roster[m].name);
        rux::test::EffectRig rig(roster[m].create, 48000.0f, 256, 120.0, rux::test::rosterParent());
        rig.prepare();
        zpDSP* module = rig.module.get();
        std::atomic<bool> done{false};
        std::atomic<int> changes{0};
        std::thread control([&] {
            rux::platform::Random random(3);
            // A module without parameters only answers the info request.
            const int32_t n = module->getNumParameters(true);
            while (!done.load(std::memory_order_acquire)) {
                if (n <= 0) {
                    module->getParameterInfo(0);
                    changes.fetch_add(1, std::memory_order_release);
                    std::this_thread::yield();
                    continue;
                }
                module->setParameter(random.next() % n, random.nextUnit());
                module->getParameterInfo(random.next() % n);
                changes.fetch_add(1, std::memory_order_release);
                std::this_thread::yield();
            }
        });
        rux::test::MultiSignal in = rux::test::multiNoise(8, 256 * 200, 0.5f);
        const rux::test::MultiSignal out = rig.renderChannels(in, 0x700000);
        // Blocks go on until the control side has made its changes, however
        // the threads are scheduled.
        const rux::test::MultiSignal block = rux::test::multiNoise(8, 256, 0.5f, 2);
        bool moreFinite = true;
        while (changes.load(std::memory_order_acquire) < 64) {
            for (const auto& ch : rig.renderChannels(block, 0x700000).channels)
                for (float v : ch) moreFinite = moreFinite && std::isfinite(v);
            std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
        control.join();
        EXPECT_TRUE(moreFinite);
        for (const auto& ch : out.channels)
            for (float v : ch) ASSERT_TRUE(std::isfinite(v));
    }
}

// Once with the designs waiting for a running ramp, once with each design
// turning the ramp where it is (as the parametric equaliser has it).
TEST(EffectThreads, BiquadStageDesignsFromAnotherThread) {
    for (bool redirecting : {false, true}) {
        SCOPED_TRACE(redirecting);
        BiquadStage stage;
        stage.init(48000.0f);
        stage.setRedirecting(redirecting);
        std::atomic<bool> done{false};
        std::atomic<int> designs{0};
        std::thread control([&] {
            float g = -12.0f;
            while (!done.load(std::memory_order_acquire)) {
                stage.design(0.05f, 1.0f, g, 4, true);
                designs.fetch_add(1, std::memory_order_release);
                g = -g;
                std::this_thread::yield();
            }
        });
        std::vector<float> l(256, 0.1f), r(256, 0.1f);
        float peak = 0.0f;
        // At least 2000 blocks, and on until 200 designs were stored, however
        // the threads are scheduled.
        for (int b = 0; b < 2000 || designs.load(std::memory_order_acquire) < 200; ++b) {
            std::fill(l.begin(), l.end(), 0.1f);
            std::fill(r.begin(), r.end(), 0.1f);
            stage.processBlock(l.data(), r.data(), 256);
            for (float v : l) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
            if (b >= 2000) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
        control.join();
        // The steady level is at most 0.4 (0.1 at +12 dB); redesigns that land
        // while the filter still rings from the previous ones overshoot it by a
        // few times, but the output stays bounded.
        EXPECT_LT(peak, 8.0f);
    }
}

// A design stored while the audio side reads it must never be taken half old,
// half new: a control thread stores two designs in turn without pause while
// the audio side picks them up (a glide finishes inside each 2048-frame
// block, so every other block can take the latest design).
// Every set the band glides to must be one of the two; 4000 changes of design
// overlap the stores often enough that a torn set is found in every run, not
// by luck.
TEST(EffectThreads, SurroundEqBandTakesOnlyWholeDesigns) {
    struct Design {
        float frequency, bandwidth, gainDb;
    };
    const Design designs[2] = {{0.05f, 1.0f, 12.0f}, {0.2f, 0.3f, -12.0f}};
    std::array<float, 5> expected[2];
    for (int d = 0; d < 2; ++d) {
        SurroundEqBand reference;
        reference.init(48000.0f);
        reference.setGlideMode(false);
        reference.design(designs[d].frequency, designs[d].bandwidth, designs[d].gainDb, 4, true);
        std::copy(reference.targetCoefficients(), reference.targetCoefficients() + 5, expected[d].begin());
    }
    SurroundEqBand band;
    band.init(48000.0f);
    band.design(designs[0].frequency, designs[0].bandwidth, designs[0].gainDb, 4, true);
    std::atomic<bool> done{false};
    std::atomic<int> stored{0};
    std::thread control([&] {
        for (int d = 1; !done.load(std::memory_order_acquire); d ^= 1) {
            band.design(designs[d].frequency, designs[d].bandwidth, designs[d].gainDb, 4, true);
            stored.fetch_add(1, std::memory_order_release);
            // Both sides give way after each step, so that on a machine with
            // fewer free cores than threads the designs still alternate with
            // the reads; with cores to spare the two run side by side.
            std::this_thread::yield();
        }
    });
    while (stored.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    float* channels[SurroundEqBand::kChannels] = {};
    int picked = 0, torn = 0;
    std::array<float, 5> last{};
    // Until 4000 changes of design were taken, however long the threads take
    // to get their turns.
    while (picked < 4000) {
        band.processChannels(channels, 2048);
        std::array<float, 5> now;
        std::copy(band.targetCoefficients(), band.targetCoefficients() + 5, now.begin());
        if (now == last) {
            std::this_thread::yield();
            continue;
        }
        last = now;
        ++picked;
        if (now != expected[0] && now != expected[1]) ++torn;
    }
    done.store(true, std::memory_order_release);
    control.join();
    EXPECT_GE(picked, 4000);
    EXPECT_EQ(torn, 0) << "of " << picked << " designs taken";
}

// The output gain and its switch travel as one pair in the same way (a pair
// is torn less often than a set of five: up to 20,000 changes, or what a
// minute gives once 2,000 were seen; a loaded two-core machine under the
// sanitizers takes in about 15,000 a minute). The minute only shortens the
// run: the first 2,000 changes are always waited for.
TEST(EffectThreads, EqGainBlockTakesOnlyWholeRequests) {
    EqGainBlock gain;
    gain.init(48000.0f);
    std::atomic<bool> done{false};
    std::atomic<int> stored{0};
    std::thread control([&] {
        for (bool loud = true; !done.load(std::memory_order_acquire); loud = !loud) {
            gain.setGainDb(loud ? 6.0f : 0.0f);
            stored.fetch_add(1, std::memory_order_release);
            std::this_thread::yield();
        }
    });
    while (stored.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    const float loud = std::pow(10.0f, 6.0f / 20.0f);
    int picked = 0, torn = 0;
    float last = 1.0f;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (picked < 20000 && (picked < 2000 || std::chrono::steady_clock::now() < giveUp)) {
        if (!gain.isRamping() && gain.currentGain() != last) {
            const bool active = gain.isActive();
            last = gain.currentGain();
            const bool whole = active ? std::fabs(last - loud) < 1e-4f : last == 1.0f;
            ++picked;
            if (!whole) ++torn;
        } else {
            std::this_thread::yield();
        }
        gain.processChannels(nullptr, nullptr, 0, 2048);
    }
    done.store(true, std::memory_order_release);
    control.join();
    EXPECT_GE(picked, 2000);
    EXPECT_EQ(torn, 0) << "of " << picked << " requests taken";
}

} // namespace

// Parameters set from a second thread while process runs on another, for
// every registered effect module (run under ThreadSanitizer in the test
// script), plus the biquad stage's design hand-off.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/kernels/BiquadStage.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;

TEST(EffectThreads, ParametersChangeWhileProcessRuns) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    for (int32_t m = 0; m < count; ++m) {
        SCOPED_TRACE(roster[m].name);
        rux::test::EffectRig rig(roster[m].create, 48000.0f, 256);
        rig.prepare();
        zpDSP* module = rig.module.get();
        std::atomic<bool> done{false};
        std::thread control([&] {
            rux::platform::Random random(3);
            const int32_t n = module->getNumParameters(true);
            while (!done.load(std::memory_order_acquire)) {
                module->setParameter(random.next() % n, random.nextUnit());
                module->getParameterInfo(random.next() % n);
                std::this_thread::yield();
            }
        });
        rux::test::MultiSignal in = rux::test::multiNoise(8, 256 * 200, 0.5f);
        const rux::test::MultiSignal out = rig.renderChannels(in, 0x700000);
        done.store(true, std::memory_order_release);
        control.join();
        for (const auto& ch : out.channels)
            for (float v : ch) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(EffectThreads, BiquadStageDesignsFromAnotherThread) {
    BiquadStage stage;
    stage.init(48000.0f);
    std::atomic<bool> done{false};
    std::thread control([&] {
        float g = -12.0f;
        while (!done.load(std::memory_order_acquire)) {
            stage.design(0.05f, 1.0f, g, 4, true);
            g = -g;
            std::this_thread::yield();
        }
    });
    std::vector<float> l(256, 0.1f), r(256, 0.1f);
    float peak = 0.0f;
    for (int b = 0; b < 2000; ++b) {
        std::fill(l.begin(), l.end(), 0.1f);
        std::fill(r.begin(), r.end(), 0.1f);
        stage.processBlock(l.data(), r.data(), 256);
        for (float v : l) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
    }
    done.store(true, std::memory_order_release);
    control.join();
    // The steady level is at most 0.4 (0.1 at +12 dB); redesigns that land
    // while the filter still rings from the previous ones overshoot it by a
    // few times, but the output stays bounded.
    EXPECT_LT(peak, 8.0f);
}

} // namespace

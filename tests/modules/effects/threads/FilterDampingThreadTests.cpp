// Resonant filters whose coefficient is made for a damping, with the damping
// swung between its ends from a second thread while process runs: whatever
// the audio side reads, it must never run a coefficient with a damping it
// was not made for (the filter then runs away within a block).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/delays/FilterTapDelay.h"
#include "tests/modules/effects/EffectRig.h"

namespace filter_damping_thread_tests {
namespace {

using namespace Rux::Vy;

struct DampingCase {
    const char* module;
    std::vector<std::pair<int32_t, float>> settings;  // set before process starts
    std::vector<int32_t> swung;                        // set to 0 and 1 in turn
};

std::vector<DampingCase> dampingCases() {
    using FTD = FilterTapDelay;
    // The amplifier's high cut at its top frequency, its Q row swung (damping 1
    // and 0.2: the coefficient for 0.2 is unstable with 1).
    DampingCase amp{"AmpSimulator", {{21, 1.0f}}, {22}};
    // Every tap a high-pass at the top of its cutoff law with full resonance;
    // the master resonance swings all eight dampings between 1 and 0.05.
    DampingCase taps{"FilterTapDelay", {{FTD::MasterCutoff, 1.0f}, {FTD::Mix, 1.0f}}, {FTD::MasterReso}};
    for (int32_t t = 0; t < FTD::kTaps; ++t) {
        taps.settings.push_back({FTD::tapRow(t, FTD::TapFilter), 1.0f});
        taps.settings.push_back({FTD::tapRow(t, FTD::TapCutoff), 1.0f});
        taps.settings.push_back({FTD::tapRow(t, FTD::TapReso), 1.0f});
    }
    return {amp, taps};
}

TEST(FilterDampingThreads, CoefficientsMeetOnlyTheirOwnDamping) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    for (const DampingCase& c : dampingCases()) {
        SCOPED_TRACE(c.module);
        const EffectModuleRosterEntry* entry = nullptr;
        for (int32_t i = 0; i < count; ++i)
            if (std::string(roster[i].name) == c.module) entry = &roster[i];
        ASSERT_NE(entry, nullptr);
        rux::test::EffectRig rig(entry->create, 48000.0f, 256);
        rig.prepare();
        zpDSP* module = rig.module.get();
        for (const auto& [row, value] : c.settings) module->setParameter(row, value);
        std::atomic<bool> done{false};
        std::atomic<int> changes{0};
        std::thread control([&] {
            for (int k = 0; !done.load(std::memory_order_acquire); ++k) {
                for (int32_t row : c.swung) module->setParameter(row, static_cast<float>(k & 1));
                changes.fetch_add(1, std::memory_order_release);
                std::this_thread::yield();
            }
        });
        rux::test::MultiSignal in = rux::test::multiNoise(2, 256, 0.5f);
        rux::test::MultiSignal out(2, 256);
        float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        // At least 5,000 blocks, and on until the control side has made
        // 5,000 changes, however the two threads are scheduled (before the
        // damping was handed over whole, both modules ran away within about
        // 1,200 blocks, mostly within 200).
        constexpr int kAtLeast = 5000;
        bool finite = true;
        int blocks = 0;
        while (finite && (blocks < kAtLeast || changes.load(std::memory_order_acquire) < kAtLeast)) {
            uint32_t flags = 0;
            module->process({ins, outs, 256, &flags, 0});
            for (const auto& ch : out.channels)
                for (float v : ch) finite = finite && std::isfinite(v);
            ++blocks;
        }
        done.store(true, std::memory_order_release);
        control.join();
        EXPECT_TRUE(finite) << "after " << blocks << " blocks and " << changes.load() << " changes";
    }
}

} // namespace
} // namespace filter_damping_thread_tests

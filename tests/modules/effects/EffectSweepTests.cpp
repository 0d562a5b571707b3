// Every registered effect module of the library, run across rates, block
// sizes and parameter settings: outputs stay finite and bounded, and process
// allocates nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "modules/effects/EffectModuleTypes.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/RigParent.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::rosterParent;
using rux::test::MultiSignal;

enum class Setting { Zero, One, Random };

void applySetting(zpDSP& module, Setting setting, uint32_t seed) {
    rux::platform::Random random(seed);
    const int32_t n = module.getNumParameters(true);
    for (int32_t i = 0; i < n; ++i) {
        const float v = setting == Setting::Zero ? 0.0f : setting == Setting::One ? 1.0f : random.nextUnit();
        module.setParameter(i, v);
    }
}

// Renders noise at 0.5 then silence through all eight channel pointers with
// the six-channel format; returns the largest magnitude, or infinity when a
// sample is not finite.
float renderAndMeasure(EffectRig& rig, size_t frames, size_t* allocations) {
    MultiSignal input = rux::test::multiNoise(8, frames, 0.5f, 7);
    for (auto& ch : input.channels) std::fill(ch.begin() + static_cast<long>(frames / 2), ch.end(), 0.0f);
    MultiSignal output(8, frames);
    float* in[8];
    float* out[8];
    for (int c = 0; c < 8; ++c) {
        in[c] = input[static_cast<size_t>(c)].data();
        out[c] = output[static_cast<size_t>(c)].data();
    }
    rux::test::AllocationScope scope;
    for (size_t at = 0; at < frames; at += static_cast<size_t>(rig.blockSize)) {
        const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(rig.blockSize), frames - at));
        uint32_t flags = 0x700000u | (at >= frames / 2 ? BlockFlags::InputSilent : 0u);
        rig.module->process({in, out, n, &flags, static_cast<int32_t>(at)});
    }
    *allocations = scope.allocations();
    float peak = 0.0f;
    for (const auto& ch : output.channels)
        for (float v : ch) {
            if (!std::isfinite(v)) return INFINITY;
            peak = std::max(peak, std::fabs(v));
        }
    return peak;
}

TEST(EffectSweep, EveryRegisteredModuleStaysFiniteBoundedAndAllocationFree) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    ASSERT_GT(count, 0);
    const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    const int32_t blocks[] = {1, 64, 512, 4096};
    const Setting settings[] = {Setting::Zero, Setting::One, Setting::Random};
    for (int32_t m = 0; m < count; ++m) {
        SCOPED_TRACE(roster[m].name);
        for (float rate : rates) {
            for (int32_t block : blocks) {
                for (Setting setting : settings) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block << ", setting "
                                                    << static_cast<int>(setting));
                    EffectRig rig(roster[m].create, rate, block, 120.0, rosterParent());
                    ASSERT_NE(rig.module, nullptr);
                    applySetting(*rig.module, setting, static_cast<uint32_t>(block) + 11u);
                    rig.prepare();
                    size_t allocations = 0;
                    const float peak = renderAndMeasure(rig, 8192, &allocations);
                    EXPECT_LT(peak, 1000.0f);
                    EXPECT_EQ(allocations, 0u);
                }
            }
            // Blocks longer than the prepared size.
            EffectRig rig(roster[m].create, rate, 512, 120.0, rosterParent());
            applySetting(*rig.module, Setting::Random, 5);
            rig.prepare();
            rig.blockSize = 4096;
            size_t allocations = 0;
            EXPECT_LT(renderAndMeasure(rig, 8192, &allocations), 1000.0f) << rate;
            EXPECT_EQ(allocations, 0u);
        }
    }
}

#if defined(__SSE__) || defined(__x86_64__)
// Modules that copy their input to the output untouched at the defaults:
// a copy keeps a subnormal sample as it is.
bool copiesAtDefaults(const std::string& name) {
    static const char* const kCopies[] = {"ChannelRouter", "ParametricEQ", "SurroundParametricEQ",
                                          "AudioRecorder", "SafetyLimiter", "PitchDetector"};
    for (const char* copy : kCopies)
        if (name == copy) return true;
    return false;
}

// A host that leaves flush-to-zero and denormals-are-zero off: each module
// flushes within its own process and hands the host's mode back. Input at a
// subnormal level after noise reads as zero inside, so no output sample is
// subnormal (a decaying state would give such samples).
TEST(EffectSweep, ProcessFlushesDenormalsWhateverTheHostMode) {
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    const unsigned saved = _mm_getcsr();
    const unsigned hostMode = saved & ~0x8040u;
    for (int32_t m = 0; m < count; ++m) {
        SCOPED_TRACE(roster[m].name);
        EffectRig rig(roster[m].create, 44100.0f, 256, 120.0, rosterParent());
        ASSERT_NE(rig.module, nullptr);
        rig.prepare();
        rux::test::StereoSignal in = rux::test::noiseSignal(44100, 0.5f);
        for (size_t i = in.size() / 2; i < in.size(); ++i) in.left[i] = in.right[i] = 1e-39f;
        _mm_setcsr(hostMode);
        const rux::test::StereoSignal out = rig.render(in);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after & ~0x3Fu, hostMode & ~0x3Fu);  // the control bits, not the status flags
        if (copiesAtDefaults(roster[m].name)) continue;
        size_t subnormal = 0;
        for (size_t i = 0; i < out.size(); ++i)
            subnormal += (std::fpclassify(out.left[i]) == FP_SUBNORMAL) + (std::fpclassify(out.right[i]) == FP_SUBNORMAL);
        EXPECT_EQ(subnormal, 0u);
    }
}
#endif

} // namespace

// Enhancer: identity at zero amounts, the low and high boosts where they
// belong, the generated second harmonic and its phase switch.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "modules/effects/Enhancer.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"
#include "tests/modules/effects/SettingChange.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// Rows index the module's parameters in setParameter order, kLowGain at 0 through kOutput at 6;
// the preset test's seven-value arrays follow this order.
enum Row { kLowGain = 0, kLowFreq, kHighGain, kHighFreq, kHarmonics, kHarmPhase, kOutput };

constexpr float kRate = 48000.0f;

StereoSignal renderWith(const std::vector<std::pair<int, float>>& settings, const StereoSignal& in) {
    // Settings go in before prepare, so the render starts with them in force; a block of 512
    // frames is used throughout.
    EffectRig rig(createEnhancer, kRate, 512);
    for (auto [i, v] : settings) rig.module->setParameter(i, v);
    rig.prepare();
    return rig.render(in);
}

// The settled part of a signal (after 0.1 s).
std::span<const float> settled(const std::vector<float>& x) { return std::span<const float>(x).subspan(4800); }

// With both gains and the harmonics left at their start values, every sample must equal the input
// plus 1e-8 within 2e-7, at three High Freq settings.
TEST(Enhancer, ZeroAmountsGiveTheInputPlusTheOffset) {
    const StereoSignal in = rux::test::noiseSignal(24000, 0.5f, 3);
    for (float highFreq : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(highFreq);
        const StereoSignal out = renderWith({{kHighFreq, highFreq}, {kLowFreq, 0.2f}}, in);
        for (size_t i = 0; i < in.size(); ++i) {
            // ASSERT stops at the first mismatch and reports its sample index.
            ASSERT_NEAR(out.left[i], in.left[i] + 1e-8f, 2e-7f) << i;
            ASSERT_NEAR(out.right[i], in.right[i] + 1e-8f, 2e-7f) << i;
        }
    }
}

TEST(Enhancer, BoostsAndOutputActWhereTheyBelong) {
    struct Case {
        std::vector<std::pair<int, float>> settings;
        double frequency;
        double minDb, maxDb;  // change of the tone's level
    };
    // 4.4x is about 12.9 dB, inside 9 to 14. Output at 0.5 must give -12 dB (0.25 in amplitude is
    // -12.04 dB), and Output at 0 must give near silence.
    const Case cases[] = {
        {{{kLowGain, 1.0f}}, 60.0, 9.0, 14.0},   // far below 160 Hz: up to 4.4x
        {{{kLowGain, 1.0f}}, 8000.0, -0.5, 0.5},
        {{{kHighGain, 1.0f}}, 8000.0, 3.0, 14.0},
        {{{kHighGain, 1.0f}}, 60.0, -0.5, 0.5},
        {{{kOutput, 0.5f}}, 1000.0, -12.1, -11.9},
        {{{kOutput, 0.0f}}, 1000.0, -300.0, -100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, row " << c.settings[0].first);
        const StereoSignal in = rux::test::sineSignal(24000, kRate, c.frequency, 0.25f);
        const StereoSignal out = renderWith(c.settings, in);
        // The change is the difference in dB at the tone's frequency, taken only over the settled
        // part so that filter start-up is left out.
        const double change = rux::test::magnitudeAtFrequency(settled(out.left), kRate, c.frequency) -
                              rux::test::magnitudeAtFrequency(settled(in.left), kRate, c.frequency);
        EXPECT_GE(change, c.minDb);
        EXPECT_LE(change, c.maxDb);
    }
}

// A 2 kHz sine has its second harmonic at 4 kHz. It must be absent without harmonics and present
// with them, at the same level for either phase.
TEST(Enhancer, HarmonicsAddTheOctaveWithTheChosenSign) {
    const StereoSignal in = rux::test::sineSignal(24000, kRate, 2000.0, 0.5f);
    const StereoSignal plain = renderWith({}, in);
    const StereoSignal plus = renderWith({{kHarmonics, 1.0f}}, in);
    const StereoSignal minus = renderWith({{kHarmonics, 1.0f}, {kHarmPhase, 1.0f}}, in);
    const double before = rux::test::magnitudeAtFrequency(settled(plain.left), kRate, 4000.0);
    const double after = rux::test::magnitudeAtFrequency(settled(plus.left), kRate, 4000.0);
    EXPECT_LT(before, -100.0);
    EXPECT_GT(after, -30.0);
    EXPECT_NEAR(rux::test::magnitudeAtFrequency(settled(minus.left), kRate, 4000.0), after, 0.1);
    // "-" inverts what "+" adds.
    double largest = 0.0;
    for (size_t i = 4800; i < in.size(); ++i) {
        const double addedPlus = plus.left[i] - in.left[i];
        const double addedMinus = minus.left[i] - in.left[i];
        ASSERT_NEAR(addedMinus, -addedPlus, 1e-5) << i;
        largest = std::max(largest, std::fabs(addedPlus));
    }
    EXPECT_GT(largest, 0.05);
}

// High Freq from 1 to 10 kHz with the harmonics' sign turned over, at
// 22.05 kHz: 5.35 where the two settings held peak at 0.7 and 0.51.
TEST(Enhancer, APresetChangeOfHighFreqStaysWithinItsSettings) {
    // Both arrays are in Row order and differ only in High Freq (1 vs 0) and Harm Phase (0 vs 1).
    // Each RowMove is set at frame 0.
    std::vector<rux::test::RowMove> a, b;
    const float va[] = {0.2538835f, 1, 0, 1, 1, 0, 1};
    const float vb[] = {0.03100681f, 1, 0, 0, 1, 1, 1};
    for (int32_t i = 0; i < 7; ++i) {
        a.push_back({0, i, va[i]});
        b.push_back({0, i, vb[i]});
    }
    const StereoSignal in = rux::test::sineSignal(1024 * 16, 22050.0, 997.0, 0.5f, 0.5);
    const auto [peak, held] = rux::test::settingChangePeaks(createEnhancer, {22050.0f, 1024}, in, b, a, 4096);
    // A factor of 2 in amplitude is 6.02 dB.
    EXPECT_LE(peak, 2.0f * held) << "held " << held;  // within 6 dB
}

} // namespace

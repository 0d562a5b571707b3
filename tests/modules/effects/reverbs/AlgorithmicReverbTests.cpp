// The economy, spring and non-linear reverbs measured on rendered impulses,
// noise and sines: their delay layouts, mix and width laws, the click-free
// re-tap, decay against Time, the spring's table per rate and its rising
// chirp, the gate of the non-linear reverb and the per-instance "PTCC".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/reverbs/EconomyReverb.h"
#include "modules/effects/reverbs/NonLinearReverb.h"
#include "modules/effects/reverbs/ReverbTables.h"
#include "modules/effects/reverbs/SpringReverb.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

StereoSignal impulse(size_t frames) {
    StereoSignal s(frames);
    s.left[0] = s.right[0] = 1.0f;
    return s;
}

// Level in dB of 10 ms windows.
std::vector<double> windowLevels(std::span<const float> x, double rate, double seconds = 0.01) {
    const auto n = static_cast<size_t>(rate * seconds);
    std::vector<double> levels;
    for (size_t start = 0; start + n <= x.size(); start += n) levels.push_back(rux::test::rmsDb(x.subspan(start, n)));
    return levels;
}

// Spectral centroid (Hz) of a stretch.
double centroid(std::span<const float> x, double rate) {
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(x, rate, 4096);
    double weighted = 0.0, total = 0.0;
    for (size_t b = 1; b < s.binCount(); ++b) {
        const double p = s.magnitudes[b] * s.magnitudes[b];
        weighted += p * s.binFrequency(b);
        total += p;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

TEST(EconomyReverb, FullSizeLinesAt44100) {
    EffectRig rig(createEconomyReverb, 44100.0f, 512);
    rig.prepare();
    auto& reverb = dynamic_cast<EconomyReverb&>(*rig.module);
    EXPECT_EQ(reverb.tankLength(), 8820);
    EXPECT_NEAR(reverb.tankDelay(), 8731.8f, 0.01f);
    const int32_t expected[4] = {8731, 6898, 5449, 4305};
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(reverb.lineDelay(k), expected[k]) << k;
    // The diffusion span stays well inside its line at any Pre-Delay.
    rig.module->setParameter(0, 1.0f);
    rig.prepare();
    EXPECT_LT(reverb.diffusionPosition(7) - reverb.diffusionPosition(0), static_cast<int32_t>(0.355 * 44100));
}

TEST(EconomyReverb, MixAndWidthLaws) {
    const StereoSignal noise = rux::test::noiseSignal(4096, 0.5f, 3);
    {
        // Mix 0: dry 1, wet 0, the input unchanged.
        EffectRig rig(createEconomyReverb, 48000.0f, 256);
        rig.module->setParameter(7, 0.0f);
        rig.prepare();
        const StereoSignal out = rig.render(noise);
        EXPECT_EQ(out.left, noise.left);
        EXPECT_EQ(out.right, noise.right);
    }
    {
        // Mix 100 %, Width 0: no dry, the same wet signal on both sides.
        EffectRig rig(createEconomyReverb, 48000.0f, 256);
        rig.module->setParameter(6, 0.0f);
        rig.module->setParameter(7, 1.0f);
        rig.prepare();
        const StereoSignal out = rig.render(noise);
        double difference = 0.0, level = 0.0;
        for (size_t i = 0; i < out.size(); ++i) {
            difference = std::max(difference, static_cast<double>(std::fabs(out.left[i] - out.right[i])));
            level = std::max(level, static_cast<double>(std::fabs(out.left[i])));
        }
        EXPECT_GT(level, 0.01);
        EXPECT_LT(difference, 1e-6 * std::max(level, 1.0));
    }
    {
        // Width 100 %: the sides differ.
        EffectRig rig(createEconomyReverb, 48000.0f, 256);
        rig.module->setParameter(6, 1.0f);
        rig.module->setParameter(7, 1.0f);
        rig.prepare();
        const StereoSignal out = rig.render(noise);
        EXPECT_NE(out.left, out.right);
    }
}

TEST(EconomyReverb, SizeChangeFadesRebuildsAndReturnsWithoutAClick) {
    EffectRig rig(createEconomyReverb, 48000.0f, 256);
    rig.module->setParameter(7, 1.0f);
    rig.prepare();
    auto& reverb = dynamic_cast<EconomyReverb&>(*rig.module);
    const StereoSignal sine = rux::test::sineSignal(48000 * 2, 48000.0, 220.0, 0.5f);
    const float before = reverb.tankDelay();
    const size_t change = 24064;
    size_t rebuilt = 0;
    float wetAtRebuild = 1.0f, lastWet = 1.0f;
    const StereoSignal out = rig.render(sine, 0, nullptr, [&](size_t position) {
        if (position == change) rig.module->setParameter(5, 0.3f);
        if (position > change && rebuilt == 0 && !reverb.retapPending()) {
            rebuilt = position;
            wetAtRebuild = lastWet;
        }
        lastWet = reverb.wetGain();
    });
    EXPECT_LT(reverb.tankDelay(), before);
    // The taps moved in a block that started with the wet signal below 0.01,
    // within the fade (about 0.1 s), not at the change itself.
    ASSERT_GT(rebuilt, change + 256);
    EXPECT_LT(rebuilt, change + 9600);
    EXPECT_LT(wetAtRebuild, 0.01f);
    // No click there: the taps move under a wet gain below 0.01, so the
    // largest jump of the second difference around the rebuild stays within
    // a few per cent of the steady output's peak (a rebuild at full gain
    // jumps by the peak itself).
    auto curvature = [&](size_t start, size_t n) {
        double most = 0.0;
        for (size_t i = start + 2; i < start + n; ++i)
            most = std::max(most, static_cast<double>(std::fabs(out.left[i] - 2.0f * out.left[i - 1] + out.left[i - 2])));
        return most;
    };
    const double peak = std::pow(10.0, rux::test::peakDb(std::span<const float>(out.left).subspan(12000, 12000)) / 20.0);
    EXPECT_LT(curvature(rebuilt - 512, 1024), 0.05 * peak) << peak;
    // Silent during the hold of 0.5 s, then back.
    EXPECT_LT(rux::test::peakDb(std::span<const float>(out.left).subspan(rebuilt + 256, 12000)), -40.0);
    EXPECT_GT(rux::test::rmsDb(std::span<const float>(out.left).subspan(84000, 12000)), -40.0);
}

TEST(EconomyReverb, DecayRateGrowsSteadilyWithTime) {
    std::vector<double> rates;
    for (float time : {0.2f, 0.4f, 0.6f, 0.8f}) {
        EffectRig rig(createEconomyReverb, 44100.0f, 512);
        rig.module->setParameter(1, time);
        rig.module->setParameter(7, 1.0f);
        rig.prepare();
        const StereoSignal out = rig.render(impulse(44100 * 3));
        rates.push_back(rux::test::decayRateDbPerSecond(std::span<const float>(out.left).subspan(8820), 44100.0, 0.05,
                                                        -120.0));
    }
    // Slower decay (a smaller magnitude of dB per second) with every step of Time.
    for (size_t k = 1; k < rates.size(); ++k) EXPECT_GT(rates[k], rates[k - 1]) << k;
    EXPECT_LT(rates.front(), 0.0);
}

TEST(SpringReverb, TableAndFactorFollowTheRate) {
    struct Case {
        float rate;
        int32_t factor;
        bool tableB;
    };
    for (const Case c : {Case{44100.0f, 3, false}, Case{48000.0f, 3, true}, Case{88200.0f, 6, false},
                         Case{96000.0f, 6, true}, Case{192000.0f, 12, true}}) {
        SCOPED_TRACE(c.rate);
        EffectRig rig(createSpringReverb, c.rate, 512);
        rig.prepare();
        auto& spring = dynamic_cast<SpringReverb&>(*rig.module);
        EXPECT_EQ(spring.decimationFactor(), c.factor);
        EXPECT_EQ(spring.response(), c.tableB ? kSpringResponseB : kSpringResponseA);
        EXPECT_EQ(spring.responseLength(), c.tableB ? 266 : 244);
        const StereoSignal out = rig.render(rux::test::noiseSignal(8192, 0.5f));
        EXPECT_TRUE(rux::test::allFinite(out.left));
    }
}

TEST(SpringReverb, TailCentroidRisesOverTime) {
    EffectRig rig(createSpringReverb, 44100.0f, 512);
    rig.module->setParameter(5, 1.0f);  // wet
    rig.module->setParameter(0, 0.0f);  // no pre-delay
    rig.prepare();
    const StereoSignal out = rig.render(impulse(4096));
    // The convolution's first and last stretches (the table spans 16.6 ms).
    const std::span<const float> x(out.left);
    EXPECT_LT(centroid(x.subspan(0, 256), 44100.0), centroid(x.subspan(450, 280), 44100.0));
}

TEST(SpringReverb, PTCCMakesOnlyThisInstanceFullyWet) {
    EffectRig first(createSpringReverb, 44100.0f, 512);
    EffectRig other(createSpringReverb, 44100.0f, 512);
    first.prepare();
    other.prepare();
    EXPECT_FALSE(first.module->setData(rux::fourCC("PTCX"), nullptr, 0));
    EXPECT_TRUE(first.module->setData(rux::fourCC("PTCC"), nullptr, 0));
    auto& spring = dynamic_cast<SpringReverb&>(*first.module);
    EXPECT_EQ(first.module->getParameter(5), 1.0f);
    EXPECT_EQ(first.module->getParameterInfo(5)->defaultValue, 1.0f);
    EXPECT_EQ(spring.dryTarget(), 0.0f);
    EXPECT_FLOAT_EQ(spring.wetTarget(), 0.2f);
    // Fully wet once the dry gain has glided away: no trace of the input at
    // its first sample.
    first.render(StereoSignal(8192));
    const StereoSignal out = first.render(impulse(64));
    EXPECT_LT(std::fabs(out.left[0]), 1e-3f);
    EffectRig created(createSpringReverb, 44100.0f, 512);
    for (EffectRig* rig : {&other, &created}) {
        EXPECT_EQ(rig->module->getParameter(5), 0.5f);
        EXPECT_EQ(rig->module->getParameterInfo(5)->defaultValue, 0.5f);
    }
}

TEST(NonLinearReverb, GatedLayoutRows) {
    const NonLinearReverb::GatedLayout half = NonLinearReverb::gatedLayout(0.5f, 44100.0f);
    EXPECT_EQ(half.row, 2);
    EXPECT_EQ(half.g, 3);
    EXPECT_EQ(half.taps[7] - half.taps[6], 7560);
    const NonLinearReverb::GatedLayout zero = NonLinearReverb::gatedLayout(0.0f, 44100.0f);
    EXPECT_EQ(zero.row, 0);
    EXPECT_EQ(zero.g, 1);
    EXPECT_EQ(zero.taps[1], 60);
}

TEST(NonLinearReverb, GatedResponseStopsAtTheGate) {
    EffectRig rig(createNonLinearReverb, 44100.0f, 512);
    rig.module->setParameter(2, 0.5f);
    rig.module->setParameter(3, 0.0f);
    rig.module->setParameter(8, 1.0f);
    rig.prepare();
    const StereoSignal out = rig.render(impulse(44100));
    const std::vector<double> levels = windowLevels(out.left, 44100.0);
    // A plateau while the sections sum (the gate is 7560 samples, 171 ms,
    // after the diffusion of about 80 ms), then a steep fall: 30 dB and more
    // within 50 ms, about 9 dB in the steepest 10 ms.
    double plateau = 0.0;
    for (size_t w = 10; w < 22; ++w) plateau += levels[w] / 12.0;
    size_t end = 22;
    while (end < levels.size() && levels[end] > plateau - 6.0) ++end;
    EXPECT_GE(end, 22u);
    EXPECT_LE(end, 27u);
    ASSERT_LT(end + 5, levels.size());
    EXPECT_LT(levels[end + 5], plateau - 30.0);
    double steepest = 0.0;
    for (size_t w = end - 1; w < end + 5; ++w) steepest = std::max(steepest, levels[w] - levels[w + 1]);
    EXPECT_GT(steepest, 6.0);
    RecordProperty("SteepestDropOver10msDb", std::to_string(steepest));
}

TEST(NonLinearReverb, ReverseRightWetIs1155TimesTheLeftAtWidthZero) {
    EffectRig rig(createNonLinearReverb, 44100.0f, 512);
    rig.module->setParameter(7, 1.0f);  // Reverse
    rig.module->setParameter(6, 0.0f);
    rig.module->setParameter(8, 1.0f);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::noiseSignal(22050, 0.5f));
    double ratio = 0.0;
    int counted = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out.left[i]) > 1e-3f) {
            ratio += out.right[i] / out.left[i];
            ++counted;
        }
    ASSERT_GT(counted, 1000);
    EXPECT_NEAR(ratio / counted, 1.155, 1e-4);
}

TEST(NonLinearReverb, LongestGateFitsItsLineAtHighRates) {
    for (float rate : {96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createNonLinearReverb, rate, 1024);
        rig.module->setParameter(2, 1.0f);
        rig.module->setParameter(8, 1.0f);
        rig.prepare();
        auto& reverb = dynamic_cast<NonLinearReverb&>(*rig.module);
        const NonLinearReverb::GatedLayout layout = NonLinearReverb::gatedLayout(1.0f, rate);
        EXPECT_GT(reverb.diffusionLength(), layout.taps[11]);
        const StereoSignal out = rig.render(rux::test::noiseSignal(static_cast<size_t>(rate * 0.5f), 0.5f));
        EXPECT_TRUE(rux::test::allFinite(out.left));
        EXPECT_TRUE(rux::test::allFinite(out.right));
    }
    // Unchanged layout at 44.1 and 48 kHz: the line of 1.65 s.
    for (float rate : {44100.0f, 48000.0f}) {
        EffectRig rig(createNonLinearReverb, rate, 512);
        rig.prepare();
        EXPECT_EQ(dynamic_cast<NonLinearReverb&>(*rig.module).diffusionLength(),
                  static_cast<int32_t>(1.65f * rate) + 1);
    }
}

TEST(NonLinearReverb, PTCCIsPerInstance) {
    EffectRig a(createNonLinearReverb, 44100.0f, 512);
    EXPECT_FALSE(a.module->setData(rux::fourCC("PTCA"), nullptr, 0));
    EXPECT_TRUE(a.module->setData(rux::fourCC("PTCC"), nullptr, 0));
    EXPECT_EQ(a.module->getParameter(8), 1.0f);
    EXPECT_EQ(a.module->getParameterInfo(8)->defaultValue, 1.0f);
    EffectRig b(createNonLinearReverb, 44100.0f, 512);
    EXPECT_EQ(b.module->getParameter(8), 0.5f);
    EXPECT_EQ(b.module->getParameterInfo(8)->defaultValue, 0.5f);
}

} // namespace

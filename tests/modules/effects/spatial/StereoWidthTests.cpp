// StereoWidth: what its three modes do to a stereo signal at the telling
// settings, the Phase-mode all-pass coefficient and row texts, the trims,
// and the fade of a mode change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/spatial/StereoWidth.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// Assumes the rig was built with createStereoWidth; any other module makes the cast null and the
// dereference fails.
StereoWidth& stereoWidth(EffectRig& rig) { return *dynamic_cast<StereoWidth*>(rig.module.get()); }

// One row of the mode table: the normalised Mode and Width to set, and per-sample functions giving
// the expected left and right outputs from the inputs.
struct WidthCase {
    const char* name;
    float mode;   // normalised Mode
    float width;  // normalised Width
    // Expected outputs from the inputs.
    float (*left)(float l, float r);
    float (*right)(float l, float r);
};

// Mode 0 is Adjust and 0.5 is Comb, as the mode-change test shows; width 0.5 is the default.
TEST(StereoWidth, ModesAtTheirTellingSettings) {
    const WidthCase cases[] = {
        {"defaults reproduce the input", 0.0f, 0.5f, [](float l, float) { return l; }, [](float, float r) { return r; }},
        {"Adjust at width 0 gives the mid on both sides", 0.0f, 0.0f, [](float l, float r) { return 0.5f * (l + r); },
         [](float l, float r) { return 0.5f * (l + r); }},
        {"Comb at width 0 passes the input", 0.5f, 0.0f, [](float l, float) { return l; }, [](float, float r) { return r; }},
    };
    for (float rate : {44100.0f, 48000.0f}) {
        for (const WidthCase& tc : cases) {
            SCOPED_TRACE(testing::Message() << tc.name << " at " << rate);
            EffectRig rig(createStereoWidth, rate, 512);
            rig.module->setParameter(0, tc.mode);
            rig.module->setParameter(1, tc.width);
            rig.prepare();
            const StereoSignal in = rux::test::noiseSignal(4096, 0.5f, 3);
            const StereoSignal out = rig.render(in);
            for (size_t i = 0; i < in.size(); ++i) {
                // The match is per sample to 1e-5, so any delay or filtering in these settings
                // fails the test.
                ASSERT_NEAR(out.left[i], tc.left(in.left[i], in.right[i]), 1e-5f) << i;
                ASSERT_NEAR(out.right[i], tc.right(in.left[i], in.right[i]), 1e-5f) << i;
            }
        }
    }
}

TEST(StereoWidth, DelayDelaysTheRightOutputInAdjust) {
    EffectRig rig(createStereoWidth, 48000.0f, 512);
    rig.module->setParameter(5, 0.5f);  // 8 x 0.25 = 2 ms: 96 samples
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(2048, 0.5f, 5);
    const StereoSignal out = rig.render(in);
    // The first 96 right outputs are exact zeros, so the delay line starts silent.
    for (size_t i = 96; i < in.size(); ++i) ASSERT_NEAR(out.right[i], in.right[i - 96], 1e-5f) << i;
    for (size_t i = 0; i < 96; ++i) ASSERT_EQ(out.right[i], 0.0f);
}

TEST(StereoWidth, PhaseBandsAboveTheTopAreOff) {
    EffectRig rig(createStereoWidth, 44100.0f, 512);
    StereoWidth& w = stereoWidth(rig);
    // Both calls at the top of the range give the off value -0.999, while 0.5 gives a coefficient
    // above it.
    EXPECT_FLOAT_EQ(w.allpassCoefficient(0.995f, 1.0f), -0.999f);
    EXPECT_FLOAT_EQ(w.allpassCoefficient(1.0f, 10.0f), -0.999f);
    EXPECT_GT(w.allpassCoefficient(0.5f, 1.0f), -0.999f);
    char text[64];
    // Width percent outside Phase mode, frequencies with "Off" at the top in it.
    rig.module->getParameterInfo(2)->type->getValueWithUnitText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "200 %");
    // Switching Mode to Phase swaps rows 2 to 4 to frequency types whose top value reads "Off" and
    // whose unit is Hz.
    rig.module->setParameter(0, 1.0f);
    for (int32_t row = 2; row <= 4; ++row) {
        const zpParameterType* type = rig.module->getParameterInfo(row)->type;
        type->getValueWithUnitText(text, sizeof text, 0.995f);
        EXPECT_STREQ(text, "Off") << row;
        type->getUnitText(text, sizeof text, 0.1f);
        EXPECT_STREQ(text, "Hz") << row;
    }
    // Setting row 2 to its Off value sends the low band's left target straight to the off
    // coefficient, with no prepare or render needed.
    rig.module->setParameter(2, 0.995f);
    EXPECT_FLOAT_EQ(w.leftCoefficientTarget(StereoWidth::Low), -0.999f);
    // Another instance keeps its width rows.
    EffectRig other(createStereoWidth, 44100.0f, 512);
    // The row type swap is per instance: a second rig still reports the widthPercent type for row
    // 2.
    EXPECT_EQ(other.module->getParameterInfo(2)->type, &zpTypes::Effects::widthPercent);
}

TEST(StereoWidth, PhaseModeKeepsTheMagnitudeOfEachSide) {
    // All-pass chains: a sine leaves each side at its level (the right one
    // delayed by 0).
    EffectRig rig(createStereoWidth, 48000.0f, 512);
    rig.module->setParameter(0, 1.0f);
    rig.prepare();
    const StereoSignal in = rux::test::sineSignal(9600, 48000.0, 1000.0, 0.25f);
    const StereoSignal out = rig.render(in);
    // The first 4800 samples are skipped so the all-pass start-up does not count; each side must
    // stay within 0.05 dB of 0.25, about -12 dB.
    const std::span<const float> tailL(out.left.data() + 4800, 4800), tailR(out.right.data() + 4800, 4800);
    EXPECT_NEAR(rux::test::magnitudeAtFrequency(tailL, 48000.0, 1000.0), rux::test::amplitudeToDb(0.25), 0.05);
    EXPECT_NEAR(rux::test::magnitudeAtFrequency(tailR, 48000.0, 1000.0), rux::test::amplitudeToDb(0.25), 0.05);
}

TEST(StereoWidth, PanTrimFullyLeft) {
    EffectRig rig(createStereoWidth, 44100.0f, 512);
    // Row 7 at 0 pans fully left: the left gain target is 0.7071 and the right exactly 0.
    rig.module->setParameter(7, 0.0f);
    StereoWidth& w = stereoWidth(rig);
    EXPECT_NEAR(w.leftGainTarget(), 0.7071f, 1e-4f);
    EXPECT_EQ(w.rightGainTarget(), 0.0f);
    // Row 6 at its top quadruples the left gain, 0.7071 x 4 = 2.8284.
    rig.module->setParameter(6, 1.0f);
    EXPECT_NEAR(w.leftGainTarget(), 2.8284f, 1e-4f);
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(1024, 0.5f, 9);
    const StereoSignal out = rig.render(in);
    for (size_t i = 0; i < in.size(); ++i) {
        // (mid + side) x the left gain.
        ASSERT_NEAR(out.left[i], 2.8284f * 2.0f * in.left[i], 1e-4f);
        ASSERT_EQ(out.right[i], 0.0f);
    }
}

TEST(StereoWidth, AModeChangeFadesOutSwitchesAndFadesBackIn) {
    EffectRig rig(createStereoWidth, 48000.0f, 480);
    rig.prepare();
    // A tenth of a second of noise first, so the mode change happens over a running signal.
    rig.render(rux::test::noiseSignal(4800, 0.5f));
    rig.module->setParameter(0, 0.5f);  // Comb
    StereoWidth& w = stereoWidth(rig);
    // setParameter alone does not switch: the active mode stays Adjust until processing runs the
    // fade.
    EXPECT_EQ(w.activeMode(), StereoWidth::Adjust);
    const StereoSignal in = rux::test::sineSignal(48000, 48000.0, 200.0, 0.5f, 1.0);
    const StereoSignal out = rig.render(in);
    EXPECT_EQ(w.activeMode(), StereoWidth::Comb);
    // The level dips near 0 on the way and is back by the end, without steps.
    float lowest = 1.0f;
    // Each 480-sample block holds two whole 200 Hz cycles, so its peak follows the fade envelope
    // rather than the wave; the lowest block peak in the first half second must drop below 0.05.
    for (size_t b = 0; b + 480 <= 24000; b += 480) {
        float peak = 0.0f;
        for (size_t i = b; i < b + 480; ++i) peak = std::max(peak, std::fabs(out.left[i]));
        lowest = std::min(lowest, peak);
    }
    EXPECT_LT(lowest, 0.05f);
    float end = 0.0f;
    // The last tenth of a second must peak above 0.4 of the 0.5 input, so the fade in has
    // finished.
    for (size_t i = 43200; i < 48000; ++i) end = std::max(end, std::fabs(out.left[i]));
    EXPECT_GT(end, 0.4f);
    // A 0.5 sine at 200 Hz moves at most about 2π x 200 x 0.5 / 48000 ≈ 0.013 per sample, so a
    // step above 0.1 would show a switch made without the fade.
    EXPECT_LT(rux::test::maxSampleStep(out.left), 0.1);
}

} // namespace

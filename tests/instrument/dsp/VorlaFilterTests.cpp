/*
 * Tests VorlaFilter, VorlaDistortion and the VorlaOutput helpers by feeding them sines, noise,
 * impulses and silence at 44.1 kHz and measuring the output with the AudioMeasure spectrum
 * helpers. Each filter or distortion is reset to the rate first, then given its mode and
 * parameters, then run one sample at a time through process. Internal fields such as feedback,
 * targetCutoff, mix and the stage states are checked only after at least one process call. The
 * output-stage tests call the free pumper, width, pan and fade functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "instrument/dsp/VorlaFilter.h"
#include "platform/Random.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::VorlaDistortion;
using Rux::Vy::VorlaFilter;
namespace Output = Rux::Vy::VorlaOutput;

// Used both to generate the sines and to turn hertz into the fractions of the rate that the filter
// and oscillator settings take.
constexpr double kRate = 44100.0;

std::vector<float> sine(size_t n, double hz, double amplitude = 0.5) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return x;
}

// Level in dB of a sine of hz after the filter, from its settled second half.
double filterGainDb(int mode, double cutoffHz, double hz, double resonance = 0.0) {
    VorlaFilter f;
    f.reset(kRate);
    f.mode = mode;
    // Cutoff is a fraction of the sample rate: 1 kHz becomes about 0.0227.
    f.cutoff = cutoffHz / kRate;
    f.resonance = resonance;
    const std::vector<float> in = sine(16384, hz);
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(f.process(in[i]));
    // The first 8192 samples hold the filter's start-up transient and are skipped. The same span
    // of the input is the reference, so the difference is the filter's gain alone, whatever the
    // sine's level.
    std::span<const float> tail(out.data() + 8192, 8192);
    std::span<const float> ref(in.data() + 8192, 8192);
    return rux::test::magnitudeAtFrequency(tail, kRate, hz) - rux::test::magnitudeAtFrequency(ref, kRate, hz);
}

TEST(VorlaFilter, ResponsesPassAndStopWhereTheirNamesSay) {
    // Cutoff 1 kHz; a tone two octaves below, at the cutoff and two octaves above.
    struct Case {
        int mode;
        const char* name;
        double lowMin, lowMax, highMin, highMax;
    };
    // Bounds in dB for the 250 Hz tone (lowMin..lowMax) and the 4 kHz tone (highMin..highMax);
    // -200 means no lower limit. The stop-band limits sit inside the nominal 6 dB per octave per
    // pole over two octaves: 48 dB for LP4 against -40, 24 for LP2 against -18, and 12 for LP1
    // against -8.
    const Case cases[] = {
        {VorlaFilter::LP4, "LP4", -3, 1, -200, -40},
        {VorlaFilter::LP2, "LP2", -3, 1, -200, -18},
        {VorlaFilter::LP1, "LP1", -3, 1, -200, -8},
        {VorlaFilter::HP4, "HP4", -200, -40, -3, 1},
        {VorlaFilter::HP2, "HP2", -200, -18, -3, 1},
        {VorlaFilter::HP1, "HP1", -200, -8, -3, 1},
        {VorlaFilter::BP2, "BP2", -200, -6, -200, -6},
        {VorlaFilter::BP4, "BP4", -200, -12, -200, -12},
        {VorlaFilter::BR2, "BR2", -3, 1, -3, 1},
    };
    for (const Case& c : cases) {
        const double low = filterGainDb(c.mode, 1000.0, 250.0);
        const double high = filterGainDb(c.mode, 1000.0, 4000.0);
        EXPECT_GE(low, c.lowMin) << c.name;
        EXPECT_LE(low, c.lowMax) << c.name;
        EXPECT_GE(high, c.highMin) << c.name;
        EXPECT_LE(high, c.highMax) << c.name;
    }
    // The band-pass peaks at the cutoff, the band-reject dips there.
    EXPECT_GT(filterGainDb(VorlaFilter::BP2, 1000.0, 1000.0), filterGainDb(VorlaFilter::BP2, 1000.0, 250.0) + 6.0);
    // BR2 stays within -3..1 dB at both 250 Hz and 4 kHz, yet must be more than 6 dB down at the
    // cutoff itself.
    EXPECT_LT(filterGainDb(VorlaFilter::BR2, 1000.0, 1000.0), -6.0);
    // Resonance lifts the cutoff region of the low-pass.
    EXPECT_GT(filterGainDb(VorlaFilter::LP4, 1000.0, 1000.0, 0.9), filterGainDb(VorlaFilter::LP4, 1000.0, 1000.0, 0.0) + 6.0);
}

TEST(VorlaFilter, ResonanceOneStaysBoundedForEveryMode) {
    rux::platform::Random random(7);
    for (int mode = 0; mode < VorlaFilter::kNumModes; ++mode) {
        for (double cutoffHz : {20.0, 500.0, 5000.0, 21000.0}) {
            VorlaFilter f;
            f.reset(kRate);
            f.mode = mode;
            f.cutoff = cutoffHz / kRate;
            f.resonance = 1.0;
            double peak = 0.0;
            bool finite = true;
            for (int i = 0; i < 44100; ++i) {
                // Loud noise bursts, an impulse and silence in between.
                double x = 0.0;
                // Uniform noise in [-4, 4) for the first 4000 samples, far above unity level. A
                // single impulse of 50 comes at sample 20000, and silence between them lets any
                // ringing decay or grow.
                if (i < 4000) x = 4.0 * (2.0 * random.nextUnit() - 1.0);
                if (i == 20000) x = 50.0;
                const double y = f.process(x);
                // Once any output is NaN or infinite, this latches false for the rest of the run.
                finite = finite && std::isfinite(y);
                peak = std::max(peak, std::fabs(y));
            }
            EXPECT_TRUE(finite) << "mode " << mode;
            // The limit of 200 is four times the impulse height.
            EXPECT_LT(peak, 200.0) << "mode " << mode << " cutoff " << cutoffHz;
        }
    }
    // Feedback at resonance 1: 0.8 (0.64 - 2.4 + 3) + 0.042.
    VorlaFilter f;
    f.reset(kRate);
    f.resonance = 1.0;
    f.cutoff = 0.5;  // at or above 0.495 of the rate: held at 0.99 of Nyquist
    // One sample is processed so that feedback and targetCutoff are derived from the settings
    // before they are read.
    f.process(0.0);
    // Worked from the comment above: 0.64 - 2.4 + 3 = 1.24, times 0.8 gives 0.992, plus 0.042
    // gives 1.034.
    EXPECT_NEAR(f.feedback, 1.034, 1e-12);
    EXPECT_DOUBLE_EQ(f.targetCutoff, 0.99);
}

TEST(VorlaFilter, ModeChangeKeepsTheStatesAndResetClearsThem) {
    VorlaFilter f;
    f.reset(kRate);
    // 0.02 of the rate is 882 Hz, above the 300 Hz tone, so the last stage carries a real signal.
    f.cutoff = 0.02;
    const std::vector<float> in = sine(1000, 300.0);
    for (float x : in) f.process(x);
    const double stage = f.stages[3];
    f.mode = VorlaFilter::HP2;
    f.process(0.0);
    // After one sample in HP2, the first two mix weights are 1 and -2.
    EXPECT_EQ(f.mix[0], 1.0);
    EXPECT_EQ(f.mix[1], -2.0);
    EXPECT_NE(f.stages[3], 0.0);
    // One silent sample moves stage 3 by less than 0.05, which shows the mode change kept the
    // state instead of zeroing it.
    EXPECT_NEAR(f.stages[3], stage, 0.05);
    f.reset(kRate);
    EXPECT_EQ(f.stages[3], 0.0);
    // Reset puts modeInEffect at -1, outside the 0-based mode range. It also restores mix[4] to 1
    // and smoothedCutoff to 0.01.
    EXPECT_EQ(f.modeInEffect, -1);
    EXPECT_EQ(f.mix[4], 1.0);
    EXPECT_EQ(f.smoothedCutoff, 0.01);
}

std::vector<float> distort(VorlaDistortion& d, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = d.process(in[i]);
    return out;
}

// A drive of 0 should scale the tone by 0.8, which is 20 log10(0.8), about -1.94 dB.
TEST(VorlaDistortion, OverdriveAtDriveZeroPassesPointEightOfTheInput) {
    VorlaDistortion d;
    d.reset(static_cast<float>(kRate));
    d.mode = VorlaDistortion::Overdrive;
    d.drive = 0.0f;
    const std::vector<float> in = sine(44100, 1000.0);
    const std::vector<float> out = distort(d, in);
    // The second half skips the decaying bias step that follows the reset.
    std::span<const float> tail(out.data() + 22050, 22050);
    std::span<const float> ref(in.data() + 22050, 22050);
    EXPECT_NEAR(rux::test::magnitudeAtFrequency(tail, kRate, 1000.0) - rux::test::magnitudeAtFrequency(ref, kRate, 1000.0),
                20.0 * std::log10(0.8), 0.05);
    // The bias only shows as a decaying step after the reset.
    VorlaDistortion silent;
    // No mode is set here, so the unit runs in whatever mode reset leaves.
    silent.reset(static_cast<float>(kRate));
    const std::vector<float> zeros(44100, 0.0f);
    const std::vector<float> response = distort(silent, zeros);
    // Zero input still gives more than 0.01 on the first sample, which is the bias showing. After
    // one second the output is under 1e-4, so the step has decayed.
    EXPECT_GT(std::fabs(response[0]), 0.01f);
    EXPECT_LT(std::fabs(response.back()), 1e-4f);
}

TEST(VorlaDistortion, DriveAddsHarmonicsInEveryShapingMode) {
    for (int mode : {VorlaDistortion::Overdrive, VorlaDistortion::Distortion, VorlaDistortion::HardClip,
                     VorlaDistortion::Rectify}) {
        auto harmonicsDb = [&](float drive) {
            VorlaDistortion d;
            d.reset(static_cast<float>(kRate));
            d.mode = mode;
            d.drive = drive;
            const std::vector<float> out = distort(d, sine(32768, 500.0));
            std::span<const float> tail(out.data() + 16384, 16384);
            const double fundamental = rux::test::magnitudeAtFrequency(tail, kRate, 500.0);
            // Start at -300 dB so that any measured harmonic replaces it.
            double h = -300.0;
            // Harmonics 2 to 5 of 500 Hz lie from 1 to 2.5 kHz, well below Nyquist.
            for (double k : {2.0, 3.0, 4.0, 5.0}) h = std::max(h, rux::test::magnitudeAtFrequency(tail, kRate, 500.0 * k));
            EXPECT_TRUE(rux::test::allFinite(out));
            return h - fundamental;
        };
        // A drive of 1 must raise the strongest harmonic, relative to the fundamental, more than
        // 20 dB above its level at drive 0.
        EXPECT_GT(harmonicsDb(1.0f), harmonicsDb(0.0f) + 20.0) << "mode " << mode;
    }
}

TEST(VorlaDistortion, ResampleHoldsForTheRateOfItsDrive) {
    auto longestHold = [](float drive) {
        VorlaDistortion d;
        d.reset(static_cast<float>(kRate));
        d.mode = VorlaDistortion::Resample;
        d.drive = drive;
        // A 97 Hz sine changes on every sample, so equal neighbours can only come from the hold.
        // The first 4410 samples (0.1 s) are skipped.
        const std::vector<float> out = distort(d, sine(44100, 97.0));
        int longest = 0;
        int run = 1;
        for (size_t i = 4410; i < out.size(); ++i) {
            run = out[i] == out[i - 1] ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        return longest;
    };
    EXPECT_EQ(longestHold(0.0f), 1);                  // holds at most once per sample
    // The expected runs are 44100 / 250 = 176 samples and 44100 / 4000 = 11 samples.
    EXPECT_NEAR(longestHold(1.0f), 44100 / 250, 2);  // about 1/250 s
    EXPECT_NEAR(longestHold(0.5f), 44100 / 4000, 1);
}

TEST(VorlaDistortion, ResetAlwaysSetsTheModeUpAgain) {
    // Overdrive set up, then Distortion chosen and the unit reset before any
    // sample: the set-up for Distortion must still run.
    VorlaDistortion d;
    d.reset(static_cast<float>(kRate));
    d.mode = VorlaDistortion::Overdrive;
    d.process(0.0f);
    d.mode = VorlaDistortion::Distortion;
    d.reset(static_cast<float>(kRate));

    VorlaDistortion fresh;
    fresh.reset(static_cast<float>(kRate));
    fresh.mode = VorlaDistortion::Distortion;

    const std::vector<float> in = sine(4096, 3000.0);
    const std::vector<float> a = distort(d, in);
    const std::vector<float> b = distort(fresh, in);
    // Both units must have the same low-pass coefficient, and the bias must be Distortion's -0.05.
    EXPECT_EQ(d.lowPass.a, fresh.lowPass.a);
    EXPECT_FLOAT_EQ(d.bias, -0.05f);
    // The filter states carried over from before the reset fade out.
    for (size_t i = 2048; i < in.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4f) << i;
    // The same holds for every pair of modes.
    const int modes[] = {0, 1, 2, 3, 5};
    for (int from : modes) {
        for (int to : modes) {
            VorlaDistortion x;
            x.reset(static_cast<float>(kRate));
            x.mode = from;
            // Each "from" mode processes one sample before the switch, so its set-up has run
            // before the reset.
            x.process(0.1f);
            x.mode = to;
            x.reset(static_cast<float>(kRate));
            x.process(0.0f);
            VorlaDistortion y;
            y.reset(static_cast<float>(kRate));
            y.mode = to;
            y.process(0.0f);
            EXPECT_EQ(x.lowPass.a, y.lowPass.a) << from << " -> " << to;
            EXPECT_EQ(x.secondHighPass.a, y.secondHighPass.a) << from << " -> " << to;
            EXPECT_EQ(x.bias, y.bias) << from << " -> " << to;
        }
    }
}

TEST(VorlaOutputStage, PumperDucksAfterEachBeatAndRecovers) {
    // At depth 0 the target is 1 wherever the beat position falls.
    EXPECT_FLOAT_EQ(Output::pumperTarget(0.37, 1.0f, 0.0f), 1.0f);
    // Depth 1 at "1/4" (one beat), 120 BPM: follow the smoothed gain.
    const float rate = 44100.0f;
    // 120 BPM is 2 beats per second, so one beat lasts 22050 samples.
    const double beatsPerSample = 2.0 / rate;
    const float smoothing = Output::pumperSmoothing(rate);
    float gain = 1.0f;
    std::vector<float> gains;
    for (int i = 0; i < 4 * 22050; ++i) {
        // One-pole smoothing: each sample the gain moves a fraction "smoothing" of the way toward
        // the target.
        gain += (Output::pumperTarget(i * beatsPerSample, 1.0f, 1.0f) - gain) * smoothing;
        gains.push_back(gain);
    }
    for (int beat = 1; beat < 4; ++beat) {
        const auto start = gains.begin() + beat * 22050;
        // 2205 samples is 50 ms at 44.1 kHz.
        const float dip = *std::min_element(start, start + 2205);  // first 50 ms
        EXPECT_NEAR(dip, 0.08f, 0.02f) << beat;
        // Back near 1 shortly before the next beat.
        EXPECT_GT(*std::max_element(start + 20000, start + 22050), 0.95f) << beat;
    }
    // Far negative beat positions and a zero period stay finite.
    EXPECT_TRUE(std::isfinite(Output::pumperTarget(-1e6, 0.125f, 1.0f)));
    // A zero period must not give a NaN or an infinity.
    EXPECT_TRUE(std::isfinite(Output::pumperTarget(1.0, 0.0f, 1.0f)));
}

TEST(VorlaOutputStage, WidthPanAndFade) {
    struct Case {
        float w, l, r, wantL, wantR;
    };
    const Case cases[] = {
        {1.0f, 0.3f, -0.7f, 0.3f, -0.7f},  // unchanged
        {0.0f, 0.3f, -0.7f, 0.3f, 0.3f},   // left on both sides
        {0.5f, 1.0f, 0.0f, 0.875f, 0.5625f},
        {0.8f, 0.5f, 0.5f, 0.5f, 0.5f},    // mono stays mono
    };
    for (const Case& c : cases) {
        float left = 0.0f;
        float right = 0.0f;
        Output::stereoWidth(c.w, c.l, c.r, left, right);
        EXPECT_NEAR(left, c.wantL, 1e-6f) << c.w;
        EXPECT_NEAR(right, c.wantR, 1e-6f) << c.w;
    }
    struct PanCase {
        double p;
        float left, right;
    };
    // The centre (0.5) leaves both sides at full gain. Moving away from it, the far side falls
    // linearly: at 0.25 the right side is 0.5.
    const PanCase pans[] = {{0.0, 1.0f, 0.0f}, {0.25, 1.0f, 0.5f}, {0.5, 1.0f, 1.0f}, {0.75, 0.5f, 1.0f}, {1.0, 0.0f, 1.0f}};
    for (const PanCase& c : pans) {
        float left = 0.0f;
        float right = 0.0f;
        Output::panFactors(c.p, left, right);
        EXPECT_FLOAT_EQ(left, c.left) << c.p;
        EXPECT_FLOAT_EQ(right, c.right) << c.p;
    }
    // Fade-in: 441 frames (10 ms) at 44.1 kHz.
    float fade = 0.0f;
    int frames = 0;
    // Counts the steps until the fade reaches 1. The tolerance of one frame allows for rounding in
    // the float step.
    while (fade < 1.0f) {
        fade += Output::fadeStep(44100.0f);
        ++frames;
    }
    EXPECT_NEAR(frames, 441, 1);
}

} // namespace

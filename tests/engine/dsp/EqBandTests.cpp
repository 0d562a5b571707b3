/*
 * Tests for EqBand and EqGainStage. Bands are designed with smoothing off so their coefficients
 * apply at once, then impulses are run through process() in blocks, and the result is checked
 * against the display curve from magnitudeResponse. Other tests check how init and design clamp
 * their inputs, how the dead band and inactive bands leave audio unchanged, and the ramp sequence:
 * design schedules a change, endBlock starts it and stepRamp advances it one sample at a time. The
 * last tests check that process does not allocate and that EqGainStage clamps and ramps its gain
 * the same way.
 */
#include "engine/dsp/EqBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::EqBand;
using Rux::Vy::EqGainStage;

constexpr double kPi = std::numbers::pi;

// A band designed at once (no ramp).
EqBand designedBand(float rate, float f, float B, float G, int type, bool active = true) {
    EqBand band;
    band.init(rate);
    // Smoothing must be cleared after init, because init sets it back to 1, and before design,
    // which reads it.
    band.smoothing = 0;
    band.design(f, B, G, type, active);
    return band;
}

// Impulse response of the band as process() runs it.
std::vector<float> impulseResponse(EqBand band, int length) {
    std::vector<float> h(static_cast<size_t>(length), 0.0f);
    h[0] = 1.0f;
    float* channels[1] = {h.data()};
    // Processing runs in place in blocks of at most 512 frames; the last block is min(512, length
    // - at), so 1 << 14 frames gives 32 full blocks.
    for (int at = 0; at < length; at += 512) {
        float* block[1] = {channels[0] + at};
        band.process(block, 1, std::min(512, length - at));
    }
    return h;
}

// Sums h[n]·e^(-iwn) directly, with w in radians per sample, so each frequency point costs one
// pass over all 16384 taps.
double dftMagnitude(const std::vector<float>& h, double w) {
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n) sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}

// The display response is the band run at twice the rate (design frequency
// halved) up to 96 kHz, and the band at its own rate above: check both
// against a DFT of the impulse response of that filter, 20 Hz - 20 kHz.
TEST(EqBand, MagnitudeResponseMatchesMeasuredImpulseResponse) {
    struct Design {
        int type;
        double hz;
        float bandwidth;
        float gainDb;
    };
    const Design designs[] = {{0, 2000, 1.0f, 0}, {1, 300, 1.0f, 0},   {2, 1500, 0.7f, 0},
                              {3, 500, 1.4f, 0},  {4, 1000, 0.5f, 9}, {4, 4000, 2.0f, -12},
                              {5, 200, 1.0f, 6},  {6, 6000, 1.0f, -8}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        // For rates up to 96 kHz the band is run at twice the rate with half the normalized
        // frequency, which keeps the same frequency in Hz. For example, at 44100 a 2000 Hz band
        // has f ≈ 0.0907 and runs at 88200 with f ≈ 0.0454, which is still 2000 Hz.
        const bool doubled = rate <= 96000.0f;
        const float runRate = doubled ? 2.0f * rate : rate;
        for (const Design& d : designs) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " type " << d.type << " at " << d.hz);
            // Frequencies are normalized to Nyquist, so 1.0 means rate / 2.
            const float f = static_cast<float>(d.hz / (rate / 2.0));
            const EqBand display = designedBand(rate, f, d.bandwidth, d.gainDb, d.type);
            const EqBand run = designedBand(runRate, doubled ? f / 2 : f, d.bandwidth, d.gainDb, d.type);
            const std::vector<float> h = impulseResponse(run, 1 << 14);
            std::vector<float> x, m(40);
            // The 40 points are spaced logarithmically, 20·1000^(i/39) Hz, from 20 Hz at i = 0 to
            // 20 kHz at i = 39. Forty values are read while 39 is passed, the same pattern as the
            // 101 points with 100 passed further down.
            for (int i = 0; i < 40; ++i) x.push_back(static_cast<float>(20.0 * std::pow(1000.0, i / 39.0) / (rate / 2.0)));
            ASSERT_TRUE(display.magnitudeResponse(x.data(), m.data(), 39));
            for (int i = 0; i < 40; ++i) {
                // The normalized point is turned back into Hz and then into radians per sample at
                // the run rate.
                const double measured = 20.0 * std::log10(dftMagnitude(h, 2.0 * kPi * x[i] * (rate / 2.0) / runRate));
                const double shown = 20.0 * std::log10(m[i]);
                // Deep stop bands are beyond single precision's reach.
                if (measured < -40.0) continue;
                EXPECT_NEAR(shown, measured, 0.1) << "at " << x[i] * rate / 2 << " Hz";
            }
        }
    }
}

TEST(EqBand, InitAndDesignClampParameters) {
    EqBand band;
    band.init(22050.0f);
    // Rates below 32000, and NaN, are raised to 32000; the ramp rate is 89.37601 divided by that
    // clamped rate.
    EXPECT_EQ(band.sampleRate, 32000.0f);
    EXPECT_FLOAT_EQ(band.rampRate, 89.37601f / 32000.0f);
    EXPECT_EQ(band.type, 7);
    EXPECT_EQ(band.currentActive, 0);
    EXPECT_EQ(band.smoothing, 1);
    band.init(std::nanf(""));
    EXPECT_EQ(band.sampleRate, 32000.0f);

    struct Case {
        float f, B, G;
        float wantF, wantB, wantG;
    };
    // Gain is clamped to ±48 dB and frequency to the range 0.0001 to 0.999. Bandwidth is kept
    // between 0.0004 and 5. Gains closer to zero than 0.1 dB, such as 0.05 and -0.09, become 0,
    // and NaN inputs fall to the lower bounds with 0 dB.
    const Case cases[] = {
        {0.3f, 1.0f, 60.0f, 0.3f, 1.0f, 48.0f},      {0.3f, 1.0f, -70.0f, 0.3f, 1.0f, -48.0f},
        {1.0f, 1.0f, 3.0f, 0.999f, 1.0f, 3.0f},      {0.0f, 0.0f, 3.0f, 0.0001f, 0.0004f, 3.0f},
        {0.3f, 9.0f, 0.05f, 0.3f, 5.0f, 0.0f},       {0.3f, 1.0f, -0.09f, 0.3f, 1.0f, 0.0f},
        {std::nanf(""), std::nanf(""), std::nanf(""), 0.0001f, 0.0004f, 0.0f},
    };
    for (const Case& c : cases) {
        band.design(c.f, c.B, c.G, 4, true);
        EXPECT_EQ(band.frequency, c.wantF);
        EXPECT_EQ(band.bandwidth, c.wantB);
        EXPECT_EQ(band.gainDb, c.wantG);
    }
}

TEST(EqBand, DeadBandAndInactiveBandsPassAudioUnchanged) {
    // Peak below the dead band: inactive; at 0.1 dB: active.
    EqBand quiet = designedBand(44100, 0.2f, 1.0f, 0.05f, 4);
    EXPECT_EQ(quiet.targetActive, 0);
    EXPECT_EQ(designedBand(44100, 0.2f, 1.0f, 0.1f, 4).targetActive, 1);
    // Shelves at 0 dB are inactive even when asked to be active.
    EXPECT_EQ(designedBand(44100, 0.2f, 1.0f, 0.0f, 5).targetActive, 0);
    // Types outside 0-6 are flat.
    const EqBand flat = designedBand(44100, 0.2f, 1.0f, 6.0f, 9);
    EXPECT_EQ(flat.targetActive, 0);
    EXPECT_EQ(flat.target.b0, 1.0f);
    EXPECT_EQ(flat.target.a1, 0.0f);

    // An inactive low-pass keeps its poles and cancels them.
    const EqBand lp = designedBand(44100, 0.2f, 1.0f, 0.0f, 2, true);
    const EqBand bypass = designedBand(44100, 0.2f, 1.0f, 0.0f, 2, false);
    EXPECT_EQ(bypass.target.a1, lp.target.a1);
    EXPECT_EQ(bypass.target.a2, lp.target.a2);
    EXPECT_EQ(bypass.target.b0, 1.0f);
    EXPECT_EQ(bypass.target.b1, -lp.target.a1);
    EXPECT_EQ(bypass.target.b2, -lp.target.a2);

    // With smoothing, a 0.05 dB peak ramps in and still leaves the signal bit-exact.
    EqBand band;
    band.init(44100);
    band.design(0.2f, 1.0f, 0.05f, 4, true);
    std::vector<float> x(4096), y;
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    y = x;
    // Sixteen blocks of 256 frames cover the 4096 frames, so the ramp started at the first block
    // end runs during processing.
    for (size_t at = 0; at < y.size(); at += 256) {
        float* ch[1] = {y.data() + at};
        band.process(ch, 1, 256);
    }
    EXPECT_EQ(x, y);
}

TEST(EqBand, ChangesRampOverAboutTwentyMilliseconds) {
    for (float rate : {22050.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        EqBand band;
        band.init(rate);
        band.design(0.1f, 1.0f, 12.0f, 4, true);
        EXPECT_EQ(band.rampRunning, 0);  // pending until the next block end
        band.endBlock();
        ASSERT_EQ(band.rampRunning, 1);
        EXPECT_EQ(band.rampEndActive, 1);
        int samples = 0;
        while (band.rampRunning && samples < 100000) {
            band.stepRamp();
            ++samples;
        }
        // The ramp lasts ln 6 / rampRate samples. At 44100 that is 1.7918 / (89.37601 / 44100) ≈
        // 884 samples, about 20 ms. At 22050 the rate is clamped to 32000, giving about 641
        // samples.
        const double expected = std::log(6.0) / (89.37601 / std::max(rate, 32000.0f));
        EXPECT_NEAR(samples, expected, 2.0);
        EXPECT_EQ(band.currentActive, 1);
        EXPECT_EQ(band.current.b0, band.target.b0);
        EXPECT_EQ(band.current.a2, band.target.a2);
    }
}

TEST(EqBand, RedesignDuringRampContinuesFromReachedCoefficients) {
    EqBand band;
    band.init(48000);
    band.design(0.1f, 1.0f, 12.0f, 4, true);
    band.endBlock();
    // At 48000 a full ramp takes about 962 steps, so after 300 steps the band is partway through.
    for (int i = 0; i < 300; ++i) band.stepRamp();
    const Rux::Vy::EqCoefficients reached = band.current;
    band.design(0.1f, 1.0f, -12.0f, 4, true);
    EXPECT_EQ(band.rampRunning, 0);
    band.stepRamp();  // a stopped ramp does not move
    EXPECT_EQ(band.current.b0, reached.b0);
    band.endBlock();
    ASSERT_EQ(band.rampRunning, 1);
    // The new ramp starts exactly where the old one stopped.
    const float start = band.rampEnd.b0 + band.rampPosition * band.delta.b0;
    EXPECT_NEAR(start, reached.b0, 1e-6f);
}

TEST(EqBand, ProcessSwitchesSmoothlyWithoutAllocating) {
    const float rate = 48000;
    EqBand band;
    band.init(rate);
    const int frames = 48000;
    std::vector<float> l(frames), r(frames);
    for (int i = 0; i < frames; ++i) {
        l[i] = 0.5f * static_cast<float>(std::sin(2 * kPi * 1000 * i / rate));
        r[i] = -l[i];
    }
    const float inputStep = static_cast<float>(rux::test::maxSampleStep(l));
    rux::test::AllocationScope scope;
    for (int at = 0; at < frames; at += 480) {
        // Every 4800 frames (ten blocks of 480) the 1 kHz peak flips between +15 and -15 dB. That
        // gives ten redesigns in total, all inside the allocation scope.
        if (at % 4800 == 0) band.design(1000 / 24000.0f, 0.5f, (at / 4800) % 2 ? -15.0f : 15.0f, 4, true);
        float* ch[2] = {l.data() + at, r.data() + at};
        band.process(ch, 2, 480);
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_TRUE(rux::test::allFinite(l));
    // 15 dB of gain at most: steps stay within the boosted sine's own slope.
    EXPECT_LT(rux::test::maxSampleStep(l), inputStep * 6.0f);
    // The right channel is the negated left channel, so processing both with the same coefficients
    // must keep them exact negatives.
    for (int i = 0; i < frames; ++i) ASSERT_EQ(l[i], -r[i]);
}

TEST(EqBand, DisplayResponseOfFlatAndPeakBands) {
    // Type 7 is outside 0-6 and so flat, with magnitude 1 at every frequency.
    const EqBand flat = designedBand(44100, 0.5f, 1.0f, 0.0f, 7);
    std::vector<float> x(101), m(101);
    for (int i = 0; i <= 100; ++i) x[i] = i / 100.0f;
    flat.magnitudeResponse(x.data(), m.data(), 100);
    for (float v : m) EXPECT_NEAR(v, 1.0f, 1e-6f);

    // x[50] = 0.5 is the design frequency, so the curve peaks there at the designed 12 dB.
    const EqBand peak = designedBand(44100, 0.5f, 1.0f, 12.0f, 4);
    peak.magnitudeResponse(x.data(), m.data(), 100);
    const size_t best = static_cast<size_t>(std::max_element(m.begin(), m.end()) - m.begin());
    EXPECT_EQ(best, 50u);
    EXPECT_NEAR(20 * std::log10(m[50]), 12.0, 0.01);
}

TEST(EqGainStage, ClampsDeadBandAndRamps) {
    EqGainStage stage;
    stage.init(44100);
    stage.setGainDb(60.0f);
    EXPECT_EQ(stage.gainDb, 48.0f);
    EXPECT_EQ(stage.targetActive, 1);
    stage.setGainDb(0.09f);
    EXPECT_EQ(stage.gainDb, 0.0f);
    EXPECT_EQ(stage.targetActive, 0);
    stage.setGainDb(-6.0f);
    EXPECT_EQ(stage.current, 1.0f);  // scheduled, not applied
    stage.endBlock();
    int samples = 0;
    float previous = stage.current;
    while (stage.rampRunning && samples < 10000) {
        stage.stepRamp();
        EXPECT_LE(stage.current, previous);
        previous = stage.current;
        ++samples;
    }
    // A ramp of 0.02005 s at 44100 is about 884 samples, the same length as the band ramp.
    EXPECT_NEAR(samples, 0.02005 * 44100, 2.0);
    // -6 dB ends at 10^(-6/20) = 10^-0.3.
    EXPECT_FLOAT_EQ(stage.current, std::pow(10.0f, -0.3f));
    EXPECT_EQ(stage.currentActive, 1);

    // With smoothing off, setGainDb applies the new gain at once and leaves no ramp step.
    stage.smoothing = 0;
    stage.setGainDb(6.0f);
    EXPECT_FLOAT_EQ(stage.current, std::pow(10.0f, 0.3f));
    EXPECT_EQ(stage.delta, 0.0f);
}

} // namespace

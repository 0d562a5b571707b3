// The biquad stage's block processing: bypass, crossfade length and
// smoothness, queued designs and the state flush.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "modules/effects/kernels/BiquadStage.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::BiquadStage;

// Builds n samples of amplitude·sin(2π·f·i/rate) starting at phase 0, so the first sample is
// always 0.
std::vector<float> sine(int n, double rate, double f, float amplitude) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * f * i / rate));
    return x;
}

// A stage designed while not running and then switched to running is expected to stay inactive and
// leave both channels bit for bit unchanged across sixteen 256-frame blocks.
TEST(BiquadStage, IdleFlatStageIsBitIdentical) {
    BiquadStage stage;
    stage.init(48000.0f);
    stage.setRunning(false);
    stage.design(0.1f, 1.0f, 0.0f, 4, true);  // a bell at 0 dB is flat
    stage.setRunning(true);
    std::vector<float> a = sine(4096, 48000, 997, 0.7f), b = sine(4096, 48000, 3001, 0.3f);
    const std::vector<float> a0 = a, b0 = b;
    for (int at = 0; at < 4096; at += 256) stage.processBlock(a.data() + at, b.data() + at, 256);
    EXPECT_FALSE(stage.isActive());
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
}

// At five rates, a +12 dB design is swapped for −12 dB a quarter of the way into about one second
// of a 1 kHz sine; the crossfade must last 20 ms, allocate nothing, step no harder than the steady
// filtered sine and keep both channels equal.
TEST(BiquadStage, RedesignCrossfadesInTwentyMillisecondsWithoutSteps) {
    for (float rate : {32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        const int block = 64;
        BiquadStage stage;
        stage.init(rate);
        stage.setRunning(false);
        stage.design(1000.0f / (rate / 2), 1.0f, 12.0f, 4, true);
        stage.setRunning(true);
        // Rounds down to whole blocks, e.g. at 44100 Hz 44100/64 = 689 blocks, so n = 44096.
        const int n = static_cast<int>(rate) / block * block;  // about one second
        std::vector<float> l = sine(n, rate, 1000, 0.25f), r = l;
        // The steady +12 dB sine's own largest step bounds every step.
        std::vector<float> steady(l.begin(), l.begin() + n / 4), steadyR = steady;
        // A separate stage that never ramps gives the steady +12 dB output to compare against.
        BiquadStage reference;
        reference.init(rate);
        reference.setRunning(false);
        reference.design(1000.0f / (rate / 2), 1.0f, 12.0f, 4, true);
        reference.processBlock(steady.data(), steadyR.data(), n / 4);
        // Only the last n/8 of the n/4 reference samples are measured, so the filter's start-up
        // transient does not inflate the bound.
        const double ownStep = rux::test::maxSampleStep(std::span(steady).subspan(static_cast<size_t>(n / 8)));

        int rampFrames = 0;
        rux::test::AllocationScope scope;
        bool designed = false;
        for (int at = 0; at + block <= n; at += block) {
            if (at >= n / 4 && !designed) {
                stage.design(1000.0f / (rate / 2), 1.0f, -12.0f, 4, true);
                designed = true;
            }
            // A block counts only if the stage was ramping before it ran, so the block where the
            // ramp begins can be missed and the block where it ends is counted.
            const bool wasRamping = stage.isRamping();
            stage.processBlock(l.data() + at, r.data() + at, block);
            if (wasRamping) rampFrames += block;
        }
        EXPECT_EQ(scope.allocations(), 0u);
        // Whole blocks: the ramp ends inside the last counted block.
        const double ms = 1000.0 * rampFrames / rate;
        EXPECT_GE(ms + 1.0, 20.0);
        // The upper bound allows one block of slack, e.g. 2 ms at 32000 Hz, so up to 23 ms counted
        // passes.
        EXPECT_LE(ms - 1000.0 * block / rate, 21.0);
        EXPECT_LE(rux::test::maxSampleStep(l), ownStep * 1.01);
        EXPECT_EQ(l, r);
    }
}

// One-frame blocks make the measured ramp length exact to a frame; the 100000 cap stops the loop
// if the ramp never ends.
TEST(BiquadStage, RampFinishesWithinTwentyMillisecondsAtSampleResolution) {
    for (float rate : {32000.0f, 44100.0f, 96000.0f, 192000.0f}) {
        BiquadStage stage;
        stage.init(rate);
        stage.design(0.2f, 1.0f, 6.0f, 4, true);
        float x = 0.0f, y = 0.0f;
        stage.processBlock(&x, &y, 1);  // idle block starts the ramp
        int frames = 0;
        while (stage.isRamping() && frames < 100000) {
            stage.processBlock(&x, &y, 1);
            ++frames;
        }
        // E.g. at 44100 Hz, 20 ms is 882 frames, and 1 ms of tolerance is about 44 frames.
        EXPECT_NEAR(1000.0 * frames / rate, 20.0, 1.0) << rate;
    }
}

// A second design issued mid-ramp must not cut the first crossfade short: two separate ramp
// endings are expected, the first landing exactly on the +6 dB coefficients.
TEST(BiquadStage, TwoDesignsWithinTheRampGiveTwoCrossfades) {
    BiquadStage stage;
    stage.init(48000.0f);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    stage.design(0.1f, 1.0f, 6.0f, 4, true);
    stage.processBlock(l.data(), r.data(), 64);
    ASSERT_TRUE(stage.isRamping());
    stage.processBlock(l.data(), r.data(), 64);
    // Two 64-frame blocks have run by this point, so 128 / 48000 ≈ 2.7 ms.
    stage.design(0.1f, 1.0f, -9.0f, 4, true);  // 2.7 ms into the first ramp
    int ramps = 0;
    bool was = true;
    std::vector<float> firstEnd;
    for (int b = 0; b < 200; ++b) {
        stage.processBlock(l.data(), r.data(), 64);
        const bool now = stage.isRamping();
        // A falling edge of isRamping marks one finished crossfade.
        if (was && !now) {
            ++ramps;
            if (ramps == 1) firstEnd.assign(stage.coefficients(), stage.coefficients() + 5);
        }
        was = now;
    }
    EXPECT_EQ(ramps, 2);
    Rux::Vy::EqBand six;
    six.init(48000.0f);
    // With smoothing 0 this band serves only as the source of the exact +6 dB target coefficients.
    six.smoothing = 0;
    six.design(0.1f, 1.0f, 6.0f, 4, true);
    ASSERT_EQ(firstEnd.size(), 5u);
    EXPECT_EQ(firstEnd[0], six.target.b0);  // the first crossfade reached the first design
    EXPECT_EQ(stage.designed().gainDb, -9.0f);
}

// A low band is excited by a 100 Hz sine and then fed a second of silence; all four state values
// must end exactly 0.0 rather than lingering as tiny residues.
TEST(BiquadStage, TinyStatesBecomeZero) {
    BiquadStage stage;
    stage.init(48000.0f);
    stage.setRunning(false);
    // The frequency is normalised to Nyquist as at the other call sites, so 0.01 is 240 Hz at
    // 48000 Hz.
    stage.design(0.01f, 1.0f, 0.0f, 2, true);
    stage.setRunning(true);
    std::vector<float> l = sine(4800, 48000, 100, 0.5f), r = l;
    stage.processBlock(l.data(), r.data(), 4800);
    std::vector<float> zl(48000, 0.0f), zr(48000, 0.0f);
    for (int at = 0; at < 48000; at += 480) stage.processBlock(zl.data() + at, zr.data() + at, 480);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stage.states()[i], 0.0) << i;
}

} // namespace

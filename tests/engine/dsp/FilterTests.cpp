/*
 * Checks three filters by their measured behaviour: a peaking biquad's coefficients and its gain
 * at the centre frequency, a parallel allpass low-pass's levels below and above its cutoff, and a
 * state-variable filter's reset, which points every node at silence. The sine helper feeds steady
 * tones, and only their settled tails are measured in dB.
 */
#include "engine/dsp/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/Random.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::ParallelAllpassFilter;
using Rux::Vy::PeakingBiquad;

constexpr double kPi = std::numbers::pi;

// Sample i is sin(2 pi hz i / rate), so 48000 frames at 48000 Hz hold exactly 2000 cycles of a
// 2000 Hz tone.
std::vector<float> sine(double hz, double rate, int frames) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) x[i] = static_cast<float>(std::sin(2 * kPi * hz * i / rate));
    return x;
}

TEST(PeakingBiquad, UnityGainIsTransparentAndBoostPeaksAtItsFrequency) {
    PeakingBiquad unity;
    unity.setup(1000, 1.0f, 44100, true);
    EXPECT_FLOAT_EQ(unity.b0, 1.0f);
    // With b0 at 1 and the other numerator taps equal to the feedback taps, numerator and
    // denominator cancel, so tick must return its input.
    EXPECT_EQ(unity.b1, unity.a1);
    EXPECT_EQ(unity.b2, unity.a2);
    rux::platform::Random random(3);
    for (int i = 0; i < 2000; ++i) {
        const float x = random.nextUnit() - 0.5f;
        ASSERT_NEAR(unity.tick(x), x, 1e-5f);
    }

    for (float gain : {4.0f, 0.25f}) {
        PeakingBiquad peak;
        peak.setup(2000, gain, 48000, true);
        std::vector<float> x = sine(2000, 48000, 48000);
        for (float& v : x) v = peak.tick(v);
        // Only the second half second is measured, which leaves out the start-up transient; a gain
        // of 4 should read 20 log10 4, about +12.04 dB, and 0.25 about -12.04 dB.
        const std::vector<float> tail(x.begin() + 24000, x.end());
        EXPECT_NEAR(rux::test::magnitudeAtFrequency(tail, 48000, 2000), 20 * std::log10(gain), 0.1);
    }

    // A changed set-up keeps the state unless asked to reset it.
    PeakingBiquad keep;
    keep.setup(1000, 2.0f, 44100, true);
    keep.tick(1.0f);
    keep.setup(1200, 2.0f, 44100, false);
    EXPECT_EQ(keep.x1, 1.0f);
    keep.setup(1200, 2.0f, 44100, true);
    EXPECT_EQ(keep.x1, 0.0f);
    EXPECT_EQ(keep.y1, 0.0f);
}

TEST(ParallelAllpassFilter, LowPassesAtItsCutoff) {
    struct Case {
        float cutoff;
        double passHz, stopHz;
    };
    // Frequencies as fractions of a 48 kHz rate's Nyquist.
    for (const Case& c : {Case{0.5f, 3000, 18000}, Case{1.0f / 6.0f, 1000, 8000}}) {
        // At 48 kHz the Nyquist is 24 kHz, so 0.5 puts the cutoff near 12 kHz and 1/6 near 4 kHz,
        // with each pass tone below and each stop tone above it.
        SCOPED_TRACE(c.cutoff);
        ParallelAllpassFilter f;
        f.init();
        f.setCutoff(c.cutoff);
        auto run = [&](double hz) {
            // Copying the filter after set-up gives each tone the same fresh state, and the first
            // 4000 output samples are dropped before measuring.
            ParallelAllpassFilter g = f;
            std::vector<float> x = sine(hz, 48000, 24000);
            for (float& v : x) v = static_cast<float>(g.tick(v));
            return rux::test::magnitudeAtFrequency(std::vector<float>(x.begin() + 4000, x.end()), 48000, hz);
        };
        EXPECT_NEAR(run(c.passHz), 0.0, 0.2);
        EXPECT_LT(run(c.stopHz), -40.0);
    }
    // Out-of-range cutoffs are clamped into the filter's range.
    ParallelAllpassFilter f;
    f.init();
    f.setCutoff(std::nanf(""));
    EXPECT_TRUE(std::isfinite(f.alpha));
    f.setCutoff(7.0f);
    EXPECT_TRUE(std::isfinite(f.k1A) && std::isfinite(f.k1B));
}

TEST(StateVariableFilter, ResetNodesReadSilence) {
    Rux::Vy::StateVariableFilter svf;
    float buffer = 0.5f;
    svf.nodes[3].input = &buffer;
    svf.nodes[3].state = 2.0f;
    // Mode 4 and an outside input pointer are planted so the reset has something to undo.
    svf.mode = 4;
    svf.reset();
    EXPECT_EQ(svf.mode, 1);
    for (const Rux::Vy::SvfNode& node : svf.nodes) {
        EXPECT_EQ(node.input, &node.zero);
        EXPECT_EQ(node.output, &node.zero);
        EXPECT_EQ(*node.input, 0.0f);
        EXPECT_EQ(node.state, 0.0f);
    }
}

} // namespace

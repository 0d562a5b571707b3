// The anti-aliased clipper: its cases, and less aliasing than plain clipping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "modules/effects/kernels/AntialiasedClipper.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::AntialiasedClipper;

AntialiasedClipper clipper(float threshold, float previous = 0.0f, float polarity = 1.0f) {
    AntialiasedClipper c;
    c.threshold = threshold;
    c.previous = previous;
    c.polarity = polarity;
    return c;
}

TEST(AntialiasedClipper, Cases) {
    // Constant inside the range passes; a step inside gives the mean once.
    AntialiasedClipper c = clipper(1.0f);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(c.process(0.4f), i == 0 ? 0.2f : 0.4f);
    EXPECT_FLOAT_EQ(c.process(0.8f), 0.6f);
    // Constant above T gives exactly T, below -T exactly -T.
    c = clipper(0.5f, 2.0f);
    EXPECT_EQ(c.process(2.0f), 0.5f);
    EXPECT_EQ(c.process(2.0f), 0.5f);
    c = clipper(0.5f, 2.0f, -1.0f);
    EXPECT_EQ(c.process(-2.0f), -0.5f);
    // A jump from below T to far above: between the previous input and T, then T.
    c = clipper(1.0f, 0.2f);
    const float y = c.process(10.0f);
    EXPECT_GT(y, 0.2f);
    EXPECT_LT(y, 1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f - 0.64f / 19.6f);
    EXPECT_EQ(c.process(10.0f), 1.0f);
    // Zero does not flip the polarity.
    c = clipper(1.0f, 0.5f);
    c.process(0.0f);
    EXPECT_EQ(c.polarity, 1.0f);
    // From a clipped positive value to a small negative input: the new
    // half-wave starts from -T, so the mean runs from -T to 0.1.
    c = clipper(1.0f, 3.0f);
    EXPECT_FLOAT_EQ(c.process(-0.1f), 0.45f);  // -1 x (-1 + 0.1) / 2
    EXPECT_EQ(c.polarity, -1.0f);
}

// Strongest component that is not a harmonic of the fundamental's own
// series below Nyquist (an alias), in dB relative to full scale.
double strongestAliasDb(const std::vector<float>& x, double rate, double f0) {
    double strongest = -400.0;
    for (int k = 2; k < 60; ++k) {
        double f = k * f0;
        f = std::fmod(f, rate);
        if (f > rate / 2) f = rate - f;
        if (std::fabs(f - std::round(f / f0) * f0) < 1.0 && k * f0 < rate / 2) continue;  // a true harmonic
        strongest = std::max(strongest, rux::test::magnitudeAtFrequency(x, rate, f));
    }
    return strongest;
}

TEST(AntialiasedClipper, AliasesLessThanPlainClipping) {
    const double rate = 44100.0, f0 = 5000.0;
    const float T = 0.5f;
    const int n = 44100;
    std::vector<float> plain(n), smooth(n);
    AntialiasedClipper c = clipper(T);
    for (int i = 0; i < n; ++i) {
        const float x = 2.0f * T * static_cast<float>(std::sin(2.0 * std::numbers::pi * f0 * i / rate));
        plain[i] = std::clamp(x, -T, T);
        smooth[i] = c.process(x);
    }
    const double plainDb = strongestAliasDb(plain, rate, f0);
    const double smoothDb = strongestAliasDb(smooth, rate, f0);
    std::printf("[ aliasing ] plain clipping %.1f dB, anti-aliased %.1f dB\n", plainDb, smoothDb);
    EXPECT_LT(smoothDb, plainDb - 6.0);
}

} // namespace

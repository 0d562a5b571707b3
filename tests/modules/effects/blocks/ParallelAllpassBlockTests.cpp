// The two-branch all-pass low-pass and its complementary high band,
// measured from impulse responses.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "modules/effects/blocks/ParallelAllpassBlock.h"

namespace {

using Rux::Vy::ParallelAllpassFilter;
using cd = std::complex<double>;

// Steps z by e^{-jw} each sample, so sum is the transform of the finite sequence at w radians per
// sample; double keeps rounding small over 2^17 terms.
cd dft(const std::vector<float>& x, double w) {
    cd sum = 0;
    const cd step = std::polar(1.0, -w);
    cd z = 1;
    for (float v : x) {
        sum += static_cast<double>(v) * z;
        z *= step;
    }
    return sum;
}

// The low-pass from its all-pass sections, in double: half the sum of a
// second-order all-pass and a second-order times a first-order all-pass.
double formulaMagnitude(const ParallelAllpassFilter& f, double w) {
    // z1 and z2 are z^-1 and z^-2 on the unit circle.
    const cd z1 = std::polar(1.0, -w), z2 = z1 * z1;
    auto second = [&](double c1, double c2) {
        const double a1 = -c1, a2 = -c2;
        // The numerator is the denominator with its coefficients reversed, so this section has
        // magnitude 1 at every w.
        return (a2 + a1 * z1 + z2) / (1.0 + a1 * z1 + a2 * z2);
    };
    // First-order all-pass (z^-1 - alpha) / (1 - alpha z^-1).
    const cd first = (-f.alpha + z1) / (1.0 - f.alpha * z1);
    return std::abs(0.5 * (second(f.k1A, f.k2A) + second(f.k1B, f.k2B) * first));
}

TEST(ParallelAllpassBlock, BandsArePowerComplementaryAndMatchTheFormula) {
    const int n = 1 << 17;
    for (float cutoff : {0.0004f, 0.05f, 0.5f, 0.9f, 0.999f}) {
        SCOPED_TRACE(cutoff);
        ParallelAllpassFilter f;
        f.init();
        f.setCutoff(cutoff);
        f.bias = 0.0;  // the pure impulse response
        std::vector<float> low(n), high(n);
        for (int i = 0; i < n; ++i) {
            low[static_cast<size_t>(i)] = Rux::Vy::processParallelAllpass(f, i == 0 ? 1.0f : 0.0f);
            high[static_cast<size_t>(i)] = Rux::Vy::parallelAllpassHighBand(f);
        }
        // 39 frequencies from pi/40 to 39 pi/40; DC and Nyquist are left out.
        for (int k = 1; k < 40; ++k) {
            const double w = std::numbers::pi * k / 40.0;
            const double lp = std::abs(dft(low, w)), hp = std::abs(dft(high, w));
            // lp^2 + hp^2 within 0.01 dB of 1 means the two bands are power complementary.
            EXPECT_NEAR(10.0 * std::log10(lp * lp + hp * hp), 0.0, 0.01) << k;
            const double expected = formulaMagnitude(f, w);
            // Below 0.01 (-40 dB) the dB ratio would be dominated by small errors, so the formula
            // is checked only above it.
            if (expected > 0.01) {
                EXPECT_NEAR(20.0 * std::log10(lp / expected), 0.0, 0.05) << k;
            }
        }
    }
}

TEST(ParallelAllpassBlock, HalfBandAndZeroInput) {
    ParallelAllpassFilter f;
    f.init();
    float y = 0.0f;
    // A constant 0.3 (DC) passes the low band unchanged and leaves nothing in the high band.
    for (int i = 0; i < 2000; ++i) y = Rux::Vy::processParallelAllpass(f, 0.3f);
    EXPECT_NEAR(y, 0.3f, 1e-6f);
    EXPECT_NEAR(Rux::Vy::parallelAllpassHighBand(f), 0.0f, 1e-6f);
    // Alternating signs put the input at Nyquist: the low band removes it and the high band
    // carries it at full size.
    for (int i = 0; i < 2000; ++i) y = Rux::Vy::processParallelAllpass(f, i % 2 ? 0.3f : -0.3f);
    EXPECT_NEAR(y, 0.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(Rux::Vy::parallelAllpassHighBand(f)), 0.3f, 1e-3f);

    ParallelAllpassFilter z;
    z.init();
    z.setCutoff(0.2f);
    for (int i = 0; i < 5000; ++i) y = Rux::Vy::processParallelAllpass(z, 0.0f);
    // Here bias is left as init set it, so a zero input settles on exactly -2e-10 rather than 0.
    EXPECT_FLOAT_EQ(y, -2e-10f);
}

} // namespace

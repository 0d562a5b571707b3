#include "engine/dsp/LinearPrediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/Random.h"

namespace {

using Rux::Vy::LatticeFilter;
using Rux::Vy::kPredictionOrder;
using Rux::Vy::levinsonDurbin;

// x[n] = phi1 x[n-1] + phi2 x[n-2] + e[n] with uniform white e.
constexpr double kPhi1 = 1.3;
constexpr double kPhi2 = -0.6;

std::vector<double> whiteNoise(int n, uint32_t seed) {
    rux::platform::Random random(seed);
    std::vector<double> e(static_cast<size_t>(n));
    for (double& v : e) v = random.nextUnit() - 0.5;
    return e;
}

TEST(LevinsonDurbin, RecoversAnAutoregressiveProcess) {
    const int n = 400000;
    const std::vector<double> e = whiteNoise(n, 7);
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    for (int i = 2; i < n; ++i) x[i] = kPhi1 * x[i - 1] + kPhi2 * x[i - 2] + e[i];
    float R[kPredictionOrder + 1];
    for (int lag = 0; lag <= kPredictionOrder; ++lag) {
        double sum = 0;
        for (int i = lag; i < n; ++i) sum += x[i] * x[i - lag];
        R[lag] = static_cast<float>(sum / n);
    }
    float k[kPredictionOrder];
    const float gain = levinsonDurbin(k, R);
    // Reflection coefficients of the AR(2) model; higher orders vanish.
    EXPECT_NEAR(k[0], -kPhi1 / (1 - kPhi2), 0.01);
    EXPECT_NEAR(k[1], -kPhi2, 0.01);
    for (int i = 2; i < kPredictionOrder; ++i) EXPECT_NEAR(k[i], 0.0, 0.02) << i;
    // Residual: the innovation's power (1/12 for uniform noise in +-0.5).
    EXPECT_NEAR(gain, std::sqrt(1.0 / 12.0), 0.01);
}

TEST(LevinsonDurbin, SilenceAndDegenerateInputGiveZeroGain) {
    float k[kPredictionOrder];
    for (float& v : k) v = 9.0f;
    float R[kPredictionOrder + 1] = {};
    EXPECT_EQ(levinsonDurbin(k, R), 0.0f);
    for (float v : k) EXPECT_EQ(v, 0.0f);

    // A pure DC autocorrelation is perfectly predictable after one step.
    for (float& v : R) v = 1.0f;
    EXPECT_GE(levinsonDurbin(k, R), 0.0f);
    for (float v : k) EXPECT_TRUE(std::isfinite(v));

    R[0] = std::nanf("");
    EXPECT_EQ(levinsonDurbin(k, R), 0.0f);
}

TEST(LatticeFilter, SynthesisMatchesTheDirectFormAllPoleFilter) {
    // Reflection coefficients of the AR(2) model above; the lattice must
    // produce x[n] = g e[n] + phi1 x[n-1] + phi2 x[n-2].
    const float k[2] = {static_cast<float>(-kPhi1 / (1 - kPhi2)), static_cast<float>(-kPhi2)};
    const float g = 0.5f;
    LatticeFilter lattice;
    ASSERT_TRUE(lattice.setup(k, 2, &g, 1));
    const std::vector<double> e = whiteNoise(3 * LatticeFilter::kBlockSize, 11);
    double y1 = 0, y2 = 0;
    for (int block = 0; block < 3; ++block) {
        float s[LatticeFilter::kBlockSize];
        for (int i = 0; i < LatticeFilter::kBlockSize; ++i) s[i] = static_cast<float>(e[block * LatticeFilter::kBlockSize + i]);
        lattice.processBlock(s);
        for (int i = 0; i < LatticeFilter::kBlockSize; ++i) {
            const double y = g * e[block * LatticeFilter::kBlockSize + i] + kPhi1 * y1 + kPhi2 * y2;
            ASSERT_NEAR(s[i], y, 1e-4);
            y2 = y1;
            y1 = y;
        }
    }
}

TEST(LatticeFilter, RowsRotatePerSampleAndShapeChangesClearState) {
    const float k[1] = {0.5f};
    const float g = 1.0f;
    LatticeFilter lattice;
    EXPECT_FALSE(lattice.setup(k, -1, &g, 1));
    EXPECT_FALSE(lattice.setup(k, 1, &g, 0));
    ASSERT_TRUE(lattice.setup(k, 1, &g, 3));
    float s[LatticeFilter::kBlockSize] = {1.0f};
    lattice.processBlock(s);
    // The impulse went into row 1; rows 2 and 0 saw silence; the next visit of
    // row 1 (sample 3) hears the impulse's echo -k * 1.
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_EQ(s[3], -0.5f);
    EXPECT_EQ(s[4], 0.0f);
    EXPECT_EQ(lattice.rowIndex(), (LatticeFilter::kBlockSize) % 3);

    // Same shape: state kept; new order: state cleared. The last sample of
    // the block (row 0) leaves a fresh impulse in the state.
    float t[LatticeFilter::kBlockSize] = {};
    t[LatticeFilter::kBlockSize - 1] = 1.0f;
    lattice.processBlock(t);
    ASSERT_TRUE(lattice.setup(k, 1, &g, 3));
    EXPECT_EQ(lattice.stateRow(0)[0], 1.0f);
    const float k2[2] = {0.5f, 0.1f};
    ASSERT_TRUE(lattice.setup(k2, 2, &g, 3));
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i <= 2; ++i) EXPECT_EQ(lattice.stateRow(row)[i], 0.0f);
}

} // namespace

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

// The direct form of the same all-pole filter: a from k by the step-up
// recursion, y[n] = g x[n] - sum a_j y[n - j].
std::vector<double> stepUp(const std::vector<float>& k) {
    std::vector<double> a{1.0};
    for (size_t m = 1; m <= k.size(); ++m) {
        std::vector<double> next(m + 1, 0.0);
        next[0] = 1.0;
        for (size_t j = 1; j < m; ++j) next[j] = a[j] + k[m - 1] * a[m - j];
        next[m] = k[m - 1];
        a = next;
    }
    return a;
}

TEST(LatticeFilterStep, EqualsTheDirectFormOnEveryRowAndTheBlockFilter) {
    // Coefficients of order 12 with |k| < 0.6: a moderate resonance.
    std::vector<float> k(12);
    rux::platform::Random random(21);
    for (float& v : k) v = 1.2f * (random.nextUnit() - 0.5f);
    const float gain = 0.7f;
    const std::vector<double> a = stepUp(k);
    const std::vector<double> x = whiteNoise(LatticeFilter::kBlockSize, 22);
    for (int rows : {1, 3, 6}) {
        SCOPED_TRACE(rows);
        LatticeFilter step;
        ASSERT_TRUE(step.setup(k.data(), static_cast<int>(k.size()), &gain, rows));
        std::vector<float> stepped(x.size());
        for (size_t n = 0; n < x.size(); ++n) stepped[n] = step.process(static_cast<float>(x[n]));
        // Each row filters every rows-th sample: row r takes the samples
        // n with n = r - 1 (mod rows), the rotation starting at row 1.
        for (int r = 0; r < rows; ++r) {
            std::vector<double> y;
            for (size_t n = static_cast<size_t>((r + rows - 1) % rows); n < x.size(); n += static_cast<size_t>(rows)) {
                double v = gain * x[n];
                for (size_t j = 1; j < a.size() && j <= y.size(); ++j) v -= a[j] * y[y.size() - j];
                y.push_back(v);
                ASSERT_NEAR(stepped[n], v, 1e-5) << n;
            }
        }
        // The block filter gives the same samples.
        LatticeFilter block;
        ASSERT_TRUE(block.setup(k.data(), static_cast<int>(k.size()), &gain, rows));
        std::vector<float> samples(x.begin(), x.end());
        block.processBlock(samples.data());
        for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(samples[n], stepped[n]) << n;
    }
}

TEST(LatticeFilterStep, ClearRestartsAndWithoutSetUpTheInputPasses) {
    std::vector<float> k = {0.5f, -0.3f};
    const float gain = 1.0f;
    LatticeFilter f;
    EXPECT_EQ(f.process(0.25f), 0.25f);
    ASSERT_TRUE(f.setup(k.data(), 2, &gain, 2));
    std::vector<float> first, second;
    for (int i = 0; i < 16; ++i) first.push_back(f.process(i == 0 ? 1.0f : 0.0f));
    f.clear();
    EXPECT_EQ(f.rowIndex(), 0);
    for (int i = 0; i < 16; ++i) second.push_back(f.process(i == 0 ? 1.0f : 0.0f));
    EXPECT_EQ(first, second);
}

} // namespace

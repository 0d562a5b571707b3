// complexFft against Debian's kissfft, the unscaled round trip and the phase
// change of the inverse transform.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include <kissfft/kiss_fft.h>

#include "engine/dsp/ComplexFft.h"
#include "platform/Random.h"

namespace {

using Rux::Vy::complexFft;

std::vector<float> randomComplex(int32_t n, uint32_t seed) {
    rux::platform::Random random(seed);
    std::vector<float> v(static_cast<size_t>(2 * n));
    for (float& x : v) x = 2.0f * random.nextUnit() - 1.0f;
    return v;
}

std::vector<float> kissTransform(const std::vector<float>& in, int32_t n, bool inverse) {
    kiss_fft_cfg cfg = kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i)] = {in[static_cast<size_t>(2 * i)], in[static_cast<size_t>(2 * i + 1)]};
    kiss_fft(cfg, a.data(), b.data());
    kiss_fft_free(cfg);
    std::vector<float> out(static_cast<size_t>(2 * n));
    for (int32_t i = 0; i < n; ++i) {
        out[static_cast<size_t>(2 * i)] = b[static_cast<size_t>(i)].r;
        out[static_cast<size_t>(2 * i + 1)] = b[static_cast<size_t>(i)].i;
    }
    return out;
}

// Largest error relative to the largest magnitude of the reference.
double relativeError(const std::vector<float>& a, const std::vector<float>& b) {
    double err = 0.0;
    double scale = 0.0;
    for (size_t i = 0; i < a.size(); i += 2) {
        err = std::max(err, std::abs(std::complex<double>(a[i] - b[i], a[i + 1] - b[i + 1])));
        scale = std::max(scale, std::abs(std::complex<double>(b[i], b[i + 1])));
    }
    return err / scale;
}

TEST(ComplexFft, MatchesKissFftBothWays) {
    for (int32_t n : {2, 8, 256, 2048, 4096}) {
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (inverse ? " inverse" : " forward"));
            std::vector<float> data = randomComplex(n, static_cast<uint32_t>(n) + (inverse ? 1u : 0u));
            const std::vector<float> expected = kissTransform(data, n, inverse);
            complexFft(data.data(), n, inverse);
            EXPECT_LT(relativeError(data, expected), 1e-5);
        }
    }
}

TEST(ComplexFft, ForwardThenInverseGivesNTimesTheInput) {
    const int32_t n = 2048;
    const std::vector<float> input = randomComplex(n, 9);
    std::vector<float> data = input;
    complexFft(data.data(), n, false);
    complexFft(data.data(), n, true);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_NEAR(data[i], n * input[i], 2e-3) << i;
}

TEST(ComplexFft, SizesThatAreNotPowersOfTwoAreLeftAlone) {
    std::vector<float> data = randomComplex(12, 3);
    const std::vector<float> before = data;
    complexFft(data.data(), 12, false);
    complexFft(data.data(), 0, false);
    complexFft(nullptr, 8, false);
    EXPECT_EQ(data, before);
}

// The phase change turns bins of the first half above the start index only,
// keeps magnitudes, and happens only for an inverse call with a table and a
// positive scale.
TEST(ComplexFft, PhaseChangeRules) {
    const int32_t n = 16;
    std::vector<float> table(static_cast<size_t>(n), 1.0f);  // one radian per bin
    std::vector<float> spectrum = randomComplex(n, 5);
    spectrum[10] = spectrum[11] = 0.0f;  // a bin of magnitude 0 (float index 10)

    auto inverseOf = [&](const float* t, float scale, int32_t start) {
        std::vector<float> d = spectrum;
        complexFft(d.data(), n, true, t, scale, start);
        return d;
    };
    const std::vector<float> plain = inverseOf(nullptr, 0.0f, 0);
    EXPECT_EQ(inverseOf(table.data(), 0.0f, 0), plain);
    EXPECT_EQ(inverseOf(table.data(), -1.0f, 0), plain);
    EXPECT_EQ(inverseOf(nullptr, 1.0f, 0), plain);
    {
        std::vector<float> forwardA = spectrum, forwardB = spectrum;
        complexFft(forwardA.data(), n, false, table.data(), 1.0f, 0);
        complexFft(forwardB.data(), n, false);
        EXPECT_EQ(forwardA, forwardB);
    }

    // Undo the transform to see the turned spectrum: start index 4 turns the
    // bins at float indexes 6, 8, 10, 12 and 14 (bins 3..7), not 0..4 or 16 on.
    std::vector<float> turned = inverseOf(table.data(), 0.5f, 4);
    complexFft(turned.data(), n, false);
    for (int32_t i = 0; i < 2 * n; i += 2) {
        const std::complex<double> before(spectrum[static_cast<size_t>(i)], spectrum[static_cast<size_t>(i + 1)]);
        const std::complex<double> after(turned[static_cast<size_t>(i)] / n, turned[static_cast<size_t>(i + 1)] / n);
        SCOPED_TRACE(i);
        EXPECT_NEAR(std::abs(after), std::abs(before), 1e-5);
        if (i > 4 && i < n && std::abs(before) > 0.0) {
            EXPECT_NEAR(std::remainder(std::arg(after) - std::arg(before) - 0.5, 2.0 * M_PI), 0.0, 1e-4);
        } else {
            EXPECT_NEAR(std::abs(after - before), 0.0, 1e-5);
        }
    }
}

} // namespace

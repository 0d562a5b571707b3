#include "tests/support/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace rux::test {
namespace {

constexpr double kRate = 44100.0;

std::vector<float> sine(double frequency, double amplitude, double seconds, double phase = 0.3) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / kRate + phase));
    return out;
}

void add(std::vector<float>& to, const std::vector<float>& from) {
    for (size_t i = 0; i < to.size(); ++i) to[i] += from[i];
}

// Partials 2..8 at 0.3/k with a fundamental 30 dB below the second partial.
std::vector<float> weakFundamentalTone(double f0, double seconds) {
    std::vector<float> out = sine(f0, 0.3 / 2.0 * 0.0316, seconds);
    for (int k = 2; k <= 8; ++k) add(out, sine(f0 * k, 0.3 / k, seconds, 0.7 * k));
    return out;
}

TEST(AudioMeasureTest, LevelsOfKnownSignals) {
    struct Case {
        const char* name;
        std::vector<float> signal;
        double rms;
        double peak;
    };
    const Case cases[] = {
        {"full-scale sine", sine(1000.0, 1.0, 1.0, std::numbers::pi / 2.0), -3.0103, 0.0},
        {"half-scale sine", sine(1000.0, 0.5, 1.0, std::numbers::pi / 2.0), -9.0309, -6.0206},
        {"DC", std::vector<float>(100, -0.25f), -12.0412, -12.0412},
        {"silence", std::vector<float>(100, 0.0f), kSilenceDb, kSilenceDb},
        {"empty", {}, kSilenceDb, kSilenceDb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(rmsDb(c.signal), c.rms, 1e-3);
        EXPECT_NEAR(peakDb(c.signal), c.peak, 1e-3);
    }
    EXPECT_EQ(amplitudeToDb(1e-30), kSilenceDb);
    EXPECT_NEAR(amplitudeToDb(0.1), -20.0, 1e-12);
}

TEST(AudioMeasureTest, SpectrumIsZeroPaddedAndScaledToAmplitude) {
    // 1000 samples pad to 1024; bin 64 lies at 64 * 44100 / 1024 Hz.
    const double binHz = kRate / 1024.0;
    std::vector<float> x = sine(64 * binHz, 0.5, 1000.0 / kRate);
    ASSERT_EQ(x.size(), 1000u);
    const Spectrum s = magnitudeSpectrum(x, kRate);
    EXPECT_EQ(s.fftSize, 1024u);
    EXPECT_EQ(s.binCount(), 513u);
    EXPECT_DOUBLE_EQ(s.binFrequency(64), 64 * binHz);
    EXPECT_NEAR(s.magnitudes[64], 0.5, 0.01);
    // Hann sidelobes: far from the tone the spectrum is deep down.
    EXPECT_LT(amplitudeToDb(s.magnitudes[10]), -80.0);
    EXPECT_LT(amplitudeToDb(s.magnitudes[200]), -80.0);

    EXPECT_EQ(magnitudeSpectrum(x, kRate, 4096).fftSize, 4096u);
}

TEST(AudioMeasureTest, MagnitudeAtFrequencyReadsEachToneOfAMixture) {
    // Frequencies deliberately off any bin grid.
    std::vector<float> x = sine(1234.5, 1.0, 0.5);
    add(x, sine(3001.7, 0.1, 0.5));
    add(x, sine(77.3, 0.01, 0.5));
    EXPECT_NEAR(magnitudeAtFrequency(x, kRate, 1234.5), 0.0, 0.05);
    EXPECT_NEAR(magnitudeAtFrequency(x, kRate, 3001.7), -20.0, 0.05);
    EXPECT_NEAR(magnitudeAtFrequency(x, kRate, 77.3), -40.0, 0.1);
    EXPECT_LT(magnitudeAtFrequency(x, kRate, 2000.0), -90.0);
    EXPECT_EQ(magnitudeAtFrequency(std::vector<float>(1000, 0.0f), kRate, 440.0), kSilenceDb);
}

TEST(AudioMeasureTest, DominantFrequencyOfOneSecondSine) {
    for (double f : {31.0, 440.0, 1234.56, 9876.5, 19000.25}) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(dominantFrequency(sine(f, 0.5, 1.0), kRate), f, 0.05);
    }
}

TEST(AudioMeasureTest, DominantFrequencyHonoursRangeAndSilence) {
    std::vector<float> x = sine(500.0, 1.0, 0.5);
    add(x, sine(3000.0, 0.1, 0.5));
    EXPECT_NEAR(dominantFrequency(x, kRate), 500.0, 0.1);
    EXPECT_NEAR(dominantFrequency(x, kRate, 1000.0, 5000.0), 3000.0, 0.1);
    EXPECT_EQ(dominantFrequency(std::vector<float>(4096, 0.0f), kRate), 0.0);
}

TEST(AudioMeasureTest, FundamentalOfToneWithWeakFundamental) {
    // Up to 2500 Hz, where the autocorrelation peaks get narrow enough for a
    // multiple of the period to look as good as the period itself.
    for (double f0 : {55.0, 110.0, 261.63, 437.0, 1000.0, 2500.0}) {
        SCOPED_TRACE(f0);
        const std::vector<float> x = weakFundamentalTone(f0, 0.5);
        // The strongest partial is the second one, so the spectral peak is no answer.
        EXPECT_NEAR(dominantFrequency(x, kRate), 2.0 * f0, 0.5);
        // Within 0.1 cent.
        EXPECT_NEAR(estimateFundamental(x, kRate, 40.0, 4000.0) / f0, 1.0, 5.8e-5);
    }
}

TEST(AudioMeasureTest, FundamentalOfOtherSignals) {
    EXPECT_NEAR(estimateFundamental(sine(440.0, 0.5, 0.2), kRate), 440.0, 0.05);
    // Short enough that the partials are not resolved: the period alone.
    EXPECT_NEAR(estimateFundamental(sine(100.0, 0.5, 2048 / kRate), kRate), 100.0, 0.05);

    // Partials 3, 4 and 5 only: the period is that of the missing fundamental.
    std::vector<float> missing = sine(600.0, 0.3, 0.5);
    add(missing, sine(800.0, 0.3, 0.5, 1.1));
    add(missing, sine(1000.0, 0.3, 0.5, 2.3));
    EXPECT_NEAR(estimateFundamental(missing, kRate), 200.0, 0.05);

    // White noise (a fixed LCG) has no period; a sine buried in it still has.
    std::vector<float> noise(22050);
    uint32_t state = 12345;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    EXPECT_EQ(estimateFundamental(noise, kRate), 0.0);
    std::vector<float> noisySine = sine(330.0, 0.3, 0.5);
    for (size_t i = 0; i < noise.size(); ++i) noisySine[i] += 0.3f * noise[i]; // 8 dB SNR
    EXPECT_NEAR(estimateFundamental(noisySine, kRate), 330.0, 0.05);

    EXPECT_EQ(estimateFundamental(std::vector<float>(8192, 0.0f), kRate), 0.0);
    // A range that excludes the period finds nothing, even though the
    // correlation is still high at the edge of the range.
    EXPECT_EQ(estimateFundamental(sine(440.0, 0.5, 0.2), kRate, 500.0, 2000.0), 0.0);
}

TEST(AudioMeasureTest, DecayRateOfExponentialEnvelopes) {
    for (double rate : {-6.0, -60.0, -240.0, 30.0}) {
        SCOPED_TRACE(rate);
        std::vector<float> x = sine(440.0, 0.5, 1.0);
        for (size_t i = 0; i < x.size(); ++i) x[i] *= static_cast<float>(std::pow(10.0, rate * (i / kRate) / 20.0));
        EXPECT_NEAR(decayRateDbPerSecond(x, kRate), rate, 0.02 * std::fabs(rate));
    }
}

TEST(AudioMeasureTest, DecayRateIgnoresWindowsBelowTheFloor) {
    // -60 dB/s for half a second, then silence: a fit over the silent windows
    // would be dragged down to the floor level.
    std::vector<float> x = sine(440.0, 0.5, 1.0);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = i < x.size() / 2 ? x[i] * static_cast<float>(std::pow(10.0, -60.0 * (i / kRate) / 20.0)) : 0.0f;
    EXPECT_NEAR(decayRateDbPerSecond(x, kRate), -60.0, 1.2);
    EXPECT_NEAR(decayRateDbPerSecond(sine(440.0, 0.5, 1.0), kRate), 0.0, 0.2);
    EXPECT_TRUE(std::isnan(decayRateDbPerSecond(std::vector<float>(44100, 0.0f), kRate)));
}

TEST(AudioMeasureTest, MaxSampleStepFindsAStep) {
    // A low sine moves at most 2*pi*f/fs*A per sample; a step is far above that.
    std::vector<float> x = sine(100.0, 0.5, 0.1);
    const double smooth = maxSampleStep(x);
    EXPECT_NEAR(smooth, 2.0 * std::numbers::pi * 100.0 / kRate * 0.5, 1e-4);
    x[2000] += 0.25f;
    EXPECT_NEAR(maxSampleStep(x), 0.25, smooth + 1e-6);
    EXPECT_EQ(maxSampleStep(std::vector<float>{0.7f}), 0.0);
    EXPECT_EQ(maxSampleStep(std::vector<float>{}), 0.0);
}

TEST(AudioMeasureTest, AllFinite) {
    std::vector<float> x(64, 0.5f);
    EXPECT_TRUE(allFinite(x));
    EXPECT_TRUE(allFinite(std::vector<float>{}));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        std::vector<float> y = x;
        y[63] = bad;
        EXPECT_FALSE(allFinite(y)) << bad;
    }
}

} // namespace
} // namespace rux::test

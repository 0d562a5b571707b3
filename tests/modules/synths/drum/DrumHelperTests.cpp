// The drum synthesis helpers: the stored wave, the fast power, the looped
// reader, the ladder filter and the biquad sections.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/synths/drum/DrumHelpers.h"

using namespace Rux::Vy;

// The wave is read by phase in cycles. It is -1 at a quarter cycle, +1 at three quarters, and 0 at
// the start and the half.
TEST(DrumHelpers, WaveReadsItsQuarterPointsAndIsComputedFromItsFormula) {
    EXPECT_FLOAT_EQ(readDrumWave(0.25f), -1.0f);
    EXPECT_FLOAT_EQ(readDrumWave(0.75f), 1.0f);
    EXPECT_NEAR(readDrumWave(0.125f), -0.71875f, 1e-6f);
    EXPECT_FLOAT_EQ(readDrumWave(0.0f), 0.0f);
    EXPECT_NEAR(readDrumWave(0.5f), 0.0f, 1e-7f);
    // The rising polynomial overshoots a little below -1.
    float lowest = 0.0f;
    // Scans every table entry to find the lowest value.
    for (int i = 0; i < kDrumWaveLength; ++i) lowest = std::min(lowest, kDrumWaveTable[static_cast<size_t>(i)]);
    EXPECT_NEAR(lowest, -1.00046f, 2e-5f);
    // Odd symmetry of the second half and the cubed table.
    EXPECT_FLOAT_EQ(kDrumWaveTable[7000], -kDrumWaveTable[3000]);
    EXPECT_FLOAT_EQ(kDrumWaveCubeTable[1234], kDrumWaveTable[1234] * kDrumWaveTable[1234] * kDrumWaveTable[1234]);
    // Phases far outside one cycle, or broken ones, read safely.
    EXPECT_NEAR(readDrumWave(-0.75f), readDrumWave(0.25f), 1e-5f);
    EXPECT_TRUE(std::isfinite(readDrumWave(3.0e8f)));
    EXPECT_TRUE(std::isfinite(readDrumWave(NAN)));
    // With its second argument at 1.0, the blended read still gives -1 at a quarter cycle.
    EXPECT_FLOAT_EQ(readDrumWaveBlend(0.25f, 1.0f), -1.0f);
}

TEST(DrumHelpers, FastPowerStaysWithinATenthOfAPercent) {
    double worst = 0.0;
    // Sweeps x from 1e-3 to 2e4 in steps of 0.01 decade and p from 1 to 2 in steps of 0.05,
    // keeping the worst relative error.
    for (double lx = -3.0; lx <= std::log10(2e4); lx += 0.01) {
        for (double p = 1.0; p <= 2.0; p += 0.05) {
            const double x = std::pow(10.0, lx);
            const double exact = std::pow(x, p);
            const double fast = fastPower(static_cast<float>(x), static_cast<float>(p));
            worst = std::max(worst, std::fabs(fast / exact - 1.0));
        }
    }
    EXPECT_LT(worst, 0.001);
    // Zero and negative bases return 0. std::pow(-1, 1.5) would give NaN instead.
    EXPECT_EQ(fastPower(0.0f, 1.5f), 0.0f);
    EXPECT_EQ(fastPower(-1.0f, 1.5f), 0.0f);
}

TEST(DrumHelpers, LoopedReaderInterpolatesFromItsLastValueTowardTheFirst) {
    const int16_t values[4] = {1000, 2000, 3000, 4000};
    LoopedSampleReader reader{};
    reader.start(values, 4);
    // Position 3.5 sits between the last value and the first, so the reader blends 4000 and 1000.
    // The result is 2500/32768, about 0.0763.
    reader.position = 3.5f;
    EXPECT_FLOAT_EQ(reader.next(0.0f), (0.5f * 4000 + 0.5f * 1000) / 32768.0f);
    reader.position = 3.9f;
    reader.next(100.0f);  // one value further: wraps
    // Moving one value on from 3.9 reaches 4.9, which wraps past the 4 values to 0.9.
    EXPECT_NEAR(reader.position, 0.9f, 1e-5f);
    LoopedSampleReader empty{};
    empty.start(nullptr, 0);
    // A reader with no data returns 0 rather than reading.
    EXPECT_EQ(empty.next(50.0f), 0.0f);
}

TEST(DrumHelpers, LadderWithMixZeroPassesTheInputAndMonoCopiesTheLeft) {
    DrumLadderFilter dry{};
    dry.setup(48000.0f, 0, 0.5f, 0.5f, 0.5f, 1.0f, false, 0.0f);
    dry.updateCoefficients();
    DrumLadderFilter mono{};
    mono.setup(48000.0f, 2, 0.4f, 0.3f, 0.5f, 0.0f, true, 1.0f);
    mono.updateCoefficients();
    for (int i = 0; i < 500; ++i) {
        const float x = std::sin(0.05f * i), y = std::cos(0.11f * i);
        float l = x, r = y;
        dry.processFrame(l, r, true);
        // The dry filter must return both channels unchanged, within EXPECT_FLOAT_EQ's 4-ULP
        // tolerance. The mono filter must give exactly equal channels.
        EXPECT_FLOAT_EQ(l, x);
        EXPECT_FLOAT_EQ(r, y);
        float ml = x, mr = y;
        mono.processFrame(ml, mr, true);
        EXPECT_EQ(ml, mr);
    }
    // A low-pass passes a low tone and takes a high one down.
    auto gainAt = [](float hz) {
        DrumLadderFilter f{};
        f.setup(48000.0f, 0, 0.5f, 0.0f, 0.0f, 0.0f, true, 1.0f);  // about 1.3 kHz
        f.updateCoefficients();
        double peak = 0.0;
        for (int i = 0; i < 9600; ++i) {
            float l = std::sin(2.0f * 3.14159265f * hz * i / 48000.0f), r = 0.0f;
            f.processFrame(l, r, false);
            // Peaks are taken only after sample 4800 (0.1 s), so the filter's start-up transient
            // is excluded.
            if (i > 4800) peak = std::max(peak, static_cast<double>(std::fabs(l)));
        }
        return peak;
    };
    // A factor of 10 means the 10 kHz tone must be more than 20 dB below the 100 Hz tone.
    EXPECT_GT(gainAt(100.0f), 10.0 * gainAt(10000.0f));
}

TEST(DrumHelpers, FirstOrderHighPassAtZeroHertzPassesTheSignal) {
    DrumBiquad b{};
    b.design(3, 0.0f, 1.0f, 1.0f / 48000.0f);
    // With these coefficients, the output follows the input exactly, including the 0.5 offset,
    // which the loop checks within 1e-5.
    EXPECT_FLOAT_EQ(b.b0, 1.0f);
    EXPECT_FLOAT_EQ(b.b1, -1.0f);
    EXPECT_FLOAT_EQ(b.a1, -1.0f);
    for (int i = 0; i < 200; ++i) {
        const float x = std::sin(0.3f * i) + 0.5f;
        EXPECT_NEAR(b.process(x), x, 1e-5f);
    }
    // Sections asked for a frequency above the Nyquist frequency stay stable.
    DrumBiquad low{};
    // Asks for 15 kHz at a 22050 Hz rate, which is above the 11025 Hz Nyquist frequency. It is
    // then driven with an alternating ±1 signal at Nyquist for 20000 samples.
    low.design(1, 15000.0f, 10.5f, 1.0f / 22050.0f);
    float y = 0.0f;
    for (int i = 0; i < 20000; ++i) y = low.process(i % 2 ? 1.0f : -1.0f);
    EXPECT_TRUE(std::isfinite(y));
    EXPECT_LT(std::fabs(y), 100.0f);
}

TEST(DrumHelpers, ShapersAndClipper) {
    EXPECT_FLOAT_EQ(drumSaturate(0.3f, 1.5f, 0.0f), 0.3f);
    EXPECT_FLOAT_EQ(drumSaturate(5.0f, 1.5f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(drumShape(0.5f, 1.0f), 0.25f);
    DrumKneeClipper c{};
    // The clipper passes 0.5 unchanged and clamps ±3 to ±1. Values at 0.8 and 1.2 must meet the
    // straight part and the ceiling.
    c.setup(0.2f, 1.0f);
    EXPECT_FLOAT_EQ(c.process(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(c.process(3.0f), 1.0f);
    EXPECT_FLOAT_EQ(c.process(-3.0f), -1.0f);
    // The knee joins both ends.
    EXPECT_NEAR(c.process(0.8f), 0.8f, 1e-4f);
    EXPECT_NEAR(c.process(1.2f), 1.0f, 1e-4f);
}

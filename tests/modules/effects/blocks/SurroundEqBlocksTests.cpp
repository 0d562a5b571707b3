// The five-channel equaliser band, the ramped output gain and the display
// curve of a bank of bands.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "modules/effects/blocks/SurroundEqBlocks.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::EqBand;
using Rux::Vy::EqGainBlock;
using Rux::Vy::SurroundEqBand;

// A sine of f Hz at the given rate, starting at phase 0 on sample 0.
std::vector<float> sine(int n, double rate, double f, float amplitude) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * f * i / rate));
    return x;
}

// Five channels of different sines (500 to 2500 Hz) plus the pointer array that processChannels
// takes.
struct Five {
    std::vector<float> ch[5];
    float* ptr[5];
    Five(int n, double rate) {
        for (int c = 0; c < 5; ++c) {
            ch[c] = sine(n, rate, 500.0 * (c + 1), 0.2f);
            ptr[c] = ch[c].data();
        }
    }
    // Fills the caller's array with each channel's pointer moved on by offset; a null channel
    // stays null.
    float** at(int offset, float** out) {
        for (int c = 0; c < 5; ++c) out[c] = ptr[c] ? ptr[c] + offset : nullptr;
        return out;
    }
};

// The first design runs with glide off so the band starts at its target, then glide is turned on
// so later designs glide. The frequency is given as a fraction of Nyquist.
void prepared(SurroundEqBand& band, float rate, float f, float gainDb, int type) {
    band.init(rate);
    band.setGlideMode(false);
    band.design(f / (rate / 2), 1.0f, gainDb, type, true);
    band.setGlideMode(true);
}

TEST(SurroundEqBand, IdleFlatBandIsBitIdentical) {
    SurroundEqBand band;
    prepared(band, 48000.0f, 1000.0f, 0.0f, 4);  // a bell at 0 dB is flat
    Five x(4096, 48000);
    const Five original = x;
    float* p[5];
    // Sixteen blocks of 256 frames.
    for (int at = 0; at < 4096; at += 256) band.processChannels(x.at(at, p), 256);
    // The flat band reports itself disabled, and every channel comes back bit-identical.
    EXPECT_FALSE(band.isEnabled());
    for (int c = 0; c < 5; ++c) EXPECT_EQ(x.ch[c], original.ch[c]);
}

TEST(SurroundEqBand, RedesignGlidesTwentyMillisecondsWithoutSteps) {
    // Five rates show that the glide length is set in time, not in samples.
    for (float rate : {32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        const int block = 64;
        // One second rounded down to whole 64-frame blocks: 44096 frames at 44100 Hz.
        const int n = static_cast<int>(rate) / block * block;
        SurroundEqBand band, reference;
        prepared(band, rate, 1000.0f, 12.0f, 4);
        prepared(reference, rate, 1000.0f, 12.0f, 4);
        // The steady +12 dB sine's own largest step bounds every step.
        std::vector<float> steady = sine(n / 4, rate, 1000, 0.25f);
        // Only channel 0 is given; the other four pointers are null.
        float* s[5] = {steady.data()};
        reference.processChannels(s, n / 4);
        // The step is measured from n/8 on, past the start of the sine.
        const double ownStep = rux::test::maxSampleStep(std::span(steady).subspan(static_cast<size_t>(n / 8)));

        std::vector<float> x = sine(n, rate, 1000, 0.25f);
        int glideFrames = 0;
        bool designed = false;
        // The scope covers the whole loop, including the redesign made inside it.
        rux::test::AllocationScope scope;
        for (int at = 0; at + block <= n; at += block) {
            // At a quarter of the signal the band is redesigned once, from +12 to -12 dB.
            if (at >= n / 4 && !designed) {
                band.design(1000.0f / (rate / 2), 1.0f, -12.0f, 4, true);
                designed = true;
            }
            // Sampled before the block, so every block processed while the glide runs is counted.
            const bool was = band.isGliding();
            float* p[5] = {x.data() + at};
            band.processChannels(p, block);
            if (was) glideFrames += block;
        }
        EXPECT_EQ(scope.allocations(), 0u);
        // 20 ms within 1 ms, plus one block, since glide frames are counted per block.
        EXPECT_NEAR(glideFrames / rate, 0.020, 0.001 + block / rate);
        // No sample step is larger than the steady +12 dB sine's own largest step (1 % margin), so
        // the glide has no jumps.
        EXPECT_LE(rux::test::maxSampleStep(std::span(x).subspan(static_cast<size_t>(n / 8))), ownStep * 1.01);
        // In the last quarter the level sits 12 dB below the input's RMS of 0.25 / sqrt(2).
        EXPECT_NEAR(rux::test::rmsDb(std::span(x).subspan(static_cast<size_t>(n - n / 4))),
                    rux::test::amplitudeToDb(0.25 / std::sqrt(2.0)) - 12.0, 0.2);
    }
}

TEST(SurroundEqBand, TwoDesignsInsideTheGlideGiveTwoGlides) {
    const float rate = 48000.0f;
    SurroundEqBand band;
    prepared(band, rate, 1000.0f, 6.0f, 4);
    std::vector<float> x(64, 0.1f);
    float* p[5] = {x.data()};
    band.design(1000.0f / 24000.0f, 1.0f, -6.0f, 4, true);
    // The second design arrives while the glide to the first is still running.
    band.processChannels(p, 64);  // picks the first design up
    band.design(1000.0f / 24000.0f, 1.0f, 9.0f, 4, true);
    int glides = 0;
    bool was = false;
    for (int b = 0; b < 200; ++b) {
        band.processChannels(p, 64);
        // Counting rising edges of isGliding: two means the second design gets its own glide after
        // the first, and the band ends idle at +9 dB.
        if (band.isGliding() && !was) ++glides;
        was = band.isGliding();
    }
    EXPECT_EQ(glides, 2);
    EXPECT_TRUE(band.isIdle());
    EXPECT_EQ(band.designed().gainDb, 9.0f);
}

TEST(SurroundEqBand, FlushesTinyStatesAndSkipsAbsentChannels) {
    SurroundEqBand band;
    prepared(band, 48000.0f, 100.0f, 12.0f, 5);
    std::vector<float> a(256, 0.0f), c(256, 0.0f);
    a[0] = 1e-20f;  // decays into denormal range at once
    c[0] = 1.0f;
    // Channels 1, 3 and 4 are absent.
    float* p[5] = {a.data(), nullptr, c.data(), nullptr, nullptr};
    for (int b = 0; b < 4; ++b) band.processChannels(p, 256);
    // Two states per channel, channel c at 2c and 2c + 1: channel 0's tiny values were flushed to
    // zero, while channel 2 (index 4) still rings from its impulse.
    EXPECT_EQ(band.states()[0], 0.0);
    EXPECT_EQ(band.states()[1], 0.0);
    EXPECT_NE(band.states()[4], 0.0);
    EXPECT_EQ(band.states()[2], 0.0);  // the absent channel keeps no state
}

TEST(EqGainBlock, RampsToARequestAtTheNextBlockEnd) {
    const float rate = 44100.0f;
    EqGainBlock gain;
    gain.init(rate);
    std::vector<float> in(64, 1.0f), out(64);
    float* i[2] = {in.data(), nullptr};
    float* o[2] = {out.data(), nullptr};
    gain.setGainDb(-6.0f);
    // Two channels, of which only the first has buffers.
    gain.processChannels(i, o, 2, 64);
    EXPECT_EQ(out.back(), 1.0f);  // the ramp starts after this block
    int frames = 0;
    // One frame per call measures the ramp length in frames; the 10000 cap stops the loop if the
    // ramp never ends.
    while (gain.isRamping() && frames < 10000) {
        gain.processChannels(i, o, 2, 1);
        ++frames;
    }
    // About 20 ms at 44100 Hz (882 frames).
    EXPECT_NEAR(frames, 884, 2);
    // The ramp ends exactly on -6 dB, that is 10^(-6/20) = 10^-0.3.
    EXPECT_FLOAT_EQ(gain.currentGain(), std::pow(10.0f, -0.3f));
    EXPECT_TRUE(gain.isActive());
}

TEST(EqBandBank, CurveSpansTwentyHertzToTheTopAndClampsItsCount) {
    EqBand bell;
    bell.init(48000.0f);
    bell.smoothing = 0;
    bell.design(1000.0f / 24000.0f, 1.0f, 12.0f, 4, true);
    // Only the first of the eight pointers is set; the other seven are null.
    const EqBand* bands[8] = {&bell};
    float out[512];
    // The returned count is the number of points written: 511 gives 512, 0 gives 11 and 5000 is
    // held at 512, the size of out.
    EXPECT_EQ(Rux::Vy::EqBandBank::responseCurveDb(bands, 8, 48000.0f, out, 511), 512);
    // The first point, at 20 Hz, lies far below the 1 kHz bell, so it is near 0 dB; the curve's
    // peak is the bell's +12 dB.
    EXPECT_NEAR(out[0], 0.0f, 0.1f);
    EXPECT_NEAR(*std::max_element(out, out + 512), 12.0f, 0.1f);
    EXPECT_EQ(Rux::Vy::EqBandBank::responseCurveDb(bands, 8, 48000.0f, out, 0), 11);
    EXPECT_EQ(Rux::Vy::EqBandBank::responseCurveDb(bands, 8, 48000.0f, out, 5000), 512);
}

} // namespace

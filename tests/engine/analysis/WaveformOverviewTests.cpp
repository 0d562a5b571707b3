#include "engine/analysis/WaveformOverview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using Rux::Vy::Sample;
using Rux::Vy::WaveformOverview;
using Pair = WaveformOverview::Pair;

namespace {

// A sample owning a copy of the values (float gives format 32, int16 format 16).
template <typename T>
Sample* makeSample(const std::vector<T>& values, int channels) {
    auto* sample = new Sample("test", nullptr);
    const size_t bytes = values.size() * sizeof(T);
    sample->data = std::malloc(bytes ? bytes : 1);
    if (bytes) std::memcpy(sample->data, values.data(), bytes);
    sample->size = static_cast<int32_t>(bytes);
    sample->channels = channels;
    sample->frames = static_cast<int32_t>(values.size()) / channels;
    sample->formatCode = sizeof(T) == 2 ? 16 : 32;
    return sample;
}

struct Fixture {
    Sample* sample;
    WaveformOverview* overview;
    ~Fixture() {
        delete overview;
        sample->release();
    }
};

template <typename T>
Fixture overviewOf(const std::vector<T>& values, int channels) {
    Sample* sample = makeSample(values, channels);
    return Fixture{sample, new WaveformOverview(sample, nullptr)};
}

std::vector<float> sine(int frames, double cycles, float amplitude) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles * i / frames));
    return x;
}

} // namespace

TEST(WaveformOverview, StereoBlocksOfFortyFramesScanIntoTheNextBlock) {
    std::vector<float> x(2000, 0.0f);
    x[80] = 0.5f;    // first sample of block 1: also part of block 0
    x[1999] = -0.5f;  // last sample of the last block
    Fixture f = overviewOf(x, 2);
    EXPECT_EQ(f.overview->id, WaveformOverview::kId);
    ASSERT_EQ(f.overview->pairCount, 25);
    const int16_t top = f.overview->pairs[1].maximum;
    EXPECT_GT(top, 0);
    EXPECT_EQ(f.overview->pairs[0].maximum, top);
    EXPECT_EQ(f.overview->pairs[2].maximum, 0);
    EXPECT_EQ(f.overview->pairs[24].minimum, -top);
    // The base record answers no data: the overview is never stored.
    int id = 0, size = -1;
    EXPECT_EQ(f.overview->getRecord(&id, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(WaveformOverview, DisplayGainIsInverseSquareRootOfThePeak) {
    // Float: peak 0.25 gives gain 2 and trunc(2 * trunc(0.25 * 32767)).
    std::vector<float> x(400, 0.0f);
    x[123] = 0.25f;
    x[300] = -0.125f;
    Fixture f = overviewOf(x, 1);
    EXPECT_EQ(f.overview->displayGain, 2.0f);
    int16_t top = -32768, bottom = 32767;
    for (int i = 0; i < f.overview->pairCount; ++i) {
        top = std::max(top, f.overview->pairs[i].maximum);
        bottom = std::min(bottom, f.overview->pairs[i].minimum);
    }
    EXPECT_EQ(top, 16382);
    EXPECT_EQ(bottom, -8190);  // trunc(2 * trunc(-0.125 * 32767))

    // 16-bit: the raw values, peak 8192 of 32768 gives gain 2 too.
    std::vector<int16_t> y(400, 0);
    y[10] = 8192;
    y[390] = -4096;
    Fixture g = overviewOf(y, 1);
    EXPECT_EQ(g.overview->displayGain, 2.0f);
    EXPECT_EQ(g.overview->pairs[0].maximum, 16384);
    EXPECT_EQ(g.overview->pairs[9].minimum, -8192);
}

TEST(WaveformOverview, PeaksSwitchToTheOverviewWhenTheRangeHasAsManyPairsAsColumns) {
    // 100 pairs of a quiet signal with one loud frame inside pair 0 (not at
    // frame 0): a column drawn from the overview sees it, a column of the
    // sample data that covers frame 0 only does not.
    std::vector<float> x(4000, 0.01f);
    x[20] = 0.8f;
    Fixture f = overviewOf(x, 1);
    ASSERT_EQ(f.overview->pairCount, 100);
    std::vector<Pair> out(50, Pair{-1, -1});

    f.overview->getPeaks(0.0, 0.5, 65536.0f, 50, out.data());  // 50 pairs: the overview
    EXPECT_EQ(out[0].maximum, f.overview->pairs[0].maximum);  // a single pair
    EXPECT_GT(out[0].maximum, 20000);
    EXPECT_LT(out[1].maximum, 2000);  // the next column starts after pair 0

    f.overview->getPeaks(0.0, 0.49, 65536.0f, 50, out.data());  // 49 pairs: the sample data
    EXPECT_LT(out[0].maximum, 2000);
}

TEST(WaveformOverview, FullScaleSpansHalfTheScaleFromBothSources) {
    // One full-scale and one half-scale sine (whose display gain is sqrt 2).
    struct Case {
        float amplitude;
        double expectedTop;  // in units of scale/2
    };
    for (const Case c : {Case{1.0f, 1.0}, Case{0.5f, std::sqrt(0.5)}}) {
        SCOPED_TRACE(c.amplitude);
        Fixture f = overviewOf(sine(40000, 50.0, c.amplitude), 1);
        const float scale = 200.0f;
        for (int columns : {10, 800, 2000}) {  // overview, overview, sample data (1000 pairs)
            SCOPED_TRACE(columns);
            std::vector<Pair> out(static_cast<size_t>(columns));
            f.overview->getPeaks(0.0, 1.0, scale, columns, out.data());
            int top = -32768, bottom = 32767;
            for (size_t j = 1; j < out.size(); ++j) {
                top = std::max<int>(top, out[j].maximum);
                bottom = std::min<int>(bottom, out[j].minimum);
            }
            EXPECT_NEAR(top, c.expectedTop * scale / 2, 1.5);
            EXPECT_NEAR(bottom, -c.expectedTop * scale / 2, 1.5);
        }
    }
}

TEST(WaveformOverview, AnyDataAndRangeStayInsideTheSample) {
    // Frames claimed beyond the data block count only as far as the data goes.
    std::vector<float> x(1000, 0.5f);
    Sample* sample = makeSample(x, 2);
    sample->frames = 1000000;
    WaveformOverview short_(sample, nullptr);
    EXPECT_EQ(short_.pairCount, 13);  // 1000 values in blocks of 80

    // Extremes and NaN give finite, bounded columns.
    std::vector<float> wild = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, 3.0f};
    Fixture f = overviewOf(wild, 1);
    Fixture one = overviewOf(std::vector<int16_t>{-32768}, 1);
    for (WaveformOverview* overview : {&short_, f.overview, one.overview}) {
        const double ranges[][2] = {{0.0, 1.0}, {1.0, 1.0}, {0.999, 0.5}, {-3.0, 0.2}, {0.5, 7.0},
                                    {std::nan(""), std::nan("")}, {0.0, 0.0}};
        for (const auto& r : ranges) {
            for (int columns : {1, 3, 64}) {
                std::vector<Pair> out(static_cast<size_t>(columns), Pair{1234, 1234});
                overview->getPeaks(r[0], r[1], 60000.0f, columns, out.data());
                for (const Pair& p : out) EXPECT_NE(p.minimum, 1234);
            }
        }
    }
    sample->release();

    // 24-bit data (and no data at all) has no pairs; nothing is drawn.
    Sample* packed = makeSample(std::vector<float>(300, 0.5f), 1);
    packed->formatCode = 24;
    WaveformOverview none(packed, nullptr);
    EXPECT_EQ(none.pairCount, 0);
    Pair untouched{7, 7};
    none.getPeaks(0.0, 1.0, 100.0f, 1, &untouched);
    EXPECT_EQ(untouched.minimum, 7);
    packed->release();
}

TEST(WaveformOverview, VectorScansEqualThePlainScan) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::uniform_int_distribution<int> sample16(-32768, 32767);
    for (int n : {0, 1, 7, 8, 9, 16, 17, 81, 1000}) {
        std::vector<float> x(static_cast<size_t>(n));
        std::vector<int16_t> y(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            x[static_cast<size_t>(i)] = i % 13 == 5 ? std::numeric_limits<float>::quiet_NaN() : value(random);
            y[static_cast<size_t>(i)] = static_cast<int16_t>(sample16(random));
        }
        float lo = 1.0f, hi = -1.0f, refLo = 1.0f, refHi = -1.0f;
        int16_t lo16 = 32767, hi16 = -32768, refLo16 = 32767, refHi16 = -32768;
        Rux::Vy::scanMinMax(x.data(), n, &lo, &hi);
        Rux::Vy::scanMinMax(y.data(), n, &lo16, &hi16);
        for (int i = 0; i < n; ++i) {
            const float v = x[static_cast<size_t>(i)];
            if (v < refLo) refLo = v;
            if (v > refHi) refHi = v;
            refLo16 = std::min(refLo16, y[static_cast<size_t>(i)]);
            refHi16 = std::max(refHi16, y[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(lo, refLo) << n;
        EXPECT_EQ(hi, refHi) << n;
        EXPECT_EQ(lo16, refLo16) << n;
        EXPECT_EQ(hi16, refHi16) << n;
    }
}

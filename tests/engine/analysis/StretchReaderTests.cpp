#include "engine/analysis/StretchReader.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using Rux::Vy::StretchReader;

namespace {

constexpr double kRate = 44100.0;

// Interleaved sine data, one period every `period` frames; channel c runs at
// (c + 1) times the frequency of channel 0.
std::vector<float> sineData(int frames, int channels, double period) {
    std::vector<float> x(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[static_cast<size_t>(i) * channels + c] =
                static_cast<float>(std::sin(2.0 * std::numbers::pi * (c + 1) * i / period));
    return x;
}

// One forward head at frame `start` in one-head mode: two reads of gain 0.5
// average to the data.
StretchReader oneHead(const float* data, int frames, int channels, int start) {
    StretchReader r;
    r.floatData = data;
    r.frames = frames;
    r.channels = channels;
    r.index[StretchReader::A1] = start * channels;
    r.stepA = r.stepB = channels;
    r.gain[StretchReader::A1] = 0.5f;
    r.plainGain = 1.0f;
    return r;
}

float fadeIn(const StretchReader& r, float p) { return r.c0 + r.c2 * p * p + p * (r.c1 + r.c3 * p * p); }
float fadeOut(const StretchReader& r, float p) { return r.c0 + r.c2 * p * p - p * (r.c1 + r.c3 * p * p); }

} // namespace

TEST(StretchReader, InterpolatesLinearlyWithTwoHalfStepsPerFrame) {
    // Ramp data (value = frame, negated on the right channel): frame k reads
    // the positions start + (2k+1) s/2 and start + (2k+2) s/2, whose mean is
    // start + s (k + 0.75).
    struct Case {
        float speed;
        int channels;
        bool int16;
        bool backward;
    };
    const Case cases[] = {{1.0f, 1, false, false}, {0.5f, 2, false, false}, {2.0f, 2, true, false},
                          {0.3f, 1, true, false},  {1.0f, 2, false, true},  {1.7f, 1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " channels " << c.channels << " int16 " << c.int16
                                        << " backward " << c.backward);
        const int frames = 2000, start = 1000, wanted = 200;
        std::vector<float> f(static_cast<size_t>(frames) * c.channels);
        std::vector<int16_t> s(f.size());
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                const int v = ch == 0 ? i : -i;
                f[static_cast<size_t>(i * c.channels + ch)] = static_cast<float>(v);
                s[static_cast<size_t>(i * c.channels + ch)] = static_cast<int16_t>(v);
            }
        StretchReader r = oneHead(c.int16 ? nullptr : f.data(), frames, c.channels, start);
        if (c.int16) r.int16Data = s.data();
        if (c.backward) r.stepA = r.stepB = -c.channels;
        std::vector<float> left(wanted), right(wanted, 12345.0f);
        ASSERT_EQ(r.render(left.data(), right.data(), wanted, c.speed), wanted);
        const double direction = c.backward ? -1.0 : 1.0;
        for (int k = 0; k < wanted; ++k) {
            const double expected = start + direction * c.speed * (k + 0.75);
            ASSERT_NEAR(left[static_cast<size_t>(k)], expected, 2e-3) << k;
            if (c.channels == 2) {
                ASSERT_NEAR(right[static_cast<size_t>(k)], -expected, 2e-3) << k;
            }
            else ASSERT_EQ(right[static_cast<size_t>(k)], 12345.0f);  // mono writes the left output only
        }
        const double position = start + direction * c.speed * wanted;
        EXPECT_NEAR(r.index[StretchReader::A1] / c.channels + r.phase[StretchReader::A1] * direction, position, 2e-3);
    }
}

TEST(StretchReader, SinePitchFollowsTheSpeed) {
    // 441 Hz data read at speeds 0.5, 1 and 2, in stereo (the right channel
    // an octave up) and in mono from three-channel data.
    const std::vector<float> stereo = sineData(44100, 2, 100.0);
    const std::vector<float> three = sineData(44100, 3, 100.0);
    for (int channels : {2, 3}) {
        for (float speed : {0.5f, 1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "channels " << channels << " speed " << speed);
            StretchReader r = oneHead(channels == 2 ? stereo.data() : three.data(), 44100, channels, 0);
            std::vector<float> left(8192), right(8192, 0.0f);
            ASSERT_EQ(r.render(left.data(), right.data(), 8192, speed), 8192);
            EXPECT_NEAR(rux::test::estimateFundamental(left, kRate), 441.0 * speed, 441.0 * speed * 0.002);
            if (channels == 2) {
                EXPECT_NEAR(rux::test::estimateFundamental(right, kRate, 100.0, 5000.0), 882.0 * speed,
                            882.0 * speed * 0.002);
            } else {
                EXPECT_EQ(rux::test::peakDb(right), rux::test::kSilenceDb);
            }
        }
    }
    // One-head mode with plain gain 1 and head gain 0.5 reads a constant back unchanged.
    std::vector<float> ones(1000, 1.0f);
    StretchReader r = oneHead(ones.data(), 1000, 1, 0);
    std::vector<float> out(100);
    r.render(out.data(), nullptr, 100, 1.0f);
    for (float v : out) ASSERT_EQ(v, 1.0f);
}

TEST(StretchReader, HeadsWrapByTheLoopLengthWithoutAStep) {
    // The loop holds two periods of the sine, so the jump at either end of the
    // data lands on the same phase: no step beyond the sine's own slope.
    const std::vector<float> data = sineData(1000, 1, 50.0);
    for (bool backward : {false, true}) {
        for (float speed : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "backward " << backward << " speed " << speed);
            StretchReader r = oneHead(data.data(), 1000, 1, backward ? 10 : 990);
            if (backward) r.stepA = r.stepB = -1;
            r.loopLength = 100;
            std::vector<float> out(500);
            ASSERT_EQ(r.render(out.data(), nullptr, 500, speed), 500);
            EXPECT_FALSE(r.finished);
            EXPECT_LT(rux::test::maxSampleStep(out), 2.0 * std::numbers::pi / 50.0 * speed * 1.01);
            // 500 frames at this speed moved the head through the last 100 frames again and again.
            const double expected = backward ? 100.0 - std::fmod(90.0 + 500.0 * speed, 100.0)
                                             : 899.0 + std::fmod(91.0 + 500.0 * speed, 100.0);
            EXPECT_NEAR(r.index[StretchReader::A1] + (backward ? -1.0 : 1.0) * r.phase[StretchReader::A1], expected,
                        1e-3);
        }
    }

    // Without a loop the sound ends at the data end with the frames written so far.
    StretchReader r = oneHead(data.data(), 100, 1, 90);
    std::vector<float> out(64);
    EXPECT_EQ(r.render(out.data(), nullptr, 64, 1.0f), 8);
    EXPECT_TRUE(r.finished);
}

TEST(StretchReader, CrossfadeFollowsTheFadeCurveAndHandsSetBOver) {
    // Regions of constant value: A1 reads 1, A2 2, B1 3, B2 4 (with gains
    // 0.5, 0.25, 0.5, 0.25 in four-head mode).
    std::vector<float> data(4000);
    for (int i = 0; i < 4000; ++i) data[static_cast<size_t>(i)] = static_cast<float>(1 + i / 1000);
    for (bool fourHeads : {false, true}) {
        SCOPED_TRACE(fourHeads ? "four heads" : "two heads");
        StretchReader r = oneHead(data.data(), 4000, 1, 100);
        r.index[StretchReader::A2] = 1100;
        r.index[StretchReader::B1] = 2100;
        r.index[StretchReader::B2] = 3100;
        r.gain[StretchReader::B1] = 0.5f;
        if (fourHeads) r.gain[StretchReader::A2] = r.gain[StretchReader::B2] = 0.25f;
        r.c0 = 0.5f, r.c1 = 1.2f, r.c2 = 0.1f, r.c3 = -0.8f;
        r.fadeRate = 0.25f;
        r.fadePosition = -0.5f;
        std::vector<float> out(16, -99.0f);
        ASSERT_EQ(r.render(out.data(), nullptr, 16, 1.0f), 3);
        const float a = fourHeads ? 2.0f : 1.0f;  // set A's summed head values
        const float b = fourHeads ? 5.0f : 3.0f;
        const float positions[] = {-0.25f, 0.0f, 0.25f};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[static_cast<size_t>(k)], a * fadeOut(r, positions[k]) + b * fadeIn(r, positions[k]), 1e-5);
        EXPECT_EQ(out[3], -99.0f);
        // Set B became set A (three frames further on).
        EXPECT_TRUE(r.swapped);
        EXPECT_EQ(r.index[StretchReader::A1], 2103);
        EXPECT_EQ(r.gain[StretchReader::A1], 0.5f);
        EXPECT_EQ(r.index[StretchReader::A2], fourHeads ? 3103 : 3100);  // B2 moves in four-head mode only
        EXPECT_FLOAT_EQ(r.fadePosition, -0.75f);
    }
}

TEST(StretchReader, GrainChangesCrossfadeWithoutSteps) {
    // An owner that starts a new grain 37 frames back whenever a fade ends:
    // the output moves between unrelated sine phases, but only as fast as the
    // fade curve allows.
    const std::vector<float> data = sineData(44100, 1, 100.0);
    struct Case {
        float speed;
        bool fourHeads;
        float c1, c3;  // a linear and an S-shaped curve, both from 0 to 1
    };
    for (const Case c : {Case{1.0f, false, 1.0f, 0.0f}, Case{1.0f, true, 1.5f, -2.0f}, Case{2.0f, false, 1.5f, -2.0f},
                         Case{0.5f, true, 1.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " four heads " << c.fourHeads << " c3 " << c.c3);
        StretchReader r = oneHead(data.data(), 44100, 1, 20000);
        r.loopLength = 0;
        r.c0 = 0.5f, r.c1 = c.c1, r.c3 = c.c3;
        r.fadeRate = 1.0f / 512.0f;
        const float headGain = c.fourHeads ? 0.25f : 0.5f;
        r.gain[StretchReader::A1] = headGain;
        auto placeB = [&]() {
            r.index[StretchReader::B1] = r.index[StretchReader::A1] - 37;
            r.index[StretchReader::B2] = r.index[StretchReader::A1] - 37;
            r.phase[StretchReader::B1] = r.phase[StretchReader::B2] = r.phase[StretchReader::A1];
            r.gain[StretchReader::B1] = headGain;
            r.gain[StretchReader::B2] = c.fourHeads ? headGain : 0.0f;
            r.swapped = 0;
        };
        r.index[StretchReader::A2] = r.index[StretchReader::A1];
        r.gain[StretchReader::A2] = c.fourHeads ? headGain : 0.0f;
        placeB();

        std::vector<float> out(12000);
        int32_t done = 0, grains = 0;
        rux::test::AllocationScope allocations;
        while (done < 12000) {
            done += r.render(out.data() + done, nullptr, std::min(256, 12000 - done), c.speed);
            if (r.swapped) {
                placeB();
                ++grains;
            }
            ASSERT_FALSE(r.finished);
        }
        EXPECT_EQ(allocations.allocations(), 0u);
        EXPECT_GE(grains, 10);
        const double sineSlope = 2.0 * std::numbers::pi / 100.0 * c.speed;
        const double fadeSlope = 2.0 * std::max(c.c1, 1.5f) * r.fadeRate * c.speed;  // |b - a| <= 2
        EXPECT_LT(rux::test::maxSampleStep(out), sineSlope + fadeSlope + 1e-3);
    }
}

TEST(StretchReader, AnyPlacementReadsOnlyInsideTheData) {
    // Heads at or beyond the ends, loops longer than the data, one frame of
    // data, extreme speeds: render ends, writes finite values and (under the
    // address sanitizer) reads nothing outside the data.
    struct Case {
        const char* name;
        int frames, channels, index, step, loop;
        float speed, phase;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"forward at the end", 100, 2, 198, 2, 0, 0.5f, 0.9f},
        {"backward at the start", 100, 2, 0, -2, 0, 0.5f, 0.9f},
        {"beyond the data", 100, 1, 5000, 1, 10, 1.0f, 0.0f},
        {"negative index", 100, 1, -77, -1, 10, 1.0f, 0.0f},
        {"backward loop longer than the data", 100, 2, 4, -2, 500, 3.0f, 0.0f},
        {"one frame", 1, 2, 0, 2, 1, 1.0f, 0.0f},
        {"huge speed", 100, 1, 0, 1, 50, 1e30f, 0.0f},
        {"infinite speed", 100, 1, 0, 1, 50, inf, 0.0f},
        {"NaN speed and phase", 100, 1, 0, 1, 50, std::nanf(""), std::nanf("")},
        {"misaligned stereo index", 100, 2, 197, 2, 3, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> data(static_cast<size_t>(c.frames) * c.channels, 0.25f);
        StretchReader r = oneHead(data.data(), c.frames, c.channels, 0);
        for (int h = 0; h < 4; ++h) {
            r.index[h] = c.index;
            r.phase[h] = c.phase;
        }
        r.stepA = r.stepB = c.step;
        r.loopLength = c.loop;
        r.gain[StretchReader::B1] = 0.5f;
        r.fadeRate = 0.01f;
        r.c0 = 0.5f, r.c1 = 1.0f;
        std::vector<float> left(300, 0.0f), right(300, 0.0f);
        int32_t written = 0;
        for (int block = 0; block < 20 && !r.finished; ++block) {
            const int32_t n = r.render(left.data(), right.data(), 300, c.speed);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 300);
            written += n;
            r.swapped = 0;
            EXPECT_TRUE(rux::test::allFinite(left));
        }
        EXPECT_GT(written + r.finished, 0);
        if (!r.finished) {
            for (int h = 0; h < 4; ++h) {
                EXPECT_GE(r.index[h], 0);
                EXPECT_LE(r.index[h], (c.frames - 1) * c.channels);
            }
        }
    }

    // No data: finished at once. A new grain with a head already at the end: 0 frames.
    StretchReader empty;
    float out[4];
    EXPECT_EQ(empty.render(out, out, 4, 1.0f), 0);
    EXPECT_TRUE(empty.finished);
    std::vector<float> data(100, 0.5f);
    StretchReader r = oneHead(data.data(), 100, 1, 10);
    r.index[StretchReader::B1] = 99;
    r.swapped = 1;
    EXPECT_EQ(r.render(out, nullptr, 4, 1.0f), 0);
    EXPECT_TRUE(r.finished);
}

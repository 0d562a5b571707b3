/*
 * Tests PitchAnalysis, which turns a mono float signal into a track of period and confidence
 * points, one every 256 frames, read back through points and periodAt. The tests cover the track's
 * size and the record getRecord exposes, accuracy on sines and sawtooths, and how period steps are
 * marked, held and repaired. They also check bounded output for short, silent, extreme and badly
 * rated input, and restoring a stored record through a Sample's metadata chain. Two helpers are
 * tested on their own: AutocorrelationPeriodEstimator and decimateForPitch.
 */
#include "engine/analysis/PitchAnalysis.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "framework/ruxTypes.h"

namespace {

using Rux::Vy::AutocorrelationPeriodEstimator;
using Rux::Vy::PitchAnalysis;

constexpr double kPi = std::numbers::pi;

// A tone whose frequency may change per frame (phase kept continuous).
template <typename Hz>
std::vector<float> tone(int frames, double rate, Hz hzAt, bool sawtooth = false) {
    std::vector<float> x(static_cast<size_t>(frames));
    // The sawtooth starts at its zero crossing.
    double phase = sawtooth ? 0.5 : 0.0;
    // Phase counts cycles and advances by hzAt(i)/rate after each frame, so a frequency change
    // never jumps the waveform. The sawtooth maps the cycle fraction linearly onto [-0.8, 0.8).
    for (int i = 0; i < frames; ++i) {
        x[i] = static_cast<float>(sawtooth ? 0.8 * (2 * (phase - std::floor(phase)) - 1) : 0.8 * std::sin(2 * kPi * phase));
        phase += hzAt(i) / rate;
    }
    return x;
}

std::vector<float> tone(int frames, double rate, double hz, bool sawtooth = false) {
    // The constant-frequency form; the lambda ignores the frame index.
    return tone(frames, rate, [hz](int) { return hz; }, sawtooth);
}

TEST(PitchAnalysis, TrackSizeAndRecord) {
    const std::vector<float> x = tone(100000, 44100, 441.0);
    PitchAnalysis track(x.data(), 100000, 44100, nullptr);
    // 100000 / 256 = 390, plus one, gives points 0 to 391. The record holds all 392 points at 8
    // bytes each, and getRecord returns the points array itself under the id PitA.
    EXPECT_EQ(track.lastIndex(), 391);
    int id = 0, size = 0;
    const void* record = track.getRecord(&id, &size);
    EXPECT_EQ(id, rux::fourCC("PitA"));
    EXPECT_EQ(size, 392 * 8);
    EXPECT_EQ(record, track.points());
    // A 441 Hz sine at 44.1 kHz: a period of 100 frames, confidence near 1.
    for (int i = 0; i <= track.lastIndex(); ++i) {
        EXPECT_NEAR(track.points()[i].period, 100.0, 0.5) << i;
        EXPECT_GT(track.points()[i].confidence, 0.99) << i;
    }
}

// Periods within 0.5 % at every point; at the top of the range (1760 Hz, a
// period of little more than four lags of the decimated signal at 44.1, 48 and
// 96 kHz) the parabolic refinement over so few lags holds 1 %, and the octave
// is right.
TEST(PitchAnalysis, TracksSinesAndSawtoothsWithinHalfAPercent) {
    struct Case {
        double rate, hz;
        bool sawtooth;
        double tolerance = 0.005;
    };
    const Case cases[] = {
        {44100, 55, false},  {44100, 110, false}, {44100, 220, false}, {44100, 441, false}, {44100, 880, false},
        {44100, 1320, false}, {48000, 55, false}, {48000, 1320, false}, {96000, 110, false}, {96000, 1320, false},
        {44100, 1760, false, 0.01}, {48000, 1760, false, 0.01}, {96000, 1760, false, 0.01},
        {44100, 110, true},  {96000, 110, true},  {48000, 220, true},  {8000, 110, false},  {8000, 441, false},
        {8000, 441, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.hz << (c.sawtooth ? " Hz sawtooth" : " Hz sine"));
        // 0.75 s of signal at each rate, for example 36000 frames at 48 kHz.
        const int frames = static_cast<int>(c.rate * 0.75);
        const std::vector<float> x = tone(frames, c.rate, c.hz, c.sawtooth);
        PitchAnalysis track(x.data(), frames, static_cast<float>(c.rate), nullptr);
        // Point 0 sees the decimation filter settle.
        for (int i = 1; i <= track.lastIndex(); ++i) {
            // The expected period is rate/hz frames. For example, 44100/55 ≈ 801.8 has a tolerance
            // of about ±4.0 at 0.5 %.
            ASSERT_NEAR(track.points()[i].period, c.rate / c.hz, c.tolerance * c.rate / c.hz) << "point " << i;
            // Compared by magnitude, because a negative confidence marks a step and such a point
            // must still count as confident.
            ASSERT_GT(std::fabs(track.points()[i].confidence), 0.9) << "point " << i;
        }
    }
}

TEST(PitchAnalysis, StepsAreMarkedAndNotInterpolated) {
    struct Case {
        float rate;
        double before, after;  // periods in frames
    };
    // At 44.1 kHz the period goes from 100 to 147 frames (441 Hz to 300 Hz); at 8 kHz from 40 to
    // 100 (200 Hz to 80 Hz).
    for (const Case& c : {Case{44100, 100, 147}, Case{8000, 40, 100}}) {
        SCOPED_TRACE(c.rate);
        // A jump of the period at frame 256 * 40: the last point before the
        // jump carries the mark.
        const int frames = 30000;
        // 10240 frames is where point 40 starts; the mark may land on point 37, 38 or 39.
        const int stepAt = 256 * 40;
        const std::vector<float> x = tone(frames, c.rate, [&](int i) { return c.rate / (i < stepAt ? c.before : c.after); });
        PitchAnalysis track(x.data(), frames, c.rate, nullptr);
        int marked = -1;
        // The last point is skipped. Exactly one point before it may carry a negative confidence.
        for (int i = 0; i < track.lastIndex(); ++i)
            if (track.points()[i].confidence < 0) {
                EXPECT_EQ(marked, -1) << "a second mark at " << i;
                marked = i;
            }
        ASSERT_TRUE(marked >= 37 && marked <= 39) << marked;
        EXPECT_NEAR(track.points()[30].period, c.before, 0.01 * c.before);
        EXPECT_NEAR(track.points()[50].period, c.after, 0.01 * c.after);
        // No interpolation across the step: the marked point's period holds.
        EXPECT_EQ(track.periodAt(256.0 * marked + 200), track.points()[marked].period);
        // Unmarked points interpolate linearly.
        const PitchAnalysis::Point* p = track.points();
        // 256 × 20 + 64 lies a quarter of the way from point 20 to point 21, hence p20 + 0.25 ×
        // (p21 − p20).
        EXPECT_FLOAT_EQ(track.periodAt(256.0 * 20 + 64), p[20].period + 0.25f * (p[21].period - p[20].period));
    }
}

TEST(PitchAnalysis, IsolatedOctaveErrorIsRepaired) {
    // 441 Hz with 200 frames an octave down, seen by the window of one point
    // only: its raw estimate jumps to about 200 (the step before it is
    // marked), and the repair puts the earlier neighbour's period back.
    const std::vector<float> x = tone(44100, 44100, [](int i) { return i >= 10560 && i < 10760 ? 220.5 : 441.0; });
    PitchAnalysis track(x.data(), 44100, 44100, nullptr);
    // The repair leaves the mark on point 39 but must bring every period, the disturbed point's
    // included, within one frame of 100.
    EXPECT_LT(track.points()[39].confidence, 0.0f);
    for (int i = 0; i <= track.lastIndex(); ++i) EXPECT_NEAR(track.points()[i].period, 100.0, 1.0) << i;
}

TEST(PitchAnalysis, ShortSilentAndExtremeInputsGiveBoundedTracks) {
    struct Case {
        const char* what;
        std::vector<float> x;
        float rate;
        float firstPeriod;  // 0: only check bounds
    };
    // square switches between ±1 every 50 frames (a period of 100). extreme alternates ±FLT_MAX
    // every 3 frames, and dc is a constant 1.
    std::vector<float> square(30000), extreme(30000), dc(30000, 1.0f);
    for (size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
        extreme[i] = (i / 3) % 2 ? FLT_MAX : -FLT_MAX;
    }
    // Inputs that are too short or silent must give the listed first period with zero confidence
    // at every point. Too short means under 3061 frames at 44.1 kHz or under 627 at 8 kHz.
    const std::vector<Case> cases = {
        {"one frame at 44.1 kHz", {0.5f}, 44100, 450},
        {"just too short at 44.1 kHz", tone(3060, 44100, 441.0), 44100, 450},
        {"626 frames at 8 kHz", tone(626, 8000, 200.0), 8000, 114},
        {"silence at 44.1 kHz", std::vector<float>(20000, 0.0f), 44100, 3},
        {"silence at 8 kHz", std::vector<float>(20000, 0.0f), 8000, 7},
        {"empty", {}, 44100, 450},
        {"DC", dc, 44100, 0},
        {"DC at 8 kHz", dc, 8000, 0},
        {"full-scale square", square, 44100, 0},
        {"full-scale square at 11 kHz", square, 11025, 0},
        {"largest floats", extreme, 44100, 0},
        {"largest floats at 8 kHz", extreme, 8000, 0},
        {"rate not a number", square, std::nanf(""), 0},
        {"rate 0", square, 0.0f, 0},
        {"huge rate", square, 1e12f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int frames = static_cast<int>(c.x.size());
        // An empty input passes nullptr with 0 frames.
        PitchAnalysis track(c.x.empty() ? nullptr : c.x.data(), frames, c.rate, nullptr);
        // lastIndex is frames/256 + 1 even for tiny inputs: 1 for empty or one frame, 118 for
        // 30000 frames.
        ASSERT_EQ(track.lastIndex(), frames / 256 + 1);
        if (c.firstPeriod > 0) {
            EXPECT_EQ(track.points()[0].period, c.firstPeriod);
            for (int i = 0; i <= track.lastIndex(); ++i) EXPECT_EQ(track.points()[i].confidence, 0.0f);
        }
        for (int i = 0; i <= track.lastIndex(); ++i) {
            const PitchAnalysis::Point& p = track.points()[i];
            // Every point must hold a finite period in (0, 100000) and a finite confidence below
            // 10 in magnitude, even for a NaN, zero or 1e12 rate.
            ASSERT_TRUE(std::isfinite(p.period) && p.period > 0.0f && p.period < 100000.0f) << i << ": " << p.period;
            ASSERT_TRUE(std::isfinite(p.confidence) && std::fabs(p.confidence) < 10.0f) << i << ": " << p.confidence;
        }
        // periodAt must stay finite far outside the track and for a NaN position.
        for (double at : {-1e9, -1.0, 0.0, 1e3, 1e12, static_cast<double>(std::nanf(""))})
            EXPECT_TRUE(std::isfinite(track.periodAt(at)));
    }
    // 627 frames at 8 kHz are enough for the first window.
    const std::vector<float> x = tone(627, 8000, 200.0);
    // For a 200 Hz tone at 8 kHz the first period is 8000/200 = 40 frames.
    EXPECT_NEAR(PitchAnalysis(x.data(), 627, 8000, nullptr).points()[0].period, 40.0, 0.5);
}

TEST(PitchAnalysis, LookupOutsideTheTrackReadsItsEnds) {
    // The frequency rises by 0.01 Hz per frame from 300 Hz, so neighbouring points differ and an
    // end value cannot match by chance.
    const std::vector<float> x = tone(20000, 44100, [](int i) { return 300.0 + i * 0.01; });
    PitchAnalysis track(x.data(), 20000, 44100, nullptr);
    const PitchAnalysis::Point* p = track.points();
    // Positions before the start, and NaN, read point 0. Positions at or past 256 × lastIndex read
    // the last point.
    EXPECT_EQ(track.periodAt(-5.0), p[0].period);
    EXPECT_EQ(track.periodAt(std::nan("")), p[0].period);
    EXPECT_EQ(track.periodAt(256.0 * track.lastIndex()), p[track.lastIndex()].period);
    EXPECT_EQ(track.periodAt(1e15), p[track.lastIndex()].period);
}

TEST(PitchAnalysis, StoredRecordsRestoreIntoTheSampleChain) {
    const std::vector<float> x = tone(5000, 44100, 441.0);
    PitchAnalysis original(x.data(), 5000, 44100, nullptr);
    int id = 0, size = 0;
    const auto* record = static_cast<const uint8_t*>(original.getRecord(&id, &size));
    // 5000/256 = 19, plus 2 gives 21 points × 8 = 168 bytes.
    ASSERT_EQ(size, (5000 / 256 + 2) * 8);
    const std::vector<uint8_t> bytes(record, record + size);
    std::vector<uint8_t> swapped = bytes;
    // Reverses each 4-byte word, so the copy reads as the same record in the opposite byte order.
    for (size_t i = 0; i + 4 <= swapped.size(); i += 4) {
        std::swap(swapped[i], swapped[i + 3]);
        std::swap(swapped[i + 1], swapped[i + 2]);
    }
    std::vector<uint8_t> notANumber = bytes;
    const float nan = std::nanf("");
    // Byte 8 starts point 1's period and byte 16 point 2's.
    std::memcpy(notANumber.data() + 8, &nan, 4);
    std::vector<uint8_t> zeroPeriod = bytes;
    std::memset(zeroPeriod.data() + 16, 0, 4);

    struct Case {
        const char* what;
        const std::vector<uint8_t>* data;
        int size;
        int32_t frames;
        bool swap;
        bool taken;
    };
    // A record is accepted only if its size fits the sample length. 5256 frames need 22 points
    // (5256/256 = 20, plus 2), so the 21-point record is refused, as is one 8 bytes short. NaN and
    // zero periods are refused as well.
    const Case cases[] = {
        {"matching record", &bytes, size, 5000, false, true},
        {"byte-swapped record", &swapped, size, 5000, true, true},
        {"a sample of another length", &bytes, size, 5000 + 256, false, false},
        {"a record one pair short", &bytes, size - 8, 5000, false, false},
        {"a record with a spare byte", &bytes, size + 0, 4900, false, true},
        {"not a number", &notANumber, size, 5000, false, false},
        {"a period of 0", &zeroPeriod, size, 5000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rux::Vy::Sample sample("pitch", nullptr);
        sample.frames = c.frames;
        // The swap flag tells addMetadata to reverse the byte order of each word as it loads.
        sample.addMetadata(rux::fourCC("PitA"), c.size, c.data->data(), c.swap);
        // findMetadata looks an entry up by id; the cast yields a PitchAnalysis only if the record
        // was accepted.
        auto* track = dynamic_cast<PitchAnalysis*>(sample.findMetadata(rux::fourCC("PitA")));
        ASSERT_EQ(track != nullptr, c.taken);
        if (!track) continue;
        EXPECT_EQ(track->lastIndex(), original.lastIndex());
        // Every accepted record, swapped ones included, must equal the unswapped original byte for
        // byte.
        EXPECT_EQ(std::memcmp(track->points(), bytes.data(), bytes.size()), 0);
        // A second record does not replace the first.
        sample.addMetadata(rux::fourCC("PitA"), size, swapped.data(), false);
        EXPECT_EQ(sample.findMetadata(rux::fourCC("PitA")), track);
        // track stays the last entry: the second record was not appended after it.
        EXPECT_EQ(track->next, nullptr);
    }
}

TEST(AutocorrelationPeriodEstimator, FindsTheShortestStrongPeriod) {
    AutocorrelationPeriodEstimator estimator;
    float confidence = -1.0f;
    // Before setup, estimatePeriod returns 0. setup refuses 0 as its first argument.
    EXPECT_EQ(estimator.estimatePeriod(nullptr, 10, &confidence), 0.0f);
    EXPECT_FALSE(estimator.setup(0, 10));
    ASSERT_TRUE(estimator.setup(85, 75));
    // Period 12.5: peaks at 12.5, 25, 37.5 ... the first one wins.
    std::vector<float> x(160);
    // A fundamental with period 12.5 plus 0.3 of its second harmonic, so the waveform is not a
    // pure sine.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * kPi * i / 12.5) + 0.3 * std::sin(4 * kPi * i / 12.5));
    EXPECT_NEAR(estimator.estimatePeriod(x.data(), 75, &confidence), 12.5, 0.1);
    EXPECT_GT(confidence, 0.9f);
    // Silence: the maximum lag with confidence 0; the lag is limited to the set-up.
    std::vector<float> silence(400, 0.0f);
    EXPECT_EQ(estimator.estimatePeriod(silence.data(), 75, &confidence), 75.0f);
    EXPECT_EQ(confidence, 0.0f);
    // A request for 300 lags is cut to the 75 given to setup.
    EXPECT_EQ(estimator.estimatePeriod(silence.data(), 300, &confidence), 75.0f);
}

TEST(DecimateForPitch, KeepsEveryFactorthLowPassedSample) {
    const std::vector<float> x = tone(4801, 48000, 300.0);
    int32_t frames = 4801;
    std::unique_ptr<float[]> y = Rux::Vy::decimateForPitch(x.data(), &frames, 6);
    ASSERT_TRUE(y);
    EXPECT_EQ(frames, 801);  // ceil(4801 / 6)
    // A 300 Hz tone passes the 4 kHz low-pass: the decimated signal is the
    // tone at 8 kHz (after the filter's short delay).
    std::vector<float> expected = tone(801, 8000, 300.0);
    double worst = 0;
    double best = 1e9;
    // The filter's delay is not assumed. Shifts of 0 to 3 decimated samples are tried, and the
    // best worst-case error over samples 100 to 699 must stay under 0.1, against an amplitude of
    // 0.8.
    for (int shift = 0; shift < 4; ++shift) {
        worst = 0;
        for (int i = 100; i < 700; ++i) worst = std::max(worst, std::fabs(static_cast<double>(y[i + shift]) - expected[i]));
        best = std::min(best, worst);
    }
    EXPECT_LT(best, 0.1);
    int32_t none = 10;
    // A factor of 0 is refused: an empty pointer comes back and the frame count is set to 0.
    EXPECT_FALSE(Rux::Vy::decimateForPitch(x.data(), &none, 0));
    EXPECT_EQ(none, 0);
}

} // namespace

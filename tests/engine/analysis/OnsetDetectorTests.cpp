/*
 * Feeds OnsetDetector synthetic signals one sample at a time and checks the onsets it reports and
 * stores, and the tempo that estimateTempo derives from them. setup turns the sample rate into
 * delay and window lengths, and refuses rates outside a fixed range. The click tests check where
 * an onset is placed, when two clicks merge and how strength scales with spacing. Later tests
 * check the 128-onset store limit, empty input and hostile input, and require positions,
 * strengths, rates and confidences to stay in range.
 */
#include "engine/analysis/OnsetDetector.h"

#include "tests/engine/analysis/BeatSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using Rux::Vy::OnsetDetector;

namespace {

// One reported onset: the position that process left in its argument and the strength it wrote.
struct Found {
    int32_t position;
    float strength;
};

// Feeds x as the beat analysis does (every sample + 1e-8, then flushes).
std::vector<Found> detect(OnsetDetector& d, const std::vector<float>& x) {
    std::vector<Found> found;
    for (size_t i = 0; i < x.size(); ++i) {
        int32_t position = static_cast<int32_t>(i);
        // Starts at -1, so a strength that process never wrote would fail the tests that require
        // strengths of at least 0.
        float strength = -1.0f;
        // position goes in as the current sample index, and process may overwrite it with an
        // earlier frame: a click at sample 300 comes back at 0.
        if (d.process(x[i] + 1e-8f, position, &strength, false)) found.push_back({position, strength});
    }
    // With the flush flag set, process is called at most three times with position set to the
    // input length. The loop stops at the first call that reports nothing, so onsets still pending
    // at the end of input are collected.
    for (int call = 0; call < 3; ++call) {
        int32_t position = static_cast<int32_t>(x.size());
        float strength = -1.0f;
        if (!d.process(0.0f, position, &strength, true)) break;
        found.push_back({position, strength});
    }
    return found;
}

// The onset-function value whose strength is s (the mapping rises monotonically).
double valueOfStrength(float s) {
    double low = 0.0;
    double high = 1.0e6;
    // Bisects [0, 1e6] 200 times; this only works because strengthOf rises monotonically. Each
    // step keeps the half where strengthOf crosses s, so low ends as the largest value found whose
    // strength is below s. A strength above strengthOf(1e6) yields about 1e6.
    for (int i = 0; i < 200; ++i) {
        const double mid = (low + high) / 2.0;
        (OnsetDetector::strengthOf(mid) < s ? low : high) = mid;
    }
    return low;
}

std::unique_ptr<OnsetDetector> detectorAt(double rate) {
    auto d = std::make_unique<OnsetDetector>();
    // A refused setup is recorded as a test failure, but the detector is returned either way.
    EXPECT_TRUE(d->setup(rate));
    return d;
}

} // namespace

TEST(OnsetDetector, DelayAndWindowLengthsAt44100) {
    auto d = detectorAt(44100.0);
    // One expected delay per stage, roughly doubling from 1 to 124 samples at 44.1 kHz.
    const int32_t delays[] = {1, 3, 6, 14, 29, 61, 124};
    for (int i = 0; i < OnsetDetector::kStages; ++i) EXPECT_EQ(d->delayLength(i), delays[i]) << "stage " << i;
    // 1323 samples is 30 ms at 44.1 kHz (0.03 × 44100).
    EXPECT_EQ(d->longWindowLength(), 1323);
    // Short windows per band shrink with the band index, from 529 to 451 samples (about 12.0 ms to
    // 10.2 ms).
    const int32_t shorts[] = {529, 529, 529, 523, 514, 493, 451, 451};
    for (int k = 0; k < OnsetDetector::kBands; ++k) EXPECT_EQ(d->shortWindowLength(k), shorts[k]) << "band " << k;
}

TEST(OnsetDetector, SetupTakesOnlyRatesItsFiltersAndRingsFit) {
    // setup accepts rates from 22050 to 268800 Hz inclusive and returns false below, above or for
    // NaN.
    const struct {
        double rate;
        bool accepted;
    } cases[] = {
        {8000.0, false},  {16000.0, false}, {22049.0, false}, {22050.0, true},
        {192000.0, true}, {268800.0, true}, {268801.0, false}, {std::numeric_limits<double>::quiet_NaN(), false},
    };
    std::vector<float> clicks(44100, 0.0f);
    // Clicks at 5000, 13000, 21000, 29000 and 37000; the next, 45000, would lie past the end.
    for (size_t at = 5000; at < clicks.size(); at += 8000) rux::test::addClick(clicks, at);
    for (const auto& c : cases) {
        auto d = std::make_unique<OnsetDetector>();
        EXPECT_EQ(d->setup(c.rate), c.accepted) << c.rate;
        // A refused detector reports nothing.
        if (!c.accepted) {
            EXPECT_TRUE(detect(*d, clicks).empty()) << c.rate;
            int32_t phase = -1;
            double beatsPerSecond = -1.0;
            double confidence = -1.0;
            // Even after input was fed, a refused detector's estimateTempo writes 0 beats per
            // second.
            d->estimateTempo(phase, beatsPerSecond, confidence);
            EXPECT_EQ(beatsPerSecond, 0.0) << c.rate;
        }
    }
    // At the highest rate the 30 ms window fills its ring exactly.
    auto d = detectorAt(268800.0);
    // 0.03 × 268800 = 8064 samples, the ring's size; 268801 is already refused.
    EXPECT_EQ(d->longWindowLength(), OnsetDetector::kWindowRingSize);
}

TEST(OnsetDetector, ClickTracks) {
    const double rate = 44100.0;
    auto d = detectorAt(rate);

    // One click: one onset within a few milliseconds.
    std::vector<float> x(44100, 0.0f);
    rux::test::addClick(x, 10000);
    auto found = detect(*d, x);
    ASSERT_EQ(found.size(), 1u);
    // A tolerance of 0.003 × 44100 ≈ 132 samples, or 3 ms.
    EXPECT_NEAR(found[0].position, 10000, 0.003 * rate);
    // Mapped back to an onset-function value, so the later two-click case can scale a value rather
    // than a strength.
    const double single = valueOfStrength(found[0].strength);
    EXPECT_GT(single, 9.0);

    // A click in the first 15 ms is reported at frame 0.
    d->reset();
    std::vector<float> early(44100, 0.0f);
    // Sample 300 is about 6.8 ms in.
    rux::test::addClick(early, 300);
    found = detect(*d, early);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].position, 0);

    // Clicks 30 ms apart merge into one onset.
    d->reset();
    std::vector<float> close(44100, 0.0f);
    rux::test::addClick(close, 10000);
    // 1323 samples is exactly the 30 ms long window at this rate.
    rux::test::addClick(close, 10000 + 1323);
    found = detect(*d, close);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].position, 10000, 0.003 * rate);

    // Clicks 60 ms apart give two; the second is scaled by 60/100.
    d->reset();
    std::vector<float> apart(44100, 0.0f);
    rux::test::addClick(apart, 10000);
    // 2646 samples is 60 ms.
    rux::test::addClick(apart, 10000 + 2646);
    found = detect(*d, apart);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[1].position - found[0].position, 2646, 0.002 * rate);
    // The scale applies to the onset-function value recovered by valueOfStrength, not to the
    // strength itself.
    EXPECT_NEAR(found[1].strength, OnsetDetector::strengthOf(0.6 * single), 1e-4);
    // onsetCount counts stored onsets: two here.
    EXPECT_EQ(d->onsetCount(), 2);
}

TEST(OnsetDetector, SteadyToneHasNoOnsetsAfterItsStart) {
    const double rate = 48000.0;
    auto d = detectorAt(rate);
    std::vector<float> x(static_cast<size_t>(2 * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / rate));
    // 2 s of a 440 Hz sine at 48 kHz. Only onsets within the first 0.1 s (4800 samples), where the
    // tone starts out of silence, are tolerated.
    for (const Found& f : detect(*d, x)) EXPECT_LT(f.position, 0.1 * rate);
}

TEST(OnsetDetector, KeepsTheFirst128Onsets) {
    const double rate = 44100.0;
    auto d = detectorAt(rate);
    std::vector<float> x(static_cast<size_t>(20.5 * rate), 0.0f);
    // 200 clicks, one every 0.1 s from 0.05 s; the last, at 19.95 s, falls inside the 20.5 s
    // input.
    for (int i = 0; i < 200; ++i) rux::test::addClick(x, static_cast<size_t>((0.05 + 0.1 * i) * rate));
    const auto found = detect(*d, x);
    EXPECT_EQ(found.size(), 200u);  // every onset is still reported
    // Storage stops at kMaxOnsets while reporting goes on. Index 127, the last stored onset,
    // matches the 128th reported one.
    ASSERT_EQ(d->onsetCount(), OnsetDetector::kMaxOnsets);
    EXPECT_EQ(d->onset(127).position, found[127].position);
    int32_t phase = 0;
    double beatsPerSecond = 0.0;
    double confidence = 0.0;
    // A full store must still give a finite rate and a confidence in [0, 1].
    d->estimateTempo(phase, beatsPerSecond, confidence);
    EXPECT_TRUE(std::isfinite(beatsPerSecond));
    EXPECT_GE(confidence, 0.0);
    EXPECT_LE(confidence, 1.0);
}

TEST(OnsetDetector, TempoOfDrumLoops) {
    for (double rate : {44100.0, 48000.0}) {
        for (double bpm : {90.0, 120.0, 140.0}) {
            auto d = detectorAt(rate);
            // The drum loop is fed only for its stored onsets; the reported list is discarded.
            detect(*d, rux::test::drumLoop(bpm, 4, rate));
            int32_t phase = -1;
            double beatsPerSecond = 0.0;
            double confidence = 0.0;
            d->estimateTempo(phase, beatsPerSecond, confidence);
            // Within half a BPM, with the phase within 2 % of a second of frame 0 (882 samples at
            // 44.1 kHz, 960 at 48 kHz).
            EXPECT_NEAR(60.0 * beatsPerSecond, bpm, 0.5) << bpm << " bpm at " << rate;
            EXPECT_GT(confidence, 0.5);
            EXPECT_LE(confidence, 1.0);
            EXPECT_NEAR(phase, 0, 0.02 * rate);
        }
    }
}

TEST(OnsetDetector, ShortOrEmptyInputGivesTheAnalysedLength) {
    // Nothing fed: no length, no tempo (and no division by zero).
    auto d = detectorAt(44100.0);
    int32_t phase = -1;
    double beatsPerSecond = -1.0;
    double confidence = -1.0;
    d->estimateTempo(phase, beatsPerSecond, confidence);
    EXPECT_EQ(beatsPerSecond, 0.0);
    EXPECT_EQ(confidence, 0.0);

    // One second with a single click: no search, four beats in the length.
    std::vector<float> x(44100, 0.0f);
    rux::test::addClick(x, 5000);
    detect(*d, x);
    d->estimateTempo(phase, beatsPerSecond, confidence);
    // With a single onset, the rate is four beats over lastPosition samples; for example, a
    // lastPosition of 44100 gives 4.0 beats per second.
    EXPECT_NEAR(beatsPerSecond, 4.0 * 44100.0 / d->lastPosition(), 1e-9);
}

TEST(OnsetDetector, HostileInputStaysBounded) {
    const double rate = 44100.0;
    const size_t n = static_cast<size_t>(3 * rate);
    const struct {
        const char* name;
        float (*value)(size_t);
    } signals[] = {
        {"silence", [](size_t) { return 0.0f; }},
        {"dc", [](size_t) { return 1.0f; }},
        {"square", [](size_t i) { return (i / 50) % 2 ? 1.0f : -1.0f; }},
        {"extremes", [](size_t i) { return (i / 1000) % 2 ? std::numeric_limits<float>::max() : -1e30f; }},
        {"non-finite", [](size_t i) {
             // NaN every 3000 samples, infinity every 7000 except at multiples of 21000, where NaN
             // comes first, and 0.1 elsewhere.
             return i % 3000 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                  : (i % 7000 == 0 ? std::numeric_limits<float>::infinity() : 0.1f);
         }},
    };
    for (const auto& s : signals) {
        auto d = detectorAt(rate);
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = s.value(i);
        const auto found = detect(*d, x);
        for (const Found& f : found) {
            EXPECT_GE(f.position, 0) << s.name;
            // A position may equal n, since the flush calls report at the input length.
            EXPECT_LE(f.position, static_cast<int32_t>(n)) << s.name;
            EXPECT_GE(f.strength, 0.0f) << s.name;
            EXPECT_LT(f.strength, 1.0f) << s.name;
        }
        int32_t phase = 0;
        double beatsPerSecond = 0.0;
        double confidence = 0.0;
        // Whatever the signal, estimateTempo must give a finite, non-negative rate and a
        // confidence in [0, 1].
        d->estimateTempo(phase, beatsPerSecond, confidence);
        EXPECT_TRUE(std::isfinite(beatsPerSecond)) << s.name;
        EXPECT_GE(beatsPerSecond, 0.0) << s.name;
        EXPECT_GE(confidence, 0.0) << s.name;
        EXPECT_LE(confidence, 1.0) << s.name;
    }
}

/*
 * Unit tests for BeatAnalysis, driven by synthetic clicks, drum hits and loops from BeatSignals.h.
 * Each test builds a Sample, usually a mono float one from makeMonoSample, and runs it through
 * analyse(). It then checks block layout, band energies, tempo, slices, drum classes and groups,
 * and the standalone helpers. expectWellFormed holds the invariants that every analysis must keep,
 * whatever the input or sample rate.
 */
#include "engine/analysis/BeatAnalysis.h"

#include "framework/ruxTypes.h"
#include "tests/engine/analysis/BeatSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

using Rux::Vy::BeatAnalysis;
using Rux::Vy::Sample;
using rux::test::Drum;

namespace {

// Converts the sample to mono with monoInput, which may fill the local buffer, and constructs the
// analysis from those frames plus the sample itself.
std::unique_ptr<BeatAnalysis> analyse(const Sample& sample) {
    std::vector<float> buffer;
    const float* mono = BeatAnalysis::monoInput(sample, buffer);
    return std::make_unique<BeatAnalysis>(mono, sample);
}

// Wraps a float vector in a mono sample first. The Sample is a temporary, so the analysis must not
// need it after construction.
std::unique_ptr<BeatAnalysis> analyse(const std::vector<float>& x, float rate) {
    return analyse(*rux::test::makeMonoSample(x, rate));
}

// Faint noise: enough to form blocks, no attacks.
std::vector<float> hiss(size_t frames) {
    // A fixed seed makes every run give the same noise, which stays within ±0.0005.
    rux::platform::Random random(3);
    std::vector<float> x(frames);
    for (float& v : x) v = 0.001f * (random.nextUnit() - 0.5f);
    return x;
}

// Slices are ordered, inside the sample, closed at its end, and grouped 0..15.
void expectWellFormed(const BeatAnalysis& a, const char* what) {
    ASSERT_GE(a.sliceCount, 1) << what;
    // The slice list carries one extra entry past the last slice, so that each slice's end is the
    // next entry's start.
    ASSERT_EQ(a.slices.size(), static_cast<size_t>(a.sliceCount) + 1) << what;
    EXPECT_EQ(a.slices.back().start, a.frameCount) << what;
    for (int32_t i = 0; i < a.sliceCount; ++i) {
        const auto& s = a.slices[static_cast<size_t>(i)];
        const int32_t next = a.slices[static_cast<size_t>(i) + 1].start;
        // Starts must strictly increase, except when an empty sample leaves the only slice
        // starting at 0 with the closing entry also at 0.
        if (i + 1 < a.sliceCount || a.frameCount > 0) {
            EXPECT_LT(s.start, next) << what << " slice " << i;
        }
        EXPECT_GE(s.position, 0) << what;
        EXPECT_LE(s.position, s.start) << what;
        EXPECT_GE(s.group, 0) << what;
        EXPECT_LT(s.group, BeatAnalysis::kGroupCount) << what;
    }
    // Tempo is bounded on every path, including the fallbacks used for silence, non-finite data
    // and refused rates.
    EXPECT_TRUE(std::isfinite(a.tempo) && a.tempo > 0.0f && a.tempo < 1000.0f) << what << " tempo " << a.tempo;
    EXPECT_TRUE(std::isfinite(a.tempoFromLength) && a.tempoFromLength > 0.0f) << what;
    EXPECT_TRUE(std::isfinite(a.overallPeak)) << what;
    EXPECT_TRUE(std::isfinite(a.attackMaximum)) << what;
    for (int32_t g = 0; g < BeatAnalysis::kGroupCount; ++g)
        EXPECT_LT(a.groupRepresentative[g], std::max(a.sliceCount, 1)) << what;
}

} // namespace

TEST(BeatAnalysis, BlockSizeAndCountFollowTheRate) {
    const struct {
        float rate;
        int32_t frames;
        int32_t blockSize;
        int32_t blocks;
    } cases[] = {
        {44100.0f, 44100, 128, 344},  {48000.0f, 48000, 128, 375}, {96000.0f, 96000, 256, 375},
        {22050.0f, 22050, 64, 344},   {32000.0f, 32000, 64, 500},  {8000.0f, 8000, 16, 500},
        {44100.0f, 20 * 128 - 1, 128, 0},  // fewer than 20 blocks: none
        {44100.0f, 20 * 128, 128, 20},
    };
    // Worked cases: 44100 frames in 128-frame blocks gives 44100/128 = 344.5, so 344 blocks. 96
    // kHz uses 256-frame blocks, giving 375. The 2559-frame case falls one frame short of 20
    // blocks and yields none.
    for (const auto& c : cases) {
        const auto a = analyse(hiss(static_cast<size_t>(c.frames)), c.rate);
        EXPECT_EQ(a->blockSize, c.blockSize) << c.rate;
        EXPECT_EQ(a->blockCount, c.blocks) << c.rate << " Hz, " << c.frames << " frames";
    }
}

TEST(BeatAnalysis, BandEnergiesSortToneIntoItsOctave) {
    // A 1 kHz tone lands in the band whose nominal centre is 1 kHz (index 4),
    // a 125 Hz tone in index 1.
    for (const auto& [frequency, band] : {std::pair{1000.0, 4}, std::pair{125.0, 1}}) {
        std::vector<float> x(44100);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0));
        const auto a = analyse(x, 44100.0f);
        // Block 200 starts at frame 25600 of 128-frame blocks, well inside the steady part of the
        // tone.
        const auto& block = a->blocks[200];
        int loudest = 0;
        for (int k = 1; k < BeatAnalysis::kBandCount; ++k)
            if (block.bands[k] > block.bands[loudest]) loudest = k;
        EXPECT_EQ(loudest, band) << frequency;
        EXPECT_NEAR(block.peak, 0.5f, 0.01f);
    }
}

TEST(BeatAnalysis, TempoFromLength) {
    const struct {
        double seconds;
        int32_t extraFrames;
        float tempo;
    } cases[] = {{2.0, 0, 120.0f}, {5.0, 0, 96.0f}, {2.0, 88200, 60.0f}, {3.0, 0, 80.0f}, {1.0, 44100, 120.0f}};
    // Trimmed frames count toward the length. For example, 2 s plus 88200 frames at 44.1 kHz is 4
    // s and expects 60, half of the 120 for 2 s alone.
    for (const auto& c : cases) {
        auto sample = rux::test::makeMonoSample(hiss(static_cast<size_t>(c.seconds * 44100)), 44100.0f);
        // The length in whole seconds sets the sample's own frames, so the extra frames come only
        // from trimmedFrames.
        sample->trimmedFrames = c.extraFrames;
        EXPECT_NEAR(analyse(*sample)->tempoFromLength, c.tempo, 1e-3) << c.seconds << " s + " << c.extraFrames;
    }
}

TEST(BeatAnalysis, TempoGuessedFromLengthWithoutOnsets) {
    const struct {
        double seconds;
        float tempo;
    } cases[] = {{1.0, 120.0f}, {0.6, 120.0f}, {3.0, 80.0f}, {0.01, 120.0f}};
    // Hiss has no onsets, so tempo falls back to the length-based guess. Even a 0.01 s sample
    // expects 120.
    for (const auto& c : cases)
        EXPECT_NEAR(analyse(hiss(static_cast<size_t>(c.seconds * 44100)), 44100.0f)->tempo, c.tempo, 1e-3)
            << c.seconds;

    // A tempo the sample already has is kept.
    auto sample = rux::test::makeMonoSample(hiss(44100 * 3), 44100.0f);
    // A positive tempo already on the sample takes precedence over anything the analysis would
    // estimate.
    sample->tempo = 97.5f;
    EXPECT_EQ(analyse(*sample)->tempo, 97.5f);
}

TEST(BeatAnalysis, TempoOfDrumLoops) {
    // Three bars, so the tempo from length (two thirds of the tempo) cannot stand in.
    for (double bpm : {90.0, 120.0, 140.0}) {
        const auto a = analyse(rux::test::drumLoop(bpm, 3, 44100.0), 44100.0f);
        EXPECT_NEAR(a->tempo, bpm, 0.5) << bpm;
        // Three bars hold twelve beats, so at least one slice per beat is expected.
        EXPECT_GE(a->sliceCount, 12) << bpm;
        expectWellFormed(*a, "drum loop");
    }
}

TEST(BeatAnalysis, DrumHitsFallIntoDistinctClasses) {
    const double rate = 44100.0;
    // At 120 bpm an eighth note is 0.25 s, so four bars hold 32 eighths, matching the 32 slices
    // asserted below.
    const auto loop = rux::test::drumLoop(120.0, 4, rate);
    const auto a = analyse(loop, static_cast<float>(rate));
    // One slice per eighth: kick on beats 1 and 3, snare on 2 and 4, hats between.
    ASSERT_EQ(a->sliceCount, 32);
    // Maps a slice index to the hit at its start. Odd slices are hats, and among even slices,
    // slice/2 odd means snare, otherwise kick. For example, 0 is a kick, 1 a hat, 2 a snare and 4
    // a kick.
    auto kind = [](int32_t slice) { return slice % 2 ? Drum::Hat : (slice / 2) % 2 ? Drum::Snare : Drum::Kick; };
    for (int32_t i = 0; i < a->sliceCount; ++i) {
        const auto& s = a->slices[static_cast<size_t>(i)];
        // Each start must lie within 5 ms, that is 220.5 frames, of its eighth.
        EXPECT_NEAR(s.start, i * 0.25 * rate, 0.005 * rate) << i;
        const int32_t lowOrMid = s.flags & (BeatAnalysis::kLow | BeatAnalysis::kMid);
        if (kind(i) == Drum::Kick) {
            // A kick slice must carry the low flag without the mid flag.
            EXPECT_EQ(lowOrMid, BeatAnalysis::kLow) << i;
        }
        if (kind(i) == Drum::Snare) {
            EXPECT_TRUE(s.flags & BeatAnalysis::kMid) << i;
        }
        if (kind(i) == Drum::Hat) {
            EXPECT_EQ(s.flags & BeatAnalysis::kLow, 0) << i;
        }
    }
    EXPECT_EQ(kind(a->classRepresentative[BeatAnalysis::kKick]), Drum::Kick);
    EXPECT_EQ(kind(a->classRepresentative[BeatAnalysis::kSnare]), Drum::Snare);
    EXPECT_EQ(kind(a->classRepresentative[BeatAnalysis::kShortBright]), Drum::Hat);
    EXPECT_EQ(kind(a->classRepresentative[BeatAnalysis::kLongBright]), Drum::Hat);
    // No group mixes kinds of hits.
    for (int32_t i = 0; i < a->sliceCount; ++i)
        for (int32_t j = i + 1; j < a->sliceCount; ++j)
            if (a->slices[static_cast<size_t>(i)].group == a->slices[static_cast<size_t>(j)].group) {
                EXPECT_EQ(kind(i), kind(j)) << "slices " << i << " and " << j;
            }
    std::set<int32_t> groups;
    for (int32_t i = 0; i < a->sliceCount; ++i) groups.insert(a->slices[static_cast<size_t>(i)].group);
    // Exactly sixteen groups must be used, the full 0..15 range, even though 32 slices would allow
    // fewer.
    EXPECT_EQ(groups.size(), 16u);
}

TEST(BeatAnalysis, SlicesFromMarkers) {
    const double rate = 44100.0;
    auto sample = rux::test::makeMonoSample(hiss(44100), static_cast<float>(rate));
    // Markers: 1000 lies within 50 ms of slice 0, 3000 within 50 ms of 2500;
    // 50000 lies past the end of the sample.
    const Sample::Transient markers[] = {{0, 0.0f},     {1000, 0.5f},  {2500, 1.0f},  {3000, 1.5f},
                                         {20000, 2.0f}, {50000, 3.0f}, {44100, 4.0f}};
    // Seven entries are written after allocating for six: the six markers plus a closing entry at
    // the end frame 44100.
    ASSERT_TRUE(sample->allocateTransients(6));
    std::memcpy(sample->transients, markers, sizeof(markers));
    const auto a = analyse(*sample);
    // At 44.1 kHz, 50 ms is 2205 frames. Markers 1000 and 3000 fall within that of kept markers,
    // and 50000 lies past the end, so three slices remain.
    ASSERT_EQ(a->sliceCount, 3);
    EXPECT_EQ(a->slices[0].start, 0);
    EXPECT_EQ(a->slices[0].marker, 0.0f);
    EXPECT_EQ(a->slices[1].start, 2500);
    // A marker-based slice keeps position equal to start, with no zero-crossing shift applied.
    EXPECT_EQ(a->slices[1].position, 2500);
    EXPECT_EQ(a->slices[1].marker, 1.0f);
    EXPECT_EQ(a->slices[2].start, 20000);
    EXPECT_EQ(a->slices[3].start, 44100);
    EXPECT_EQ(a->slices[3].marker, 4.0f);
    expectWellFormed(*a, "markers");
}

TEST(BeatAnalysis, OnsetsMoveBackToAZeroCrossing) {
    // 10 ms at 44.1 kHz is 441 frames, the furthest the search may move back.
    const double rate = 44100.0;  // at most 441 frames back
    std::vector<float> x(2000, 0.5f);
    x[1000] = 0.002f;  // near silent: stays
    EXPECT_EQ(BeatAnalysis::zeroCrossingBefore(x.data(), 1000, rate), 1000);
    x[1000] = 0.5f;
    x[900] = -0.2f;  // sign change before frame 901
    EXPECT_EQ(BeatAnalysis::zeroCrossingBefore(x.data(), 1000, rate), 901);
    x[900] = 0.5f;
    x[950] = 0.005f;  // a near-silent sample before frame 951
    EXPECT_EQ(BeatAnalysis::zeroCrossingBefore(x.data(), 1000, rate), 951);
    x[950] = 0.5f;
    // Frame 500 lies 500 frames back, beyond the 441 limit, so the onset is not moved.
    x[500] = -0.5f;  // further back than 10 ms: stays
    EXPECT_EQ(BeatAnalysis::zeroCrossingBefore(x.data(), 1000, rate), 1000);
    // From frame 100 the search reaches frame 0 through constant 0.5 without a crossing and keeps
    // the onset at 100.
    EXPECT_EQ(BeatAnalysis::zeroCrossingBefore(x.data(), 100, rate), 100);  // frame 0 reached
}

TEST(BeatAnalysis, RefineOnsetFindsTheFirstClearStep) {
    std::vector<float> x(1000, 0.0f);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i % 2 ? 0.01f : -0.01f);
    for (size_t i = 470; i < x.size(); ++i) x[i] = 0.6f;
    // Low alternating noise steps up to 0.6 at frame 470, within 96 frames of 500, so the onset
    // moves to the step.
    EXPECT_EQ(BeatAnalysis::refineOnset(x.data(), 1000, 500, 96), 470);
    EXPECT_EQ(BeatAnalysis::refineOnset(x.data(), 1000, 90, 96), 0);  // window starts before frame 1
    std::vector<float> flat(1000, 0.0f);
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = (i % 2 ? 0.3f : -0.3f);
    EXPECT_EQ(BeatAnalysis::refineOnset(flat.data(), 1000, 500, 96), 500);  // no clearer step
    // The search stops at the end of the data.
    EXPECT_EQ(BeatAnalysis::refineOnset(flat.data(), 520, 500, 96), 500);
}

TEST(BeatAnalysis, QuietSlicesAreNotClassified) {
    // Twelve hits, each a little after its marker; markers on block starts so
    // that every block belongs to the hit's own slice.
    const double rate = 44100.0;
    // 86 blocks of 128 frames, so every marker lands on a block start.
    const size_t slot = 86 * 128;
    std::vector<float> x(slot * 12, 0.0f);
    for (size_t i = 0; i < 12; ++i) {
        std::vector<float> one(slot - 256, 0.0f);
        rux::test::addDrum(one, 0, i % 2 ? Drum::Snare : Drum::Kick, rate, 5u + static_cast<uint32_t>(i));
        // Each hit starts 256 frames, two blocks, after its marker. Slice 6 is scaled to 1 % of
        // full level.
        const float gain = i == 6 ? 0.01f : 1.0f;  // slice 6 stays below 3 % of the peak
        for (size_t k = 0; k < one.size(); ++k) x[i * slot + 256 + k] = gain * one[k];
    }
    auto sample = rux::test::makeMonoSample(x, static_cast<float>(rate));
    ASSERT_TRUE(sample->allocateTransients(12));
    // Thirteen entries are written for twelve slices, the last closing the sample at 12 × slot
    // frames.
    for (int i = 0; i <= 12; ++i) sample->transients[i] = {static_cast<int32_t>(i * slot), 0.0f};
    const auto a = analyse(*sample);
    ASSERT_EQ(a->sliceCount, 12);
    EXPECT_EQ(a->slices[6].flags, 0);
    // Four class slots are checked, and none may pick the unflagged quiet slice.
    for (int32_t c = 0; c < 4; ++c) EXPECT_NE(a->classRepresentative[c], 6);
    EXPECT_TRUE(a->slices[4].flags & BeatAnalysis::kLow);
    // Slice 4 is even and so a kick, while slice 5 is odd and so a snare.
    EXPECT_TRUE(a->slices[5].flags & BeatAnalysis::kMid);
}

TEST(BeatAnalysis, IdenticalSlicesMergeIntoOneGroup) {
    // Eighteen marker slices of silence whose band sums are then set by hand:
    // all different except slices 10 and 11.
    const double rate = 44100.0;
    // 4410 frames is 100 ms per slice, so eighteen slices span 1.8 s.
    const int32_t sliceFrames = 4410;
    auto sample = rux::test::makeMonoSample(hiss(18 * sliceFrames), static_cast<float>(rate));
    ASSERT_TRUE(sample->allocateTransients(18));
    for (int i = 0; i <= 18; ++i) sample->transients[i] = {i * sliceFrames, 0.0f};
    auto a = analyse(*sample);
    ASSERT_EQ(a->sliceCount, 18);
    for (int32_t b = 0; b < a->blockCount; ++b) {
        auto& block = a->blocks[static_cast<size_t>(b)];
        // Maps each block to the slice holding its first frame, clamped so the trailing blocks
        // count as slice 17. For example, block 35 starts at 4480, which falls in slice 1.
        int32_t slice = std::min<int32_t>(b * a->blockSize / sliceFrames, 17);
        // Slice 11 receives the same band values as slice 10, making the two identical.
        if (slice == 11) slice = 10;
        for (int k = 0; k < BeatAnalysis::kBandCount; ++k)
            block.bands[k] = static_cast<float>(1e5 * (1 + k) * (1 + (slice * 7 + k * 3) % 19) * (1 + slice));
        block.peak = 1.0f;
    }
    // Reclassifies using the hand-set blocks. The slices found by the constructor are kept and
    // only the classification is recomputed.
    BeatAnalysis::classifySlices(*a);
    EXPECT_EQ(a->slices[10].group, a->slices[11].group);
    std::set<int32_t> groups;
    for (int32_t i = 0; i < a->sliceCount; ++i) groups.insert(a->slices[static_cast<size_t>(i)].group);
    EXPECT_LE(groups.size(), 16u);
    expectWellFormed(*a, "merged");
}

TEST(BeatAnalysis, ManySlicesStillGetGroupsBelowSixteen) {
    // Over 64 slices: those beyond the merged list join the nearest group.
    const double rate = 44100.0;
    // 100 slices of 2400 frames each, with a kick on every third slice and hats between.
    const int32_t count = 100;
    const int32_t sliceFrames = 2400;
    std::vector<float> x(static_cast<size_t>(count * sliceFrames), 0.0f);
    for (int32_t i = 0; i < count; ++i)
        rux::test::addDrum(x, static_cast<size_t>(i * sliceFrames), i % 3 == 0 ? Drum::Kick : Drum::Hat, rate,
                           static_cast<uint32_t>(i));
    auto sample = rux::test::makeMonoSample(x, static_cast<float>(rate));
    ASSERT_TRUE(sample->allocateTransients(count));
    for (int i = 0; i <= count; ++i) sample->transients[i] = {i * sliceFrames, 0.0f};
    const auto a = analyse(*sample);
    ASSERT_EQ(a->sliceCount, count);
    expectWellFormed(*a, "100 slices");
}

TEST(BeatAnalysis, AnyInputEndsBoundedInsideTheSample) {
    const struct {
        const char* name;
        size_t frames;
        float (*value)(size_t);
    } signals[] = {
        {"silence", 88200, [](size_t) { return 0.0f; }},
        {"dc", 88200, [](size_t) { return 1.0f; }},
        {"square", 88200, [](size_t i) { return (i / 100) % 2 ? 1.0f : -1.0f; }},
        {"bursts", 88200, [](size_t i) { return (i / 4410) % 4 == 0 ? ((i / 20) % 2 ? 1.0f : -1.0f) : 0.0f; }},
        {"one frame", 1, [](size_t) { return 0.7f; }},
        {"empty", 0, [](size_t) { return 0.0f; }},
        {"extremes", 88200, [](size_t i) { return (i / 3000) % 2 ? std::numeric_limits<float>::max() : -1e30f; }},
        {"non-finite", 88200, [](size_t i) { return i % 5000 == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 7001 == 0 ? std::numeric_limits<float>::infinity() : 0.2f); }},
    };
    // Rates from 1000 Hz to 768 kHz are all accepted here. The same signals at refused rates are
    // covered by the next test.
    for (const float rate : {1000.0f, 16000.0f, 44100.0f, 192000.0f, 384000.0f, 768000.0f}) {
        for (const auto& s : signals) {
            std::vector<float> x(s.frames);
            for (size_t i = 0; i < x.size(); ++i) x[i] = s.value(i);
            const auto a = analyse(x, rate);
            expectWellFormed(*a, s.name);
            EXPECT_EQ(a->frameCount, static_cast<int32_t>(s.frames));
            for (int32_t b = 0; b < a->blockCount; ++b) {
                const auto& block = a->blocks[static_cast<size_t>(b)];
                // Extreme and non-finite input must still leave every block's attack and peak
                // finite.
                EXPECT_TRUE(std::isfinite(block.att) && std::isfinite(block.peak)) << s.name << " at " << rate;
            }
        }
    }
}

TEST(BeatAnalysis, UnsupportedRatesAreRefused) {
    // Rates of zero, below 1000, above 768 kHz, negative or NaN all yield no blocks.
    for (const float rate : {0.0f, 255.0f, 999.0f, 800000.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const auto a = analyse(rux::test::drumLoop(120.0, 1, 44100.0), rate);
        EXPECT_EQ(a->blockCount, 0) << rate;
        EXPECT_EQ(a->sliceCount, 1) << rate;
        // A one-bar loop at 120 bpm lasts 2 s, and the length guess gives 120 even when analysis
        // is refused.
        EXPECT_EQ(a->tempoFromLength, 120.0f) << rate;
        expectWellFormed(*a, "refused rate");
    }
}

TEST(BeatAnalysis, MonoInputSumsChannelsWithinTheData) {
    Sample sample("stereo", nullptr);
    const int16_t values[] = {16384, 8192, -32768, 0, 100, 100};
    // Six int16 values form three stereo frames.
    sample.data = std::malloc(sizeof(values));
    std::memcpy(sample.data, values, sizeof(values));
    sample.size = sizeof(values);
    sample.channels = 2;
    sample.formatCode = 16;
    // The frame count claims 1000, but only three frames fit in the data, so usableFrames limits
    // reading to 3.
    sample.frames = 1000;  // claims more than the data holds
    std::vector<float> buffer;
    const float* mono = BeatAnalysis::monoInput(sample, buffer);
    ASSERT_EQ(BeatAnalysis::usableFrames(sample), 3);
    ASSERT_EQ(buffer.size(), 3u);
    // Channels are summed, not averaged: (16384 + 8192) / 32768 = 0.75.
    EXPECT_FLOAT_EQ(mono[0], 0.75f);
    EXPECT_FLOAT_EQ(mono[1], -1.0f);
    // Both channels hold 100, so the sum is 200 / 32768.
    EXPECT_FLOAT_EQ(mono[2], 200.0f / 32768.0f);
}

TEST(BeatAnalysis, StoredRecordIsTheTempo) {
    auto sample = rux::test::makeMonoSample(hiss(3 * 44100), 44100.0f);
    const auto a = analyse(*sample);
    int id = 0;
    int size = 0;
    // The record holds the tempo as four bytes under the id fourCC("B3ta").
    const void* record = a->getRecord(&id, &size);
    EXPECT_EQ(id, rux::fourCC("B3ta"));
    ASSERT_EQ(size, 4);
    Sample reloaded("again", nullptr);
    reloaded.addMetadata(id, size, record, false);
    // A 3 s sample with no onsets estimates 80, and loading the record into a new sample must
    // restore that value as its tempo.
    EXPECT_EQ(reloaded.tempo, 80.0f);
}

TEST(BeatAnalysis, SliceTailStaysInsideTheSlice) {
    const double rate = 44100.0;
    std::vector<float> x(44100);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 100.0 * i / rate) * std::exp(-i / 8000.0));
    auto sample = rux::test::makeMonoSample(x, static_cast<float>(rate));
    // Passing null data makes the function read from the sample, and the end is limited to the
    // 44100 frames the sample holds.
    int32_t end = 60000;  // past the data: read up to its end only
    const float tail = BeatAnalysis::computeSliceTail(nullptr, *sample, rate, 1000, &end, 441);
    EXPECT_GT(end, 1000 + 441);
    EXPECT_LE(end, 44100);
    EXPECT_GT(tail, 0.0f);
    EXPECT_LE(tail, 0.35f);
    int32_t shortEnd = 1500;
    // With an end only 500 frames after the start, the tail is 0 and the end is left unchanged.
    EXPECT_EQ(BeatAnalysis::computeSliceTail(x.data(), *sample, rate, 1000, &shortEnd, 441), 0.0f);
    EXPECT_EQ(shortEnd, 1500);
}

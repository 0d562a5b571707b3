// The polyphonic phrase randomizer: switches, key finding, the bounds every
// result keeps, and golden results for fixed seeds.

#include "modules/midi/phrases/PolyPhraseRandomize.h"
#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

// A phrase with chords, a line and overlaps.
std::unique_ptr<PhraseRecord> sample() {
    // Three notes at 0 form a chord and the rest a line with overlaps, such as 14 from 2.0 to 4.0
    // against 21 from 2.5 to 3.5. The last note ends at 7.5.
    return polyPhrase({polyEvent(0.0f, 1.0f, 12), polyEvent(0.0f, 1.0f, 16), polyEvent(0.0f, 1.0f, 19),
                     polyEvent(1.0f, 0.5f, 24, 0.9f), polyEvent(1.5f, 0.5f, 22, 0.4f), polyEvent(2.0f, 2.0f, 14),
                     polyEvent(2.5f, 1.0f, 21), polyEvent(4.0f, 0.25f, 26), polyEvent(6.0f, 1.5f, 9)});
}

TEST(PolyPhraseRandomize, SwitchesOffOrDepthZeroLeaveThePhrase) {
    PolyPhraseRandomize randomizer;
    auto p = sample();
    // The raw bytes of the record are the reference, so a change to any field fails the
    // comparison.
    const auto before = recordBytes(*p);
    // With all five switches off, the phrase stays unchanged even at full depth.
    randomizer.configure(1.0f, false, false, false, false, false);
    randomizer.randomizePhrase(*p);
    EXPECT_EQ(recordBytes(*p), before);
    randomizer.configure(0.0f, false, true, true, true, true);
    randomizer.randomizePhrase(*p);
    EXPECT_EQ(recordBytes(*p), before) << "depth 0 moves no lane";
    // Depth 1 keeps every lane within 0..1 (pan within -1..1).
    randomizer.configure(1.0f, false, true, true, true, true);
    // Twenty rounds let changes pile up, yet levels, cutoffs and pans must still stay in range.
    for (int round = 0; round < 20; ++round) randomizer.randomizePhrase(*p);
    for (int32_t i = 0; i < p->count; ++i) {
        const PhraseEvent& e = p->events[i];
        EXPECT_TRUE(e.level >= 0.0f && e.level <= 1.0f);
        EXPECT_TRUE(e.cutoff >= 0.0f && e.cutoff <= 1.0f);
        EXPECT_TRUE(e.pan >= -1.0f && e.pan <= 1.0f);
    }
}

TEST(PolyPhraseRandomize, KeyIsTheScaleThatLeavesFewestNotesOut) {
    auto one = polyPhrase({polyEvent(0.0f, 1.0f, 7)});
    // A single note 7 gives scale 0 with root 7.
    const auto k = PolyPhraseRandomize::findKey(*one);
    EXPECT_EQ(k.scale, 0);
    EXPECT_EQ(k.root, 7);
    auto major = polyPhrase({polyEvent(0, 1, 0), polyEvent(1, 1, 4), polyEvent(2, 1, 7), polyEvent(3, 1, 2)});
    EXPECT_EQ(PolyPhraseRandomize::findKey(*major).scale, 7) << "C D E G: the first fit, A minor pentatonic";
    EXPECT_EQ(PolyPhraseRandomize::findKey(*major).root, 9);
    // Template features.
    PolyPhraseRandomize randomizer;
    EXPECT_FLOAT_EQ(randomizer.features(0)[0], 1.0f);       // 16 pairs
    EXPECT_FLOAT_EQ(randomizer.features(5)[1], 0.5f);       // lengths 1
    EXPECT_FLOAT_EQ(randomizer.features(0)[2], 1.0f);
    EXPECT_FLOAT_EQ(randomizer.features(0)[3], 12.0f / 15.0f);
}

TEST(PolyPhraseRandomize, EveryResultKeepsItsBoundsAndSeedsGiveGoldenPhrases) {
    PolyPhraseRandomize randomizer;
    for (float depth : {0.1f, 0.5f, 0.9f}) {
        for (uint32_t seed = 1; seed <= 25; ++seed) {
            auto p = sample();
            // Reseeding before each run makes the outcome depend only on seed, depth and switches.
            randomizer.random.seed(seed);
            // The third and fourth switches are off. For 25 seeds at three depths, each result
            // must keep the 0..8 loop, end by 16 units, hold notes 0..79 and keep times ascending.
            randomizer.configure(depth, true, true, false, false, true);
            randomizer.randomizePhrase(*p);
            ASSERT_LE(p->count, PhraseRecord::kMaxEvents);
            EXPECT_EQ(p->loopStart, 0.0f);
            EXPECT_EQ(p->loopEnd, 8.0f);
            for (int32_t i = 0; i < p->count; ++i) {
                const PhraseEvent& e = p->events[i];
                EXPECT_GE(e.time, 0.0f) << seed;
                EXPECT_LE(e.time + e.length, 16.0f) << seed;
                EXPECT_GE(e.note, 0) << seed;
                EXPECT_LE(e.note, 79) << seed;
                if (i > 0) {
                    EXPECT_LE(p->events[i - 1].time, e.time) << seed;
                }
            }
        }
    }
    // Golden results: the same seed gives the same phrase.
    const struct {
        uint32_t seed;
        float depth;
        uint64_t expected;
    } golden[] = {{1, 0.5f, 13872879038540355080ull}, {7, 0.9f, 3231379286298529464ull},
                  {42, 0.1f, 14472434135504312213ull}};
    for (const auto& g : golden) {
        auto p = sample();
        randomizer.random.seed(g.seed);
        randomizer.configure(g.depth, true, true, true, true, true);
        randomizer.randomizePhrase(*p);
        // The whole phrase is compared as one 64-bit fingerprint, so any change in the order the
        // randomizer draws numbers shows up here.
        EXPECT_EQ(fingerprint(*p), g.expected) << g.seed;
    }
}

TEST(PolyPhraseRandomize, AFullPhraseRandomizesWithinItsBounds) {
    PolyPhraseRandomize randomizer;
    auto p = std::make_unique<PhraseRecord>();
    phrase::clear(*p, 0.0f, 16.0f);
    for (int32_t i = 0; i < PhraseRecord::kMaxEvents; ++i)
        p->events[p->count++] = polyEvent(static_cast<float>(i / 4) * 0.0625f, 0.05f, (i * 7) % 60);
    randomizer.random.seed(3);
    randomizer.configure(1.0f, true, true, true, true, true);
    randomizer.randomizePhrase(*p);
    EXPECT_GT(p->count, 0);
    EXPECT_LE(p->count, PhraseRecord::kMaxEvents);

    // Notes far outside the keys (a loaded record's) are taken as keys 0 and
    // 127: the interval arithmetic overflowed on them.
    phrase::clear(*p, 0.0f, 8.0f);
    // Notes of ±2000000000 sit beside 60, and every resulting note must lie in 0..127.
    const int32_t notes[] = {2000000000, -2000000000, 60};
    for (int32_t i = 0; i < 3; ++i) p->events[i] = polyEvent(static_cast<float>(i), 1.0f, notes[i]);
    p->count = 3;
    randomizer.configure(1.0f, true, true, true, true, true);
    randomizer.randomizePhrase(*p);
    for (int32_t i = 0; i < p->count; ++i) {
        EXPECT_GE(p->events[i].note, 0);
        EXPECT_LE(p->events[i].note, 127);
    }
}

} // namespace

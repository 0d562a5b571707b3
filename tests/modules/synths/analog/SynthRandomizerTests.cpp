// The synth parameter randomizers on their synths: the vintage bass line,
// the analogue polysynth and the electric piano as built. Draws come from
// seeded generators; a second generator with the same seed predicts them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/editing/SynthRandomizers.h"
#include "modules/synths/analog/AnaloguePoly.h"
#include "modules/synths/analog/VintageBassline.h"
#include "modules/synths/models/ElectricPianoModel.h"
#include "platform/Random.h"

using namespace Rux::Vy;

namespace {

// The owner of a synth: records what the randomizer reports.
class RandomizerTestOwner : public zpDSP_Parent {
public:
    // One childParameterChanged call: the parameter index and the value reported.
    struct Report {
        int32_t index;
        float value;
    };
    // Every report is appended in order, and lastChild is overwritten, so it holds only the latest
    // sender.
    void childParameterChanged(ruxPlugin::IDSPInterface* child, int32_t index, float value) override {
        lastChild = child;
        reports.push_back({index, value});
    }
    ruxPlugin::IDSPInterface* lastChild = nullptr;
    std::vector<Report> reports;
};

// Maps next() onto 0..1 by dividing by kMax. The expected values below rely on the randomizer
// scaling its draws the same way, so a mirror Random with the same seed predicts each one in
// order.
float randomizerTestDraw(rux::platform::Random& random) {
    return static_cast<float>(random.next()) / static_cast<float>(rux::platform::Random::kMax);
}

// The owner and info are declared before the synth, so they are constructed before make receives
// them.
template <class Synth>
struct RandomizerFixture {
    zpStreamInfo info;
    RandomizerTestOwner owner;
    Synth* synth;
    explicit RandomizerFixture(Synth* (*make)(RandomizerTestOwner&, zpStreamInfo&)) : synth(make(owner, info)) {}
    ~RandomizerFixture() { synth->release(); }
    // Reads every parameter that getNumParameters(true) counts, in index order, so whole states
    // compare with ==.
    std::vector<float> values() {
        std::vector<float> v(static_cast<size_t>(synth->getNumParameters(true)));
        for (size_t i = 0; i < v.size(); ++i) v[i] = synth->getParameter(static_cast<int32_t>(i));
        return v;
    }
};

VintageBassline* makeBass(RandomizerTestOwner& owner, zpStreamInfo& info) { return new VintageBassline(&owner, &info); }
AnaloguePoly* makePoly(RandomizerTestOwner& owner, zpStreamInfo& info) { return new AnaloguePoly(&owner, &info); }
ElectricPianoModel* makePiano(RandomizerTestOwner& owner, zpStreamInfo& info) { return new ElectricPianoModel(&owner, &info); }

AbstractRandomizerModel* randomizerOf(zpDSP* synth) {
    int32_t size = 0;
    // The "rand" data entry gives the synth's randomizer. The const is cast away because the tests
    // drive the randomizer through it, and the entry's reported size is checked on every call.
    auto* answer = static_cast<AbstractRandomizerModel*>(const_cast<void*>(synth->getData(rux::fourCC("rand"), &size)));
    EXPECT_EQ(size, 56);
    return answer;
}

} // namespace

TEST(SynthRandomizers, BasslineDrawsMixTheBaseWithFreshValues) {
    for (uint32_t seed : {1u, 77u, 4242u}) {
        SCOPED_TRACE(seed);
        RandomizerFixture<VintageBassline> f(makeBass);
        AbstractRandomizerModel* randomizer = randomizerOf(f.synth);
        ASSERT_EQ(randomizer, f.synth->randomizer());
        const std::vector<float> base = f.values();
        randomizer->random().seed(seed);
        rux::platform::Random mirror(seed);
        randomizer->randomize();
        // The first draw sets one mixing weight for the whole set, between 0.2 and 1.0. Each of
        // the 13 rows then draws once and mixes it with its base value.
        const float w = 0.2f + 0.8f * randomizerTestDraw(mirror);
        for (int32_t i = 0; i < 13; ++i) {
            float e = (1.0f - w) * base[static_cast<size_t>(i)] + w * randomizerTestDraw(mirror);
            // Rows 6 and 11 end up as switches, thresholded at 0.5.
            if (i == 6 || i == 11) e = e > 0.5f ? 1.0f : 0.0f;
            // Row 12 is reshaped around its middle. For e = 0.75: t = 0.5, |t|·t = 0.25, so e
            // becomes 0.625. The values 0, 0.5 and 1 stay where they are.
            if (i == 12) {
                const float t = 2.0f * e - 1.0f;
                e = (std::fabs(t) * t + 1.0f) * 0.5f;
            }
            EXPECT_NEAR(f.synth->getParameter(i), e, 1e-6f) << i;
        }
        // Every value reached the owner, as the synth's own.
        ASSERT_FALSE(f.owner.reports.empty());
        // The last report must come from the synth itself and carry row 12 with its final value.
        EXPECT_EQ(f.owner.lastChild, static_cast<ruxPlugin::IDSPInterface*>(f.synth));
        for (const auto& report : f.owner.reports) EXPECT_GE(report.index, 0);
        EXPECT_EQ(f.owner.reports.back().index, 12);
        EXPECT_FLOAT_EQ(f.owner.reports.back().value, f.synth->getParameter(12));
    }
}

TEST(SynthRandomizers, SwitchedOffGroupsReturnToTheSeriesBase) {
    RandomizerFixture<VintageBassline> f(makeBass);
    AbstractRandomizerModel* randomizer = f.synth->randomizer();
    randomizer->random().seed(9);
    const std::vector<float> base = f.values();
    randomizer->randomize();
    // Group 1 is switched off after a first draw. The second draw must put rows 3 to 5 back to the
    // values from before the series, not to the first draw's values, while row 0 keeps drawing.
    randomizer->setGroupEnabled(1, 0);  // "Filter": Cutoff, Reso, EnvMod
    randomizer->randomize();
    for (int32_t i = 3; i <= 5; ++i) EXPECT_EQ(f.synth->getParameter(i), base[static_cast<size_t>(i)]) << i;
    EXPECT_NE(f.synth->getParameter(0), base[0]);

    // Out-of-range switches change nothing; toggling works.
    randomizer->setGroupEnabled(5, 0);
    randomizer->setGroupEnabled(-1, 0);
    randomizer->setGroupEnabled(0, 3);
    randomizer->setGroupEnabled(1, 2);
    // After these calls all five groups read 1, including group 1: the call with 2 turned it back
    // on, while 3 on group 0, group 5 and group -1 left everything as it was.
    const std::vector<RandomizeGroup> groups = randomizer->getGroups();
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].name, "Oscillator");
    for (const RandomizeGroup& g : groups) EXPECT_EQ(g.enabled, 1) << g.name;
    randomizer->setAllGroupsEnabled(0);
    for (const RandomizeGroup& g : randomizer->getGroups()) EXPECT_EQ(g.enabled, 0);
}

TEST(SynthRandomizers, UndoWalksBackThroughTheSeriesToItsBase) {
    RandomizerFixture<VintageBassline> f(makeBass);
    AbstractRandomizerModel* randomizer = f.synth->randomizer();
    EXPECT_EQ(randomizer->history().recordSize(), 52);
    randomizer->random().seed(21);
    const std::vector<float> base = f.values();
    EXPECT_FALSE(randomizer->canUndo());
    randomizer->randomize();
    const std::vector<float> first = f.values();
    randomizer->randomize();
    const std::vector<float> second = f.values();
    EXPECT_NE(first, second);
    EXPECT_TRUE(randomizer->seriesUnderWay());

    // Each undo steps back one draw, down to the series base. A further undo at the base changes
    // nothing, and redo then moves forward again.
    randomizer->undo();
    EXPECT_EQ(f.values(), first);
    randomizer->undo();
    EXPECT_EQ(f.values(), base);
    EXPECT_FALSE(randomizer->canUndo());
    randomizer->undo();
    EXPECT_EQ(f.values(), base);
    EXPECT_TRUE(randomizer->canRedo());
    randomizer->redo();
    EXPECT_EQ(f.values(), first);
}

TEST(SynthRandomizers, AParameterChangeStartsANewSeries) {
    RandomizerFixture<VintageBassline> f(makeBass);
    AbstractRandomizerModel* randomizer = f.synth->randomizer();
    randomizer->random().seed(5);
    randomizer->randomize();
    randomizer->randomize();
    // Any setParameter outside the randomizer ends the running series.
    f.synth->setParameter(VintageBassline::Sub, 0.9f);
    EXPECT_FALSE(randomizer->seriesUnderWay());
    const std::vector<float> changed = f.values();
    // Only group 4 draws. The Sub value of 0.9 survives the draw, and one undo reaches the state
    // holding it but nothing older.
    randomizer->setAllGroupsEnabled(0);
    randomizer->setGroupEnabled(4, 1);
    randomizer->randomize();
    // The new base holds the change; undo reaches it and nothing older.
    EXPECT_FLOAT_EQ(f.synth->getParameter(VintageBassline::Sub), 0.9f);
    randomizer->undo();
    EXPECT_EQ(f.values(), changed);
    EXPECT_FALSE(randomizer->canUndo());
}

TEST(SynthRandomizers, PianoSwitchesAndPolyphony) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        RandomizerFixture<ElectricPianoModel> f(makePiano);
        AbstractRandomizerModel* randomizer = randomizerOf(f.synth);
        ASSERT_EQ(randomizer, f.synth->randomizer());
        EXPECT_EQ(randomizer->history().recordSize(), 132);
        EXPECT_EQ(randomizer->getGroups().size(), 5u);
        // Row 32 is set before the base is read. It must still hold 0.25 after every draw.
        f.synth->setParameter(32, 0.25f);
        const std::vector<float> base = f.values();
        randomizer->random().seed(seed);
        rux::platform::Random mirror(seed);
        randomizer->randomize();
        // The piano's draws begin with the mixing weight and then one draw that is not checked
        // here, so the mirror skips it. Row 0's draw comes next, and row 0 becomes 0 when its
        // mixed value exceeds 0.93, otherwise 1.
        const float w = 0.2f + 0.8f * randomizerTestDraw(mirror);
        randomizerTestDraw(mirror);  // H
        const float c0 = randomizerTestDraw(mirror);
        EXPECT_EQ(f.synth->getParameter(0), (1.0f - w) * base[0] + w * c0 > 0.93f ? 0.0f : 1.0f);
        // Rows 13, 20 and 27 always end at 1, and rows 29 and 31 only ever at 0 or 1.
        for (int32_t i : {13, 20, 27}) EXPECT_EQ(f.synth->getParameter(i), 1.0f) << i;
        for (int32_t i : {29, 31}) EXPECT_TRUE(f.synth->getParameter(i) == 0.0f || f.synth->getParameter(i) == 1.0f) << i;
        // When row 19 is on, row 18 × 5 must land on a whole number.
        const float tune = f.synth->getParameter(18) * 5.0f;
        if (f.synth->getParameter(19) == 1.0f) {
            EXPECT_NEAR(tune, std::round(tune), 1e-5f);
        }
        EXPECT_EQ(f.synth->getParameter(32), 0.25f);
    }
}

TEST(SynthRandomizers, AnalogueDrawsOnlyWhatItsGroupsAllow) {
    RandomizerFixture<AnaloguePoly> f(makePoly);
    AbstractRandomizerModel* randomizer = randomizerOf(f.synth);
    EXPECT_EQ(randomizer->history().recordSize(), 272);
    const std::vector<RandomizeGroup> groups = randomizer->getGroups();
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[5].name, "Amp");
    randomizer->random().seed(12);
    const std::vector<float> base = f.values();
    // Even with every group switched off, rows 60 and 61 are still drawn, and at least one of them
    // must change. The other 66 rows keep their base values.
    randomizer->setAllGroupsEnabled(0);
    randomizer->randomize();
    const std::vector<float> drawn = f.values();
    for (int32_t i = 0; i < 68; ++i) {
        if (i == 60 || i == 61) continue;
        EXPECT_EQ(drawn[static_cast<size_t>(i)], base[static_cast<size_t>(i)]) << i;
    }
    EXPECT_TRUE(drawn[60] != base[60] || drawn[61] != base[61]);
    // Every parameter was set and reported, in order, each time.
    ASSERT_GE(f.owner.reports.size(), 68u);
    EXPECT_EQ(f.owner.reports.front().index, 0);
}

TEST(SynthRandomizers, AnalogueRulesHoldOverManyDraws) {
    RandomizerFixture<AnaloguePoly> f(makePoly);
    AbstractRandomizerModel* randomizer = f.synth->randomizer();
    randomizer->random().seed(31);
    const std::vector<float> base = f.values();
    auto choice = [&](int32_t row, float v) {
        const zpParameterType* type = f.synth->getParameterInfo(row)->type;
        // True when v lies exactly on one of the row's steps, that is, when it survives a round
        // trip through toStepIndex and fromStepIndex.
        return type->fromStepIndex(type->toStepIndex(v)) == v;
    };
    for (int round = 0; round < 60; ++round) {
        randomizer->randomize();
        // Over 60 draws, rows 8, 22 and 23 never change, rows 9, 16 and 24 stay on 0 or 1, the
        // listed rows stay on steps, and all 68 rows remain within 0..1.
        for (int32_t i : {8, 22, 23}) EXPECT_EQ(f.synth->getParameter(i), base[static_cast<size_t>(i)]) << i;
        for (int32_t i : {9, 16, 24}) {
            const float v = f.synth->getParameter(i);
            EXPECT_TRUE(v == 0.0f || v == 1.0f) << i;
        }
        for (int32_t i : {49, 51, 53, 55, 58, 59}) EXPECT_TRUE(choice(i, f.synth->getParameter(i))) << i;
        for (int32_t i = 0; i < 68; ++i) {
            const float v = f.synth->getParameter(i);
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << i;
        }
    }
    // The history keeps the newest 30 sets: 29 steps back.
    EXPECT_TRUE(randomizer->seriesUnderWay());
    int32_t steps = 0;
    // The cap of 100 ends the loop if canUndo never turns false.
    while (randomizer->canUndo() && steps < 100) {
        randomizer->undo();
        ++steps;
    }
    EXPECT_EQ(steps, 29);
}

TEST(SynthRandomizers, AnalogueFineDrawsSnapToConsonantIntervals) {
    // Only "Oscillators" on: the draws are G, then C for rows 9..29 in order
    // (row 13 adds its semitone and snap draws when its C lies in 0.6..0.8).
    // Seeds are picked whose row-13 draws give 3 semitones snapped to a
    // fourth, and 12 semitones (kept).
    struct Case {
        int semitones;
        float expected;
    } cases[] = {{3, 0.5f + 0.5f * std::sqrt(5.0f / 12.0f)}, {12, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        uint32_t found = 0;
        // The search replays the randomizer's draws on a mirror generator until a seed gives the
        // wanted semitones with the snap taken. Seed 0 is never tried, so 0 means none was found.
        for (uint32_t seed = 1; seed < 200000 && !found; ++seed) {
            rux::platform::Random mirror(seed);
            for (int k = 0; k < 5; ++k) randomizerTestDraw(mirror);  // G, C9..C12
            const float c13 = randomizerTestDraw(mirror);
            if (c13 < 0.6f || c13 >= 0.8f) continue;
            // The semitone draw rounds onto -12..12: 0.625 × 24 + 0.5 = 15.5, which truncates to
            // 15, so 3 semitones.
            const int s = static_cast<int>(std::trunc(randomizerTestDraw(mirror) * 24.0f + 0.5f)) - 12;
            const bool snap = randomizerTestDraw(mirror) < 0.7f;
            if (s == c.semitones && snap) found = seed;
        }
        ASSERT_NE(found, 0u);
        RandomizerFixture<AnaloguePoly> f(makePoly);
        AbstractRandomizerModel* randomizer = f.synth->randomizer();
        randomizer->setAllGroupsEnabled(0);
        // Group 2 alone is on, so the draws follow the order the search replayed.
        randomizer->setGroupEnabled(2, 1);
        randomizer->random().seed(found);
        randomizer->randomize();
        EXPECT_NEAR(f.synth->getParameter(AnaloguePoly::Osc1Fine), c.expected, 1e-6f);
    }
}

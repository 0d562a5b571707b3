// PitchDetector: the audio passes untouched; the note text and tuning meter
// of steady tones, silence and pitches outside the range.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "modules/effects/pitch/PitchDetector.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

std::string noteText(zpDSP& m) {
    int32_t size = 0;
    const auto* text = static_cast<const char*>(m.getData(kDataNoteText, &size));
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(size, static_cast<int32_t>(std::string(text).size()) + 1);
    return text;
}

float tuning(zpDSP& m) {
    int32_t size = 0;
    const auto* v = static_cast<const float*>(m.getData(kDataTuning, &size));
    EXPECT_EQ(size, 4);
    return *v;
}

// Range choice index as a normalised value.
float rangeValue(int index) { return static_cast<float>(index) / 4.0f; }

TEST(PitchDetector, PassesTheInputSampleForSample) {
    EffectRig rig(createPitchDetector, 44100.0f, 512);
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(4096, 0.7f);
    for (uint32_t flags : {0u, BlockFlags::InputSilent}) {
        std::vector<uint32_t> returned;
        const StereoSignal out = rig.render(in, flags, &returned);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
        for (uint32_t f : returned) EXPECT_EQ(f, flags);
    }
}

TEST(PitchDetector, SilenceReadsNoPitch) {
    EffectRig rig(createPitchDetector, 44100.0f, 512);
    rig.prepare();
    rig.renderSilence(2048);
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(rig.module->getData(kDataNoteText, &size)), "--");
    EXPECT_EQ(size, 3);
    EXPECT_EQ(tuning(*rig.module), 0.5f);
    EXPECT_EQ(rig.module->getData(rux::fourCC("abcd"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Steady sines in a range that covers them are named by their nearest note.
// The cents shown are the detector's own figures, not 0: the refined period
// comes from the scores of lags f - 1, f, f + 1, and each score is divided by
// the continuity weight sqrt(max(L, P) / min(L, P)) around the last period P,
// itself truncated (int(e) / 4). The weight lowers the scores of the longer
// lags more, so the refinement lands short of the true lag and the note reads
// sharp (up to +12 cents; without the weight these sines read within 3).
TEST(PitchDetector, SteadySinesNameTheirNote) {
    struct Case {
        double frequency;
        int range;
        const char* note;
        float cents[2];  // shown at 44.1 and 48 kHz
    };
    const Case cases[] = {{110.0, 0, "A2", {0.5f, -0.3f}},
                          {220.0, 1, "A3", {0.5f, 3.3f}},
                          {440.0, 3, "A4", {12.3f, 3.3f}},
                          {880.0, 4, "A5", {9.6f, 9.1f}}};
    for (int r = 0; r < 2; ++r) {
        const float rate = r == 0 ? 44100.0f : 48000.0f;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << c.frequency << " Hz");
            EffectRig rig(createPitchDetector, rate, 512);
            rig.module->setParameter(0, rangeValue(c.range));
            rig.prepare();
            rig.render(rux::test::sineSignal(static_cast<size_t>(rate), rate, c.frequency, 0.5f));
            const std::string text = noteText(*rig.module);
            EXPECT_EQ(text.substr(0, text.find(' ')), c.note) << text;
            // "A4 +0.1 (440.021 Hz)": the cents and the frequency.
            float cents = 99.0f, hz = 0.0f;
            ASSERT_EQ(std::sscanf(text.c_str() + text.find(' '), " %f (%f", &cents, &hz), 2) << text;
            EXPECT_NEAR(cents, c.cents[r], 0.25f) << text;
            EXPECT_NEAR(hz, c.frequency, c.frequency * 0.009) << text;
            const float expected = std::clamp((hz - 100.0f) * 0.002f, 0.0f, 1.0f);
            EXPECT_NEAR(tuning(*rig.module), expected, 1e-4f);
        }
    }
}

// 430 Hz at 44.1 kHz: a quarter-rate period of 25.64. The last period is
// P = int(102.19) / 4 = 25; the raw scores of lags 25, 26, 27 are 0.926,
// 0.957, 0.836, after the weights 1, sqrt(26/25), sqrt(27/25) they are 0.926,
// 0.939, 0.805, and the refinement -0.5 x (0.926 - 0.805) / (0.939 - 0.805) =
// -0.453 gives 25.547 x 4 = 102.19 samples: 431.55 Hz, "A4 -33.6" (the exact
// 430 Hz would read -39.8; without the weight -39.1). At 48 kHz: -34.4.
TEST(PitchDetector, FlatNoteShowsItsOwnSignAndPitchesBelowTheRangeReadNothing) {
    for (const auto& [rate, shown] : {std::pair{44100.0f, -33.6f}, std::pair{48000.0f, -34.4f}}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createPitchDetector, rate, 512);
        rig.module->setParameter(0, rangeValue(3));
        rig.prepare();
        rig.render(rux::test::sineSignal(static_cast<size_t>(rate), rate, 430.0, 0.5f));
        const std::string text = noteText(*rig.module);
        float cents = 0.0f;
        ASSERT_EQ(std::sscanf(text.c_str(), "A4 %f", &cents), 1) << text;
        EXPECT_NEAR(cents, shown, 0.25f) << text;
        EXPECT_EQ(text.find("+-"), std::string::npos);
    }

    // 55 Hz lies in Very Low's longest tenth of lags: no pitch.
    EffectRig low(createPitchDetector, 44100.0f, 512);
    low.module->setParameter(0, rangeValue(0));
    low.prepare();
    low.render(rux::test::sineSignal(44100, 44100.0, 55.0, 0.5f));
    EXPECT_EQ(noteText(*low.module), "--");
    EXPECT_EQ(tuning(*low.module), 0.5f);
}

// The search on a clean quarter-rate sine of period 25.64 (430 Hz at
// 44.1 kHz): with no last period the refinement finds the period within
// 0.01 lag; a last period of 25 weights the longer lags down and pulls the
// result 0.09 lag short (+6 cents), a last period of 26 pulls it long.
TEST(PitchDetector, ContinuityWeightPullsTheRefinedLagTowardsTheLastPeriod) {
    const double period = 44100.0 / 430.0 / 4.0;
    std::vector<float> ring(1102);
    for (size_t k = 0; k < ring.size(); ++k)
        ring[k] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * static_cast<double>(k) / period + 0.3));
    AmdfSearch search;
    search.prepare(44100.0f);
    search.setRing(ring.data(), static_cast<int32_t>(ring.size()), 0);
    auto refined = [&](int32_t last) {
        const AmdfSearch::Result r = search.find(1102.5f, last, 16.5f, 45.3f, 0.12f);
        EXPECT_EQ(r.lag, 26);
        return static_cast<double>(r.lag) + r.delta;
    };
    EXPECT_NEAR(refined(-1), period, 0.01);
    EXPECT_NEAR(refined(25), 25.548, 0.005);
    EXPECT_NEAR(refined(26), 25.684, 0.005);
}

// A period finder fed before it is prepared keeps its decimation counter in
// bounds and finds nothing.
TEST(PitchDetector, UnpreparedFinderIgnoresItsInput) {
    PeriodFinder finder;
    for (int i = 0; i < 64; ++i) finder.push(0.5f);
    EXPECT_EQ(finder.findPeriod(100.0f, -1), -1.0f);
}

TEST(PitchDetector, NoteTextFormat) {
    char text[64];
    formatNoteText(text, sizeof text, 44100.0f, 44100.0f / 32.7032f);
    EXPECT_EQ(std::string(text).rfind("C1 ", 0), 0u) << text;
    formatNoteText(text, sizeof text, 44100.0f, 44100.0f / 430.0f);
    EXPECT_STREQ(text, "A4 -39.8 (430.000 Hz)");
    formatNoteText(text, sizeof text, 44100.0f, -1.0f);
    EXPECT_STREQ(text, "--");
}

} // namespace

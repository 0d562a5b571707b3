// PitchDetector: the audio passes untouched; the note text and tuning meter
// of steady tones, silence and pitches outside the range.

#include <gtest/gtest.h>

#include <string>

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
// The period comes from a parabola through the AMDF scores of whole
// quarter-rate lags, whose V-shaped minimum pulls it towards the nearest
// lag: the cents shown lie within 15 of the true 0 (about +3 to +12).
TEST(PitchDetector, SteadySinesNameTheirNote) {
    struct Case {
        double frequency;
        int range;
        const char* note;
    };
    const Case cases[] = {{110.0, 0, "A2"}, {220.0, 1, "A3"}, {440.0, 3, "A4"}, {880.0, 4, "A5"}, {32.7, -1, nullptr}};
    for (float rate : {44100.0f, 48000.0f}) {
        for (const Case& c : cases) {
            if (!c.note) continue;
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
            EXPECT_NEAR(cents, 0.0f, 15.0f) << text;
            EXPECT_NEAR(hz, c.frequency, c.frequency * 0.009) << text;
            const float expected = std::clamp((hz - 100.0f) * 0.002f, 0.0f, 1.0f);
            EXPECT_NEAR(tuning(*rig.module), expected, 1e-4f);
        }
    }
}

TEST(PitchDetector, FlatNoteShowsItsOwnSignAndPitchesBelowTheRangeReadNothing) {
    EffectRig rig(createPitchDetector, 44100.0f, 512);
    rig.module->setParameter(0, rangeValue(3));
    rig.prepare();
    rig.render(rux::test::sineSignal(44100, 44100.0, 430.0, 0.5f));
    const std::string text = noteText(*rig.module);
    float cents = 0.0f;
    ASSERT_EQ(std::sscanf(text.c_str(), "A4 %f", &cents), 1) << text;
    EXPECT_NEAR(cents, -39.8f, 10.0f) << text;
    EXPECT_EQ(text.find("+-"), std::string::npos);

    // 55 Hz lies in Very Low's longest tenth of lags: no pitch.
    EffectRig low(createPitchDetector, 44100.0f, 512);
    low.module->setParameter(0, rangeValue(0));
    low.prepare();
    low.render(rux::test::sineSignal(44100, 44100.0, 55.0, 0.5f));
    EXPECT_EQ(noteText(*low.module), "--");
    EXPECT_EQ(tuning(*low.module), 0.5f);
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

// TalkBox: its vowel frames as formantgen builds them, the dry mix, the
// closed vowel circle, the reported position, the state rows at high rates
// and the doubled rate of the random waves.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/effects/modulation/TalkBox.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"
#include "tools/formantgen/Formants.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;
using Rux::Vy::kTalkBoxVowelFrames;

float reportedPosition(zpDSP& module) {
    int32_t size = 0;
    const auto* p = static_cast<const float*>(module.getData(Rux::Vy::TalkBox::kPositionData, &size));
    EXPECT_EQ(size, 4);
    return p ? *p : -1.0f;
}

TEST(TalkBox, VowelFramesAreTheGeneratedCircle) {
    formantgen::Circle circle;
    std::string error;
    ASSERT_TRUE(formantgen::buildCircle(formantgen::talkBoxSpec(44100.0), circle, error)) << error;
    for (int f = 0; f < Rux::Vy::kTalkBoxFrameCount; ++f)
        for (int i = 0; i <= Rux::Vy::kTalkBoxOrder; ++i)
            ASSERT_EQ(kTalkBoxVowelFrames[f][i], static_cast<float>(circle.frames[static_cast<size_t>(f)][static_cast<size_t>(i)])) << f << ", " << i;
    EXPECT_EQ(kTalkBoxVowelFrames[0][0], 0.101588f);
    EXPECT_EQ(kTalkBoxVowelFrames[0][1], -0.660043f);
    EXPECT_EQ(kTalkBoxVowelFrames[0][20], -0.058245f);
    EXPECT_EQ(kTalkBoxVowelFrames[41][0], 0.1149f);
}

TEST(TalkBox, ZeroMixGivesTheInputPlusTheGuardOffset) {
    EffectRig rig(createFunction("TalkBox"), 44100.0f, 256);
    rig.module->setParameter(10, 0.0f);
    rig.prepare();
    const StereoSignal in = noiseSignal(22050, 0.5f, 15);
    const StereoSignal out = rig.render(in);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(out.left[i], in.left[i] + 1e-8f, 1e-7f) << i;
        ASSERT_NEAR(out.right[i], in.right[i] + 1e-8f, 1e-7f) << i;
    }
}

TEST(TalkBox, TheCircleClosesAndTheCentredDepthsReportTheVowel) {
    for (float vowel : {0.0f, 0.3f, 0.55f, 0.8f, 1.0f}) {
        SCOPED_TRACE(vowel);
        EffectRig rig(createFunction("TalkBox"), 44100.0f, 256);
        rig.module->setParameter(0, vowel);
        rig.prepare();
        auto* talkBox = dynamic_cast<Rux::Vy::TalkBox*>(rig.module.get());
        // The filter starts between the two frames around the vowel, in the
        // share the dither gives them (on frame 0 at both ends of the circle).
        const float at = vowel * 42.0f;
        const int frame = static_cast<int>(at) % 42;
        const float share = at - std::floor(at);
        EXPECT_NEAR(talkBox->latticeGain(),
                    kTalkBoxVowelFrames[frame][0] + share * (kTalkBoxVowelFrames[(frame + 1) % 42][0] - kTalkBoxVowelFrames[frame][0]),
                    1e-6f);
        rig.render(noiseSignal(22050, 0.5f));
        EXPECT_NEAR(reportedPosition(*rig.module), vowel == 1.0f ? 0.0f : vowel, 1e-5f);
        if (vowel == 1.0f) {
            // Vowel 1 sits on frame 0 again.
            for (int j = 0; j < Rux::Vy::kTalkBoxOrder; ++j)
                EXPECT_NEAR(talkBox->latticeCoefficients()[j], kTalkBoxVowelFrames[0][j + 1], 1e-4f) << j;
        }
    }
    char text[16];
    EffectRig names(createFunction("TalkBox"), 44100.0f, 256);
    const ParameterInfo* row = names.module->getParameterInfo(0);
    row->type->getValueText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "OO");
    row->type->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "OO");
    row->type->getValueText(text, sizeof text, 7.5f / 12.9f);
    EXPECT_STREQ(text, "EE");
}

TEST(TalkBox, HighRatesUseMoreStateRows) {
    const std::pair<float, int> cases[] = {{44100.0f, 3}, {48000.0f, 3}, {96000.0f, 6}, {192000.0f, 12}};
    for (auto [rate, rows] : cases) {
        EffectRig rig(createFunction("TalkBox"), rate, 512);
        rig.prepare();
        EXPECT_EQ(dynamic_cast<Rux::Vy::TalkBox*>(rig.module.get())->latticeRows(), rows) << rate;
        const StereoSignal out = rig.render(noiseSignal(static_cast<size_t>(rate / 2), 0.5f));
        EXPECT_TRUE(allFinite(out.left));
        EXPECT_GT(rmsDb(out.left), -60.0);
    }
}

TEST(TalkBox, SampleAndHoldAndRandomChangeAtTwiceTheRate) {
    for (float wave : {0.8f, 1.0f}) {
        SCOPED_TRACE(wave);
        EffectRig rig(createFunction("TalkBox"), 44100.0f, 64);
        rig.module->setParameter(3, 0.5f);  // 1 Hz
        rig.module->setParameter(4, wave);
        rig.module->setParameter(5, 1.0f);
        rig.prepare();
        auto* talkBox = dynamic_cast<Rux::Vy::TalkBox*>(rig.module.get());
        int wraps = 0, changes = 0;
        float lastPhase = talkBox->lfoPhase();
        float lastPosition = reportedPosition(*rig.module);
        rig.render(noiseSignal(44100 * 5, 0.3f), 0, nullptr, [&](size_t) {
            if (talkBox->lfoPhase() < lastPhase) ++wraps;
            const float position = reportedPosition(*rig.module);
            if (position != lastPosition) ++changes;
            lastPhase = talkBox->lfoPhase();
            lastPosition = position;
        });
        EXPECT_NEAR(wraps, 10, 1);
        // S&H holds its value between the draws; Random glides all the time.
        if (wave < 1.0f) EXPECT_NEAR(changes, 10, 1);
        else EXPECT_GT(changes, 1000);
    }
}

} // namespace

namespace {

double talkBoxPeak(const StereoSignal& s, size_t from, size_t to) {
    double p = 0.0;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        p = std::max({p, static_cast<double>(std::fabs(s.left[i])), static_cast<double>(std::fabs(s.right[i]))});
    return p;
}

} // namespace

// From its first frame after prepare the filter sounds at its steady level,
// at every rate (the higher the rate, the longer a start from the wrong
// frame would last).
TEST(TalkBox, FromTheFirstFrameWithinItsSteadyLevel) {
    const float setting[11] = {0.8969693f, 0.07060814f, 0.3211726f, 0.1358371f, 0.5124293f, 0.6860176f,
                               0.7477932f, 0.8021438f,  0.631319f,  0.665708f,  0.9293762f};
    for (float rate : {48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("TalkBox"), rate, 64);
        for (int32_t row = 0; row < 11; ++row) rig.module->setParameter(row, setting[row]);
        rig.prepare();
        const StereoSignal out = rig.render(noiseSignal(static_cast<size_t>(rate * 0.3f), 1.0f, 21));
        const double first = talkBoxPeak(out, 0, static_cast<size_t>(rate * 0.005f));
        const double steady = talkBoxPeak(out, static_cast<size_t>(rate * 0.05f), out.size());
        EXPECT_LE(first, 1.41 * steady) << first << " / " << steady;  // within 3 dB
    }
}
// A sine that the vowel set passes weakly starts within its steady level
// too: the set's formants, struck from rest, must not ring 30 dB over it.
TEST(TalkBox, ASineStartsWithinItsSteadyLevel) {
    const float setting[11] = {0.0f, 0.1007721f, 1.0f, 0.457564f, 0.0f, 0.1478622f, 0.0f, 1.0f, 1.0f, 0.0f, 0.9615772f};
    for (float rate : {48000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("TalkBox"), rate, 64);
        for (int32_t row = 0; row < 11; ++row) rig.module->setParameter(row, setting[row]);
        rig.prepare();
        const StereoSignal out = rig.render(sineSignal(static_cast<size_t>(rate * 0.3f), rate, 997.0, 0.5f, 0.5));
        const auto at = static_cast<size_t>(rate * 0.06f);
        const double first = talkBoxPeak(out, 0, at);
        const double steady = talkBoxPeak(out, at, out.size());
        EXPECT_LE(first, 3.98 * steady) << first << " / " << steady;  // within 12 dB
    }
}

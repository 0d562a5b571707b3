// The chorus family (Chorus, MultiChorus, VintageChorus, Ensemble): dry
// identity, modulation rates, tap layouts and wet gains, measured on
// rendered audio.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/modulation/MultiChorus.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"
#include "tests/modules/effects/SettingChange.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

struct ChorusMixCase {
    const char* name;
    int32_t mixIndex;
};

TEST(ChorusFamily, MixZeroPassesTheInput) {
    const ChorusMixCase cases[] = {{"Chorus", 6}, {"MultiChorus", 7}, {"VintageChorus", 2}, {"Ensemble", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig rig(createFunction(c.name), 44100.0f, 256);
        rig.module->setParameter(c.mixIndex, 0.0f);
        rig.prepare();
        const StereoSignal in = noiseSignal(22050, 0.5f, 3);
        const StereoSignal out = rig.render(in);
        double worst = 0.0;
        for (size_t i = 0; i < in.size(); ++i) {
            worst = std::max(worst, static_cast<double>(std::fabs(out.left[i] - in.left[i])));
            worst = std::max(worst, static_cast<double>(std::fabs(out.right[i] - in.right[i])));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

struct ChorusRateCase {
    const char* name;
    int32_t rateIndex;
    bool lfoRateLaw;  // else VintageChorus's 0.4..3.2 Hz
    std::vector<std::pair<int32_t, float>> settings;
};

TEST(ChorusFamily, ModulationRateOnASteadySineMatchesRate) {
    // Small sweeps so that the level of dry plus wet rises and falls once
    // per LFO cycle.
    const ChorusRateCase cases[] = {
        {"Chorus", 0, true, {{1, 0.12f}, {4, 1.0f}}},
        {"MultiChorus", 0, true, {{1, 0.12f}, {5, 0.0f}, {6, 1.0f}, {3, 0.0f}}},
        {"VintageChorus", 0, false, {{1, 0.25f}}},
        {"Ensemble", 0, true, {{1, 0.12f}, {3, 0.0f}, {4, 0.0f}}},
    };
    for (float rate : {44100.0f, 48000.0f}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate);
            EffectRig rig(createFunction(c.name), rate, 512);
            const float hz = 3.0f;
            rig.module->setParameter(c.rateIndex, c.lfoRateLaw ? lfoRateValue(hz) : (hz - 0.4f) / 2.8f);
            for (auto [index, value] : c.settings) rig.module->setParameter(index, value);
            rig.prepare();
            const StereoSignal out = rig.render(sineSignal(static_cast<size_t>(rate * 4.0f), rate, 300.0, 0.5f));
            const std::span<const float> steady(out.left.data() + static_cast<size_t>(rate), out.left.size() - static_cast<size_t>(rate));
            EXPECT_NEAR(modulationRate(steady, rate, 300.0), hz, 0.02 * hz);
        }
    }
}

TEST(Chorus, ZeroOffsetGivesEqualTapsAndTheLfoIndicatorTogglesAtTheRate) {
    EffectRig rig(createFunction("Chorus"), 44100.0f, 64);
    rig.module->setParameter(0, lfoRateValue(2.0f));
    rig.module->setParameter(5, 0.5f);  // 0 degrees
    rig.prepare();
    const StereoSignal in = noiseSignal(44100 * 3, 0.5f, 5);
    StereoSignal mono = in;
    mono.right = mono.left;
    int toggles = 0;
    float last = -1.0f;
    StereoSignal out(mono.size());
    rig.renderInto(mono, out, 0, nullptr, [&](size_t) {
        int32_t size = 0;
        const auto* v = static_cast<const float*>(rig.module->getData(rux::fourCC("lfo "), &size));
        ASSERT_EQ(size, 4);
        if (last >= 0.0f && *v != last) ++toggles;
        last = *v;
    });
    // Equal inputs and equal taps: equal outputs.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out.left[i], out.right[i]) << i;
    // Two toggles per LFO cycle: about 12 in 3 s at 2 Hz.
    EXPECT_NEAR(toggles, 12, 1);
}

TEST(MultiChorus, FullMixWetGainFollowsWidthAndTheLowestLowCutIsFiveHertz) {
    for (float width : {0.0f, 0.5f, 1.0f}) {
        EffectRig rig(createFunction("MultiChorus"), 44100.0f, 256);
        rig.module->setParameter(3, width);
        rig.module->setParameter(7, 1.0f);
        rig.prepare();
        auto* chorus = dynamic_cast<Rux::Vy::MultiChorus*>(rig.module.get());
        EXPECT_NEAR(chorus->wetGain(), 0.33f - 0.0967f * width, 1e-4f) << width;
        EXPECT_EQ(chorus->dryGain(), 0.0f);
    }
    // A step through the low-cut split alone (the chorus voices sit 24 ms
    // back): after 20 ms the low part has risen by about 13 % at 5 Hz, and
    // nearly all the way at the 42 Hz just above the minimum.
    auto lowPartAfter20ms = [](float lowCut) {
        EffectRig rig(createFunction("MultiChorus"), 44100.0f, 256);
        rig.module->setParameter(1, 0.0f);
        rig.module->setParameter(2, 1.0f);
        rig.module->setParameter(4, lowCut);
        rig.module->setParameter(7, 1.0f);
        rig.prepare();
        const StereoSignal out = rig.render(constantSignal(882, 1.0f));
        return out.left[881];
    };
    const float atMinimum = lowPartAfter20ms(0.0f);
    EXPECT_GT(atMinimum, 0.08f);
    EXPECT_LT(atMinimum, 0.2f);
    EXPECT_GT(lowPartAfter20ms(0.01f), 0.8f);
}

TEST(VintageChorus, FullMixPutsTheWetSignalOnTheRightAtItsGain) {
    // With no feedback the line is the same at any Mix: the right channel at
    // Mix 50 % gives the tap, which Mix 100 % scales by 0.325.
    auto render = [](float mix) {
        EffectRig rig(createFunction("VintageChorus"), 44100.0f, 256);
        rig.module->setParameter(2, mix);
        rig.prepare();
        return rig.render(noiseSignal(8192, 0.5f, 9));
    };
    const StereoSignal in = noiseSignal(8192, 0.5f, 9);
    const StereoSignal half = render(0.5f);
    const StereoSignal full = render(1.0f);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_FLOAT_EQ(full.left[i], in.left[i]);
        const float tap = (half.right[i] - 0.71f * in.right[i]) / 0.2175f;
        ASSERT_NEAR(full.right[i], 0.325f * tap, 1e-5f) << i;
    }
}

TEST(VintageChorus, FeedbackScalesTheFullMixWetByOneLessTheFeedbackGain) {
    // An impulse: until the tap's own output comes round the loop again (two
    // read delays, about 154 samples at Depth 0), the tap is the same with
    // and without feedback, so the right channel at Mix 100 % shows the wet
    // gain 0.325 (1 - fb) relative to its value at Feedback 0.
    auto render = [](float feedback) {
        EffectRig rig(createFunction("VintageChorus"), 44100.0f, 64);
        rig.module->setParameter(1, 0.0f);  // Depth 0: the tap reads 77 samples back
        rig.module->setParameter(2, 1.0f);
        rig.module->setParameter(3, feedback);
        rig.prepare();
        StereoSignal in(512);
        in.left[0] = in.right[0] = 1.0f;
        return rig.render(in);
    };
    const StereoSignal open = render(0.0f);
    for (float feedback : {0.5f, 1.0f}) {
        SCOPED_TRACE(feedback);
        const float fb = (2.0f * feedback - feedback * feedback) * 0.44f;
        const StereoSignal looped = render(feedback);
        int measured = 0;
        for (size_t i = 0; i < 140; ++i) {
            if (std::fabs(open.right[i]) < 1e-4f) continue;
            ++measured;
            ASSERT_NEAR(looped.right[i] / open.right[i], 1.0f - fb, 1e-4f) << i;
        }
        EXPECT_GT(measured, 10);
    }
}

TEST(Ensemble, ZeroDepthAndDelayRecirculateAOneSampleDelayAtSixTenths) {
    EffectRig rig(createFunction("Ensemble"), 44100.0f, 256);
    rig.module->setParameter(1, 0.0f);
    rig.module->setParameter(2, 0.0f);
    rig.module->setParameter(4, 0.0f);
    rig.module->setParameter(5, 1.0f);  // dry 0, line input 0.15
    rig.prepare();
    rig.render(StereoSignal(22050));  // taps in place, wet faded in
    StereoSignal impulse(64);
    impulse.left[0] = 1.0f;
    const StereoSignal out = rig.render(impulse);
    EXPECT_NEAR(out.left[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out.left[1], 0.45f, 0.005f);
    for (int k = 2; k < 8; ++k) EXPECT_NEAR(out.left[k] / out.left[k - 1], 0.6f, 0.006f) << k;
    EXPECT_FLOAT_EQ(out.left[3], out.right[3]);
}


// A preset change from a long, still sweep without feedback to a short delay
// with full feedback: the comb's peaks swept past the tone while the delay
// glides, at full feedback, rang at 11.4 where the two settings held peak
// at 0.49 and 0.25.
TEST(Chorus, APresetChangeToFullFeedbackStaysWithinItsSettings) {
    const std::vector<float> a = {0, 1, 0.6449782f, 0, 0.161565f, 0, 1};
    const std::vector<float> c = {1, 0, 0.1456954f, 1, 1, 1, 1};
    for (float rate : {22050.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const StereoSignal in = sineSignal(4096 * 6, rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] =
            settingChangePeaks(createFunction("Chorus"), {rate, 4096}, in, wholeSetting(a), wholeSetting(c), 8192);
        EXPECT_LE(peak, 2.0f * held) << "held " << held;  // within 6 dB
    }
}

} // namespace

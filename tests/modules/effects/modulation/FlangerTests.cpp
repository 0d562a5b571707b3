// Flanger and VintageFlanger: bounded feedback loops, channel sweeps, the
// trigger, and the comb of the vintage model, measured on rendered audio.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/modulation/Flanger.h"
#include "modules/effects/modulation/VintageFlanger.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"
#include "tests/modules/effects/SettingChange.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

TEST(Flanger, FullPositiveFeedbackStaysBoundedWithTheWetScaledDown) {
    EffectRig rig(createFunction("Flanger"), 44100.0f, 512);
    rig.module->setParameter(5, 1.0f);  // +100 %: loop gain 4.05 / 4
    rig.prepare();
    auto* flanger = dynamic_cast<Rux::Vy::Flanger*>(rig.module.get());
    EXPECT_NEAR(flanger->feedbackTarget(), 4.05f, 1e-5f);
    // Mix 50 %: w = 0.75, scaled by 1 - 1.22e-4 x 4.05^6.
    EXPECT_NEAR(flanger->wetGain() / 0.75f, 0.465f, 0.005f);
    const StereoSignal out = rig.render(noiseSignal(44100 * 3, 1.0f, 4));
    EXPECT_TRUE(allFinite(out.left));
    EXPECT_TRUE(allFinite(out.right));
    EXPECT_LT(peakDb(out.left), 12.0);
    // Bounded, yet ringing: the loop keeps sounding after the input stops.
    const StereoSignal tail = rig.render(StereoSignal(4410));
    EXPECT_GT(rmsDb(tail.left), -60.0);
    EXPECT_LT(peakDb(tail.left), 12.0);
}

TEST(Flanger, OffsetHalfGivesIdenticalChannelsAndTheEndsOppositeSweeps) {
    // A mono sine through the wet path alone: the sweep bends its pitch, so
    // the channels' pitches move together or against each other.
    auto pitchCorrelation = [](float offset) {
        EffectRig rig(createFunction("Flanger"), 44100.0f, 512);
        rig.module->setParameter(2, lfoRateValue(2.0f));
        rig.module->setParameter(3, 1.0f);   // 12 ms sweep
        rig.module->setParameter(4, 0.0f);
        rig.module->setParameter(9, offset);
        rig.module->setParameter(10, 1.0f);  // wet only
        rig.prepare();
        const StereoSignal out = rig.render(sineSignal(44100 * 2, 44100.0, 2000.0, 0.5f));
        // From 0.1 s on, when both taps read sound.
        const auto left = windowedFrequency(std::span(out.left).subspan(4410), 44100.0, 441);
        const auto right = windowedFrequency(std::span(out.right).subspan(4410), 44100.0, 441);
        return std::pair{correlation(left, right), out.left == out.right};
    };
    const auto [same, identical] = pitchCorrelation(0.5f);
    EXPECT_TRUE(identical);
    EXPECT_GT(same, 0.99);
    EXPECT_LT(pitchCorrelation(0.0f).first, -0.9);
    EXPECT_LT(pitchCorrelation(1.0f).first, -0.9);
}

TEST(Flanger, TriggerRestartsTheSweepWithTheMixAtHalf) {
    EffectRig rig(createFunction("Flanger"), 44100.0f, 64);
    rig.module->setParameter(10, 1.0f);
    rig.prepare();
    rig.render(noiseSignal(30000, 0.5f));
    auto* flanger = dynamic_cast<Rux::Vy::Flanger*>(rig.module.get());
    ASSERT_GT(std::fabs(flanger->lfoPhase()), 0.05f);
    rig.module->setParameter(0, 1.0f);
    rig.render(noiseSignal(64, 0.5f));
    // One block after the press: phase 0 plus one block of the 1 Hz LFO.
    EXPECT_NEAR(flanger->lfoPhase(), 64.0f * 2.0f / 44100.0f, 1e-4f);
    rig.render(noiseSignal(44100, 0.5f));
    EXPECT_NEAR(flanger->dryGain(), 0.75f, 1e-3f);
    EXPECT_NEAR(flanger->wetGain(), 0.75f, 1e-3f);
    // Released: back to the Mix setting (dry 0) within two beats at 120 BPM.
    rig.module->setParameter(0, 0.0f);
    rig.render(noiseSignal(44100 + 22050, 0.5f));
    EXPECT_NEAR(flanger->dryGain(), 0.0f, 1e-3f);
}

TEST(VintageFlanger, ZeroDepthSpacesTheCombNotchesByTheInverseDelay) {
    EffectRig rig(createFunction("VintageFlanger"), 44100.0f, 512);
    rig.module->setParameter(0, 0.0f);  // 0.016 Hz: the delay stays near 0.8 ms
    rig.module->setParameter(1, 0.0f);
    rig.module->setParameter(2, 0.0f);
    rig.module->setParameter(4, 0.5f);
    rig.prepare();
    const StereoSignal in = noiseSignal(44100, 0.5f, 6);
    const StereoSignal out = rig.render(in);
    const size_t fft = 4096;
    const auto db = transferDb(std::span(in.left).subspan(4096), std::span(out.left).subspan(4096), fft);
    const auto n = notches(db, -15.0);
    ASSERT_GE(n.size(), 3u);
    const double binHz = 44100.0 / fft;
    const double spacing = (static_cast<double>(n[2]) - static_cast<double>(n[0])) * binHz / 2.0;
    EXPECT_GT(spacing, 1.0 / 0.00085 - 15.0);
    EXPECT_LT(spacing, 1.0 / 0.00080 + 15.0);
}

TEST(VintageFlanger, FullFeedbackWithAFullScaleInputStaysFiniteBelowTwelveDecibels) {
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("VintageFlanger"), rate, 512);
        rig.module->setParameter(2, 1.0f);
        rig.module->setParameter(3, 1.0f);
        rig.module->setParameter(4, 1.0f);
        rig.prepare();
        auto* flanger = dynamic_cast<Rux::Vy::VintageFlanger*>(rig.module.get());
        EXPECT_NEAR(flanger->feedbackGain(), 1.135f, 1e-5f);
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const StereoSignal out = rig.render(noiseSignal(static_cast<size_t>(rate), 1.0f, seed));
            ASSERT_TRUE(allFinite(out.left));
            ASSERT_TRUE(allFinite(out.right));
            EXPECT_LT(peakDb(out.left), 12.0);
            EXPECT_LT(peakDb(out.right), 12.0);
        }
        // "Vyzz" tames the loop.
        EXPECT_TRUE(rig.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
        EXPECT_NEAR(flanger->feedbackGain(), 0.85f, 1e-6f);
    }
}


// Feedback from 0 to its top at one frame while the delay glides from a
// fast, deep sweep to a slow, shallow one: 2.32 where the settings held
// peak at 0.5 and 0.11.
TEST(VintageFlanger, APresetChangeToFullFeedbackStaysWithinItsSettings) {
    const std::vector<float> a = {0, 0.1270791f, 1, 0, 0.7287515f};
    const std::vector<float> b = {1, 0.6483047f, 0, 1, 0.886288f};
    const StereoSignal in = sineSignal(4096 * 6, 22050.0, 997.0, 0.5f, 0.5);
    const auto [peak, held] =
        settingChangePeaks(createFunction("VintageFlanger"), {22050.0f, 4096}, in, wholeSetting(b), wholeSetting(a), 8192);
    EXPECT_LE(peak, 2.0f * held) << "held " << held;  // within 6 dB
}

} // namespace

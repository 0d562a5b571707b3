// RotarySpeaker: rotor acceleration, the horn voicing's rows and tables at
// high rates, width and mix, and the parked rotors of "Stop".

#include <gtest/gtest.h>

#include <cmath>

#include "modules/effects/modulation/RotarySpeaker.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

TEST(RotarySpeaker, SlowToFastBringsTheHornUpInASecondAndTheDrumInFour) {
    EffectRig rig(createFunction("RotarySpeaker"), 44100.0f, 441);
    rig.module->setParameter(0, 0.0f);  // Slow
    rig.prepare();
    auto* rotary = dynamic_cast<Rux::Vy::RotarySpeaker*>(rig.module.get());
    rig.render(noiseSignal(22050, 0.3f));
    EXPECT_NEAR(rotary->hornRevolutionsPerSecond(), 0.85f, 0.02f);
    EXPECT_NEAR(rotary->drumRevolutionsPerSecond(), 1.42f, 0.02f);
    rig.module->setParameter(0, 1.0f);  // Fast: 6.52 and 5.77 revolutions per second
    double hornArrives = -1.0, drumArrives = -1.0;
    size_t frames = 0;
    rig.render(noiseSignal(44100 * 6, 0.3f), 0, nullptr, [&](size_t position) {
        frames = position;
        const double t = static_cast<double>(position) / 44100.0;
        if (hornArrives < 0.0 && rotary->hornRevolutionsPerSecond() > 0.98f * 6.52f) hornArrives = t;
        if (drumArrives < 0.0 && rotary->drumRevolutionsPerSecond() > 0.98f * 5.77f) drumArrives = t;
    });
    EXPECT_NEAR(hornArrives, 1.0, 0.2);
    EXPECT_NEAR(drumArrives, 3.6, 0.5);
}

TEST(RotarySpeaker, HighRatesRunTheHornLatticeOnSixRows) {
    const std::pair<float, float> cases[] = {{88200.0f, -0.486413f}, {96000.0f, -0.470516f}, {44100.0f, -0.486413f}};
    for (auto [rate, firstCoefficient] : cases) {
        EffectRig rig(createFunction("RotarySpeaker"), rate, 512);
        rig.module->setParameter(8, 1.0f);  // model B voices the horn through the lattice
        rig.prepare();
        auto* rotary = dynamic_cast<Rux::Vy::RotarySpeaker*>(rig.module.get());
        EXPECT_EQ(rotary->latticeRows(), rate > 64000.0f ? 6 : 3) << rate;
        EXPECT_FLOAT_EQ(rotary->latticeCoefficients()[0], firstCoefficient) << rate;
        const StereoSignal out = rig.render(noiseSignal(static_cast<size_t>(rate), 0.5f));
        EXPECT_TRUE(allFinite(out.left));
        EXPECT_GT(rmsDb(out.left), -40.0);
    }
}

TEST(RotarySpeaker, ZeroWidthGivesIdenticalChannelsAndZeroMixTheInput) {
    const StereoSignal in = noiseSignal(44100, 0.5f, 14);
    {
        EffectRig rig(createFunction("RotarySpeaker"), 44100.0f, 256);
        rig.module->setParameter(6, 0.0f);
        rig.prepare();
        const StereoSignal out = rig.render(in);
        // The same wet mix on both sides (the dry parts differ by rounding only).
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out.left[i], out.right[i], 1e-6f) << i;
    }
    {
        EffectRig rig(createFunction("RotarySpeaker"), 44100.0f, 256);
        rig.module->setParameter(7, 0.0f);
        rig.prepare();
        const StereoSignal out = rig.render(in);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
}

TEST(RotarySpeaker, StopParksTheRotors) {
    EffectRig rig(createFunction("RotarySpeaker"), 44100.0f, 441);
    rig.prepare();
    rig.render(noiseSignal(44100, 0.3f));
    rig.module->setParameter(0, 0.5f);  // Stop
    rig.render(noiseSignal(44100 * 12, 0.3f));
    auto* rotary = dynamic_cast<Rux::Vy::RotarySpeaker*>(rig.module.get());
    EXPECT_NEAR(rotary->hornPhase(), 2.2f, 0.05f);
    EXPECT_NEAR(rotary->drumPhase(), 0.33f, 0.02f);
    EXPECT_NEAR(rotary->hornRevolutionsPerSecond(), 0.0f, 0.05f);
}

// Preset changes at once, every row, against the two settings held:
// - Crossover from 1600 to 400 Hz with Lo/Hi Balance from 59:41 to all
//   drum: the crossover moved at once and handed the horn the 997 Hz input
//   while the balance (gliding over about 33 ms) still gave the horn its
//   share: 1.13 against 0.279 and 0.074 held (48 kHz, block 1024). The
//   crossover glides with the balance.
// - Model A to model B: model A's voicing hands the crossover about twice
//   the input, inverted, and its states, kept, stepped by three times the
//   input into model B's drum: 1.47 where the settings held play 0.17 and
//   0.5 (96 kHz, block 1024). A change of model starts the voicing, the
//   crossover and the horn's line from rest.
TEST(RotarySpeaker, APresetChangeStaysWithinTheSettingsHeld) {
    struct Case {
        const char* what;
        RenderPace pace;
        std::vector<float> from, to;
        size_t at;
    };
    const Case cases[] = {
        {"crossover with the balance",
         {48000.0f, 1024},
         {1, 0, 0.6291085f, 1, 0.585284f, 1, 0, 0.7531968f, 0.2647786f},
         {0.7201758f, 1, 0, 0, 0, 1, 0.671041f, 1, 0.0474868f},
         3072},
        {"model A to B",
         {96000.0f, 1024},
         {0.5374004f, 0.5260475f, 0, 1, 1, 0.5194861f, 0, 1, 0},
         {0.05386517f, 1, 1, 0, 0, 1, 1, 0, 1},
         6144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t length = c.at + static_cast<size_t>(0.08f * c.pace.rate);
        const StereoSignal in = sineSignal(length, c.pace.rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] = settingChangePeaks(createFunction("RotarySpeaker"), c.pace, in, wholeSetting(c.from),
                                                     wholeSetting(c.to), c.at);
        EXPECT_LE(peak, 2.0f * held) << "held " << held;
    }
}

} // namespace

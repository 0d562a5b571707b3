// Phaser and VintagePhaser: notch counts, still and opposed sweeps, the
// pull toward the song position, mix gains and stability at low rates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "modules/effects/modulation/Phaser.h"
#include "modules/effects/modulation/VintagePhaser.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

TEST(Phaser, StillSweepShowsOneNotchPerPairOfPoles) {
    const size_t fft = 4096;
    for (int poles = 0; poles < 4; ++poles) {
        SCOPED_TRACE(testing::Message() << 2 * (poles + 1) << " poles");
        EffectRig rig(createFunction("Phaser"), 44100.0f, 512);
        rig.module->setParameter(2, 0.0f);  // Depth 0
        rig.module->setParameter(3, 0.0f);  // Feedback 0
        rig.module->setParameter(6, static_cast<float>(poles) / 3.0f);
        rig.prepare();
        const StereoSignal in = noiseSignal(44100 * 2, 0.5f, 8);
        const StereoSignal out = rig.render(in);
        const std::span<const float> x(in.left), y(out.left);
        const auto first = notches(transferDb(x.subspan(4096, 40000), y.subspan(4096, 40000), fft), -20.0);
        const auto second = notches(transferDb(x.subspan(48000, 40000), y.subspan(48000, 40000), fft), -20.0);
        EXPECT_EQ(first.size(), static_cast<size_t>(poles + 1));
        // Held still: the notches stay in their bins.
        EXPECT_EQ(first, second);
    }
}

TEST(Phaser, OffsetOfHalfACycleSweepsTheChannelsInOpposition) {
    auto coefficientCorrelation = [](float offset) {
        EffectRig rig(createFunction("Phaser"), 44100.0f, 64);
        rig.module->setParameter(1, lfoRateValue(2.0f));
        rig.module->setParameter(8, offset);
        rig.prepare();
        auto* phaser = dynamic_cast<Rux::Vy::Phaser*>(rig.module.get());
        // The break frequency on its log scale: ln(1 - coefficient).
        std::vector<float> left, right;
        rig.render(noiseSignal(44100, 0.5f), 0, nullptr, [&](size_t) {
            left.push_back(std::log(1.0f - phaser->coefficient(0)));
            right.push_back(std::log(1.0f - phaser->coefficient(1)));
        });
        return correlation(left, right);
    };
    EXPECT_GT(coefficientCorrelation(0.5f), 0.999);
    EXPECT_LT(coefficientCorrelation(0.0f), -0.95);
    EXPECT_LT(coefficientCorrelation(1.0f), -0.95);
}

TEST(Phaser, SyncedLfoIsPulledToASongPositionJumpAtFourTimesTheErrorPerSecond) {
    const float rate = 44100.0f;
    EffectRig rig(createFunction("Phaser"), rate, 64, 120.0);
    rig.module->setParameter(0, 1.0f);
    rig.module->setParameter(1, 9.0f / 15.0f);  // "4": one cycle per quarter note
    rig.prepare();
    auto* phaser = dynamic_cast<Rux::Vy::Phaser*>(rig.module.get());
    // The song moves on with the blocks, so that the target moves with the LFO.
    double position = 0.0;
    auto render = [&](size_t frames) {
        rig.render(noiseSignal(frames, 0.5f), 0, nullptr, [&](size_t) {
            rig.stream.setSongPosition(&position);
            position += 64.0 * 2.0 / rate;
        });
    };
    render(static_cast<size_t>(rate * 3));
    auto error = [&] {
        const double target = std::fmod(std::fabs(position) * 2.0 + 2.0 * 9.0 / 15.0, 2.0) - 1.0;
        double e = target - phaser->lfoPhase();
        while (e > 1.0) e -= 2.0;
        while (e <= -1.0) e += 2.0;
        return e;
    };
    ASSERT_LT(std::fabs(error()), 0.02);
    position += 0.2;  // a jump of 0.4 phase units
    const double before = error();
    render(static_cast<size_t>(rate / 4));
    EXPECT_NEAR(error() / before, std::exp(-1.0), 0.05);
}

TEST(Phaser, SweepAtItsTopStaysStableBelowFortyFourKilohertz) {
    // At 22.05 kHz the top of the sweep (10 kHz) lies above rate / pi: the
    // stage coefficient is held at -0.9, and the output stays at the input's
    // level, whether the sweep is held at its top or passes through it.
    struct TopCase {
        const char* name;
        float depth, centre, rate;
    };
    const TopCase cases[] = {{"held at the top", 0.0f, 1.0f, 0.5f}, {"swept through it", 1.0f, 0.5f, 0.9f}};
    for (const TopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const float rate = 22050.0f;
        EffectRig rig(createFunction("Phaser"), rate, 256);
        rig.module->setParameter(1, c.rate);
        rig.module->setParameter(2, c.depth);
        rig.module->setParameter(3, 0.0f);  // no feedback: the stages alone
        rig.module->setParameter(5, c.centre);
        rig.module->setParameter(9, 1.0f);  // wet only
        rig.prepare();
        auto* phaser = dynamic_cast<Rux::Vy::Phaser*>(rig.module.get());
        float lowest = 1.0f;
        const StereoSignal in = noiseSignal(static_cast<size_t>(rate), 0.5f, 12);
        const StereoSignal out =
            rig.render(in, 0, nullptr, [&](size_t) { lowest = std::min(lowest, phaser->coefficient(0)); });
        EXPECT_TRUE(allFinite(out.left));
        EXPECT_LT(lowest, -0.85f);  // the top was reached
        EXPECT_GE(lowest, -0.9f - 1e-4f);
        EXPECT_NEAR(rmsDb(out.left), rmsDb(in.left), 1.0);
    }
}

TEST(VintagePhaser, HalfMixGainsAndDepthZeroHoldsTheStagesStill) {
    EffectRig rig(createFunction("VintagePhaser"), 44100.0f, 64);
    rig.module->setParameter(1, 0.0f);
    rig.module->setParameter(6, 0.5f);
    rig.prepare();
    auto* phaser = dynamic_cast<Rux::Vy::VintagePhaser*>(rig.module.get());
    EXPECT_FLOAT_EQ(phaser->wetGain(), 0.75f);
    EXPECT_FLOAT_EQ(phaser->dryGain(), 0.75f);
    rig.render(noiseSignal(4410, 0.5f));
    const float still = phaser->leftCoefficient();
    // The default model: 1000 Hz at Depth 0.
    EXPECT_NEAR(still, 2.0f * 3.14159265f * 1000.0f / 44100.0f - 1.0f, 2e-3f);
    rig.render(noiseSignal(44100, 0.5f), 0, nullptr,
               [&](size_t) { ASSERT_NEAR(phaser->leftCoefficient(), still, 1e-5f); });
}

TEST(VintagePhaser, EveryModelStaysFiniteAtLowRates) {
    for (int model = 0; model < 4; ++model) {
        for (float rate : {22050.0f, 44100.0f}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " at " << rate);
            EffectRig rig(createFunction("VintagePhaser"), rate, 256);
            rig.module->setParameter(1, 1.0f);
            rig.module->setParameter(2, 1.0f);
            rig.module->setParameter(5, static_cast<float>(model) / 3.0f);
            rig.module->setParameter(0, 1.0f);
            rig.prepare();
            auto* phaser = dynamic_cast<Rux::Vy::VintagePhaser*>(rig.module.get());
            float highest = -1.0f;
            const StereoSignal out = rig.render(noiseSignal(static_cast<size_t>(rate * 2), 1.0f), 0, nullptr,
                                                [&](size_t) { highest = std::max(highest, phaser->leftCoefficient()); });
            EXPECT_TRUE(allFinite(out.left));
            EXPECT_LT(peakDb(out.left), 20.0);
            // The stages stay stable all-passes: top below rate / pi.
            EXPECT_LT(highest, 0.91f);
        }
    }
}

// Depth lowered with Mix (full wet to dry) at once, Deep at full Feedback:
// the new Depth moved the sweep onto the 997 Hz input within 64 samples
// while the wet was still falling, and the resonance rang there: 2.99
// against 0.27 and 0.5 held (48 kHz, block 1024). A new Depth now waits
// for the wet to fall; the way back (wet rising) takes it at once.
TEST(VintagePhaser, DepthChangedWithMixLoweredWaitsForTheWetToFall) {
    const std::vector<float> wet = {0, 1, 1, 0, 0, 0.4360179f, 1};
    const std::vector<float> dry = {0, 0.2579424f, 1, 0, 0, 0.4510025f, 0};
    const size_t at = 11264;
    const StereoSignal in = sineSignal(at + 4800, 48000.0, 997.0, 0.5f, 0.5);
    for (const auto& [from, to] : {std::pair{&wet, &dry}, std::pair{&dry, &wet}}) {
        const auto [peak, held] = settingChangePeaks(createFunction("VintagePhaser"), {48000.0f, 1024}, in,
                                                     wholeSetting(*from), wholeSetting(*to), at);
        EXPECT_LE(peak, 1.5f * held) << "Mix " << (*from)[6] << " to " << (*to)[6] << ", held " << held;
    }
}

// Full feedback and mix to none of either while the sweep moves down to
// the bottom: 3.29 where the settings held peak at 0.47 and 0.5.
TEST(Phaser, APresetChangeFromFullFeedbackStaysWithinItsSettings) {
    const std::vector<float> a = {0, 0.1151463f, 0, 0, 0.2125004f, 0, 0, 0.2336497f, 0, 0};
    const std::vector<float> b = {0, 1, 0.4305857f, 1, 0, 0.4375134f, 0.103122f, 0.7038484f, 0, 0.9253517f};
    const StereoSignal in = sineSignal(4096 * 6, 22050.0, 997.0, 0.5f, 0.5);
    const auto [peak, held] =
        settingChangePeaks(createFunction("Phaser"), {22050.0f, 4096}, in, wholeSetting(b), wholeSetting(a), 8192);
    EXPECT_LE(peak, 2.0f * held) << "held " << held;  // within 6 dB
}

} // namespace

// A setting held from prepare with the input faded in over 2 ms: the
// stages started at a coefficient of 0 (a plain delay) and glided to the
// sweep over the first segment, and with Stone at Feedback 66 % the loop
// rang there: 1.02 in the first 60 ms where the setting plays 0.157 after
// (22.05 kHz, block 64).
TEST(VintagePhaser, StartsWhereItsSweepStands) {
    const std::vector<float> setting = {0.8664205f, 0, 0.6584063f, 0.4245125f, 0.410596f, 0.4980316f, 0.7518235f};
    const float rate = 22050.0f;
    StereoSignal in = sineSignal(4096, rate, 997.0, 0.5f, 0.5);
    const size_t fade = static_cast<size_t>(0.002f * rate), start = 1344;
    for (size_t i = 0; i < fade; ++i) {
        in.left[i] *= static_cast<float>(i) / static_cast<float>(fade);
        in.right[i] *= static_cast<float>(i) / static_cast<float>(fade);
    }
    const StereoSignal out = renderMoves(createFunction("VintagePhaser"), {rate, 64}, in, wholeSetting(setting), {});
    const float steady = signalPeak(out, start);
    EXPECT_LE(signalPeak(out, 0, start), 2.0f * steady) << "steady " << steady;
}

// A model change between Tron and the four-stage models, after a path A to
// B and back: the new chain took the states the other one left and the
// other model's feedback, and rang far above both settings: Tron to Vibe at
// once, 2.95 where the settings held play 0.47 and 0.66 (192 kHz, block
// 1024); Ninety to Tron row by row, 3.97 where they play 0.45 and 0.5
// (44.1 kHz, block 1024).
TEST(VintagePhaser, AModelChangeStartsTheNewChainFromRest) {
    struct Case {
        RenderPace pace;
        std::vector<float> a, b, c;
        size_t toB, toA, toC;
        bool rowByRow;
    };
    const Case cases[] = {
        {{192000.0f, 1024},
         {0, 1, 0.6469924f, 0, 0, 1, 1},
         {1, 0.7919858f, 1, 1, 1, 1, 1},
         {0.3356121f, 0.06573687f, 0, 0, 0.66039f, 0, 0.6844691f},
         12288, 27648, 43008, false},
        {{44100.0f, 1024},
         {0.02288888f, 1, 1, 0.2865078f, 0, 0.6730857f, 1},
         {1, 0, 1, 0, 0.6577654f, 1, 1},
         {0, 0.7254555f, 0, 0, 0, 1, 1},
         3072, 14336, 24576, true},
    };
    const int32_t order[] = {1, 6, 2, 0, 5, 4, 3};  // one row a block
    const auto create = createFunction("VintagePhaser");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pace);
        const size_t length = c.toC + 16 * static_cast<size_t>(c.pace.block);
        const StereoSignal in = sineSignal(length, c.pace.rate, 997.0, 0.5f, 0.5);
        std::vector<RowMove> moves;
        for (const auto& [at, to] : {std::pair{c.toB, &c.b}, std::pair{c.toA, &c.a}, std::pair{c.toC, &c.c}})
            for (size_t k = 0; k < 7; ++k)
                moves.push_back({at + (c.rowByRow ? static_cast<size_t>(c.pace.block) * k : 0), order[k],
                                 (*to)[static_cast<size_t>(order[k])]});
        const float held = std::max(signalPeak(renderMoves(create, c.pace, in, wholeSetting(c.a), {}), c.toC),
                                    signalPeak(renderMoves(create, c.pace, in, wholeSetting(c.c), {}), c.toC));
        const float peak = signalPeak(renderMoves(create, c.pace, in, wholeSetting(c.a), moves), c.toC);
        EXPECT_LE(peak, 2.0f * held) << "held " << held;
    }
}

// Feedback from 0 to full with the wet falling by a hair (Mix 100 % to
// 93 %), 8 poles to 4 and the low cut lowered (48 kHz, block 4096): the
// sweep waited for the wet to fall while the feedback rose under it, and
// rang at 2.31 where the settings held play 0.53 and 0.25. A rising
// feedback now waits with the sweep.
TEST(Phaser, RisingFeedbackWaitsWithTheSweep) {
    const std::vector<float> a = {0.07913449f, 1, 0.8756981f, 0, 1, 0, 0.8258614f, 0, 0.1290323f, 1};
    const std::vector<float> b = {0.612476f,  0, 0, 1, 1, 0.1911069f, 0.1938231f, 0.6398816f, 0.0934782f,
                                  0.9286782f};
    const StereoSignal in = sineSignal(4096 * 4, 48000.0, 997.0, 0.5f, 0.5);
    const auto [peak, held] =
        settingChangePeaks(createFunction("Phaser"), {48000.0f, 4096}, in, wholeSetting(a), wholeSetting(b), 4096);
    EXPECT_LE(peak, 2.5f * held) << "held " << held;  // within 8 dB
}

// The low cut lowered from 1 kHz to 47 Hz at full feedback, 6 poles to 2
// and the sweep from 10 kHz to 100 Hz (block 7): the low cut's state, full
// of the 997 Hz tone, fell at the new cut's slow rate as a step into the
// loop, and the stages rang on it: 8.24 where the settings held play 1.49
// and 1.33 (96 kHz), 6.52 where they play 1.27 and 1.24 (192 kHz).
TEST(Phaser, ALowerLowCutTakesItsStateAlong) {
    const std::vector<float> from = {0, 0, 0, 1, 1, 1, 0.6465957f, 0.6068301f, 0.3970153f, 1};
    const std::vector<float> to = {1, 0.2915128f, 0, 1, 0.2178411f, 0, 0.006775109f, 0.287759f, 1, 0.967803f};
    for (float rate : {96000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        const size_t at = static_cast<size_t>(rate * 0.1f) / 7 * 7;
        const StereoSignal in = sineSignal(at + static_cast<size_t>(rate * 0.08f), rate, 997.0, 0.5f, 0.5);
        const auto [peak, held] =
            settingChangePeaks(createFunction("Phaser"), {rate, 7}, in, wholeSetting(from), wholeSetting(to), at);
        EXPECT_LE(peak, 4.0f * held) << "held " << held;  // within 12 dB
    }
}

// TapeDelay on rendered audio (wow and flutter off unless said): the default
// echo time, half speed, a synced time halved into the tape, "Vyzz", the
// continuous mix law, the tape rate at 96 kHz, a stopped tape and the high
// cut moved down while the tape plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "framework/ruxTypes.h"
#include "modules/effects/delays/TapeDelay.h"
#include "tests/modules/effects/delays/DelayTestSupport.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"

namespace tape_delay_tests {
namespace {

using namespace rux::test;
using namespace rux::test::delays;
using Rux::Vy::TapeDelay;
using Row = TapeDelay::Row;
using Head = TapeDelay::HeadField;

const float kRates[] = {44100.0f, 48000.0f};

std::unique_ptr<EffectRig> tapeRig(float rate, double tempo = 120.0) {
    auto rig = std::make_unique<EffectRig>(createFunction("TapeDelay"), rate, 512, tempo);
    rig->module->setParameter(Row::Flutter, 0.0f);
    rig->module->setParameter(Row::Wow, 0.0f);
    return rig;
}

// Seconds from an impulse to the loudest sample of its first echo.
double firstEchoSeconds(EffectRig& rig, double longest) {
    settle(rig);
    const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(longest * rig.sampleRate)));
    // Past the dry impulse and the record stage's own ringing.
    const auto from = static_cast<size_t>(0.01 * rig.sampleRate);
    return static_cast<double>(peakFrame(out.left, from, out.size())) / rig.sampleRate;
}

// Default: only tap 4 on, at the delay D = (3.999 x 0.25^2 + 0.001) x tape
// rate less two cells, about 251 ms; at half speed every delay doubles.
TEST(TapeDelay, DefaultEchoAtAQuarterSecondAndTwiceThatAtHalfSpeed) {
    const double d = 3.999 * 0.0625 + 0.001;
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (float speed : {1.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, speed " << speed);
            const auto owner = tapeRig(rate);
            EffectRig& rig = *owner;
            rig.module->setParameter(Row::Speed, speed);
            rig.prepare();
            EXPECT_NEAR(firstEchoSeconds(rig, 0.6), d / speed, 0.001);
        }
    }
}

// The -6 dB corner of the echo's spectrum: at half speed the tape and its
// band filters pass half the band.
TEST(TapeDelay, HalfSpeedHalvesTheHighCut) {
    auto corner = [](float speed) {
        const auto owner = tapeRig(44100.0f);
        EffectRig& rig = *owner;
        rig.module->setParameter(Row::Speed, speed);
        rig.module->setParameter(Row::Feedback, 0.0f);
        rig.module->setParameter(Row::Mix, 1.0f);
        rig.module->setParameter(Row::Input, 0.3f);  // well below the record stage's clipping
        rig.prepare();
        const StereoSignal in = noiseSignal(44100 * 4, 0.5f, 3);
        const StereoSignal out = rig.render(in);
        const size_t fft = 4096;
        const auto db = modulation::transferDb(std::span(in.left).subspan(44100), std::span(out.left).subspan(44100), fft);
        const double binHz = 44100.0 / fft;
        double pass = 0.0;
        int n = 0;
        for (auto k = static_cast<size_t>(200.0 / binHz); k < static_cast<size_t>(600.0 / binHz); ++k, ++n) pass += db[k];
        pass /= n;
        for (auto k = static_cast<size_t>(600.0 / binHz); k < db.size(); ++k)
            if (db[k] < pass - 6.0) return static_cast<double>(k) * binHz;
        return 0.0;
    };
    const double full = corner(1.0f);
    const double half = corner(0.5f);
    ASSERT_GT(half, 0.0);
    EXPECT_NEAR(full / half, 2.0, 0.2);
}

TEST(TapeDelay, EightQuartersAtSixtyBpmAreHalvedTwiceToTwoSeconds) {
    for (float rate : kRates) {
        SCOPED_TRACE(rate);
        const auto owner = tapeRig(rate, 60.0);
        EffectRig& rig = *owner;
        rig.module->setParameter(Row::Sync, 1.0f);
        rig.module->setParameter(Row::Time, 1.0f);
        rig.prepare();
        EXPECT_EQ(rowText(*rig.module, Row::Time), "8/4");
        EXPECT_EQ(moduleOf<TapeDelay>(rig).delayCells(), 2.0f * rate);
        EXPECT_NEAR(firstEchoSeconds(rig, 2.1), 2.0, 0.001);
    }
}

TEST(TapeDelay, VyzzLimitsEachTapsFeedbackToAQuarter) {
    struct Case {
        float feedback, tapFeedback;  // Feedback, Tap 4 Feedback (normalised)
        float before, after;          // tap 4's feedback target
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.7f, 0.25f},
        {0.5f, 1.0f, 0.35f, 0.25f},
        {1.0f, 0.6f, 0.14f, 0.14f},   // at or below 0.25: stays
        {1.0f, 0.0f, -0.7f, -0.7f},   // negative: stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.feedback << " " << c.tapFeedback);
        const auto owner = tapeRig(44100.0f);
        EffectRig& rig = *owner;
        rig.module->setParameter(Row::Feedback, c.feedback);
        rig.module->setParameter(TapeDelay::headRow(3, Head::HeadFeedback), c.tapFeedback);
        rig.prepare();
        auto& tape = moduleOf<TapeDelay>(rig);
        EXPECT_NEAR(tape.headFeedbackTarget(3), c.before, 1e-6f);
        EXPECT_TRUE(rig.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
        EXPECT_NEAR(tape.headFeedbackTarget(3), c.after, 1e-6f);
    }
}

// Below Mix 0.5 the wet gain is 8 Out^2 M^2, which meets the 2 Out^2 of the
// upper half at 0.5: the echo's level runs on through the middle instead of
// stepping by 6 dB, and Mix 0.5 and 1 keep their gains.
TEST(TapeDelay, TheWetLevelRunsOnThroughTheMiddleOfMix) {
    auto echoLevel = [](float mix) {
        const auto owner = tapeRig(44100.0f);
        EffectRig& rig = *owner;
        rig.module->setParameter(Row::Mix, mix);
        rig.prepare();
        settle(rig);
        const StereoSignal out = rig.render(impulseSignal(13000));
        return amplitudeToDb(peakWithin(out.left, 441, out.size()));
    };
    const double middle = echoLevel(0.5f);
    EXPECT_NEAR(echoLevel(0.499f) - middle, 40.0 * std::log10(0.998), 0.01);
    EXPECT_GT(echoLevel(0.495f) - middle, -0.2);
    EXPECT_NEAR(echoLevel(0.49f) - middle, 40.0 * std::log10(0.98), 0.02);
    EXPECT_NEAR(echoLevel(0.25f) - middle, 40.0 * std::log10(0.5), 0.05);
    EXPECT_NEAR(echoLevel(1.0f) - middle, 0.0, 0.01);
    // Output 0.5: Out^2 = 0.25.
    struct Gains {
        float mix, dry, wet;
    };
    for (const Gains& g : {Gains{0.0f, 1.0f, 0.0f}, Gains{0.25f, 1.0f, 0.125f}, Gains{0.5f, 1.0f, 0.5f},
                           Gains{0.75f, 0.5f, 0.5f}, Gains{1.0f, 0.0f, 0.5f}}) {
        SCOPED_TRACE(g.mix);
        const auto owner = tapeRig(44100.0f);
        owner->module->setParameter(Row::Mix, g.mix);
        auto& tape = moduleOf<TapeDelay>(*owner);
        EXPECT_FLOAT_EQ(tape.dryTarget(), g.dry);
        EXPECT_FLOAT_EQ(tape.wetGain(), g.wet);
    }
}

TEST(TapeDelay, AtNinetySixKilohertzTheTapeMovesHalfACellASample) {
    const auto owner = tapeRig(96000.0f);
    owner->prepare();
    auto& tape = moduleOf<TapeDelay>(*owner);
    EXPECT_EQ(tape.tapeRate(), 48000.0f);
    EXPECT_EQ(tape.tapeLength(), 192000);
    EXPECT_EQ(tape.speedTarget(), 0.5f);
}

TEST(TapeDelay, AStoppedTapeNeverReportsSilence) {
    const auto owner = tapeRig(44100.0f);
    EffectRig& rig = *owner;
    rig.module->setParameter(Row::Speed, 0.0f);
    rig.prepare();
    rig.render(noiseSignal(4410, 0.5f));
    std::vector<uint32_t> flags;
    rig.render(StereoSignal(44100 * 5), BlockFlags::InputSilent, &flags);
    for (uint32_t f : flags) EXPECT_FALSE(f & BlockFlags::OutputSilent);
}

// High Cut moved from its top to its bottom while a hot recording plays (Tape
// Input +12 dB on noise, Low Cut open): the band filters glide down to the
// new cut-off; taken at once on their old states they rang at up to 6.4
// times the echo's level (2.03 against 0.317, 22.05 kHz, block 7, speed 0.25).
TEST(TapeDelay, MovingTheHighCutDownStaysWithinTheEchoLevel) {
    const RenderPace paces[] = {{22050.0f, 7}, {22050.0f, 512}, {48000.0f, 64}};
    for (const RenderPace& pace : paces) {
        for (float speed : {0.25f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << pace << ", speed " << speed);
            const auto at = static_cast<size_t>(0.2 * pace.rate);
            const StereoSignal in = noiseSignal(2 * at, 0.5f, 5);
            const std::vector<RowMove> held = {{0, Row::Time, 0.05f}, {0, Row::Speed, speed}, {0, Row::Input, 1.0f},
                                               {0, Row::Lowpass, 1.0f}, {0, Row::Highpass, 0.0f}, {0, Row::Mix, 1.0f},
                                               {0, Row::Flutter, 0.0f}};
            const StereoSignal out = renderMoves(createFunction("TapeDelay"), pace, in, held, {{at, Row::Lowpass, 0.0f}});
            const float before = std::max(peakWithin(out.left, at / 2, at), peakWithin(out.right, at / 2, at));
            const float after = std::max(peakWithin(out.left, at, 2 * at), peakWithin(out.right, at, 2 * at));
            EXPECT_LT(after, 1.5f * before);
        }
    }
}

} // namespace
} // namespace tape_delay_tests

// FrequencyShifter: single-sideband suppression across the band, the ring
// modulator's equal sidebands, the stopped oscillator, a click-free mode
// change, and the feedback loop: bounded wherever the oscillator stops, with
// its gain kept through the audible band, and raised without a ring.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "modules/effects/modulation/FrequencyShifter.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"
#include "tests/modules/effects/roster/Roster.h"
#include "tests/support/SettingSwitch.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

// Freq row value for hz (0.01..10000 Hz, exponential).
float shifterFrequency(double hz) { return static_cast<float>(std::log(hz / 0.01) / std::log(1e6)); }

double peakOf(const StereoSignal& out) { return std::max(peakMagnitude(out.left), peakMagnitude(out.right)); }

StereoSignal shifted(float mode, double carrier, double rate = 44100.0) {
    EffectRig rig(createFunction("FrequencyShifter"), static_cast<float>(rate), 512);
    rig.module->setParameter(0, mode);
    rig.module->setParameter(1, shifterFrequency(100.0));
    rig.prepare();
    const StereoSignal out = rig.render(sineSignal(static_cast<size_t>(rate), rate, carrier, 0.5f));
    StereoSignal steady(out.size() / 2);
    std::copy(out.left.end() - static_cast<long>(steady.size()), out.left.end(), steady.left.begin());
    std::copy(out.right.end() - static_cast<long>(steady.size()), out.right.end(), steady.right.begin());
    return steady;
}

TEST(FrequencyShifter, OneSidebandAtLeastSixtyDecibelsAboveTheOther) {
    double worst = 1e9;
    for (double rate : {44100.0, 48000.0}) {
        for (double carrier : {150.0, 300.0, 1000.0, 3000.0, 8000.0, 15000.0}) {
            SCOPED_TRACE(testing::Message() << carrier << " Hz at " << rate);
            const StereoSignal up = shifted(0.0f, carrier, rate);
            const double upper = magnitudeAtFrequency(up.left, rate, carrier + 100.0);
            const double lower = magnitudeAtFrequency(up.left, rate, carrier - 100.0);
            EXPECT_NEAR(upper, -6.0, 0.5);
            EXPECT_GT(upper - lower, 60.0);
            worst = std::min(worst, upper - lower);
            // Down moves it the other way; Stereo puts down on the left, up on the right.
            const StereoSignal down = shifted(1.0f / 3.0f, carrier, rate);
            EXPECT_GT(magnitudeAtFrequency(down.left, rate, carrier - 100.0) -
                          magnitudeAtFrequency(down.left, rate, carrier + 100.0),
                      60.0);
            const StereoSignal stereo = shifted(1.0f, carrier, rate);
            EXPECT_GT(magnitudeAtFrequency(stereo.left, rate, carrier - 100.0) -
                          magnitudeAtFrequency(stereo.left, rate, carrier + 100.0),
                      60.0);
            EXPECT_GT(magnitudeAtFrequency(stereo.right, rate, carrier + 100.0) -
                          magnitudeAtFrequency(stereo.right, rate, carrier - 100.0),
                      60.0);
        }
    }
    std::printf("[ figures  ] FrequencyShifter: other sideband at least %.1f dB down from 150 Hz to 15 kHz\n", worst);
}

TEST(FrequencyShifter, UpAndDownGivesBothSidebandsEqual) {
    const StereoSignal ring = shifted(2.0f / 3.0f, 1000.0);
    const double upper = magnitudeAtFrequency(ring.left, 44100.0, 1100.0);
    const double lower = magnitudeAtFrequency(ring.left, 44100.0, 900.0);
    EXPECT_NEAR(upper, lower, 0.2);
    EXPECT_LT(magnitudeAtFrequency(ring.left, 44100.0, 1000.0), upper - 60.0);
}

TEST(FrequencyShifter, FrequencyBelowAMillionthOfTheRateStopsTheOscillator) {
    EffectRig rig(createFunction("FrequencyShifter"), 44100.0f, 256);
    rig.module->setParameter(1, shifterFrequency(0.04));  // below 0.0441 Hz
    rig.prepare();
    rig.render(noiseSignal(4096, 0.5f));
    auto* shifter = dynamic_cast<Rux::Vy::FrequencyShifter*>(rig.module.get());
    const uint32_t phase = shifter->oscillatorPhase();
    rig.render(noiseSignal(44100, 0.5f));
    EXPECT_EQ(shifter->oscillatorPhase(), phase);
    rig.module->setParameter(1, shifterFrequency(0.05));
    rig.render(noiseSignal(4096, 0.5f));
    EXPECT_NE(shifter->oscillatorPhase(), phase);
}

TEST(FrequencyShifter, AModeChangeFadesOutAndInWithoutAClick) {
    EffectRig rig(createFunction("FrequencyShifter"), 44100.0f, 64);
    rig.module->setParameter(1, shifterFrequency(100.0));
    rig.prepare();
    auto* shifter = dynamic_cast<Rux::Vy::FrequencyShifter*>(rig.module.get());
    const StereoSignal in = sineSignal(44100, 44100.0, 1000.0, 0.5f);
    float lowestMix = 1.0f;
    int32_t modeAtEnd = -1;
    const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
        if (position == 22016) rig.module->setParameter(0, 1.0f / 3.0f);
        if (position > 22016) lowestMix = std::min(lowestMix, shifter->currentMix());
        modeAtEnd = shifter->currentMode();
    });
    EXPECT_LT(lowestMix, 0.01f);
    EXPECT_EQ(modeAtEnd, 1);
    EXPECT_NEAR(shifter->currentMix(), 1.0f, 1e-3f);
    // No step larger than the shifted and the dry sine make on their own.
    const double slope = 2.0 * 3.14159265 * 1100.0 * 0.5 / 44100.0;
    EXPECT_LT(maxSampleStep(std::span(out.left).subspan(20000, 8000)), 1.5 * slope);
}

// Feedback with the oscillator brought almost to a stop (10 Hz, then
// 0.01 Hz, where it stands): whatever phase it stops at, the loop must not
// run away. Each case moves at several phases of the oscillator, in Up and
// in Stereo, and the render must stay within 6 dB of the louder of the two
// settings held from prepare on the same input.
struct StopCase {
    float rate;
    int32_t block;
    bool sine;        // a 440 Hz sine at full scale, else full-scale noise
    float feedback;
    size_t firstMove; // frame of the first move; each later phase one block on
    size_t moveStep;  // frames between the phases tried
};

class FeedbackAtStop : public testing::TestWithParam<StopCase> {};

TEST_P(FeedbackAtStop, StaysWithinTheHeldSettingsAtEveryPhase) {
    const StopCase c = GetParam();
    const auto frames = static_cast<size_t>(3.0f * c.rate);
    const StereoSignal in = c.sine ? sineSignal(frames, c.rate, 440.0, 1.0f, 0.5) : noiseSignal(frames, 1.0f, 9);
    auto render = [&](float mode, float freq, size_t moveAt) {
        EffectRig rig(createFunction("FrequencyShifter"), c.rate, c.block);
        rig.module->setParameter(0, mode);
        rig.module->setParameter(1, freq);
        rig.module->setParameter(2, c.feedback);
        rig.module->setParameter(3, 1.0f);
        rig.prepare();
        return peakOf(rig.render(in, 0, nullptr, [&](size_t at) {
            if (at == moveAt) rig.module->setParameter(1, 0.0f);
        }));
    };
    for (float mode : {0.0f, 1.0f}) {
        const double held = std::max(render(mode, 0.5f, frames), render(mode, 0.0f, frames));
        for (size_t k = 0; k < 6; ++k) {
            const size_t at = c.firstMove + k * c.moveStep;
            const double peak = render(mode, 0.5f, at);
            EXPECT_LE(peak, 2.0 * held) << (mode == 0.0f ? "Up" : "Stereo") << ", move at frame " << at
                                         << ": peak " << peak << ", held " << held;
        }
    }
}

// At 48 kHz the 10 Hz oscillator turns a tenth of a cycle per 448 frames; at
// 192 kHz a fifth of one per 4096-frame block.
INSTANTIATE_TEST_SUITE_P(FrequencyShifter, FeedbackAtStop,
                         testing::Values(StopCase{48000.0f, 64, false, 1.0f, 52288, 448},
                                         StopCase{44100.0f, 7, false, 1.0f, 52290, 441},
                                         StopCase{192000.0f, 4096, true, 0.7f, 196608, 4096},
                                         StopCase{192000.0f, 4096, true, 0.8f, 196608, 4096},
                                         StopCase{192000.0f, 4096, true, 0.9f, 196608, 4096},
                                         StopCase{192000.0f, 4096, true, 1.0f, 196608, 4096}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             const StopCase& c = info.param;
                             return (testing::Message() << static_cast<int>(c.rate) << "HzBlock" << c.block
                                                        << (c.sine ? "Sine" : "Noise") << "Feedback"
                                                        << static_cast<int>(std::lround(100.0f * c.feedback)))
                                 .GetString();
                         });

// Feedback keeps its gain through the audible band: a sine shifted up by
// 100 Hz at Feedback 100 % comes back as a series of partials 100 Hz apart,
// each 0.95 times the one before (-0.45 dB; the DC blocker adds up to
// +0.02 dB), from the bottom of the band to the top.
TEST(FrequencyShifter, FeedbackPartialsFallByTheFeedbackGain) {
    for (double rate : {48000.0, 192000.0}) {
        for (double carrier : {1000.0, 15000.0}) {
            SCOPED_TRACE(testing::Message() << carrier << " Hz at " << rate);
            EffectRig rig(createFunction("FrequencyShifter"), static_cast<float>(rate), 256);
            rig.module->setParameter(1, shifterFrequency(100.0));
            rig.module->setParameter(2, 1.0f);
            rig.prepare();
            const StereoSignal out = rig.render(sineSignal(static_cast<size_t>(rate), rate, carrier, 0.25f));
            const std::span<const float> steady(out.left.data() + out.size() / 2, out.size() / 2);
            for (int k = 1; k <= 5; ++k) {
                const double step = magnitudeAtFrequency(steady, rate, carrier + 100.0 * (k + 1)) -
                                    magnitudeAtFrequency(steady, rate, carrier + 100.0 * k);
                EXPECT_NEAR(step, 20.0 * std::log10(0.95), 0.05) << "partial " << k + 1;
            }
        }
    }
}

// A preset arriving one row per block onto a running shifter: Mode
// (Stereo to Up), Freq (10 kHz to its floor, where the oscillator stands
// wherever it is), Mix (78 % to 25 %), then Feedback (0 to 100 %). With the
// oscillator standing at a third or two thirds of its cycle, Feedback raised
// at once set the loop's low end ringing at 2.7 on a 997 Hz sine at half
// scale, where either setting held plays at most 0.5; the render must stay
// within 12 dB (4 x) of the louder, at each of the three phases the 10 kHz
// oscillator stops at on these block starts.
TEST(FrequencyShifter, FeedbackRaisedAtAStandingOscillatorStaysWithinTheSettingsHeld) {
    const float rate = 192000.0f;
    const int32_t block = 64;
    const size_t length = 20480, changeAt = 3840;
    const StereoSignal in = sineSignal(length, rate, 997.0, 0.5f, 0.5);
    const auto create = createFunction("FrequencyShifter");
    const std::vector<RowMove> before = {{0, 0, 1.0f}, {0, 1, 1.0f}, {0, 2, 0.0f}, {0, 3, 0.7787713f}};
    const std::vector<RowMove> after = {{0, 0, 0.0f}, {0, 1, 0.0f}, {0, 2, 1.0f}, {0, 3, 0.2515031f}};
    const RenderPace pace{rate, block};
    for (size_t phase = 0; phase < 3; ++phase) {
        const size_t at = changeAt + phase * static_cast<size_t>(block);
        // Mode, Freq, Mix, Feedback: one a block.
        std::vector<RowMove> moves;
        for (int32_t row : {0, 1, 3, 2})
            moves.push_back({at + moves.size() * static_cast<size_t>(block), row, after[static_cast<size_t>(row)].value});
        const float held = std::max(signalPeak(renderMoves(create, pace, in, before, {}), at),
                                    signalPeak(renderMoves(create, pace, in, after, {}), at));
        const float peak = signalPeak(renderMoves(create, pace, in, before, moves), at);
        EXPECT_LE(peak, 4.0f * held) << "rows from frame " << at << ": peak " << peak << ", held " << held;
    }
}

// Back from Up & Down with the oscillator standing (Freq at its floor,
// Feedback 100 %, full wet) to Down at 1450 Hz and Mix 0: the mode change
// fades the wet out, and Freq taken at once swept the old mode's loop
// through another tuning on the way out (that mode at the new Freq holds
// at 3.72): 2.89 against 0.5 and 0.17 held (192 kHz, block 64). Freq now
// comes with the new mode.
TEST(FrequencyShifter, FreqWaitsForTheModeChangesFadeOut) {
    const float rate = 192000.0f;
    const RenderPace pace{rate, 64};
    const std::vector<RowMove> a = {{0, 0, 0.2206183f}, {0, 1, 0.8608661f}, {0, 2, 0.5492721f}, {0, 3, 0.0f}};
    const std::vector<RowMove> b = {{0, 0, 0.6837977f}, {0, 1, 0.0f}, {0, 2, 1.0f}, {0, 3, 1.0f}};
    const size_t toB = 11520, back = 26880;
    const StereoSignal in = sineSignal(back + 7680, rate, 997.0, 0.5f, 0.5);
    std::vector<RowMove> moves;
    for (RowMove m : b) moves.push_back({toB, m.row, m.value});
    for (RowMove m : a) moves.push_back({back, m.row, m.value});
    const auto create = createFunction("FrequencyShifter");
    const float held = std::max(signalPeak(renderMoves(create, pace, in, a, {}), back),
                                signalPeak(renderMoves(create, pace, in, b, {}), back));
    const float peak = signalPeak(renderMoves(create, pace, in, a, moves), back);
    EXPECT_LE(peak, 2.0f * held) << "held " << held;
}

// A preset change at once from Up at 0.42 Hz, Feedback 100 %, full wet to
// Up at 10 kHz, Feedback 80 %, Mix 0 (192 kHz, block 7): Freq is taken at
// once, and with the feedback gliding down as slowly as it rises the loop
// was retuned while it still ran near 0.95 and was still heard: 3.31 where
// the settings held play 0.5 and 0.42. The render must stay within 12 dB
// (4 x) of the louder.
TEST(FrequencyShifter, FreqRetunedAsFeedbackFallsStaysWithinTheSettingsHeld) {
    const RenderPace pace{192000.0f, 7};
    const std::vector<RowMove> a = {{0, 0, 0.0f}, {0, 1, 0.2696615f}, {0, 2, 1.0f}, {0, 3, 1.0f}};
    const std::vector<RowMove> b = {{0, 0, 0.0f}, {0, 1, 1.0f}, {0, 2, 0.7965636f}, {0, 3, 0.0005493332f}};
    const size_t at = 11522;  // on a block start
    const StereoSignal in = sineSignal(at + 15360, pace.rate, 997.0, 0.5f, 0.5);
    const ChangePeaks p = settingChangePeaks(createFunction("FrequencyShifter"), pace, in, a, b, at);
    EXPECT_LE(p.peak, 4.0f * p.louderHeld) << "peak " << p.peak << ", held " << p.louderHeld;
}

// A preset change at once that lowers Feedback and moves Freq: the feedback
// falls within 1 ms whatever the block, and the oscillator keeps its old
// frequency until it has, so the loop is not retuned while it still runs
// near the old feedback. Spread over a block of 4096 frames the fall took
// 186 ms at 22.05 kHz (2.21 where the settings held play 0.29 and 0.50);
// retuned by 10 kHz during the 1 ms fall, a loop ringing at 9.2 played 19.4
// (block 7). The render must stay within the preset-change bound of the
// louder setting held (12 dB, at most +24 dBFS).
struct FallCase {
    float rate;
    int32_t block;
    std::vector<RowMove> a, b;
};

class FeedbackFall : public testing::TestWithParam<FallCase> {};

TEST_P(FeedbackFall, FreqFollowsTheFallAndStaysWithinTheSettingsHeld) {
    const FallCase& c = GetParam();
    const RenderPace pace{c.rate, c.block};
    const size_t at = 4096;  // on a block start at either block
    const StereoSignal in = sineSignal(at + static_cast<size_t>(0.2f * c.rate), c.rate, 997.0, 0.5f, 0.5);
    const ChangePeaks p = settingChangePeaks(createFunction("FrequencyShifter"), pace, in, c.a, c.b, at);
    EXPECT_LE(p.peak, switchBound(p.louderHeld)) << "peak " << p.peak << ", held " << p.louderHeld;
}

INSTANTIATE_TEST_SUITE_P(
    FrequencyShifter, FeedbackFall,
    testing::Values(
        // Stereo standing at 95 % feedback to 10 kHz without feedback.
        FallCase{22050.0f, 4096, {{0, 0, 1.0f}, {0, 1, 0.0f}, {0, 2, 1.0f}, {0, 3, 1.0f}},
                 {{0, 0, 1.0f}, {0, 1, 1.0f}, {0, 2, 0.0f}, {0, 3, 1.0f}}},
        // Up standing at 95 % feedback, ringing at 9.7, to 10 kHz dry.
        FallCase{44100.0f, 4096, {{0, 0, 0.0f}, {0, 1, 0.0f}, {0, 2, 1.0f}, {0, 3, 0.9227576f}},
                 {{0, 0, 0.0f}, {0, 1, 1.0f}, {0, 2, 0.0f}, {0, 3, 0.0f}}},
        // Down the same at block 7, to 10 kHz at 30 % wet.
        FallCase{44100.0f, 7, {{0, 0, 0.4656819f}, {0, 1, 0.0f}, {0, 2, 1.0f}, {0, 3, 0.8749352f}},
                 {{0, 0, 0.4111759f}, {0, 1, 1.0f}, {0, 2, 0.0f}, {0, 3, 0.300119f}}}));

} // namespace


/*
 * Drives the delay effect through EffectRig and checks its output against formulas worked out in
 * the tests: echo spacing and sides, feedback ratio, ping-pong taps, filter corners, mix, the
 * input fade-in, crossfades, tempo changes, silence flags, clearing, in-place buffers and
 * stability. echoRig builds a delay whose output is echoes only and whose input has already faded
 * in. findEchoes reads impulse responses back as a list of spikes. lowPassGain and coefficientFor
 * model the one-pole filters so that measured gains can be compared with exact values. Most tests
 * rebuild their rig for each case so that no state carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <span>

#include "framework/ruxPluginInterfaces.h"
#include "instrument/dsp/DravoDelay.h"
#include "tests/instrument/dsp/EffectTestRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::DravoDelay;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// One spike found by findEchoes: its frame, its channel and its signed sample value.
struct Echo {
    size_t frame;
    int channel;  // 0 left, 1 right
    float amplitude;
};

// Single-sample spikes above threshold, in time order.
std::vector<Echo> findEchoes(const StereoSignal& s, size_t from, float threshold) {
    std::vector<Echo> echoes;
    // At each frame left is tested before right, so the list is ordered by frame and then by
    // channel; the threshold tests the magnitude, but amplitude keeps its sign.
    for (size_t i = from; i < s.size(); ++i) {
        if (std::fabs(s.left[i]) > threshold) echoes.push_back({i, 0, s.left[i]});
        if (std::fabs(s.right[i]) > threshold) echoes.push_back({i, 1, s.right[i]});
    }
    return echoes;
}

// Maps a step index to the normalised Time value, so step 0 gives 0.0 and the last step gives 1.0.
float syncedTime(int step) { return static_cast<float>(step) / (DravoDelay::kNumSyncedSteps - 1); }

// A delay with only its echoes at the output, no filtering at the top and the
// lowest low cut, and an input that has faded in.
std::unique_ptr<EffectRig> echoRig(float sampleRate, double tempo, bool pingPong, bool synced, float time,
                                   float feedback) {
    // Blocks of 512 frames; the tempo only matters to synced times.
    auto rig = std::make_unique<EffectRig>(Rux::Vy::createDravoDelay, sampleRate, 512, tempo);
    auto& m = *rig->module;
    m.setParameter(DravoDelay::Mode, pingPong ? 1.0f : 0.0f);
    m.setParameter(DravoDelay::Sync, synced ? 1.0f : 0.0f);
    m.setParameter(DravoDelay::Time, time);
    m.setParameter(DravoDelay::Feedback, feedback);
    m.setParameter(DravoDelay::LowCut, 0.0f);
    m.setParameter(DravoDelay::HighCut, 1.0f);
    m.setParameter(DravoDelay::Mix, 1.0f);
    rig->prepare();
    // One second of silence is enough for the fade-in that InputFadesInAfterPrepare measures, so
    // the first impulse a test feeds comes back at full level.
    rig->renderSilence(static_cast<size_t>(sampleRate));  // input gain fades in
    return rig;
}

// Response of the one-pole low-pass y += (x - y) k at angular frequency w.
double lowPassGain(double k, double w) {
    // Evaluates k / (1 - (1 - k) z^-1) at z^-1 = e^(-jw); at w = 0 this is k / k = 1, so the
    // filter passes DC at unity.
    const std::complex<double> z1 = std::polar(1.0, -w);
    return std::abs(k / (1.0 - (1.0 - k) * z1));
}

double coefficientFor(double frequency, double sampleRate) {
    // Coefficient as a polynomial in q = f / fs, about 2πq for small q; for example 1 kHz at 48
    // kHz gives q = 0.02083 and a coefficient of about 0.1234.
    const double q = frequency / sampleRate;
    return ((q * q - q) * 17.7 + 6.2831855) * q;
}

TEST(DravoDelay, SyncedEchoesRepeatAtHalfTheListedLengthAndChangeSides) {
    struct Case {
        const char* name;
        float sampleRate;
        double tempo;
        int step;
        size_t halfLength;  // expected echo interval in frames
    };
    const Case cases[] = {
        {"\"1\" at 120 BPM is a quarter note", 44100.0f, 120.0, 9, 22050},
        {"\"8D\" at 120 BPM", 44100.0f, 120.0, 8, 16537},
        {"\"16\" at 48 kHz", 48000.0f, 120.0, 3, 6000},
        {"\"2T\" at 96 kHz, 140 BPM", 96000.0f, 140.0, 10, 54857},
        {"\"8/4\" repeats every eight beats", 44100.0f, 120.0, 19, 176400},
        {"\"8/4\" longer than the line is halved", 22050.0f, 60.0, 19, 88200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Synced time with feedback 0.4 and mono mode, so each echo switches channel.
        auto rig = echoRig(c.sampleRate, c.tempo, false, true, syncedTime(c.step), 0.4f);
        // Room for four echo intervals plus a margin, enough to collect the four spikes checked
        // below.
        StereoSignal in(c.halfLength * 4 + 1000);
        in.left[10] = 1.0f;
        const StereoSignal out = rig->render(in);
        // The search starts one frame after the impulse, and the 0.05 threshold ignores filter
        // ringing.
        const auto echoes = findEchoes(out, 11, 0.05f);
        ASSERT_GE(echoes.size(), 4u);
        // The line holds trunc(b / 2) frames between a side and the other;
        // a left echo is read one frame later than a right one.
        const double b = rig->stream.getSamplesPerBeat() * DravoDelay::kSyncedLengthBeats[c.step];
        double lineLength = 2.0 * std::floor(c.sampleRate * 12.0);
        double halved = b;
        while (2.0 * std::trunc(halved) > lineLength) halved *= 0.5;
        const auto h = static_cast<size_t>(halved / 2);
        EXPECT_NEAR(static_cast<double>(h), static_cast<double>(c.halfLength), 1.0);
        // The feedback formula at 0.4: (1 - 0.6²)·0.98 = 0.6272 per echo.
        const float feedback = (1.0f - 0.6f * 0.6f) * 0.98f;
        for (size_t j = 0; j < 4; ++j) {
            // The offset (j + 2) / 2 uses integer division and grows by one every two echoes; with
            // h = 22050 the expected frames are 22059, 44109, 66158 and 88208.
            EXPECT_EQ(echoes[j].frame, 10 + (j + 1) * h - (j + 2) / 2);
            // A left impulse comes back right, then left, then right...
            EXPECT_EQ(echoes[j].channel, j % 2 == 0 ? 1 : 0);
            // The first echo comes back at unity, because Mix is 1 and the input has faded in;
            // each later echo is one more factor of the feedback.
            EXPECT_NEAR(echoes[j].amplitude, std::pow(feedback, static_cast<float>(j)), 0.01f);
        }
    }
}

TEST(DravoDelay, FeedbackGivesTheEchoRatioOfItsFormula) {
    for (float v : {0.0f, 0.4f, 0.75f, 1.0f}) {
        SCOPED_TRACE(v);
        // Step 3 at 48 kHz spaces the echoes 6000 frames apart, so 40000 frames hold several of
        // them.
        auto rig = echoRig(48000.0f, 120.0, false, true, syncedTime(3), v);
        StereoSignal in(40000);
        in.left[0] = 1.0f;
        const auto echoes = findEchoes(rig->render(in), 1, 0.05f);
        // For example 0.4 gives 0.6272, 1.0 gives 0.98 and 0.0 gives exactly 0, which leaves only
        // the first echo.
        const float expected = (1.0f - (1.0f - v) * (1.0f - v)) * 0.98f;
        ASSERT_FALSE(echoes.empty());
        if (expected == 0.0f) {
            EXPECT_EQ(echoes.size(), 1u);
            continue;
        }
        ASSERT_GE(echoes.size(), 4u);
        for (size_t j = 1; j < 4; ++j)
            EXPECT_NEAR(echoes[j].amplitude / echoes[j - 1].amplitude, expected, expected * 0.005f);
    }
}

TEST(DravoDelay, PingPongPlaysTheShortTapRightAndTheLongTapLeft) {
    // Unsynced 0.3: b = (3999 * 0.09 + 1) ms = 17323 frames at 48 kHz.
    auto rig = echoRig(48000.0f, 120.0, true, false, 0.3f, 0.4f);
    StereoSignal in(60000);
    in.left[100] = 1.0f;  // the line is fed in mono: (left + right) / 2
    const auto echoes = findEchoes(rig->render(in), 101, 0.05f);
    ASSERT_GE(echoes.size(), 4u);
    const float fb = (1.0f - 0.6f * 0.6f) * 0.98f;
    // The short tap lies at trunc(17323 / 2) = 8661 frames and plays on the right, the long tap at
    // 17323 on the left; each carries half the left impulse because of the mono feed, and the
    // second round is scaled by fb.
    const Echo expected[] = {
        {100 + 8661, 1, 0.5f}, {100 + 17323, 0, 0.5f}, {100 + 17323 + 8661, 1, 0.5f * fb}, {100 + 2 * 17323, 0, 0.5f * fb}};
    for (size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(echoes[j].frame, expected[j].frame) << j;
        EXPECT_EQ(echoes[j].channel, expected[j].channel) << j;
        EXPECT_NEAR(echoes[j].amplitude, expected[j].amplitude, 0.005f) << j;
    }
}

TEST(DravoDelay, FilterCornersFollowTheirCoefficientFormula) {
    struct Case {
        int parameter;
        float value;
        double corner;  // Hz
    };
    // High cut corners span 1 kHz·20^v, from 1 kHz to 20 kHz; low cut corners span 20 Hz·50^v,
    // from 20 Hz to 1 kHz.
    const Case cases[] = {
        {DravoDelay::HighCut, 0.0f, 1000.0},
        {DravoDelay::HighCut, 0.5f, 1000.0 * std::sqrt(20.0)},
        {DravoDelay::HighCut, 0.8f, 1000.0 * std::pow(20.0, 0.8)},
        {DravoDelay::LowCut, 0.2f, 20.0 * std::pow(50.0, 0.2)},  // the product's 43.7 Hz
        {DravoDelay::LowCut, 0.6f, 20.0 * std::pow(50.0, 0.6)},
        {DravoDelay::LowCut, 1.0f, 1000.0},
    };
    const double rate = 48000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        // One short echo of a steady sine (no feedback): the filters' response.
        auto rig = echoRig(static_cast<float>(rate), 120.0, false, false, 0.0f, 0.0f);
        // Only the filter under test moves; the other keeps echoRig's setting, so the low cut is
        // at 0 and the high cut at 1.
        rig->module->setParameter(c.parameter, c.value);
        const StereoSignal in = rux::test::sineSignal(96000, rate, c.corner, 0.5f);
        const StereoSignal out = rig->render(in);
        // Measures only the second second, when the single echo and both filters have settled.
        const std::span<const float> steady(out.left.data() + 48000, 48000);
        const double measured = rux::test::magnitudeAtFrequency(steady, rate, c.corner) - rux::test::amplitudeToDb(0.5);

        const double w = 2.0 * std::numbers::pi * c.corner / rate;
        // A high cut that isn't under test is modelled as coefficient 1, for which lowPassGain is
        // 1 at every frequency.
        const double highCut = c.parameter == DravoDelay::HighCut ? coefficientFor(c.corner, rate) : 1.0;
        const double lowCut =
            coefficientFor(c.parameter == DravoDelay::LowCut ? c.corner : 20.0, rate);
        // The band is the high cut's output less its own low-pass: (1 - LP) of HC.
        const std::complex<double> z1 = std::polar(1.0, -w);
        // The factor (1 - z1) is zero at w = 0, so the band removes DC completely.
        const double band = std::abs((1.0 - lowCut) * (1.0 - z1) / (1.0 - (1.0 - lowCut) * z1));
        const double expected = 20.0 * std::log10(lowPassGain(highCut, w) * band);
        EXPECT_NEAR(measured, expected, 0.1);
        // The test takes the corner frequency itself as its input frequency, so the formula should
        // put the response within 0.75 dB of -3 dB there.
        EXPECT_NEAR(measured, -3.0, 0.75);  // the formula puts the corner near its frequency
    }
}

TEST(DravoDelay, HighCutAboveNinetyNinePercentLeavesTheTopUnfiltered) {
    auto rig = echoRig(48000.0f, 120.0, false, false, 0.0f, 0.0f);
    // At 0.995 a 15 kHz sine must come through within 0.05 dB, which is no loss at all from a high
    // cut.
    rig->module->setParameter(DravoDelay::HighCut, 0.995f);
    const StereoSignal in = rux::test::sineSignal(48000, 48000.0, 15000.0, 0.5f);
    const StereoSignal out = rig->render(in);
    const std::span<const float> steady(out.left.data() + 24000, 24000);
    EXPECT_NEAR(rux::test::magnitudeAtFrequency(steady, 48000.0, 15000.0), rux::test::amplitudeToDb(0.5), 0.05);
}

TEST(DravoDelay, MixZeroPassesTheInputAndMixOnePassesOnlyEchoes) {
    auto rig = echoRig(44100.0f, 120.0, false, true, syncedTime(8), 0.7f);
    // The rig was prepared at Mix 1, so this change starts a crossfade towards dry.
    rig->module->setParameter(DravoDelay::Mix, 0.0f);
    const StereoSignal in = rux::test::noiseSignal(44100, 0.5f, 7);
    rig->render(in);  // the mix change crossfades
    const StereoSignal out = rig->render(in);
    // Bit-exact equality: with Mix at 0 the echoes circulating at feedback 0.7 must add nothing at
    // all.
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);


    auto wetRig = echoRig(44100.0f, 120.0, false, true, syncedTime(8), 0.7f);
    StereoSignal impulse(20000);
    impulse.left[5] = 1.0f;
    impulse.right[5] = 1.0f;
    const StereoSignal wet = wetRig->render(impulse);
    // With Mix at 1 the dry impulse at frame 5 must not reach the output.
    EXPECT_NEAR(wet.left[5], 0.0f, 1.0e-6f);
    EXPECT_NEAR(wet.right[5], 0.0f, 1.0e-6f);
    // Both channels carry 1, so the mono feed is (1 + 1) / 2 = 1 and the first echo peaks at 0 dB.
    EXPECT_NEAR(rux::test::peakDb(wet.left), 0.0, 0.1);  // the echo itself
}

TEST(DravoDelay, InputFadesInAfterPrepare) {
    EffectRig rig(Rux::Vy::createDravoDelay, 44100.0f, 512);
    rig.module->setParameter(DravoDelay::Mode, 0.0f);
    rig.module->setParameter(DravoDelay::HighCut, 1.0f);
    rig.module->setParameter(DravoDelay::Mix, 1.0f);
    // No silence is rendered after prepare, so the first impulse meets the input gain while it is
    // still fading in.
    rig.prepare();
    StereoSignal in(44100 * 2);
    in.left[100] = 1.0f;    // first block: input gain still low
    in.left[44100] = 1.0f;  // one second later: faded in
    // The low threshold of 0.01 lets the faint echo of the first impulse be found.
    const auto echoes = findEchoes(rig.render(in), 0, 0.01f);
    ASSERT_GE(echoes.size(), 2u);
    EXPECT_GT(echoes[0].amplitude, 0.0f);
    EXPECT_LT(echoes[0].amplitude, 0.2f);
    float late = 0.0f;
    for (const Echo& e : echoes)
        if (e.frame > 44100) late = std::max(late, e.amplitude);
    EXPECT_NEAR(late, 1.0f, 0.01f);
}

TEST(DravoDelay, EveryChangeIsCrossfadedWithoutClicks) {
    struct Case {
        const char* name;
        int parameter;
        float from;
        float to;
    };
    const Case cases[] = {
        {"time, unsynced", DravoDelay::Time, 0.3f, 0.5f},
        {"time, synced", DravoDelay::Time, syncedTime(6), syncedTime(9)},
        {"feedback", DravoDelay::Feedback, 0.2f, 0.95f},
        {"mix", DravoDelay::Mix, 0.1f, 0.9f},
        {"mode on", DravoDelay::Mode, 0.0f, 1.0f},
        {"mode off", DravoDelay::Mode, 1.0f, 0.0f},
        {"sync off", DravoDelay::Sync, 1.0f, 0.0f},
    };
    const double rate = 48000.0;
    const double frequency = 330.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig rig(Rux::Vy::createDravoDelay, static_cast<float>(rate), 256);
        auto& m = *rig.module;
        m.setParameter(DravoDelay::Mode, 0.0f);
        // Only the unsynced time case, marked by from == 0.3, turns Sync off; every other case
        // runs synced.
        m.setParameter(DravoDelay::Sync, c.parameter == DravoDelay::Time && c.from == 0.3f ? 0.0f : 1.0f);
        m.setParameter(DravoDelay::Time, syncedTime(6));
        m.setParameter(DravoDelay::Feedback, 0.6f);
        m.setParameter(DravoDelay::Mix, 0.5f);
        // Written after the common settings so that the parameter under test starts at its from
        // value.
        m.setParameter(c.parameter, c.from);
        rig.prepare();
        // A steady stereo sine; the echoes are sines of the same frequency, so
        // without a click no step can exceed the slope of the output's peak.
        const StereoSignal in = rux::test::sineSignal(static_cast<size_t>(rate * 3), rate, frequency, 0.25f, 1.0);
        const size_t change = static_cast<size_t>(rate * 2);
        // 96000 is a multiple of the 256-frame block, so the hook fires exactly at a block start.
        const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
            if (position == change) m.setParameter(c.parameter, c.to);
        });
        for (const auto* channel : {&out.left, &out.right}) {
            // The window starts one block before the change and runs for half a second, which
            // covers the whole crossfade.
            const std::span<const float> after(channel->data() + change - 256, static_cast<size_t>(rate) / 2);
            const double peak = std::pow(10.0, rux::test::peakDb(after) / 20.0);
            // A sine of peak A changes by at most 2πf/fs·A per sample, about 0.0432·A at 330 Hz
            // and 48 kHz; a click would exceed 1.2 times this.
            const double slope = 2.0 * std::numbers::pi * frequency / rate * peak;
            EXPECT_LT(rux::test::maxSampleStep(after), 1.2 * slope);
        }
    }
}

TEST(DravoDelay, TimeChangesCrossfadeOverOneThirtySecondOrOneLongBlock) {
    // 1/32 s at 44.1 kHz is 1378 frames: three blocks of 512, or one of 4096.
    for (auto [block, blocks] : {std::pair{512, 3}, std::pair{4096, 1}}) {
        SCOPED_TRACE(block);
        EffectRig rig(Rux::Vy::createDravoDelay, 44100.0f, block);
        // The cast gives access to shortDistance, which isn't part of the module interface.
        auto* delay = static_cast<DravoDelay*>(rig.module.get());
        delay->setParameter(DravoDelay::Sync, 0.0f);
        delay->setParameter(DravoDelay::Time, 0.3f);
        rig.prepare();
        // One block at the old time, so before reads the settled distance.
        rig.renderSilence(static_cast<size_t>(block));
        const int32_t before = delay->shortDistance();
        delay->setParameter(DravoDelay::Time, 0.6f);
        // With 512-frame blocks the first two blocks, 1024 frames, still fall short of the
        // 1378-frame fade; with 4096 frames this loop never runs.
        for (int b = 1; b < blocks; ++b) {
            rig.renderSilence(static_cast<size_t>(block));
            EXPECT_EQ(delay->shortDistance(), before);
        }
        rig.renderSilence(static_cast<size_t>(block));
        // Time 0.6 squared is 0.36: (3999·0.36 + 1) ms at 44.1 kHz is 63532.2 frames, and
        // 2·trunc(b / 2) - 1 is 63531.
        const double b = (3999.0 * 0.36 + 1.0) * 0.001 * 44100.0;
        EXPECT_EQ(delay->shortDistance(), 2 * static_cast<int32_t>(b / 2) - 1);
    }
}

// Hosts divide their blocks anywhere, and every parameter change or tempo
// change cuts one: the input's fade-in after a prepare, every crossfade (one
// that a change meets while it runs and the one that follows it included)
// and a tempo change render the same samples whatever the block lengths.
TEST(DravoDelay, WhereTheBlocksFallChangesNoSample) {
    const StereoSignal in = rux::test::noiseSignal(40000, 0.5f, 7);
    // The Mix change falls 600 frames after the Time change, while that crossfade is still
    // running; the Mode change comes one frame after the tempo change.
    const std::vector<rux::test::ChangeAt> changes{
        {2000, [](EffectRig& r) { r.module->setParameter(DravoDelay::Time, syncedTime(9)); }},
        {2600, [](EffectRig& r) { r.module->setParameter(DravoDelay::Mix, 0.8f); }},
        {8000, [](EffectRig& r) { r.setTempo(90.0); }},
        {8001, [](EffectRig& r) { r.module->setParameter(DravoDelay::Mode, 1.0f); }},
        {15000, [](EffectRig& r) { r.module->setParameter(DravoDelay::Feedback, 0.9f); }},
    };
    auto render = [&](int32_t length) {
        EffectRig rig(Rux::Vy::createDravoDelay, 44100.0f, 512);
        rig.module->setParameter(DravoDelay::Mode, 0.0f);
        rig.module->setParameter(DravoDelay::Time, syncedTime(6));
        rig.module->setParameter(DravoDelay::Feedback, 0.6f);
        rig.module->setParameter(DravoDelay::Mix, 0.5f);
        rig.prepare();
        return rux::test::renderCutAt(rig, in, length, changes);
    };
    // Single-frame blocks serve as the reference that every other division must match.
    const StereoSignal single = render(1);
    // Makes sure the right channel carries real signal, so the comparison isn't between two
    // silences.
    EXPECT_GT(rux::test::rmsDb(single.right), -20.0);
    for (const int32_t length : {7, 512, 4096, 0})
        EXPECT_EQ(rux::test::firstDifference(single, render(length)), in.size()) << "blocks of " << length;
}

TEST(DravoDelay, TempoChangeWhileSyncedMovesTheEchoes) {
    auto rig = echoRig(44100.0f, 120.0, false, true, syncedTime(9), 0.4f);
    auto* delay = static_cast<DravoDelay*>(rig->module.get());
    // At 120 BPM step 9 gives a half length of 22050 frames, so 2·22050 - 1 = 44099.
    EXPECT_EQ(delay->shortDistance(), 2 * 22050 - 1);
    rig->stream.setTempo(60.0);
    // The delay is told of the tempo change, then a 4096-frame block lets the crossfade finish.
    delay->transportChanged(TransportFlags::TempoChanged, 0.0);
    rig->renderSilence(4096);
    // At 60 BPM a beat is twice as long, which doubles the half length to 44100.
    EXPECT_EQ(delay->shortDistance(), 2 * 44100 - 1);

    // A tempo of 0 has no beat length: the echoes stay where they are.
    rig->stream.setTempo(0.0);
    delay->transportChanged(TransportFlags::TempoChanged, 0.0);
    rig->renderSilence(4096);
    EXPECT_EQ(delay->shortDistance(), 2 * 44100 - 1);
}

TEST(DravoDelay, SilentInputKeepsEchoesComingThenReportsSilence) {
    // Echoes every 0.5 s, longer than the base tail of 0.2 s.
    auto rig = echoRig(44100.0f, 120.0, false, true, syncedTime(9), 0.0f);
    StereoSignal impulse(512);
    impulse.left[0] = 1.0f;
    rig->render(impulse);
    std::vector<uint32_t> flags;
    // Every block is flagged as silent input, and the output flags are recorded block by block.
    const StereoSignal out = rig->render(StereoSignal(44100 * 4), BlockFlags::InputSilent, &flags);
    const auto echoes = findEchoes(out, 0, 0.05f);
    ASSERT_FALSE(echoes.empty());
    // The echo arrives 22049 frames after the impulse at frame 0, one frame short of h as for a
    // right echo, and 512 of those frames were already rendered.
    EXPECT_NEAR(static_cast<double>(echoes[0].frame), 22049.0 - 512.0, 1.0);
    EXPECT_EQ(echoes[0].channel, 1);
    // Silent input alone must not mark the first block silent while an echo is still in the line;
    // the last block, after the tail has ended, must be marked silent.
    EXPECT_FALSE(flags.front() & BlockFlags::OutputSilent);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
}

TEST(DravoDelay, ClearRequestEmptiesTheLine) {
    auto rig = echoRig(44100.0f, 120.0, false, true, syncedTime(9), 0.5f);
    // An id other than kClearDataId is refused.
    EXPECT_FALSE(rig->module->setData(9, nullptr, 0));
    StereoSignal impulse(512);
    impulse.left[0] = 1.0f;
    rig->render(impulse);
    EXPECT_TRUE(rig->module->setData(DravoDelay::kClearDataId, nullptr, 0));
    const StereoSignal out = rig->renderSilence(44100 * 2);
    // Two seconds below -100 dB despite feedback 0.5 show that the circulating echo was removed.
    EXPECT_LT(rux::test::peakDb(out.left), -100.0);
    EXPECT_LT(rux::test::peakDb(out.right), -100.0);
}

// The line is cleared only where something was written, but a prepare after
// echoes ran still starts from silence, and so does a clear request after a
// prepare at the same rate.
TEST(DravoDelay, PrepareAgainAfterEchoesStartsFromSilence) {
    for (const bool clearToo : {false, true}) {
        auto rig = echoRig(44100.0f, 120.0, true, true, syncedTime(9), 0.8f);
        StereoSignal impulse(512);
        impulse.left[0] = 1.0f;
        rig->render(impulse);
        // Half a second of silence so that echoes at feedback 0.8 are circulating when prepare
        // comes.
        rig->renderSilence(22050);
        auto fresh = echoRig(44100.0f, 120.0, true, true, syncedTime(9), 0.8f);
        for (auto* r : {rig.get(), fresh.get()}) {
            // Both rigs get the same steps, with and without a clear request.
            r->prepare();
            if (clearToo) {
                EXPECT_TRUE(r->module->setData(DravoDelay::kClearDataId, nullptr, 0));
            }
        }
        // Sample for sample what a delay that never echoed gives.
        const StereoSignal out = rig->renderSilence(44100 * 3);
        const StereoSignal quiet = fresh->renderSilence(44100 * 3);
        EXPECT_LT(rux::test::peakDb(out.left), -100.0);
        EXPECT_LT(rux::test::peakDb(out.right), -100.0);
        EXPECT_EQ(out.left, quiet.left);
        EXPECT_EQ(out.right, quiet.right);
        // A new impulse must then give identical output too, so the rest of the state matches, not
        // just the line.
        const StereoSignal a = rig->render(impulse);
        const StereoSignal b = fresh->render(impulse);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST(DravoDelay, InPlaceProcessingMatchesSeparateBuffers) {
    auto separate = echoRig(44100.0f, 120.0, true, true, syncedTime(5), 0.6f);
    auto inPlace = echoRig(44100.0f, 120.0, true, true, syncedTime(5), 0.6f);
    const StereoSignal in = rux::test::noiseSignal(20000, 0.5f, 3);
    const StereoSignal expected = separate->render(in);
    StereoSignal buffer = in;
    // The same channel array serves as input and output.
    float* channels[2] = {buffer.left.data(), buffer.right.data()};
    for (int32_t pos = 0; pos < 20000; pos += 500) {
        uint32_t flags = 0;
        // Blocks of 500 frames, not echoRig's 512, so this also depends on block placement
        // changing no sample.
        inPlace->module->process({channels, channels, 500, &flags, pos});
    }
    EXPECT_EQ(buffer.left, expected.left);
    EXPECT_EQ(buffer.right, expected.right);
}

TEST(DravoDelay, SyncSwitchesTheTimeTypeOfThisInstanceOnly) {
    EffectRig a(Rux::Vy::createDravoDelay, 44100.0f, 512);
    EffectRig b(Rux::Vy::createDravoDelay, 44100.0f, 512);
    a.module->setParameter(DravoDelay::Sync, 0.0f);
    // a is switched to unsynced; b keeps its default.
    const auto* unsyncedType = a.module->getParameterInfo(DravoDelay::Time)->type;
    const auto* syncedType = b.module->getParameterInfo(DravoDelay::Time)->type;
    EXPECT_NE(unsyncedType, syncedType);
    // The default table carries the synced type, so only instance a changed type.
    EXPECT_EQ(DravoDelay::defaultParameterTable()[DravoDelay::Time].type, syncedType);
    char text[zpParameterType::kTextBufferSize];
    syncedType->getValueText(text, sizeof text, 0.44f);
    EXPECT_STREQ(text, "8D");
    unsyncedType->getValueText(text, sizeof text, 0.44f);
    // The unsynced value 0.44 reads as (3999·0.44² + 1) ms = 775.2, shown as 775.
    EXPECT_STREQ(text, "775");
    EXPECT_EQ(a.module->getNumParameters(true), 7);
    EXPECT_STREQ(a.module->getParameterInfo(DravoDelay::Mode)->displayName, "Delay Ping-Pong");
}

TEST(DravoDelay, StaysFiniteBoundedAndAllocationFreeForAllSettings) {
    // A fixed seed makes the random settings and automation the same on every run.
    rux::platform::Random random(11);
    for (float rate : {22050.0f, 44100.0f, 96000.0f, 192000.0f}) {
        for (int32_t block : {1, 64, 512, 4096}) {
            for (int set = 0; set < 4; ++set) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block << ", set " << set);
                EffectRig rig(Rux::Vy::createDravoDelay, rate, block, 97.0);
                // Set 0 puts every parameter at 0, set 1 at 1, and sets 2 and 3 use random values.
                auto value = [&] { return set == 0 ? 0.0f : set == 1 ? 1.0f : random.nextUnit(); };
                for (int p = 0; p < DravoDelay::kNumParameters; ++p) rig.module->setParameter(p, value());
                rig.prepare();
                const StereoSignal in = rux::test::noiseSignal(static_cast<size_t>(rate) / 2, 0.25f, 5);
                StereoSignal out(in.size());
                const EffectRig::BlockHook automation = [&](size_t position) {
                    // Random automation of everything along the way.
                    if (set >= 2 && position % 8192 < static_cast<size_t>(block))
                        rig.module->setParameter(static_cast<int32_t>(random.next() % 7), random.nextUnit());
                };
                // Counts only the allocations made during the render; setup is outside the scope.
                rux::test::AllocationScope scope;
                rig.renderInto(in, out, 0, nullptr, automation);
                EXPECT_EQ(scope.allocations(), 0u);
                EXPECT_TRUE(rux::test::allFinite(out.left) && rux::test::allFinite(out.right));
                // A peak below +30 dB is the bound on growth for these settings.
                EXPECT_LT(rux::test::peakDb(out.left), 30.0);
                EXPECT_LT(rux::test::peakDb(out.right), 30.0);
            }
        }
    }
}

TEST(DravoDelay, FullFeedbackWithoutTopFilteringStaysBounded) {
    // The shortest echo at full feedback, the highest low cut and no high cut,
    // at the lowest rate: hundreds of trips around the loop.
    EffectRig rig(Rux::Vy::createDravoDelay, 22050.0f, 512);
    // A HighCut of 0.995 counts as unfiltered, as
    // HighCutAboveNinetyNinePercentLeavesTheTopUnfiltered shows.
    for (auto [p, v] : {std::pair{DravoDelay::Mode, 0.0f}, {DravoDelay::Sync, 0.0f}, {DravoDelay::Time, 0.0f},
                        {DravoDelay::Feedback, 1.0f}, {DravoDelay::LowCut, 1.0f}, {DravoDelay::HighCut, 0.995f},
                        {DravoDelay::Mix, 1.0f}})
        rig.module->setParameter(p, v);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::noiseSignal(22050 * 4, 0.5f, 9));
    EXPECT_TRUE(rux::test::allFinite(out.left));
    EXPECT_LT(rux::test::peakDb(out.left), 30.0);
}

TEST(DravoDelay, HighCutAboveNyquistAtLowRatesStaysStable) {
    EffectRig rig(Rux::Vy::createDravoDelay, 22050.0f, 512);
    // At 22050 Hz the test's coefficient formula gives about 3.46 for 18.8 kHz, which in y += (x -
    // y)k puts the pole at 1 - k ≈ -2.46; the test asks only that the output stays finite and
    // below +30 dB.
    rig.module->setParameter(DravoDelay::HighCut, 0.98f);  // about 18.8 kHz
    rig.module->setParameter(DravoDelay::Feedback, 0.9f);
    rig.module->setParameter(DravoDelay::Mix, 1.0f);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::noiseSignal(22050 * 3, 0.5f, 4));
    EXPECT_TRUE(rux::test::allFinite(out.left));
    EXPECT_LT(rux::test::peakDb(out.left), 30.0);
}

} // namespace

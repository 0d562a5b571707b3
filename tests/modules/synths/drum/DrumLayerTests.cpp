// The drum layers: kick sweep and transposition, modal partials, widths,
// grain counts, one-shot band sets, sample speeds and the tone layer's
// partials.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/modules/synths/drum/DrumTestSupport.h"

using namespace Rux::Vy;
using drumtest::DrumRig;

namespace {

// The rate and the sample period used by layers that are started directly, without a rig.
constexpr float kLayerRate = 48000.0f;
constexpr float kLayerT = 1.0f / kLayerRate;

// A 16-bit stereo table: a sine of the given period on the left, a
// different one on the right.
std::vector<int16_t> stereoSine(int32_t frames, double periodFrames) {
    // Interleaved left/right data. The left channel has amplitude 16000 and the given period. The
    // right has amplitude 8000 and a period 1.3 times longer, so the channels can be told apart.
    std::vector<int16_t> data(static_cast<size_t>(frames) * 2);
    for (int32_t i = 0; i < frames; ++i) {
        data[2 * static_cast<size_t>(i)] = static_cast<int16_t>(16000.0 * std::sin(2.0 * M_PI * i / periodFrames));
        data[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * i / (periodFrames * 1.3)));
    }
    return data;
}

} // namespace

TEST(DrumKickLayer, EqualStartAndBodyDoNotSweepAndTranspositionSparesTheStart) {
    DrumKickSettings s;
    s.startFrequency = 80.0f;
    s.bodyFrequency = 80.0f;
    s.speed = 0.01f;
    DrumKickLayer k{};
    k.start(s, 1.0f, kLayerT, kLayerRate, DrumRecording{});
    // 4800 samples are 0.1 s at 48 kHz.
    for (int i = 0; i < 4800; ++i) k.next();
    EXPECT_FLOAT_EQ(k.frequency, 80.0f);
    EXPECT_FALSE(k.lowLatch);  // the punch weight stays on its 60..100 Hz ramp

    DrumKickSettings t;
    t.startFrequency = 1000.0f;
    t.bodyFrequency = 45.0f;
    DrumKickLayer up{};
    // The second argument to start scales the body frequency: 2.0 turns a 45 Hz body into a 90 Hz
    // target, while the 1000 Hz start frequency is left as it is.
    up.start(t, 2.0f, kLayerT, kLayerRate, DrumRecording{});
    EXPECT_FLOAT_EQ(up.frequency, 1000.0f);
    EXPECT_FLOAT_EQ(up.targetFrequency, 90.0f);
    // The fixed increments are the second and third harmonics of the target, per sample. For
    // example, 2 × 90 / 48000 = 0.00375.
    EXPECT_FLOAT_EQ(up.fixedIncrement2, 2.0f * 90.0f * kLayerT);
    EXPECT_FLOAT_EQ(up.fixedIncrement3, 3.0f * 90.0f * kLayerT);
}

TEST(DrumKickLayer, AnOctaveUpPutsTheTailAtTwiceTheBody) {
    DrumRig d;
    d.allLayersOff();
    d.set("KOn", 1.0f);
    d.set("KFreq", 0.3f);  // 45 Hz
    d.set("KHold", 1.0f);
    const std::vector<float> low = d.playNote(48, 100, 0.6);
    d.rest();
    const std::vector<float> high = d.playNote(60, 100, 0.6);
    // Measures from 0.3 s for 0.2 s, after the start sweep, with a tolerance of 2 percent.
    const double fLow = rux::test::estimateFundamental(std::span(low).subspan(14400, 9600), kLayerRate, 20.0, 400.0);
    const double fHigh = rux::test::estimateFundamental(std::span(high).subspan(14400, 9600), kLayerRate, 20.0, 400.0);
    EXPECT_NEAR(fLow, 45.0, 0.9);
    EXPECT_NEAR(fHigh, 90.0, 1.8);
}

TEST(DrumModalLayer, PartialsSitAtTheKettleRatiosAndTheTenfoldRange) {
    for (bool tenfold : {false, true}) {
        SCOPED_TRACE(tenfold);
        DrumRig d(false);  // the modal layers need no content
        d.allLayersOff();
        d.set("MKtOn", 1.0f);
        d.set("MKtFreq", 0.1f);
        d.set("MKtFreqX10", tenfold ? 1.0f : 0.0f);
        d.set("MKtPitch", 0.0f);
        d.set("MKtDecay", 1.0f);
        d.set("MKtHarmLevel", 1.0f);
        d.set("MKtHarmDamp", 1.0f);
        d.set("MKtHarmHigh", 0.0f);
        d.set("MKtHold", 1.0f);
        const std::vector<float> x = d.playNote(48, 100, 0.5);
        // The base is 127 Hz, or 1270 Hz with the tenfold range. Each kettle partial must stand
        // more than 20 above the magnitude 10 percent higher: 127 × 2.44 ≈ 309.9 Hz is compared
        // with 340.9 Hz.
        const double base = tenfold ? 1270.0 : 127.0;
        EXPECT_NEAR(rux::test::dominantFrequency(x, kLayerRate, base * 0.5, base * 1.2), base, base * 0.01);
        for (double ratio : {1.0, 1.5, 2.0, 2.44, 2.9, 3.35}) {
            const double f = base * ratio;
            EXPECT_GT(rux::test::magnitudeAtFrequency(x, kLayerRate, f),
                      rux::test::magnitudeAtFrequency(x, kLayerRate, f * 1.1) + 20.0) << f;
        }
        // The display follows this instance's range.
        EXPECT_EQ(d.synth->getParameterInfo(46)->type, drumModalFrequencyType(tenfold));
    }
}

TEST(DrumModalLayer, TenfoldRangeOfOneInstanceLeavesAnotherAlone) {
    DrumRig a(false), b(false);
    a.set("MKtFreqX10", 1.0f);
    EXPECT_EQ(a.synth->getParameterInfo(46)->type, drumModalFrequencyType(true));
    EXPECT_EQ(b.synth->getParameterInfo(46)->type, drumModalFrequencyType(false));
    // The shared parameter table keeps the normal range whichever instance switches.
    EXPECT_EQ(drumParameterTable()[46].type, drumModalFrequencyType(false));
}

TEST(DrumLayers, WidthZeroGivesEqualChannels) {
    DrumRig d;
    d.allLayersOff();
    d.set("MKtOn", 1.0f);
    d.set("MKtHarmWidth", 0.0f);
    d.set("MGnOn", 1.0f);
    d.set("MGnWidth", 0.0f);
    d.set("MSm1On", 1.0f);
    d.set("MSm1Width", 0.0f);
    d.playNote(48, 100, 0.3);
    // The peak check makes sure the channels are compared on real sound rather than on silence.
    EXPECT_GT(rux::test::peakDb(d.rig.left()), -40.0);
    EXPECT_EQ(d.rig.left(), d.rig.right());
}

TEST(DrumNoiseLayer, CountModePlaysOneToTenGrainsAndOneShotSetsStopAtTheirEnd) {
    const std::vector<int16_t> table = stereoSine(1000, 50.0);
    DrumBandSet set;
    // Every band points to the same 1000-frame one-shot table. The seed of 3 makes the random
    // grain choices repeatable.
    for (auto& b : set.bands) b = table.data();
    set.frames = 1000;
    set.loop = false;
    rux::platform::Random random(3);
    for (float depth : {0.0f, 1.0f}) {
        DrumNoiseSettings s;
        s.grainMode = 0;
        // Depth 0 gives 1 grain and depth 1 gives 1 + 9 = 10.
        s.grainCount = 1 + static_cast<int32_t>(9.0f * depth);
        s.grainRate = 200.0f;
        s.rateVariation = 0.0f;
        DrumNoiseLayer layer{};
        layer.start(s, set, kLayerT, kLayerRate, random);
        int grains = 1;
        float previous = layer.e;
        for (int i = 0; i < 48000; ++i) {
            float l, r;
            layer.next(l, r);
            // A grain is counted when the envelope e returns to 1.0 from below. The first grain is
            // counted before the loop starts.
            if (layer.e == 1.0f && previous < 1.0f) ++grains;
            previous = layer.e;
        }
        EXPECT_EQ(grains, depth == 0.0f ? 1 : 10);
    }
    // One-shot: 1000 frames at 1.2 frames a sample end after 833 samples.
    DrumNoiseSettings s;
    DrumNoiseLayer layer{};
    layer.start(s, set, kLayerT, kLayerRate, random);
    float l, r;
    for (int i = 0; i < 820; ++i) layer.next(l, r);
    EXPECT_FALSE(layer.ended);
    for (int i = 0; i < 20; ++i) layer.next(l, r);
    EXPECT_TRUE(layer.ended);
}

TEST(DrumSampleLayer, TunePlaysAtOneTwoOrHalfSpeedAtAnyRate) {
    // 441 Hz at 44.1 kHz: 100 frames a cycle.
    const std::vector<int16_t> table = stereoSine(44100, 100.0);
    const DrumRecording recording{table.data(), 44100, 2};
    for (float rate : {48000.0f, 96000.0f}) {
        for (auto [tune, factor] : {std::pair{0.5f, 1.0}, {1.0f, 2.0}, {0.0f, 0.5}}) {
            DrumSampleSettings s;
            // Tune values 0.5, 1.0 and 0.0 map to speeds 1, 2 and 0.5. The expected 441 × factor
            // must hold at both 48 kHz and 96 kHz, so the 44.1 kHz recording is played back
            // relative to the output rate.
            s.speed = tune > 0.5f ? 2.0f * tune : tune + 0.5f;
            s.fadeInMs = 0.0f;
            s.trim = 1.0f;
            s.level = 1.0f;
            s.width = 1.0f;
            DrumSampleLayer layer{};
            layer.start(s, recording, true, 1.0f / rate, rate);
            // A quarter second of output at the current rate.
            std::vector<float> out(static_cast<size_t>(rate / 4));
            for (float& v : out) {
                float r;
                layer.next(1.0f, v, r);
            }
            EXPECT_NEAR(rux::test::estimateFundamental(out, rate, 100.0, 2000.0), 441.0 * factor, 441.0 * factor * 0.01)
                << rate << " " << tune;
        }
    }
    // A one-shot stops at its last frame.
    DrumSampleSettings s;
    DrumSampleLayer once{};
    // A 100-frame recording started as a one-shot, since the third argument is false.
    once.start(s, DrumRecording{table.data(), 100, 2}, false, kLayerT, kLayerRate);
    float l, r;
    for (int i = 0; i < 200; ++i) once.next(1.0f, l, r);
    EXPECT_TRUE(once.ended);
}

TEST(DrumToneLayer, DefaultsSoundAtTheirThreePartials) {
    DrumRig d;
    d.allLayersOff();
    const DrumToneSettings& t = d.synth->voiceSettings().tone;
    d.set("MRmOn", 1.0f);
    d.set("MRmClip", 0.0f);    // no clipping, so the partials stay apart
    d.set("MRmLinDec", 1.0f);  // a long fade-out
    d.set("MRmLP", 1.0f);
    d.set("MRmHP", 0.0f);
    const std::vector<float> x = d.playNote(48, 127, 0.4);
    // The settings are read after the note and must hold partials at 219 Hz, 498 Hz and 994 Hz.
    // Each partial must stand more than 15 above the magnitude 20 percent higher.
    EXPECT_NEAR(t.f1, 219.0f, 0.5f);
    EXPECT_NEAR(t.f1 * t.ratio2, 498.0f, 1.0f);
    EXPECT_NEAR(t.f1 * t.ratio3, 994.0f, 1.5f);
    for (double f : {219.0, 498.0, 994.0})
        EXPECT_GT(rux::test::magnitudeAtFrequency(x, kLayerRate, f), rux::test::magnitudeAtFrequency(x, kLayerRate, f * 1.2) + 15.0) << f;
    EXPECT_EQ(d.rig.left(), d.rig.right());  // mono
}

// The pitch corrector (AutoTune) and the harmonizer: the note rules as pure
// logic, and end to end on rendered tones measured by their fundamental.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "framework/zpParameterType.h"
#include "modules/effects/pitch/AutoTune.h"
#include "modules/effects/pitch/PitchDetector.h"
#include "modules/effects/pitch/VocalHarmonizer.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

double semitones(double f) { return 440.0 * std::pow(2.0, f / 12.0); }
double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

// A voiced tone: a fundamental with falling harmonics, the same on both sides.
StereoSignal voicedTone(size_t frames, double rate, double f0) {
    StereoSignal s(frames);
    for (size_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2.0 * M_PI * f0 * h * static_cast<double>(i) / rate) / h;
        s.left[i] = s.right[i] = static_cast<float>(0.3 * v);
    }
    return s;
}

double fundamentalOfTail(const std::vector<float>& x, double rate, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    return rux::test::estimateFundamental(std::span<const float>(x).subspan(x.size() - n), rate, 60.0, 2000.0);
}

// ---- The corrector's note rules ----

TEST(AutoTuneRules, TargetsForScalesAndBias) {
    struct Case {
        const char* what;
        int scale;
        double sung;         // semitones above A4
        float lastTarget;    // -100: none
        float target;        // expected target offset
    };
    const Case cases[] = {
        {"Chromatic, 0.3 above A", 9, 0.3, -100.0f, -0.3f},
        {"Chromatic, 0.3 below C", 9, 2.7, -100.0f, 0.3f},
        {"Root: C goes down to A", 13, 3.0, -100.0f, -3.0f},
        {"Root: D# goes down to A", 13, 6.0, -100.0f, -6.0f},
        {"Root: E goes up to A", 13, 7.0, -100.0f, 5.0f},
        {"Minor: A# is outside, on to B", 1, 1.0, -100.0f, 1.0f},
        {"midway, tie goes to the nearest note", 9, 0.5, -100.0f, -0.5f},
        {"midway after an upward correction", 9, 0.5, 0.3f, 0.5f},
        {"midway after a downward correction", 9, 0.5, -0.3f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoTuneCorrection rules;
        rules.key = 0;
        rules.scale = c.scale;
        rules.retuneTime = rules.slowRetuneTime = 1.0f;
        rules.lastTarget = c.lastTarget;
        rules.target(true, static_cast<float>(semitones(c.sung)), 1.0f);
        EXPECT_NEAR(rules.lastTarget, c.target, 1e-3f);
    }
}

TEST(AutoTuneRules, SlowRetuneTimes) {
    EXPECT_EQ(AutoTuneCorrection::slowRetune(3.0f), 3.0f);
    EXPECT_EQ(AutoTuneCorrection::slowRetune(10.0f), 30.0f);
    EXPECT_EQ(AutoTuneCorrection::slowRetune(50.0f), 80.0f);
    EXPECT_EQ(AutoTuneCorrection::slowRetune(200.0f), 200.0f);
}

TEST(AutoTuneRules, AtMostTwoSemitonesAGrainAndNoOvershoot) {
    AutoTuneCorrection rules;
    rules.key = 0;
    rules.scale = 13;  // Root: a sung E goes 5 up
    rules.retuneTime = rules.slowRetuneTime = 1.0f;
    const auto e = static_cast<float>(semitones(7.0));
    std::vector<float> applied;
    for (int i = 0; i < 4; ++i) {
        rules.target(true, e, 50.0f);
        applied.push_back(rules.applied);
    }
    const float expected[] = {2.0f, 4.0f, 5.0f, 5.0f};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(applied[i], expected[i], 1e-4f) << i;
    // A slow retune closes the fraction 2 x period / retune time.
    AutoTuneCorrection slow;
    slow.scale = 13;
    slow.retuneTime = slow.slowRetuneTime = 200.0f;
    const float f = slow.target(true, e, 5.0f);
    EXPECT_NEAR(slow.applied, 5.0f * 2.0f / 200.0f * 5.0f, 1e-5f);
    EXPECT_NEAR(f, e * std::pow(1.05946314f, slow.applied), 1e-3f);
    // Unvoiced: the correction halves and the state restarts.
    rules.target(false, -1.0f, 3.0f);
    EXPECT_NEAR(rules.applied, 2.5f, 1e-4f);
    EXPECT_EQ(rules.lastTarget, -100.0f);
    EXPECT_EQ(rules.current, 0.0f);
}

TEST(AutoTune, TuningMeterReadsTheCorrection) {
    EffectRig rig(createAutoTune, 44100.0f, 512);
    rig.module->setParameter(4, 9.0f / 13.0f);  // Chromatic
    rig.module->setParameter(0, 0.0f);          // 1 ms retune
    rig.prepare();
    auto& autoTune = dynamic_cast<AutoTune&>(*rig.module);
    auto meter = [&] {
        int32_t size = 0;
        const float v = *static_cast<const float*>(autoTune.getData(kDataTuning, &size));
        EXPECT_EQ(size, 4);
        return v;
    };
    EXPECT_EQ(meter(), 0.5f);
    autoTune.targetFrequency(0, true, static_cast<float>(semitones(0.3)), 10.0f);
    EXPECT_NEAR(meter(), 0.2f, 1e-3f);
    autoTune.targetFrequency(0, false, -1.0f, 10.0f);
    EXPECT_EQ(meter(), 0.5f);
    autoTune.targetFrequency(0, true, static_cast<float>(semitones(-0.45)), 10.0f);
    EXPECT_NEAR(meter(), 0.95f, 1e-3f);
    autoTune.targetFrequency(0, false, -1.0f, 10.0f);
    autoTune.targetFrequency(0, true, static_cast<float>(semitones(0.5)), 10.0f);
    EXPECT_EQ(meter(), 0.0f);
}

// ---- The corrector end to end ----

// 450 Hz pulled to 440 Hz. The grains hold the source's period T + delta
// (the refined lag) but their ratio K = target / (rate / T) takes the source
// frequency from the whole lag T, so they sound at target x T / (T + delta):
// at 44.1 kHz T = 98 = 44100 / 450 (0 cents), at 48 kHz T = 107 for 106.67
// (+5.4 cents). A grain also plays hop + 1 samples (the countdown runs to -1)
// while the analysis delay moves by hop x (K - 1): the source runs at
// K - (K - 1) / (hop + 1), +0.3 to +0.4 cents more. The hop's rounding itself does not
// move the pitch (the source advances hop x K a hop whatever the hop).
TEST(AutoTune, SteadyTonePullsToTheNearestNoteAndBothOutputsMatch) {
    for (const auto& [rate, shown] : {std::pair{44100.0f, 0.39}, std::pair{48000.0f, 5.71}}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createAutoTune, rate, 512);
        rig.prepare();  // key A, Minor, Mid range
        const StereoSignal out = rig.render(voicedTone(static_cast<size_t>(rate * 2.0f), rate, 450.0));
        EXPECT_EQ(out.left, out.right);
        const double f = fundamentalOfTail(out.left, rate, 0.5);
        EXPECT_NEAR(cents(f, 440.0), shown, 0.2) << f;
    }
}

// Noise read as unvoiced ("Blind" detection: band-limited noise often scores
// above the lower presets' thresholds) is passed through grain by grain.
TEST(AutoTune, NoisePassesWithTheVoicesDelay) {
    const float rate = 44100.0f;
    EffectRig rig(createAutoTune, rate, 512);
    rig.module->setParameter(1, 1.0f);  // Blind
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(22050, 0.3f, 4);
    StereoSignal mono = in;
    for (size_t i = 0; i < in.size(); ++i) mono.left[i] = mono.right[i] = 0.5f * (in.left[i] + in.right[i]);
    const StereoSignal out = rig.render(mono);
    const float delay = dynamic_cast<AutoTune&>(*rig.module).voice().centreDelay();
    // The output follows the input at the analysis delay (normalised
    // correlation over the second half, best lag near the delay).
    auto correlation = [&](int lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = 11025; i < out.size(); ++i) {
            const double x = mono.left[i - static_cast<size_t>(lag)];
            const double y = out.left[i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xy / std::sqrt(xx * yy);
    };
    int best = 0;
    double bestValue = -1.0;
    for (int lag = 0; lag < 2000; ++lag)
        if (correlation(lag) > bestValue) {
            bestValue = correlation(lag);
            best = lag;
        }
    EXPECT_NEAR(best, delay, 3.0);
    EXPECT_GT(bestValue, 0.7);
}

// ---- The harmonizer ----

// Voice 1 alone, no humanizing, lead off.
void soloFirstVoice(zpDSP& m) {
    m.setParameter(3, 0.0f);
    m.setParameter(4, 0.0f);
    m.setParameter(9, 0.0f);
    for (int k = 1; k < 4; ++k) m.setParameter(11 + k, 0.0f);
}

TEST(VocalHarmonizer, ScaleModeThirdAboveInEMinor) {
    // Defaults: key E, Minor, voice 1 in Scale mode on "3rd+".
    struct Case {
        double sung;     // semitones above A4
        float shift;
        double heard;    // semitones above A4
    };
    const Case cases[] = {{-5.0, 3.0f, -2.0}, {-3.0, 3.0f, 0.0}, {-2.0, 4.0f, 2.0}};  // E, F#, G -> G, A, B
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sung);
        EffectRig rig(createVocalHarmonizer, 44100.0f, 512);
        soloFirstVoice(*rig.module);
        rig.prepare();
        auto& h = dynamic_cast<VocalHarmonizer&>(*rig.module);
        EXPECT_EQ(h.interval(0), 3);
        EXPECT_EQ(h.targetShift(0, static_cast<float>(semitones(c.sung))), c.shift);
        const StereoSignal out = rig.render(voicedTone(88200, 44100.0, semitones(c.sung)));
        const double f = fundamentalOfTail(out.left, 44100.0, 0.5);
        EXPECT_NEAR(cents(f, semitones(c.heard)), 0.0, 5.0) << f;
    }
}

// The harmony voices skip the fine refinement: their period T is the rounded
// quarter-rate lag times 4, and the grains' ratio takes the source frequency
// as rate / T, so the fixed note lands near 440 x T / T0 for a true period T0
// (sung -4.7: T0 = 131.49, T = 132; -3.2: T0 = 120.58, T = 120), shifted by
// the grains restarting every hop + 1 = 101 samples: +3.3 and -9.7 cents.
TEST(VocalHarmonizer, FixedModeSoundsItsNoteWhateverTheLeadsDeviation) {
    EffectRig rig(createVocalHarmonizer, 44100.0f, 512);
    soloFirstVoice(*rig.module);
    rig.module->setParameter(15, 0.4f);            // Mode 1: Fixed
    rig.module->setParameter(19, 23.0f / 61.0f);   // A4
    rig.prepare();
    auto& h = dynamic_cast<VocalHarmonizer&>(*rig.module);
    EXPECT_EQ(h.interval(0), 36);
    for (const auto& [sung, shown] : {std::pair{-4.7, 3.3}, std::pair{-3.2, -9.7}}) {
        const StereoSignal out = rig.render(voicedTone(88200, 44100.0, semitones(sung)));
        const double f = fundamentalOfTail(out.left, 44100.0, 0.5);
        EXPECT_NEAR(cents(f, 440.0), shown, 0.3) << sung << ": " << f;
    }
}

TEST(VocalHarmonizer, TriadModeFollowsTheHeldChord) {
    EffectRig rig(createVocalHarmonizer, 44100.0f, 512);
    rig.module->setParameter(15, 0.6f);  // Mode 1: Triad
    rig.prepare();
    auto& h = dynamic_cast<VocalHarmonizer&>(*rig.module);
    auto note = [&](uint8_t status, uint8_t key, uint8_t velocity) {
        const uint8_t m[3] = {status, key, velocity};
        return h.midiEvent(m, 0, false);
    };
    const auto e = static_cast<float>(semitones(-5.0));  // E4
    struct Case {
        float noteValue;  // Note 1 in the Triad list
        float shift;
    };
    // C major held: from E the next chord tone up is G (+3), two up C (+8),
    // down C (-4).
    EXPECT_TRUE(note(0x90, 60, 100));
    EXPECT_TRUE(note(0x90, 64, 100));
    EXPECT_TRUE(note(0x90, 67, 100));
    const Case major[] = {{4.0f / 6.0f, 3.0f}, {5.0f / 6.0f, 8.0f}, {2.0f / 6.0f, -4.0f}, {0.5f, 0.0f}};
    for (const Case& c : major) {
        h.setParameter(19, c.noteValue);
        EXPECT_EQ(h.targetShift(0, e), c.shift) << c.noteValue;
    }
    int32_t size = 0;
    const char* name = static_cast<const char*>(h.getData(kDataNoteText, &size));
    EXPECT_EQ(size, 16);
    EXPECT_STREQ(name, CurrentOrLastTriad::kTriadNames[h.triadIndex()]);
    // A minor instead: from E up to A (+5).
    EXPECT_FALSE(note(0x80, 60, 0));
    EXPECT_FALSE(note(0x90, 64, 0));
    EXPECT_FALSE(note(0x80, 67, 0));
    EXPECT_TRUE(note(0x90, 57, 90));
    EXPECT_TRUE(note(0x90, 60, 90));
    EXPECT_TRUE(note(0x90, 64, 90));
    h.setParameter(19, 4.0f / 6.0f);
    EXPECT_EQ(h.targetShift(0, e), 5.0f);
    // Controllers 120 and 123 empty the tracker.
    for (uint8_t controller : {120, 123}) {
        note(0x90, 70, 90);
        ASSERT_GT(h.heldNotes(), 0);
        EXPECT_FALSE(note(0xB0, controller, 0));
        EXPECT_EQ(h.heldNotes(), 0);
    }
}

TEST(VocalHarmonizer, PanGainsAndNoteLists) {
    EffectRig rig(createVocalHarmonizer, 44100.0f, 512);
    auto& h = dynamic_cast<VocalHarmonizer&>(*rig.module);
    h.setParameter(23, 0.5f);  // Vol 1: gain 0.25
    struct Case {
        float pan, left, right;
    };
    for (const Case& c : {Case{0.0f, 0.25f, 0.0f}, Case{0.5f, 0.25f, 0.25f}, Case{1.0f, 0.0f, 0.25f}}) {
        h.setParameter(27, c.pan);
        EXPECT_FLOAT_EQ(h.panLeft(0), c.left) << c.pan;
        EXPECT_FLOAT_EQ(h.panRight(0), c.right) << c.pan;
    }
    h.setParameter(11, 0.0f);  // voice off
    EXPECT_EQ(h.panLeft(0), 0.0f);
    EXPECT_EQ(h.panRight(0), 0.0f);
    // Root mode lists its -7 entry plainly.
    h.setParameter(16, 0.8f);  // Mode 2: Root
    char text[64];
    h.getParameterInfo(20)->type->getValueText(text, sizeof text, 31.0f / 48.0f);
    EXPECT_STREQ(text, "-7");
}

TEST(VocalHarmonizer, SyncedDelayFollowsTheTempoAndStaysBelowTheLine) {
    EffectRig rig(createVocalHarmonizer, 48000.0f, 512, 120.0);
    rig.module->setParameter(35, 1.0f);  // Delay 1: "4/4"
    rig.prepare();
    auto& h = dynamic_cast<VocalHarmonizer&>(*rig.module);
    EXPECT_FLOAT_EQ(h.delayTarget(0), 96000.0f);
    rig.setTempo(60.0);  // 4 s does not fit the 3 s line: halved to 2 s
    EXPECT_FLOAT_EQ(h.delayTarget(0), 96000.0f);
    rig.setTempo(80.0);  // exactly 3 s: halved too
    EXPECT_FLOAT_EQ(h.delayTarget(0), 72000.0f);
    h.setParameter(7, 0.0f);  // milliseconds: 1000 x v^2
    EXPECT_FLOAT_EQ(h.delayTarget(0), 48000.0f);
}

// A voice held from prepare starts at its own delay: with the lead off and
// one voice on, 500 ms late, a render of its first 100 ms is silent (the
// voice used to sound undelayed for the first 20 ms and fade to its delay
// over the next 20: 0.22 on noise at half scale).
TEST(VocalHarmonizer, AVoiceStartsAtItsDelay) {
    EffectRig rig(createVocalHarmonizer, 48000.0f, 256);
    soloFirstVoice(*rig.module);
    rig.module->setParameter(7, 0.0f);                    // Delay Sync off
    rig.module->setParameter(35, std::sqrt(0.5f));       // Delay 1: 500 ms
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::noiseSignal(4800, 0.5f));
    EXPECT_LT(rux::test::signalPeak(out, 0, out.size()), 1e-4f);
}

// A preset change: voices 2 and 4 switched on at once while their delays go
// from 0 and 4 beats (synced) to 708 ms and 1 s, and the EQ moves. A voice raised while
// its delay is on its way was heard at the delay it was leaving, at its full
// new gain: 2.19 on a 997 Hz sine at half scale where either setting held
// plays at most 0.5. Within 12 dB (4 x) of the louder.
TEST(VocalHarmonizer, AVoiceSwitchedOnWithANewDelayIsNotHeardAtTheOldOne) {
    const std::vector<float> a = {
        0.4341868f, 0.9978942f, 0.02099673f, 1, 1, 1, 0.6385388f, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1,
        0, 1, 0.4560991f, 0, 0.1215857f, 0.822718f, 1, 0, 1, 1, 0.05661184f, 1, 1, 0.2051454f, 0.4122135f,
        1, 1, 0, 0, 0, 1, 0.5760674f, 1, 1, 0.8150578f, 0.6683248f, 0, 1};
    const std::vector<float> b = {
        1, 0.6425367f, 1, 0.7005829f, 0.07113864f, 0, 0, 0.09131138f, 0.2987457f, 1, 0.5404218f, 0.5467696f,
        1, 0.5562914f, 0.8399915f, 0.4164556f, 0.2545854f, 1, 1, 0, 0, 0.2536088f, 1, 0, 1, 1, 0.5824457f,
        0.4912564f, 0, 0.8265023f, 1, 0, 0.3952147f, 0, 0, 1, 0.8413648f, 1, 1, 1, 0.8478347f, 0, 1,
        0.1313822f, 0, 0};
    const auto rows = [](const std::vector<float>& v) {
        std::vector<rux::test::RowMove> r;
        for (size_t i = 0; i < v.size(); ++i) r.push_back({0, static_cast<int32_t>(i), v[i]});
        return r;
    };
    const auto [peak, held] = rux::test::settingChangePeaks(createVocalHarmonizer, {48000.0f, 1024},
                                                            rux::test::sineSignal(6912, 48000.0, 997.0, 0.5f, 0.5),
                                                            rows(a), rows(b), 3072);
    EXPECT_LE(peak, 4.0f * held) << "held " << held;
}

// A preset change that turns Harm Vol down (to 0) and three equaliser bands
// up to +12 dB: the bands rose in 5 ms while the harmony's level fell over
// 31 ms, so the old harmony was heard through the new boosts: 2.01 on noise
// at half scale against 0.476 and 0 held. Within 12 dB (4 x) of the louder.
TEST(VocalHarmonizer, BandsRaisedAsTheHarmonyFallsWaitForIt) {
    const std::vector<float> a = {
        0.8492386f, 0.0463271f, 1, 1, 1, 0.9533372f, 1, 1, 1, 0, 1, 0.09646901f, 1, 1, 0.5137181f, 0.284402f,
        0.02075259f, 0.5566881f, 1, 0, 0.3514512f, 0.9572741f, 0.8746605f, 0.8060854f, 1, 0.5411237f, 0.5851924f,
        0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0.3219092f, 0.4861904f, 1, 0.2275765f, 1, 0.747032f, 0.1901608f, 1, 0};
    const std::vector<float> b = {
        1, 0.5357219f, 1, 0.8661153f, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0.9129001f, 0.05398724f, 1, 0, 0, 1, 0, 0,
        0.4543596f, 0.850795f, 1, 0, 1, 1, 0.7191992f, 0, 0, 0, 0.9150059f, 0.1920225f, 0.1028474f, 0, 0,
        0.3574023f, 1, 1, 1, 0, 1, 1, 1, 1};
    const auto rows = [](const std::vector<float>& v) {
        std::vector<rux::test::RowMove> r;
        for (size_t i = 0; i < v.size(); ++i) r.push_back({0, static_cast<int32_t>(i), v[i]});
        return r;
    };
    for (float rate : {22050.0f, 48000.0f}) {
        const size_t at = static_cast<size_t>(0.06f * rate) / 7 * 7;
        const auto [peak, held] = rux::test::settingChangePeaks(
            createVocalHarmonizer, {rate, 7}, rux::test::noiseSignal(at + static_cast<size_t>(0.08f * rate), 0.5f, 5),
            rows(a), rows(b), at);
        EXPECT_LE(peak, 4.0f * held) << rate << " Hz, held " << held;
    }
}

} // namespace

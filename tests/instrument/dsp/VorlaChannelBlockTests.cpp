/*
 * Tests a stereo pair of synth channel blocks and the noise store that feeds their noise layer.
 * Each block test sets curves and switches, calls prepare, and may call updatePitch. It then sets
 * position before every processSample call, passing false for block 0 and true for block 1, and
 * measures the output with the shared audio helpers. The noise store tests build float stereo
 * samples in memory, or load the fourteen compiled-in recordings through a file-open hook that
 * each test saves and restores. The noise tests also check crossfading by shape, looping by each
 * sample's own length, and that stores loading the same way share one set of recordings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "engine/HeldNotes.h"
#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "instrument/dsp/VorlaChannelBlock.h"
#include "instrument/dsp/VorlaCurve.h"
#include "instrument/dsp/VorlaNoise.h"
#include "platform/Random.h"
#include "resources/RuxResources.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::HeldNotes;
using Rux::Vy::Sample;
using Rux::Vy::VorlaChannelBlock;
using Rux::Vy::VorlaCurveValues;
using Rux::Vy::VorlaNoiseStore;
using Rux::Vy::VorlaOscillator;
using Curve = VorlaChannelBlock::Curve;

// Sample rate for every prepare call, every PitchSettings and every frequency measurement. It also
// turns fixedFrequency, given per sample, into Hz.
constexpr double kRate = 44100.0;

// Writes one curve's begin, close, shape and depth and resets lfoSelect to 0. A caller that wants
// another LFO choice must set it after this call, as the randomized test does.
void setCurve(VorlaChannelBlock& b, int curve, double begin, double close, double shape = 0.5, double depth = 0.0) {
    auto& c = b.curves[curve];
    c.begin = begin;
    c.close = close;
    c.setShapeParameter(shape);
    c.depth = depth;
    c.lfoSelect = 0;
}

// The synth's parameter defaults as they reach a channel block.
void applyDefaults(VorlaChannelBlock& b) {
    // The chained assignment gives all three layer offsets 0.707 squared, about 0.4998. The noise
    // test's expected gain uses this same product.
    b.noiseGainOffset = b.sweepGainOffset = b.chordGainOffset = 0.707f * 0.707f;
    setCurve(b, VorlaChannelBlock::NoiseGainCurve, 0.5, 1.0);
    setCurve(b, VorlaChannelBlock::SweepFreqCurve, 0.0, 0.9);
    setCurve(b, VorlaChannelBlock::SweepOscShapeCurve, 0.0, 0.5);
    setCurve(b, VorlaChannelBlock::SweepGainCurve, 0.7, 1.0);
    setCurve(b, VorlaChannelBlock::MasterGainCurve, 1.0, 1.0);
    setCurve(b, VorlaChannelBlock::ChordGainCurve, 0.2, 0.7);
    setCurve(b, VorlaChannelBlock::FilterFreqCurve, 0.4, 1.0);
    setCurve(b, VorlaChannelBlock::FilterResoCurve, 0.4, 0.7);
    setCurve(b, VorlaChannelBlock::PanCurve, 0.5, 0.5);
    setCurve(b, VorlaChannelBlock::ChordOscShapeCurve, 0.4, 0.6);
    setCurve(b, VorlaChannelBlock::ChordFilterFreqCurve, 0.5, 1.0);
    setCurve(b, VorlaChannelBlock::NoiseTuneCurve, 0.667, 0.667);
    setCurve(b, VorlaChannelBlock::NoiseShapeCurve, 1.0, 1.0);
    setCurve(b, VorlaChannelBlock::LfoRateCurve, 0.6, 0.9);
    setCurve(b, VorlaChannelBlock::LfoDepthCurve, 1.0, 1.0);
    setCurve(b, VorlaChannelBlock::Lfo2DepthCurve, 1.0, 1.0);
    setCurve(b, VorlaChannelBlock::DistortionCurve, 0.0, 0.0);
    // Every oscillator, chord and sweep alike, starts in SawMulti. Tests that need other modes
    // overwrite single entries afterwards.
    for (VorlaOscillator& o : b.oscillators) o.mode = VorlaOscillator::SawMulti;
    b.noiseToFilter = 1;
    b.sweepToFilter = 0;
    b.chordToFilter = 0;
    b.prepare(kRate);
}

// Holds position fixed and drops the first skip samples before keeping n. It restarts coefficients
// every 512 calls. With skip 2048 and n 32768 that is 34816 calls and 68 restarts. The block is
// always processed as the left channel.
std::vector<float> renderAt(VorlaChannelBlock& b, double position, size_t n, size_t skip = 2048) {
    VorlaCurveValues values;
    std::vector<float> out(n);
    for (size_t i = 0; i < skip + n; ++i) {
        if (i % 512 == 0) b.restartCoefficients();
        b.position = position;
        const float v = b.processSample(values, false);
        if (i >= skip) out[i - skip] = v;
    }
    return out;
}

// Expected sweep pitch for the default SweepFreqCurve (begin 0, close 0.9). The curve progress c
// scales the exponent of 25 x 400^(0.9c). So c = 0 gives 25 Hz and c = 1 gives 25 x 219.7, about
// 5493 Hz, as the last two checks confirm.
double sweepHz(double position) {
    const double c = Rux::Vy::vorlaCurveProgress(position, 0.5, true);
    return 25.0 * std::pow(400.0, 0.9 * c);
}

TEST(VorlaChannelBlock, SweepAloneFollowsTheSweepFrequencyCurve) {
    VorlaChannelBlock b(0);
    applyDefaults(b);
    // Each position renders 32768 samples after a 2048-sample settle. The estimated fundamental
    // must land within 1% of sweepHz at that position.
    for (double p : {0.0, 0.2, 0.4, 0.6, 0.8, 0.9, 1.0}) {
        const std::vector<float> out = renderAt(b, p, 32768);
        ASSERT_TRUE(rux::test::allFinite(out));
        const double want = sweepHz(p);
        const double got = rux::test::estimateFundamental(out, kRate, 20.0, 8000.0);
        EXPECT_NEAR(got, want, want * 0.01) << "position " << p;
    }
    EXPECT_NEAR(sweepHz(0.0), 25.0, 1e-9);
    EXPECT_NEAR(sweepHz(1.0), 5493.0, 1.0);
}

TEST(VorlaChannelBlock, ChordOfNoteSixtyMajorHasItsThreePartials) {
    VorlaChannelBlock b(0);
    applyDefaults(b);
    // Silences the sweep layer so only the three chord oscillators reach the spectrum.
    setCurve(b, VorlaChannelBlock::SweepGainCurve, 0.0, 0.0);
    setCurve(b, VorlaChannelBlock::ChordOscShapeCurve, 0.0, 0.0);  // plain saws
    for (int i = 0; i < 3; ++i) b.oscillators[i].mode = VorlaOscillator::SawSync;
    VorlaChannelBlock::PitchSettings s;
    // Pitch class 0 gives notes 0, 4 and 7. Under the rule checked in PitchUpdateRules, 440 x
    // 2^((n+3)/12), note 0 is 440 x 2^(3/12) = 523.25 Hz.
    s.pitchClass = 60 % 12;
    s.chordMode = 0;  // Major
    s.sampleRate = kRate;
    b.updatePitch(s);
    const std::vector<float> out = renderAt(b, 1.0, 65536);
    const double partials[] = {523.25, 659.26, 783.99};
    for (double hz : partials) {
        // Each partial must be the strongest bin within 15 Hz of its target, within 0.1 Hz, and
        // above -40 dB.
        EXPECT_NEAR(rux::test::dominantFrequency(out, kRate, hz - 15.0, hz + 15.0), hz, 0.1) << hz;
        EXPECT_GT(rux::test::magnitudeAtFrequency(out, kRate, hz), -40.0) << hz;
    }
    // Nothing between them: D and D# stay far below.
    const double third = rux::test::magnitudeAtFrequency(out, kRate, 659.26);
    // D (587.33 Hz) and D# (622.25 Hz) lie between the root and the third. Both must be at least
    // 30 dB below the third's level.
    EXPECT_LT(rux::test::magnitudeAtFrequency(out, kRate, 587.33), third - 30.0);
    EXPECT_LT(rux::test::magnitudeAtFrequency(out, kRate, 622.25), third - 30.0);

    // "Copy Sweep": the chord follows the sweep at the same intervals.
    setCurve(b, VorlaChannelBlock::SweepFreqCurve, 0.3, 0.3);  // 25 x 400^0.3 Hz
    b.chordFollowsSweep = 1;
    const double sweep = 25.0 * std::pow(400.0, 0.3);
    const std::vector<float> followed = renderAt(b, 1.0, 65536);
    // Following the sweep, each chord note is the sweep frequency times its ratio 2^((n-5)/12).
    // With the sweep pinned at 25 x 400^0.3, about 150.8 Hz, the root c = 0 lands near 150.8 x
    // 0.749, about 113.0 Hz.
    for (int c : {0, 4, 7}) {
        const double hz = sweep * std::pow(2.0, (c - 5) / 12.0);
        EXPECT_NEAR(rux::test::dominantFrequency(followed, kRate, hz * 0.98, hz * 1.02), hz, 0.2) << c;
    }
}

TEST(VorlaChannelBlock, PitchUpdateRules) {
    VorlaChannelBlock b(1);
    VorlaChannelBlock::PitchSettings s;
    s.sampleRate = kRate;
    // fixedFrequency is in cycles per sample, so multiplying by kRate gives Hz.
    auto hz = [&](int i) { return b.chordNotes[i].fixedFrequency * kRate; };

    // Chord types by their intervals.
    struct Case {
        int mode;
        int intervals[3];
    };
    // Mode numbers with the semitone offsets of their three notes: major, minor, fifth plus
    // octave, and two octaves.
    const Case cases[] = {{0, {0, 4, 7}}, {1, {0, 3, 7}}, {2, {0, 7, 12}}, {3, {0, 12, 24}}};
    for (const Case& c : cases) {
        s.chordMode = c.mode;
        s.pitchClass = 2;
        b.updatePitch(s);
        for (int i = 0; i < 3; ++i) {
            // Frequency follows 440 x 2^((pc+interval+3)/12). Ratio to the sweep follows
            // 2^((pc+interval-5)/12). For pc 2 in major, the third is 440 x 2^(9/12), about 739.99
            // Hz, with ratio 2^(1/12).
            EXPECT_NEAR(hz(i), 440.0 * std::pow(2.0, (2 + c.intervals[i] + 3) / 12.0), 1e-9) << c.mode;
            EXPECT_EQ(b.chordNotes[i].gain, 1.0);
            EXPECT_NEAR(b.chordNotes[i].ratio, std::pow(2.0, (2 + c.intervals[i] - 5) / 12.0), 1e-12);
        }
    }
    // Notes outside -47..59 stay silent: Octaves two octaves up from B with the
    // switch note adding another octave.
    s.chordMode = 3;
    s.pitchClass = 11;
    s.chordTranspose = 24;
    s.switchNote = 0;
    b.updatePitch(s);
    // In Octaves mode the top note is 11 + 24 transpose + 24 interval = 59. That is the highest
    // note still allowed, so it keeps gain 1.
    EXPECT_EQ(b.chordNotes[2].gain, 1.0);  // 11 + 24 + 24 = 59
    s.pitchClass = 0;
    s.switchNote = 1;  // C below C#: one octave up
    s.chordTranspose = 36;
    b.updatePitch(s);
    EXPECT_EQ(b.chordNotes[0].gain, 1.0);  // 0 + 36 + 12 = 48
    // The middle note reaches 0 + 36 + 12 + 12 = 60, past the limit, so its gain drops to 0. The
    // test then pins the frequency and ratio this silenced note ends with.
    EXPECT_EQ(b.chordNotes[1].gain, 0.0);  // 60
    EXPECT_NEAR(hz(1), 523.2511306011972, 1e-9);
    EXPECT_EQ(b.chordNotes[1].ratio, 1.0);

    // AsHeld(Ch.2): held keys (note - 36) give the chord; fewer keys, fewer notes.
    HeldNotes held;
    held.addNote(60 - 36);
    held.addNote(64 - 36);
    // Resets the settings to their defaults so the transpose and switch note of the previous case
    // do not carry into AsHeld mode.
    s = VorlaChannelBlock::PitchSettings{};
    s.sampleRate = kRate;
    s.chordMode = VorlaChannelBlock::kChordModeAsHeld;
    s.heldNotes = &held;
    s.pitchClass = 0;
    b.updatePitch(s);
    // The held keys 24 and 28 go through the same 440 x 2^((n+3)/12) rule. Key 24 gives 440 x
    // 2^(27/12), about 2093 Hz.
    EXPECT_NEAR(hz(0), 440.0 * std::pow(2.0, (24 + 3) / 12.0), 1e-9);
    EXPECT_NEAR(hz(1), 440.0 * std::pow(2.0, (28 + 3) / 12.0), 1e-9);
    EXPECT_EQ(b.chordNotes[1].gain, 1.0);
    // Only two keys are held, so the third chord note is silenced.
    EXPECT_EQ(b.chordNotes[2].gain, 0.0);

    // Note mode: begin and close become note frequencies moved by the pitch class.
    s.sweepNotes = true;
    s.sweepBeginNote = 0;
    s.sweepCloseNote = 108;
    s.pitchClass = 0;
    b.updatePitch(s);
    // Note numbers map to 440 x 2^((n-57)/12). Note 0 gives about 16.35 Hz and note 108 gives 440
    // x 2^(51/12), about 8372 Hz.
    EXPECT_NEAR(b.curves[VorlaChannelBlock::SweepFreqCurve].begin, 16.3516, 1e-3);
    EXPECT_NEAR(b.curves[VorlaChannelBlock::SweepFreqCurve].close, 440.0 * std::pow(2.0, 51.0 / 12.0), 1e-6);
    s.pitchClass = 5;
    b.updatePitch(s);
    // Pitch class 5 raises the begin frequency by five semitones, to about 21.83 Hz.
    EXPECT_NEAR(b.curves[VorlaChannelBlock::SweepFreqCurve].begin, 16.3516 * std::pow(2.0, 5.0 / 12.0), 1e-3);
}

TEST(VorlaChannelBlock, EveryBlockIsFiniteForAllParametersAtZeroOneAndRandom) {
    rux::platform::Random random(2024);
    // Config 0 sets every parameter to 0 and config 1 sets every parameter to 1. Configs 2 to 11
    // draw from a generator seeded with 2024, so every run sees the same values.
    for (int config = 0; config < 12; ++config) {
        VorlaChannelBlock left(0);
        VorlaChannelBlock right(1);
        auto pick = [&]() -> double {
            if (config == 0) return 0.0;
            if (config == 1) return 1.0;
            return random.nextUnit();
        };
        // Maps a pick in [0, 1] onto 0..count-1. The min keeps a pick of exactly 1.0 in range: for
        // count 23, 1.0 x 23 = 23 is clamped to 22.
        auto pickInt = [&](int count) { return std::min(count - 1, static_cast<int>(pick() * count)); };
        for (VorlaChannelBlock* b : {&left, &right}) {
            b->prepare(kRate);
            b->noiseGainOffset = static_cast<float>(pick());
            b->sweepGainOffset = static_cast<float>(pick());
            b->chordGainOffset = static_cast<float>(pick());
            b->noiseToFilter = pick() > 0.5;
            b->sweepToFilter = pick() > 0.5;
            b->chordToFilter = pick() > 0.5;
            b->chordFollowsSweep = pick() > 0.5;
            b->mainFilter.mode = pickInt(23);
            static const int kDistortionModes[] = {0, 1, 2, 3, 5};
            // The distortion mode is drawn only from the listed values.
            b->distortion.mode = kDistortionModes[pickInt(5)];
            b->lfoA.shape = static_cast<int16_t>(pickInt(4));
            b->lfoB.shape = static_cast<int16_t>(pickInt(5));
            b->lfoB.increment = 0.0001 + pick() * 0.001;
            // All three chord oscillators share one drawn mode, while oscillator 3, the sweep,
            // gets its own.
            const int sweepMode = pickInt(7);
            const int chordMode = pickInt(7);
            for (int i = 0; i < 3; ++i) b->oscillators[i].mode = chordMode;
            b->oscillators[3].mode = sweepMode;
            for (int c = 0; c < VorlaChannelBlock::kNumCurves; ++c) {
                const double begin = pick();
                const double close = pick();
                const double shape = pick();
                // Maps the pick onto a depth between -1 and 1.
                const double depth = 2.0 * pick() - 1.0;
                setCurve(*b, c, begin, close, shape, depth);
                b->curves[c].lfoSelect = pick() > 0.5;
                b->curves[c].setInverted(pick() > 0.5);
            }
            VorlaChannelBlock::PitchSettings s;
            s.pitchClass = pickInt(12);
            s.chordMode = pickInt(4);
            // Transpose is one of -24, -12, 0, 12 or 24 semitones.
            s.chordTranspose = (pickInt(5) - 2) * 12;
            s.switchNote = pickInt(12);
            s.sampleRate = kRate;
            b->updatePitch(s);
            // prepare runs a second time, after the curves and pitch were set, at the same rate.
            b->prepare(kRate);
        }
        VorlaCurveValues values;
        double peak = 0.0;
        for (int i = 0; i < 16384; ++i) {
            if (i % 512 == 0) {
                left.restartCoefficients();
                right.restartCoefficients();
            }
            // Position ramps from 0 to 1 over the first 12000 frames and holds at 1 for the
            // remaining 4384.
            left.position = right.position = std::min(1.0, i / 12000.0);
            const float l = left.processSample(values, false);
            const float r = right.processSample(values, true);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << "config " << config << " frame " << i;
            peak = std::max(peak, static_cast<double>(std::max(std::fabs(l), std::fabs(r))));
        }
        // Besides being finite, no config may let either channel exceed 100 in magnitude.
        EXPECT_LT(peak, 100.0) << "config " << config;
    }
}

TEST(VorlaChannelBlock, ProcessingAllocatesNothing) {
    VorlaChannelBlock left(0);
    VorlaChannelBlock right(1);
    applyDefaults(left);
    applyDefaults(right);
    VorlaCurveValues values;
    // Setup happens before the scope opens. Only allocations made while processing samples are
    // counted, and they must total zero.
    rux::test::AllocationScope scope;
    for (int i = 0; i < 4096; ++i) {
        left.position = right.position = i / 4096.0;
        left.processSample(values, false);
        right.processSample(values, true);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

// A float stereo sample of the given frames whose channel 0 holds value(frame)
// and channel 1 its negative.
template <typename F>
Sample* makeNoise(int frames, F value) {
    auto* s = new Sample("noise", nullptr);
    // Zero-filled buffer of frames x 2 floats, filled interleaved, channel 0 first.
    auto* data = static_cast<float*>(std::calloc(static_cast<size_t>(frames) * 2, sizeof(float)));
    for (int i = 0; i < frames; ++i) {
        data[2 * i] = value(i);
        data[2 * i + 1] = -value(i);
    }
    s->data = data;
    // Size is in bytes, at four per float: 1000 frames give 8000. formatCode 32 is the code the
    // store accepts, while 16 is refused further down.
    s->size = frames * 2 * 4;
    s->frames = frames;
    s->channels = 2;
    s->formatCode = 32;
    return s;
}

TEST(VorlaNoiseStore, CrossfadesNeighbouringNoisesByShape) {
    VorlaNoiseStore store;
    // Noise i holds the constant (i+1)/100, so noise 1 reads 0.01 and noise 14 reads 0.14.
    for (int i = 0; i < 14; ++i) store.setNoise(i, makeNoise(1000, [i](int) { return (i + 1) / 100.0f; }));
    ASSERT_TRUE(store.isLoaded());
    struct Case {
        double z;
        float want;
    };
    // Shape z spreads across the fourteen noises in steps of 1/13. At 0.5 it sits halfway between
    // 0.07 and 0.08, giving 0.075. At 0.009 and 0.995, close to a noise's own step, it reads that
    // noise alone.
    const Case cases[] = {{0.0, 0.01f}, {0.009, 0.01f}, {0.5, 0.075f}, {1.0 / 13.0 + 1e-9, 0.02f}, {0.995, 0.14f}, {1.0, 0.14f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(store.read(0, c.z), c.want, 1e-6) << c.z;
        // Channel 1 of each noise is stored negated, so reading it returns the negative of channel
        // 0.
        EXPECT_NEAR(store.read(1, c.z), -c.want, 1e-6) << c.z;
    }
}

TEST(VorlaNoiseStore, EachNoiseLoopsWithinItsOwnLengthAndAMissingOneIsSilent) {
    VorlaNoiseStore store;
    // Noise 1 missing, noise 6 much shorter than the rest.
    for (int i = 1; i < 14; ++i) {
        // Index 5 (noise 6) gets 100 frames while the rest get 1000. The store's length still
        // comes out as 1000.
        const int frames = i == 5 ? 100 : 1000;
        store.setNoise(i, makeNoise(frames, [frames](int t) { return static_cast<float>(t) / frames; }));
    }
    EXPECT_FALSE(store.isLoaded());
    EXPECT_DOUBLE_EQ(store.length, 1000.0);
    store.position = 250.5;
    EXPECT_EQ(store.read(0, 0.0), 0.0f);                      // noise 1: silence
    // Position 250.5 wraps within the 100-frame noise to 50.5, which reads 50.5 / 100 = 0.505.
    EXPECT_NEAR(store.read(0, 5.0 / 13.0), 0.505f, 1e-6f);   // noise 6 at frame 50.5 of 100
    EXPECT_NEAR(store.read(0, 6.0 / 13.0), 0.2505f, 1e-6f);  // noise 7 at frame 250.5
    // The last frame interpolates towards the first (the loop wraps).
    store.position = 99.5;
    // At 99.5, frame 99 (0.99) interpolates with frame 0 (0.0), giving 0.495.
    EXPECT_NEAR(store.read(0, 5.0 / 13.0), 0.495f, 1e-6f);
    // Sweep every shape and position of the loop: everything stays in range.
    for (double p = 0.0; p < 1000.0; p += 0.75) {
        for (double z = 0.0; z <= 1.0; z += 1.0 / 26.0) {
            store.position = p;
            const float v = store.read(1, z);
            // Channel 1 holds -t/frames, so every read must fall in [-1, 0].
            ASSERT_TRUE(v <= 0.0f && v >= -1.0f) << p << " " << z;
        }
    }
    // The position wraps by the loop length; a position outside restarts it silently.
    store.position = 999.0;
    store.advance(2.5);
    // 999 + 2.5 = 1001.5, wrapped by the length 1000, gives 1.5.
    EXPECT_NEAR(store.position, 1.5, 1e-12);
    store.position = 5000.0;
    EXPECT_EQ(store.read(0, 0.5), 0.0f);
    // A position past the length reads silence and is reset to 0.
    EXPECT_EQ(store.position, 0.0);
    // Non-float data is refused and leaves the place empty.
    Sample* raw = makeNoise(10, [](int) { return 0.5f; });
    raw->formatCode = 16;
    store.setNoise(0, raw);
    EXPECT_EQ(store.noise(0), nullptr);
}

TEST(VorlaNoiseStore, MissingResourcesLeaveTheLayerSilent) {
    Rux::Vy::content contentStore;
    VorlaNoiseStore store;
    // Loading fails both with a content store that holds no noises and with a null one.
    EXPECT_FALSE(store.load(&contentStore));
    EXPECT_FALSE(store.load(nullptr));
    EXPECT_FALSE(store.isLoaded());
    char name[32];
    VorlaNoiseStore::resourceName(0, name, sizeof(name));
    // Names are one-based with two digits: index 0 is Noise01 and index 13 is Noise14.
    EXPECT_STREQ(name, ":/Noises/Noise01.wav");
    VorlaNoiseStore::resourceName(13, name, sizeof(name));
    EXPECT_STREQ(name, ":/Noises/Noise14.wav");

    // A block with an incomplete store plays the other layers unchanged.
    VorlaChannelBlock with(1);
    VorlaChannelBlock without(1);
    applyDefaults(with);
    applyDefaults(without);
    // Only one of fourteen noises is set, so the store is incomplete. The block given it must
    // match, sample for sample, the block with no store.
    store.setNoise(3, makeNoise(1000, [](int) { return 0.9f; }));
    with.noise = &store;
    const std::vector<float> a = renderAt(with, 0.5, 2048, 0);
    const std::vector<float> b = renderAt(without, 0.5, 2048, 0);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST(VorlaChannelBlock, NoiseLayerReadsItsChannelAndOnlyTheRightBlockAdvances) {
    VorlaNoiseStore store;
    for (int i = 0; i < 14; ++i) store.setNoise(i, makeNoise(4410, [](int t) { return std::sin(t * 0.05f); }));
    // The same pair without noise gives everything else the layer adds to.
    VorlaChannelBlock left(0);
    VorlaChannelBlock right(1);
    // The quiet pair runs the same settings without noise. Subtracting it leaves only the noise
    // layer's contribution.
    VorlaChannelBlock quietLeft(0);
    VorlaChannelBlock quietRight(1);
    for (VorlaChannelBlock* b : {&left, &right, &quietLeft, &quietRight}) {
        applyDefaults(*b);
        setCurve(*b, VorlaChannelBlock::SweepGainCurve, 0.0, 0.0);
        setCurve(*b, VorlaChannelBlock::ChordGainCurve, 0.0, 0.0);
        // With sweep and chord gain at 0 and noise not routed to the filter, what remains is the
        // dry noise path.
        setCurve(*b, VorlaChannelBlock::NoiseTuneCurve, 24.0 / 36.0, 24.0 / 36.0);  // 0 semitones
        b->noiseToFilter = 0;
    }
    left.noise = right.noise = &store;
    VorlaCurveValues values;
    VorlaCurveValues quietValues;
    std::vector<float> l(2000);
    std::vector<float> r(2000);
    for (size_t i = 0; i < l.size(); ++i) {
        left.position = right.position = quietLeft.position = quietRight.position = 0.5;
        l[i] = left.processSample(values, false) - quietLeft.processSample(quietValues, false);
        r[i] = right.processSample(values, true) - quietRight.processSample(quietValues, true);
    }
    // Both blocks read the store, yet after 2000 frames its position is 2000. So it advanced once
    // per frame, on the right block's call only.
    EXPECT_NEAR(store.position, 2000.0, 1e-6);
    // Dry path: 0.85 x offset x 4 x NoiseGain curve x noise; right is the negative.
    const double gain = 0.85 * 0.707 * 0.707 * 4.0 * std::pow(0.5 + 0.5 * Rux::Vy::vorlaCurveProgress(0.5, 0.5, true), 2.0);
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_NEAR(l[i], gain * std::sin(static_cast<float>(i) * 0.05f), 1e-4) << i;
        // The right block reads channel 1, which makeNoise filled with the negated signal.
        EXPECT_NEAR(r[i], -l[i], 1e-4) << i;
    }
}

TEST(VorlaNoiseStore, LoadsTheFourteenCompiledInNoises) {
    ruxRegisterResources();
    const Rux::Vy::VyFileOpenFunction saved = Rux::Vy::vyFileOpenHook;
    // Routes file opening to the resource-aware opener for the compiled-in recordings. The saved
    // hook is restored after the inner scope, once its stores are gone.
    Rux::Vy::vyFileOpenHook = &Rux::Vy::VyFile_QT::open;
    {
        Rux::Vy::content contentStore;
        VorlaNoiseStore store;
        EXPECT_TRUE(store.load(&contentStore));
        ASSERT_TRUE(store.isLoaded());
        for (int i = 0; i < 14; ++i) {
            const Sample* s = store.noise(i);
            ASSERT_NE(s, nullptr) << i;
            EXPECT_EQ(s->channels, 2) << i;
            // Each recording has 176400 frames, four seconds at 44100 Hz.
            EXPECT_EQ(s->frames, 176400) << i;
            EXPECT_EQ(s->sampleRate, 44100.0f) << i;
            EXPECT_EQ(s->formatCode, 32) << i;
        }
        EXPECT_DOUBLE_EQ(store.length, 176400.0);
        // The default layer (noise 14) sounds on both channels, differently.
        VorlaChannelBlock left(0);
        VorlaChannelBlock right(1);
        applyDefaults(left);
        applyDefaults(right);
        left.noise = right.noise = &store;
        VorlaCurveValues values;
        std::vector<float> l(44100);
        std::vector<float> r(44100);
        for (size_t i = 0; i < l.size(); ++i) {
            left.position = right.position = 0.5;
            l[i] = left.processSample(values, false);
            r[i] = right.processSample(values, true);
        }
        EXPECT_TRUE(rux::test::allFinite(l) && rux::test::allFinite(r));
        EXPECT_GT(rux::test::rmsDb(l), -40.0);
        EXPECT_GT(rux::test::rmsDb(r), -40.0);
        // The two channels of the recording differ, so the left and right outputs must not be
        // equal.
        EXPECT_NE(l, r);
        // A second load replaces the noises without leaking them.
        EXPECT_TRUE(store.load(&contentStore));
    }
    Rux::Vy::vyFileOpenHook = saved;
}

// The recordings are read-only: every store of the process (every instance)
// that loads them the same way shares one set, which stays after the last
// store; a store that loads them another way does not get it.
TEST(VorlaNoiseStore, StoresOfOneProcessShareOneSetOfRecordings) {
    ruxRegisterResources();
    const Rux::Vy::VyFileOpenFunction saved = Rux::Vy::vyFileOpenHook;
    // Both stores below load with this hook, which is the condition for sharing one set.
    Rux::Vy::vyFileOpenHook = &Rux::Vy::VyFile_QT::open;
    const Sample* kept = nullptr;
    {
        Rux::Vy::content firstContent, secondContent;
        auto first = std::make_unique<VorlaNoiseStore>();
        VorlaNoiseStore second;
        ASSERT_TRUE(first->load(&firstContent));
        ASSERT_TRUE(second.load(&secondContent));
        for (int i = 0; i < 14; ++i) {
            // Pointer equality shows the second load returned the same Sample objects as the
            // first.
            EXPECT_EQ(second.noise(i), first->noise(i)) << i;
            EXPECT_EQ(second.noise(i)->frames, 176400) << i;
        }
        // A store that reads with another file hook (here: none that knows
        // the compiled-in resources) loads for itself, and finds nothing.
        Rux::Vy::vyFileOpenHook = saved;
        Rux::Vy::content otherContent;
        VorlaNoiseStore other;
        // The restored hook cannot open the compiled-in resources, so this store loads nothing
        // despite the shared set above.
        EXPECT_FALSE(other.load(&otherContent));
        Rux::Vy::vyFileOpenHook = &Rux::Vy::VyFile_QT::open;

        // The set outlives the store that loaded it while another holds it;
        // one store's own noise does not touch the other's.
        kept = first->noise(3);
        // Destroying the store that first loaded the set leaves the second store's pointers valid
        // and unchanged.
        first.reset();
        EXPECT_EQ(second.noise(3), kept);
        EXPECT_EQ(second.noise(3)->frames, 176400);
        // Replacing one noise in the second store changes only that store's slot. Reloading puts
        // the shared recording back.
        second.setNoise(3, makeNoise(1000, [](int) { return 0.5f; }));
        EXPECT_EQ(second.noise(3)->frames, 1000);
        EXPECT_TRUE(second.load(&secondContent));
        EXPECT_EQ(second.noise(3)->frames, 176400);
        VorlaNoiseStore third;
        ASSERT_TRUE(third.load(&firstContent));
        EXPECT_EQ(third.noise(3), second.noise(3));
        // The pointer is kept past the scope to check that a later store gets the same object.
        kept = third.noise(13);
    }
    // All stores gone: the set stays, and the next store (the next instance
    // of a host that ended its only one) shares it instead of reading the
    // recordings again.
    {
        Rux::Vy::content contentStore;
        VorlaNoiseStore store;
        EXPECT_TRUE(store.load(&contentStore));
        // After every store is gone, a new store still receives the same Sample for noise 14.
        EXPECT_EQ(store.noise(13), kept);
        EXPECT_EQ(store.noise(13)->frames, 176400);
    }
    Rux::Vy::vyFileOpenHook = saved;
}

} // namespace

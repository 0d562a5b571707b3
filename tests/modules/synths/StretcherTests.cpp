// The Stretcher and the output stage of the sample players' voices: root
// keys, Play Mode through the parent, tempo sync, the five modes measured on
// tones and click loops, loops, one-shot ends, Self Sync, controllers, the
// view record and content names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <utility>

#include "engine/VyContent.h"
#include "engine/analysis/BeatAnalysis.h"
#include "modules/synths/sample/SampleOutputStage.h"
#include "modules/synths/sample/Stretcher.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/SampleFixtures.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

// Normalised values of the list rows.
float modeValue(int mode) { return static_cast<float>(mode) / 4.0f; }
float pitchValue(int semitones) { return static_cast<float>(semitones + 24) / 48.0f; }

struct StretcherRig {
    content store;  // outlives the rig
    InstrumentRig rig;
    Stretcher* stretcher = nullptr;

    explicit StretcherRig(float rate = 48000.0f, double hostTempo = 120.0) : rig(rate, 512) {
        rig.setTempo(hostTempo);
        rig.patch().contentStore = &store;
        stretcher = rig.add<Stretcher>("Stretcher");
        rig.prepare();
        // Plain playback: no filter, no envelope shaping, full sustain.
        set(Stretcher::FiltOn, 0.0f);
        set(Stretcher::Release, 0.0f);
    }
    void set(int32_t row, float value) { stretcher->setParameter(row, value); }
    bool load(const char* name) { return stretcher->setData(Stretcher::Content, name, int32_t(std::strlen(name)) + 1); }
    // Plays the sample at its own speed (Tempo Sync off, Speed 100 %).
    void ownSpeed() {
        set(Stretcher::TempoSync, 0.0f);
        set(Stretcher::Speed, 0.5f);
    }
    StretcherVoice* newestVoice() const { return static_cast<StretcherVoice*>(stretcher->voiceHead); }
    // A second of a 220 Hz tone (root key rootKey), loaded in mode mode (0..4).
    bool loadTone(int mode, int32_t rootKey = 60) {
        synthrig::addTestSample(store, {.name = "tone", .frames = 48000, .rootKey = rootKey,
                                        .value = synthrig::toneOf(220.0, 48000.0)});
        set(Stretcher::Mode, modeValue(mode));
        return load("tone");
    }
};

// Last frame whose |left| exceeds threshold.
int64_t lastAbove(const std::vector<float>& x, double threshold) {
    for (int64_t i = static_cast<int64_t>(x.size()) - 1; i >= 0; --i)
        if (std::fabs(x[static_cast<size_t>(i)]) > threshold) return i;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// Output stage

TEST(SampleOutputStage, FilterOffTurnsAConstantIntoADecayToZero) {
    for (OutputStageKind kind : {OutputStageKind::Stretcher, OutputStageKind::Slice}) {
        SampleOutputStage stage;
        stage.clear(kind == OutputStageKind::Stretcher ? 250.0f / 48000.0f : 190.0f / 48000.0f);
        OutputStageSettings settings;
        settings.filterOn = false;
        stage.updateFilter(settings, 3.0f, 0.5f, 1.0f, false);
        stage.gainLeft = stage.gainRight = 1.0f;
        std::vector<float> in(48000, 1.0f), left(48000, 0.0f), right(48000, 0.0f);
        if (kind == OutputStageKind::Stretcher)
            stage.run<OutputStageKind::Stretcher>(settings, in.data(), in.data(), true, left.data(), right.data(), 48000);
        else
            stage.run<OutputStageKind::Slice>(settings, in.data(), in.data(), true, left.data(), right.data(), 48000);
        EXPECT_GT(left[0], 1.0f);
        EXPECT_LT(std::fabs(left[47999]), 1e-3f);
        EXPECT_LT(std::fabs(right[47999]), 1e-3f);
    }
}

TEST(SampleOutputStage, LimitingKeepsTheCoefficientBelowItsBoundAndLowersBandAndHighPassGain) {
    struct Case {
        int32_t mode;
        float omega;
        bool reduced;
    } cases[] = {{kOutputFilterLP, 3.0f, false}, {kOutputFilterBP, 3.0f, true}, {kOutputFilterHP, 2.6f, true},
                 {kOutputFilterEQ, 3.0f, false}, {kOutputFilterBP, 0.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " omega " << c.omega);
        SampleOutputStage stage;
        stage.clear(0.005f);
        OutputStageSettings settings;
        settings.filterMode = c.mode;
        const float damping = outputStageDamping(1.0f, c.mode);  // highest resonance
        const float g0 = c.omega < 2.5f ? c.omega - 0.0416f * c.omega * c.omega * c.omega : c.omega - 0.65f;
        const float over = g0 - (1.9f - 0.8f * damping);
        const float factor = stage.updateFilter(settings, c.omega, damping, 1.0f, false);
        EXPECT_LE(stage.g, 1.9f - 0.8f * stage.k + 1e-6f);
        if (c.reduced) EXPECT_NEAR(factor, 1.0f / (over + 1.0f), 1e-6f);
        else EXPECT_EQ(factor, 1.0f);
    }
}

TEST(SampleOutputStage, BandStateStaysBoundedAtMaximumResonance) {
    for (int32_t mode : {kOutputFilterLP, kOutputFilterBP, kOutputFilterHP, kOutputFilterEQ}) {
        SampleOutputStage stage;
        stage.clear(0.005f);
        OutputStageSettings settings;
        settings.filterMode = mode;
        stage.updateFilter(settings, 3.5f, outputStageDamping(1.0f, mode), 1.0f, false);
        stage.gainLeft = stage.gainRight = 1.0f;
        std::vector<float> in(96000), left(96000, 0.0f), right(96000, 0.0f);
        for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 3) % 2 ? 1.0f : -1.0f;  // loud, near Nyquist
        stage.run<OutputStageKind::Slice>(settings, in.data(), in.data(), false, left.data(), right.data(), 96000);
        SCOPED_TRACE(mode);
        EXPECT_TRUE(std::isfinite(stage.channel[0].band));
        EXPECT_LT(std::fabs(stage.channel[0].band), 100.0f);
        EXPECT_LT(std::fabs(stage.channel[0].low), 1000.0f);
    }
}

TEST(SampleOutputStage, PreFilterFollowsTheReadRateOnlyWhenAsked) {
    SampleOutputStage stage;
    stage.clear(0.005f);
    OutputStageSettings off;
    off.filterOn = false;
    stage.updateFilter(off, 1.0f, 0.5f, 0.2f, false);
    EXPECT_FLOAT_EQ(stage.c, 1.35f);  // a Stretcher voice with Hold 0
    stage.updateFilter(off, 1.0f, 0.5f, 0.2f, true);
    EXPECT_FLOAT_EQ(stage.c, 0.4f);   // a slice read below 0.675
}

// The chain written sample by sample in its plain form, one channel at a
// time: the stage's vectorised, re-associated pass must match it to float
// rounding in every kind and mode, for stereo and mono input.
struct PlainOutputChain {
    OutputStageChannel st[2] = {};

    float step(const SampleOutputStage& co, OutputStageKind kind, const OutputStageSettings& s, int ch, float x) {
        OutputStageChannel& c = st[ch];
        float v;
        if (!s.filterOn) {
            c.p += (x * (kind == OutputStageKind::Slice ? 2.0f : 1.0f) + 1e-8f - c.p) * co.c;
            v = c.p;
        } else {
            c.p += (x + 1e-8f - c.p) * co.c;
            const float J = c.p + c.q - co.k * c.band - c.low;
            c.q = c.p;
            c.band += J * co.g;
            c.low += c.band * co.g;
            c.band -= 0.001f * c.band * c.band * c.band;
            switch (s.filterMode) {
            case kOutputFilterBP: v = c.band; break;
            case kOutputFilterHP: v = (c.p - x) * co.G + J; break;
            case kOutputFilterEQ: v = 2.0f * c.p - c.band; break;
            default: v = c.low; break;
            }
            v += 1e-8f;
        }
        float y;
        if (kind == OutputStageKind::Stretcher) {
            y = v - c.dc1 - c.dc2;
            c.dc1 += y * co.h;
            c.dc2 += c.dc1 * co.h;
        } else {
            y = v - c.dc1;
            c.dc1 += y * co.h;
        }
        return kind == OutputStageKind::Stretcher && !s.filterOn ? 2.0f * y : y;
    }
};

TEST(SampleOutputStage, PassMatchesThePlainPerSampleChain) {
    constexpr int32_t kPeriods = 400;
    constexpr int32_t kFrames = kPeriods * kOutputControlPeriod;
    std::vector<float> inLeft(kFrames), inRight(kFrames);
    uint32_t seed = 1;
    for (int32_t i = 0; i < kFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        inLeft[size_t(i)] = 0.6f * std::sin(0.031f * float(i)) + 0.3f * noise;
        inRight[size_t(i)] = (i / 7) % 2 ? 0.8f : -0.8f;
    }
    for (OutputStageKind kind : {OutputStageKind::Stretcher, OutputStageKind::Slice}) {
        for (int32_t mode : {-1, int32_t(kOutputFilterLP), int32_t(kOutputFilterBP), int32_t(kOutputFilterHP),
                             int32_t(kOutputFilterEQ)}) {
            for (bool stereo : {true, false}) {
                SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " mode " << mode << " stereo " << stereo);
                OutputStageSettings settings;
                settings.filterOn = mode >= 0;
                settings.filterMode = std::max(mode, 0);
                SampleOutputStage stage;
                stage.clear(0.004f);
                PlainOutputChain plain;
                std::vector<float> left(kFrames, 0.0f), right(kFrames, 0.0f);
                double worst = 0.0, peak = 0.0;
                for (int32_t period = 0; period < kPeriods; ++period) {
                    // A sweep up past the coefficient limit and back, with
                    // high resonance, and a gain ramp that changes every period.
                    const float sweep = std::sin(float(period) * 0.02f);
                    const float omega = 0.02f + 3.2f * sweep * sweep;
                    stage.updateFilter(settings, omega, outputStageDamping(0.9f, settings.filterMode), 1.0f,
                                       period % 3 == 0);
                    stage.rampTo(0.5f + 0.5f * sweep, 1.0f - 0.4f * sweep);
                    SampleOutputStage before = stage;
                    const size_t at = size_t(period) * kOutputControlPeriod;
                    // Two unequal runs per period, as a voice split by a block end would do.
                    const int32_t first = 1 + period % 31;
                    for (auto [from, n] : {std::pair{0, first}, std::pair{first, kOutputControlPeriod - first}}) {
                        if (kind == OutputStageKind::Stretcher)
                            stage.run<OutputStageKind::Stretcher>(settings, &inLeft[at + size_t(from)],
                                                                  &inRight[at + size_t(from)], stereo,
                                                                  &left[at + size_t(from)], &right[at + size_t(from)], n);
                        else
                            stage.run<OutputStageKind::Slice>(settings, &inLeft[at + size_t(from)],
                                                              &inRight[at + size_t(from)], stereo,
                                                              &left[at + size_t(from)], &right[at + size_t(from)], n);
                    }
                    float gl = before.gainLeft, gr = before.gainRight;
                    for (int32_t i = 0; i < kOutputControlPeriod; ++i) {
                        const size_t j = at + size_t(i);
                        const float yl = plain.step(before, kind, settings, 0, inLeft[j]);
                        const float yr = stereo ? plain.step(before, kind, settings, 1, inRight[j]) : yl;
                        const float el = yl * gl, er = yr * gr;
                        worst = std::max({worst, std::fabs(double(left[j]) - el), std::fabs(double(right[j]) - er)});
                        peak = std::max({peak, std::fabs(double(el)), std::fabs(double(er))});
                        gl += before.stepLeft;
                        gr += before.stepRight;
                    }
                    if (!settings.filterOn) plain.st[0].band = plain.st[0].low = plain.st[0].q = plain.st[1].band =
                                                plain.st[1].low = plain.st[1].q = 0.0f;
                }
                EXPECT_GT(peak, 0.1);
                EXPECT_LT(worst, 1e-4 * peak);
                for (int ch = 0; ch < 2; ++ch) {
                    const OutputStageChannel& expected = plain.st[stereo ? ch : 0];
                    EXPECT_NEAR(stage.channel[ch].band, expected.band, 1e-4f * (1.0f + std::fabs(expected.band)));
                    EXPECT_NEAR(stage.channel[ch].low, expected.low, 1e-4f * (1.0f + std::fabs(expected.low)));
                    EXPECT_NEAR(stage.channel[ch].dc1, expected.dc1, 1e-4f * (1.0f + std::fabs(expected.dc1)));
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Stretcher

TEST(Stretcher, RootNotesFoldIntoTheMiddleOctavesAndPlayUnshifted) {
    struct Case {
        int32_t root;
        int key;
    } cases[] = {{40, 64}, {51, 63}, {79, 67}, {80, 56}, {0, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "root " << c.root);
        EXPECT_EQ(Stretcher::foldRootKey(c.root), c.key);
        StretcherRig r;
        ASSERT_TRUE(r.loadTone(4, c.root));
        r.ownSpeed();
        r.rig.noteOn(0, c.key);
        r.rig.render(24000);
        EXPECT_NEAR(r.rig.frequency(4800, 24000), 220.0, 0.5);
    }
}

TEST(Stretcher, LoadingSetsPlayModeThroughTheParentFromTheSampleLoop) {
    StretcherRig r;
    synthrig::addTestSample(r.store, {.name = "looped", .loopEnd = 48000, .loopLength = 24000,
                                      .value = synthrig::toneOf(220.0, 48000.0)});
    synthrig::addTestSample(r.store, {.name = "plain", .value = synthrig::toneOf(220.0, 48000.0)});
    ASSERT_TRUE(r.load("looped"));
    EXPECT_EQ(r.stretcher->getParameter(Stretcher::LoopMode), 1.0f);
    int32_t size = 0;
    const auto* view = static_cast<const StretcherViewData*>(r.stretcher->getData(Stretcher::ViewData, &size));
    ASSERT_EQ(size, 104);
    EXPECT_DOUBLE_EQ(view->loopLength, 0.5);
    EXPECT_DOUBLE_EQ(view->loopEnd, 1.0);
    ASSERT_TRUE(r.load("plain"));
    EXPECT_EQ(r.stretcher->getParameter(Stretcher::LoopMode), 0.0f);
    view = static_cast<const StretcherViewData*>(r.stretcher->getData(Stretcher::ViewData, &size));
    EXPECT_DOUBLE_EQ(view->loopLength, 1.0);
}

TEST(Stretcher, TempoSyncFollowsTheHostOverTheLoopTempo) {
    // Eight beats at 100 bpm; the host plays at 120.
    const double rate = 48000.0;
    StretcherRig r(48000.0f, 120.0);
    const std::vector<int32_t> beats = synthrig::beatFrames(8, 100.0, rate);
    synthrig::addTestSample(r.store, {.name = "clicks", .frames = 8 * 28800, .tempo = 100.0f,
                                      .value = synthrig::clicksAt(beats, rate)});
    r.set(Stretcher::Mode, modeValue(4));
    ASSERT_TRUE(r.load("clicks"));
    int32_t size = 0;
    EXPECT_NEAR(*static_cast<const float*>(r.stretcher->getData(45, &size)), 8.0f, 0.05f);
    r.rig.noteOn(0, 60);
    r.rig.render(4 * 24000);
    EXPECT_NEAR(r.stretcher->playbackRate(), 1.2f, 0.01f);
    const std::vector<int64_t> onsets = synthrig::onsetsAbove(r.rig.left(), 0.05, 2000);
    ASSERT_GE(onsets.size(), 4u);
    for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(double(onsets[i] - onsets[i - 1]), 28800.0 / 1.2, 24.0);
}

TEST(Stretcher, VarispeedAtAnOctaveUpDoublesPitchAndSpeed) {
    // A one-second 220 Hz tone at the engine's rate, at 44.1 and 48 kHz.
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        StretcherRig r(rate);
        const auto frames = static_cast<int32_t>(rate);
        synthrig::addTestSample(r.store, {.name = "tone", .frames = frames, .rate = rate,
                                          .value = synthrig::toneOf(220.0, rate)});
        r.set(Stretcher::Mode, modeValue(4));
        ASSERT_TRUE(r.load("tone"));
        r.ownSpeed();
        r.set(Stretcher::Pitch, pitchValue(12));
        r.rig.noteOn(0, 60);
        r.rig.render(frames);
        EXPECT_NEAR(r.rig.frequency(frames / 20, frames * 5 / 12), 440.0, 1.0);
        EXPECT_NEAR(double(lastAbove(r.rig.left(), 0.01)), frames / 2.0, 200.0);
    }
}

TEST(Stretcher, GrainModesShiftPitchAtUnchangedDuration) {
    // Cyclic and Polyphonic at +12 on a 220 Hz tone of one second.
    for (int mode : {3, 0}) {
        SCOPED_TRACE(mode);
        StretcherRig r;
        ASSERT_TRUE(r.loadTone(mode));
        r.stretcher->idle();
        r.ownSpeed();
        r.set(Stretcher::Pitch, pitchValue(12));
        r.rig.noteOn(0, 60);
        r.rig.render(72000);
        // Each grain plays the tone an octave up, read within grains (the
        // median of short-window estimates). Cyclic grains restart at the
        // play position, half a grain behind the old grain's reading: the
        // cross-fade slips the phase by the tone's cycles over that distance
        // (0.15 cycle per 22 ms grain here), about 1.5 % high; Polyphonic
        // grains keep to the pitch periods and measure exactly.
        std::vector<double> estimates;
        for (int64_t at = 4800; at + 960 < 38400; at += 480) estimates.push_back(r.rig.frequency(at, at + 960));
        std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
        EXPECT_NEAR(estimates[estimates.size() / 2], 440.0, mode == 3 ? 8.0 : 2.0);
        EXPECT_NEAR(double(lastAbove(r.rig.left(), 0.01)), 48000.0, 2400.0);
    }
}

TEST(Stretcher, MonophonicWithoutAPitchTrackPlaysAsCyclic) {
    std::vector<float> outputs[2];
    for (int run = 0; run < 2; ++run) {
        StretcherRig r;
        synthrig::addTestSample(r.store, {.name = "tone", .frames = 24000, .value = synthrig::toneOf(220.0, 48000.0)});
        r.set(Stretcher::Mode, modeValue(3));
        ASSERT_TRUE(r.load("tone"));  // Cyclic: no pitch track is built
        if (run == 0) r.set(Stretcher::Mode, modeValue(1));
        r.ownSpeed();
        r.rig.noteOn(0, 60);
        r.rig.render(2048);
        ASSERT_NE(r.newestVoice(), nullptr);
        EXPECT_EQ(r.newestVoice()->mode, 3);
        EXPECT_FLOAT_EQ(r.newestVoice()->modeGain, 0.7f);
        r.rig.render(12000);
        outputs[run] = r.rig.left();
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(Stretcher, ShortLoopsPlayOverFortyFourFrames) {
    StretcherRig r;
    // A 20-frame loop at the end of a ramp.
    synthrig::addTestSample(r.store, {.name = "short", .frames = 4000, .loopEnd = 4000, .loopLength = 20,
                                      .value = [](int32_t f, int32_t) { return float(f % 97) / 97.0f - 0.5f; }});
    r.set(Stretcher::Mode, modeValue(4));
    ASSERT_TRUE(r.load("short"));
    r.ownSpeed();
    r.set(Stretcher::Start, 0.99f);
    r.rig.noteOn(0, 60);
    r.rig.render(512);
    ASSERT_NE(r.newestVoice(), nullptr);
    EXPECT_EQ(r.newestVoice()->loopLength, 44);
    r.rig.render(8000);
    // The looped output repeats every 44 frames.
    const auto& x = r.rig.left();
    double diff = 0.0, level = 0.0;
    for (size_t i = 4000; i < 6000; ++i) {
        diff += std::fabs(x[i] - x[i + 44]);
        level += std::fabs(x[i]);
    }
    EXPECT_LT(diff, 0.05 * level);
}

TEST(Stretcher, OneShotStopsAtTheRegionEnd) {
    for (int mode : {4, 3}) {
        SCOPED_TRACE(mode);
        StretcherRig r;
        ASSERT_TRUE(r.loadTone(mode));
        r.ownSpeed();
        const double view[5] = {1.0, 0.25, 0.5, 1.0, 1.0};
        ASSERT_TRUE(r.stretcher->setData(Stretcher::ViewData, view, 104 > 0 ? 104 : 0));
        r.rig.noteOn(0, 60);
        r.rig.render(36000);
        EXPECT_NEAR(double(lastAbove(r.rig.left(), 0.01)), 12000.0, 300.0);
        EXPECT_EQ(r.stretcher->voiceCount, 0);
    }
}

// Moving Start up while a one-shot note sounds jumps its play position past
// the sample's end for the rest of that block; the view's play position, a
// fraction of the sample, stays at most 1 (in every mode).
TEST(Stretcher, PlayPositionForTheViewStaysWithinTheSampleWhenStartJumpsPastItsEnd) {
    for (int mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        StretcherRig r;
        ASSERT_TRUE(r.loadTone(mode));
        r.ownSpeed();
        r.set(Stretcher::Start, 0.0f);
        r.rig.noteOn(0, 60);
        double highest = -1.0;
        for (int step = 0; step < 100; ++step) {
            r.rig.render(512);
            if (step == 60) r.set(Stretcher::Start, 0.9f);
            int32_t size = 0;
            const auto* view = static_cast<const StretcherViewData*>(r.stretcher->getData(Stretcher::ViewData, &size));
            highest = std::max(highest, view->playPosition);
        }
        EXPECT_LE(highest, 1.0);
        EXPECT_GT(highest, 0.5);
    }
}

TEST(Stretcher, ViewDataIsClampedAndShortOrForeignBlocksAreRefused) {
    StretcherRig r;
    synthrig::addTestSample(r.store, {.name = "tone", .frames = 4800, .value = synthrig::toneOf(220.0, 48000.0)});
    ASSERT_TRUE(r.load("tone"));
    double block[13] = {1.0, -3.0, 7.0, 2.0, 0.5};
    EXPECT_FALSE(r.stretcher->setData(Stretcher::ViewData, block, 32));
    EXPECT_FALSE(r.stretcher->setData(Stretcher::ViewData, block, 40));
    ASSERT_TRUE(r.stretcher->setData(Stretcher::ViewData, block, 104));
    int32_t size = 0;
    const auto* view = static_cast<const StretcherViewData*>(r.stretcher->getData(Stretcher::ViewData, &size));
    EXPECT_EQ(view->regionStart, 0.0);
    EXPECT_EQ(view->regionEnd, 1.0);
    EXPECT_LE(view->loopLength, view->loopEnd);
    const double swapped[5] = {0.0, 0.25, 0.75, 1.0, 1.0};
    double foreign[13] = {};
    for (int i = 0; i < 5; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &swapped[i], 8);
        bits = __builtin_bswap64(bits);
        std::memcpy(&foreign[i], &bits, 8);
    }
    foreign[0] = 1.0;  // the marker is native, the rest is not: refused only when neither order fits
    uint64_t markerBits;
    const double one = 1.0;
    std::memcpy(&markerBits, &one, 8);
    markerBits = __builtin_bswap64(markerBits);
    std::memcpy(&foreign[0], &markerBits, 8);
    ASSERT_TRUE(r.stretcher->setData(Stretcher::ViewData, foreign, 104));
    view = static_cast<const StretcherViewData*>(r.stretcher->getData(Stretcher::ViewData, &size));
    EXPECT_EQ(view->regionStart, 0.25);
    EXPECT_EQ(view->regionEnd, 0.75);
    const double bad[5] = {2.0, 0.0, 1.0, 1.0, 1.0};
    EXPECT_FALSE(r.stretcher->setData(Stretcher::ViewData, bad, 104));
    // A note in the clamped region still plays inside the sample.
    r.set(Stretcher::Mode, modeValue(4));
    r.rig.noteOn(0, 60);
    r.rig.render(4800);
    EXPECT_GT(r.rig.rms(0, 2000), 0.05);
}

TEST(Stretcher, SelfSyncStartsWhereTheHeldVoicePlays) {
    StretcherRig r;
    synthrig::addTestSample(r.store, {.name = "tone", .frames = 96000, .value = synthrig::toneOf(220.0, 48000.0)});
    r.set(Stretcher::Mode, modeValue(4));  // polyphonic: a second voice starts
    ASSERT_TRUE(r.load("tone"));
    r.ownSpeed();
    r.set(Stretcher::SelfSync, 1.0f);
    r.rig.noteOn(0, 60);
    r.rig.render(24000);
    const double held = r.newestVoice()->reportedPosition();
    r.rig.noteOn(r.rig.now(), 67);
    r.rig.render(1);
    ASSERT_EQ(r.stretcher->voiceCount, 2);
    const auto* second = r.newestVoice();
    EXPECT_EQ(second->note, 67);
    EXPECT_NEAR(second->reportedPosition(), held + 1.5, 2.0);  // one frame at the fifth's rate
}

TEST(Stretcher, AllNotesOffWithThePedalDownHoldsAndAllSoundOffCuts) {
    StretcherRig r;
    synthrig::addTestSample(r.store, {.name = "tone", .frames = 96000, .loopEnd = 96000, .loopLength = 96000,
                                      .value = synthrig::toneOf(220.0, 48000.0)});
    r.set(Stretcher::Mode, modeValue(4));
    ASSERT_TRUE(r.load("tone"));
    r.rig.noteOn(0, 60);
    r.rig.controllerAt(100, 64, 127);
    r.rig.controllerAt(4800, 123, 0);
    r.rig.render(24000);
    ASSERT_EQ(r.stretcher->voiceCount, 1);
    EXPECT_EQ(r.newestVoice()->state, 2);
    EXPECT_GT(r.rig.rms(20000, 24000), 0.9 * r.rig.rms(1000, 4000));
    r.rig.controllerAt(r.rig.now(), 120, 0);
    r.rig.render(9600);
    EXPECT_EQ(r.stretcher->voiceCount, 0);
}

TEST(Stretcher, ContentNamesRenameAndMissingContent) {
    StretcherRig r;
    synthrig::addTestSample(r.store, {.name = "tone", .frames = 4800, .value = synthrig::toneOf(220.0, 48000.0)});
    EXPECT_FALSE(r.load("absent"));
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(r.stretcher->getData(Stretcher::Content, &size)), "absent");
    const char* names[2] = {"other", "tone"};
    EXPECT_FALSE(r.stretcher->setData(rux::fourCC("Vysr"), names, sizeof(names)));
    names[0] = "absent";
    EXPECT_TRUE(r.stretcher->setData(rux::fourCC("Vysr"), names, sizeof(names)));
    EXPECT_STREQ(static_cast<const char*>(r.stretcher->getData(Stretcher::Content, &size)), "tone");
    EXPECT_NE(r.stretcher->getData(Stretcher::ContentInfo, &size), nullptr);
    ASSERT_TRUE(r.stretcher->setData(Stretcher::Content, "", 1));
    EXPECT_EQ(r.stretcher->getData(Stretcher::Content, &size), nullptr);
    EXPECT_EQ(r.stretcher->queuedSamples(), 1);
    r.rig.render(512);
    r.stretcher->idle();
    EXPECT_EQ(r.stretcher->queuedSamples(), 0);
}

TEST(Stretcher, KeepTransientsPlacesClicksOnTheirStretchedTimes) {
    // Clicks near every beat at 120 bpm over a quiet tone, played at half
    // speed in Polyphonic mode. Each analysed onset E lands on its stretched
    // time 2E and the transient then plays at its own speed, so the click C
    // sounds at 2E + (C - E); how far E lies from C is the beat analysis'
    // precision (tens to a few hundred frames here).
    const double rate = 48000.0;
    StretcherRig r;
    std::vector<int32_t> clickFrames = synthrig::beatFrames(8, 120.0, rate);
    for (size_t i = 1; i < clickFrames.size(); ++i) clickFrames[i] += 137 * int32_t(i);
    const auto clicks = synthrig::clicksAt(clickFrames, rate);
    const auto tone = synthrig::toneOf(220.0, rate, 0.02f);
    synthrig::addTestSample(r.store, {.name = "clicks", .frames = 8 * 24000, .tempo = 120.0f,
                                      .value = [=](int32_t f, int32_t c) { return clicks(f, c) + tone(f, c); }});
    r.set(Stretcher::Mode, modeValue(0));
    r.set(Stretcher::Transients, 1.0f);
    ASSERT_TRUE(r.load("clicks"));
    r.set(Stretcher::TempoSync, 0.0f);
    r.set(Stretcher::Speed, 0.25f);  // 50 %
    r.rig.noteOn(0, 60);
    r.rig.render(7 * 48000);
    const StretcherVoice* voice = r.newestVoice();
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->mode, 0);
    ASSERT_GE(voice->sliceCount, 6);
    // Clicks rise within a sample or two of their start; the tone stays far below a quarter of them.
    const std::vector<int64_t> onsets = synthrig::onsetsAbove(r.rig.left(), 0.25 * r.rig.peak(0, 7 * 48000), 4000);
    double worst = 0.0, worstAnalysis = 0.0;
    for (size_t k = 1; k < 6; ++k) {
        const double E = voice->beats->slices[k].start;
        const double C = clickFrames[k];
        const double expected = 2.0 * E + (C - E);
        double nearest = 1e9;
        for (int64_t o : onsets) nearest = std::min(nearest, std::fabs(double(o) - expected));
        worst = std::max(worst, nearest);
        worstAnalysis = std::max(worstAnalysis, std::fabs(C - E));
    }
    std::printf("[ figure   ] Keep Transients 100 %%: clicks within %.2f ms of their stretched times "
                "(analysed onsets up to %.2f ms before the clicks)\n", worst / 48.0, worstAnalysis / 48.0);
    EXPECT_LE(worst, 0.002 * rate);
}

// Mode suggests a Grain Size through the parent (1: 0.78, 2: 0.33), but not
// over a Grain Size set after the previous Mode, which is what a restore in
// index order (Grain Size first) sets.
TEST(Stretcher, AFilterSwitchedOnStartsAtItsCutoffNotTheOneSetWhileOff) {
    // The filter off with Cutoff at the top, then on and closed at one
    // frame; a note struck 20 ms later sounds as with the filter held on
    // and closed from the start, not through the cutoff still gliding down
    // from the top.
    const auto render = [](bool offBefore) {
        StretcherRig r;
        EXPECT_TRUE(r.loadTone(0));
        r.set(Stretcher::FiltKey, 0.0f);
        r.set(Stretcher::FiltOn, offBefore ? 0.0f : 1.0f);
        r.set(Stretcher::Cutoff, offBefore ? 1.0f : 0.0f);
        r.rig.render(24000);  // a held cutoff has settled
        r.set(Stretcher::FiltOn, 1.0f);
        r.set(Stretcher::Cutoff, 0.0f);
        r.rig.render(960);
        r.rig.noteOn(r.rig.now(), 60);
        r.rig.render(4800);
        return r.rig.peak(24960, r.rig.now());
    };
    const double held = render(false);
    EXPECT_LT(render(true), 1.12 * held + 1e-4);
}

TEST(Stretcher, ModeSuggestsAGrainSizeButKeepsOneSetSinceTheLastMode) {
    StretcherRig r;
    VyPatch& patch = r.rig.patch();
    auto mode = [&](int choice) { patch.setPartParameterByIndex(0, Stretcher::UserMode, choice / 5.0); };
    auto grain = [&] { return patch.getPartParameter(0, Stretcher::Window); };
    mode(1);
    EXPECT_NEAR(grain(), 0.78, 1e-6);
    mode(2);
    EXPECT_NEAR(grain(), 0.33, 1e-6);
    patch.setPartParameterByIndex(0, Stretcher::Window, 0.5);
    mode(1);
    EXPECT_NEAR(grain(), 0.5, 1e-6);
    mode(2);
    EXPECT_NEAR(grain(), 0.33, 1e-6);
}

TEST(Stretcher, AReleasedNoteTakesNoHigherLevelNorLongerReleaseFromAPatchChange) {
    // A note released under one setting, the row raised one frame later:
    // the tail stays as quiet and as short as under the setting it was
    // released at (Level 0 with a long Release: silent; Release 0: gone
    // within a tick), where the raised row brought it back.
    struct Case {
        const char* name;
        int32_t row;
        float level, release;
    };
    for (const Case& c : {Case{"Level 0 raised", Stretcher::Level, 0.0f, 0.6f},
                          Case{"Release 0 lengthened", Stretcher::Release, 0.5f, 0.0f}}) {
        StretcherRig r;
        ASSERT_TRUE(r.loadTone(3));
        r.set(Stretcher::Level, c.level);
        r.set(Stretcher::Release, c.release);
        r.rig.render(512);
        r.rig.noteOn(r.rig.now(), 60);
        r.rig.render(4096);
        r.rig.noteOff(r.rig.now() + 511, 60);  // the last frame of the next block
        r.rig.render(512);
        r.set(c.row, 1.0f);
        const int64_t from = r.rig.now();
        r.rig.render(9600);
        EXPECT_LT(r.rig.peak(from + 64, r.rig.now()), 1e-3) << c.name;
    }
}

// The rise synth and the Drop end to end: both made by name in a patch, the
// synth driven by MIDI through the patch's input (notes keep their channel)
// and rendered block by block with the Drop running inside it, as the
// product's DSP root does. Everything is checked on the rendered audio at
// 44.1 kHz, 120 BPM, 4/4 unless a case says otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaSynth.h"
#include "platform/Random.h"
#include "resources/RuxResources.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::Drop;
using Rux::Vy::VorlaSynth;

constexpr double kRate = 44100.0;
// Note 60 (octave 5) rises over 2 bars of 4/4 at 120 BPM.
constexpr int32_t kTwoBars = 176400;

struct Stereo {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
    std::span<const float> leftSpan(size_t from, size_t count) const {
        return {left.data() + from, std::min(count, left.size() - from)};
    }
};

// The synth ("synth", part 0) and the Drop ("drop", part 1) in a patch that
// passes notes on with their MIDI channel.
class RiseRig {
public:
    explicit RiseRig(float rate = 44100.0f, int32_t block = 512)
        : rate_(rate), block_(block) {
        registerTypes();
        stream.setSampleRate(&rate_);
        stream.setBlockSize(&block_);
        stream.setTempo(120.0);
        const double quarterNotes = 4.0;
        stream.setQuarterNotesPerBar(&quarterNotes);
        streams.configure(block, 2, 2);
        patch = new Rux::Vy::VyPatch(nullptr, &stream, &store, &voices, &streams);
        patch->keepChannel = 1;
        synth = dynamic_cast<VorlaSynth*>(addPart(0, "VorlaSynth"));
        drop = dynamic_cast<Drop*>(addPart(1, "Drop"));
        if (!synth || !drop) return;
        // A fixed seed: the measured figures do not depend on the instance.
        synth->seedGenerators(1);
        synth->setDrop(drop);
        {
            // The noises are read from the compiled-in resources through Qt;
            // the process-wide open hook is put back afterwards.
            const Rux::Vy::VyFileOpenFunction saved = Rux::Vy::vyFileOpenHook;
            Rux::Vy::vyFileOpenHook = Rux::Vy::VyFile_QT::open;
            synth->setData(VorlaSynth::kDataLoadNoises, nullptr, 0);
            Rux::Vy::vyFileOpenHook = saved;
        }
        prepare();
    }
    ~RiseRig() { patch->release(); }
    RiseRig(const RiseRig&) = delete;
    RiseRig& operator=(const RiseRig&) = delete;

    static void registerTypes() {
        Rux::Vy::registerModuleType("VorlaSynth", Rux::Vy::createVorlaSynth, Rux::Vy::ModuleKindInstrument);
        Rux::Vy::registerModuleType("Drop", Rux::Vy::createDrop, Rux::Vy::ModuleKindEffect);
        ruxRegisterResources();
    }

    // The engine's prepare of both modules (parameters applied again).
    void prepare() {
        synth->setStreamInfo(&stream);
        drop->setStreamInfo(&stream);
    }

    void set(int32_t row, float v) { synth->setParameter(row, v); }
    void setStep(int32_t row, int32_t step) { set(row, synth->getParameterInfo(row)->type->fromStepIndex(step)); }
    // Begin and close of a curve group (rows begin, begin + 1).
    void setCurve(int32_t beginRow, float begin, float close) {
        set(beginRow, begin);
        set(beginRow + 1, close);
    }

    bool midi(int status, int note, int velocity) {
        const uint8_t m[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
        return patch->midiEvent(m, 0, true);
    }
    void noteOn(int note, int channel = 0) { midi(0x90 + channel, note, 100); }
    void noteOff(int note, int channel = 0) { midi(0x80 + channel, note, 0); }

    float reportedPosition() {
        int32_t size = 0;
        const void* p = synth->getData(VorlaSynth::kDataRisePosition, &size);
        EXPECT_EQ(size, 4);
        return p ? *static_cast<const float*>(p) : -2.0f;
    }

    // Called before each block with the frame index of the block.
    using Hook = std::function<void(size_t frame)>;
    // Called after each block with its first frame and its length.
    using AfterHook = std::function<void(size_t frame, int32_t frames)>;

    // Renders frames more frames (appended to out) in blocks of the rig's size.
    void render(Stereo& out, size_t frames, const Hook& before = {}, const AfterHook& after = {}) {
        const size_t start = out.size();
        out.left.resize(start + frames, 0.0f);
        out.right.resize(start + frames, 0.0f);
        float* io[2] = {out.left.data(), out.right.data()};
        for (size_t pos = start; pos < start + frames; pos += static_cast<size_t>(block_)) {
            if (before) before(pos);
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block_), start + frames - pos));
            uint32_t flags = 0;
            synth->process(ProcessBlockArgs{io, io, n, &flags, static_cast<int32_t>(pos)});
            if (after) after(pos, n);
        }
    }
    Stereo render(size_t frames, const Hook& before = {}, const AfterHook& after = {}) {
        Stereo out;
        render(out, frames, before, after);
        return out;
    }

    float rate_;
    int32_t block_;
    zpStreamInfo stream;
    Rux::Vy::content store;
    Rux::Vy::VyVoiceManager voices;
    Rux::Vy::VyStreamManager streams;
    Rux::Vy::VyPatch* patch = nullptr;
    VorlaSynth* synth = nullptr;
    Drop* drop = nullptr;

private:
    zpDSP* addPart(int32_t position, const char* type) {
        auto* record = new Rux::Vy::PartRecord;
        Rux::Vy::createModuleByName(record, type, patch, &stream);
        EXPECT_NE(record->module, nullptr) << type;
        record->buildParameterEntries();
        EXPECT_TRUE(patch->insertPartRecord(position, record));
        return patch->getPartModule(position);
    }
};

// Sound layer rows.
constexpr int32_t kNoiseGainBegin = 3;
constexpr int32_t kSweepGainBegin = 8;
constexpr int32_t kSweepFreqBegin = 13;
constexpr int32_t kSweepShapeBegin = 18;
constexpr int32_t kChordGainBegin = 23;
constexpr int32_t kFilterFreqBegin = 28;
constexpr int32_t kFilterResoBegin = 33;
constexpr int32_t kPanBegin = 38;
constexpr int32_t kChordShapeBegin = 43;
constexpr int32_t kChordBrightnessBegin = 48;

// Oscillator modes (rows 80, 81).
enum OscMode { SawSync = 0, SawXMod, SawMulti, SquareSync, SquareXMod, SquarePWM, SquareMulti };

// Only the sweep layer: noise and chord gains 0, the sweep a plain waveform
// of the mode (shape 0: no sync, no detune, no pulse-width offset).
void sweepAlone(RiseRig& rig, int mode = SawSync) {
    rig.setCurve(kNoiseGainBegin, 0.0f, 0.0f);
    rig.setCurve(kChordGainBegin, 0.0f, 0.0f);
    rig.setStep(VorlaSynth::SweepOscMode, mode);
    rig.setCurve(kSweepShapeBegin, 0.0f, 0.0f);
}

// Only the chord layer, plain saws, the brightness filter wide open.
void chordAlone(RiseRig& rig) {
    rig.setCurve(kNoiseGainBegin, 0.0f, 0.0f);
    rig.setCurve(kSweepGainBegin, 0.0f, 0.0f);
    rig.setStep(VorlaSynth::ChordOscMode, SawSync);
    rig.setCurve(kChordShapeBegin, 0.0f, 0.0f);
    rig.setCurve(kChordBrightnessBegin, 1.0f, 1.0f);
    rig.setCurve(kChordGainBegin, 0.7f, 0.7f);
}

// The sweep frequency in Hz at rise position x with the default curve
// (begin 0 = 25 Hz, close 0.9, shape 0.5): the shape bends the path with
// e = 0.2, g(x) = ((1 + e)^x - 1) / e, and the type maps 0..1 to
// 25 x 400^v Hz.
double expectedSweepHz(double x) {
    const double e = 0.2;
    const double c = (std::exp(std::log(1.0 + e) * x) - 1.0) / e;
    return 25.0 * std::pow(400.0, 0.9 * c);
}

// Level in dB of the strongest spectral component in [fromHz, toHz] outside
// the excluded bands.
double strongestOutside(const rux::test::Spectrum& s, double fromHz, double toHz,
                        const std::vector<std::pair<double, double>>& excluded) {
    double best = 0.0;
    for (size_t b = 1; b < s.binCount(); ++b) {
        const double f = s.binFrequency(b);
        if (f < fromHz || f > toHz) continue;
        bool skip = false;
        for (const auto& [lo, hi] : excluded) skip = skip || (f >= lo && f <= hi);
        if (!skip) best = std::max(best, s.magnitudes[b]);
    }
    return rux::test::amplitudeToDb(best);
}

double levelAround(const rux::test::Spectrum& s, double hz, double width) {
    double best = 0.0;
    for (size_t b = 1; b < s.binCount(); ++b)
        if (std::fabs(s.binFrequency(b) - hz) <= width) best = std::max(best, s.magnitudes[b]);
    return rux::test::amplitudeToDb(best);
}

// ---------------------------------------------------------------------------
// Pitch

TEST(RiseSynthMeasure, SweepFundamentalFollowsTheSweepFrequencyCurve) {
    // Sweep layer alone, default sweep curve: 25 Hz -> 25 x 400^0.9 Hz over 2 bars.
    EXPECT_NEAR(expectedSweepHz(0.0), 25.0, 1e-9);
    EXPECT_NEAR(expectedSweepHz(1.0), 5492.0, 1.0);
    RiseRig rig;
    sweepAlone(rig);
    rig.set(VorlaSynth::StereoWidth, 1.0f);
    rig.noteOn(60);
    const auto out = rig.render(static_cast<size_t>(kTwoBars) + 22050);

    // Windows along the rise: the spectrum's fundamental against the curve
    // averaged (geometrically) over the window.
    for (double x : {0.05, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 0.97}) {
        SCOPED_TRACE(x);
        const double f = expectedSweepHz(x);
        const size_t window = f < 100.0 ? 8192 : (f < 400.0 ? 4096 : 2048);
        const auto centre = static_cast<size_t>(x * kTwoBars);
        const size_t from = centre - window / 2;
        double logSum = 0.0;
        for (size_t i = from; i < from + window; ++i) logSum += std::log(expectedSweepHz(static_cast<double>(i) / kTwoBars));
        const double expected = std::exp(logSum / static_cast<double>(window));
        const double measured =
            rux::test::estimateFundamental(out.leftSpan(from, window), kRate, 15.0, 8000.0);
        // The lowest window holds only a few periods of a fast chirp.
        EXPECT_NEAR(measured / expected, 1.0, f < 100.0 ? 0.03 : 0.01) << "measured " << measured << " Hz, expected " << expected;
    }

    // The end of the rise holds while the Drop plays it: exactly the close value.
    const auto held = out.leftSpan(static_cast<size_t>(kTwoBars) + 2048, 16384);
    EXPECT_NEAR(rux::test::dominantFrequency(held, kRate, 15.0, 20000.0), 25.0 * std::pow(400.0, 0.9), 2.0);

    // Inverted, the rise runs back to the start value, 25 Hz.
    RiseRig inverted;
    sweepAlone(inverted);
    inverted.set(VorlaSynth::Inverted, 1.0f);
    inverted.noteOn(127);  // a quarter beat
    const auto down = inverted.render(5512 + 2048 + 32768);
    const double low = rux::test::estimateFundamental(down.leftSpan(5512 + 2048, 32768), kRate, 15.0, 200.0);
    EXPECT_NEAR(low, 25.0, 0.25);
}

TEST(RiseSynthMeasure, ChordPartialsFollowTheChordTypeAndTheHeldChannelTwoNotes) {
    struct Case {
        const char* name;
        int chordMode;          // row 94 step
        std::vector<int> held;  // channel-2 notes (AsHeld)
        std::vector<double> partials;
    };
    const Case cases[] = {
        {"note 60 Major", 0, {}, {523.2511, 659.2551, 783.9909}},
        {"note 60 Minor", 1, {}, {523.2511, 622.2540, 783.9909}},
        // Held note n sounds at 440 x 2^((n - 36 + pc + 3) / 12) Hz; notes
        // outside 36..84 are not taken.
        {"AsHeld 36, 39, 43 (+ 30, 90 ignored)", 4, {30, 36, 39, 43, 90}, {523.2511, 622.2540, 783.9909}},
        {"AsHeld 38, 45, 48", 4, {38, 45, 48}, {587.3295, 880.0, 1046.5023}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiseRig rig;
        chordAlone(rig);
        rig.setStep(VorlaSynth::ChordMode, c.chordMode);
        for (int n : c.held) rig.noteOn(n, 1);
        rig.noteOn(60);
        const auto out = rig.render(static_cast<size_t>(kRate * 1.5));
        const auto spectrum = rux::test::magnitudeSpectrum(out.leftSpan(22050, 44100), kRate);

        std::vector<std::pair<double, double>> bands;
        double weakest = 0.0;
        for (double p : c.partials) {
            const double measured = rux::test::dominantFrequency(out.leftSpan(22050, 44100), kRate, p - 15.0, p + 15.0);
            EXPECT_NEAR(measured, p, 0.3);
            const double level = levelAround(spectrum, p, 3.0);
            weakest = weakest == 0.0 ? level : std::min(weakest, level);
            bands.push_back({p - 12.0, p + 12.0});
        }
        // Nothing else of note below the first harmonics.
        EXPECT_LT(strongestOutside(spectrum, 60.0, 1000.0, bands), weakest - 35.0);
    }
}

// ---------------------------------------------------------------------------
// Band limiting

TEST(RiseSynthMeasure, HighSweepAliasingStaysFarBelowTheFundamental) {
    // A steady high sweep (begin = close): its harmonics below 22.05 kHz are
    // the only legitimate components; everything else is aliasing of the
    // harmonics above Nyquist. 5492 Hz is the default sweep's end, 10 kHz
    // the top of the range.
    struct Case {
        const char* name;
        int mode;
        float row;  // sweep-frequency begin and close
        double hz;
    };
    const double top = 25.0 * std::pow(400.0, 0.9);
    const Case cases[] = {{"SawSync", SawSync, 0.9f, top},       {"SawSync", SawSync, 1.0f, 10000.0},
                          {"SquareSync", SquareSync, 0.9f, top}, {"SquareSync", SquareSync, 1.0f, 10000.0},
                          {"SquarePWM", SquarePWM, 0.9f, top},   {"SquarePWM", SquarePWM, 1.0f, 10000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.hz);
        RiseRig rig;
        sweepAlone(rig, c.mode);
        rig.setCurve(kSweepFreqBegin, c.row, c.row);
        rig.set(VorlaSynth::StereoWidth, 1.0f);
        rig.noteOn(60);
        const auto out = rig.render(static_cast<size_t>(kRate * 1.5));
        const auto spectrum = rux::test::magnitudeSpectrum(out.leftSpan(22050, 44100), kRate);
        const double fundamental = levelAround(spectrum, c.hz, 5.0);
        std::vector<std::pair<double, double>> harmonics;
        for (double h = c.hz; h < kRate / 2.0; h += c.hz) harmonics.push_back({h - 50.0, h + 50.0});
        const double alias = fundamental - strongestOutside(spectrum, 50.0, 21500.0, harmonics);
        std::printf("[ figure   ] %s at %.0f Hz: strongest alias %.1f dB below the fundamental\n", c.name, c.hz, alias);
        EXPECT_GT(alias, 60.0);
    }
}

// ---------------------------------------------------------------------------
// Output stage

TEST(RiseSynthMeasure, WidthPanAndResonanceOnTheRenderedSound) {
    // The full default sound (noise on decorrelated channels, sweep, chord)
    // over the first half second of a rise.
    struct Case {
        const char* name;
        std::function<void(RiseRig&)> setup;
        std::function<void(const Stereo&)> check;
    };
    const auto sounding = [](std::span<const float> x) { return rux::test::rmsDb(x) > -40.0; };
    const Case cases[] = {
        {"width 0 puts the left channel on both sides",
         [](RiseRig& r) { r.set(VorlaSynth::StereoWidth, 0.0f); },
         [&](const Stereo& o) {
             EXPECT_TRUE(sounding(o.left));
             EXPECT_EQ(o.left, o.right);
         }},
        {"width 1 keeps the channels apart",
         [](RiseRig& r) { r.set(VorlaSynth::StereoWidth, 1.0f); },
         [&](const Stereo& o) {
             EXPECT_TRUE(sounding(o.left) && sounding(o.right));
             EXPECT_NE(o.left, o.right);
         }},
        {"pan 0 is left only",
         [](RiseRig& r) { r.setCurve(kPanBegin, 0.0f, 0.0f); },
         [&](const Stereo& o) {
             EXPECT_TRUE(sounding(o.left));
             EXPECT_EQ(rux::test::peakDb(o.right), rux::test::kSilenceDb);
         }},
        {"pan 1 is right only",
         [](RiseRig& r) { r.setCurve(kPanBegin, 1.0f, 1.0f); },
         [&](const Stereo& o) {
             EXPECT_TRUE(sounding(o.right));
             EXPECT_EQ(rux::test::peakDb(o.left), rux::test::kSilenceDb);
         }},
        {"resonance 1 with every layer in the filter stays bounded",
         [](RiseRig& r) {
             r.setCurve(kFilterResoBegin, 1.0f, 1.0f);
             r.setCurve(kFilterFreqBegin, 0.2f, 0.6f);
             r.set(VorlaSynth::FilterSweepActive, 1.0f);
             r.set(VorlaSynth::FilterChordActive, 1.0f);
         },
         [&](const Stereo& o) {
             EXPECT_TRUE(sounding(o.left));
             EXPECT_TRUE(rux::test::allFinite(o.left) && rux::test::allFinite(o.right));
             EXPECT_LT(rux::test::peakDb(o.left), 20.0);
             EXPECT_LT(rux::test::peakDb(o.right), 20.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiseRig rig;
        ASSERT_TRUE(rig.synth->noiseStore().isLoaded());
        c.setup(rig);
        rig.noteOn(60);
        c.check(rig.render(22050));
    }
}

// ---------------------------------------------------------------------------
// The Drop

TEST(RiseSynthMeasure, DropDecaysAtTheVolumeDecayRateAndTheSynthGoesIdleBelowMinus120Db) {
    // The full default sound. The rise (note 60) ends after 2 bars; the Drop
    // fades the held end sound with a 0.6 s time constant: -14.4 dB/s.
    RiseRig rig(44100.0f, 512);
    ASSERT_TRUE(rig.synth->noiseStore().isLoaded());
    rig.noteOn(60);
    size_t idleAt = 0;
    const auto out = rig.render(static_cast<size_t>(kTwoBars) + static_cast<size_t>(9.0 * kRate), {},
                                [&](size_t pos, int32_t n) {
                                    if (idleAt == 0 && pos > static_cast<size_t>(kTwoBars) &&
                                        rig.reportedPosition() == -1.0f)
                                        idleAt = pos + static_cast<size_t>(n);
                                });
    const size_t end = static_cast<size_t>(kTwoBars) + 1;
    const double heldLevel = rux::test::rmsDb(out.leftSpan(end - 4410, 4410));
    EXPECT_GT(heldLevel, -40.0);
    const double slope = rux::test::decayRateDbPerSecond(out.leftSpan(end, static_cast<size_t>(7.0 * kRate)), kRate, 0.05, -150.0);
    std::printf("[ figure   ] drop decay at the default Volume Decay: %.2f dB/s\n", slope);
    EXPECT_NEAR(slope, -14.42, 0.4);

    // Idle once the Drop's gain is below 1e-6 (0.6 s x ln 1e6 = 8.32 s):
    // the gain 1024 frames before it is about 119.7 dB below the held sound;
    // the sound under it is not the held block's own, so its level there may
    // stray by a decibel (it does between optimised and debug builds). After
    // it everything is silence.
    ASSERT_GT(idleAt, 0u);
    const double idleSeconds = static_cast<double>(idleAt - end) / kRate;
    std::printf("[ figure   ] idle %.3f s after the rise ended\n", idleSeconds);
    EXPECT_NEAR(idleSeconds, 8.32, 0.03);
    EXPECT_LT(rux::test::rmsDb(out.leftSpan(idleAt - 1024, 512)) - heldLevel, -118.0);
    EXPECT_EQ(rux::test::peakDb(out.leftSpan(idleAt, out.size() - idleAt)), rux::test::kSilenceDb);
    EXPECT_EQ(rig.synth->riseState(), VorlaSynth::Idle);
}

// ---------------------------------------------------------------------------
// Real-time safety and robustness

TEST(RiseSynthMeasure, ProcessingAllocatesNothing) {
    RiseRig rig(44100.0f, 512);
    rux::platform::Random random(11);
    rig.noteOn(96);  // one beat
    rig.render(1024);
    Stereo out;
    out.left.reserve(200000);
    out.right.reserve(200000);
    // Notes, automation of every row and the Drop, on the audio thread.
    const RiseRig::Hook automation = [&](size_t pos) {
        if (pos % 8192 == 0) rig.noteOn(60 + static_cast<int>(pos / 8192) % 24);
        if (pos % 8192 == 4096) rig.noteOff(60 + static_cast<int>(pos / 8192) % 24);
        if (pos % 1024 == 0) rig.noteOn(40 + static_cast<int>(pos / 1024) % 40, 1);
        const auto row = static_cast<int32_t>(pos / 512 % VorlaSynth::kNumParameters);
        rig.set(row, random.nextUnit());
        rig.drop->setParameter(static_cast<int32_t>(pos / 512 % 3), random.nextUnit());
    };
    rux::test::AllocationScope scope;
    rig.render(out, 150000, automation);
    EXPECT_EQ(scope.allocations(), 0u);
}

TEST(RiseSynthMeasure, EveryBlockIsFiniteForAllParametersAtZeroOneAndRandomValues) {
    struct Setting {
        const char* name;
        int kind;  // 0: all 0, 1: all 1, 2: random per run, 3: random automation per block
        uint32_t seed;
        bool hostPlaying;
    };
    const Setting settings[] = {
        {"all 0", 0, 0, false},          {"all 1", 1, 0, false},   {"all 1, host playing", 1, 0, true},
        {"random", 2, 7, false},         {"random", 2, 8, true},   {"random", 2, 9, false},
        {"random automation", 3, 5, false},
    };
    for (const Setting& s : settings) {
        for (int32_t block : {1, 64, 512, 4096}) {
            SCOPED_TRACE(testing::Message() << s.name << " seed " << s.seed << " block " << block);
            RiseRig rig(44100.0f, block);
            rux::platform::Random random(s.seed + static_cast<uint32_t>(block));
            const auto value = [&]() {
                return s.kind == 0 ? 0.0f : (s.kind == 1 ? 1.0f : random.nextUnit());
            };
            for (int32_t row = 0; row < VorlaSynth::kNumParameters; ++row) rig.set(row, value());
            for (int32_t p = 0; p < 3; ++p) rig.drop->setParameter(p, value());
            const bool playing = s.hostPlaying;
            rig.stream.setPlaying(&playing);
            rig.prepare();
            rig.patch->transportChanged(TransportFlags::Started, 0.0);

            // A rise of one beat, a note-off, a new rise, the drop.
            const size_t total = block == 1 ? 33075 : 66150;
            size_t nonFinite = 0;
            double peak = 0.0;
            const auto out = rig.render(
                total,
                [&](size_t pos) {
                    if (pos == 0) rig.noteOn(96);
                    if (pos <= total / 4 && pos + static_cast<size_t>(block) > total / 4) rig.noteOff(96);
                    if (pos <= total / 3 && pos + static_cast<size_t>(block) > total / 3) rig.noteOn(84);
                    if (playing) {
                        const double song = static_cast<double>(pos) * 2.0 / kRate;
                        rig.stream.setSongPosition(&song);
                    }
                    if (s.kind == 3) {
                        for (int k = 0; k < 4; ++k) {
                            const auto row = static_cast<int32_t>(random.next() % VorlaSynth::kNumParameters);
                            rig.set(row, random.nextUnit());
                        }
                    }
                });
            for (size_t i = 0; i < out.size(); ++i) {
                if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i])) ++nonFinite;
                peak = std::max({peak, static_cast<double>(std::fabs(out.left[i])), static_cast<double>(std::fabs(out.right[i]))});
            }
            EXPECT_EQ(nonFinite, 0u);
            EXPECT_LT(peak, 100.0);
        }
    }
}

} // namespace

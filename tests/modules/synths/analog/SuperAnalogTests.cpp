// SuperAnalog: the ensemble's pitch and event-rate limit, the square shape,
// the detune spread and its routes, the ladder's slope, per-instance start
// times, the generic synth's zones, legato and routes on this module, and a
// release as long at every block size (the roster's tests run the other
// realtime checks on it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "modules/synths/analog/SuperAnalog.h"
#include "tests/modules/synths/HarmonicMeasure.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/RealtimeChecks.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

// Block rows are addressed past the generic synth's leading rows: setRow and setStep add this
// offset, so a VySynth row R reaches parameter kLeadingRows + R. Parameters 0 and 1 (the detune
// and the shape) are set directly.
constexpr int32_t kSuperAnalogLead = VySynth::kLeadingRows;

// One SuperAnalog in its own InstrumentRig. The constructor prepares the rig, then seeds the
// instance's generator and sets the detune, so two rigs with the same seed render the same
// side-saw start times.
struct SuperAnalogRig {
    InstrumentRig rig;
    SuperAnalog* synth = nullptr;

    explicit SuperAnalogRig(float rate = 48000.0f, float detune = 0.0f, uint32_t seed = 7) : rig(rate) {
        synth = rig.add<SuperAnalog>("SuperAnalog");
        rig.prepare();
        synth->seedRandom(seed);
        synth->setParameter(0, detune);
    }
    void setRow(int32_t blockRow, float value) { synth->setParameter(kSuperAnalogLead + blockRow, value); }
    // Stepped rows such as the key zone or a matrix source take the value that the row's own
    // parameter type gives for the step index, so tests name steps rather than normalised values.
    void setStep(int32_t blockRow, int32_t step) {
        const ParameterInfo* info = synth->getParameterInfo(kSuperAnalogLead + blockRow);
        synth->setParameter(kSuperAnalogLead + blockRow, info->type->fromStepIndex(step));
    }
    // Matrix row r: a constant source into a destination at a raw depth.
    void constantRoute(int32_t r, int32_t destination, float depth) {
        // Matrix row r starts kColumns cells after row r - 1. Column 0 is the source, column 3 the
        // destination and column 4 the depth. The depth is written last because its type follows
        // the destination.
        const int32_t cell = VySynth::MatrixFirst + r * ModMatrixRow::kColumns;
        setStep(cell + 0, kModSourceConstant);
        setStep(cell + 3, destination);
        setRow(cell + 4, depth);
    }
    // The head of the synth's voice list is taken as the newest voice; null when no voice is
    // sounding.
    SuperAnalogVoice* newestVoice() const {
        return synth->voiceHead ? static_cast<SuperAnalogVoice*>(synth->voiceHead) : nullptr;
    }
};

// Counts the voices by walking the nextInUser links from voiceHead; 0 for an empty list.
int32_t superAnalogVoiceCount(const VySynth& synth) {
    int32_t n = 0;
    for (VyVoice* v = synth.voiceHead; v; v = v->nextInUser) ++n;
    return n;
}

// Interval in semitones between a measured and a reference frequency: 440 against 220 gives 12,
// and a match gives 0.
double superAnalogSemitones(double f, double reference) { return 12.0 * std::log2(f / reference); }

} // namespace

// The pitch is measured from 0.1 s to 0.4 s, past the note's onset, at both rates. A zero detune
// must also leave the oscillator's spread at exactly zero.
TEST(SuperAnalog, Key60AtDetuneZeroIsMiddleC) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        SuperAnalogRig r(rate);
        ASSERT_NE(r.synth, nullptr);
        r.rig.noteOn(0, 60);
        r.rig.render(static_cast<int64_t>(rate * 0.4f));
        EXPECT_NEAR(r.rig.frequency(static_cast<int64_t>(rate * 0.1f), r.rig.now()), 261.63, 0.1);
        EXPECT_EQ(r.newestVoice()->oscillator.spread, 0.0f);
    }
}

// Key 127 asks for more than the synth allows, so the voice frequency is clamped to kMaxFrequency.
TEST(SuperAnalog, Key127At44kHzHoldsTheEventRateAtFourTenthsOfTheRate) {
    SuperAnalogRig r(44100.0f);
    r.rig.noteOn(0, 127);
    r.rig.render(22050);
    EXPECT_EQ(r.newestVoice()->frequency, SuperAnalog::kMaxFrequency);
    // The dominant peak is searched between 4 and 20 kHz over 0.1 s to 0.5 s. 0.4 × 44100 = 17640,
    // and half of it is the expected 8820 Hz.
    const double f = rux::test::dominantFrequency(r.rig.leftSpan(4410, 22050), 44100.0, 4000.0, 20000.0);
    EXPECT_NEAR(f, 8820.0, 5.0) << "a saw at half the event rate of 17640 Hz";
}

// Parameter 1 at its top gives the square shape. The spectrum is read from 0.2 s to 1 s against
// middle C's fundamental: the third harmonic must stay within 40 dB of it, and harmonics 2, 4, 6
// and 8 must lie at least 30 dB below it.
TEST(SuperAnalog, ShapeOneLeavesOddHarmonicsOnly) {
    SuperAnalogRig r;
    r.synth->setParameter(1, 1.0f);  // Shape
    r.rig.noteOn(0, 60);
    r.rig.render(48000);
    const auto x = r.rig.leftSpan(9600, 48000);
    const double f0 = 261.6255653;
    const double fundamental = rux::test::magnitudeAtFrequency(x, 48000.0, f0);
    // Seven squares of random phase: the odd harmonics add up unevenly, the
    // even ones are absent from each of them.
    EXPECT_GT(rux::test::magnitudeAtFrequency(x, 48000.0, 3 * f0) - fundamental, -40.0);
    for (int n = 2; n <= 8; n += 2) {
        SCOPED_TRACE(n);
        EXPECT_LT(rux::test::magnitudeAtFrequency(x, 48000.0, n * f0) - fundamental, -30.0);
    }
}

// The table adds the detune to one unit per constant route. A total of 1 gives a spread of 0.25, 2
// gives 1.0, and 3 or more stop at 2.0, as the four-route case shows.
TEST(SuperAnalog, DetuneSetsTheSpreadAndItsRoutesStopAtTwo) {
    struct Case {
        float detune;
        int routes;
        float spread;
    } cases[] = {{0.0f, 0, 0.0f}, {1.0f, 0, 0.25f}, {0.0f, 1, 0.25f}, {1.0f, 1, 1.0f}, {1.0f, 2, 2.0f}, {1.0f, 4, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "detune " << c.detune << " routes " << c.routes);
        SuperAnalogRig r(48000.0f, c.detune);
        // Each route feeds a constant source into destination 19 at depth 1.0, starting from
        // matrix row 0.
        for (int i = 0; i < c.routes; ++i) r.constantRoute(i, 19, 1.0f);  // "Detune", +1 each
        r.rig.noteOn(0, 60);
        r.rig.render(4800);
        EXPECT_FLOAT_EQ(r.newestVoice()->oscillator.spread, c.spread);
    }
    // A spread detunes the side saws: the pitch stays, the spectrum smears.
    SuperAnalogRig wide(48000.0f, 1.0f);
    wide.constantRoute(0, 19, 1.0f);
    wide.rig.noteOn(0, 60);
    wide.rig.render(48000);
    // With detune and one route the spread is 1.0. The content off the first four harmonics of
    // middle C must come within 30 dB of them.
    const auto content = synthrig::harmonicContent(wide.rig.leftSpan(9600, 48000), 48000.0, 261.6255653, 4);
    EXPECT_GT(content.worstRelativeDb(), -30.0) << "side saws off the harmonics";
}

// Both renders use the default seed, so the side saws start alike and dividing one spectrum by the
// other cancels the oscillator. Only the filter's response is left.
TEST(SuperAnalog, LadderFallsTowards24DbPerOctaveAboveCutoff) {
    // The same notes (same start times) through an open and a closed ladder:
    // their ratio at the harmonics is the ladder's response.
    auto render = [](float cutoffRow) {
        SuperAnalogRig r;
        r.setRow(VySynth::Cutoff, cutoffRow);
        r.rig.noteOn(0, 48);
        r.rig.render(48000);
        // Only the frames from 0.2 s on are kept, skipping the onset.
        return std::vector<float>(r.rig.left().begin() + 9600, r.rig.left().end());
    };
    const std::vector<float> open = render(1.0f);
    const std::vector<float> closed = render(0.4235f);  // about 500 Hz at key 60
    const double f0 = 130.8127827;
    auto response = [&](double hz) {
        // Each probe is moved to the nearest harmonic of C3. 1000 Hz / 130.81 ≈ 7.64 rounds to 8,
        // so 1046.5 Hz. In the same way 2000 gives 15 (1962.2 Hz), 4000 gives 31 (4055.2 Hz) and
        // 8000 gives 61 (7979.6 Hz).
        const double f = std::round(hz / f0) * f0;
        return rux::test::magnitudeAtFrequency(closed, 48000.0, f) - rux::test::magnitudeAtFrequency(open, 48000.0, f);
    };
    const double r1 = response(1000.0), r2 = response(2000.0), r4 = response(4000.0), r8 = response(8000.0);
    std::printf("[ figure   ] SuperAnalog ladder per octave above cutoff: %.1f, %.1f, %.1f dB\n", r1 - r2, r2 - r4,
                r4 - r8);
    // The octave from 4 to 8 kHz must fall between 20 and 26 dB, close to a four-pole slope. The
    // octave from 1 to 2 kHz lies nearer the cutoff and must fall less.
    EXPECT_GT(r2 - r4, 18.0);
    EXPECT_GT(r4 - r8, 20.0);
    EXPECT_LT(r4 - r8, 26.0);
    EXPECT_GT(r4 - r8, r1 - r2) << "steeper further above the cutoff";
}

// The render depends only on the seed: the same seed repeats the samples exactly, and another seed
// changes them.
TEST(SuperAnalog, SideSawStartTimesComeFromTheInstancesOwnGenerator) {
    auto render = [](uint32_t seed) {
        SuperAnalogRig r(48000.0f, 0.5f, seed);
        r.rig.noteOn(0, 57);
        r.rig.render(4800);
        return r.rig.left();
    };
    EXPECT_EQ(render(3), render(3));
    EXPECT_NE(render(3), render(4));
    // Two instances made one after the other start apart.
    InstrumentRig rig(48000.0f);
    // Neither instance is seeded here. One note at frame 0 reaches both, and their side-saw start
    // times must still differ.
    auto* a = rig.add<SuperAnalog>("SuperAnalog");
    auto* b = rig.add<SuperAnalog>("SuperAnalog");
    rig.prepare();
    rig.noteOn(0, 60);
    rig.render(64);
    ASSERT_TRUE(a->voiceHead && b->voiceHead);
    const auto& sa = static_cast<SuperAnalogVoice*>(a->voiceHead)->oscillator.sideTimes;
    const auto& sb = static_cast<SuperAnalogVoice*>(b->voiceHead)->oscillator.sideTimes;
    EXPECT_FALSE(std::equal(std::begin(sa), std::end(sa), std::begin(sb)));
}

// The three cases each use a fresh rig: a key zone, mono legato, and a matrix route to pitch.
TEST(SuperAnalog, GenericSynthZonesLegatoAndRoutes) {
    {
        SCOPED_TRACE("key zone");
        SuperAnalogRig r;
        // The zone spans keys 48 to 72. Key 40 lies below it, so it must start no voice and leave
        // the output silent. Key 60 then sounds in the next 4800 frames.
        r.setStep(VySynth::KeyLow, 48);
        r.setStep(VySynth::KeyHigh, 72);
        r.rig.noteOn(0, 40);
        r.rig.render(4800);
        EXPECT_EQ(superAnalogVoiceCount(*r.synth), 0);
        EXPECT_LT(r.rig.peak(0, 4800), 1e-6);
        r.rig.noteOn(r.rig.now(), 60);
        r.rig.render(4800);
        EXPECT_GT(r.rig.peak(4800, 9600), 0.01);
    }
    {
        SCOPED_TRACE("mono legato");
        SuperAnalogRig r;
        r.setRow(VySynth::Mono, 1.0f);
        r.setRow(VySynth::Legato, 1.0f);
        // Key 57 is 220 Hz and key 69 is 440 Hz. Releasing 69 while 57 is still held must return
        // the single voice to 220 Hz. Each measurement starts 2400 frames after its change.
        r.rig.noteOn(0, 57);
        r.rig.noteOn(12000, 69);
        r.rig.noteOff(24000, 69);
        r.rig.render(36000);
        EXPECT_EQ(superAnalogVoiceCount(*r.synth), 1);
        EXPECT_NEAR(superAnalogSemitones(r.rig.frequency(2400, 12000), 220.0), 0.0, 0.02);
        EXPECT_NEAR(superAnalogSemitones(r.rig.frequency(14400, 24000), 440.0), 0.0, 0.02);
        EXPECT_NEAR(superAnalogSemitones(r.rig.frequency(26400, 36000), 220.0), 0.0, 0.02);
    }
    {
        SCOPED_TRACE("pitch route");
        SuperAnalogRig r;
        // Column 4 of matrix row 0 must exist before the route is set.
        const ParameterInfo* depth = r.synth->getParameterInfo(kSuperAnalogLead + VySynth::MatrixFirst + 4);
        ASSERT_NE(depth, nullptr);
        r.constantRoute(0, kModDestPitch, 0.5f);  // depth type follows the destination
        // The depth's type is read again after the destination becomes pitch. Its text "12" then
        // sets a twelve-semitone depth, lifting key 57 from 220 to 440 Hz.
        const zpParameterType* semitones = r.synth->getParameterInfo(kSuperAnalogLead + VySynth::MatrixFirst + 4)->type;
        r.setRow(VySynth::MatrixFirst + 4, static_cast<float>(semitones->fromText("12", 0.5)));
        r.rig.noteOn(0, 57);
        r.rig.render(24000);
        EXPECT_NEAR(superAnalogSemitones(r.rig.frequency(4800, 24000), 440.0), 0.0, 0.02);
    }
}

TEST(SuperAnalogRealtime, ReleaseLastsAsLongAtEveryBlockSize) {
    // The same start times in every run, so that the tails compare.
    synthrig::ModuleSetup setup;
    // Every run seeds the instance with 5 after its parameters are set, so the block sizes compare
    // the same notes.
    setup.afterParameters = [](InstrumentRig&, zpDSP& module) { static_cast<SuperAnalog&>(module).seedRandom(5); };
    EXPECT_GT(synthrig::expectReleaseLengthIndependentOfBlockSize("SuperAnalog", setup), 100);
}

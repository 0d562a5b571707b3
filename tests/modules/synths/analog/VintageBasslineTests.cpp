// VintageBassline: pitch and aliasing on rendered audio, the oscillator's
// impulses per cycle and their place within the sample at the highest
// increments, accents, slides and releases, the portamento controller, the
// display index and the data ids. The roster's tests run the realtime checks
// on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/ruxTypes.h"
#include "modules/synths/analog/VintageBassline.h"
#include "modules/synths/generic/VySynth.h"
#include "tests/modules/synths/HarmonicMeasure.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/analog/PatchChangeRender.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

using VbRow = VintageBassline::Row;

// A bass line with the filter open and a sustained tone: Cutoff fully open,
// no envelope sweep, no resonance, the longest decay.
struct VintageBassRig {
    InstrumentRig rig;
    VintageBassline* module = nullptr;

    explicit VintageBassRig(float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {
        module = rig.add<VintageBassline>("VintageBassline");
        rig.prepare();
        module->setParameter(VbRow::Cutoff, 1.0f);
        module->setParameter(VbRow::EnvMod, 0.0f);
        module->setParameter(VbRow::Reso, 0.0f);
        module->setParameter(VbRow::Decay, 1.0f);
    }
    // The engine's note event with a key offset and a fine offset.
    void noteEvent(int64_t at, int key, int velocity, int32_t offset = 0, float fine = 0.0f) {
        SynthNoteEvent event{};
        event.status = 0x10;
        event.note = static_cast<uint8_t>(key);
        event.velocity = static_cast<uint8_t>(velocity);
        event.keyOffset = offset;
        event.fineOffset = fine;
        event.gain = 1.0f;
        rig.eventAt(at, &event, sizeof event);
    }
    float hz(float normalised) const { return normalised * rig.sampleRate(); }
};

} // namespace

TEST(VintageBassline, Note69SoundsAnOctaveBelow110HzAtEveryRate) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        VintageBassRig r(rate);
        r.rig.noteOn(0, 69, 100);
        r.rig.render(static_cast<int64_t>(rate));
        EXPECT_NEAR(r.rig.frequency(static_cast<int64_t>(rate) / 4, static_cast<int64_t>(rate)), 55.0, 0.2);
    }
}

TEST(VintageBassline, A3kHzSawKeepsItsAliasesFortyDecibelsDown) {
    // f(k) = 6 kHz, halved by the bend factor: a 3 kHz saw.
    VintageBassRig r(44100.0f);
    const double semitones = 12.0 * std::log2(6000.0 / 110.0);
    const int offset = static_cast<int>(std::floor(semitones)) - 31;
    r.noteEvent(0, 100, 100, offset, static_cast<float>(semitones - std::floor(semitones)));
    r.rig.render(44100);
    const synthrig::HarmonicContent content = synthrig::harmonicContent(r.rig.leftSpan(8192, 8192 + 16384), 44100.0, 3000.0);
    std::printf("[ figure   ] VintageBassline 3 kHz saw at 44.1 kHz: worst non-harmonic %.1f dB (at %.0f Hz)\n",
                content.worstRelativeDb(), content.worstOtherHz);
    EXPECT_LT(content.worstRelativeDb(), -40.0);
}

TEST(VintageBassline, WaveControlsTheImpulsesPerCycle) {
    // Wave 0.5 is the plain saw: one impulse per cycle and no mid-cycle edge;
    // below it the saw gains its octave, above it the square, both with an
    // edge in mid-cycle.
    struct Case {
        float wave;
        double perCycle;
    } cases[] = {{0.5f, 1.0}, {0.25f, 2.0}, {1.0f, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        VintageBassRig r;
        r.module->setParameter(VbRow::Wave, c.wave);
        r.rig.noteOn(0, 69, 100);
        r.rig.render(48000);
        const double cycles = 55.0 * (48000.0 - 1.0) / 48000.0;
        EXPECT_NEAR(r.module->impulsesAdded() / cycles, c.perCycle, 0.05);
    }
}

TEST(VintageBassline, ImpulsesStayWithinTheSampleAtTheHighestIncrements) {
    // A bend of eight octaves above the highest key: both edges of a cycle
    // fall into one sample, each placed within it.
    VintageBassRig r;
    r.module->setParameter(VbRow::Wave, 0.8f);
    r.rig.render(16);  // the patch's own pitch state comes first
    r.rig.pitchEventAt(16, 1.0f, 48, 2, 48.0f);
    r.rig.noteOn(17, 120, 100);
    r.rig.render(9600);
    EXPECT_GT(r.module->impulsesAdded(), 1000);
    EXPECT_GE(r.module->largestImpulseFraction(), 0.5f);
    EXPECT_LE(r.module->largestImpulseFraction(), 1.0f);
    EXPECT_TRUE(rux::test::allFinite(r.rig.left()));
}

TEST(VintageBassline, Velocity101AccentsAnd100DoesNot) {
    for (int velocity : {100, 101}) {
        SCOPED_TRACE(velocity);
        VintageBassRig r;
        r.module->setParameter(VbRow::AccentLevel, 0.6f);
        r.rig.noteOn(0, 48, velocity);
        r.rig.render(1);
        const bool accent = velocity > 100;
        EXPECT_EQ(r.module->accentDecayActive(), accent);
        // L after one sample: 1 + 3 x 0.6 decaying by the accent retention, or 1 times the held one.
        EXPECT_NEAR(r.module->levelTarget(), accent ? 2.8f : 1.0f, 1e-3f);
    }
}

TEST(VintageBassline, KeysZeroAndOneActAsNoteOffs) {
    for (int key : {0, 1}) {
        SCOPED_TRACE(key);
        VintageBassRig r;
        r.rig.noteOn(0, key, 100);
        r.rig.render(4800);
        EXPECT_EQ(r.module->heldNoteCount(), 0);
        EXPECT_EQ(r.rig.peak(0, 4800), 0.0);
        // A held note stays: the key-1 note-on only releases key 1.
        r.rig.noteOn(r.rig.now(), 40, 100);
        r.rig.noteOn(r.rig.now() + 100, key, 100);
        r.rig.render(4800);
        EXPECT_EQ(r.module->heldNoteCount(), 1);
    }
}

TEST(VintageBassline, OverlappingNotesSlideWithoutRestartingTheEnvelopesAndReturnOnRelease) {
    VintageBassRig r;
    r.module->setParameter(VbRow::EnvMod, 1.0f);
    r.module->setParameter(VbRow::Decay, 0.3f);
    r.rig.noteOn(0, 69, 100);
    r.rig.render(4800);
    const float envelopeBefore = r.module->filterEnvelope();
    const float amplitudeBefore = r.module->amplitude();
    r.rig.noteOn(r.rig.now(), 76, 100);
    r.rig.render(16);
    // Gliding: neither at the old nor at the new pitch yet; the envelopes go on.
    const float fLow = 110.0f / 48000.0f;
    const float fHigh = 110.0f * std::exp2((76 - 69) / 12.0f) / 48000.0f;
    EXPECT_FLOAT_EQ(r.module->targetFrequency(), fHigh);
    EXPECT_GT(r.module->currentFrequency(), fLow * 1.0001f);
    EXPECT_LT(r.module->currentFrequency(), fHigh * 0.9999f);
    EXPECT_LE(r.module->filterEnvelope(), envelopeBefore);
    EXPECT_NEAR(r.module->amplitude(), amplitudeBefore, 0.01f);
    r.rig.render(24000);
    EXPECT_NEAR(r.rig.frequency(r.rig.now() - 9600, r.rig.now()), 0.5 * r.hz(fHigh), 0.3);
    r.rig.noteOff(r.rig.now(), 76);
    r.rig.render(24000);
    EXPECT_FLOAT_EQ(r.module->targetFrequency(), fLow);
    EXPECT_NEAR(r.rig.frequency(r.rig.now() - 9600, r.rig.now()), 0.5 * r.hz(fLow), 0.3);
    EXPECT_GT(r.rig.rms(r.rig.now() - 4800, r.rig.now()), 1e-3);
}

TEST(VintageBassline, PortamentoControllerStartsTheNextNoteAt110Hz) {
    VintageBassRig r;
    r.rig.controllerAt(0, 84, 69);
    r.rig.noteOn(10, 40, 100);
    r.rig.render(11);
    EXPECT_NEAR(r.hz(r.module->currentFrequency()), 110.0, 0.5);
    r.rig.render(48000);
    EXPECT_NEAR(r.hz(r.module->currentFrequency()), 110.0 * std::exp2((40 - 69) / 12.0), 0.1);
}

TEST(VintageBassline, DriveLoweredAtOnceStaysWithinBothDrivesHeld) {
    // A held note, Drive moved from the top to 0 at one frame: while the
    // drive gain glides down, the output stays within the louder of the
    // two Drives held over the same frames.
    constexpr int64_t kChange = 4800, kAfter = 4800;
    const auto render = [&](float from, float to) {
        VintageBassRig r;
        r.module->setParameter(VbRow::Drive, from);
        r.rig.noteOn(0, 45);
        r.rig.render(kChange);
        r.module->setParameter(VbRow::Drive, to);
        r.rig.render(kAfter);
        return r.rig.peak(kChange, kChange + kAfter);
    };
    const double held = std::max(render(0.0f, 0.0f), render(1.0f, 1.0f));
    EXPECT_LT(render(1.0f, 0.0f), 1.12 * held);
}

TEST(VintageBassline, DisplayIndexAndDataIds) {
    VintageBassRig r;
    int32_t size = 0;
    const auto* record = static_cast<const int32_t*>(r.module->getData(rux::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    const int32_t expected[5] = {1, 1, 1, 1, 4};
    EXPECT_EQ(std::memcmp(record, expected, sizeof expected), 0);
    EXPECT_EQ(r.module->getData(rux::fourCC("rand"), &size), static_cast<const void*>(r.module->randomizer()));
    EXPECT_EQ(size, 56);
    EXPECT_EQ(r.module->getData(rux::fourCC("none"), &size), nullptr);
    EXPECT_EQ(size, 0);

    auto display = [&] { return *static_cast<const int32_t*>(r.module->getData(rux::fourCC("CADs"), &size)); };
    r.rig.noteOn(0, 45, 100);
    r.rig.render(9600);
    // Wave 0.5 lies above 0.33: the second set of sixteen.
    EXPECT_GE(display(), 17);
    EXPECT_LE(display(), 32);
    r.rig.noteOff(r.rig.now(), 45);
    r.rig.render(19200);
    EXPECT_GT(display(), 0);  // silent for less than 0.5 s
    r.rig.render(14400);
    EXPECT_EQ(display(), 0);
}

TEST(VintageBassline, DriveTypeSwitchedWithDriveDoesNotDriveTheBrightCircuitWithTheGainBefore) {
    // Drive at its top on the dark circuit, a chord released, and at the
    // next frame the bright circuit with Drive 0 and the resonance up: the
    // drive gain still gliding down from nine drove the bright circuit's
    // unbounded part (2.4 against 0.48 and 0.04 with either setting held).
    const std::vector<float> a = {0.469f, 0, 0.137f, 1, 0, 0.986f, 0.635f, 1, 1, 1, 1, 0, 1};
    const std::vector<float> b = {1, 0, 1, 0, 1, 1, 0, 0.250f, 0.233f, 0, 0, 0.583f, 0.845f};
    constexpr int64_t kChange = 1344, kEnd = kChange + 832;
    const auto render = [&](const std::vector<float>& before, const std::vector<float>& after) {
        return analogtest::patchChangePeak<VintageBassline>("VintageBassline", 22050.0f, 64, before, after, kChange,
                                                             -1, kChange, kEnd);
    };
    const double held = std::max(render(a, a), render(b, b));
    EXPECT_LT(render(a, b), 4.0 * held) << "held " << held;
}

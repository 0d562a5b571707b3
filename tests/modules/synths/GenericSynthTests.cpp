// The generic synth through its test subclass, in a patch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/modules/synths/GenericTestSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::GenericTestSynth;
using synthrig::InstrumentRig;

namespace {

// Block rows start after the leading rows, so a row enum plus L gives its parameter index.
constexpr int32_t L = VySynth::kLeadingRows;

// Gives the distance in semitones between two frequencies, for example 880 against 440 is 12.
double semitonesBetween(double f, double reference) { return 12.0 * std::log2(f / reference); }

// Sets a block row from a step index of its own value type.
void setStep(VySynth& synth, int32_t row, int32_t step) {
    // Each row's own type converts the step index to a normalised value, so a test can choose,
    // say, key 36 without knowing how that row is scaled.
    const ParameterInfo* info = synth.getParameterInfo(L + row);
    synth.setParameter(L + row, info->type->fromStepIndex(step));
}

struct Fixture {
    // Each fixture owns its own rig, so two fixtures give two independent synths.
    explicit Fixture(float rate = 48000.0f, bool constant = false) : rig(rate) {
        synth = rig.add<GenericTestSynth>("GenericTestSynth");
        rig.prepare();
        if (constant) synth->setParameter(0, 1.0f);  // "Constant": levels read directly
    }
    InstrumentRig rig;
    GenericTestSynth* synth = nullptr;
};

int32_t voiceCount(VySynth& synth) {
    int32_t n = 0;
    // Walks the synth's voice list from voiceHead; the newest voice is at the head and older ones
    // follow through nextInUser.
    for (VyVoice* v = synth.voiceHead; v; v = v->nextInUser) ++n;
    return n;
}

VySynthVoice* newestVoice(VySynth& synth) { return static_cast<VySynthVoice*>(synth.voiceHead); }

} // namespace

TEST(GenericSynth, Note69PlaysAtTheExpectedPitch) {
    Fixture f;
    ASSERT_NE(f.synth, nullptr);
    f.rig.noteOn(0, 69);
    f.rig.render(24000);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(4800, 24000), 440.0), 0.0, 0.01);
    EXPECT_EQ(f.rig.activeVoices(), 1);
}

TEST(GenericSynth, TableHas196RowsAndSwitchedRowsBelongToTheInstance) {
    Fixture a, b;
    // With true the count is 196 rows, 195 being "Tag" and 196 out of range; with false it is 189.
    EXPECT_EQ(a.synth->getNumParameters(true), 196);
    EXPECT_EQ(a.synth->getNumParameters(false), 189);
    EXPECT_STREQ(a.synth->getParameterInfo(L + VySynth::MidiMute)->key, "MidiMute");
    EXPECT_STREQ(a.synth->getParameterInfo(L + VySynth::MatrixFirst + 79)->displayName, "Depth 16");
    EXPECT_STREQ(a.synth->getParameterInfo(195)->key, "Tag");
    EXPECT_EQ(a.synth->getParameterInfo(196), nullptr);

    const int32_t delay = L + VySynth::Delay;
    const zpParameterType* plain = a.synth->getParameterInfo(delay)->type;
    // Turning on sync swaps the Delay row's display type on this synth only.
    a.synth->setParameter(L + VySynth::DelaySync, 1.0f);
    EXPECT_EQ(a.synth->getParameterInfo(delay)->type, &envelopeTimeSyncType());
    EXPECT_EQ(b.synth->getParameterInfo(delay)->type, plain) << "another synth's display is untouched";
    EXPECT_EQ(vySynthBlockRows()[VySynth::Delay].type, plain) << "the shared table is never rewritten";

    // Matrix cells follow their row: amount by modifier, depth by destination.
    const int32_t cell = L + VySynth::MatrixFirst;
    // Quantize as modifier turns the amount cell into steps, and pitch as destination turns the
    // depth cell into semitones; b keeps its bipolar default.
    setStep(*a.synth, VySynth::MatrixFirst + 1, kModQuantize);
    setStep(*a.synth, VySynth::MatrixFirst + 3, kModDestPitch);
    EXPECT_EQ(a.synth->getParameterInfo(cell + 2)->type, &ModMatrixTypes::amountSteps());
    EXPECT_EQ(a.synth->getParameterInfo(cell + 4)->type, &ModMatrixTypes::depthSemitones());
    EXPECT_EQ(b.synth->getParameterInfo(cell + 2)->type, &ModMatrixTypes::amountBipolar());
    EXPECT_EQ(a.synth->getParameterInfo(cell + 3)->type, &ModMatrixTypes::destinationListWithDetune());
}

TEST(GenericSynth, KeyZoneWithTwoKeyFades) {
    Fixture f(48000.0f, true);
    setStep(*f.synth, VySynth::KeyLow, 36);
    setStep(*f.synth, VySynth::KeyHigh, 48);
    setStep(*f.synth, VySynth::KeyLowFade, 2);
    setStep(*f.synth, VySynth::KeyHighFade, 2);
    const struct {
        int key;
        double level;
    } cases[] = {{35, 0.0}, {36, 1.0 / 3}, {37, 2.0 / 3}, {38, 1.0}, {42, 1.0}, {46, 1.0},
                 {47, 2.0 / 3}, {48, 1.0 / 3}, {49, 0.0}};
    f.rig.noteOn(0, 42);
    f.rig.render(4800);
    const double full = f.rig.rms(2400, 4800);
    ASSERT_GT(full, 0.01) << "a key inside the zone sounds";
    // Controller 120 silences the voice between notes, so each measurement hears only one key.
    f.rig.controllerAt(f.rig.now(), 120, 0);
    f.rig.render(4800);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const int64_t t = f.rig.now();
        f.rig.noteOn(t, c.key);
        f.rig.render(4800);
        EXPECT_NEAR(f.rig.rms(t + 2400, t + 4800) / full, c.level, 1e-3);
        f.rig.controllerAt(f.rig.now(), 120, 0);
        f.rig.render(4800);
    }
}

TEST(GenericSynth, UnsyncedDelayOfHalfStartsTheVoiceAfterOneSecond) {
    Fixture f(48000.0f, true);
    // 0.5 is a 1 s delay on the unsynced curve, so at 48 kHz the first sound is at sample 48000;
    // 1000-sample blocks make the delay span many blocks.
    f.synth->setParameter(L + VySynth::Delay, 0.5f);
    f.rig.setBlockSize(1000);
    f.rig.noteOn(0, 60);
    f.rig.render(50000);
    EXPECT_EQ(f.rig.firstAbove(1e-6), 48000);
    EXPECT_EQ(voiceCount(*f.synth), 1);
}

TEST(GenericSynth, GlideTimeZeroJumpsAndGlideMovesOtherwise) {
    for (float glideTime : {0.0f, 0.5f}) {
        SCOPED_TRACE(glideTime);
        Fixture f;
        setStep(*f.synth, VySynth::GlideMode, 2);  // "On"
        f.synth->setParameter(L + VySynth::Mono, 1.0f);
        f.synth->setParameter(L + VySynth::GlideTime, glideTime);
        f.rig.noteOn(0, 57);
        // Key 57 is 220 Hz and key 69 is 440 Hz; the pitch is read from 64 samples after the
        // second note-on.
        f.rig.noteOn(9600, 69);
        f.rig.render(9600 + 2400);
        const double f0 = f.rig.frequency(9600 + 64, 9600 + 2400);
        if (glideTime == 0.0f) {
            EXPECT_NEAR(semitonesBetween(f0, 440.0), 0.0, 0.01);
        } else {
            EXPECT_LT(semitonesBetween(f0, 440.0), -3.0) << "still gliding up from 220 Hz";
        }
    }
}

TEST(GenericSynth, MonoLegatoRetargetsOneVoiceAndReturnsOnRelease) {
    Fixture f;
    f.synth->setParameter(L + VySynth::Mono, 1.0f);
    f.synth->setParameter(L + VySynth::Legato, 1.0f);
    f.rig.noteOn(0, 57);
    f.rig.noteOn(12000, 69);
    f.rig.noteOff(24000, 69);
    f.rig.render(36000);
    // Legato retargets the one voice instead of starting a second.
    EXPECT_EQ(f.synth->startedVoices, 1) << "no second voice";
    EXPECT_EQ(voiceCount(*f.synth), 1);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(2400, 12000), 220.0), 0.0, 0.01);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(14400, 24000), 440.0), 0.0, 0.01);
    // After key 69 is released, the voice returns to the key still held, 57 at 220 Hz.
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(26400, 36000), 220.0), 0.0, 0.01);
    EXPECT_EQ(newestVoice(*f.synth)->state, 4);
    EXPECT_EQ(newestVoice(*f.synth)->note, 57);
}

TEST(GenericSynth, KeyPolyOneCutsTheRingingVoiceWithTheFadeOutTime) {
    Fixture f(48000.0f, true);
    setStep(*f.synth, VySynth::KeyPoly, 1);
    // A row value of 1.0 is 1 s, which corresponds to the fade-out time setting of 0.5.
    f.synth->setParameter(L + VySynth::Overlap, 1.0f);  // 1 s row value: fade-out time setting 0.5
    f.rig.noteOn(0, 60);
    f.rig.noteOn(4800, 60);
    f.rig.render(4800 + 64);
    ASSERT_EQ(voiceCount(*f.synth), 2);
    VySynthVoice* older = static_cast<VySynthVoice*>(f.synth->voiceHead->nextInUser);
    // KeyPoly 1 cuts the older voice on the same key: it leaves state 0 and starts its fade-out.
    EXPECT_EQ(older->state, 0);
    EXPECT_EQ(older->ampEnvelope.stage, kStageFadeOut);
    // The fade-out lasts T(0.5) = 1 s.
    f.rig.render(48000 - 64 - 3200);
    EXPECT_EQ(voiceCount(*f.synth), 2);
    f.rig.render(3200 + 512);
    EXPECT_EQ(voiceCount(*f.synth), 1);
}

TEST(GenericSynth, SustainAndSostenutoHoldVoices) {
    Fixture f(48000.0f, true);
    f.rig.controllerAt(0, 64, 127);
    f.rig.noteOn(0, 60);
    f.rig.noteOff(480, 60);
    f.rig.render(960);
    ASSERT_EQ(voiceCount(*f.synth), 1);
    // The sustain pedal keeps the voice after its note-off, in state 2.
    EXPECT_EQ(newestVoice(*f.synth)->state, 2) << "held by the sustain pedal";
    f.rig.controllerAt(f.rig.now(), 64, 0);
    f.rig.render(64);
    EXPECT_EQ(newestVoice(*f.synth)->state, 1) << "released when the pedal goes up";
    f.rig.render(48000);
    EXPECT_EQ(voiceCount(*f.synth), 0);

    // Sostenuto holds only the keys down when it was pressed.
    const int64_t t = f.rig.now();
    f.rig.noteOn(t, 60);
    f.rig.controllerAt(t + 100, 66, 127);
    f.rig.noteOn(t + 200, 64);
    f.rig.noteOff(t + 300, 60);
    f.rig.noteOff(t + 300, 64);
    f.rig.render(400);
    VySynthVoice* on64 = newestVoice(*f.synth);
    VySynthVoice* on60 = static_cast<VySynthVoice*>(on64->nextInUser);
    ASSERT_EQ(on60->note, 60);
    // Key 60 was down when sostenuto was pressed, so it is held in state 3; key 64 was pressed
    // afterwards, so it is released.
    EXPECT_EQ(on60->state, 3);
    EXPECT_EQ(on64->state, 1);
    f.rig.controllerAt(f.rig.now(), 64, 127);
    f.rig.controllerAt(f.rig.now(), 66, 0);
    f.rig.render(64);
    // When sostenuto goes up while sustain is down, the hold on key 60 passes to the sustain
    // pedal.
    EXPECT_EQ(on60->state, 2) << "passes to the sustain pedal when that is down";
}

TEST(GenericSynth, PitchEventAndController121) {
    Fixture f;
    f.rig.noteOn(0, 69);
    // A bend of 1.0 over a range of 2 raises the pitch by 2 semitones.
    f.rig.pitchEventAt(12000, 1.0f, 2, 2, 0.0f);   // bend up by its full range of 2
    f.rig.controllerAt(12000, 11, 64);               // expression (smoothed per block)
    f.rig.controllerAt(48000, 121, 0);
    f.rig.render(96000);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(2400, 12000), 440.0), 0.0, 0.01);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(14400, 48000), 440.0), 2.0, 0.01);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(50400, 96000), 440.0), 0.0, 0.01) << "bend reset";
    const double before = f.rig.rms(2400, 12000);
    // Expression 64 scales the level by (64/127) squared, about 0.254.
    EXPECT_NEAR(f.rig.rms(40000, 48000) / before, (64.0 / 127) * (64.0 / 127), 0.01);
    // Controller 121 resets both the bend and the expression, and the note keeps sounding.
    EXPECT_NEAR(f.rig.rms(88000, 96000) / before, 1.0, 0.01) << "expression back to 1";
    EXPECT_EQ(newestVoice(*f.synth)->state, 4) << "the voice keeps sounding";

    // The tuning offset of the pitch event moves by keytracked semitones.
    f.rig.pitchEventAt(f.rig.now(), 0.0f, 2, 2, 2.0f);
    const int64_t t = f.rig.now();
    f.rig.render(12000);
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(t + 2400, t + 12000), 440.0), 2.0, 0.01);
}

TEST(GenericSynth, RateConstantAndRandomValuesArePerInstance) {
    InstrumentRig slow(48000.0f), fast(96000.0f);
    auto* a = slow.add<GenericTestSynth>("GenericTestSynth");
    slow.prepare();
    const float k = a->rateConstant();
    // The constant is log(100 / 1500) at 48 kHz and log(100 / 3000) at 96 kHz, and each synth
    // keeps its own value.
    EXPECT_NEAR(k, std::log(100.0f / 1500.0f), 1e-6);
    auto* b = fast.add<GenericTestSynth>("GenericTestSynth");
    fast.prepare();
    EXPECT_NEAR(b->rateConstant(), std::log(100.0f / 3000.0f), 1e-6);
    EXPECT_EQ(a->rateConstant(), k) << "another synth's prepare leaves it alone";

    // Each synth draws from its own generator.
    for (int i = 0; i < 5; ++i) fast.noteOn(i, 60 + i);
    fast.render(64);
    slow.noteOn(0, 60);
    slow.render(64);
    InstrumentRig fresh(48000.0f);
    auto* c = fresh.add<GenericTestSynth>("GenericTestSynth");
    fresh.prepare();
    fresh.noteOn(0, 60);
    fresh.render(64);
    // The fast synth draws five times first, yet a's first voice gets the same random value as a
    // fresh synth, because each synth has its own generator.
    EXPECT_EQ(newestVoice(*a)->random, newestVoice(*c)->random);
}

TEST(GenericSynth, NameTextsAndShapeBlocksAsData) {
    Fixture f;
    const int32_t name = L + VySynth::FiltEnvName;
    int32_t size = -1;
    EXPECT_EQ(f.synth->getData(name, &size), nullptr);
    // No name set gives nullptr and a size of 0.
    EXPECT_EQ(size, 0);
    const char raw[4] = {'S', 'l', 'o', 'w'};  // no terminator in the block
    ASSERT_TRUE(f.synth->setData(name, raw, 4));
    EXPECT_STREQ(static_cast<const char*>(f.synth->getData(name, &size)), "Slow");
    // Four bytes with no terminator are stored with one added, so the size is 5.
    EXPECT_EQ(size, 5);
    ASSERT_TRUE(f.synth->setData(name, "x", 1));
    EXPECT_EQ(f.synth->getData(name, &size), nullptr) << "a block shorter than 2 bytes clears the name";

    const int32_t shape = L + VySynth::Mod4Data;
    const float points[3][2] = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, -1.0f}};
    uint8_t block[8 + sizeof(points)] = {1, 0, 0, 3, 0, 0, 0, 0};
    std::memcpy(block + 8, points, sizeof(points));
    ASSERT_TRUE(f.synth->setData(shape, block, sizeof(block)));
    const auto* back = static_cast<const uint8_t*>(f.synth->getData(shape, &size));
    // 8 header bytes plus three points of two floats each gives 8 + 24 = 32 bytes.
    ASSERT_EQ(size, 32);
    EXPECT_EQ(std::memcmp(back + 8, points, sizeof(points)), 0);
    EXPECT_TRUE(f.synth->setData(shape, block, 5));
    f.synth->getData(shape, &size);
    // The reset default has four points, so its block is 8 + 8 * 4 = 40 bytes.
    EXPECT_EQ(size, 8 + 8 * 4) << "a short block resets the default triangle";
}

TEST(GenericSynth, NoteOffMovesEachLfoToItsReleasePoint) {
    Fixture f;
    // LFO 3: on, fast, restart "On", a five-point shape whose release point is 2.
    f.synth->setParameter(L + VySynth::Lfo3First, 1.0f);
    f.synth->setParameter(L + VySynth::Lfo3First + 3, 1.0f);  // 20 cycles a second
    f.synth->setParameter(L + VySynth::Lfo3First + 4, 1.0f);
    const float points[5][2] = {{0.0f, 0.0f}, {0.2f, 1.0f}, {0.4f, -1.0f}, {0.7f, 0.5f}, {1.0f, 0.0f}};
    uint8_t block[8 + sizeof(points)] = {1, 0, 33, 5, 0, 2, 0, 0};
    std::memcpy(block + 8, points, sizeof(points));
    ASSERT_TRUE(f.synth->setData(L + VySynth::Mod3Data, block, sizeof(block)));

    f.rig.noteOn(0, 60);
    f.rig.render(64);
    VySynthVoice* voice = newestVoice(*f.synth);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->lfos[2].segment, 0);
    // Segment 2 runs from x 0.4 to 0.7, a length of 0.3; after the note-off, timeLeft must be
    // close to all of it.
    const float segmentTwo = points[3][0] - points[2][0];
    f.rig.noteOff(0, 60);
    f.rig.render(1);
    EXPECT_EQ(voice->lfos[2].segment, 2);
    EXPECT_GT(voice->lfos[2].timeLeft, 0.9f * segmentTwo) << "from the start of the release point's segment";
    // It runs on from there: the next segment follows.
    for (int i = 0; i < 100 && voice->lfos[2].segment == 2; ++i) f.rig.render(64);
    ASSERT_EQ(voiceCount(*f.synth), 1);
    EXPECT_EQ(voice->lfos[2].segment, 3);
    // The patch's LFO 1 keeps the default triangle (release point on its last point): no jump.
    EXPECT_EQ(voice->lfos[0].params->header(ModulatorParams::kByteB), 3);
}

TEST(GenericSynth, PartSettingsOverrideMonoAndAddTheirRoutes) {
    Fixture f;
    // The part settings are edited on the patch and then handed to the synth as a data block.
    PatchPartSettings& part = f.rig.patch().partSettings;
    part.monoMode = 2;  // "Mono"
    part.glideTimeFactor = 1.0f;
    part.lfo1PrimarySource = kModSourceConstant;
    part.lfo1Destination = kModDestPitch;
    part.lfo1SourceMix = 0.5f;
    // The depth is given already scaled and stands for one octave.
    part.lfo1Depth = 12.0f * 0.057762265f;  // an octave, already scaled
    ASSERT_TRUE(f.synth->setData(kDataPatchSettings, &part, sizeof(part)));
    EXPECT_TRUE(f.synth->mono.load());
    f.rig.noteOn(0, 57);
    f.rig.noteOn(4800, 60);
    f.rig.render(24000);
    // Mono mode from the part cuts the first voice when key 60 starts.
    EXPECT_EQ(voiceCount(*f.synth), 1) << "mono: the first voice was cut";
    // The constant-source route on LFO 1 raises key 60 by an octave, to twice 261.6255653 Hz.
    EXPECT_NEAR(semitonesBetween(f.rig.frequency(9600, 24000), 261.6255653 * 2.0), 0.0, 0.01);
}

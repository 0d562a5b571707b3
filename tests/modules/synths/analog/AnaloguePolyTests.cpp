// AnaloguePoly: the parameter rows and their texts, the macros, pitch and
// aliasing on rendered audio, the envelope and LFO-fade timing, the doubler's
// delays, hard sync, mono legato, fast stops, the data ids, rows beyond the
// table, and voice records under stealing. The roster's tests run the
// realtime checks on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/synths/analog/AnaloguePoly.h"
#include "modules/synths/analog/AnaloguePolyVoice.h"
#include "modules/synths/generic/VySynth.h"
#include "platform/Random.h"
#include "tests/modules/synths/HarmonicMeasure.h"
#include "tests/modules/synths/InstrumentRig.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

using ApRow = AnaloguePoly::Row;

// The polysynth with oscillator 1 alone as a saw through an open filter, no
// doubler, a sustained amplifier, centred.
struct AnaloguePolyRig {
    InstrumentRig rig;
    AnaloguePoly* module = nullptr;

    explicit AnaloguePolyRig(float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {
        module = rig.add<AnaloguePoly>("AnaloguePoly");
        rig.prepare();
        module->seedRandom(5);
        set(ApRow::Doubling, 0.0f);
        set(ApRow::MixOsc2, 0.0f);
        set(ApRow::Osc1Shape, 0.9986f / 2.99f);  // u = 0: the saw
        set(ApRow::LpfCutoff, 1.0f);
        set(ApRow::LpfEnv, 0.5f);
        set(ApRow::LpfKey, 0.0f);
        set(ApRow::Width, 0.0f);
    }
    void set(int32_t row, float value) { module->setParameter(row, value); }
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
    AnaloguePoly::Voice* newest() const { return module->voiceOf(module->voiceHead); }
    std::string text(int32_t row, float x) {
        const ParameterInfo* info = module->getParameterInfo(row);
        char buffer[64] = {};
        info->type->getValueWithUnitText(buffer, sizeof buffer, x);
        return buffer;
    }
};

} // namespace

TEST(AnaloguePoly, RowsAndTheirTexts) {
    AnaloguePolyRig r;
    EXPECT_EQ(r.module->getNumParameters(true), 68);
    EXPECT_STREQ(r.module->getParameterInfo(0)->key, "EASY_COMPLEXITY");
    EXPECT_STREQ(r.module->getParameterInfo(61)->displayName, "LFO  2 Rate");
    EXPECT_STREQ(r.module->getParameterInfo(67)->key, "Velo2Lpf");
    struct Case {
        int32_t row;
        float x;
        const char* text;
    } cases[] = {
        {ApRow::Osc1Shape, 0.0f, "Tri "},        {ApRow::Osc2Shape, 0.0f, "Noise "},
        {ApRow::Osc1Shape, 1.0f / 3.0f, "Saw "}, {ApRow::Osc1Shape, 0.5f / 3.0f, "50% Saw "},
        {ApRow::Osc1Shape, 2.0f / 3.0f, "Square "}, {ApRow::Osc1Shape, 1.0f, "1% Pulse "},
        {ApRow::Osc1Shape, 2.5f / 3.0f, "25% Pulse "},
    };
    for (const Case& c : cases) EXPECT_EQ(r.text(c.row, c.x), c.text) << c.row << " " << c.x;
    // Warped times: 0.5 is the geometric middle of 1 ms .. 100 s.
    EXPECT_NEAR(r.module->getParameterInfo(ApRow::Env1Dec)->type->toPlain(0.5f), 0.316f, 0.001f);
    EXPECT_NE(r.text(ApRow::Env1Dec, 0.5f).find("316"), std::string::npos) << r.text(ApRow::Env1Dec, 0.5f);
    const zpParameterType* warped = r.module->getParameterInfo(ApRow::Env1Dec)->type;
    EXPECT_NEAR(warped->fromText(r.text(ApRow::Env1Dec, 0.8f).c_str(), 0.1), 0.8, 0.01);
    EXPECT_EQ(warped->fromText("fast", 0.25), 0.25);
}

TEST(AnaloguePoly, ModeRowsShowTheirTypePerInstance) {
    AnaloguePolyRig wide, other;
    wide.set(ApRow::Osc1Range, 0.0f);
    wide.set(ApRow::Osc2Range, 0.0f);
    wide.set(ApRow::ModLfoMode, 0.5f);
    char unit[64] = {};
    wide.module->getParameterInfo(ApRow::Osc1Fine)->type->getUnitText(unit, sizeof unit, 0.5f);
    EXPECT_STREQ(unit, "semi");
    wide.module->getParameterInfo(ApRow::Osc2Fine)->type->getUnitText(unit, sizeof unit, 0.5f);
    EXPECT_STREQ(unit, "Hz");
    int32_t count = 0;
    wide.module->getParameterInfo(ApRow::ModLfoRate)->type->getValueList(&count);
    EXPECT_EQ(count, 20);
    // The other instance keeps its own rows.
    other.module->getParameterInfo(ApRow::Osc1Fine)->type->getUnitText(unit, sizeof unit, 0.5f);
    EXPECT_STREQ(unit, "");
    other.module->getParameterInfo(ApRow::ModLfoRate)->type->getValueList(&count);
    EXPECT_EQ(count, 0);
}

TEST(AnaloguePoly, MacrosAtTheMiddleLeaveEveryEffectiveValueRaw) {
    AnaloguePolyRig r;
    rux::platform::Random random(3);
    float raw[68];
    for (int32_t i = 8; i < 68; ++i) r.set(i, raw[i] = random.nextUnit());
    for (int32_t i = 0; i < 8; ++i) r.set(i, 0.5f);
    r.rig.render(64);
    int32_t size = 0;
    const auto* effective = static_cast<const float*>(r.module->getData(AnaloguePoly::kDataEffectiveValues, &size));
    ASSERT_EQ(size, 272);
    for (int32_t i = 8; i < 68; ++i) EXPECT_FLOAT_EQ(effective[i], raw[i]) << i;

    // Complexity up bends the detune and the fine rows but keeps a zero mix at zero.
    r.set(ApRow::MixOsc2, 0.0f);
    r.set(ApRow::EasyComplexity, 0.9f);
    r.rig.render(64);
    EXPECT_EQ(r.module->effectiveValue(ApRow::MixOsc2), 0.0f);
    // The detunes move away from their middle.
    EXPECT_GT(std::fabs(r.module->effectiveValue(ApRow::Osc2QuadDetune) - 0.5f), std::fabs(raw[ApRow::Osc2QuadDetune] - 0.5f));
}

TEST(AnaloguePoly, Note69At8FeetSounds110Hz) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        AnaloguePolyRig r(rate);
        r.rig.noteOn(0, 69, 100);
        r.rig.render(static_cast<int64_t>(rate));
        EXPECT_NEAR(r.rig.frequency(static_cast<int64_t>(rate) / 4, static_cast<int64_t>(rate)), 110.0, 0.2);
    }
}

TEST(AnaloguePoly, A3kHzSawFromTheOscillatorsKeepsItsAliasesFortyDecibelsDown) {
    struct Case {
        const char* name;
        int32_t row;  // the oscillator's mix row
    } cases[] = {{"oscillator 1", ApRow::MixOsc1}, {"oscillator 2", ApRow::MixOsc2}};
    for (const Case& c : cases) {
        AnaloguePolyRig r(44100.0f);
        r.set(ApRow::MixOsc1, c.row == ApRow::MixOsc1 ? 1.0f : 0.0f);
        r.set(ApRow::MixOsc2, c.row == ApRow::MixOsc2 ? 1.0f : 0.0f);
        r.set(ApRow::Osc2Shape, 0.9986f / 2.99f);
        r.set(ApRow::Osc2Fine, 0.5f);
        // Key pitch: 261.63 Hz x 2^((key - 24 - 60) / 12) = 3 kHz.
        const double semitones = 84.0 + 12.0 * std::log2(3000.0 / 261.62558);
        r.noteEvent(0, 120, 100, static_cast<int32_t>(std::floor(semitones)) - 120,
                    static_cast<float>(semitones - std::floor(semitones)));
        r.rig.render(44100);
        // Oscillator 2 sits 0.00123 octaves below oscillator 1.
        const double f0 = c.row == ApRow::MixOsc1 ? 3000.0 : 3000.0 * std::exp2(-0.00123);
        const synthrig::HarmonicContent content = synthrig::harmonicContent(r.rig.leftSpan(8192, 8192 + 16384), 44100.0, f0);
        std::printf("[ figure   ] AnaloguePoly %s 3 kHz saw at 44.1 kHz: worst non-harmonic %.1f dB (at %.0f Hz)\n", c.name,
                    content.worstRelativeDb(), content.worstOtherHz);
        EXPECT_LT(content.worstRelativeDb(), -40.0) << c.name;
    }
}

TEST(AnaloguePoly, FastestAttackReaches0672AfterOneTickAndDecaysAfterTheSecond) {
    AnaloguePolyRig r(44100.0f);
    r.set(ApRow::Env1Att, 0.0f);
    r.rig.noteOn(0, 60, 100);
    r.rig.render(1);
    AnaloguePoly::Voice* voice = r.newest();
    ASSERT_NE(voice, nullptr);
    EXPECT_NEAR(voice->env[0].value, 0.672f, 0.001f);
    EXPECT_EQ(voice->env[0].stage, 0);
    r.rig.render(voice->tickLength);
    EXPECT_EQ(voice->env[0].stage, 1);
    EXPECT_FLOAT_EQ(voice->env[0].value, 1.0f);
    r.rig.render(voice->tickLength);
    EXPECT_LT(voice->env[0].value, 1.0f);
}

// A preset change after the notes are released: AmpLevel rising from 0,
// LpfCutoff opening from its bottom or the ring modulator's level rising
// from 0 (the oscillators' own levels at 0) leaves the released notes
// (their release long) as quiet as their own setting kept them; a held note
// follows the row up.
TEST(AnaloguePoly, RaisedLevelOrCutoffReachesHeldNotesButNotReleasedOnes) {
    const struct {
        const char* name;
        int32_t row;
    } cases[] = {{"AmpLevel", ApRow::AmpLevel}, {"LpfCutoff", ApRow::LpfCutoff}, {"MixRing", ApRow::MixRing}};
    for (const auto& c : cases) {
        for (bool released : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (released ? ", released" : ", held"));
            AnaloguePolyRig r;
            r.set(c.row, 0.0f);
            if (c.row == ApRow::MixRing) {
                r.set(ApRow::MixOsc1, 0.0f);
                r.set(ApRow::MixOsc2, 0.0f);
            }
            r.set(ApRow::Env2Sus, 1.0f);
            r.set(ApRow::Env2Rel, 1.0f);
            r.rig.noteOn(0, 60, 100);
            if (released) r.rig.noteOff(4799, 60);
            r.rig.render(4800);
            r.set(c.row, 1.0f);
            r.rig.render(9600);
            const double before = r.rig.peak(2400, 4800);
            if (released)
                EXPECT_LT(r.rig.peak(4800, 14400), 1.5 * before + 1e-6);
            else
                EXPECT_GT(r.rig.peak(9600, 14400), 5.0 * before + 0.05);
        }
    }
}

TEST(AnaloguePoly, LfoDepthFadeInTakesTwentySecondsAndFadeOutOneTick) {
    AnaloguePolyRig r(44100.0f);
    r.set(ApRow::LFO1DepthFade, 1.0f);
    r.set(ApRow::LFO2DepthFade, 0.0f);
    r.rig.noteOn(0, 60, 100);
    r.rig.render(1);
    AnaloguePoly::Voice* voice = r.newest();
    ASSERT_NE(voice, nullptr);
    EXPECT_FLOAT_EQ(voice->lfo[0].fadeStep * 20000.0f, 1.0f);
    EXPECT_EQ(voice->lfo[1].fade, 0.0f);
    // One second (1000 ticks of 44 samples): a twentieth of the way.
    r.rig.render(44 * 1000 - 1);
    EXPECT_NEAR(voice->lfo[0].fade, 0.05f, 0.001f);
}

TEST(AnaloguePoly, DoublerDelayIsFourPeriodsAndItsLineHoldsTheLongestAtEveryRate) {
    for (float rate : {44100.0f, 48000.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        AnaloguePolyRig r(rate);
        r.set(ApRow::Doubling, 1.0f);
        r.set(ApRow::DoublingDetune, 0.0f);
        r.set(ApRow::Width, 1.0f);
        r.rig.noteOn(0, 69, 100);  // 110 Hz
        r.rig.noteOn(10, 21, 100);  // the longest delays, halved into range
        r.rig.render(static_cast<int64_t>(rate / 2));
        AnaloguePoly::Voice* low = r.newest();
        AnaloguePoly::Voice* a = r.module->voiceOf(r.module->voiceHead->nextInUser);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(low, nullptr);
        EXPECT_NEAR(a->longDelay, 4.0f * rate / 110.0f, 0.01f * rate / 110.0f);
        EXPECT_LE(low->longDelay, rate * 0.0907030f);
        EXPECT_LE(low->longDelay, static_cast<float>(r.module->doublerCapacity() - 4));
        EXPECT_TRUE(rux::test::allFinite(r.rig.left()));
        EXPECT_TRUE(rux::test::allFinite(r.rig.right()));
        // The copy makes the sides differ.
        EXPECT_GT(r.rig.rms(0, r.rig.now()), 1e-3);
    }
}

TEST(AnaloguePoly, HardSyncMakesOscillatorTwoHarmonicToOscillatorOne) {
    // Oscillator 2 alone, 6.3 semitones above oscillator 1: without sync its
    // pitch is its own, with sync its spectrum follows oscillator 1's period.
    double worst[2] = {};
    for (int sync = 0; sync < 2; ++sync) {
        AnaloguePolyRig r(48000.0f);
        r.set(ApRow::MixOsc1, 0.0f);
        r.set(ApRow::MixOsc2, 1.0f);
        r.set(ApRow::Osc2Shape, 0.9986f / 2.99f);
        r.set(ApRow::Osc2Fine, 0.5f + 0.5f * std::sqrt(6.3f / 12.0f));
        r.set(ApRow::Osc2Sync, sync ? 1.0f : 0.0f);
        r.rig.noteOn(0, 69, 100);
        r.rig.render(48000);
        worst[sync] = synthrig::harmonicContent(r.rig.leftSpan(12000, 12000 + 32768), 48000.0, 110.0, 4).worstRelativeDb();
    }
    std::printf("[ figure   ] AnaloguePoly oscillator 2 against 110 Hz: free %.1f dB, synced %.1f dB\n", worst[0], worst[1]);
    EXPECT_GT(worst[0], -20.0);
    EXPECT_LT(worst[1], -40.0);
}

TEST(AnaloguePoly, MonoModeRetriggersLegatoAndReturnsToTheHeldKey) {
    AnaloguePolyRig r;
    r.set(ApRow::Polyphony, 0.0f);
    r.rig.noteOn(0, 60, 100);
    r.rig.noteOn(4800, 67, 100);
    r.rig.render(9600);
    EXPECT_EQ(r.rig.activeVoices(), 1);
    ASSERT_NE(r.newest(), nullptr);
    EXPECT_EQ(r.newest()->key, 67 - 24);
    EXPECT_EQ(r.newest()->env[1].stage, 1);  // not restarted
    r.rig.noteOff(r.rig.now(), 67);
    r.rig.render(24000);
    ASSERT_NE(r.newest(), nullptr);
    EXPECT_EQ(r.newest()->key, 60 - 24);
    EXPECT_EQ(r.newest()->state, 4);
    EXPECT_NEAR(r.rig.frequency(r.rig.now() - 12000, r.rig.now()), 261.63 * std::exp2(-24.0 / 12.0), 0.3);
}

TEST(AnaloguePoly, Velocity128FastStopsAnd127Releases) {
    for (int velocity : {127, 128}) {
        SCOPED_TRACE(velocity);
        AnaloguePolyRig r;
        r.set(ApRow::Env2Rel, 0.9f);  // a long release
        r.rig.noteOn(0, 60, 100);
        r.rig.render(4800);
        const uint8_t off[3] = {0x80, 60, static_cast<uint8_t>(velocity)};
        r.rig.eventAt(r.rig.now(), off, 3);
        r.rig.render(1);
        ASSERT_NE(r.newest(), nullptr);
        EXPECT_EQ(r.newest()->state, velocity == 128 ? 0 : 1);
        r.rig.render(4800);  // 100 ms: the fast stop has faded, the release has not
        EXPECT_EQ(r.rig.activeVoices(), velocity == 128 ? 0 : 1);
    }
}

TEST(AnaloguePoly, DataIdsAndRowsBeyondTheTable) {
    AnaloguePolyRig r;
    int32_t size = 0;
    const auto* record = static_cast<const int32_t*>(r.module->getData(rux::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    const int32_t expected[5] = {2, 2, 1, 1, 6};
    EXPECT_EQ(std::memcmp(record, expected, sizeof expected), 0);
    EXPECT_EQ(r.module->getData(rux::fourCC("esbf"), &size), static_cast<const void*>(&r.module->editState()));
    EXPECT_EQ(size, 24);
    EXPECT_EQ(r.module->getData(rux::fourCC("rand"), &size), static_cast<const void*>(r.module->randomizer()));
    EXPECT_EQ(size, 56);
    EXPECT_EQ(r.module->getData(rux::fourCC("none"), &size), nullptr);
    EXPECT_EQ(size, 0);

    r.rig.render(64);
    float before[68];
    std::memcpy(before, r.module->getData(AnaloguePoly::kDataEffectiveValues, &size), sizeof before);
    for (int32_t index : {68, 69, 200, -1}) r.module->setParameter(index, 0.77f);
    r.rig.render(64);
    EXPECT_EQ(std::memcmp(before, r.module->getData(AnaloguePoly::kDataEffectiveValues, &size), sizeof before), 0);
    EXPECT_EQ(r.module->getParameter(68), 0.0f);

    // The meter: full after a loud note, 0 a third of a second after the last voice.
    r.rig.noteOn(r.rig.now(), 60, 127);
    r.rig.render(4800);
    EXPECT_GT(*static_cast<const int32_t*>(r.module->getData(rux::fourCC("CADs"), &size)), 0);
    r.rig.noteOff(r.rig.now(), 60);
    r.rig.render(16000 + 4800);
    EXPECT_EQ(*static_cast<const int32_t*>(r.module->getData(rux::fourCC("CADs"), &size)), 0);
}

TEST(AnaloguePoly, StolenAndFadingVoicesAlwaysKeepTheirRecords) {
    // Eight voices at a time and a new note every millisecond: the oldest
    // voices fade out while new ones start; every voice in the list has its
    // own record.
    AnaloguePolyRig r;
    r.set(ApRow::Polyphony, 1.0f);
    r.set(ApRow::Doubling, 1.0f);
    for (int i = 0; i < 400; ++i) r.rig.noteOn(i * 48, 30 + (i * 7) % 60, 100);
    for (int64_t t = 0; t < 400 * 48; t += 480) {
        r.rig.render(480);
        int32_t count = 0;
        for (VyVoice* v = r.module->voiceHead; v; v = v->nextInUser, ++count) {
            AnaloguePoly::Voice* record = r.module->voiceOf(v);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->pooled, v);
        }
        EXPECT_LE(count, AnaloguePoly::kVoiceRecords);
    }
    EXPECT_EQ(r.module->droppedNotes(), 0);
    EXPECT_TRUE(rux::test::allFinite(r.rig.left()));
}

// The voices render side by side in lanes; eight at a time must give what
// one at a time gives: no lane leaks into another, the generator draws and
// the fast-stopping voices stay in their places. Ten notes on eight voices
// (two stolen into fast stops, one of them a velocity-128 stop), a block
// that spans do not divide, and rows moved mid-note so that values change
// within spans.
TEST(AnaloguePoly, VoicesSideBySideRenderAsOneAtATime) {
    struct Setting {
        int32_t row;
        float value;
    };
    struct Case {
        const char* name;
        std::vector<Setting> start, later;
    } cases[] = {
        {"defaults with the doubler", {{ApRow::Doubling, 1.0f}}, {}},
        {"quad oscillators, noise, doubler",
         {{ApRow::Doubling, 1.0f}, {ApRow::Osc1Quad, 1.0f}, {ApRow::Osc2Quad, 1.0f}, {ApRow::Osc2Shape, 0.1f},
          {ApRow::MixOsc2, 1.0f}},
         {}},
        {"slope, shape, drive and width moving",
         {{ApRow::LpfSlope, 0.3f}, {ApRow::AmpShape, 0.8f}, {ApRow::LpfDrive, 0.7f}, {ApRow::LpfReso, 0.9f}},
         {{ApRow::LpfSlope, 0.9f}, {ApRow::AmpShape, 0.0f}, {ApRow::Width, 1.0f}, {ApRow::LpfCutoff, 0.3f}}},
        {"audio-rate modulation",
         {{ApRow::Mod1Source, 1.0f}, {ApRow::Mod1Depth, 0.9f}, {ApRow::Mod1Dest, 0.6f}, {ApRow::MixOsc2, 1.0f}},
         {{ApRow::Mod1Dest, 0.2f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> outputs[2][2];
        for (const int32_t sideBySide : {8, 1}) {
            AnaloguePolyRig r(48000.0f, 300);
            r.module->setVoicesSideBySide(sideBySide);
            r.set(ApRow::Polyphony, 1.0f);
            for (const Setting& s : c.start) r.set(s.row, s.value);
            for (int32_t k = 0; k < 10; ++k) r.noteEvent(37 * k, 40 + 5 * k, 60 + 6 * k);
            r.rig.midiAt(700, 0x80, 45, 128);
            r.rig.render(1500);
            for (const Setting& s : c.later) r.set(s.row, s.value);
            r.rig.render(3000);
            outputs[sideBySide == 8 ? 0 : 1][0] = r.rig.left();
            outputs[sideBySide == 8 ? 0 : 1][1] = r.rig.right();
        }
        for (int32_t channel = 0; channel < 2; ++channel) {
            const std::vector<float>& batched = outputs[0][channel];
            const std::vector<float>& alone = outputs[1][channel];
            ASSERT_EQ(batched.size(), alone.size());
            double worst = 0.0, loudest = 0.0;
            for (size_t i = 0; i < batched.size(); ++i) {
                worst = std::max(worst, static_cast<double>(std::fabs(batched[i] - alone[i])));
                loudest = std::max(loudest, static_cast<double>(std::fabs(alone[i])));
            }
            EXPECT_GT(loudest, 0.01) << channel;
            EXPECT_LE(worst, 1e-5) << channel;
        }
    }
}

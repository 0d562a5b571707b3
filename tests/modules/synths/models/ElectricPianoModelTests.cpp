// ElectricPianoModel: tuning after the transpose, the pickups, the attack
// shapes, the data ids, polyphony changes, the tremolo's rate display, the
// hammer noise at high notes and in long blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/synths/models/ElectricPianoModel.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/models/ModelTestSupport.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using modeltest::cents;
using synthrig::InstrumentRig;
using EP = ElectricPianoModel;

namespace {

// Each test builds a fresh rig, so nothing carries over between cases; the model is added before
// prepare.
struct PianoRig {
    InstrumentRig rig;
    ElectricPianoModel* piano = nullptr;
    explicit PianoRig(float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {
        piano = rig.add<ElectricPianoModel>("ElectricPianoModel");
        rig.prepare();
    }
};

// Writes into a zeroed 64-byte buffer so the string always ends at a nul; the text depends on the
// module's current state, as the Sync switch below shows.
std::string valueText(const ParameterInfo* info, float x) {
    char text[64] = {};
    info->type->getValueText(text, sizeof text, x);
    return text;
}

} // namespace

// Note 93 is 24 semitones above MIDI note 69, so expecting 440 Hz means the model sounds two
// octaves below the key, as note 81 does at 220 Hz.
TEST(ElectricPianoModel, Note93SoundsA440) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        PianoRig r(rate);
        r.rig.noteOn(0, 93, 100);
        // Half a second at each rate; the pitch is read after the first tenth to leave out the
        // attack, and the RMS check rules out measuring silence.
        const auto n = static_cast<int64_t>(rate / 2);
        r.rig.render(n);
        EXPECT_LT(std::fabs(cents(r.rig.frequency(n / 10, n), 440.0)), 1.0);
        EXPECT_GT(r.rig.rms(0, n), 1e-3);
    }
}

TEST(ElectricPianoModel, PickupTypesIsolateThePickupsAndPickupOnLeavesBellAndNoise) {
    // Without pickup height the magnetic pickup is even (twice the tine
    // frequency) and the static one odd (the fundamental).
    double fundamental[2], octave[2];
    for (int type = 0; type < 2; ++type) {
        PianoRig r;
        r.piano->setParameter(EP::PickupHeight, 0.0f);
        r.piano->setParameter(EP::PickupType, static_cast<float>(type));
        r.rig.noteOn(0, 81, 100);  // 220 Hz
        r.rig.render(24000);
        const auto x = r.rig.leftSpan(2400, 24000);
        fundamental[type] = rux::test::magnitudeAtFrequency(x, 48000.0, 220.0);
        octave[type] = rux::test::magnitudeAtFrequency(x, 48000.0, 440.0);
    }
    EXPECT_GT(fundamental[0], octave[0] + 30.0) << "electrostatic only";
    EXPECT_GT(octave[1], fundamental[1] + 30.0) << "electromagnetic only";

    struct Case {
        const char* name;
        float bellMix, noiseMix;
        bool sounds;
    };
    // With the pickup off only bell and noise remain: with neither, the output is silent (peak
    // under 1e-6), and either one alone gives an RMS above 1e-3 within 0.1 s.
    const Case cases[] = {{"nothing", 0.0f, 0.0f, false}, {"bell", 1.0f, 0.0f, true}, {"noise", 0.0f, 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PianoRig r;
        r.piano->setParameter(EP::PickupOn, 0.0f);
        r.piano->setParameter(EP::BellMix, c.bellMix);
        r.piano->setParameter(EP::NoiseMix, c.noiseMix);
        r.rig.noteOn(0, 81, 100);
        r.rig.render(4800);
        if (c.sounds)
            EXPECT_GT(r.rig.rms(0, 4800), 1e-3);
        else
            EXPECT_LT(r.rig.peak(0, 4800), 1e-6);
    }
}

TEST(ElectricPianoModel, SoftAttackRampsInAndHardAttackPeaks) {
    std::vector<float> outputs[3];
    // Index 0 is the neutral shape the ratios divide by, 1 is soft, 2 is hard.
    const float attacks[3] = {0.5f, 1.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        PianoRig r;
        r.piano->setParameter(EP::Attack, attacks[i]);
        r.rig.noteOn(0, 81, 100);
        r.rig.render(24000);
        outputs[i] = r.rig.left();
    }
    // Hard: each sample is the neutral one times the peak, which starts at 5
    // and falls by the Peak Length coefficient per sample.
    const float coefficient = std::exp(-44.0f * std::exp(2.3f - 2.3f * 0.1f) / 48000.0f);
    ASSERT_NE(outputs[0][10], 0.0f);
    EXPECT_NEAR(outputs[2][10] / outputs[0][10], 5.0f * std::pow(coefficient, 11.0f), 0.02f);
    // Once the peak has fallen through 1 it stays at its last step below 1.
    EXPECT_NEAR(outputs[2][20000] / outputs[0][20000], 1.0f, 1e-2f);
    // Soft: a ramp over 0.2 s.
    const std::span<const float> neutral(outputs[0]), soft(outputs[1]);
    // The first 480 frames (10 ms) sit at the very start of the 9600-frame ramp; frames 12000 to
    // 16799 lie past its end.
    EXPECT_LT(rux::test::rmsDb(soft.subspan(0, 480)), rux::test::rmsDb(neutral.subspan(0, 480)) - 20.0);
    EXPECT_NEAR(rux::test::rmsDb(soft.subspan(12000, 4800)), rux::test::rmsDb(neutral.subspan(12000, 4800)), 0.1);
}

TEST(ElectricPianoModel, DataIdsPolyphonyAndTremoloRateDisplay) {
    PianoRig r;
    int32_t size = 0;
    // Five int32 values, hence 20 bytes.
    const auto* cadi = static_cast<const int32_t*>(r.piano->getData(rux::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(cadi, cadi + 5), (std::vector<int32_t>{2, 2, 1, 1, 5}));
    // The rand id hands back the randomizer's own pointer; an unknown code gives null and a size
    // of 0.
    EXPECT_EQ(r.piano->getData(rux::fourCC("rand"), &size), r.piano->randomizer());
    EXPECT_EQ(size, 56);
    EXPECT_EQ(r.piano->getData(rux::fourCC("what"), &size), nullptr);
    EXPECT_EQ(size, 0);

    for (int key : {60, 64, 67}) r.rig.noteOn(0, key, 100);
    r.rig.render(512);
    EXPECT_EQ(r.rig.activeVoices(), 3);
    // 99 is a sentinel that the CADs read must leave untouched.
    size = 99;
    const auto* cads = static_cast<const int32_t*>(r.piano->getData(rux::fourCC("CADs"), &size));
    EXPECT_GT(*cads, 0);
    EXPECT_EQ(size, 99) << "the size stays as the caller set it";
    // The Polyphony change ends all three sounding voices by the next render.
    r.piano->setParameter(EP::Polyphony, 0.5f);
    r.rig.render(512);
    EXPECT_EQ(r.rig.activeVoices(), 0);
    EXPECT_EQ(r.piano->maxVoices, 25);

    // The rate row is the tremolo's: its text follows Sync.
    const ParameterInfo* rate = r.piano->getParameterInfo(EP::TremoloRate);
    ASSERT_NE(rate, nullptr);
    // The same pointer: the piano exposes the tremolo's row 2 itself, so its text follows
    // TremoloSync.
    EXPECT_EQ(rate, r.piano->tremolo()->getParameterInfo(2));
    r.piano->setParameter(EP::TremoloSync, 0.0f);
    const std::string free = valueText(rate, 0.78f);
    r.piano->setParameter(EP::TremoloSync, 1.0f);
    const std::string synced = valueText(rate, 0.78f);
    EXPECT_NE(free, synced);
    EXPECT_NE(free.find('.'), std::string::npos) << free;
}

TEST(ElectricPianoModel, HighNoiseStaysBoundedAndLongBlocksRender) {
    // Extreme noise settings on the top note at 22050 Hz must still give finite output that peaks
    // under 8.
    PianoRig r(22050.0f);
    r.piano->setParameter(EP::NoiseMix, 1.0f);
    r.piano->setParameter(EP::NoiseFreq, 1.0f);
    r.piano->setParameter(EP::NoiseFreqKeytrack, 1.0f);
    r.rig.noteOn(0, 127, 127);
    r.rig.render(8000);
    EXPECT_TRUE(rux::test::allFinite(r.rig.left()));
    EXPECT_LT(r.rig.peak(0, 8000), 8.0);

    // One block of 30,000 frames, longer than the prepared one.
    const uint8_t on[3] = {0x90, 90, 120};
    r.piano->midiEvent(on, 0, false);
    std::vector<float> left(30000, 0.0f), right(30000, 0.0f);
    float* outs[2] = {left.data(), right.data()};
    uint32_t flags = 0;
    // The same pointer array goes into both buffer slots.
    r.piano->process(ProcessBlockArgs{outs, outs, 30000, &flags, 0});
    EXPECT_TRUE(rux::test::allFinite(left));
    // Sound above -80 dB in the last 5000 frames shows the whole block was rendered.
    EXPECT_GT(rux::test::rmsDb(std::span<const float>(left).subspan(25000, 5000)), -80.0);
}

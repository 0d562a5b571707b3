// VocalCords: pitch from the patch's pitch event, velocity scaling, mono
// legato, the sustain pedal and aftertouch on the vibrato depth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "modules/synths/vocal/VocalCords.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using synthrig::InstrumentRig;

// A quiet noise floor, no jitter or vibrato: the pulse train alone.
void plainVoice(zpDSP& m) {
    m.setParameter(3, 0.0f);   // Jitter
    m.setParameter(5, 0.0f);   // Vib Depth
    m.setParameter(6, 0.0f);   // AT>Vib
    m.setParameter(11, 0.0f);  // Breath
    m.setParameter(12, 0.0f);  // Buzz
}

TEST(VocalCords, MiddleCSoundsAtItsPitchOnceThePitchEventHasCome) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        InstrumentRig rig(rate, 256);
        auto* cords = rig.add<VocalCords>("VocalCords");
        ASSERT_NE(cords, nullptr);
        cords->seedRandom(3);
        plainVoice(*cords);
        rig.prepare();
        // Before the patch's first block no pitch event has come: no pulses.
        EXPECT_EQ(cords->pitchChangeFactor(), 0.0f);
        rig.noteOn(0, 60, 127);
        const auto second = static_cast<int64_t>(rate);
        rig.render(second);
        EXPECT_FLOAT_EQ(cords->pitchChangeFactor(), 1.0f);
        EXPECT_NEAR(rig.frequency(second / 2, second), 261.63, 261.63 * 0.003);
    }
}

TEST(VocalCords, LowSampleRatesStayBounded) {
    // At 8 kHz the resonator's coefficient would be 1.5 and ring up to
    // infinity within a few hundred samples; a note far above half the rate
    // (key 127 two octaves up) made the glottal integrator diverge.
    for (float rate : {8000.0f, 11025.0f}) {
        SCOPED_TRACE(rate);
        InstrumentRig rig(rate, 256);
        auto* cords = rig.add<VocalCords>("VocalCords");
        cords->seedRandom(5);
        cords->setParameter(1, 1.0f);  // Octave +2
        rig.prepare();
        rig.noteOn(0, 16, 90);
        rig.noteOn(0, 127, 90);
        const auto frames = static_cast<int64_t>(rate);
        rig.render(frames);
        const auto out = rig.leftSpan(0, frames);
        float peak = 0.0f;
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::fabs(x));
        }
        EXPECT_GT(peak, 1e-4f);
        EXPECT_LT(peak, 4.0f);
    }
}

TEST(VocalCords, NoPulseTrainBeforeThePitchEvent) {
    // A voice started straight at the module before any pitch event has a
    // pitch target of 0: its pitch falls away from the scooped start and no
    // pulse train at the note's pitch forms.
    auto level = [](bool pitchEvent) {
        InstrumentRig rig(48000.0f, 256);
        auto* cords = rig.add<VocalCords>("VocalCords");
        plainVoice(*cords);
        cords->prepare(&rig.info());
        if (pitchEvent) {
            const uint8_t tuning[12] = {0x30, 2, 2, 0};
            cords->midiEvent(tuning, 0, false);
        }
        const uint8_t note[16] = {0x10, 60, 127};
        cords->midiEvent(note, 0, false);
        std::vector<float> l(48000, 0.0f), r(48000, 0.0f);
        float* outs[8] = {l.data(), r.data()};
        uint32_t flags = 0;
        cords->process({outs, outs, 48000, &flags, 0});
        return rux::test::magnitudeAtFrequency(std::span<const float>(l.data() + 24000, 24000), 48000.0, 261.63);
    };
    EXPECT_LT(level(false), level(true) - 40.0);
}

TEST(VocalCords, HighNotesWithoutThePitchEventStayBounded) {
    // The pitch of a high note falls towards the target of 0 and rings past
    // it: below 0 the glottal integrator's leak turned into growth.
    for (int key : {96, 108, 120, 127}) {
        SCOPED_TRACE(key);
        InstrumentRig rig(44100.0f, 256);
        auto* cords = rig.add<VocalCords>("VocalCords");
        cords->seedRandom(9);
        cords->prepare(&rig.info());
        const uint8_t note[16] = {0x10, static_cast<uint8_t>(key), 127};
        cords->midiEvent(note, 0, false);
        std::vector<float> l(88200, 0.0f), r(88200, 0.0f);
        float* outs[8] = {l.data(), r.data()};
        uint32_t flags = 0;
        cords->process({outs, outs, 88200, &flags, 0});
        float peak = 0.0f;
        for (float x : l) peak = std::isfinite(x) ? std::max(peak, std::fabs(x)) : INFINITY;
        EXPECT_LT(peak, 4.0f);
    }
}

TEST(VocalCords, VelocityFactorAndLevel) {
    // Velocity 127 gives factor 1: Vel>Bright has no effect there, and it
    // has one below.
    auto render = [](int velocity, float velBright) {
        InstrumentRig rig(48000.0f, 256);
        auto* cords = rig.add<VocalCords>("VocalCords");
        cords->seedRandom(5);
        plainVoice(*cords);
        cords->setParameter(9, velBright);
        rig.prepare();
        rig.noteOn(0, 60, velocity);
        rig.render(24000);
        return rig.rms(12000, 24000);
    };
    EXPECT_NEAR(render(127, 0.0f), render(127, 1.0f), 1e-6);
    EXPECT_GT(std::fabs(render(40, 0.0f) - render(40, 1.0f)), 1e-4);
}

TEST(VocalCords, MonoLegatoRetunesWithoutAttackAndReturnsToTheFirstNote) {
    InstrumentRig rig(48000.0f, 256);
    auto* cords = rig.add<VocalCords>("VocalCords");
    cords->seedRandom(7);
    plainVoice(*cords);
    cords->setParameter(0, 1.0f);  // Mono
    rig.prepare();
    rig.noteOn(0, 60, 100);
    rig.noteOn(24000, 67, 100);
    rig.noteOff(48000, 67);
    rig.render(72000);
    EXPECT_EQ(rig.activeVoices(), 1);
    EXPECT_NEAR(rig.frequency(12000, 24000), 261.63, 2.0);
    EXPECT_NEAR(rig.frequency(36000, 48000), 392.0, 3.0);
    EXPECT_NEAR(rig.frequency(60000, 72000), 261.63, 2.0);
    // No new attack: the level never drops near 0 around the change.
    EXPECT_GT(rig.rms(23000, 26000), 0.5 * rig.rms(20000, 23000));
}

TEST(VocalCords, SustainPedalHoldsVoicesAndItsReleaseLetsThemGoFast) {
    InstrumentRig rig(48000.0f, 256);
    auto* cords = rig.add<VocalCords>("VocalCords");
    plainVoice(*cords);
    rig.prepare();
    rig.controllerAt(0, 64, 127);
    rig.noteOn(10, 60, 100);
    rig.noteOff(12000, 60);
    rig.render(36000);
    EXPECT_EQ(rig.activeVoices(), 1);
    EXPECT_GT(rig.rms(30000, 36000), 0.5 * rig.rms(6000, 12000));
    rig.controllerAt(36000, 64, 0);
    rig.render(2000);
    // Coefficient 0.01 per sample: gone within a few hundred samples.
    EXPECT_EQ(rig.activeVoices(), 0);
}

TEST(VocalCords, AftertouchMovesTheVibratoDepthAtTheNextControlStep) {
    // Depth 0 without aftertouch, full AT>Vib: pressure brings the vibrato in.
    auto spread = [](bool pressure) {
        InstrumentRig rig(48000.0f, 256);
        auto* cords = rig.add<VocalCords>("VocalCords");
        cords->seedRandom(9);
        plainVoice(*cords);
        cords->setParameter(6, 1.0f);
        rig.prepare();
        rig.noteOn(0, 60, 100);
        if (pressure) rig.midiAt(10, 0xD0, 127, 0);
        rig.render(48000);
        // The pitch in consecutive 100 ms windows.
        double low = 1e9, high = 0;
        for (int64_t w = 9600; w + 4800 <= 48000; w += 2400) {
            const double f = rig.frequency(w, w + 4800);
            low = std::min(low, f);
            high = std::max(high, f);
        }
        return high - low;
    };
    EXPECT_LT(spread(false), 1.0);
    EXPECT_GT(spread(true), 5.0);
}

} // namespace

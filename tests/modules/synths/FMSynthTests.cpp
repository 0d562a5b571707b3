// The FM synth: carrier pitch, velocity to amplitude, the release decay and
// the realtime checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "modules/synths/generic/FMSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/RealtimeChecks.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

// Peak of the carrier's polynomial sine h + h^3 (0.5 h^2 - 1.5) over -1..1.
double carrierPeak() {
    double peak = 0.0;
    for (int i = 0; i <= 200000; ++i) {
        const double h = -1.0 + i * 1e-5;
        peak = std::max(peak, std::fabs(h + h * h * h * (0.5 * h * h - 1.5)));
    }
    return peak;
}

struct PlainCarrier {
    InstrumentRig rig;
    FMSynth* synth;
    PlainCarrier() {
        synth = rig.add<FMSynth>("FMSynth");
        rig.prepare();
        synth->setParameter(FMSynth::M1Ratio, 0.0f);
        synth->setParameter(FMSynth::M2Ratio, 0.0f);
    }
};

} // namespace

TEST(FMSynth, BothRatiosZeroPlayTheCarrierAtTheNotesPitch) {
    PlainCarrier p;
    p.rig.noteOn(0, 69, 127);
    p.rig.render(24000);
    EXPECT_NEAR(p.rig.frequency(0, 24000), 440.0, 0.3);
}

TEST(FMSynth, VelocitySetsTheAmplitude) {
    const struct {
        int velocity;
        double amplitude;
    } cases[] = {{127, 1.0}, {64, 0.254}, {1, 0.000062}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.velocity);
        PlainCarrier p;
        p.rig.noteOn(0, 69, c.velocity);
        p.rig.render(4800);
        EXPECT_NEAR(p.rig.peak(0, 4800) / carrierPeak(), c.amplitude, c.amplitude * 0.01);
        EXPECT_EQ(p.rig.left(), p.rig.right());
    }
}

TEST(FMSynth, ReleaseDecaysByOnePercentPerSampleAndEnds) {
    PlainCarrier p;
    p.rig.noteOn(0, 69, 127);
    p.rig.noteOff(4800, 69);
    p.rig.render(4800 + 2400);
    // Peaks over a carrier period, 600 samples apart, fall by 0.99 per sample.
    const int64_t a = 4800 + 20, b = a + 600;
    const double pa = p.rig.peak(a, a + 110), pb = p.rig.peak(b, b + 110);
    const double dbPerSample = 20.0 * std::log10(pb / pa) / 600.0;
    EXPECT_NEAR(dbPerSample, 20.0 * std::log10(0.99), 0.01);
    EXPECT_EQ(p.rig.activeVoices(), 0);  // below 1e-6 after about 1400 samples
}

TEST(FMSynth, ModulatorsAndNoteOffs) {
    InstrumentRig rig;
    auto* synth = rig.add<FMSynth>("FMSynth");
    rig.prepare();
    // Note-offs for keys without voices and other messages.
    const uint8_t off[3] = {0x80, 50, 0};
    EXPECT_TRUE(synth->midiEvent(off, 0, false));
    const uint8_t channelTwo[3] = {0x91, 60, 100};
    EXPECT_FALSE(synth->midiEvent(channelTwo, 0, false));
    const uint8_t controller[3] = {0xB0, 1, 100};
    EXPECT_FALSE(synth->midiEvent(controller, 0, false));
    EXPECT_EQ(rig.activeVoices(), 0);
    // With the default modulators a note is no longer a plain sine: energy
    // appears well away from the carrier.
    rig.noteOn(0, 60, 127);
    rig.render(9600);
    const auto x = rig.leftSpan(0, 9600);
    const double carrier = rux::test::magnitudeAtFrequency(x, 48000.0, 261.63);
    const double side = rux::test::magnitudeAtFrequency(x, 48000.0, 261.63 * 3.0);
    EXPECT_GT(side, carrier - 40.0);  // dB
    EXPECT_TRUE(rux::test::allFinite(rig.left()));
}

TEST(FMSynthRealtime, ReleaseLastsAsLongAtEveryBlockSize) {
    EXPECT_GT(synthrig::expectReleaseLengthIndependentOfBlockSize("FMSynth"), 1000);
}

TEST(FMSynthRealtime, NoAllocationAfterPrepareAndFiniteForAllSettings) {
    synthrig::expectNoAllocationAfterPrepare("FMSynth");
    synthrig::expectFiniteForAllSettings("FMSynth");
}

// The FM synth: carrier pitch, velocity to amplitude, the release decay and
// the realtime checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// A high ratio on a high note steps a modulator by more than a whole cycle
// per sample: its phase still stays on the sine, so a note renders the same
// samples at every host block size and never louder than its amplitude
// allows. The default ratios (2 and 16) with the keys and rates below step
// the second modulator by 2.3 to 5.3 phase units per sample; the last rows
// set the fine tune for the largest ratio, 33.
TEST(FMSynth, FastModulatorsRenderAlikeAtEveryBlockSize) {
    const struct {
        float rate;
        int key;
        int velocity;
        float m2Ratio;
        float m2Fine;
    } cases[] = {{22050.0f, 95, 97, 0.5f, 0.0f},  {22050.0f, 108, 97, 0.5f, 0.0f},
                 {48000.0f, 120, 97, 0.5f, 0.0f}, {48000.0f, 108, 127, 0.5f, 0.0f},
                 {22050.0f, 127, 127, 1.0f, 1.0f}, {192000.0f, 127, 64, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, key " << c.key << ", velocity " << c.velocity);
        std::vector<float> first;
        for (int32_t block : {1, 7, 64, 256, 4096}) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            InstrumentRig rig(c.rate, block);
            auto* synth = rig.add<FMSynth>("FMSynth");
            rig.prepare();
            synth->setParameter(FMSynth::M2Ratio, c.m2Ratio);
            synth->setParameter(FMSynth::M2Fine, c.m2Fine);
            rig.noteOn(3, c.key, c.velocity);
            rig.noteOff(5000, c.key);
            rig.render(8192);
            const double amplitude = c.velocity * c.velocity * 0.0000620001;
            EXPECT_LE(rig.peak(0, 8192), amplitude * carrierPeak() * 1.01);
            if (first.empty()) first = rig.left();
            double apart = 0.0;
            for (size_t i = 0; i < first.size(); ++i)
                apart = std::max(apart, static_cast<double>(std::fabs(rig.left()[i] - first[i])));
            EXPECT_LT(apart, 1e-4 * amplitude);
        }
    }
}

TEST(FMSynthRealtime, ReleaseLastsAsLongAtEveryBlockSize) {
    EXPECT_GT(synthrig::expectReleaseLengthIndependentOfBlockSize("FMSynth"), 1000);
}

TEST(FMSynthRealtime, NoAllocationAfterPrepareAndFiniteForAllSettings) {
    synthrig::expectNoAllocationAfterPrepare("FMSynth");
    synthrig::expectFiniteForAllSettings("FMSynth");
}

// FrequencyShifter: single-sideband suppression across the band, the ring
// modulator's equal sidebands, the stopped oscillator and a click-free mode
// change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "modules/effects/modulation/FrequencyShifter.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

// Freq row value for hz (0.01..10000 Hz, exponential).
float shifterFrequency(double hz) { return static_cast<float>(std::log(hz / 0.01) / std::log(1e6)); }

StereoSignal shifted(float mode, double carrier, double rate = 44100.0) {
    EffectRig rig(createFunction("FrequencyShifter"), static_cast<float>(rate), 512);
    rig.module->setParameter(0, mode);
    rig.module->setParameter(1, shifterFrequency(100.0));
    rig.prepare();
    const StereoSignal out = rig.render(sineSignal(static_cast<size_t>(rate), rate, carrier, 0.5f));
    StereoSignal steady(out.size() / 2);
    std::copy(out.left.end() - static_cast<long>(steady.size()), out.left.end(), steady.left.begin());
    std::copy(out.right.end() - static_cast<long>(steady.size()), out.right.end(), steady.right.begin());
    return steady;
}

TEST(FrequencyShifter, OneSidebandAtLeastSixtyDecibelsAboveTheOther) {
    double worst = 1e9;
    for (double rate : {44100.0, 48000.0}) {
        for (double carrier : {150.0, 300.0, 1000.0, 3000.0, 8000.0, 15000.0}) {
            SCOPED_TRACE(testing::Message() << carrier << " Hz at " << rate);
            const StereoSignal up = shifted(0.0f, carrier, rate);
            const double upper = magnitudeAtFrequency(up.left, rate, carrier + 100.0);
            const double lower = magnitudeAtFrequency(up.left, rate, carrier - 100.0);
            EXPECT_NEAR(upper, -6.0, 0.5);
            EXPECT_GT(upper - lower, 60.0);
            worst = std::min(worst, upper - lower);
            // Down moves it the other way; Stereo puts down on the left, up on the right.
            const StereoSignal down = shifted(1.0f / 3.0f, carrier, rate);
            EXPECT_GT(magnitudeAtFrequency(down.left, rate, carrier - 100.0) -
                          magnitudeAtFrequency(down.left, rate, carrier + 100.0),
                      60.0);
            const StereoSignal stereo = shifted(1.0f, carrier, rate);
            EXPECT_GT(magnitudeAtFrequency(stereo.left, rate, carrier - 100.0) -
                          magnitudeAtFrequency(stereo.left, rate, carrier + 100.0),
                      60.0);
            EXPECT_GT(magnitudeAtFrequency(stereo.right, rate, carrier + 100.0) -
                          magnitudeAtFrequency(stereo.right, rate, carrier - 100.0),
                      60.0);
        }
    }
    std::printf("[ figures  ] FrequencyShifter: other sideband at least %.1f dB down from 150 Hz to 15 kHz\n", worst);
}

TEST(FrequencyShifter, UpAndDownGivesBothSidebandsEqual) {
    const StereoSignal ring = shifted(2.0f / 3.0f, 1000.0);
    const double upper = magnitudeAtFrequency(ring.left, 44100.0, 1100.0);
    const double lower = magnitudeAtFrequency(ring.left, 44100.0, 900.0);
    EXPECT_NEAR(upper, lower, 0.2);
    EXPECT_LT(magnitudeAtFrequency(ring.left, 44100.0, 1000.0), upper - 60.0);
}

TEST(FrequencyShifter, FrequencyBelowAMillionthOfTheRateStopsTheOscillator) {
    EffectRig rig(createFunction("FrequencyShifter"), 44100.0f, 256);
    rig.module->setParameter(1, shifterFrequency(0.04));  // below 0.0441 Hz
    rig.prepare();
    rig.render(noiseSignal(4096, 0.5f));
    auto* shifter = dynamic_cast<Rux::Vy::FrequencyShifter*>(rig.module.get());
    const uint32_t phase = shifter->oscillatorPhase();
    rig.render(noiseSignal(44100, 0.5f));
    EXPECT_EQ(shifter->oscillatorPhase(), phase);
    rig.module->setParameter(1, shifterFrequency(0.05));
    rig.render(noiseSignal(4096, 0.5f));
    EXPECT_NE(shifter->oscillatorPhase(), phase);
}

TEST(FrequencyShifter, AModeChangeFadesOutAndInWithoutAClick) {
    EffectRig rig(createFunction("FrequencyShifter"), 44100.0f, 64);
    rig.module->setParameter(1, shifterFrequency(100.0));
    rig.prepare();
    auto* shifter = dynamic_cast<Rux::Vy::FrequencyShifter*>(rig.module.get());
    const StereoSignal in = sineSignal(44100, 44100.0, 1000.0, 0.5f);
    float lowestMix = 1.0f;
    int32_t modeAtEnd = -1;
    const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
        if (position == 22016) rig.module->setParameter(0, 1.0f / 3.0f);
        if (position > 22016) lowestMix = std::min(lowestMix, shifter->currentMix());
        modeAtEnd = shifter->currentMode();
    });
    EXPECT_LT(lowestMix, 0.01f);
    EXPECT_EQ(modeAtEnd, 1);
    EXPECT_NEAR(shifter->currentMix(), 1.0f, 1e-3f);
    // No step larger than the shifted and the dry sine make on their own.
    const double slope = 2.0 * 3.14159265 * 1100.0 * 0.5 / 44100.0;
    EXPECT_LT(maxSampleStep(std::span(out.left).subspan(20000, 8000)), 1.5 * slope);
}

} // namespace

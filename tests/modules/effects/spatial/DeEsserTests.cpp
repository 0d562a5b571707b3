// DeEsser: the crossover's all-pass sum below the threshold, the Tune
// mapping, Key Listen switching at once, the limiter on a loud high band and
// the meter read, and a Pressure rise heard without a burst.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "framework/ruxPluginInterfaces.h"
#include "modules/effects/spatial/DeEsser.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

DeEsser& deEsser(EffectRig& rig) { return *dynamic_cast<DeEsser*>(rig.module.get()); }

float deEsserMeter(EffectRig& rig) {
    int32_t size = 0;
    const void* p = rig.module->getData(DeEsser::kMeterId, &size);
    EXPECT_EQ(size, 4);
    float v = 0.0f;
    if (p) std::memcpy(&v, p, sizeof v);
    return v;
}

TEST(DeEsser, BelowTheThresholdAtPressureZeroTheMagnitudeStaysFlat) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createDeEsser, rate, 512);
        rig.prepare();
        // A small impulse: its high band stays far below -30 dB.
        StereoSignal in(16384);
        in.left[0] = in.right[0] = 0.01f;
        const StereoSignal out = rig.render(in);
        for (double hz : {100.0, 1000.0, 3000.0, 6000.0, 8000.0, 12000.0, 18000.0}) {
            // The DFT of the response against that of the impulse.
            double re = 0.0, im = 0.0;
            for (size_t n = 0; n < out.size(); ++n) {
                const double w = 2.0 * M_PI * hz * static_cast<double>(n) / rate;
                re += out.left[n] * std::cos(w);
                im -= out.left[n] * std::sin(w);
            }
            EXPECT_NEAR(20.0 * std::log10(std::hypot(re, im) / 0.01), 0.0, 0.01) << hz;
        }
    }
}

TEST(DeEsser, TuneAtTheMiddlePutsTheCrossoverAt6000OverTheRate) {
    for (float rate : {44100.0f, 48000.0f}) {
        EffectRig rig(createDeEsser, rate, 512);
        rig.prepare();
        EXPECT_NEAR(deEsser(rig).crossover(), 6000.0f / rate, 1e-5f) << rate;
    }
}

// At 22,050 Hz the upper tunes hold the crossover below Nyquist, and Tune
// moved across them while full-scale noise runs stays near full scale.
TEST(DeEsser, UpperTunesAtLowRatesStayBelowNyquist) {
    EffectRig rig(createDeEsser, 22050.0f, 64);
    rig.module->setParameter(3, 1.0f);  // Pressure 20 dB
    rig.prepare();
    for (float tune : {0.8f, 1.0f}) {
        rig.module->setParameter(1, tune);
        EXPECT_LT(deEsser(rig).crossover(), 1.0f) << tune;
    }
    float peak = 0.0f;
    const StereoSignal in = rux::test::noiseSignal(22050, 1.0f);
    for (float tune : {0.5f, 1.0f, 0.9f, 0.2f, 1.0f}) {
        rig.module->setParameter(1, tune);
        const StereoSignal out = rig.render(in);
        for (float v : out.left) peak = std::max(peak, std::isfinite(v) ? std::fabs(v) : INFINITY);
    }
    EXPECT_LT(peak, 4.0f);
}

TEST(DeEsser, KeyListenOutputsTheHighBandAndSwitchesBackAtOnce) {
    EffectRig listening(createDeEsser, 48000.0f, 480);
    EffectRig normal(createDeEsser, 48000.0f, 480);
    listening.module->setParameter(0, 1.0f);
    listening.prepare();
    normal.prepare();
    // A low tone hardly reaches the high band, a high one passes whole.
    const StereoSignal low = rux::test::sineSignal(4800, 48000.0, 300.0, 0.01f);
    const StereoSignal high = rux::test::sineSignal(4800, 48000.0, 15000.0, 0.01f);
    const StereoSignal outLow = listening.render(low);
    const StereoSignal outHigh = listening.render(high);
    normal.render(low);
    normal.render(high);
    const std::span<const float> tailLow(outLow.left.data() + 2400, 2400), tailHigh(outHigh.left.data() + 2400, 2400);
    EXPECT_LT(rux::test::rmsDb(tailLow), rux::test::amplitudeToDb(0.01) - 30.0);
    EXPECT_NEAR(rux::test::magnitudeAtFrequency(tailHigh, 48000.0, 15000.0), rux::test::amplitudeToDb(0.01), 0.1);
    // Back to normal: the very next block equals a module never switched.
    listening.module->setParameter(0, 0.0f);
    const StereoSignal next = rux::test::noiseSignal(480, 0.01f, 4);
    EXPECT_EQ(listening.render(next).left, normal.render(next).left);
}

// Pressure raised at once over a tone above the crossover, Threshold at its
// top: the limiter's gain had not come down yet, and the high band passed
// with the new pressure (4.56 against 1.01 held, +13 dB).
TEST(DeEsser, APressureRiseStaysWithinBothSettings) {
    using Rows = std::vector<rux::test::RowMove>;
    const auto setting = [](float pressure) {
        return Rows{{0, 0, 0.0f}, {0, 1, 0.0f}, {0, 2, 1.0f}, {0, 3, pressure}};
    };
    for (const rux::test::RenderPace pace : {rux::test::RenderPace{48000.0f, 64}, {192000.0f, 1024}}) {
        const StereoSignal in = rux::test::sineSignal(static_cast<size_t>(pace.rate / 5), pace.rate, 3000.0, 0.5f, 0.5);
        for (float from : {0.0f, 0.1583911f}) {
            SCOPED_TRACE(testing::Message() << pace << ", Pressure " << from << " to 1");
            const auto [peak, held] = rux::test::settingChangePeaks(createDeEsser, pace, in, setting(from),
                                                                    setting(1.0f), static_cast<size_t>(pace.rate / 10));
            // Heard through the limiter's release: no louder than the louder setting.
            EXPECT_LE(peak, 1.12f * held) << "held " << held;
        }
    }
}

TEST(DeEsser, ALoudHighBandIsHeldNearTheThresholdAndTheMeterShowsIt) {
    EffectRig rig(createDeEsser, 48000.0f, 480);
    rig.module->setParameter(3, 0.5f);  // Pressure +10 dB
    rig.prepare();
    EXPECT_FLOAT_EQ(deEsserMeter(rig), 1.0f);
    const StereoSignal ess = rux::test::sineSignal(9600, 48000.0, 9000.0, 0.5f);
    const StereoSignal out = rig.render(ess);
    // Threshold -30 dB: the held band sits near it (0.5 x 3.16 unheld); the
    // low band leaks a little of the tone.
    const std::span<const float> tail(out.left.data() + 4800, 4800);
    EXPECT_LT(rux::test::peakDb(tail), -20.0);
    const float meter = deEsserMeter(rig);
    EXPECT_LT(meter, 0.05f);
    EXPECT_EQ(deEsserMeter(rig), meter);
    // After a silent stretch the meter reads 1.
    rig.render(StereoSignal(48000), BlockFlags::InputSilent);
    EXPECT_FLOAT_EQ(deEsserMeter(rig), 1.0f);
    EXPECT_FLOAT_EQ(deEsserMeter(rig), 1.0f);
}

} // namespace

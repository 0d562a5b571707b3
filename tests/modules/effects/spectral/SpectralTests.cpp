// Spectral: the latency it reports and lines its dry path up with, a flat
// response at a transparent setting, the band and the notch, MIDI notes, the
// synced dissolve after prepare.

#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "modules/effects/spectral/Spectral.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// Normalised value of a frequency on the 20 Hz..20 kHz exponential rows.
float frequencyValue(float hz) { return std::log(hz / 20.0f) / 6.9077554f; }

TEST(Spectral, ReportsAndLinesUpALatencyOf2048) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        EffectRig rig(createSpectral, rate, 512);
        rig.module->setParameter(13, 0.0f);  // dry only
        rig.prepare();
        int32_t size = 0;
        const auto* latency = static_cast<const int32_t*>(rig.module->getData(kDataLatency, &size));
        ASSERT_NE(latency, nullptr);
        EXPECT_EQ(*latency, 2048);
        EXPECT_EQ(size, 4);
        EXPECT_EQ(rig.module->getData(rux::fourCC("xxxx"), &size), nullptr);
        const StereoSignal in = rux::test::noiseSignal(8192, 0.5f);
        const StereoSignal out = rig.render(in);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(out.left[i], i < 2048 ? 0.0f : in.left[i - 2048]) << i;
            ASSERT_EQ(out.right[i], i < 2048 ? 0.0f : in.right[i - 2048]) << i;
        }
    }
}

// Half dry, half wet at the default (transparent) spectral settings: dry and
// wet line up, so the response has no comb.
TEST(Spectral, HalfMixAtATransparentSettingIsFlat) {
    const float rate = 44100.0f;
    EffectRig rig(createSpectral, rate, 512);
    rig.module->setParameter(13, std::sqrt(0.5f));  // mix 0.5
    rig.prepare();
    StereoSignal in(16384);
    in.left[100] = in.right[100] = 0.01f;
    const StereoSignal out = rig.render(in);
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(std::span<const float>(out.left).subspan(0, 8192), rate);
    double lo = 1e9, hi = -1e9;
    for (size_t k = 1; k < s.binCount(); ++k) {
        const double f = s.binFrequency(k);
        if (f < 100.0 || f > 0.45 * rate) continue;
        const double db = 20.0 * std::log10(s.magnitudes[k]);
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    EXPECT_LT(hi - lo, 0.2) << lo << " .. " << hi;
}

TEST(Spectral, KeptBandAndNotch) {
    const float rate = 48000.0f;
    struct Case {
        const char* what;
        float minHz, maxHz, toneHz;
        bool passes;
    };
    const Case cases[] = {{"inside the band", 1000.0f, 4000.0f, 2000.0f, true},
                          {"below the band", 1000.0f, 4000.0f, 200.0f, false},
                          {"above the band", 1000.0f, 4000.0f, 9000.0f, false},
                          {"inside the notch", 4000.0f, 1000.0f, 2000.0f, false},
                          {"outside the notch", 4000.0f, 1000.0f, 200.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectRig rig(createSpectral, rate, 512);
        rig.module->setParameter(0, frequencyValue(c.minHz));
        rig.module->setParameter(1, frequencyValue(c.maxHz));
        rig.prepare();
        // Quiet enough that no bin's power reaches the default Max Level.
        const StereoSignal in = rux::test::sineSignal(24000, rate, c.toneHz, 0.01f);
        const StereoSignal out = rig.render(in);
        const auto tail = std::span<const float>(out.left).subspan(8192);
        const double change = rux::test::magnitudeAtFrequency(tail, rate, c.toneHz) - 20.0 * std::log10(0.01);
        if (c.passes) EXPECT_NEAR(change, 20.0 * std::log10(1.125), 0.5);
        else EXPECT_LT(change, -30.0);
    }
}

TEST(Spectral, NoteOnsSetTheFundamentalOnlyWithVelocity) {
    EffectRig rig(createSpectral, 48000.0f, 512);
    auto& s = dynamic_cast<Spectral&>(*rig.module);
    const uint8_t silentOn[3] = {0x90, 69, 0};
    EXPECT_FALSE(s.midiEvent(silentOn, 0, false));
    EXPECT_EQ(s.framer(0).fundamental.load(), 220.0f);
    const uint8_t on[3] = {0x91, 69, 100};
    EXPECT_TRUE(s.midiEvent(on, 0, false));
    EXPECT_FLOAT_EQ(s.framer(0).fundamental.load(), 440.0f);
    EXPECT_FLOAT_EQ(s.framer(1).fundamental.load(), 440.0f);
    const uint8_t off[3] = {0x80, 69, 0};
    EXPECT_FALSE(s.midiEvent(off, 0, false));
}

TEST(Spectral, PhaseTablesSpanPlusMinusPiAndSyncSwitchesTheRateType) {
    EffectRig rig(createSpectral, 48000.0f, 512);
    auto& s = dynamic_cast<Spectral&>(*rig.module);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i) {
            ASSERT_GE(s.phaseTable(c)[i], -3.1416f);
            ASSERT_LE(s.phaseTable(c)[i], 3.1416f);
        }
    EXPECT_NE(s.phaseTable(0)[0], s.phaseTable(1)[0]);
    const zpParameterType* seconds = s.getParameterInfo(8)->type;
    s.setParameter(7, 1.0f);
    char text[64];
    s.getParameterInfo(8)->type->getValueText(text, sizeof text, 0.3f);
    EXPECT_STREQ(text, "1/4");
    s.setParameter(7, 0.0f);
    EXPECT_EQ(s.getParameterInfo(8)->type, seconds);
}

// The RMS of both channels over the frames from..end of a render with the
// transport playing from bar 1 at 120 bpm, the rows set before prepare.
double playingRms(EffectRig& rig, std::initializer_list<std::pair<int32_t, float>> rows, size_t frames, size_t from) {
    for (const auto& [row, value] : rows) rig.module->setParameter(row, value);
    rig.advance = true;
    rig.setPlaying(true);
    rig.setSongPosition(0.0);
    rig.prepare();
    const StereoSignal out = rig.render(rux::test::noiseSignal(frames, 0.5f, 4));
    double sum = 0.0;
    for (size_t i = from; i < frames; ++i) sum += out.left[i] * out.left[i] + out.right[i] * out.right[i];
    return std::sqrt(sum / (2.0 * static_cast<double>(frames - from)));
}

// A synced Dissolve in a loaded setting dissolves from the first note length
// on (the Rate replayed in prepare knows the tempo), and a prepared instance
// starts without the mask it drew before.
TEST(Spectral, SyncedDissolveFollowsTheSettingsFromPrepare) {
    const float rate = 48000.0f;
    EffectRig plain(createSpectral, rate, 256);
    const double open = playingRms(plain, {{7, 1.0f}, {8, 0.7f}}, 48000, 24000);  // 1/16 notes
    EffectRig dissolving(createSpectral, rate, 256);
    const double dissolved = playingRms(dissolving, {{6, 0.8f}, {7, 1.0f}, {8, 0.7f}}, 48000, 24000);
    EXPECT_LT(20.0 * std::log10(dissolved / open), -10.0) << open << " " << dissolved;

    // Every bin dissolved, then Dissolve off, Sync on at a bar and prepared again.
    EffectRig reused(createSpectral, rate, 256);
    playingRms(reused, {{6, 1.0f}}, 24000, 0);
    const double again = playingRms(reused, {{6, 0.0f}, {7, 1.0f}, {8, 0.0f}}, 48000, 24000);
    EffectRig fresh(createSpectral, rate, 256);
    const double first = playingRms(fresh, {{7, 1.0f}, {8, 0.0f}}, 48000, 24000);
    EXPECT_NEAR(20.0 * std::log10(again / first), 0.0, 0.5) << first << " " << again;
}

// A sine every bin is pulled down on (Max Level at its bottom) with the slowest
// release: silent from the first frame after prepare, and when the band is
// moved over the sine's bins (which the gate had closed while outside it).
TEST(Spectral, GatedBinsAreSilentFromPrepareAndWhenTheBandComesOverThem) {
    struct Case {
        const char* name;
        float minFreqBefore;  // -1: the band stays where it is
        float minFreqAfter;
    };
    const Case cases[] = {{"from prepare", 0.0f, -1.0f}, {"band moved over the sine", frequencyValue(5000.0f), 0.0f}};
    const float rate = 48000.0f;
    const StereoSignal in = rux::test::sineSignal(24000, rate, 997.0, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig rig(createSpectral, rate, 256);
        rig.module->setParameter(0, c.minFreqBefore);
        rig.module->setParameter(3, 0.0f);   // Max Level -100 dB
        rig.module->setParameter(5, 1.0f);   // Release 10 s
        rig.module->setParameter(13, 1.0f);  // wet only
        rig.prepare();
        const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
            if (c.minFreqAfter >= 0.0f && position == 9984) rig.module->setParameter(0, c.minFreqAfter);
        });
        EXPECT_LT(rux::test::peakMagnitude(out.left), 1e-3);
    }
}

// A change of setting reaches the output as one: frames shaped by the setting
// before still on their way out keep its Gain. From a transparent setting at
// Gain -24 dB to one that pulls every bin down (Max Level at its bottom) at
// Gain +24 dB, at once: both are quiet held, and so is the change (the new
// Gain heard at once on the open frames blasted about 48 dB over both).
TEST(Spectral, GainChangeWaitsForTheFramesOfTheSettingBefore) {
    const float rate = 48000.0f;
    const StereoSignal in = rux::test::noiseSignal(24000, 0.5f, 3);
    EffectRig rig(createSpectral, rate, 256);
    rig.module->setParameter(13, 1.0f);  // wet only
    rig.module->setParameter(14, 0.0f);  // Gain -24 dB
    rig.prepare();
    const size_t change = 12032;
    const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
        if (position != change) return;
        rig.module->setParameter(3, 0.0f);   // Max Level -100 dB
        rig.module->setParameter(14, 1.0f);  // Gain +24 dB
    });
    const float before = rux::test::peakMagnitude(std::span(out.left).subspan(4096, change - 4096));
    const float after = rux::test::peakMagnitude(std::span(out.left).subspan(change));
    EXPECT_LT(before, 0.2f);
    EXPECT_LT(after, 2.0f * before) << before;
}

} // namespace

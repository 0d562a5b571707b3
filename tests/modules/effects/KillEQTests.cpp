// KillEQ: level-neutral defaults away from the crossovers, a click-free low
// kill, the crossover bounds of the offset, cut-short glides on silence,
// band gains and crossovers changed at once staying within both settings, a
// kill from the top of the gains falling away before a next change and the
// mid band kept from sweeping across the input as the crossovers glide.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "modules/effects/KillEQ.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/support/SettingSwitch.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

std::unique_ptr<EffectRig> rig(float rate = 48000.0f, int32_t block = 256) {
    auto r = std::make_unique<EffectRig>(createKillEQ, rate, block);
    r->prepare();
    return r;
}

KillEQ& kill(EffectRig& r) { return *static_cast<KillEQ*>(r.module.get()); }

TEST(KillEQ, DefaultsKeepTheLevelFarFromTheCrossovers) {
    for (double hz : {30.0, 15000.0}) {
        SCOPED_TRACE(hz);
        auto r = rig();
        const StereoSignal in = rux::test::sineSignal(48000, 48000, hz, 0.5f);
        const StereoSignal out = r->render(in);
        const auto tail = [](const std::vector<float>& x) { return std::span(x).subspan(24000); };
        EXPECT_NEAR(rux::test::rmsDb(tail(out.left)) - rux::test::rmsDb(tail(in.left)), 0.0043, 0.05);
        EXPECT_NEAR(rux::test::rmsDb(tail(out.right)) - rux::test::rmsDb(tail(in.right)), 0.0043, 0.05);
    }
}

TEST(KillEQ, LowKillRemovesALowToneWithoutAClick) {
    auto r = rig(48000.0f, 256);
    // Two octaves below the 200 Hz crossover.
    const StereoSignal in = rux::test::sineSignal(48000 * 2, 48000, 50.0, 0.5f);
    const double ownStep = rux::test::maxSampleStep(std::span(in.left).subspan(0, 4800));
    const StereoSignal out = r->render(in, 0, nullptr, [&](size_t position) {
        if (position == 48128) r->module->setParameter(0, 1.0f);  // "Kill"
    });
    const double before = rux::test::rmsDb(std::span(out.left).subspan(24000, 24000));
    const double after = rux::test::rmsDb(std::span(out.left).subspan(48128 + 24000, 20000));
    EXPECT_LT(after, before - 40.0);
    EXPECT_LE(rux::test::maxSampleStep(std::span(out.left).subspan(4800)), ownStep * 1.05);
    EXPECT_EQ(kill(*r).currentGain(KillEQ::Low), 0.0f);
    // A switch value of exactly 0.5 is "Thru" again.
    r->module->setParameter(0, 0.5f);
    EXPECT_NEAR(kill(*r).targetGain(KillEQ::Low), 1.0005f, 1e-4f);
}

TEST(KillEQ, OffsetMovesBothCrossoversWithinTheirBounds) {
    auto r = std::make_unique<EffectRig>(createKillEQ, 44100.0f, 256);
    r->prepare();
    r->module->setParameter(4, 0.15f);  // about 76 Hz
    r->module->setParameter(8, 1.0f);  // +100 %
    EXPECT_LT(kill(*r).lowCutoff(), 0.9f);
    r->module->setParameter(4, 0.161f);  // 78 Hz and more reach the bound
    EXPECT_EQ(kill(*r).lowCutoff(), 0.9f);
    EXPECT_EQ(kill(*r).highCutoff(), 0.9f);
    r->module->setParameter(8, 0.0f);  // -100 %
    EXPECT_NEAR(kill(*r).lowCutoff(), 2.0f * 50.0f * std::pow(16.0f, 0.161f - 2.0f) / 44100.0f, 1e-7f);
    const StereoSignal out = r->render(rux::test::noiseSignal(4096, 0.5f));
    EXPECT_TRUE(rux::test::allFinite(out.left));
}

// Freq Offset stepped while full-scale noise runs: the crossovers glide,
// and the output stays near full scale.
TEST(KillEQ, OffsetStepsGlideWithoutBursts) {
    for (float rate : {22050.0f, 48000.0f, 192000.0f}) {
        for (float low : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, Low Freq " << low);
            auto r = rig(rate, 64);
            r->module->setParameter(4, low);
            r->module->setParameter(6, low);
            const auto frames = static_cast<size_t>(rate);
            const StereoSignal out = r->render(rux::test::noiseSignal(frames, 1.0f), 0, nullptr, [&](size_t at) {
                if (at == frames / 4) r->module->setParameter(8, 1.0f);
                if (at == frames / 2) r->module->setParameter(8, 0.0f);
                if (at == 3 * frames / 4) r->module->setParameter(8, 1.0f);
            });
            ASSERT_TRUE(rux::test::allFinite(out.left));
            EXPECT_LT(rux::test::peakDb(out.left), 12.0);
            EXPECT_LT(rux::test::peakDb(out.right), 12.0);
        }
    }
}

TEST(KillEQ, SilentOutputCutsPendingGlidesShort) {
    auto r = rig(48000.0f, 256);
    r->render(StereoSignal(48000), BlockFlags::InputSilent);
    r->module->setParameter(7, 1.0f);
    std::vector<uint32_t> flags;
    r->render(StereoSignal(256), BlockFlags::InputSilent, &flags);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
    EXPECT_EQ(kill(*r).currentGain(KillEQ::High), kill(*r).targetGain(KillEQ::High));
}

// Every row changed at once from a setting that mutes a tone to another
// that mutes it too, a band gain near its top on one side, its crossover
// moving past the tone's frequency: the band's gain must not be heard on
// the tone on the way (it was, up to +27 dBFS, where both settings stay
// below -30 dBFS).
TEST(KillEQ, ABandGainAndItsCrossoverChangedAtOnceStayWithinBothSettings) {
    // Rows: 3 Low Gain, 4 Low Freq, 5 Mid Gain, 6 High Freq, 7 High Gain, 8 Freq Offset, 9 Output.
    using Rows = std::vector<rux::test::RowMove>;
    const auto setting = [](float lowGain, float lowFreq, float highFreq, float highGain, float offset) {
        return Rows{{0, 3, lowGain}, {0, 4, lowFreq}, {0, 5, 0.0f},   {0, 6, highFreq},
                    {0, 7, highGain}, {0, 8, offset}, {0, 9, 1.0f}};
    };
    struct Case {
        const char* what;
        Rows a, b;
    };
    const Case cases[] = {
        {"low band falls as its crossover rises past the tone", setting(1, 0, 0.5f, 0, 0.5f), setting(0, 1, 1, 0, 1)},
        {"low band rises as its crossover falls past the tone", setting(0, 1, 1, 0, 1), setting(1, 0, 0.5f, 0, 0.5f)},
        {"high band falls as its crossover falls past the tone", setting(0, 0, 1, 1, 0.5f), setting(0, 0, 0, 0, 0.5f)},
        {"high band rises as its crossover rises past the tone", setting(0, 0, 0, 0, 0.5f), setting(0, 0, 1, 1, 0.5f)},
    };
    const rux::test::RenderPace pace{48000.0f, 64};
    const StereoSignal in = rux::test::sineSignal(24000, pace.rate, 997.0, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [peak, held] = rux::test::settingChangePeaks(createKillEQ, pace, in, c.a, c.b, 4800);
        EXPECT_LE(peak, rux::test::switchBound(held)) << "held " << held;
    }
}

// Every band killed at once from gains and Output at their tops (+32 dB):
// the setting held is silent, and so must the change be by the time the
// next change may come (80 ms on; the kill was still heard at +10 dB there,
// 2.1 on noise at half full scale).
TEST(KillEQ, AKillFromTheTopOfAGainFallsAwayWithinEightyMilliseconds) {
    const std::vector<float> loud = {0, 1, 0.3796503f, 1, 1, 0.3200476f, 0.9439985f, 1, 0.9578234f, 1};
    const std::vector<float> killed = {1, 1, 0.6807459f, 1, 1, 1, 0, 1, 1, 1};
    std::vector<rux::test::RowMove> held, moves;
    const size_t at = 2880, later = at + 3840;  // 80 ms at 48 kHz
    for (int32_t row = 0; row < 10; ++row) {
        held.push_back({0, row, loud[static_cast<size_t>(row)]});
        moves.push_back({at, row, killed[static_cast<size_t>(row)]});
    }
    const StereoSignal out = rux::test::renderMoves(createKillEQ, {48000.0f, 64}, rux::test::noiseSignal(later + 960, 0.5f, 5),
                                                    held, moves);
    EXPECT_GT(rux::test::signalPeak(out, at - 64, at), 10.0f);
    EXPECT_LE(rux::test::signalPeak(out, later), 0.01f);
}

// Only Freq Offset moved, Low and High killed, the mid band at the top of
// its gain: at both ends the mid band lies where nothing passes (its low
// cutoff above its high one, near 3 Hz, then both at the top), but the two
// cutoffs gliding up together swept the band across the tone (12.7 at 22.05
// kHz against held 0.0006 and 0).
TEST(KillEQ, TheMidBandIsNotSweptAcrossTheInputWhereNeitherSettingPassesIt) {
    std::vector<rux::test::RowMove> from = {{0, 0, 1}, {0, 1, 0}, {0, 2, 1}, {0, 4, 1}, {0, 5, 1},
                                            {0, 6, 0}, {0, 8, 0}, {0, 9, 1}};
    std::vector<rux::test::RowMove> to = from;
    to[6].value = 1.0f;
    for (const rux::test::RenderPace pace : {rux::test::RenderPace{22050.0f, 1024}, {48000.0f, 64}}) {
        SCOPED_TRACE(testing::Message() << pace);
        const StereoSignal in = rux::test::sineSignal(static_cast<size_t>(pace.rate / 2), pace.rate, 997.0, 0.5f);
        for (bool up : {true, false}) {
            const auto [peak, held] =
                rux::test::settingChangePeaks(createKillEQ, pace, in, up ? from : to, up ? to : from, 2048);
            EXPECT_LE(peak, rux::test::switchBound(held)) << (up ? "up" : "down") << ", held " << held;
        }
    }
}

} // namespace

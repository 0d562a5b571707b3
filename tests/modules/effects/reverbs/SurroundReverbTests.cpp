// The surround reverb, its early reflections and its tank, measured on
// rendered impulses: dry and wet paths per channel, the width laws, the
// reflection patterns' tap times and signs, the crossfades of tap changes,
// the tank's gain laws and the channels a part really has.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "modules/effects/reverbs/ReverbTables.h"
#include "modules/effects/reverbs/SurroundEarlyReflections.h"
#include "modules/effects/reverbs/SurroundReverb.h"
#include "modules/effects/reverbs/SurroundReverbTank.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::MultiSignal;

constexpr uint32_t kFiveChannels = 0x300000;

double energy(const std::vector<float>& x, size_t from = 0) {
    double e = 0.0;
    for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

TEST(SurroundReverb, CentreImpulseDryOnTheCentreWetEverywhere) {
    EffectRig rig(createSurroundReverb, 48000.0f, 256);
    rig.module->setParameter(SurroundReverb::PreDelay, 0.2f);  // 478 samples before the wet
    rig.prepare();
    MultiSignal in(5, 9600);
    in[4][0] = 1.0f;
    const MultiSignal out = rig.renderChannels(in, kFiveChannels);
    EXPECT_FLOAT_EQ(out[4][0], 0.70625f);
    for (size_t c = 0; c < 4; ++c) EXPECT_LT(std::fabs(out[c][0]), 1e-12f) << c;
    for (size_t c = 0; c < 5; ++c) EXPECT_GT(energy(out[c], 400), 1e-6) << c;
}

TEST(SurroundReverb, MixZeroIsIdentity) {
    EffectRig rig(createSurroundReverb, 48000.0f, 256);
    rig.module->setParameter(SurroundReverb::Mix, 0.0f);
    rig.prepare();
    const MultiSignal in = rux::test::multiNoise(5, 4096, 0.5f);
    const MultiSignal out = rig.renderChannels(in, kFiveChannels);
    // The wet gain is the mix curve at 1, zero but for rounding (1e-8).
    for (size_t c = 0; c < 5; ++c) {
        float most = 0.0f;
        for (size_t i = 0; i < in.size(); ++i) most = std::max(most, std::fabs(out[c][i] - in[c][i]));
        EXPECT_LT(most, 1e-6f) << c;
    }
}

TEST(SurroundReverb, OutputWidthCoefficients) {
    EffectRig rig(createSurroundReverb, 48000.0f, 256);
    struct Case {
        float x, w, g, f;
    };
    for (const Case c : {Case{0.0f, 1.4125f, 0.5082f, 0.4918f}, Case{0.5f, 1.0602f, 0.8716f, 0.0013f},
                         Case{1.0f, 0.7079f, 1.1912f, -0.5956f}}) {
        rig.module->setParameter(SurroundReverb::OutWidth, c.x);
        float g, f, w;
        dynamic_cast<SurroundReverb&>(*rig.module).outputWidth(g, f, w);
        EXPECT_NEAR(w, c.w, 1e-4) << c.x;
        EXPECT_NEAR(g, c.g, 1e-4) << c.x;
        EXPECT_NEAR(f, c.f, 1e-4) << c.x;
    }
}

TEST(SurroundReverb, BlockAboveThePreparedSizeIsSilence) {
    EffectRig rig(createSurroundReverb, 48000.0f, 256);
    rig.prepare();
    rig.blockSize = 512;
    const MultiSignal out = rig.renderChannels(rux::test::multiNoise(5, 1024, 0.5f), kFiveChannels);
    for (size_t c = 0; c < 5; ++c) EXPECT_EQ(energy(out[c]), 0.0) << c;
}

TEST(SurroundReverb, StereoPartsAndAbsentChannelsKeepTheirOtherBuffers) {
    EffectRig rig(createSurroundReverb, 48000.0f, 256);
    rig.prepare();
    const MultiSignal in = rux::test::multiNoise(5, 4096, 0.5f);
    // A stereo flag word: channels 2 to 4 stay as they were (in place).
    std::vector<uint32_t> flags;
    MultiSignal out = rig.renderChannels(in, 0, &flags, true);
    for (size_t c = 2; c < 5; ++c) EXPECT_EQ(out[c], in[c]) << c;
    EXPECT_NE(out[0], in[0]);
    EXPECT_EQ(flags.back() & BlockFlags::FormatMask, 0u);
    // A five-channel word with the centre pointer absent.
    MultiSignal missing = in;
    missing.present[4] = false;
    flags.clear();
    out = rig.renderChannels(missing, kFiveChannels, &flags, true);
    EXPECT_EQ(out[4], in[4]);
    EXPECT_EQ(flags.back() & BlockFlags::FormatMask, kFiveChannels);
}

TEST(SurroundEarlyReflections, OffPassesTheDelayedFeed) {
    SurroundEarlyReflections er;
    er.init(48000.0f);
    er.setInitialised(false);
    er.setPreDelay(0.25f);      // trunc(48000 x 0.249 x 0.25) = 2988
    er.setReverbDelay(0.01f);   // 119
    er.setInitialised(true);
    std::vector<std::vector<float>> lines(5, std::vector<float>(4096, 0.0f));
    std::vector<std::vector<float>> reflections(5, std::vector<float>(4096, 0.0f));
    float* l[5];
    float* r[5];
    for (int j = 0; j < 5; ++j) {
        lines[j][0] = 1.0f;
        l[j] = lines[j].data();
        r[j] = reflections[j].data();
    }
    er.process(l, r, 4096);
    for (int j = 0; j < 5; ++j) {
        const auto at = std::max_element(lines[j].begin(), lines[j].end()) - lines[j].begin();
        EXPECT_EQ(at, 2988 + 119) << j;
        EXPECT_EQ(lines[j][static_cast<size_t>(at)], 1.0f);
    }
}

TEST(SurroundEarlyReflections, PatternTapsArriveAtTheirTimesWithTheirSigns) {
    const float rate = 48000.0f;
    for (int32_t type = 1; type < SurroundEarlyReflections::kTypes; ++type) {
        SurroundEarlyReflections er;
        er.init(rate);
        er.setInitialised(false);
        er.setType(type);
        er.setInitialised(true);
        std::vector<std::vector<float>> lines(5, std::vector<float>(6000, 0.0f));
        std::vector<std::vector<float>> reflections(5, std::vector<float>(6000, 0.0f));
        float* l[5];
        float* r[5];
        for (int j = 0; j < 5; ++j) {
            lines[j][0] = 1.0f;
            l[j] = lines[j].data();
            r[j] = reflections[j].data();
        }
        er.process(l, r, 6000);
        for (int j = 0; j < 5; ++j) {
            const SurroundErPatternTable::Line& line = kSurroundErPatterns[type - 1].lines[j];
            for (int k = 0; k < 8; ++k) {
                const auto at = static_cast<size_t>(line.times[k] * rate / 1000.0f);
                SCOPED_TRACE(testing::Message() << "type " << type << " line " << j << " tap " << k);
                ASSERT_LT(at, 6000u);
                EXPECT_NE(reflections[j][at], 0.0f);
                EXPECT_EQ(reflections[j][at] > 0.0f, line.gains[k] > 0.0f);
            }
        }
    }
    // Booth's first tap of line L at ER Length 0: trunc(0.00008271 x 48000) = 3.
    int32_t offsets[8];
    float gains[8];
    SurroundEarlyReflections::tapOffsets(1, 0, 0.0f, 48000.0f, offsets, gains);
    EXPECT_EQ(offsets[0], 3);
    EXPECT_NEAR(gains[0], 0.9393f, 1e-4f);
}

TEST(SurroundEarlyReflections, TypeChangeFadesOutAndInOver20Ms) {
    SurroundEarlyReflections er;
    er.init(48000.0f);
    er.setInitialised(false);
    er.setType(1);
    er.setInitialised(true);
    er.setType(5);
    std::vector<float> feed;
    std::vector<std::vector<float>> lines(5, std::vector<float>(64));
    std::vector<std::vector<float>> reflections(5, std::vector<float>(64));
    float* l[5];
    float* r[5];
    for (int j = 0; j < 5; ++j) {
        l[j] = lines[j].data();
        r[j] = reflections[j].data();
    }
    for (int block = 0; block < 60; ++block) {
        for (auto& line : lines) std::fill(line.begin(), line.end(), 1.0f);
        er.process(l, r, 64);
        feed.insert(feed.end(), lines[0].begin(), lines[0].end());
    }
    // Full before the fade starts (at the end of the first block), silent
    // after about 20 ms (962 samples), full again 20 ms later.
    EXPECT_EQ(feed[10], 1.0f);
    const auto lowest = std::min_element(feed.begin(), feed.end()) - feed.begin();
    EXPECT_NEAR(static_cast<double>(lowest), 64.0 + 962.0, 64.0);
    EXPECT_LT(feed[static_cast<size_t>(lowest)], 1e-3f);
    EXPECT_GT(feed.back(), 0.999f);
    EXPECT_LT(rux::test::maxSampleStep(feed), 0.01);
    EXPECT_FALSE(er.updatePending());
}

TEST(SurroundReverbTank, GainLaws) {
    SurroundReverbTank tank;
    tank.init(48000.0f);
    tank.setInitialised(false);
    tank.setDensity(0.0f);
    for (int j = 0; j < 5; ++j)
        for (float g : tank.chain(j).gains) EXPECT_EQ(g, 0.0f);
    tank.setDensity(1.0f);
    EXPECT_FLOAT_EQ(tank.chain(0).gains[0], 0.7f);
    EXPECT_FLOAT_EQ(tank.chain(4).gains[5], 0.2f);
    // Rev Time 0 with Low and High at their centre: no feedback at all.
    tank.setRevTime(0.0f);
    tank.setRevTimeLow(0.5f);
    tank.setRevTimeHigh(0.5f);
    const ReverbDecayGains none = tank.decayGains();
    EXPECT_EQ(none.main, 0.0f);
    EXPECT_EQ(none.low, 0.0f);
    EXPECT_EQ(none.high, 0.0f);
    // Rev Time Low at +100 %: a low-band loop gain of 0.7 whatever the Rev Time.
    for (float m : {0.2f, 0.6f}) {
        tank.setRevTime(m);
        tank.setRevTimeLow(1.0f);
        EXPECT_FLOAT_EQ(tank.decayGains().main + tank.decayGains().low, 0.7f);
    }
    tank.setAmbience(0.5f);
    EXPECT_FLOAT_EQ(tank.ambience().a, 0.70625f);
    EXPECT_FLOAT_EQ(tank.ambience().b, 0.70625f);
    // Chain lengths at 44.1 kHz: 2 + trunc(44100 x N / 48000).
    tank.init(44100.0f);
    EXPECT_EQ(tank.chain(0).length, 2 + 3407 * 44100 / 48000);
    EXPECT_EQ(tank.chain(4).length, 2 + 5227 * 44100 / 48000);
}

TEST(SurroundReverb, ErTypeAndRoomChangesFadeWithoutAClick) {
    EffectRig rig(createSurroundReverb, 48000.0f, 256);
    rig.module->setParameter(SurroundReverb::ERType, 1.0f / 15.0f);
    rig.module->setParameter(SurroundReverb::Mix, 1.0f);
    rig.prepare();
    MultiSignal in(5, 188 * 256);
    for (size_t i = 0; i < in.size(); ++i)
        for (size_t c = 0; c < 5; ++c)
            in[c][i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 110.0 * static_cast<double>(i) / 48000.0 + c));
    auto& reverb = dynamic_cast<SurroundReverb&>(*rig.module);
    // The changes are made between blocks of the render.
    MultiSignal out(5, 0);
    out.channels.assign(5, {});
    rux::test::MultiSignal chunk(5, 256);
    for (size_t position = 0; position < in.size(); position += 256) {
        if (position == 24064) {
            rig.module->setParameter(SurroundReverb::ERType, 5.0f / 15.0f);
            rig.module->setParameter(SurroundReverb::RoomSize, 0.4f);
        }
        for (size_t c = 0; c < 5; ++c) std::copy_n(in[c].begin() + static_cast<long>(position), 256, chunk[c].begin());
        const MultiSignal o = rig.renderChannels(chunk, kFiveChannels);
        for (size_t c = 0; c < 5; ++c) out[c].insert(out[c].end(), o[c].begin(), o[c].end());
    }
    EXPECT_FALSE(reverb.earlyReflections().updatePending());
    EXPECT_FALSE(reverb.tank().updatePending());
    const double steady = rux::test::maxSampleStep(std::span<const float>(out[0]).subspan(12000, 12000));
    const double around = rux::test::maxSampleStep(std::span<const float>(out[0]).subspan(24000, 12000));
    EXPECT_LT(around, 1.5 * steady);
    EXPECT_TRUE(rux::test::allFinite(out[0]));
}

} // namespace

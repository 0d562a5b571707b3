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

// Settled settings make the output independent of the block size: blocks
// of 255 frames (frames left over from groups of four) match blocks of 256.
TEST(SurroundReverb, BlockSizeDoesNotChangeTheOutput) {
    const MultiSignal in = rux::test::multiNoise(5, 6000, 0.5f, 9);
    std::vector<MultiSignal> out;
    for (int32_t b = 0; b < 2; ++b) {
        EffectRig rig(createSurroundReverb, 48000.0f, 255 + b);
        rig.module->setParameter(SurroundReverb::ERType, 4.0f / 15.0f);
        rig.module->setParameter(SurroundReverb::PreDelay, 0.1f);
        rig.module->setParameter(SurroundReverb::RoomSize, 0.2f);
        rig.prepare();
        out.push_back(rig.renderChannels(in, kFiveChannels));
    }
    for (size_t c = 0; c < 5; ++c)
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[0][c][i], out[1][c][i], 1e-6f) << c << " " << i;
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

// The lines against a plain history of their input, past the point where
// the write index wraps, in blocks of 250 frames: the feed and the weighted
// taps read the sample written `offset` frames before (0: the frame's own).
// With the longest delays a read reaches back almost the whole line.
TEST(SurroundEarlyReflections, MatchLinesReadFromTheirHistory) {
    struct Case {
        float rate, preDelay, reverbDelay;
        int32_t type;
    };
    for (const Case& c : {Case{48000.0f, 0.0f, 0.0f, 4}, Case{32000.0f, 1.0f, 1.0f, 12}}) {
        SCOPED_TRACE(c.rate);
        SurroundEarlyReflections er;
        er.init(c.rate);
        er.setInitialised(false);
        er.setPreDelay(c.preDelay);
        er.setReverbDelay(c.reverbDelay);
        er.setType(c.type);
        er.setInitialised(true);
        ASSERT_TRUE(er.tapsActive());
        const size_t n = static_cast<size_t>(er.line(0).length) + 2000;
        const MultiSignal in = rux::test::multiNoise(5, n, 0.5f, 5);
        MultiSignal lines = in, reflections(5, n);
        for (size_t start = 0; start < n; start += 250) {
            const int32_t frames = static_cast<int32_t>(std::min<size_t>(250, n - start));
            float* l[5];
            float* r[5];
            for (size_t j = 0; j < 5; ++j) {
                l[j] = lines[j].data() + start;
                r[j] = reflections[j].data() + start;
            }
            er.process(l, r, frames);
        }
        for (int j = 0; j < 5; ++j) {
            const ReverbTapDelay& line = er.line(j);
            const std::vector<float>& x = in[static_cast<size_t>(j)];
            auto back = [&x](size_t i, int32_t offset) {
                return i >= static_cast<size_t>(offset) ? x[i - static_cast<size_t>(offset)] : 0.0f;
            };
            for (size_t i = 0; i < n; ++i) {
                float sum = back(i, line.readOffsets[1]) * line.activeGains[0];
                for (size_t k = 1; k < 8; ++k) sum += back(i, line.readOffsets[k + 1]) * line.activeGains[k];
                ASSERT_EQ(lines[static_cast<size_t>(j)][i], back(i, line.readOffsets[0])) << "line " << j << " frame " << i;
                ASSERT_NEAR(reflections[static_cast<size_t>(j)][i], sum, 1e-6f) << "line " << j << " frame " << i;
            }
        }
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

// The tank's lanes against the chains one at a time: the butterflies, the
// three-band decay, six allpass stages per chain reading the sample written
// `offset` samples before, the output from the stage 3 tap and the previous
// chain output. A short room recirculates within the render.
TEST(SurroundReverbTank, MatchesOneChainAtATime) {
    SurroundReverbTank tank;
    tank.init(48000.0f);
    tank.setInitialised(false);
    tank.setRoomSize(0.3f);
    tank.setDensity(0.8f);
    tank.setInitialised(true);
    tank.setRevTime(0.6f);
    tank.setRevTimeLow(0.7f);
    tank.setRevTimeHigh(0.3f);
    tank.setAmbience(0.3f);
    tank.setLowBandCutoff(0.02f);
    tank.setHighBandCutoff(0.3f);
    const int32_t n = 6000;
    const MultiSignal feed = rux::test::multiNoise(5, n, 0.5f, 3);
    MultiSignal lines = feed;
    float* line[5];
    for (size_t j = 0; j < 5; ++j) line[j] = lines[j].data();
    tank.process(line, n);

    const ReverbDecayGains d = tank.decayGains();
    const float A = tank.ambience().a, B = tank.ambience().b;
    const float lowK = reverbBandCoefficient(0.02f), lowG = (1.0f - lowK) * 0.5f;
    const float highK = reverbBandCoefficient(0.3f), highH = (1.0f + highK) * 0.5f;
    float out[5] = {}, lowIn[5] = {}, lowOut[5] = {}, highIn[5] = {}, highOut[5] = {};
    std::vector<float> written[5][6];
    for (int32_t i = 0; i < n; ++i) {
        const float s[5] = {out[0] - out[1], out[2] - out[3], -out[2] - out[3], out[0] + out[1], -out[0] - out[1]};
        float next[5];
        for (int j = 0; j < 5; ++j) {
            const ReverbAllpassChain& c = tank.chain(j);
            const float low = lowG * (s[j] + lowIn[j]) + lowK * lowOut[j];
            const float high = highH * (s[j] - highIn[j]) + highK * highOut[j];
            lowIn[j] = highIn[j] = s[j];
            lowOut[j] = low;
            highOut[j] = high;
            float x = low * d.low + s[j] * d.main + high * d.high + feed[static_cast<size_t>(j)][static_cast<size_t>(i)] + c.bias;
            float tap3 = 0.0f;
            for (size_t k = 0; k < 6; ++k) {
                std::vector<float>& h = written[j][k];
                const size_t back = static_cast<size_t>(c.offsets[k]);
                const float delayed = h.size() >= back ? h[h.size() - back] : 0.0f;
                const float y = delayed - c.gains[k] * x;
                h.push_back(x + c.gains[k] * y);
                x = y;
                if (k == 2) tap3 = y;
            }
            ASSERT_NEAR(lines[static_cast<size_t>(j)][static_cast<size_t>(i)], B * out[j] + A * tap3, 1e-6f)
                << "chain " << j << " frame " << i;
            next[j] = x;
        }
        std::copy_n(next, 5, out);
    }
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

namespace {

// Room Size waits for the middle of the tank's crossfade; Rev Time and Rev
// Freq High set with it wait too, so the tank never runs the new, longer
// decay in the old, small room on the way (that state held plays far louder
// than either setting). Arriving one per block, the decay rows come first
// and the small room runs the new decay for a while (a setting on the way,
// loud in itself); the larger room then fades in from silence: its stages
// reach further back than the crossfade, and what they reach was written by
// the room before, at full level.
TEST(SurroundReverb, APresetChangeOfRoomSizeAndDecayStaysWithinTheSettingsHeld) {
    enum Row { ERGain = 1, RoomSize, RevTime, RevTimeHigh, RevFreqHigh, HighCut, Mix, InWidth, ERType, ERSpread };
    const std::vector<std::pair<int32_t, float>> a = {{ERGain, 0.5f},  {RoomSize, 0.0f}, {RevTime, 0.763f},
                                                      {RevTimeHigh, 0.5f}, {RevFreqHigh, 0.0f}, {HighCut, 0.75f},
                                                      {Mix, 1.0f},     {InWidth, 0.5f},  {ERType, 0.0f},
                                                      {ERSpread, 1.0f}};
    struct Move {
        size_t frame;  // on a block start
        int32_t row;
        float value;
    };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        size_t from;  // measured from here (the crossfade over)
    };
    const Case cases[] = {
        {"at once", {{3072, RoomSize, 1.0f}, {3072, RevTime, 1.0f}, {3072, RevFreqHigh, 0.513f}}, 3072},
        {"one per block", {{3072, RevFreqHigh, 0.513f}, {4096, RevTime, 1.0f}, {9216, RoomSize, 1.0f}}, 11264},
    };
    const size_t frames = 16384;
    const rux::test::StereoSignal in = rux::test::sineSignal(frames, 48000.0, 997.0, 0.5f, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row at 0 but those of the setting; the moves made on the way
        // or before prepare.
        const auto render = [&](bool changed, bool moved) {
            EffectRig rig(createSurroundReverb, 48000.0f, 1024);
            for (int32_t r = 0; r < rig.module->getNumParameters(false); ++r) rig.module->setParameter(r, 0.0f);
            for (const auto& [row, value] : a) rig.module->setParameter(row, value);
            if (changed && !moved)
                for (const Move& m : c.moves) rig.module->setParameter(m.row, m.value);
            rig.prepare();
            const rux::test::StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
                for (const Move& m : c.moves)
                    if (moved && position == m.frame) rig.module->setParameter(m.row, m.value);
            });
            float peak = 0.0f;
            for (size_t i = c.from; i < frames; ++i)
                peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
            return peak;
        };
        const float louder = std::max(render(false, false), render(true, false));
        EXPECT_LT(render(true, true), 1.5f * louder) << "held " << louder;
    }
}

}  // namespace

// StereoSurroundPan: divergence and centre weights, the turning rates free
// and synced, the two Auto directions, the LFE row's text and what the
// panner adds to the surround channels.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/spatial/StereoSurroundPan.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;

StereoSurroundPan& stereoSurround(EffectRig& rig) { return *dynamic_cast<StereoSurroundPan*>(rig.module.get()); }

TEST(StereoSurroundPan, DivergenceZeroSpreadsBothInputsOverFiveChannels) {
    for (float rate : {44100.0f, 48000.0f}) {
        EffectRig rig(createStereoSurroundPan, rate, 256);
        rig.module->setParameter(4, 0.0f);
        const auto m = rig.gainMatrix(6, rux::test::channelFormatFlags(6));
        for (size_t i = 0; i < 2; ++i)
            for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(m[i][k], 0.5, 1e-4) << i << " to " << k;
        // The surround inputs pass, the panned signal is added to them.
        for (size_t i = 2; i < 6; ++i)
            for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(m[i][k], i == k ? 1.0 : 0.0, 1e-6) << i << " to " << k;
    }
}

TEST(StereoSurroundPan, CentreLevelWeights) {
    float o = 0.0f, q = 0.0f;
    StereoSurroundPan::centreWeights(0.0f, &o, &q);
    EXPECT_NEAR(o, 0.0f, 1e-6f);
    EXPECT_NEAR(q, 0.7087f, 1e-4f);
    StereoSurroundPan::centreWeights(100.0f, &o, &q);
    EXPECT_NEAR(o, 1.0f, 1e-6f);
    EXPECT_NEAR(q, 0.0f, 1e-6f);

    // Centre 0: nothing reaches the centre channel.
    EffectRig rig(createStereoSurroundPan, 48000.0f, 256);
    rig.module->setParameter(3, 0.0f);
    const auto m = rig.gainMatrix(6, rux::test::channelFormatFlags(6));
    EXPECT_NEAR(m[0][4], 0.0, 1e-6);
    EXPECT_NEAR(m[1][4], 0.0, 1e-6);
}

// The phase travelled over whole update intervals, in turns per second
// (the phase runs -1..1 for one turn).
double stereoSurroundTurnRate(EffectRig& rig) {
    StereoSurroundPan& pan = stereoSurround(rig);
    rig.renderChannels(rux::test::multiNoise(6, 1, 0.1f));
    const int32_t interval = pan.updateInterval();
    const int32_t updates = 20;
    double travelled = 0.0;
    float last = pan.phase();
    for (int32_t u = 0; u < updates; ++u) {
        rig.renderChannels(rux::test::multiNoise(6, static_cast<size_t>(interval), 0.1f, static_cast<uint32_t>(u + 2)));
        float step = pan.phase() - last;
        if (step < 0.0f) step += 2.0f;
        travelled += step;
        last = pan.phase();
    }
    return travelled / 2.0 / (static_cast<double>(updates * interval) / rig.sampleRate);
}

TEST(StereoSurroundPan, FreeRatesTurnAtTheirFrequencies) {
    struct Case {
        float value;
        double hz;
    };
    for (float rate : {44100.0f, 48000.0f}) {
        for (const Case& tc : {Case{0.0f, 0.01}, Case{0.5f, 1.0}, Case{1.0f, 10.0}}) {
            SCOPED_TRACE(testing::Message() << tc.value << " at " << rate);
            EffectRig rig(createStereoSurroundPan, rate, 1024);
            rig.module->setParameter(8, 1.0f);  // Auto Right
            rig.module->setParameter(10, tc.value);
            rig.prepare();
            EXPECT_NEAR(stereoSurroundTurnRate(rig), tc.hz, tc.hz * 0.02);
        }
    }
}

TEST(StereoSurroundPan, SyncedRateFollowsTheBeatsSinceTheBarGrid) {
    struct Case {
        double position, grid, phase;
    };
    // fold(beats x 2 + 1) into -1..1.
    for (const Case& tc : {Case{1.25, 0.0, 0.5}, Case{3.0, 0.25, -0.5}, Case{7.9, 0.0, -0.2}}) {
        SCOPED_TRACE(tc.position);
        EffectRig rig(createStereoSurroundPan, 44100.0f, 1);
        rig.module->setParameter(8, 1.0f);
        rig.module->setParameter(9, 1.0f);
        rig.module->setParameter(10, 9.0f / 15.0f);  // "4": one turn per beat
        rig.prepare();
        char text[64];
        rig.module->getParameterInfo(10)->type->getValueText(text, sizeof text, rig.module->getParameter(10));
        EXPECT_STREQ(text, "4");
        StereoSurroundPan& pan = stereoSurround(rig);
        rig.stream.setBarGridOffset(&tc.grid);
        rig.setSongPosition(tc.position);
        rig.renderChannels(rux::test::MultiSignal(6, 1));
        // The first frame after prepare runs one update.
        EXPECT_NEAR(pan.phase() - pan.phaseIncrement(), tc.phase, 1e-4);
        // One beat is two phase units; an update every 64 samples at 44.1 kHz.
        EXPECT_EQ(pan.updateInterval(), 64);
        EXPECT_NEAR(pan.phaseIncrement(), 64.0 * 2.0 * 120.0 / 60.0 / 44100.0, 1e-6);
    }
}

TEST(StereoSurroundPan, AutoLeftAndRightTurnOppositeWays) {
    // An image turned by Auto equals the still image rotated by the same
    // amount: to the right for Right, to the left for Left.
    for (float direction : {1.0f, 0.5f}) {
        SCOPED_TRACE(direction);
        EffectRig turning(createStereoSurroundPan, 48000.0f, 1000);
        turning.module->setParameter(8, direction);
        turning.module->setParameter(10, 0.5f);
        turning.prepare();
        turning.renderChannels(rux::test::multiNoise(6, 7000, 0.1f));
        StereoSurroundPan& a = stereoSurround(turning);
        const float p = a.phase();
        const float turns = (p + 1.0f) * 0.5f * (direction == 1.0f ? 1.0f : -1.0f);
        EffectRig still(createStereoSurroundPan, 48000.0f, 64);
        still.module->setParameter(7, 0.5f + turns * 0.5f);
        still.prepare();
        StereoSurroundPan& b = stereoSurround(still);
        // The turning panner's gains are on their way to its last update.
        for (int s = 0; s < StereoSurroundPan::Lfe; ++s)
            EXPECT_NEAR(a.gain(static_cast<StereoSurroundPan::Slot>(s)), b.gain(static_cast<StereoSurroundPan::Slot>(s)), 0.02)
                << "slot " << s;
    }
}

TEST(StereoSurroundPan, LfeLevelDefaultReadsMinusInfinity) {
    EffectRig rig(createStereoSurroundPan, 48000.0f, 256);
    const ParameterInfo* row = rig.module->getParameterInfo(6);
    ASSERT_NE(row, nullptr);
    char text[64];
    row->type->getValueText(text, sizeof text, rig.module->getParameter(6));
    EXPECT_STREQ(text, "-Inf");
    // At the top the LFE channel gets (L + R) x 2.
    rig.module->setParameter(6, 1.0f);
    const auto m = rig.gainMatrix(6, rux::test::channelFormatFlags(6));
    EXPECT_NEAR(m[0][5], 2.0, 1e-4);
    EXPECT_NEAR(m[1][5], 2.0, 1e-4);
}

} // namespace

// SurroundPan and the circle pan law it shares with StereoSurroundPan: the
// law's gains, the panner's 6x6 matrix for defaults, rotation, divergences,
// centre and LFE level, its channel format and its per-instance Rate row.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "framework/ruxPluginInterfaces.h"
#include "modules/effects/blocks/CirclePan.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/spatial/SurroundPan.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;

using PanMatrix = std::vector<std::vector<double>>;

TEST(CirclePan, WeightCurveAndGainsOfAPosition) {
    EXPECT_FLOAT_EQ(panWeight(0.0f), 1.0f);
    // The weight is symmetric: ±0.5 both give 0.7078, and it is exactly 0 at 1 and beyond, as -1.5
    // shows.
    EXPECT_NEAR(panWeight(0.5f), 0.7078f, 1e-4f);
    EXPECT_NEAR(panWeight(-0.5f), 0.7078f, 1e-4f);
    EXPECT_EQ(panWeight(1.0f), 0.0f);
    EXPECT_EQ(panWeight(-1.5f), 0.0f);

    struct Case {
        float position;
        std::array<float, 5> gains;
    };
    // Taken modulo one turn; 0 and -1 are a whole turn.
    const Case cases[] = {
        {0.0f, {1, 0, 0, 0, 0}},
        {-1.0f, {1, 0, 0, 0, 0}},
        {0.1f, {0.7078f, 0.7078f, 0, 0, 0}},
        {0.999f, {0.99997f, 0, 0, 0, 0.00775f}},
        {3.3f, {0, 0.7078f, 0.7078f, 0, 0}},
        {-0.3f, {0, 0, 0, 0.7078f, 0.7078f}},
    };
    for (const Case& tc : cases) {
        float out[5];
        // The second argument scales every gain, so each expected gain is doubled.
        SurroundPan::circleGains(tc.position, 2.0f, out);
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(out[k], 2.0f * tc.gains[static_cast<size_t>(k)], 2e-4f) << tc.position << " slot " << k;
    }
    float out[5];
    // A NaN position puts full gain on slot 0.
    circlePanGains(NAN, 1.0f, out);
    EXPECT_NEAR(out[0], 1.0f, 1e-6f);
}

// Block channels: 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE.
PanMatrix panIdentity() {
    PanMatrix m(6, std::vector<double>(6, 0.0));
    for (size_t i = 0; i < 6; ++i) m[i][i] = 1.0;
    return m;
}

// The identity with input i sent to output to[i] (channels 0..4).
PanMatrix panMoved(const std::array<int, 5>& to) {
    PanMatrix m(6, std::vector<double>(6, 0.0));
    for (size_t i = 0; i < 5; ++i) m[i][static_cast<size_t>(to[i])] = 1.0;
    m[5][5] = 1.0;
    return m;
}

TEST(SurroundPan, DefaultsPassSixChannels) {
    EffectRig rig(createSurroundPan, 44100.0f, 256);
    rig.prepare();
    auto* pan = dynamic_cast<SurroundPan*>(rig.module.get());
    // Only the five panned channels are checked, to 1e-14.
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(pan->gain(i, k), i == k ? 1.0 : 0.0, 1e-14) << i << " " << k;
}

struct PanCase {
    const char* name;
    std::vector<std::pair<int32_t, float>> settings;
    PanMatrix want;
};

TEST(SurroundPan, RotationDivergenceCentreAndLfeAsMatrices) {
    // Master divergence 0 sends each of the five inputs to every panned output at 0.2; the LFE
    // passes.
    PanMatrix master(6, std::vector<double>(6, 0.0));
    for (size_t i = 0; i < 5; ++i)
        for (size_t k = 0; k < 5; ++k) master[i][k] = 0.2;
    master[5][5] = 1.0;
    PanMatrix centre = panIdentity();
    // Centre level 0 moves C onto L and R at 0.708 each.
    centre[4][4] = 0.0;
    centre[4][0] = centre[4][1] = 0.708;
    PanMatrix lrc = panIdentity();
    // L and R go entirely to C at 0.5 each.
    lrc[0][0] = lrc[1][1] = 0.0;
    lrc[0][4] = lrc[1][4] = 0.5;
    PanMatrix lfe = panIdentity();
    // LFE level at the top adds L and R into the LFE at 2 each.
    lfe[0][5] = lfe[1][5] = 2.0;
    const PanCase cases[] = {
        {"defaults", {}, panIdentity()},
        // L to C, C to R, R to Rs, Rs to Ls, Ls to L.
        {"rotate +20 %", {{8, 0.6f}}, panMoved({4, 3, 0, 2, 1})},
        {"rotate -20 %", {{8, 0.4f}}, panMoved({2, 4, 3, 1, 0})},
        {"master divergence 0", {{5, 0.0f}}, master},
        {"centre level 0", {{4, 0.0f}}, centre},
        {"LRC mix 0, front divergence 100 %", {{0, 0.0f}}, lrc},
        {"LFE level at the top", {{7, 1.0f}}, lfe},
        {"rear order RL", {{6, 1.0f}}, panMoved({0, 1, 3, 2, 4})},
    };
    for (float rate : {44100.0f, 48000.0f}) {
        for (const PanCase& tc : cases) {
            SCOPED_TRACE(testing::Message() << tc.name << " at " << rate);
            EffectRig rig(createSurroundPan, rate, 256);
            for (const auto& [index, value] : tc.settings) rig.module->setParameter(index, value);
            // Tolerance 1e-3 because the expected gains are rounded values such as 0.708.
            const PanMatrix got = rig.gainMatrix(6, rux::test::channelFormatFlags(6));
            for (size_t i = 0; i < 6; ++i)
                for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(got[i][k], tc.want[i][k], 1e-3) << i << " to " << k;
        }
    }
}

TEST(SurroundPan, OutputCarriesTheSixChannelFormat) {
    // Whatever format the input names (none, four or eight channels), the output flags carry every
    // bit of 0x700000; eight channels are supplied.
    for (uint32_t format : {0u, rux::test::channelFormatFlags(4), rux::test::channelFormatFlags(8)}) {
        EffectRig rig(createSurroundPan, 48000.0f, 256);
        rig.prepare();
        std::vector<uint32_t> flags;
        rig.renderChannels(rux::test::multiNoise(8, 256, 0.5f), format, &flags);
        EXPECT_EQ(flags.back() & 0x700000u, 0x700000u) << std::hex << format;
    }
}

// Row 10 swaps row 11's type on instance a only; b keeps lfoRate, and the stored 0.6 survives both
// swaps, reading "4" as a synced rate.
TEST(SurroundPan, SyncSwitchesThisInstancesRateRowOnly) {
    EffectRig a(createSurroundPan, 48000.0f, 256);
    EffectRig b(createSurroundPan, 48000.0f, 256);
    a.prepare();
    a.module->setParameter(11, 0.6f);
    a.module->setParameter(10, 1.0f);
    EXPECT_EQ(a.module->getParameterInfo(11)->type, &zpTypes::Effects::panSyncedRate);
    EXPECT_EQ(b.module->getParameterInfo(11)->type, &zpTypes::Effects::lfoRate);
    EXPECT_FLOAT_EQ(a.module->getParameter(11), 0.6f);
    char text[64];
    a.module->getParameterInfo(11)->type->getValueText(text, sizeof text, 0.6f);
    EXPECT_STREQ(text, "4");
    a.module->setParameter(10, 0.0f);
    EXPECT_EQ(a.module->getParameterInfo(11)->type, &zpTypes::Effects::lfoRate);
    EXPECT_FLOAT_EQ(a.module->getParameter(11), 0.6f);
}

} // namespace

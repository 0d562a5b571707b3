// VintageTremolo: unity at zero depth, its rate, the square wave's levels and
// time constants, the panning sine, and an instance owned by another module.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/zpStreamInfo.h"
#include "modules/effects/modulation/VintageTremolo.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

// The gain a DC input of 1 comes out with.
StereoSignal tremoloGains(std::initializer_list<std::pair<int32_t, float>> settings, float seconds,
                          float rate = 44100.0f) {
    EffectRig rig(createFunction("VintageTremolo"), rate, 512);
    for (auto [index, value] : settings) rig.module->setParameter(index, value);
    rig.prepare();
    return rig.render(constantSignal(static_cast<size_t>(rate * seconds), 1.0f));
}

TEST(VintageTremolo, ZeroDepthIsUnityForBothShapes) {
    for (float shape : {0.0f, 1.0f}) {
        const StereoSignal g = tremoloGains({{0, 0.0f}, {3, shape}}, 1.0f);
        for (size_t i = 0; i < g.size(); ++i) {
            ASSERT_NEAR(g.left[i], 1.0f, 1e-6f) << i;
            ASSERT_NEAR(g.right[i], 1.0f, 1e-6f) << i;
        }
    }
}

TEST(VintageTremolo, DefaultRateIsFivePointFourFiveHertz) {
    for (float rate : {44100.0f, 48000.0f}) {
        const StereoSignal g = tremoloGains({}, 3.0f, rate);
        std::vector<float> centred(g.left.begin() + static_cast<long>(rate / 2), g.left.end());
        double mean = 0.0;
        for (float v : centred) mean += v;
        mean /= static_cast<double>(centred.size());
        for (float& v : centred) v -= static_cast<float>(mean);
        EXPECT_NEAR(windowedFrequency(centred, rate, centred.size() - 1).front(), 5.45, 0.01 * 5.45) << rate;
    }
}

TEST(VintageTremolo, SquareAtHalfDepthFallsToNineSixteenths) {
    // 0.25 Hz: the low part of the cycle lasts long enough to settle.
    const StereoSignal g = tremoloGains({{0, 0.5f}, {2, 0.0f}}, 6.0f);
    const auto [low, high] = std::minmax_element(g.left.begin() + 44100, g.left.end());
    EXPECT_NEAR(*low, 0.5625f, 1e-3f);
    EXPECT_NEAR(*high, 1.0f, 1e-3f);
}

TEST(VintageTremolo, TremRiseAndFallFollowTheirTimeConstants) {
    const float rate = 44100.0f;
    const StereoSignal out = tremoloGains({{0, 1.0f}, {2, 0.0f}}, 8.0f, rate);
    // At full depth the low level is 1e-8, so g is the square root of the
    // output; find a fall (g leaving 1) and a rise (g leaving the floor).
    std::vector<double> g(out.left.begin(), out.left.end());
    for (double& v : g) v = std::sqrt(v);
    size_t fall = 0, rise = 0;
    for (size_t i = 44100; i + 1 < g.size() && (!fall || !rise); ++i) {
        if (!fall && g[i] > 0.999 && g[i + 1] < g[i]) fall = i;
        if (fall && !rise && i > fall && g[i] < 0.001 && g[i + 1] > g[i]) rise = i;
    }
    ASSERT_GT(fall, 0u);
    ASSERT_GT(rise, 0u);
    // Over 20 ms: ln(g) falls at 16.4 per second; ln(1 - g) at 60.3 per second.
    const auto span = static_cast<size_t>(0.02 * rate);
    const double fallRate = -std::log(g[fall + 1 + span] / g[fall + 1]) * rate / static_cast<double>(span);
    const double riseRate = -std::log((1.0 - g[rise + 1 + span]) / (1.0 - g[rise + 1])) * rate / static_cast<double>(span);
    EXPECT_NEAR(fallRate, 16.4, 0.3);
    EXPECT_NEAR(riseRate, 60.3, 1.0);
}

TEST(VintageTremolo, PanWithTheSineMovesTheChannelsInAntiphase) {
    // When the left gain is lowest the right one is near its highest, and
    // the other way round (the cubic's extremes lie 0.58 of a cycle apart).
    const StereoSignal g = tremoloGains({{0, 1.0f}, {3, 0.0f}, {5, 1.0f}}, 2.0f);
    const auto from = g.left.begin() + 22050;
    const auto lowLeft = static_cast<size_t>(std::min_element(from, g.left.end()) - g.left.begin());
    const auto highLeft = static_cast<size_t>(std::max_element(from, g.left.end()) - g.left.begin());
    const auto [lowRight, highRight] = std::minmax_element(g.right.begin() + 22050, g.right.end());
    EXPECT_LT(g.left[lowLeft], 0.05f);
    EXPECT_NEAR(g.right[lowLeft], *highRight, 0.05f);
    EXPECT_NEAR(g.right[highLeft], *lowRight, 0.05f);
    const std::span<const float> l(g.left), r(g.right);
    EXPECT_LT(correlation(l.subspan(22050), r.subspan(22050)), -0.95);
}

TEST(VintageTremolo, AnInstanceOwnedByAnotherModuleMatchesTheRegisteredOne) {
    // The owner builds the tremolo with its own stream, sets Depth, Sync,
    // Rate and Mode, prepares it and runs it in place on its voice buffers.
    zpStreamInfo ownerStream;
    float rate = 48000.0f;
    int32_t block = 128;
    ownerStream.setSampleRate(&rate);
    ownerStream.setBlockSize(&block);
    Rux::Vy::VintageTremolo owned(nullptr, &ownerStream);
    EffectRig registered(createFunction("VintageTremolo"), rate, block);
    const std::pair<int32_t, float> settings[] = {{0, 0.6f}, {1, 0.0f}, {2, 0.5f}, {5, 1.0f}};
    for (auto [index, value] : settings) {
        owned.setParameter(index, value);
        registered.module->setParameter(index, value);
    }
    owned.setStreamInfo(&ownerStream);
    registered.prepare();

    const StereoSignal in = noiseSignal(48000, 0.5f, 12);
    const StereoSignal expected = registered.render(in);
    StereoSignal buffers = in;
    float* io[2] = {buffers.left.data(), buffers.right.data()};
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(block)) {
        uint32_t flags = 0;
        owned.process({io, io, block, &flags, static_cast<int32_t>(at)});
    }
    EXPECT_EQ(buffers.left, expected.left);
    EXPECT_EQ(buffers.right, expected.right);
    ASSERT_NE(owned.getParameterInfo(2), nullptr);
    EXPECT_STREQ(owned.getParameterInfo(2)->displayName, "Rate");
}

} // namespace

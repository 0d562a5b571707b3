// ThreeBandEQ: identity at the defaults, band gains at DC and Nyquist,
// glides (a preset change among them), the flat mid band, the display
// curve, markers and point count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/effects/ThreeBandEQ.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/SettingChange.h"
#include "tests/support/SettingSwitch.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

std::unique_ptr<EffectRig> rig(float rate = 48000.0f, int32_t block = 256) {
    auto r = std::make_unique<EffectRig>(createThreeBandEQ, rate, block);
    r->prepare();
    return r;
}

ThreeBandEQ& eq(EffectRig& r) { return *static_cast<ThreeBandEQ*>(r.module.get()); }

TEST(ThreeBandEQ, DefaultsAreIdentity) {
    auto r = rig();
    const StereoSignal in = rux::test::noiseSignal(8192, 0.5f);
    const StereoSignal out = r->render(in);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(out.left[i], in.left[i], 1e-6f);
        ASSERT_NEAR(out.right[i], in.right[i], 1e-6f);
    }
}

TEST(ThreeBandEQ, BandsReachAboutFifteenDecibelsAtDcAndNyquist) {
    struct Case {
        int32_t row;
        float value;
        bool nyquist;
        double db;
    };
    const Case cases[] = {{0, 1.0f, false, 14.98}, {0, 0.0f, false, -14.98}, {5, 1.0f, true, 14.98},
                          {5, 0.0f, true, -14.98}, {7, 1.0f, false, 20.0},   {7, 0.0f, true, -20.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto r = std::make_unique<EffectRig>(createThreeBandEQ, 48000.0f, 256);
        r->module->setParameter(c.row, c.value);
        r->prepare();
        StereoSignal in(48000 * 2);
        for (size_t i = 0; i < in.size(); ++i) in.left[i] = in.right[i] = (c.nyquist && (i & 1)) ? -0.1f : 0.1f;
        const StereoSignal out = r->render(in);
        EXPECT_NEAR(rux::test::amplitudeToDb(std::fabs(out.left.back()) / 0.1), c.db, 0.02);
        EXPECT_EQ(out.left.back(), out.right.back());
    }
}

TEST(ThreeBandEQ, AGainStepGlidesOverSeveralBlocksOntoItsTarget) {
    auto r = rig(48000.0f, 256);
    r->render(StereoSignal(1024), 0);
    r->module->setParameter(0, 1.0f);
    const float goal = eq(*r).target(ThreeBandEQ::aL);
    int blocks = 0;
    StereoSignal block = rux::test::noiseSignal(256, 0.1f);
    while (eq(*r).current(ThreeBandEQ::aL) != goal && blocks < 1000) {
        r->render(block);
        ++blocks;
    }
    EXPECT_GT(blocks, 5);
    EXPECT_LT(blocks, 200);
    EXPECT_EQ(eq(*r).current(ThreeBandEQ::aL), goal);
}

// Rows changed at once: the way between two settings is no louder on a
// tone than 12 dB over the louder of them, also when a band's corner or
// peak moves past the tone while its gain changes (linear glides of the
// filter values were heard up to +19 dB over both), and not above +24 dBFS
// where both settings stay below that.
TEST(ThreeBandEQ, RowsChangedAtOnceStayWithinBothSettings) {
    using Rows = std::vector<rux::test::RowMove>;
    const auto rows = [](std::initializer_list<float> x) {
        Rows r;
        int32_t row = 0;
        for (float v : x) r.push_back({0, row++, v});
        return r;
    };
    struct Case {
        const char* what;
        Rows a, b;
    };
    const Case cases[] = {
        {"low shelf's corner rises past the tone as its boost turns to a cut",
         rows({1, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1}),
         rows({0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1})},
        {"mid peak swept up past the tone as its boost turns to a cut", rows({0.5f, 0.5f, 1, 0, 0, 0.5f, 0.5f, 1}),
         rows({0.5f, 0.5f, 0, 1, 0, 0.5f, 0.5f, 1})},
        {"every band and the output at once", rows({1, 0, 1, 0, 0, 0.3176366f, 0, 0.7272866f}),
         rows({0, 1, 1, 0.3316141f, 0, 1, 0.4296396f, 0.4319895f})},
        // A raised mid peak moved across the tone while the high shelf and
        // Output are up: the way passed +24 dBFS (27.6 and 29.4 against
        // held 12.0 and 5.33, 18.8 against 4.86 and 2.8).
        {"mid boost swept down across the tone, high shelf and Output up",
         rows({0.3871273f, 0, 1, 0.9550462f, 0.6799219f, 1, 0, 1}),
         rows({0, 0.9041414f, 0.8489639f, 0.3495285f, 0.8494827f, 1, 0, 0.8580889f})},
        {"mid boost swept up across the tone, high shelf and Output up",
         rows({0, 0.9041414f, 0.8489639f, 0.3495285f, 0.8494827f, 1, 0, 0.8580889f}),
         rows({0.3871273f, 0, 1, 0.9550462f, 0.6799219f, 1, 0, 1})},
        {"mid boost at its top swept up across the tone", rows({0.3763237f, 0.5338908f, 1, 0, 0.3252358f, 0, 1, 1}),
         rows({0.5388043f, 0.8171636f, 1, 0.9898984f, 0.2656941f, 0, 0, 0.9320658f})},
    };
    for (const rux::test::RenderPace pace : {rux::test::RenderPace{48000.0f, 64}, {192000.0f, 64}}) {
        const StereoSignal in = rux::test::sineSignal(static_cast<size_t>(pace.rate / 4), pace.rate, 997.0, 0.5f);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << pace << ": " << c.what);
            const auto [peak, held] = rux::test::settingChangePeaks(createThreeBandEQ, pace, in, c.a, c.b,
                                                                    static_cast<size_t>(pace.rate / 20));
            EXPECT_LE(peak, rux::test::switchBound(held)) << "held " << held;
        }
    }
}

TEST(ThreeBandEQ, NearlyFlatMidBandIsSkippedAndCleared) {
    for (float gain : {0.5003f, 0.4997f, 0.6f}) {
        SCOPED_TRACE(gain);
        auto r = std::make_unique<EffectRig>(createThreeBandEQ, 48000.0f, 256);
        r->module->setParameter(2, gain);
        r->prepare();
        r->render(rux::test::noiseSignal(1024, 0.5f));
        const bool flat = gain != 0.6f;
        EXPECT_EQ(eq(*r).midState(0, 0) == 0.0f && eq(*r).midState(1, 1) == 0.0f && eq(*r).midState(0, 2) == 0.0f,
                  flat);
    }
}

TEST(ThreeBandEQ, MidQTexts) {
    auto r = rig();
    const zpParameterType* q = r->module->getParameterInfo(4)->type;
    char text[64];
    q->getValueText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "0.95");
    q->getValueText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "10.00");
    EXPECT_NEAR(q->fromText("2", 0.5), 0.789, 0.001);
    EXPECT_EQ(q->fromText("20", 0.5), 1.0);
    EXPECT_EQ(q->fromText("0.3", 0.5), 0.0);
}

// The point count is bounded by the curve buffer; one point (highest index
// 0) gives a curve of one value instead of a division by zero.
TEST(ThreeBandEQ, PointCountMarkersAndCurve) {
    auto r = rig();
    zpDSP* m = r->module.get();
    int32_t size = 0;
    const auto* markers = static_cast<const int32_t*>(m->getData(11, &size));
    ASSERT_EQ(size, 24);
    const std::vector<int32_t> want = {0, 289, 51, 494, 341, 511};
    EXPECT_EQ(std::vector<int32_t>(markers, markers + 6), want);
    for (int32_t bad : {0, 513, -5, 1 << 30}) EXPECT_FALSE(m->setData(9, &bad, 4));
    EXPECT_FALSE(m->setData(9, nullptr, 4));
    EXPECT_FALSE(m->setData(10, &want[1], 4));
    EXPECT_EQ(*static_cast<const int32_t*>(m->getData(9, &size)), 512);

    m->setParameter(0, 1.0f);
    m->setParameter(2, 0.0f);
    m->setParameter(5, 0.25f);
    const auto* curve = static_cast<const float*>(m->getData(10, &size));
    ASSERT_EQ(size, 512 * 4);
    // Shelves at their ends, plus the tails of the mid bump.
    EXPECT_NEAR(curve[0], 15.0f, 0.2f);
    EXPECT_NEAR(curve[511], -7.5f, 0.2f);
    EXPECT_LT(*std::min_element(curve, curve + 512), -13.0f);
    for (int32_t n : {1, 2, 4, 512}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(m->setData(9, &n, 4));
        curve = static_cast<const float*>(m->getData(10, &size));
        EXPECT_EQ(size, n * 4);
        for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(std::isfinite(curve[i]));
    }
}

} // namespace

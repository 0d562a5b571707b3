// TuningReference: the default tone, the sine share of high notes, the
// level glide and the patch's disable message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "framework/ruxTypes.h"
#include "modules/effects/pitch/TuningReference.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

struct IndexObserver : zpObserver {
    void notify(rux::Node*, int32_t, int32_t index, float value, void*, int32_t) override {
        lastIndex = index;
        lastValue = value;
    }
    int32_t lastIndex = -1;
    float lastValue = -1.0f;
};

TEST(TuningReference, DefaultToneIs440HzAtAnEighth) {
    EffectRig rig(createTuningReference, 44100.0f, 512);
    rig.module->setParameter(3, 1.0f);
    rig.prepare();
    const StereoSignal out = rig.renderSilence(44100);
    EXPECT_EQ(out.left, out.right);
    const auto tail = std::span<const float>(out.left).subspan(22050);
    EXPECT_NEAR(rux::test::estimateFundamental(tail, 44100.0), 440.0, 0.05);
    const float peak = *std::max_element(tail.begin(), tail.end());
    EXPECT_NEAR(peak, 0.125f, 0.00125f);
}

// The cubic p - p^3 has a third harmonic 1/27 of its fundamental; the sine
// blended in for high notes lowers it in proportion to its share.
TEST(TuningReference, HighNotesBlendTowardsASine) {
    struct Case {
        float note;
        double share;
    };
    for (const Case& c : {Case{69.0f, 0.0}, Case{81.0f, 0.358}, Case{100.0f, 1.0}}) {
        SCOPED_TRACE(c.note);
        EffectRig rig(createTuningReference, 44100.0f, 512);
        rig.module->setParameter(1, c.note / 127.0f);
        rig.module->setParameter(3, 1.0f);
        rig.prepare();
        const StereoSignal out = rig.renderSilence(44100);
        const auto tail = std::span<const float>(out.left).subspan(22050);
        const double f = 440.0 * std::pow(2.0, (std::round(c.note) - 69.0) / 12.0);
        const double h1 = std::pow(10.0, rux::test::magnitudeAtFrequency(tail, 44100.0, f) / 20.0);
        const double h3 = std::pow(10.0, rux::test::magnitudeAtFrequency(tail, 44100.0, 3.0 * f) / 20.0);
        EXPECT_NEAR(1.0 - 27.0 * h3 / h1, c.share, 0.02);
    }
}

TEST(TuningReference, SwitchingGlidesAndTheDisableMessageSwitchesOff) {
    EffectRig rig(createTuningReference, 44100.0f, 512);
    rig.prepare();
    auto* observer = new IndexObserver;
    rig.module->setObserver(observer);
    // Off and faded out: the outputs and the flags are left alone.
    StereoSignal held(512);
    std::fill(held.left.begin(), held.left.end(), 0.25f);
    StereoSignal out = held;
    std::vector<uint32_t> flags;
    rig.renderInto(held, out, BlockFlags::InputSilent | BlockFlags::OutputSilent, &flags);
    EXPECT_EQ(out.left, held.left);
    EXPECT_EQ(flags.back(), BlockFlags::InputSilent | BlockFlags::OutputSilent);

    rig.module->setParameter(3, 1.0f);
    const StereoSignal on = rig.renderSilence(22050);
    EXPECT_LT(std::fabs(on.left[0]), 1e-3f);
    // The cubic's own steepest step at 440 Hz is about 0.013.
    EXPECT_LT(rux::test::maxSampleStep(on.left), 0.015);
    EXPECT_TRUE(rig.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
    EXPECT_EQ(rig.module->getParameter(3), 0.0f);
    EXPECT_EQ(observer->lastIndex, 3);
    EXPECT_EQ(observer->lastValue, 0.0f);
    const StereoSignal off = rig.renderSilence(22050);
    EXPECT_LT(rux::test::maxSampleStep(off.left), 0.015);
    EXPECT_LT(std::fabs(off.left.back()), 1e-6f);
    EXPECT_FALSE(rig.module->setData(rux::fourCC("PTCC"), nullptr, 0));
}

} // namespace

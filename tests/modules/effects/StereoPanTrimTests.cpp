// StereoPanTrim: the gain matrix, polarity, trim and glides.

#include <gtest/gtest.h>

#include <cmath>

#include "modules/effects/StereoPanTrim.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// Each case drives one input at a time with a steady 0.25 and reads only the first output frame,
// so every gain is checked before a glide could move it; for example, ll of 3 expects out.left[0]
// = 0.75.
TEST(StereoPanTrim, MatrixCases) {
    struct Case {
        std::vector<std::pair<int, float>> settings;
        float ll, lr, rl, rr;  // expected path gains
    };
    const Case cases[] = {
        {{}, 1, 0, 0, 1},                              // defaults: identity
        {{{1, 0.5f}, {5, 0.5f}}, 0.5f, 0.5f, 0.5f, 0.5f},  // both centred: -6.02 dB a path
        {{{2, 1.0f}}, -1, 0, 0, 1},                     // L>L inverted
        {{{0, 1.0f}, {1, 0.25f}}, 3, 1, 0, 1},          // +12 dB trim on both left paths
    };
    for (const Case& c : cases) {
        EffectRig rig(createStereoPanTrim, 48000.0f, 256);
        // Rows set before prepare hold from the first frame, unlike LevelChangeGlidesThenHolds,
        // where a change made after prepare glides.
        for (auto [i, v] : c.settings) rig.module->setParameter(i, v);
        rig.prepare();
        StereoSignal in(512);
        in.left.assign(512, 0.25f);
        in.right.assign(512, 0.0f);
        StereoSignal out = rig.render(in);
        EXPECT_FLOAT_EQ(out.left[0], 0.25f * c.ll);
        EXPECT_FLOAT_EQ(out.right[0], 0.25f * c.lr);
        in.left.assign(512, 0.0f);
        in.right.assign(512, 0.25f);
        out = rig.render(in);
        EXPECT_FLOAT_EQ(out.left[0], 0.25f * c.rl);
        EXPECT_FLOAT_EQ(out.right[0], 0.25f * c.rr);
    }
    // Confirms the -6.02 dB noted for a gain of 0.5.
    EXPECT_NEAR(20 * std::log10(0.5), -6.02, 0.01);
}

TEST(StereoPanTrim, LevelChangeGlidesThenHolds) {
    EffectRig rig(createStereoPanTrim, 48000.0f, 256);
    rig.prepare();
    StereoSignal in(256 * 100);
    in.left.assign(in.size(), 0.5f);
    // Input 0.5 settling at 2.0 means the gain moves from 1 to 4, which is +12 dB.
    rig.module->setParameter(0, 1.0f);  // to +12 dB
    const StereoSignal out = rig.render(in);
    // The first frame has moved by one step only, the glide rises monotonically
    // and settles at 2.0.
    EXPECT_LT(out.left[0], 0.51f);
    // ASSERT stops at the first drop, so a broken glide reports once rather than for thousands of
    // frames.
    for (size_t i = 1; i < out.size(); ++i) ASSERT_GE(out.left[i], out.left[i - 1]);
    // At frame 255, the end of the first block, the glide is still under way: above the start but
    // below 2.0.
    EXPECT_GT(out.left[255], out.left[0]);
    EXPECT_LT(out.left[255], 2.0f);
    EXPECT_FLOAT_EQ(out.left.back(), 2.0f);
}

TEST(StereoPanTrim, SilentInputWithAGlideStillWritesButStaysSilent) {
    EffectRig rig(createStereoPanTrim, 48000.0f, 480);
    rig.prepare();
    std::vector<uint32_t> flags;
    // Twenty-five silent blocks let the module reach its silent state before the glide begins.
    rig.render(StereoSignal(480 * 25), BlockFlags::InputSilent, &flags);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
    rig.module->setParameter(4, 0.9f);
    flags.clear();
    StereoSignal in(480);
    StereoSignal out(480);
    // Filling the output with 9.0 shows whether the module wrote the buffer or left it untouched.
    out.left.assign(480, 9.0f);
    rig.renderInto(in, out, BlockFlags::InputSilent, &flags);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
    EXPECT_EQ(out.left[0], 0.0f);  // written while the glide runs
}

} // namespace

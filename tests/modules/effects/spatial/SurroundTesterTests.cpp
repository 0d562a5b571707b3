// SurroundTester: the step timing in whole blocks, the channel sequence with
// its pitches and level, and the tone added in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "framework/ruxPluginInterfaces.h"
#include "modules/effects/spatial/SurroundTester.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::MultiSignal;

// One second at 44100 Hz is 44100 / 512 ≈ 86.13 blocks, so the step can only move at a block
// boundary. The first boundary past the second is the 87th block, at 87 × 512 = 44544 frames.
TEST(SurroundTester, StepsLastASecondInWholeBlocks) {
    EffectRig rig(createSurroundTester, 44100.0f, 512);
    rig.prepare();
    auto& tester = *dynamic_cast<SurroundTester*>(rig.module.get());
    MultiSignal block(8, 512);
    // After 86 blocks only 44032 frames have passed, which is short of 44100, so the step must
    // still read 0.
    for (int b = 1; b <= 86; ++b) {
        rig.renderChannels(block);
        ASSERT_EQ(tester.step(), 0) << b;
    }
    rig.renderChannels(block);
    EXPECT_EQ(tester.step(), 1);
    // 444 is 44544 − 44100. The counter keeps the frames that ran past the second instead of
    // restarting at zero.
    EXPECT_EQ(tester.counter(), 444);
    // The tester shows no parameters, and asking for the info of row 0 gives null.
    EXPECT_EQ(rig.module->getNumParameters(true), 0);
    EXPECT_EQ(rig.module->getParameterInfo(0), nullptr);
}

TEST(SurroundTester, SequenceOfChannelsPitchesAndSilence) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const int32_t block = 512;
        EffectRig rig(createSurroundTester, rate, block);
        rig.prepare();
        const auto second = static_cast<size_t>(rate);
        std::vector<uint32_t> flags;
        // The input is ten seconds plus 8 blocks. The extra 4096 frames cover the drift from steps
        // that last whole blocks: at 44100 Hz, step 9 starts at 9 × 44544 = 400896, which is 3996
        // frames after 9 × 44100.
        const MultiSignal out = rig.renderChannels(MultiSignal(8, second * 10 + 8 * static_cast<size_t>(block)),
                                                   BlockFlags::InputSilent, &flags);
        for (uint32_t f : flags) {
            // Every block keeps all the format bits and is never flagged silent, even during the
            // silent eighth step.
            EXPECT_EQ(f & BlockFlags::FormatMask, BlockFlags::FormatMask);
            EXPECT_FALSE(f & BlockFlags::OutputSilent);
        }
        // The middle half of each second: one channel sounds, the rest are 0.
        for (int step = 0; step < 10; ++step) {
            // The window starts a quarter second into each step. That margin (11025 frames at
            // 44100 Hz) is larger than the 3996-frame drift, so the window never reaches the next
            // step.
            const size_t from = static_cast<size_t>(step) * second + second / 4;
            // After the silent second the sequence starts again at channel 0.
            const int sounding = step == 8 ? -1 : step == 9 ? 0 : step;
            for (int c = 0; c < 8; ++c) {
                const std::span<const float> part(out[static_cast<size_t>(c)].data() + from, second / 2);
                // The element with the largest magnitude is picked but keeps its sign, which is
                // why the level check takes fabs.
                const float peak = *std::max_element(part.begin(), part.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
                if (c != sounding) {
                    EXPECT_EQ(peak, 0.0f) << "step " << step << " channel " << c;
                    continue;
                }
                EXPECT_NEAR(std::fabs(peak), 0.1255f, 0.001f) << "step " << step;
                // Channel c sounds at 250·(c+1) Hz, for example 2000 Hz on channel 7, within 0.5
                // %.
                EXPECT_NEAR(rux::test::dominantFrequency(part, rate), 250.0 * (c + 1), 250.0 * (c + 1) * 0.005)
                    << "step " << step;
            }
        }
    }
}

// The last argument renders in place, so input and output share buffers.
TEST(SurroundTester, InPlaceEveryChannelKeepsItsInputAndTheTargetGetsTheTone) {
    EffectRig rig(createSurroundTester, 48000.0f, 256);
    rig.prepare();
    const MultiSignal in = rux::test::multiNoise(8, 2048, 0.25f);
    const MultiSignal out = rig.renderChannels(in, rux::test::channelFormatFlags(8), nullptr, true);
    for (size_t c = 1; c < 8; ++c) EXPECT_EQ(out[c], in[c]) << c;
    float tone = 0.0f;
    // All 2048 frames fall in step 0, so only channel 0 carries the tone. Subtracting the input
    // leaves the tone alone.
    for (size_t i = 0; i < 2048; ++i) tone = std::max(tone, std::fabs(out[0][i] - in[0][i]));
    EXPECT_NEAR(tone, 0.1255f, 0.002f);
}

} // namespace

// ChannelRouter: routing, format flags, silence, in-place swaps and absent channels.

#include <gtest/gtest.h>

#include "modules/effects/ChannelRouter.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::MultiSignal;

constexpr uint32_t kAllSurround = 0x100000 | 0x200000 | 0x400000;

// Each channel c holds c + 1 plus 0.001 per frame, so every sample names its channel and frame:
// channel index 2 at frame 10 is 3.01.
MultiSignal numbered(size_t frames) {
    MultiSignal s(6, frames);
    for (size_t c = 0; c < 6; ++c)
        for (size_t i = 0; i < frames; ++i) s[c][i] = static_cast<float>(c + 1) + 0.001f * static_cast<float>(i);
    return s;
}

// Output o takes its source from the value s / 6: 0 selects silence and 1 to 6 select input
// channels 1 to 6; source 3 gives 0.5.
void route(zpDSP& m, std::initializer_list<int> sources) {
    int o = 0;
    for (int s : sources) m.setParameter(o++, static_cast<float>(s) / 6.0f);
}

TEST(ChannelRouter, RoutesCopiesAndSetsFormatFlags) {
    struct Case {
        std::initializer_list<int> sources;
        uint32_t inFlags;
        uint32_t outFormat;
        int expectLeftFrom;  // input channel copied to output 0, 0 for silence
    };
    const Case cases[] = {
        {{1, 1, 1, 1, 1, 1}, 0, kAllSurround, 1},        // Left everywhere, stereo in
        {{3, 2, 3, 4, 5, 6}, 0, 0, 3},                    // Ls to Left of a stereo block: still stereo
        {{0, 0, 0, 0, 0, 0}, kAllSurround, 0, 0},         // all Off
        {{1, 2, 3, 4, 5, 6}, 0x700000, kAllSurround, 1},  // identity
        {{1, 2, 0, 4, 0, 6}, 0x300000, 0x100000, 1},      // Rs present, the absent LFE is not
    };
    // A fresh rig per case, so no routing from an earlier case carries over.
    for (const Case& c : cases) {
        EffectRig rig(createChannelRouter, 48000.0f, 64);
        rig.prepare();
        route(*rig.module, c.sources);
        const MultiSignal in = numbered(256);
        std::vector<uint32_t> flags;
        // 0x800000 is added to every case's input flags, yet no expected format holds it, so the
        // router must leave it out of its output format.
        const MultiSignal out = rig.renderChannels(in, c.inFlags | 0x800000, &flags);
        EXPECT_EQ(flags.back() & 0xF00000u, c.outFormat);
        if (c.expectLeftFrom == 0) {
            for (size_t ch = 0; ch < 6; ++ch) EXPECT_EQ(out[ch], std::vector<float>(256, 0.0f));
        } else {
            // Exact vector equality, so the output must be a plain copy of that input channel with
            // no gain.
            EXPECT_EQ(out[0], in[static_cast<size_t>(c.expectLeftFrom - 1)]);
        }
    }
}

TEST(ChannelRouter, SilentInputLeavesOutputsUntouched) {
    EffectRig rig(createChannelRouter, 48000.0f, 64);
    rig.prepare();
    MultiSignal in(6, 64);
    // Eight slots with the last two null, so the module is given six buffers.
    float* ins[8] = {};
    float* outs[8] = {};
    std::vector<float> sentinel(64, 3.0f);
    std::vector<std::vector<float>> o(6, sentinel);
    for (int c = 0; c < 6; ++c) {
        ins[c] = in[static_cast<size_t>(c)].data();
        outs[c] = o[static_cast<size_t>(c)].data();
    }
    uint32_t flags = BlockFlags::InputSilent;
    // The outputs are prefilled with 3.0, so any write on a silent block would show up.
    rig.module->process({ins, outs, 64, &flags, 0});
    EXPECT_TRUE(flags & BlockFlags::OutputSilent);
    for (const auto& ch : o) EXPECT_EQ(ch, sentinel);
}

TEST(ChannelRouter, SwapsInPlaceAndSkipsAbsentChannels) {
    EffectRig rig(createChannelRouter, 48000.0f, 128);
    rig.prepare();
    route(*rig.module, {2, 1, 4, 3, 6, 5});
    MultiSignal in = numbered(512);
    in.present[4] = false;  // no centre buffer
    std::vector<uint32_t> flags;
    // The last argument asks for in-place rendering, so each swapped pair must read its source
    // before it is overwritten.
    const MultiSignal out = rig.renderChannels(in, 0x700000, &flags, true);
    EXPECT_EQ(out[0], in[1]);
    EXPECT_EQ(out[1], in[0]);
    EXPECT_EQ(out[2], in[3]);
    EXPECT_EQ(out[3], in[2]);
    // Output 5 takes input 5, which is the absent index 4, and so must come out as zeros.
    EXPECT_EQ(out[5], std::vector<float>(512, 0.0f));  // from the absent centre
    EXPECT_EQ(flags.back() & 0xF00000u, 0x100000u | 0x200000u);
}

} // namespace

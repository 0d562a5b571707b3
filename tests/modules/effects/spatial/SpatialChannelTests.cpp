// The surround and spatial modules with fewer channels than their layouts
// name: a stereo flag word or absent channel pointers leave every buffer the
// module was not given untouched, and the outputs stay finite.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "modules/effects/spatial/DeEsser.h"
#include "modules/effects/spatial/StereoSurroundPan.h"
#include "modules/effects/spatial/StereoWidth.h"
#include "modules/effects/spatial/SurroundDownmix.h"
#include "modules/effects/spatial/SurroundPan.h"
#include "modules/effects/spatial/SurroundTester.h"
#include "platform/Random.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;

// Pairs the name shown by SCOPED_TRACE with the factory the rig builds the module from.
struct SpatialModule {
    const char* name;
    EffectRig::CreateFunction create;
};

// Every module in this table is run through every layout below, so a spatial module added here
// gets the same untouched-buffer and finiteness checks.
const SpatialModule kSpatialModules[] = {
    {"SurroundDownmix", createSurroundDownmix}, {"SurroundPan", createSurroundPan},
    {"StereoSurroundPan", createStereoSurroundPan}, {"StereoWidth", createStereoWidth},
    {"SurroundTester", createSurroundTester}, {"DeEsser", createDeEsser},
};

// Guard value written into every input and output buffer before processing; an absent channel that
// no longer reads exactly 7.0 afterwards was touched by the module.
constexpr float kSpatialGuard = 7.0f;

TEST(SpatialChannels, OnlyTheGivenChannelsAreTouched) {
    struct Layout {
        const char* name;
        uint32_t flags;
        std::array<bool, 8> given;
    };
    // The flag word names an n-channel layout while given marks which of the eight pointers are
    // set, so the two can disagree; "no channels" names six channels but leaves every pointer
    // null.
    const Layout layouts[] = {
        {"stereo part", rux::test::channelFormatFlags(2), {true, true, false, false, false, false, false, false}},
        {"5.1 with Ls and LFE absent", rux::test::channelFormatFlags(6), {true, true, false, true, true, false, false, false}},
        {"7.1 with the right channel absent", rux::test::channelFormatFlags(8), {true, false, true, true, true, true, true, true}},
        {"no channels", rux::test::channelFormatFlags(6), {}},
    };
    // Processed as eight blocks of 256, the block size the rig was made with.
    const int32_t frames = 2048;
    for (const SpatialModule& m : kSpatialModules) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << layout.name);
            EffectRig rig(m.create, 48000.0f, 256);
            // Fixed seed, so the random settings and input noise are the same on every run.
            rux::platform::Random random(5);
            // Every parameter the module reports gets a random normalised value, so settings
            // beyond the defaults are exercised.
            for (int32_t i = 0; i < rig.module->getNumParameters(true); ++i) rig.module->setParameter(i, random.nextUnit());
            rig.prepare();
            // Only given channels get noise and pointers in the loop below; the rest keep the
            // guard and a null pointer.
            std::vector<std::vector<float>> in(8, std::vector<float>(frames, kSpatialGuard));
            std::vector<std::vector<float>> out(8, std::vector<float>(frames, kSpatialGuard));
            float* inputs[8] = {};
            float* outputs[8] = {};
            for (int c = 0; c < 8; ++c) {
                if (!layout.given[static_cast<size_t>(c)]) continue;
                for (float& v : in[static_cast<size_t>(c)]) v = 0.5f * (2.0f * random.nextUnit() - 1.0f);
                inputs[c] = in[static_cast<size_t>(c)].data();
                outputs[c] = out[static_cast<size_t>(c)].data();
            }
            for (int32_t at = 0; at < frames; at += 256) {
                // Process takes a pointer to the flag word and may write it, so each block starts
                // again from the layout's word.
                uint32_t flags = layout.flags;
                rig.module->process({inputs, outputs, 256, &flags, at});
            }
            for (int c = 0; c < 8; ++c) {
                const auto& buffer = out[static_cast<size_t>(c)];
                if (!layout.given[static_cast<size_t>(c)]) {
                    // ASSERT stops at the first changed sample instead of reporting thousands.
                    for (float v : buffer) ASSERT_EQ(v, kSpatialGuard) << "channel " << c;
                    for (float v : in[static_cast<size_t>(c)]) ASSERT_EQ(v, kSpatialGuard) << "input " << c;
                    continue;
                }
                // Given outputs are only required to be finite, not to hold any particular value.
                for (float v : buffer) ASSERT_TRUE(std::isfinite(v)) << "channel " << c;
            }
        }
    }
}

} // namespace

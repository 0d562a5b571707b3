// The DSP root runs its reverb inside the effect mix's frame loop where it
// can (AVX2 and AVX-512 builds); blocks where the reverb's tank fades, where
// the reverb stops early (silent input, clear request) or where a block is
// longer than the reverb was prepared for take the reverb's own process. All
// of them must render the same bits as the plain build.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/zpStreamInfo.h"
#include "instrument/dsp/StereoReverb.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaLanes.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/AudioMeasure.h"
#include "tests/instrument/dsp/VorlaDSPPtr.h"

namespace {

using Rux::Vy::StereoReverb;

enum class Build { Plain, Wide, Wide512 };

class VorlaDSPReverbMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
    }
    void TearDown() override {
        Rux::Vy::setWideLanesAllowed(true);
        Rux::Vy::setWideLanes512Allowed(true);
    }

    struct Output {
        std::vector<float> left, right;
    };

    void renderBlocks(VorlaDSP& dsp, int32_t frames, int32_t block, uint32_t extraFlags, Output& out) {
        std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
        for (int32_t done = 0; done < frames; done += block) {
            const int32_t n = std::min(block, frames - done);
            float* io[2] = {l.data(), r.data()};
            uint32_t flags = BlockFlags::ClearOutputs | extraFlags;
            dsp.process(ProcessBlockArgs{io, io, n, &flags, 0});
            out.left.insert(out.left.end(), l.begin(), l.begin() + n);
            out.right.insert(out.right.end(), r.begin(), r.begin() + n);
        }
    }

    // A rise with a loud reverb, its settings moved while it runs.
    Output render(Build build, uint32_t rows) {
        Rux::Vy::setWideLanesAllowed(build != Build::Plain);
        Rux::Vy::setWideLanes512Allowed(build == Build::Wide512);
        DSPPtr dsp = makeVorlaDSP(&parent, info, 48000.0f, 512, 5);
        auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
        if (rows != 0) {
            rux::platform::Random random(rows);
            for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) d->setParameter(i, random.nextUnit());
        }
        zpDSP* reverb = dsp->reverb();
        reverb->setParameter(StereoReverb::Mix, 0.8f);
        reverb->setParameter(StereoReverb::ERType, 0.3f);
        const uint8_t on[3] = {0x90, 55, 100};
        dsp->processMidi(on, 0, true);

        Output out;
        renderBlocks(*dsp, 6000, 300, 0, out);
        // Room size and density fade the tank out and in over several blocks.
        reverb->setParameter(StereoReverb::RoomSize, 0.2f);
        reverb->setParameter(StereoReverb::Density, 0.4f);
        renderBlocks(*dsp, 9000, 257, 0, out);
        // Frame by frame, then blocks longer than the reverb was prepared for.
        renderBlocks(*dsp, 40, 1, 0, out);
        renderBlocks(*dsp, 2000, 1000, 0, out);
        reverb->setData(StereoReverb::kClearDataId, nullptr, 0);
        renderBlocks(*dsp, 3000, 512, 0, out);
        // A host that marks its input silent: the reverb's tail runs out.
        renderBlocks(*dsp, 30000, 512, BlockFlags::InputSilent, out);
        return out;
    }

    zpStreamInfo info;
    shelltest::RecordingParent parent;
};

TEST_F(VorlaDSPReverbMixTest, ReverbInsideTheMixRendersThePlainBits) {
    const bool has512 = [] {
        Rux::Vy::setWideLanes512Allowed(true);
        return Rux::Vy::wideLanes512Available();
    }();
    for (uint32_t rows : {0u, 41u}) {
        const Output plain = render(Build::Plain, rows);
        ASSERT_GT(rux::test::rmsDb(plain.left), -120.0);
        for (Build build : {Build::Wide, Build::Wide512}) {
            if (build == Build::Wide512 && !has512) continue;
            const Output wide = render(build, rows);
            ASSERT_EQ(plain.left.size(), wide.left.size());
            const char* name = build == Build::Wide ? "AVX2" : "AVX-512";
            EXPECT_EQ(0, std::memcmp(plain.left.data(), wide.left.data(), plain.left.size() * sizeof(float)))
                << name << " rows " << rows;
            EXPECT_EQ(0, std::memcmp(plain.right.data(), wide.right.data(), plain.right.size() * sizeof(float)))
                << name << " rows " << rows;
        }
    }
}

} // namespace

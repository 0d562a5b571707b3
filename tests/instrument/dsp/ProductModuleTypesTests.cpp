// The product's delay and reverb are created by name in a patch built from
// state text, and render there.

#include <gtest/gtest.h>

#include <vector>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/DravoDelay.h"
#include "instrument/dsp/StereoReverb.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;

namespace {

// A source part: one impulse in its fifth block, silence otherwise.
class ImpulseSource : public zpDSP {
public:
    using zpDSP::zpDSP;
    // Writes zeros over its block at the block's offset in both output channels; the fifth call
    // also puts 1.0 on the block's first frame.
    int32_t process(const ProcessBlockArgs& a) override {
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < a.numFrames; ++i) a.outputs[k][a.offset + i] = 0.0f;
        // blocks counts the calls. With 512-frame blocks from frame 0, the impulse falls at frame
        // 4 x 512 = 2048.
        if (++blocks == 5) a.outputs[0][a.offset] = a.outputs[1][a.offset] = 1.0f;
        *a.flags &= ~(BlockFlags::ClearOutputs | BlockFlags::OutputSilent);
        return 0;
    }
    int blocks = 0;
};

// Factory matching the registry's create signature. The parent is cast with dynamic_cast, so a
// node that is not a zpDSP_Parent arrives as null.
zpDSP* createImpulseSource(rux::Node* parent, zpStreamInfo* streamInfo) {
    return new ImpulseSource(dynamic_cast<zpDSP_Parent*>(parent), streamInfo);
}

} // namespace

TEST(ProductModuleTypes, DelayAndReverbAreCreatedByNameAsEffects) {
    zpStreamInfo stream;
    zpDSP_Parent parent;
    for (const char* name : {"DravoDelay", "StereoReverb"}) {
        SCOPED_TRACE(name);
        PartRecord record;
        createModuleByName(&record, name, &parent, &stream);
        ASSERT_NE(record.module, nullptr);
        EXPECT_STREQ(record.typeName, name);
        EXPECT_EQ(record.kind, ModuleKindEffect);
        EXPECT_EQ(record.receivesMidi, 0);
        // The record's module is released and cleared before the next name reuses the loop.
        record.module->release();
        record.module = nullptr;
    }
}

TEST(ProductModuleTypes, PatchWithDelayAndReverbRendersAnEcho) {
    // Registering the source lets the patch text name it as a part type.
    registerModuleType("ImpulseSource", createImpulseSource, ModuleKindInstrument);
    const int32_t block = 512;
    zpStreamInfo info;
    float rate = 44100.0f;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    VyStreamManager streams;
    streams.configure(block, 2, 2);
    VyPatch patch(nullptr, &info, nullptr, nullptr, &streams);

    const char text[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<VyPatch Version=\"1.0\" id=\"patch\">\r\n"
        "\t<VyPart Type=\"ImpulseSource\"/>\r\n"
        "\t<VyPart Type=\"DravoDelay\" Name=\"delay\"/>\r\n"
        "\t<VyPart Type=\"StereoReverb\" Name=\"reverb\"/>\r\n"
        "</VyPatch>\r\n";
    // The length passed is sizeof minus 1, which leaves out the terminating zero.
    ASSERT_TRUE(patch.setData(rux::fourCC("chnk"), text, static_cast<int32_t>(sizeof(text) - 1)));
    // Parts are numbered in the order of the text: the source, then the delay at 1 and the reverb
    // at 2.
    ASSERT_EQ(patch.getPartCount(), 3);
    EXPECT_NE(dynamic_cast<DravoDelay*>(patch.getPartModule(1)), nullptr);
    EXPECT_NE(dynamic_cast<StereoReverb*>(patch.getPartModule(2)), nullptr);
    patch.prepare(nullptr);

    // The source's impulse comes once the effects' inputs have faded in; the
    // chain keeps sounding long after it.
    std::vector<float> left(block), right(block), rendered;
    // 80 blocks of 512 make 40960 frames, about 0.93 s.
    for (int b = 0; b < 80; ++b) {
        float* outs[2] = {left.data(), right.data()};
        // Each block is rendered in place on the manager's scratch channels between beginBlock and
        // endBlock; left is then read as that block's output.
        streams.beginBlock(nullptr, outs, block, 0);
        float** io = streams.getScratchChannels();
        uint32_t flags = 0;
        patch.process(ProcessBlockArgs{io, io, block, &flags, 0});
        streams.endBlock(block, 0);
        rendered.insert(rendered.end(), left.begin(), left.end());
    }
    ASSERT_TRUE(rux::test::allFinite(rendered));
    // 4 x 512 + 22050 = 24098 frames, half a second after the impulse. The 4096-frame window ends
    // well inside the 40960 rendered frames.
    const size_t late = static_cast<size_t>(4 * block + 0.5 * rate);
    EXPECT_GT(rux::test::rmsDb(std::span<const float>(rendered).subspan(late, 4096)), -90.0)
        << "echoes and reverb tail half a second after the impulse";
}

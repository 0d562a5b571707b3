// The shell DSP root: the product patch built from the configuration through
// the module registry, the preset name and path store with its notifications,
// the host report of the preset name, and the asynchronous MIDI entry.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "shell/CCorvexSuiteDSP.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/AudioMeasure.h"

namespace {

// Records the data notifications of the DSP root.
class DataObserver : public zpObserver {
public:
    void notify(rux::Node*, int32_t what, int32_t index, float, void*, int32_t) override {
        if (what == NotifyUserData) seen.push_back(index);
    }
    std::vector<int32_t> seen;
};

std::string text(CCorvexSuiteDSP& dsp, int32_t id, int32_t* size) {
    const auto* bytes = static_cast<const char*>(dsp.getData(id, size));
    return bytes ? std::string(bytes) : std::string("(null)");
}

class ShellDSP : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
    }
    zpStreamInfo info;
    shelltest::RecordingParent parent;
};

} // namespace

TEST_F(ShellDSP, BuildsTheProductPatchFromTheConfigurationByName) {
    auto* dsp = new CCorvexSuiteDSP(&parent, &info);
    Rux::Vy::VyPatch* patch = dsp->getConfiguredPatch();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->getName(), "patch");
    ASSERT_EQ(patch->getPartCount(), 4);
    const char* types[] = {"VorlaSynth", "Drop", "DravoDelay", "StereoReverb"};
    const char* ids[] = {"synth", "drop", "delay", "reverb"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(patch->getPartType(i), types[i]);
        ASSERT_NE(patch->getPartModule(i), nullptr);
        EXPECT_EQ(patch->getPartModule(i)->getName(), ids[i]);
    }
    int listed = 0;
    dsp->forEachListedPatch([&](Rux::Vy::VyPatch* p) { listed += p == patch; });
    EXPECT_EQ(listed, 1) << "the engine instance owns and renders the configured patch";
    EXPECT_EQ(dsp->getInterfaceId(), ruxPlugin::kDSPInterfaceId);

    // A note through the engine's MIDI input starts a rise that sounds.
    const int32_t block = 512;
    info.setBlockSize(&block);
    static_cast<ruxPlugin::IDSPInterface*>(dsp)->setStreamInfo(&info);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    dsp->processMidi(noteOn, 0, true);
    std::vector<float> left(block), right(block), all;
    for (int b = 0; b < 40; ++b) {
        float* outs[2] = {left.data(), right.data()};
        uint32_t flags = BlockFlags::ClearOutputs;
        dsp->process(ProcessBlockArgs{outs, outs, block, &flags, 0});
        all.insert(all.end(), left.begin(), left.end());
    }
    EXPECT_TRUE(rux::test::allFinite(all));
    EXPECT_GT(rux::test::rmsDb(all), -80.0);
    static_cast<ruxPlugin::IDSPInterface*>(dsp)->release();
}

TEST_F(ShellDSP, PresetNameAndPathStore) {
    CCorvexSuiteDSP dsp(&parent, &info);
    int32_t size = 0;
    EXPECT_EQ(text(dsp, 3000, &size), "Default");
    EXPECT_EQ(size, 8);
    EXPECT_EQ(text(dsp, 3001, &size), "/Default");
    EXPECT_EQ(size, 9);
    EXPECT_EQ(text(dsp, rux::fourCC("prst"), &size), "/Default");
    EXPECT_EQ(dsp.getStateDataId(0), rux::fourCC("prst"));
    EXPECT_EQ(dsp.getStateDataId(1), 0);

    auto* observer = new DataObserver;  // the DSP owns its observer
    dsp.setObserver(observer);
    const char path[] = "Presets/Big Lift.bqx";
    ASSERT_EQ(sizeof(path), 21u);
    EXPECT_TRUE(dsp.setData(3001, path, 21));
    EXPECT_EQ(text(dsp, 3000, &size), "Big Lift.bqx");
    EXPECT_EQ(size, 13);
    EXPECT_EQ(text(dsp, 3001, &size), "Presets/Big Lift.bqx");
    EXPECT_EQ(observer->seen, (std::vector<int32_t>{3000, 3001}));

    // A path without '/' is its own name; bytes without a zero get one.
    EXPECT_TRUE(dsp.setData(3001, "Plain", 5));
    EXPECT_EQ(text(dsp, 3000, &size), "Plain");
    EXPECT_EQ(size, 6);
    // A path ending in '/' leaves no name.
    EXPECT_TRUE(dsp.setData(3001, "User/", 6));
    EXPECT_EQ(dsp.getData(3000, &size), nullptr);
    EXPECT_EQ(size, 0);

    // An empty path deletes path and name; then the engine instance answers.
    observer->seen.clear();
    EXPECT_TRUE(dsp.setData(3001, "", 1));
    EXPECT_EQ(dsp.getData(3001, &size), nullptr);
    EXPECT_EQ(dsp.getData(3000, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(observer->seen, (std::vector<int32_t>{3000, 3001}));

    // The name alone.
    EXPECT_TRUE(dsp.setData(3000, "Solo", 5));
    EXPECT_EQ(text(dsp, 3000, &size), "Solo");
    EXPECT_TRUE(dsp.setData(3000, "x", 1));
    EXPECT_EQ(dsp.getData(3000, &size), nullptr);

    // Ids nobody handles: the engine instance's answer.
    EXPECT_FALSE(dsp.setData(3188, "Presets/X", 10));
}

TEST_F(ShellDSP, PresetStateReportsTheNameToTheHost) {
    CCorvexSuiteDSP dsp(&parent, &info);
    shelltest::RecordingAutomation automation;
    EXPECT_TRUE(dsp.setData(rux::fourCC("plfi"), nullptr, 0)) << "no sink yet: nothing to report";
    dsp.setProgramNameSink(&automation);
    const char path[] = "User/Big Rise.bqx";
    EXPECT_TRUE(dsp.setData(rux::fourCC("prst"), path, sizeof(path)));
    int32_t size = 0;
    EXPECT_EQ(text(dsp, 3001, &size), "User/Big Rise.bqx");
    EXPECT_TRUE(dsp.setData(3001, "", 1));
    EXPECT_TRUE(dsp.setData(rux::fourCC("plfi"), nullptr, 0));
    EXPECT_EQ(automation.calls, (std::vector<std::string>{"name Big Rise.bqx", "name (null)"}));
}

TEST_F(ShellDSP, AsynchronousMidiIsAcceptedAndDropped) {
    CCorvexSuiteDSP dsp(&parent, &info);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(dsp.postMidi(noteOn));
    // Nothing posted reaches the patch: where a played note sounds, these
    // blocks stay silent.
    const int32_t block = 512;
    info.setBlockSize(&block);
    static_cast<ruxPlugin::IDSPInterface&>(dsp).setStreamInfo(&info);
    std::vector<float> left(block), right(block);
    float* outs[2] = {left.data(), right.data()};
    for (int b = 0; b < 40; ++b) {
        uint32_t flags = BlockFlags::ClearOutputs;
        dsp.process(ProcessBlockArgs{outs, outs, block, &flags, 0});
        ASSERT_LE(rux::test::peakDb(left), -300.0) << "block " << b;
    }
}

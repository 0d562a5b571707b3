// The DSP root's locked copies of the patch path and name: what the editor
// reads while a patch load on another thread rewrites them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/instrument/dsp/VorlaDSPPtr.h"

namespace {

using Rux::Vy::VorlaSynth;

// The root is built directly rather than through makeVorlaDSP, so its generators are not seeded
// and its stream is not set up; root is the same object seen through the host-facing interface,
// which setData goes through.
class VorlaDSPPatchTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
        dsp.reset(new VorlaDSP(&parent, &info));
        root = dsp.get();
    }
    zpStreamInfo info;
    shelltest::RecordingParent parent;
    std::unique_ptr<VorlaDSP, DSPDeleter> dsp;
    ruxPlugin::IDSPInterface* root = nullptr;
};

TEST_F(VorlaDSPPatchTextTest, CopiesPathAndNameAndRefusesOtherIds) {
    ASSERT_NE(dsp->synth(), nullptr);
    const char path[] = "/Rises/Big One";
    // sizeof counts the terminating zero, so 15 bytes are passed for the 14 visible characters.
    root->setData(VorlaDSP::kDataPatchPath, path, sizeof path);
    std::string text;
    EXPECT_TRUE(dsp->copyPatchText(VorlaDSP::kDataPatchPath, text));
    EXPECT_EQ(text, "/Rises/Big One");
    EXPECT_TRUE(dsp->copyPatchText(VorlaSynth::kDataPatchName, text));
    // The name is what follows the last slash: "/Rises/Big One" gives "Big One".
    EXPECT_EQ(text, "Big One");
    text = "stale";
    // A refused id still empties text, so a caller never keeps "stale" from an earlier copy.
    EXPECT_FALSE(dsp->copyPatchText(VorlaDSP::kDataTipIndex, text));
    EXPECT_EQ(text, "");
    // No path at all: nothing to copy.
    root->setData(VorlaDSP::kDataPatchPath, nullptr, 0);
    EXPECT_FALSE(dsp->copyPatchText(VorlaDSP::kDataPatchPath, text));
    EXPECT_EQ(text, "");
}

TEST_F(VorlaDSPPatchTextTest, CopiesStayWholeWhileAnotherThreadLoadsPatches) {
    const std::string a = "/Rises/Alpha", b = "/Falls/A much longer patch name than the first";
    root->setData(VorlaDSP::kDataPatchPath, a.c_str(), static_cast<int32_t>(a.size() + 1));
    std::atomic<bool> done{false};
    // Even i loads b and odd i loads a, so the last of the 300 loads, at i = 299, leaves a.
    std::thread loader([&] {
        for (int i = 0; i < 300; ++i) {
            const std::string& p = (i & 1) ? a : b;
            root->setData(VorlaDSP::kDataPatchPath, p.c_str(), static_cast<int32_t>(p.size() + 1));
        }
        done = true;
    });
    std::string text, torn;
    int reads = 0;
    // Reading goes on until the loader ends and at least 10 rounds are done, so a loader that
    // finishes early is still checked; torn keeps only the last bad read.
    while (!done || reads < 10) {
        if (!dsp->copyPatchText(VorlaDSP::kDataPatchPath, text) || (text != a && text != b)) torn = "path " + text;
        if (!dsp->copyPatchText(VorlaSynth::kDataPatchName, text) ||
            (text != "Alpha" && text != "A much longer patch name than the first"))
            torn = "name " + text;
        ++reads;
    }
    loader.join();
    EXPECT_TRUE(torn.empty()) << torn;
}

}  // namespace

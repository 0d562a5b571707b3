// Preview: REX paths go to the inner SlicePlayer (a loop rendered through
// stand-in REX entry points), other paths to the inner Stretcher; one load
// per path, a failed load retried, Sync to the next bar, Duck, the output
// stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/SampleREX.h"
#include "engine/VyContent.h"
#include "modules/synths/sample/Preview.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/SampleFixtures.h"
#include "tests/support/TempFolder.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

// A REX loop of four one-beat slices at 120 bpm, 44.1 kHz mono; slice i is a
// tone of 200 (i + 1) Hz.
constexpr int32_t kPreviewRexSliceFrames = 22050;
// Only its address is used: the create hook returns it as a non-null handle.
int previewRexHandle;
int32_t previewRexCreate(void** handle, const char*, int32_t, void*, void*) {
    *handle = &previewRexHandle;
    return 1;
}
void previewRexDestroy(void** handle) { *handle = nullptr; }
// Both info hooks copy this one record, so reading by handle and reading from a buffer report the
// same loop.
const RexInfo kPreviewRexInfo = {1, 44100, 4, 120000, 120000, 4 * 15360, 4, 4, 16};
int32_t previewRexInfo(void*, int32_t, RexInfo* info) {
    *info = kPreviewRexInfo;
    return 1;
}
int32_t previewRexInfoFromBuffer(int32_t, const char*, int32_t, RexInfo* info) {
    *info = kPreviewRexInfo;
    return 1;
}
// Each slice is 22050 frames, half a second at 44.1 kHz, which is one beat at 120 bpm.
int32_t previewRexSliceInfo(void*, int32_t slice, int32_t, RexSliceInfo* info) {
    *info = {slice * 15360, kPreviewRexSliceFrames};
    return 1;
}
// Only the first buffer is written, so the loop is mono; the phase restarts at each slice, so
// slice 2 gives 600 Hz.
int32_t previewRexRender(void*, int32_t slice, int32_t frames, float* buffers[2]) {
    for (int32_t f = 0; f < frames; ++f)
        buffers[0][f] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * (slice + 1) * f / 44100.0));
    return 1;
}
const RexEntryPoints kPreviewRexEntries = {previewRexCreate,      previewRexDestroy,   previewRexInfo,
                                           previewRexInfoFromBuffer, previewRexSliceInfo, previewRexRender};

// The store is declared first so it outlives the rig, whose patch points at it.
struct PreviewRig {
    content store;
    InstrumentRig rig;
    Preview* preview = nullptr;

    PreviewRig() : rig(48000.0f, 512) {
        rig.patch().contentStore = &store;
        preview = rig.add<Preview>("Preview");
        rig.prepare();
    }
    bool load(const std::string& path) {
        // The size counts the terminator, so "tone" is passed as 5 bytes.
        return preview->setData(Preview::Content, path.c_str(), int32_t(path.size()) + 1);
    }
    void addTone(const char* name) {
        // The sample is two seconds at 48 kHz and loops whole, so the 220 Hz tone never runs out
        // during a render.
        synthrig::addTestSample(store, {.name = name, .frames = 96000, .loopEnd = 96000, .loopLength = 96000,
                                        .value = synthrig::toneOf(220.0, 48000.0)});
    }
};

} // namespace

// Only all-lowercase or all-uppercase .rx2 and .rex count; mixed case, a bare extension with no
// name and a trailing .wav do not.
TEST(Preview, OnlyTheFourRexEndingsAreRex) {
    struct Case {
        const char* path;
        bool rex;
    } cases[] = {{"a.rx2", true}, {"a.rex", true}, {"a.REX", true}, {"a.RX2", true}, {"a.Rex", false},
                 {"a.rX2", false}, {".rx2", false}, {"a.rcy", false}, {"a.wav", false}, {"a.rx2.wav", false}};
    for (const Case& c : cases) EXPECT_EQ(Preview::isRexPath(c.path, std::strlen(c.path)), c.rex) << c.path;
}

TEST(Preview, AFakeRexLoopPlaysItsSlicesThroughTheSlicePlayer) {
    namespace fs = std::filesystem;
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const fs::path file = folder.file("loop.rx2");
    // The text is never read, because previewRexCreate ignores its arguments.
    std::ofstream(file) << "REX2 loop stand-in";
    // The hooks are installed before the rig exists, and the inner block destroys the rig before
    // they are cleared.
    setRexEntryPointsForTesting(&kPreviewRexEntries);
    {
        PreviewRig r;
        ASSERT_TRUE(r.load(file.string()));
        EXPECT_TRUE(r.preview->rexContent());
        ASSERT_NE(r.preview->slicePlayer().currentList(), nullptr);
        EXPECT_EQ(r.preview->slicePlayer().currentList()->count, 4);
        EXPECT_EQ(r.preview->getParameter(Preview::Play), 1.0f);
        // Four beats at 120 bpm are 96000 frames at 48 kHz; each window runs from 3000 to 18000
        // frames into a beat, which keeps it clear of the slice edges.
        r.rig.render(4 * 24000);
        // The sequence preview plays slice k on beat k of the host (120 bpm).
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r.rig.frequency(k * 24000 + 3000, k * 24000 + 18000), 200.0 * (k + 1), 2.0) << k;
        int32_t size = 0;
        const auto* playing = static_cast<const uint8_t*>(r.preview->getData(9, &size));
        ASSERT_EQ(size, 1);
        EXPECT_EQ(*playing, 1);
    }
    setRexEntryPointsForTesting(nullptr);
}

TEST(Preview, ThePathLoadsOnceAndAFailedLoadIsRetried) {
    PreviewRig r;
    // The store is still empty, so this load fails and Play stays 0.
    EXPECT_FALSE(r.load("tone"));
    EXPECT_EQ(r.preview->getParameter(Preview::Play), 0.0f);
    r.addTone("tone");
    ASSERT_TRUE(r.load("tone"));  // the failed path was not kept: this loads
    // The failed attempt counts too: one failure plus one success gives 2.
    EXPECT_EQ(r.preview->loads(), 2);
    r.rig.render(4800);
    EXPECT_GT(r.rig.rms(1000, 4800), 0.01);
    ASSERT_TRUE(r.load("tone"));  // the same path only restarts
    EXPECT_EQ(r.preview->loads(), 2);
    EXPECT_EQ(r.preview->getParameter(Preview::Play), 1.0f);
}

// At 24000 frames per beat, 36000 frames is a beat and a half in. With the transport running, the
// start waits for frame 96000, the next bar; with it stopped, the sound starts at once.
TEST(Preview, SyncStartsAtTheNextBarWhileTheTransportRuns) {
    for (bool running : {true, false}) {
        SCOPED_TRACE(running);
        PreviewRig r;
        r.addTone("tone");
        ASSERT_TRUE(r.load("tone"));
        // Stopping right after the load keeps the first 36000 frames silent.
        r.preview->setParameter(Preview::Play, 0.0f);
        const bool playing = running;
        // setPlaying takes a pointer, so the flag must live through both renders.
        r.rig.info().setPlaying(&playing);
        r.rig.render(36000);  // a beat and a half into the first bar (96000 frames at 120 bpm)
        r.preview->setParameter(Preview::Play, 1.0f);
        r.rig.render(96000);
        const int64_t first = r.rig.firstAbove(0.001);
        if (running) EXPECT_NEAR(double(first), 96000.0, 600.0);
        else EXPECT_NEAR(double(first), 36000.0, 600.0);
    }
}

TEST(Preview, DuckFadesToMinus120DecibelsAndSnapsBack) {
    PreviewRig r;
    r.addTone("tone");
    r.preview->setParameter(Preview::Duck, 1.0f);
    ASSERT_TRUE(r.load("tone"));
    r.rig.render(48000);
    // -120 dB is a gain of 1e-6; after one second the gain must be within 10 % of it.
    EXPECT_LT(r.preview->duckGain(), 1.1e-6f);
    EXPECT_GT(r.preview->duckGain(), 0.9e-6f);
    r.preview->setParameter(Preview::Play, 0.0f);
    r.rig.render(48000);
    // Stopping restores exactly 1 rather than fading back.
    EXPECT_EQ(r.preview->duckGain(), 1.0f);
}

TEST(Preview, OutputOneRendersIntoTheMainStream) {
    PreviewRig r;
    r.addTone("tone");
    // Out at 0 selects the first output.
    r.preview->setParameter(Preview::Out, 0.0f);
    ASSERT_TRUE(r.load("tone"));
    r.rig.render(24000);
    EXPECT_GT(r.rig.rms(4000, 24000), 0.01);
}

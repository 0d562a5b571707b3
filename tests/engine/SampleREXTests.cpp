/*
 * Tests SampleREX loading, first with no usable library and then with fake entry points. In the
 * first part, the path given to setRexLibraryPath decides the status loadRexLibrary returns, and
 * every loop then fails with that status's text. In the second part, setRexEntryPointsForTesting
 * installs fake functions that return chosen info, slice positions, per-slice audio and statuses.
 * All the fakes read one global FakeLoop, which RexRenderTest resets in SetUp; TearDown removes
 * the fakes. The rendering tests check the interleaved float buffer, the transient table and the
 * tempo fields. The failure tests check the status text, that no data or transients remain, and
 * that a created handle is deleted.
 */
#include "engine/SampleREX.h"
#include "engine/VyContent.h"
#include "platform/DebugOutput.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Rux::Vy {
namespace {

// The fakes never read these bytes; only the pointer and size are passed through.
const char kLoop[] = "loop bytes";

// ---------------------------------------------------------------------------
// Without the outside library

TEST(RexLibraryTest, LoopsFailWithTheLibraryStatusWhenNoLibraryLoads) {
    namespace fs = std::filesystem;
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const fs::path textFile = folder.file("text.so");
    // A file that exists but is not a shared library, for the "corrupt" status.
    std::ofstream(textFile) << "not a shared library";
    // A real shared library without the REX entry points: the C library.
    Dl_info libc{};
    // dladdr on getpid gives the path of the loaded C library: a real shared library that lacks
    // the REX entry points.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
    ASSERT_NE(libc.dli_fname, nullptr);

    struct Case {
        const char* what;
        std::string path;
        int status;
        const char* text;
    };
    // Status 103 means nothing was found at the path; a bare name counts as not found, because it
    // is not looked up on the library search path. Status 101 means a file exists but fails to
    // load or lacks the entry points.
    const Case cases[] = {
        {"no path configured", "", 103, "REX DLL not found. Please re-install"},
        {"no file at the path", "/nonexistent/REX Shared Library.so", 103, "REX DLL not found. Please re-install"},
        {"bare name is not searched for", "libc.so.6", 103, "REX DLL not found. Please re-install"},
        {"file that is no library", textFile.string(), 101, "REX DLL corrupt. Please re-install"},
        {"library without the entry points", libc.dli_fname, 101, "REX DLL corrupt. Please re-install"},
    };
    for (const Case& c : cases) {
        setRexLibraryPath(c.path.c_str());
        EXPECT_EQ(loadRexLibrary(), c.status) << c.what;
        // After each loadRexLibrary, a new loop must fail with the same status text and leave no
        // audio behind.
        SampleREX loop("loop.rx2", kLoop, sizeof(kLoop), nullptr, true);
        EXPECT_TRUE(loop.failed()) << c.what;
        EXPECT_STREQ(loop.errorText(), c.text) << c.what;
        EXPECT_EQ(loop.data, nullptr) << c.what;
        EXPECT_EQ(loop.frames, 0) << c.what;
    }
    // Clears the path so later tests do not inherit the last case's path.
    setRexLibraryPath(nullptr);
}

// Debug output sink: context is the std::string that collects the text.
void appendText(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }

struct KindRecorder : ContentObserver {
    std::vector<int> kinds;
    void notify(int kind, const char*) override { kinds.push_back(kind); }
};

TEST(RexLibraryTest, TheStoreLogsTheLibraryErrorAndReportsTheFileUnreadable) {
    namespace fs = std::filesystem;
    const rux::test::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const fs::path loop = folder.file("loop.rx2");
    std::ofstream(loop) << "REX2 loop data";
    // With no path set, the library is not found, so loading the .rx2 file fails.
    setRexLibraryPath(nullptr);
    content store;
    KindRecorder recorder;
    store.observer = &recorder;
    std::string log;
    void* previousContext = nullptr;
    // The previous sink and context are saved so the original output can be restored right after
    // the load.
    auto previous = rux::platform::setDebugOutputSink(appendText, &log, &previousContext);
    EXPECT_EQ(store.load(loop.c_str(), true, false), nullptr);
    rux::platform::setDebugOutputSink(previous, previousContext);
    EXPECT_NE(log.find("REX DLL not found. Please re-install"), std::string::npos) << log;
    // Exactly one notification is expected, with the kind the store uses for an unreadable file.
    EXPECT_EQ(recorder.kinds, std::vector<int>{3});
    // recorder is destroyed before store, so the observer pointer is cleared before it could
    // dangle.
    store.observer = nullptr;
}

// ---------------------------------------------------------------------------
// Rendering, with entry points standing in for the library

struct FakeLoop {
    // The fakes treat status 1 as success; any other value is passed back to the code under test
    // as a failure.
    int createStatus = 1;
    int infoStatus = 1;
    int bufferStatus = 1;
    RexInfo info{};
    std::vector<RexSliceInfo> slices;
    bool deleted = false;
};
// The entry points are plain function pointers with no context, so the fakes share this global
// state.
FakeLoop fake;
// Its address serves as the handle, so fakeDelete can tell that it received the handle fakeCreate
// gave out.
int handleTag;

int32_t fakeCreate(void** handle, const char*, int32_t, void*, void*) {
    if (fake.createStatus == 1) *handle = &handleTag;
    return fake.createStatus;
}
void fakeDelete(void** handle) {
    fake.deleted = *handle == &handleTag;
    *handle = nullptr;
}
int32_t fakeGetInfo(void*, int32_t size, RexInfo* info) {
    // Any size other than 36 returns 999, which fails the load.
    if (size != 36) return 999;
    *info = fake.info;
    return fake.infoStatus;
}
int32_t fakeGetInfoFromBuffer(int32_t, const char*, int32_t, RexInfo* info) {
    *info = fake.info;
    return fake.bufferStatus;
}
int32_t fakeGetSliceInfo(void*, int32_t slice, int32_t size, RexSliceInfo* info) {
    // A wrong struct size or an out-of-range slice index returns 999.
    if (size != 8 || slice < 0 || slice >= static_cast<int32_t>(fake.slices.size())) return 999;
    *info = fake.slices[static_cast<size_t>(slice)];
    return 1;
}
// Slice i renders the value i + 1 on the left and -(i + 1) on the right.
int32_t fakeRenderSlice(void*, int32_t slice, int32_t frames, float* buffers[2]) {
    // The frame count must equal the slice's sampleLength, so each slice must be rendered whole in
    // one call.
    if (frames != fake.slices[static_cast<size_t>(slice)].sampleLength) return 999;
    for (int32_t f = 0; f < frames; ++f) {
        buffers[0][f] = float(slice + 1);
        buffers[1][f] = -float(slice + 1);
    }
    return 1;
}

// Initialised in the order of RexEntryPoints' fields.
const RexEntryPoints kFakeEntries = {fakeCreate,       fakeDelete,      fakeGetInfo,
                                     fakeGetInfoFromBuffer, fakeGetSliceInfo, fakeRenderSlice};

class RexRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeLoop();
        // Stereo, 44100 Hz, made at 120 bpm, 4/4, played at 125 bpm, 24 bits.
        fake.info = {2, 44100, 0, 125000, 120000, 0, 4, 4, 24};
        setRexEntryPointsForTesting(&kFakeEntries);
    }
    void TearDown() override { setRexEntryPointsForTesting(nullptr); }

    // Keeps sliceCount in step with the slice list, because the code under test reads the count
    // from the info.
    void setSlices(std::vector<RexSliceInfo> slices) {
        fake.slices = std::move(slices);
        fake.info.sliceCount = static_cast<int32_t>(fake.slices.size());
    }
    // The samples are interleaved: frame × channels + channel.
    float at(const SampleREX& s, int frame, int channel) const {
        return static_cast<const float*>(s.data)[frame * s.channels + channel];
    }
};

TEST_F(RexRenderTest, BackToBackPlacesEverySliceWhole) {
    // Slice positions use 15360 per beat: 0, 15360 and 3 × 15360 + 7680 give beats 0, 1 and 3.5.
    // The lengths 100, 50 and 30 placed back to back give frames 0, 100 and 150, ending at 180
    // when the 4/4 bar ends at beat 4.
    setSlices({{0, 100}, {15360, 50}, {3 * 15360 + 7680, 30}});
    SampleREX loop("loop.rx2", kLoop, sizeof(kLoop), nullptr, true);
    ASSERT_FALSE(loop.failed()) << loop.errorText();
    // The library handle is deleted once rendering has finished.
    EXPECT_TRUE(fake.deleted);
    EXPECT_EQ(loop.formatCode, 32);
    EXPECT_EQ(loop.channels, 2);
    EXPECT_EQ(loop.frames, 180);
    // 180 frames × 2 channels × 4 bytes per float.
    EXPECT_EQ(loop.size, 180 * 2 * 4);
    EXPECT_FLOAT_EQ(loop.sampleRate, 44100.0f);
    EXPECT_FLOAT_EQ(loop.tempo, 125.0f);
    EXPECT_EQ(loop.shownBitDepth, 24);
    EXPECT_EQ(loop.loopEnd, 180);
    EXPECT_EQ(loop.loopLength, 180);
    ASSERT_EQ(loop.transientCount, 3);
    const int frames[] = {0, 100, 150, 180};
    const float beats[] = {0.0f, 1.0f, 3.5f, 4.0f};
    for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(loop.transients[i].frame, frames[i]) << i;
        EXPECT_FLOAT_EQ(loop.transients[i].beat, beats[i]) << i;
    }
    EXPECT_EQ(at(loop, 0, 0), 1.0f);
    EXPECT_EQ(at(loop, 99, 1), -1.0f);
    EXPECT_EQ(at(loop, 100, 0), 2.0f);
    EXPECT_EQ(at(loop, 179, 1), -3.0f);
}

TEST_F(RexRenderTest, AtTempoSlicesAreCutToTheirBeatsAndFaded) {
    // 22050 frames per beat at 120 bpm. The first slice is longer than its
    // half beat; the last one shorter than its span. A 2/4 bar is doubled
    // to hold the slice at beat 2.5.
    fake.info.timeSignatureNumerator = 2;
    fake.info.channels = 1;
    setSlices({{0, 20000}, {7680, 5000}, {2 * 15360 + 7680, 10}});
    // The last argument is false here, which selects the at-tempo placement this test is named
    // for; the back-to-back test passes true.
    SampleREX loop("loop.rx2", kLoop, sizeof(kLoop), nullptr, false);
    ASSERT_FALSE(loop.failed()) << loop.errorText();
    EXPECT_EQ(loop.channels, 1);
    // A 2/4 bar doubles to 4 beats, so 4 × 22050 = 88200 frames. Slice 1 starts at half a beat
    // (11025) and slice 2 at 2.5 beats (55125).
    EXPECT_EQ(loop.frames, 4 * 22050);
    EXPECT_EQ(loop.loopEnd, 4 * 22050);
    EXPECT_FLOAT_EQ(loop.transients[3].beat, 4.0f);
    EXPECT_EQ(loop.transients[1].frame, 11025);
    EXPECT_EQ(loop.transients[2].frame, 55125);

    // The fade falls linearly to 1/fade on a slice's last frame: frame 11024 holds 1/30 and frame
    // 11023 holds 2/30. The 20000-frame first slice is cut at 11025.
    const int fade = 30; // 0.7 ms at 44100 Hz
    EXPECT_EQ(at(loop, 0, 0), 1.0f);
    EXPECT_EQ(at(loop, 11024 - fade, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(loop, 11024 - fade + 1, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(loop, 11023, 0), 2.0f / fade);
    EXPECT_FLOAT_EQ(at(loop, 11024, 0), 1.0f / fade);
    // Slice 2 fills 5000 of its 22050 frames, faded at its own end.
    EXPECT_EQ(at(loop, 11025, 0), 2.0f);
    EXPECT_FLOAT_EQ(at(loop, 11025 + 4999, 0), 2.0f / fade);
    // Past the end of slice 2's rendered frames, its span stays silent.
    EXPECT_EQ(at(loop, 11025 + 5000, 0), 0.0f);
    // A slice no longer than the fade is not faded.
    EXPECT_EQ(at(loop, 55125 + 9, 0), 3.0f);
}

TEST_F(RexRenderTest, FailuresGiveTheStatusText) {
    struct Case {
        const char* what;
        int createStatus, infoStatus, bufferStatus;
        RexInfo info;
        const char* text;
    };
    // The third field is sliceCount, which noSlices sets to 0.
    const RexInfo good = {2, 44100, 1, 120000, 120000, 0, 4, 4, 16};
    RexInfo noSlices = good;
    noSlices.sliceCount = 0;
    RexInfo threeChannels = good;
    threeChannels.channels = 3;
    RexInfo hugeRate = good;
    hugeRate.sampleRate = 100000000;
    RexInfo noBar = good;
    noBar.timeSignatureDenominator = 0;
    RexInfo noTempo = good;
    noTempo.loopTempo = 0;
    // When create or info fails, the buffer check's status gives the text. If that check passes,
    // the first failing status stands. Unknown statuses give a generic text that includes the
    // number.
    const Case cases[] = {
        {"create fails, buffer tells why", 106, 1, 107, good, "REX file is too new for this REX DLL"},
        {"info fails, buffer tells why", 1, 105, 108, good, "REX file bars/beats undefined"},
        {"buffer check passes: the first failure stands", 106, 1, 1, good, "REX file is corrupt, or unknown format"},
        {"unknown status", 42, 1, 42, good, "REX DLL used incorrectly (error 42)"},
        {"memory", 105, 1, 105, good, "REX DLL is out of memory"},
        {"no slices", 1, 1, 1, noSlices, "REX file has no unmuted slices to play"},
        {"three channels", 1, 1, 1, threeChannels, "REX file is corrupt, or unknown format"},
        {"sample rate out of range", 1, 1, 1, hugeRate, "REX file is corrupt, or unknown format"},
        {"no time signature", 1, 1, 1, noBar, "REX file is corrupt, or unknown format"},
        {"no loop tempo", 1, 1, 1, noTempo, "REX file is corrupt, or unknown format"},
    };
    for (const Case& c : cases) {
        // The global is reset for each case so one case's statuses and info do not leak into the
        // next.
        fake = FakeLoop();
        fake.createStatus = c.createStatus;
        fake.infoStatus = c.infoStatus;
        fake.bufferStatus = c.bufferStatus;
        fake.info = c.info;
        fake.slices = {{0, 100}};
        SampleREX loop("loop.rex", kLoop, sizeof(kLoop), nullptr, false);
        EXPECT_TRUE(loop.failed()) << c.what;
        EXPECT_STREQ(loop.errorText(), c.text) << c.what;
        EXPECT_EQ(loop.data, nullptr) << c.what;
        EXPECT_EQ(loop.transients, nullptr) << c.what;
        // A handle exists only when create succeeded, so deletion is checked only then.
        if (c.createStatus == 1) {
            EXPECT_TRUE(fake.deleted) << c.what;
        }
    }

    RexEntryPoints missing = kFakeEntries;
    // A missing entry point gives status 200 rather than a crash.
    missing.renderSlice = nullptr;
    setRexEntryPointsForTesting(&missing);
    SampleREX loop("loop.rex", kLoop, sizeof(kLoop), nullptr, true);
    EXPECT_STREQ(loop.errorText(), "REX DLL used incorrectly (error 200)");
}

} // namespace
} // namespace Rux::Vy

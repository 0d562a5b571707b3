// Scale re-tuning of engine note-ons, scale data in and out, tuning files.

#include "modules/midi/TuningScales.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"
#include "tests/support/TempFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/VyContent.h"
#include "engine/VyStreamManager.h"

namespace {

using namespace midiprocessors;

// Each case sets parameters as (index, value) pairs, sends one note, and expects a single event
// with the given semitones and fine values.
struct TuneCase {
    const char* name;
    std::vector<std::pair<int32_t, float>> parameters;
    NoteEvent input;
    int32_t semitones;
    float fine;
};

class TuningScalesCases : public ::testing::TestWithParam<TuneCase> {};

TEST_P(TuningScalesCases, MovesTheNoteByItsDegree) {
    const TuneCase& c = GetParam();
    ProcessorRig r("TuningScales");
    // The parameters are set before start(), so they are already in place when the first note
    // arrives.
    for (const auto& [index, value] : c.parameters) r.module->setParameter(index, value);
    r.start();
    r.send(c.input);
    ASSERT_EQ(r.recorder->log.size(), 1u);
    const LoggedEvent& e = r.recorder->log[0];
    // The key byte must stay as sent, because retuning changes only the transpose and fine fields.
    EXPECT_EQ(e.bytes[1], c.input[1]);
    EXPECT_EQ(semitonesOf(e), c.semitones);
    EXPECT_FLOAT_EQ(fineOf(e), c.fine);
}

// The default scale A moves black keys down a semitone (length 12, root 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningScalesCases,
    ::testing::Values(
        TuneCase{"BlackKeyTransposes", {}, note(61, 100, 0, 0.1f), -1, 0.1f},
        TuneCase{"WhiteKeyStays", {}, note(60, 100), 0, 0.0f},
        TuneCase{"RepitchOnlyBendsFine", {{3, 1.0f}}, note(61, 100), 0, -1.0f},
        TuneCase{"DepthHalf", {{2, 0.25f}}, note(61, 100), 0, -0.5f},
        TuneCase{"RootMovesTheScale", {{1, 1.0f / 127.0f}}, note(62, 100), -1, 0.0f},
        // Offsets far below zero still find their degree: -6000 + 61 is degree 1.
        TuneCase{"LargeNegativeOffset", {}, note(61, 100, -6000), -6001, 0.0f},
        TuneCase{"ScaleBIsFlat", {{4, 0.5f}}, note(61, 100, 0, 0.2f), 0, 0.2f}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the degree of the last note from data id 13 as one int32, without checking the size or the
// pointer.
int32_t lastDegree(zpDSP* m) {
    int32_t size = 0;
    return *static_cast<const int32_t*>(m->getData(13, &size));
}

TEST(TuningScales, PlayingDirectionChoosesTheScale) {
    ProcessorRig r("TuningScales");
    r.module->setParameter(4, 1.0f);  // by playing direction
    r.start();
    std::vector<int32_t> degrees;
    for (int key : {60, 62, 62, 59}) {
        r.send(note(key, 100));
        // The degree is read right after each note, so each entry belongs to that note alone.
        degrees.push_back(lastDegree(r.module));
    }
    // + for scale A, - for scale B: 60 and 62 rise (A), 62 again keeps A, 59 falls (B).
    EXPECT_EQ(degrees, (std::vector<int32_t>{1, 3, 3, -12}));
}

// The byte size divided by 4 gives the number of floats. A scale of length n reports n + 1 values:
// index 0 holds the leading 1.0, and degree d sits at index d + 1 (13 values for the default
// length 12).
std::vector<float> scaleData(zpDSP* m, int32_t id) {
    int32_t size = 0;
    const auto* p = static_cast<const float*>(m->getData(id, &size));
    return std::vector<float>(p, p + size / 4);
}

TEST(TuningScales, ScaleDataIsCheckedBoundedAndRotated) {
    ProcessorRig r("TuningScales");
    r.start();
    const std::vector<float> before = scaleData(r.module, 5);
    ASSERT_EQ(before.size(), 13u);

    const float single[1] = {1.0f};
    const float wrongMarker[3] = {2.0f, 0.5f, 0.5f};
    // A single float is refused, and so is a table that leads with 2.0 instead of 1.0. The check
    // on the next line shows that neither refused write changes the stored table.
    EXPECT_FALSE(r.module->setData(5, single, 4));
    EXPECT_FALSE(r.module->setData(5, wrongMarker, 12));
    EXPECT_EQ(scaleData(r.module, 5), before);

    // Big-endian data is accepted; more than 129 values are cut.
    std::vector<uint8_t> big(4 * 200);
    // Each float is written with its bytes reversed: value 0 is 1.0 and value i is 0.25 × i. So
    // b[1] = 0.25 and b[128] = 0.25 × 128 = 32.0.
    for (int i = 0; i < 200; ++i) {
        const float v = i == 0 ? 1.0f : 0.25f * i;
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        for (int k = 0; k < 4; ++k) big[4 * i + k] = b[3 - k];
    }
    EXPECT_TRUE(r.module->setData(6, big.data(), static_cast<int32_t>(big.size())));
    // Parameter 0 sets the scale length. A value of 1.0 gives 128 and 2/127 gives 3, which fits
    // length = value × 127 + 1.
    r.module->setParameter(0, 1.0f);  // length 128
    const std::vector<float> b = scaleData(r.module, 6);
    ASSERT_EQ(b.size(), 129u);
    EXPECT_FLOAT_EQ(b[1], 0.25f);
    EXPECT_FLOAT_EQ(b[128], 32.0f);

    // Rotations over the length: 14 moves degree 0 to the end, 15 back.
    r.module->setParameter(0, 2.0f / 127.0f);  // length 3
    const float three[4] = {1.0f, 0.1f, 0.2f, 0.3f};
    ASSERT_TRUE(r.module->setData(5, three, 16));
    // Id 14 rotates degrees 1..3 left, so {0.1, 0.2, 0.3} becomes {0.2, 0.3, 0.1}, and id 15
    // rotates them right. The leading 1.0 stays at index 0.
    ASSERT_TRUE(r.module->setData(14, nullptr, 0));
    EXPECT_EQ(scaleData(r.module, 5), (std::vector<float>{1.0f, 0.2f, 0.3f, 0.1f}));
    ASSERT_TRUE(r.module->setData(15, nullptr, 0));
    EXPECT_EQ(scaleData(r.module, 5), (std::vector<float>{1.0f, 0.1f, 0.2f, 0.3f}));

    // The audio side takes the new table at the next block.
    r.rig.render(64);
    // With length 3 and root 0, key 61 is degree 61 mod 3 = 1. Its value comes from index 2, which
    // holds 0.2, and the check adds fine and semitones together.
    r.send(note(61, 100));
    EXPECT_FLOAT_EQ(fineOf(r.recorder->log.back()) + semitonesOf(r.recorder->log.back()), 0.2f);

    // The name is stored with its terminator, so it reports a size of 5. Writing the empty string
    // (size 1) clears it, and getData then returns null.
    EXPECT_TRUE(r.module->setData(7, "Just", 5));
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(r.module->getData(7, &size)), "Just");
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(r.module->setData(7, "", 1));
    EXPECT_EQ(r.module->getData(7, &size), nullptr);
    // Unknown ids are refused.
    EXPECT_FALSE(r.module->setData(99, nullptr, 0));
}

// Builds a patch with its own stream manager and content store so that the module can load tuning
// files from a temporary folder.
class TuningFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder.path();
        patch = std::make_unique<VyPatch>(nullptr, &info, &store, nullptr, &streams);
        module = createTuningScales(patch.get(), &info);
        ASSERT_TRUE(folder.ok());
    }
    void TearDown() override {
        // The module is released before the patch it was created on is destroyed.
        module->release();
        patch.reset();
    }
    std::string write(const char* name, const char* text) {
        const std::string path = (dir / name).string();
        // The file is written in binary mode so that no newline translation changes the text the
        // parser reads.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    const rux::test::TempFolder folder;
    std::filesystem::path dir;
    zpStreamInfo info;
    VyStreamManager streams;
    content store;
    std::unique_ptr<VyPatch> patch;
    zpDSP* module = nullptr;
};

TEST_F(TuningFiles, ScalaAndTunFilesFillTheirScale) {
    const std::string scl = write("three.scl", "! three.scl\nThree steps\n3\n150.0\n400.0\n2/1\n");
    const std::string tun = write("three.tun", "; My tun\nnote 0=0\nnote 1=150\nnote 2=200\nnote 3=1200\n");
    // Each path is passed with its terminator counted in the size (+1).
    EXPECT_TRUE(module->setData(10, scl.c_str(), static_cast<int32_t>(scl.size() + 1)));
    EXPECT_TRUE(module->setData(11, tun.c_str(), static_cast<int32_t>(tun.size() + 1)));

    module->setParameter(0, 2.0f / 127.0f);  // length 3
    std::vector<float> a = scaleData(module, 5), b = scaleData(module, 6);
    ASSERT_EQ(a.size(), 4u);
    // Each entry is the degree's offset from 100 cents per step, in semitones. In the .scl file
    // step 1 is 150 cents, giving 0.5, and step 2 is 400 cents against 200, giving 2.0. In the
    // .tun file 200 cents gives 0.
    EXPECT_FLOAT_EQ(a[1], 0.0f);
    EXPECT_NEAR(a[2], 0.5f, 1e-5f);
    EXPECT_NEAR(a[3], 2.0f, 1e-5f);
    EXPECT_NEAR(b[2], 0.5f, 1e-5f);
    EXPECT_NEAR(b[3], 0.0f, 1e-5f);
    int32_t size = 0;
    // The .scl description line becomes name 7. For the .tun file, the comment after ';' becomes
    // name 8 and keeps its leading space.
    EXPECT_STREQ(static_cast<const char*>(module->getData(7, &size)), "Three steps");
    EXPECT_STREQ(static_cast<const char*>(module->getData(8, &size)), " My tun");
    // Id 12 reports the length parameter as it was set.
    EXPECT_FLOAT_EQ(*static_cast<const float*>(module->getData(12, &size)), 2.0f / 127.0f);

    // A missing file or a path without its terminator inside the size is refused safely.
    const std::string missing = (dir / "none.scl").string();
    EXPECT_FALSE(module->setData(10, missing.c_str(), static_cast<int32_t>(missing.size() + 1)));
    // A size of 3 ends before the path's terminator, so the call is refused.
    EXPECT_FALSE(module->setData(10, scl.c_str(), 3));
}

} // namespace

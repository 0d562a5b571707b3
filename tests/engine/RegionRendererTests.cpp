/*
 * Tests the region renderer, which reads a text list and mixes its regions into one float sample
 * that it writes as a WAV into the session folder. In the list, the first line gives a rate and an
 * output name separated by a space or a comma, and each later line gives three numbers, a region
 * name, a tab and a source path. The fixture creates a temporary root with session and sources
 * folders, plus a content store whose path handler resolves only %Session. Sources are written as
 * small 16-bit mono WAVs or as headerless big-endian PCM. Results are checked in memory, by
 * decoding the written file with a separate store, and by what lands on disk.
 */
#include "engine/RegionRenderer.h"
#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Rux::Vy {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class SessionPathHandler : public DefaultVyPathHandler {
public:
    explicit SessionPathHandler(std::string folder) : folder_(std::move(folder)) {}
    // Only the %Session key is answered, and only when a folder was given; any other key or an
    // empty folder yields nullptr.
    const char* getFolder(const char* key) override {
        return std::strcmp(key, "%Session") == 0 && !folder_.empty() ? folder_.c_str() : nullptr;
    }

private:
    std::string folder_;
};

void writeBytes(const fs::path& path, const Bytes& b) {
    // The temporary stream writes, then flushes and closes at the end of the statement.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A 16-bit mono WAV with the given values.
void writeWav16(const fs::path& path, const std::vector<int16_t>& values) {
    Bytes b;
    // Appends v as n little-endian bytes, so 0x1234 with n = 2 gives 34 12.
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(values.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts the 36 header bytes after this field plus the data, so 6 samples give
    // 36 + 12 = 48.
    le(36 + dataBytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // fmt chunk of 16 bytes: PCM format 1, one channel, 44100 Hz, 88200 bytes per second, 2-byte
    // frames, 16 bits.
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(44100, 4);
    le(88200, 4);
    le(2, 2);
    le(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    le(dataBytes, 4);
    // Going through uint16_t writes negatives in two's complement, so -1000 is stored as 0xFC18.
    for (int16_t v : values) le(static_cast<uint16_t>(v), 2);
    writeBytes(path, b);
}

class RegionRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        root_ = folder_.path();
        session_ = root_ / "session";
        sources_ = root_ / "sources";
        fs::create_directories(session_);
        fs::create_directories(sources_);
        // The handler is passed as a raw new pointer and is not deleted here.
        store_ = std::make_unique<content>(new SessionPathHandler(session_.string()));
    }
    void TearDown() override {
        // Drops the store within TearDown instead of waiting for the member destructors.
        store_.reset();
    }

    std::string source(const char* name) const { return (sources_ / name).string(); }

    VyContentItem* render(const std::string& list, bool share = true) {
        // The list reaches the renderer with a 0x01 byte in front of it; share decides, as the
        // first test checks, whether the result is tied to store_ or has a null store.
        return renderProToolsRegions(store_.get(), ("\x01" + list).c_str(), share);
    }

    // The rendered file as our reader decodes it (floats, interleaved); a
    // store of its own, so that the shared region itself is not found.
    std::vector<float> readBack(const std::string& path, int* channels) {
        // A separate store means the load decodes the file instead of returning the item the
        // renderer shared into store_.
        content reader;
        VyContentItem* item = reader.load(path.c_str(), false, false);
        EXPECT_NE(item, nullptr) << path;
        if (!item) return {};
        auto* sample = static_cast<Sample*>(item);
        EXPECT_EQ(sample->formatCode, 32);
        *channels = sample->channels;
        const auto* f = static_cast<const float*>(sample->data);
        // frames x channels floats are copied out before the item is released, so the vector
        // outlives the sample.
        std::vector<float> values(f, f + sample->frames * sample->channels);
        item->release();
        return values;
    }

    // Declared first, so the folder exists before the paths and the store are set up and is
    // destroyed after them.
    const rux::test::TempFolder folder_;
    fs::path root_, session_, sources_;
    std::unique_ptr<content> store_;
};

TEST_F(RegionRendererTest, StereoRegionsAreMixedAndWrittenToTheSession) {
    writeWav16(sources_ / "take.L.wav", {1000, 2000, 3000, 4000, 5000, 6000});
    writeWav16(sources_ / "take.R.wav", {-1000, -2000, -3000, -4000, -5000, -6000});
    // The two Region A lines with different sources give the output its two channels, and the last
    // line ends in \r\n to show that this ending is accepted.
    const std::string list = "44100 Mix\n"
                             "100 2 5 Region A\t" + source("take.L.wav") + "\n"
                             "100 2 5 Region A\t" + source("take.R.wav") + "\n"
                             "98 0 2 Region B\t" + source("take.L.wav") + "\r\n";
    VyContentItem* item = render(list);
    ASSERT_NE(item, nullptr);
    const std::string path = (session_ / "Mix.wav").string();
    EXPECT_STREQ(item->name, path.c_str());
    EXPECT_EQ(item->store, store_.get());
    EXPECT_EQ(item->kind, 1);
    auto* region = static_cast<Sample*>(item);
    EXPECT_EQ(region->channels, 2);
    EXPECT_EQ(region->frames, 5);
    EXPECT_FLOAT_EQ(region->sampleRate, 44100.0f);

    // 16-bit values are scaled by 1/32768, so 1000 reads as about 0.0305.
    const float s = 1.0f / 32768;
    // Interleaved left and right: the right channel is silent for the first two frames, and the
    // left carries the first five values of the left file.
    const std::vector<float> expected = {1000 * s, 0, 2000 * s, 0, 3000 * s, -3000 * s, 4000 * s, -4000 * s,
                                         5000 * s, -5000 * s};
    const auto* data = static_cast<const float*>(region->data);
    EXPECT_EQ(std::vector<float>(data, data + 10), expected);
    int channels = 0;
    // The decoded file matches the in-memory floats exactly, so nothing is lost on the way to
    // disk.
    EXPECT_EQ(readBack(path, &channels), expected);
    EXPECT_EQ(channels, 2);

    // A second render of the same list gets the next free name, unshared.
    VyContentItem* again = render(list, false);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->name, (session_ / "Mix.1.wav").string().c_str());
    EXPECT_EQ(again->store, nullptr);
    again->release();
    item->release();
}

TEST_F(RegionRendererTest, HeaderlessSourcesAreBigEndianPcm) {
    // 10 frames of 24 bits: k x 2^16 in frame k.
    Bytes raw24;
    // Each frame is three big-endian bytes with only the top byte set, so frame k is k x 2^16,
    // which is k/128 of 24-bit full scale (2^23).
    for (int k = 0; k < 10; ++k) raw24.insert(raw24.end(), {static_cast<uint8_t>(k), 0, 0});
    writeBytes(sources_ / "raw24", raw24);
    // 5 frames of 16 bits (shorter than out x 3 bytes): k x 256 in frame k.
    Bytes raw16;
    // Frame k is k x 256, which is also k/128 of 16-bit full scale (256/32768).
    for (int k = 0; k < 5; ++k) raw16.insert(raw16.end(), {static_cast<uint8_t>(k), 0});
    writeBytes(sources_ / "raw16", raw16);

    VyContentItem* item = render("48000,Raw\n"
                                 "0 1 4 x\t" + source("raw24") + "\n"
                                 "10 2 5 y\t" + source("raw16") + "\n");
    ASSERT_NE(item, nullptr);
    auto* region = static_cast<Sample*>(item);
    EXPECT_EQ(region->channels, 1);
    ASSERT_EQ(region->frames, 13);
    const auto* d = static_cast<const float*>(region->data);
    // Values compare as k/128, the scale worked out above, so d[0] holds frame 1 of the 24-bit
    // file.
    EXPECT_FLOAT_EQ(d[0], 1.0f / 128);
    EXPECT_FLOAT_EQ(d[2], 3.0f / 128);
    EXPECT_FLOAT_EQ(d[3], 0.0f);
    EXPECT_FLOAT_EQ(d[10], 2.0f / 128);
    EXPECT_FLOAT_EQ(d[12], 4.0f / 128);
    item->release();
}

TEST_F(RegionRendererTest, RegionsBeyondTheirFileReadWhatIsThere) {
    writeWav16(sources_ / "short.wav", {100, 200, 300});
    ::testing::internal::CaptureStderr();
    VyContentItem* item = render("44100,Long\n0 1 8 z\t" + source("short.wav") + "\n"
                                 "0 1 8 z\t/nonexistent/source.wav\n");
    const std::string message = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(item, nullptr);
    EXPECT_NE(message.find("The number of frames given to us by ProTools exceeds the length of the file\n"
                           "Reading as much as possible\n"),
              std::string::npos);
    auto* region = static_cast<Sample*>(item);
    // Seven frames although the file holds three samples: the length follows the region, and
    // frames past the end of the file stay 0.
    ASSERT_EQ(region->frames, 7);
    EXPECT_EQ(region->channels, 2); // the second line is the other channel of the first region
    const auto* d = static_cast<const float*>(region->data);
    EXPECT_FLOAT_EQ(d[0], 200.0f / 32768);
    EXPECT_FLOAT_EQ(d[2], 300.0f / 32768);
    EXPECT_FLOAT_EQ(d[4], 0.0f);
    EXPECT_FLOAT_EQ(d[1], 0.0f); // the missing file adds silence
    item->release();
}

TEST_F(RegionRendererTest, OutputNamesCannotLeaveTheSessionFolder) {
    writeWav16(sources_ / "a.wav", {1, 2});
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"../../escape", ".._.._escape.wav"},
        {"/tmp/absolute", "_tmp_absolute.wav"},
        {"..\\up", ".._up.wav"},
        {"..", "...wav"},
    };
    for (const Case& c : cases) {
        VyContentItem* item = render(std::string("44100,") + c.name + "\n0 0 2 r\t" + source("a.wav") + "\n", false);
        ASSERT_NE(item, nullptr) << c.name;
        EXPECT_STREQ(item->name, (session_ / c.file).string().c_str()) << c.name;
        EXPECT_TRUE(fs::exists(session_ / c.file)) << c.name;
        item->release();
    }
    EXPECT_FALSE(fs::exists(root_ / "escape.wav"));
    EXPECT_FALSE(fs::exists(fs::path("/tmp/absolute.wav")));
    // Nothing but the session and the sources is in the test folder.
    int entries = 0;
    // A directory counts 1 and a file 100, so a total of 2 means only the two folders and no stray
    // file.
    for (const auto& e : fs::directory_iterator(root_)) entries += e.is_directory() ? 1 : 100;
    EXPECT_EQ(entries, 2);
}

TEST_F(RegionRendererTest, NothingIsRenderedForUnusableLists) {
    writeWav16(sources_ / "a.wav", {1, 2});
    const std::string a = source("a.wav");
    // Refused lists: a rate of 39999, the huge rate, the TooLong region, a list with no regions, a
    // region with no path, a region whose numbers run backwards, and an empty list.
    const std::string cases[] = {
        "39999,LowRate\n0 0 2 r\t" + a + "\n",
        // A huge rate would allow a huge buffer: refused before any allocation.
        "1000000000000,HugeRate\n0 0 900000000000 r\t" + a + "\n",
        "48000,TooLong\n0 0 48000001 r\t" + a + "\n",
        "48000,Empty\n",
        "48000,NoPath\n0 0 2 r\n",
        "48000,Backwards\n0 5 2 r\t" + a + "\n",
        "",
    };
    for (const std::string& list : cases) EXPECT_EQ(render(list), nullptr) << list;

    // Without a session folder nothing is written.
    content noSession;
    EXPECT_EQ(renderProToolsRegions(&noSession, ("\x01" "44100,X\n0 0 2 r\t" + a + "\n").c_str(), true), nullptr);
    // The refused LowRate list left no file behind.
    EXPECT_FALSE(fs::exists(session_ / "LowRate.wav"));
}

} // namespace
} // namespace Rux::Vy

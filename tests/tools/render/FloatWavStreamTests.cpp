// The render tool's output stream: blocks of any size (across its conversion
// buffer's size) become one interleaved float WAV whose header sizes are
// patched at the end; until then, and when it is dropped, the target stays
// as it was.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/render/FloatWavStream.h"

namespace {

namespace fs = std::filesystem;

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t field(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(FloatWavStream, WritesBlocksInterleavedAndPatchesTheSizes) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string target = folder.filePath("out.wav").toStdString();
    std::ofstream(target) << "old";
    const int32_t blocks[] = {1, 512, render::FloatWavStream::kChunkFrames + 3, 7};
    int32_t total = 0;
    {
        render::FloatWavStream stream(target.c_str(), 48000);
        ASSERT_TRUE(stream.ok());
        for (const int32_t n : blocks) {
            std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                left[static_cast<size_t>(i)] = static_cast<float>(total + i);
                right[static_cast<size_t>(i)] = -static_cast<float>(total + i);
            }
            ASSERT_TRUE(stream.write(left.data(), right.data(), n));
            total += n;
        }
        EXPECT_EQ(fileBytes(target), "old");  // until the end
        ASSERT_TRUE(stream.finish());
    }
    const std::string bytes = fileBytes(target);
    ASSERT_EQ(bytes.size(), 58u + static_cast<size_t>(total) * 8u);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(field(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(field(bytes, 24), 48000u);
    EXPECT_EQ(bytes.compare(38, 4, "fact"), 0);
    EXPECT_EQ(field(bytes, 46), static_cast<uint32_t>(total));
    EXPECT_EQ(bytes.compare(50, 4, "data"), 0);
    EXPECT_EQ(field(bytes, 54), static_cast<uint32_t>(total) * 8u);
    for (int32_t i = 0; i < total; i += 97) {
        float l = 0.0f, r = 0.0f;
        std::memcpy(&l, bytes.data() + 58 + i * 8, 4);
        std::memcpy(&r, bytes.data() + 58 + i * 8 + 4, 4);
        EXPECT_EQ(l, static_cast<float>(i));
        EXPECT_EQ(r, -static_cast<float>(i));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path().toStdString()), fs::directory_iterator{}), 1);
}

// A stream dropped without finish (a failed or stopped render), or aborted,
// leaves the target as it was and nothing beside it.
TEST(FloatWavStream, AStreamNotFinishedLeavesTheTargetAsItWas) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string target = folder.filePath("out.wav").toStdString();
    std::ofstream(target) << "old";
    const float block[64] = {};
    for (const bool aborted : {false, true}) {
        render::FloatWavStream stream(target.c_str(), 44100);
        ASSERT_TRUE(stream.write(block, block, 64));
        if (aborted) {
            stream.abort();
            EXPECT_FALSE(stream.write(block, block, 64));
            EXPECT_FALSE(stream.finish());
        }
    }
    EXPECT_EQ(fileBytes(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path().toStdString()), fs::directory_iterator{}), 1);
}

} // namespace

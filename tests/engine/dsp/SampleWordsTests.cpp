/*
 * Checks the 24-bit sample helpers: convertInt24LE writes floats from little-endian words,
 * accumulateInt24 adds big- or little-endian words into a strided float array, and swapBytes32
 * reverses each 4-byte word. The expected values scale the signed 24-bit integer by 1/8388608, so
 * they run from -1.0 up to one step below 1.0.
 */
#include "engine/dsp/SampleWords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(SampleWords, Int24ConversionsCoverTheFullRange) {
    struct Case {
        uint8_t big[3];
        float value;
    };
    const Case cases[] = {
        {{0x80, 0x00, 0x00}, -1.0f},          {{0x40, 0x00, 0x00}, 0.5f},
        {{0x7F, 0xFF, 0xFF}, 8388607.0f / 8388608.0f}, {{0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
        {{0x00, 0x00, 0x01}, 1.0f / 8388608.0f}, {{0x00, 0x00, 0x00}, 0.0f},
    };
    for (const Case& c : cases) {
        const uint8_t little[3] = {c.big[2], c.big[1], c.big[0]};
        float converted = 99.0f;
        Rux::Vy::convertInt24LE(&converted, little, 1);
        EXPECT_FLOAT_EQ(converted, c.value);
        // Both sums start at 0.25, so a helper that stored instead of adding would fail; the same
        // value is read once as big-endian and once as little-endian.
        float sum[2] = {0.25f, 0.25f};
        Rux::Vy::accumulateInt24(sum, c.big, 1, true, 1);
        Rux::Vy::accumulateInt24(sum + 1, little, 1, false, 1);
        EXPECT_FLOAT_EQ(sum[0], 0.25f + c.value);
        EXPECT_FLOAT_EQ(sum[1], 0.25f + c.value);
    }
}

TEST(SampleWords, AccumulateDeinterleavesWithStrideAndSwapReversesWords) {
    // Three packed samples added into every second float.
    const uint8_t packed[9] = {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x20};
    std::vector<float> out(6, 1.0f);
    // A stride of 2 adds the three samples into out[0], out[2] and out[4] and leaves the odd slots
    // at 1.0.
    Rux::Vy::accumulateInt24(out.data(), packed, 3, false, 2);
    EXPECT_EQ(out, (std::vector<float>{1.5f, 1.0f, 0.5f, 1.0f, 1.25f, 1.0f}));
    float contiguous[3];
    Rux::Vy::convertInt24LE(contiguous, packed, 3);
    EXPECT_EQ(contiguous[1], -0.5f);

    uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Rux::Vy::swapBytes32(words, 2);
    const uint8_t want[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(words, want, 8), 0);
}

} // namespace

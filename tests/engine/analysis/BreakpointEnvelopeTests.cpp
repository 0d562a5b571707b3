#include "engine/analysis/BreakpointEnvelope.h"

#include "engine/VyContent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using Rux::Vy::BreakpointEnvelope;
using Rux::Vy::BreakpointEnvelopeCursor;
using Rux::Vy::BreakpointPair;

namespace {

// A point block as a player hands it over: pair 0 is {count, value at 0}.
std::vector<uint8_t> block(std::vector<BreakpointPair> pairs, bool bigEndian = false) {
    pairs[0].frame = static_cast<int32_t>(pairs.size());
    std::vector<uint8_t> bytes(pairs.size() * 8);
    std::memcpy(bytes.data(), pairs.data(), bytes.size());
    if (bigEndian)
        for (size_t i = 0; i < bytes.size(); i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    return bytes;
}

bool set(BreakpointEnvelope& envelope, const std::vector<uint8_t>& bytes) {
    return envelope.setData(bytes.data(), static_cast<int32_t>(bytes.size()));
}

} // namespace

TEST(BreakpointEnvelope, AcceptsWellFormedBlocksInEitherByteOrder) {
    BreakpointEnvelope envelope;
    BreakpointEnvelopeCursor cursor(&envelope);
    EXPECT_EQ(cursor.valueAt(1000.0), 0.5f);  // the reset curve

    const auto good = block({{0, 0.25f}, {10, 0.75f}});
    EXPECT_TRUE(set(envelope, good));
    EXPECT_TRUE(set(envelope, block({{0, 0.0f}, {10, 1.0f}}, true)));  // first word reads 2 once swapped
    EXPECT_FLOAT_EQ(cursor.valueAt(5.0), 0.5f);

    std::vector<uint8_t> nan = block({{0, 0.0f}, {10, std::numeric_limits<float>::quiet_NaN()}});
    std::vector<uint8_t> badCount = good;
    badCount[0] = 3;
    std::vector<uint8_t> tooLong(8008, 0);
    const std::vector<std::vector<uint8_t>> rejected = {
        std::vector<uint8_t>(good.begin(), good.begin() + 12),  // not a multiple of 8
        badCount, nan, tooLong, std::vector<uint8_t>(4, 0)};
    for (const auto& bytes : rejected) {
        EXPECT_FALSE(set(envelope, bytes)) << bytes.size();
        EXPECT_FLOAT_EQ(cursor.valueAt(5.0), 0.5f);  // the curve is kept
    }
    EXPECT_FALSE(envelope.setData(good.data(), -8));

    // The largest block: 1000 pairs.
    std::vector<BreakpointPair> many(1000);
    for (int i = 0; i < 1000; ++i) many[static_cast<size_t>(i)] = {i * 10, static_cast<float>(i)};
    EXPECT_TRUE(set(envelope, block(many)));
    EXPECT_FLOAT_EQ(cursor.valueAt(9995.0), 999.0f);

    // No bytes: the single pair with the default value; reset brings back 0.5.
    envelope.defaultValue = 0.125f;
    EXPECT_TRUE(envelope.setData(nullptr, 0));
    EXPECT_EQ(cursor.valueAt(42.0), 0.125f);
    envelope.reset();
    EXPECT_EQ(cursor.valueAt(42.0), 0.5f);
    EXPECT_EQ(envelope.defaultValue, 0.5f);
}

TEST(BreakpointEnvelope, CursorFollowsTheCurveInAnyOrder) {
    BreakpointEnvelope envelope;
    ASSERT_TRUE(set(envelope, block({{0, 0.0f}, {100, 1.0f}, {200, 0.0f}})));
    BreakpointEnvelopeCursor cursor(&envelope);
    // Forward, backward, jumps, before frame 0 and after the last frame.
    const double frames[] = {50, 300, 150, 100, 0, -25, 199, 75, 1e12, 20, -1e12, 125};
    const float values[] = {0.5f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.01f, 0.75f, 0.0f, 0.2f, 0.0f, 0.75f};
    for (size_t i = 0; i < std::size(frames); ++i) EXPECT_NEAR(cursor.valueAt(frames[i]), values[i], 1e-6) << frames[i];

    // An edit takes effect inside the segment a cursor stands on.
    EXPECT_NEAR(cursor.valueAt(50.0), 0.5f, 1e-6);
    ASSERT_TRUE(set(envelope, block({{0, 0.0f}, {100, 2.0f}, {200, 0.0f}})));
    EXPECT_NEAR(cursor.valueAt(60.0), 1.2f, 1e-6);

    // Fewer points than the cursor's segment, unordered frames, NaN frames:
    // bounded, finite answers.
    ASSERT_TRUE(set(envelope, block({{0, 3.0f}})));
    EXPECT_EQ(cursor.valueAt(500.0), 3.0f);
    ASSERT_TRUE(set(envelope, block({{0, 1.0f}, {300, 2.0f}, {100, 4.0f}, {100, 8.0f}, {-5, 16.0f}})));
    for (double x : {400.0, 0.0, 200.0, 100.0, -10.0, std::nan("")}) EXPECT_TRUE(std::isfinite(cursor.valueAt(x))) << x;
}

TEST(BreakpointEnvelope, NoArrayIsFreedWhileACursorMayReadIt) {
    Rux::Vy::ContentReleaseQueue queue;
    BreakpointEnvelope envelope;
    envelope.setReleaseQueue(&queue);
    ASSERT_TRUE(set(envelope, block({{0, 0.0f}, {100, 1.0f}})));

    // A voice inside its read while edits come quickly, and housekeeping runs.
    std::vector<BreakpointPair> seen;
    {
        BreakpointEnvelope::ReadGuard guard(envelope);
        const BreakpointPair* reading = envelope.readable();
        for (int edit = 0; edit < 5; ++edit) {
            ASSERT_TRUE(set(envelope, block({{0, static_cast<float>(edit)}, {10, 0.0f}})));
            queue.drain();
        }
        EXPECT_GT(envelope.retiredCount(), 0u);
        seen.assign(reading, reading + 2);  // still allocated (the sanitizer would report it otherwise)
    }
    EXPECT_EQ(seen[1].frame, 100);

    // Once no reader is inside, retired arrays go to the release queue and
    // housekeeping frees them.
    envelope.collectRetired();
    EXPECT_EQ(envelope.retiredCount(), 0u);
    EXPECT_FALSE(queue.empty());
    queue.drain();
    EXPECT_TRUE(queue.empty());

    // Without a queue the control side frees them itself.
    BreakpointEnvelope plain;
    for (int edit = 0; edit < 4; ++edit) ASSERT_TRUE(plain.setData(nullptr, 0));
    EXPECT_EQ(plain.retiredCount(), 0u);
}

TEST(BreakpointEnvelope, EditsRaceReadingVoices) {
    // Run under the address and thread sanitizers: a voice reads without
    // pause while the control thread edits and runs housekeeping.
    Rux::Vy::ContentReleaseQueue queue;
    BreakpointEnvelope envelope;
    envelope.setReleaseQueue(&queue);
    std::atomic<bool> stop{false};
    std::atomic<int> badValues{0};
    std::thread voice([&] {
        BreakpointEnvelopeCursor cursor(&envelope);
        double x = 0.0;
        while (!stop.load(std::memory_order_relaxed)) {
            const float v = cursor.valueAt(x);
            if (!(v >= 0.0f && v <= 1.0f)) badValues.fetch_add(1);
            x = x > 1000.0 ? 0.0 : x + 7.0;
        }
    });
    for (int edit = 0; edit < 3000; ++edit) {
        const float top = static_cast<float>(edit % 10) / 10.0f;
        ASSERT_TRUE(set(envelope, block({{0, 0.0f}, {100 + edit % 50, top}, {900, 1.0f - top}})));
        if (edit % 3 == 0) queue.drain();
    }
    stop = true;
    voice.join();
    EXPECT_EQ(badValues.load(), 0);
}

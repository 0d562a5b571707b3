// Multi-point modulators: shape data reading (with a fuzz loop), settings,
// start and segment stepping, loops, holds and random spreads.

#include "engine/VyModulator.h"
#include "framework/zpStreamInfo.h"
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace Rux::Vy {
namespace {

// Absolute tolerance for values that pass through float arithmetic; values that are only copied or
// clamped are compared exactly.
constexpr float kTolerance = 1e-5f;

// A shape data block: header {1, swap, A, count, loopStart, B, steps, C} and the points.
std::vector<uint8_t> shapeBlock(const std::vector<std::pair<float, float>>& points, int loopStart,
                                bool swapped = false, int stepCount = 0) {
    // The 8-byte header is followed by each point as x then y, each a 4-byte float, so three
    // points give 8 + 3 * 8 = 32 bytes, the size checked in the read-back test. The count and loop
    // start are cast to one byte each, so a loop start of 200 fits but a count above 255 would
    // wrap.
    std::vector<uint8_t> block = {1, static_cast<uint8_t>(swapped ? 1 : 0), 33,
                                  static_cast<uint8_t>(points.size()), static_cast<uint8_t>(loopStart),
                                  3, static_cast<uint8_t>(stepCount), 0};
    for (const auto& [x, y] : points) {
        for (float v : {x, y}) {
            uint8_t b[4];
            // memcpy takes the float's bytes in host order; for a swapped block all four bytes are
            // reversed, so the reader has to undo the reversal to get the same value.
            std::memcpy(b, &v, 4);
            // The comma operator lets both swaps run under the one condition.
            if (swapped) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
            block.insert(block.end(), b, b + 4);
        }
    }
    return block;
}

// Compares exactly against the four default points, so a rejected block can be recognised by the
// params falling back to this shape.
bool isTriangle(const ModulatorParams& p) {
    const float xs[4] = {0.0f, 0.25f, 0.75f, 1.0f};
    const float ys[4] = {0.0f, 1.0f, -1.0f, 0.0f};
    // The count is checked first so the loop below never reads points beyond the shape.
    if (p.pointCount() != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (p.pointX(i) != xs[i] || p.pointY(i) != ys[i]) return false;
    return true;
}

// Timing of one step per frame: rates are in cycles per step.
void plainTiming(ModulatorParams& p) { p.setTiming(1.0f, 1.0f, 1.0f, nullptr); }

// ---------------------------------------------------------------------------
// Shape data

TEST(ModulatorShape, RejectedBlocksResetToTheTriangle) {
    // Every case except "count 34" starts from a well-formed block and is then broken in one way,
    // so each rejection has a single cause.
    const auto valid = shapeBlock({{0.0f, 1.0f}, {0.5f, -1.0f}, {1.0f, 1.0f}}, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    };
    // The "count 1" and "count 0" blocks carry two points but get their count byte overwritten
    // below, so the header disagrees with the payload; "count 200" declares far more points than
    // the 33 present.
    std::vector<Case> cases = {
        {"23 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 23)},
        {"version 2", valid},
        {"count 1", shapeBlock({{0.0f, 1.0f}, {1.0f, 1.0f}}, 0)},
        {"count 0", shapeBlock({{0.0f, 1.0f}, {1.0f, 1.0f}}, 0)},
        {"count 34", shapeBlock(std::vector<std::pair<float, float>>(34, {1.0f, 0.5f}), 0)},
        {"count 200, 33 points present", shapeBlock(std::vector<std::pair<float, float>>(33, {1.0f, 0.5f}), 0)},
        {"points missing", std::vector<uint8_t>(valid.begin(), valid.end() - 1)},
    };
    // Byte 0 is the version, and only 1 is accepted; this edits the copy in the case, not valid
    // itself.
    cases[1].block[0] = 2;
    cases[2].block[3] = 1;
    cases[3].block[3] = 0;
    cases[5].block[3] = 200;
    // Each case first loads the three-point block, so a rejection is seen as a change back to the
    // four-point default rather than as an unchanged shape.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModulatorParams p;
        ASSERT_EQ(p.setShapeData(valid.data(), static_cast<int>(valid.size())), 3);
        // The change counter is expected to rise even when the block is rejected, because the
        // shape was still reset.
        const int before = p.changeCounter.load();
        // A rejected block returns 4, the point count of the default triangle it falls back to.
        EXPECT_EQ(p.setShapeData(c.block.data(), static_cast<int>(c.block.size())), 4);
        EXPECT_TRUE(isTriangle(p));
        EXPECT_GT(p.changeCounter.load(), before);
    }
    ModulatorParams p;
    // A null pointer is rejected like a bad block, even with a nonzero size.
    EXPECT_EQ(p.setShapeData(nullptr, 100), 4);
}

TEST(ModulatorShape, LoadsPlainAndSwappedBlocksAndAnswersThemBack) {
    const std::vector<std::pair<float, float>> points = {{0.0f, -0.5f}, {0.3f, 0.25f}, {1.0f, 0.75f}};
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        ModulatorParams p;
        // Loading five points first fills slots 3 and 4 with data, so the checks after the
        // three-point load can show what happens to slots past the new count.
        const auto five = shapeBlock({{0.0f, 0.0f}, {0.2f, 0.1f}, {0.4f, 0.2f}, {0.6f, 0.3f}, {0.8f, 0.4f}}, 0);
        ASSERT_EQ(p.setShapeData(five.data(), static_cast<int>(five.size())), 5);
        // Loop start 1 and step count 4 go into the header so they can be read back below.
        const auto block = shapeBlock(points, 1, swapped, 4);
        ASSERT_EQ(p.setShapeData(block.data(), static_cast<int>(block.size())), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.pointX(i), points[i].first);
            EXPECT_EQ(p.pointY(i), points[i].second);
        }
        EXPECT_EQ(p.pointX(3), 1.0f);  // points dropped from the shape move to the end
        EXPECT_EQ(p.pointX(4), 1.0f);
        EXPECT_EQ(p.pointX(5), 1.0f);
        // header() returns single header bytes by their named index.
        EXPECT_EQ(p.header(ModulatorParams::kLoopStart), 1);
        EXPECT_EQ(p.header(ModulatorParams::kStepCount), 4);
        int32_t size = 0;
        // shapeBlock(&size) returns the stored block and writes its length into size.
        const uint8_t* answer = p.shapeBlock(&size);
        ASSERT_EQ(size, 8 + 3 * 8);
        // The answer is always compared with an unswapped build, so a swapped input comes back in
        // host byte order with the swap flag cleared.
        EXPECT_EQ(std::vector<uint8_t>(answer, answer + size), shapeBlock(points, 1, false, 4));
    }
}

TEST(ModulatorShape, CoordinatesAreClampedToTheirRanges) {
    const float nan = std::nanf("");
    ModulatorParams p;
    // x of -3 and 7 is expected to clamp into 0..1, y of 5 and -9 into -1..1, and NaN is expected
    // to become 0 in both coordinates.
    const auto block = shapeBlock({{-3.0f, 5.0f}, {nan, nan}, {7.0f, -9.0f}}, 0);
    ASSERT_EQ(p.setShapeData(block.data(), static_cast<int>(block.size())), 3);
    EXPECT_EQ(p.pointX(0), 0.0f);
    EXPECT_EQ(p.pointY(0), 1.0f);
    EXPECT_EQ(p.pointX(1), 0.0f);
    EXPECT_EQ(p.pointY(1), 0.0f);
    EXPECT_EQ(p.pointX(2), 1.0f);
    EXPECT_EQ(p.pointY(2), -1.0f);
}

TEST(ModulatorShape, TruncatedAndRandomBytesNeverCrash) {
    // A fixed seed makes the 3000 rounds repeat exactly from run to run.
    rux::platform::Random random(12345);
    ModulatorParams p;
    plainTiming(p);
    // Switches the modulator on and turns the rate and the speed, level and phase spreads to full,
    // so each random path in start is reached.
    p.setParameter(0, 1.0f);
    p.setParameter(3, 1.0f);
    p.setParameter(7, 1.0f);
    p.setParameter(8, 1.0f);
    p.setParameter(9, 1.0f);
    std::vector<uint8_t> bytes;
    // A full 33-point block with loop start 3; the rounds below cut it off at random lengths.
    const auto base = shapeBlock(std::vector<std::pair<float, float>>(33, {0.5f, 0.5f}), 3);
    for (int round = 0; round < 3000; ++round) {
        // Sizes run from 0 to 299 bytes, both below and above the full block length.
        const int size = random.next() % 300;
        bytes.assign(static_cast<size_t>(size), 0);
        for (auto& b : bytes) b = static_cast<uint8_t>(random.next());
        if (round % 3 == 0 && size > 0) bytes[0] = 1;  // mostly get past the version check
        if (round % 5 == 0) {                          // a valid block, truncated anywhere
            // min caps the cut at the block length, so sizes larger than the block load it whole.
            bytes.assign(base.begin(), base.begin() + std::min<size_t>(static_cast<size_t>(size), base.size()));
        }
        // Whatever the bytes, the result must be a shape of 2 to kMaxPoints points with every
        // coordinate inside its range.
        const int count = p.setShapeData(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_GE(count, 2);
        ASSERT_LE(count, ModulatorParams::kMaxPoints);
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(p.pointX(i) >= 0.0f && p.pointX(i) <= 1.0f);
            ASSERT_TRUE(p.pointY(i) >= -1.0f && p.pointY(i) <= 1.0f);
        }
        // Bit 0 of the round toggles step mode and bit 1 picks the first-note flag passed to
        // start, so all four combinations are run.
        p.setParameter(1, (round & 1) ? 1.0f : 0.0f);
        ModulatorState s;
        const float first = s.start(p, (round & 2) != 0);
        ASSERT_TRUE(std::isfinite(first));
        // Steps of 0.37 regularly cross segment ends; nextSegment is called only after the time
        // left goes negative, the same calling order the segment tests use.
        for (int step = 0; step < 50; ++step) {
            s.timeLeft -= 0.37f;
            if (s.timeLeft < 0.0f) s.nextSegment();
            ASSERT_TRUE(std::isfinite(s.value) && std::isfinite(s.slope) && std::isfinite(s.timeLeft));
            ASSERT_GE(s.segment, 0);
            ASSERT_LT(s.segment, count);
        }
    }
}

// ---------------------------------------------------------------------------
// Settings

TEST(ModulatorParamsSettings, RatesDelaysAndSpreads) {
    ModulatorParams p;
    // The third argument is one 48000th of a second per frame, so multiplying the cycle rate by
    // 48000 turns it into cycles per second. Setting 0 gives 0.01, 0.5 gives 1 and 1 gives 20.
    p.setTiming(32.0f, 1000.0f, 1.0f / 48000.0f, nullptr);
    struct RateCase {
        float x;
        double factor;
    };
    for (const RateCase& c : {RateCase{0.0f, 0.01}, RateCase{0.5f, 1.0}, RateCase{1.0f, 20.0}}) {
        p.setParameter(3, c.x);
        EXPECT_NEAR(p.getCycleRate() * 48000.0, c.factor, 1e-5) << c.x;
        // The time step is always the cycle rate times the first timing argument, here 32.
        EXPECT_NEAR(p.getTimeStep(), 32.0 * p.getCycleRate(), 1e-12);
    }
    // Synced: cycles per quarter note at the stream's tempo.
    zpStreamInfo info;
    // At tempo 90 there are 1.5 quarter notes per second, so "8/4" at 0.125 cycles per quarter
    // note gives 0.1875 cycles per second.
    info.setTempo(90.0);
    p.setTiming(32.0f, 1000.0f, 1.0f / 48000.0f, &info);
    p.setParameter(3, 0.0f);  // "8/4"
    p.setParameter(2, 1.0f);
    EXPECT_NEAR(p.getCycleRate() * 48000.0, 0.125 * 1.5, 1e-6);
    p.setParameter(3, 1.0f);  // "16"
    // "16" is 4 cycles per quarter note, so 4 * 1.5 = 6 cycles per second.
    EXPECT_NEAR(p.getCycleRate() * 48000.0, 4.0 * 1.5, 1e-5);
    p.setParameter(3, 5.0f / 15.0f);  // "1T"
    EXPECT_NEAR(p.syncedFactor.load(), 0.375, 1e-12);
    // Changing the tempo alone does not change the stored rate; updateRate recomputes it, here
    // 0.375 * 2 quarter notes per second = 0.75.
    info.setTempo(120.0);
    p.updateRate();
    EXPECT_NEAR(p.getCycleRate() * 48000.0, 0.375 * 2.0, 1e-6);

    // The restart setting is expected to map 0.3 to mode 1 and 1.0 to mode 2; the run tests use 0,
    // 0.5 and 1 for off, "1st" and "On".
    p.setParameter(4, 0.3f);
    EXPECT_EQ(p.restartMode.load(), 1);
    p.setParameter(4, 1.0f);
    EXPECT_EQ(p.restartMode.load(), 2);
    p.setParameter(5, 1.0f);
    // At full setting the delay is 10 times the second timing argument: 10 * 1000 = 10000.
    EXPECT_NEAR(p.fadeDelay.load(), 10.0f * 1000.0f, 1e-2f);
    p.setParameter(5, 0.0f);
    EXPECT_EQ(p.fadeDelay.load(), 0.0f);
    p.setParameter(6, 0.0f);
    // fadeStep is the rise in level per step: 1 at setting 0 reaches full level at once, and at
    // full setting the fade spans 10000 + 1 steps.
    EXPECT_EQ(p.fadeStep.load(), 1.0f);
    p.setParameter(6, 1.0f);
    EXPECT_NEAR(p.fadeStep.load(), 1.0f / 10001.0f, 1e-9f);
    p.setParameter(7, 1.0f);
    // At full setting the speed spread is 1.1513; the spread test shows speed factors falling
    // between exp(-1.1513) and exp(1.1513).
    EXPECT_NEAR(p.speedSpread.load(), 1.1513f, kTolerance);
    p.setParameter(8, 0.5f);
    // A level spread setting of 0.5 gives 1.0 and, in the spread test, 0.25 gives 0.5.
    EXPECT_EQ(p.levelSpread.load(), 1.0f);
    const int before = p.changeCounter.load();
    // An index past the last setting is ignored without bumping the counter, while a valid index
    // bumps it by exactly one.
    p.setParameter(10, 1.0f);  // no such setting
    EXPECT_EQ(p.changeCounter.load(), before);
    p.setParameter(9, 0.25f);
    EXPECT_EQ(p.changeCounter.load(), before + 1);
}

TEST(ModulatorParamsSettings, AdvanceMovesTheSharedPhases) {
    ModulatorParams p;
    zpStreamInfo info;
    p.setTiming(1.0f, 1.0f, 1.0f / 1000.0f, &info);
    p.setParameter(3, 0.5f);  // 1 cycle per second = 1/1000 per frame
    // 250 frames at 1/1000 of a cycle each move the free phase by 0.25.
    p.advance(250);
    EXPECT_NEAR(p.freePhase, 0.25, 1e-6);
    // 1000 more frames are a whole cycle, so the phase wraps back to 0.25 instead of growing to
    // 1.25.
    p.advance(1000);
    EXPECT_NEAR(p.freePhase, 0.25, 1e-6);
    p.setParameter(3, 9.0f / 15.0f);  // "4": one cycle per quarter note
    const double position = 2.75;
    // The synced phase is expected to follow the song position: 2.75 quarter notes at one cycle
    // per quarter note give phase 0.75.
    info.setSongPosition(&position);
    p.advance(1);
    EXPECT_NEAR(p.syncedPhase, 0.75, 1e-12);
}

// ---------------------------------------------------------------------------
// Start and segments

TEST(ModulatorRun, StartFindsTheSegmentOfThePhase) {
    struct Case {
        const char* name;
        int restartMode;  // normalised 0, 0.5, 1
        bool tempoSync;
        bool stepMode;
        double freePhase;
        double syncedPhase;
        int segment;
        float timeLeft;
        float evaluated;  // value + slope * time left
    };
    // In the default triangle (x 0, 0.25, 0.75, 1; y 0, 1, -1, 0) free phase 0.5 lies in segment
    // 1, 0.25 before its end at level 0; phase 0.875 lies in segment 2, 0.125 before the end at
    // level -0.5.
    const Case cases[] = {
        {"On restarts at 0", 2, false, false, 0.5, 0.0, 0, 0.25f, 0.0f},
        {"Off takes the free phase", 0, false, false, 0.5, 0.0, 1, 0.25f, 0.0f},
        {"Off, synced, takes the synced phase", 0, true, false, 0.5, 0.125, 0, 0.125f, 0.5f},
        {"1st without first note keeps the phase", 1, false, false, 0.875, 0.0, 2, 0.125f, -0.5f},
        {"step mode holds the segment start", 0, false, true, 0.5, 0.0, 1, 0.25f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModulatorParams p;
        // Time step 1 makes timeLeft read directly in fractions of the shape.
        plainTiming(p);
        p.setParameter(0, 1.0f);
        p.setParameter(1, c.stepMode ? 1.0f : 0.0f);
        // Maps modes 0, 1 and 2 onto settings 0, 0.5 and 1.
        p.setParameter(4, c.restartMode * 0.5f);
        p.setParameter(2, c.tempoSync ? 1.0f : 0.0f);
        // The shared phases are set by hand before start, because start reads them to place the
        // new state.
        p.freePhase = c.freePhase;
        p.syncedPhase = c.syncedPhase;
        ModulatorState s;
        const float first = s.start(p, false);
        EXPECT_EQ(s.segment, c.segment);
        EXPECT_NEAR(s.timeLeft, c.timeLeft, kTolerance);
        // value + slope * timeLeft is the level at the start phase; in step mode it is the level
        // at the segment start, 1 at point 1.
        EXPECT_NEAR(s.value + s.slope * s.timeLeft, c.evaluated, kTolerance);
        EXPECT_NEAR(first, c.evaluated, kTolerance);  // no delay, no fade: level 1 at once
        EXPECT_EQ(s.fadeLevel, 1.0f);
    }
    // "1st" with the first note resets the shared phase.
    ModulatorParams p;
    // Setting 0.5 is "1st"; starting with the first-note flag is expected to reset the shared free
    // phase to 0, which places the state in segment 0.
    p.setParameter(4, 0.5f);
    p.freePhase = 0.6;
    ModulatorState s;
    s.start(p, true);
    EXPECT_EQ(p.freePhase, 0.0);
    EXPECT_EQ(s.segment, 0);
}

TEST(ModulatorRun, FadeAndSwitch) {
    ModulatorParams p;
    // The second timing argument, 10, scales both the delay and the fade length.
    p.setTiming(1.0f, 10.0f, 1.0f, nullptr);
    ModulatorState s;
    s.start(p, false);  // off: silent
    EXPECT_EQ(s.fadeLevel, 0.0f);
    EXPECT_EQ(s.fadeStep, 0.0f);
    p.setParameter(0, 1.0f);
    p.setParameter(5, 0.75f);  // delay (1 + 0.25 * 6) * 10 = 25 steps
    p.setParameter(6, 0.5f);   // fade 1 / (10 + 1)
    // During the delay start returns 0.
    EXPECT_EQ(s.start(p, false), 0.0f);
    EXPECT_NEAR(s.fadeStep, 1.0f / 11.0f, kTolerance);
    // The fade level starts at -25/11, so after 25 steps of 1/11 it reaches 0 and after 11 more it
    // reaches 1.
    EXPECT_NEAR(s.fadeLevel, -25.0f / 11.0f, kTolerance);
}

TEST(ModulatorRun, ReleaseJumpsToTheReleasePointBeforeTheLastPoint) {
    ModulatorParams p;
    plainTiming(p);
    p.setParameter(4, 1.0f);  // restart "On": every start at phase 0
    p.setParameter(0, 1.0f);
    const std::vector<std::pair<float, float>> five = {
        {0.0f, 0.0f}, {0.2f, 1.0f}, {0.4f, -1.0f}, {0.7f, 0.5f}, {1.0f, 0.0f}};
    struct Case {
        int releasePoint;
        int segment;  // after the release
        float timeLeft;
    };
    // Byte B is the release point; on the last point or past it (3 of the
    // default four-point shape) the modulator runs on where it is.
    for (const Case& c : {Case{2, 2, 0.3f}, Case{0, 0, 0.2f}, Case{4, 0, 0.15f}, Case{200, 0, 0.15f}}) {
        SCOPED_TRACE(c.releasePoint);
        auto block = shapeBlock(five, 0);
        // Byte 5 is byte B of the header.
        block[5] = static_cast<uint8_t>(c.releasePoint);
        p.setShapeData(block.data(), static_cast<int>(block.size()));
        ModulatorState s;
        s.start(p, false);
        s.timeLeft = 0.15f;  // inside the first segment
        s.jumpToReleasePoint();
        EXPECT_EQ(s.segment, c.segment);
        EXPECT_NEAR(s.timeLeft, c.timeLeft, kTolerance);
    }

    // From the release point it runs on through the following segments and
    // loops as before.
    auto block = shapeBlock(five, 0);
    block[5] = 2;
    p.setShapeData(block.data(), static_cast<int>(block.size()));
    // Time step 0.01 moves the state 0.01 of the shape per tick.
    p.setTiming(1.0f, 1.0f, 0.01f, nullptr);  // 0.01 of the shape per tick
    ModulatorState s;
    s.start(p, false);
    // One tick first, so the jump starts from a point inside segment 0 rather than straight after
    // start.
    s.tick();
    s.jumpToReleasePoint();
    EXPECT_NEAR(s.value + s.slope * s.timeLeft, -1.0f, kTolerance) << "starts at point 2's level";
    std::vector<int> segments;
    // From point 2, 90 ticks of 0.01 cover segments 2 and 3 (0.3 each), loop start 0 brings back
    // segment 0 (0.2), and the last 0.1 falls in segment 1.
    for (int t = 0; t < 90; ++t) {
        s.tick();
        if (segments.empty() || segments.back() != s.segment) segments.push_back(s.segment);
    }
    EXPECT_EQ(segments, (std::vector<int>{2, 3, 0, 1}));

    ModulatorParams triangle;  // the default: release point 3 of 4 points
    // The default shape's byte B is 3, the last of its four points.
    ASSERT_EQ(triangle.header(ModulatorParams::kByteB), 3);
    plainTiming(triangle);
    // The same state is restarted on a different params object.
    s.start(triangle, false);
    s.timeLeft = 0.1f;
    // Point 3 is the last point, so the jump is expected to leave the segment and time unchanged.
    s.jumpToReleasePoint();
    EXPECT_EQ(s.segment, 0);
    EXPECT_NEAR(s.timeLeft, 0.1f, kTolerance);
}

TEST(ModulatorRun, SegmentsLoopHoldAndSkipZeroLengths) {
    ModulatorParams p;
    plainTiming(p);
    p.setParameter(4, 1.0f);  // restart "On"
    p.setParameter(0, 1.0f);
    // Points at 0, 0.5, 0.5 (a zero-length segment), 1; no loop: hold the end.
    auto block = shapeBlock({{0.0f, 0.0f}, {0.5f, 1.0f}, {0.5f, -1.0f}, {1.0f, 0.5f}}, 4);
    // Loop start 4 equals the point count, past the last point, so the shape has no loop.
    p.setShapeData(block.data(), static_cast<int>(block.size()));
    ModulatorState s;
    s.start(p, false);
    ASSERT_EQ(s.segment, 0);
    // An overshoot of 0.1 past segment 0 is carried into the next segment with length: segment 1
    // is 0 long, so segment 2 (0.5 long) is left with 0.5 - 0.1 = 0.4.
    s.timeLeft = -0.1f;
    s.nextSegment();  // segment 1 has no length: on to segment 2
    EXPECT_EQ(s.segment, 2);
    EXPECT_NEAR(s.timeLeft, 0.4f, kTolerance);
    s.timeLeft = -0.01f;
    // Past the last segment with no loop, the state holds at segment 3 with the last level, a flat
    // slope and 100 time steps before the next check.
    s.nextSegment();
    EXPECT_EQ(s.segment, 3);
    EXPECT_EQ(s.value, 0.5f);
    EXPECT_EQ(s.slope, 0.0f);
    EXPECT_NEAR(s.timeLeft, s.timeStep * 100.0f, kTolerance);

    // A loop start on the last point has no segment to loop: hold, too.
    for (int loopStart : {3, 200}) {
        // Both a loop start on the last point (3) and one far past it (200) hold at the end.
        block = shapeBlock({{0.0f, 0.0f}, {0.5f, 1.0f}, {0.5f, -1.0f}, {1.0f, 0.5f}}, loopStart);
        p.setShapeData(block.data(), static_cast<int>(block.size()));
        s.start(p, false);
        // The segment is forced to the last one that has length, so the next call reaches the end.
        s.segment = 2;
        s.timeLeft = -0.01f;
        s.nextSegment();
        EXPECT_EQ(s.segment, 3) << loopStart;
        EXPECT_EQ(s.value, 0.5f);
    }

    // Loop from point 1 back after the last segment.
    block = shapeBlock({{0.0f, 0.0f}, {0.25f, 1.0f}, {0.75f, -1.0f}, {1.0f, 0.0f}}, 1);
    // With loop start 1, an overshoot of 0.05 past the end wraps into segment 1 (0.25 to 0.75):
    // 0.5 - 0.05 = 0.45.
    p.setShapeData(block.data(), static_cast<int>(block.size()));
    s.start(p, false);
    s.segment = 2;
    s.timeLeft = -0.05f;
    s.nextSegment();
    EXPECT_EQ(s.segment, 1);
    EXPECT_NEAR(s.timeLeft, 0.45f, kTolerance);

    // A loop of zero-length segments ends in a hold instead of spinning.
    block = shapeBlock({{0.0f, 0.0f}, {0.5f, 1.0f}, {0.5f, -1.0f}, {0.5f, 0.25f}}, 1);
    // Points 1 to 3 all sit at x 0.5, so every segment in the loop from point 1 has zero length;
    // the test expects a hold at the last point's level, 0.25.
    p.setShapeData(block.data(), static_cast<int>(block.size()));
    s.start(p, false);
    s.segment = 1;
    s.timeLeft = -0.01f;
    s.nextSegment();
    EXPECT_EQ(s.segment, 3);
    EXPECT_EQ(s.value, 0.25f);
}

TEST(ModulatorRun, RandomSpreadsStayInTheirRanges) {
    ModulatorParams p;
    plainTiming(p);
    // Setting 0.5 gives 1 cycle per second in the settings test.
    p.setParameter(3, 0.5f);
    p.setParameter(7, 1.0f);   // speed spread 1.1513
    p.setParameter(8, 0.25f);  // level spread 0.5
    p.setParameter(9, 1.0f);   // phase spread over the whole cycle
    p.setParameter(1, 1.0f);   // step mode with 4 steps: phases on quarters
    // Five points spaced 0.25 apart with 4 steps, so every quantised start phase falls on a point.
    auto block = shapeBlock({{0.0f, 1.0f}, {0.25f, 0.5f}, {0.5f, -0.5f}, {0.75f, -1.0f}, {1.0f, 1.0f}}, 0, false, 4);
    p.setShapeData(block.data(), static_cast<int>(block.size()));
    bool sawDifferentSpeeds = false;
    float firstSpeed = 0.0f;
    for (int i = 0; i < 200; ++i) {
        ModulatorState s;
        s.start(p, false);
        // The speed factor must stay between exp(-1.1513) and exp(1.1513), and the level factor
        // between 0.5 and 1.
        EXPECT_GE(s.speedFactor, std::exp(-1.1513f) - kTolerance);
        EXPECT_LE(s.speedFactor, std::exp(1.1513f) + kTolerance);
        EXPECT_GE(s.levelFactor, 0.5f - kTolerance);
        EXPECT_LE(s.levelFactor, 1.0f + kTolerance);
        // Each state's time step is the params' time step scaled by its own speed factor.
        EXPECT_NEAR(s.timeStep, s.speedFactor * p.getTimeStep(), 1e-6);
        // Quantised start phases sit on breakpoints: a whole segment is left.
        EXPECT_NEAR(s.timeLeft, 0.25f, kTolerance);
        if (i == 0) firstSpeed = s.speedFactor;
        sawDifferentSpeeds |= s.speedFactor != firstSpeed;
    }
    // In 200 starts at least one speed factor must differ from the first, so the spread is drawn
    // anew on each start.
    EXPECT_TRUE(sawDifferentSpeeds);
}

TEST(ModulatorRun, TicksFadeInAndFollowTheShape) {
    // A negative fade level delays: -0.45 with steps of 0.1 is silent for four ticks.
    ModulatorState delayed;
    // The state is filled by hand, without start, so only tick's own fade and step logic is
    // exercised.
    delayed.value = 0.5f;
    delayed.timeLeft = 10.0f;
    delayed.timeStep = 0.1f;
    delayed.fadeLevel = -0.45f;
    delayed.fadeStep = 0.1f;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(delayed.tick(), 0.0f) << i;
    // The level rises before it is applied: -0.45 becomes -0.35, -0.25, -0.15 and -0.05 (silent),
    // then 0.05, giving 0.5 * 0.05.
    EXPECT_NEAR(delayed.tick(), 0.5f * 0.05f, kTolerance);
    // Twenty more steps of 0.1 would pass 1, and the fade level is expected to stop at exactly 1.
    for (int i = 0; i < 20; ++i) delayed.tick();
    EXPECT_EQ(delayed.fadeLevel, 1.0f);

    // The default triangle from phase 0, 0.01 of a cycle per tick: 1 at a
    // quarter cycle; tickScaled(2) reaches -1 at three quarters in half the ticks.
    ModulatorParams p;
    plainTiming(p);
    p.setParameter(4, 1.0f);  // restart "On"
    p.setParameter(0, 1.0f);
    ModulatorState s;
    s.start(p, false);
    ASSERT_EQ(s.fadeLevel, 1.0f);
    // The time step is overridden to 0.01 after start.
    s.timeStep = 0.01f;
    float v = 0.0f;
    // 25 ticks cover 0.25, the peak of the triangle at level 1.
    for (int i = 0; i < 25; ++i) v = s.tick();
    EXPECT_NEAR(v, 1.0f, 1e-3f);
    // Each tickScaled(2) advances 0.02, so 25 calls add 0.5 and reach 0.75, level -1; the state is
    // then expected in segment 2, which starts there.
    for (int i = 0; i < 25; ++i) v = s.tickScaled(2.0f);
    EXPECT_NEAR(v, -1.0f, 1e-3f);
    EXPECT_EQ(s.segment, 2);
}

} // namespace
} // namespace Rux::Vy

#pragma once
// The pattern records of the drum step sequencer, their exchange form (what
// data ids 33..48 give and take and what a saved patch stores as
// hexadecimal text), the chain list and the sixteen factory patterns.
// Little-endian; every field keeps its place.

#include <cstdint>

namespace Rux::Vy::drums {

inline constexpr int32_t kDrumLanes = 10;
inline constexpr int32_t kDrumSteps = 16;
inline constexpr int32_t kDrumPatterns = 16;
// 8 header bytes, per lane 12 bytes and two masks.
inline constexpr int32_t kMinExchangeBytes = 8 + kDrumLanes * 14;
inline constexpr int32_t kMaxExchangeBytes = kMinExchangeBytes + kDrumLanes * kDrumSteps * 8;

struct DrumStep {
    int32_t flags = 0;  // bit 0: on
    int32_t level = 2;  // 0, 1, 2 (loudest)
};
static_assert(sizeof(DrumStep) == 8);

struct DrumLane {
    float stepLength = 0.25f;
    int32_t stepCount = 16;
    int32_t used = 0;
    DrumStep steps[kDrumSteps];
};
static_assert(sizeof(DrumLane) == 140);

struct DrumPattern {
    float length = 4.0f;
    int32_t reserved = 0;
    DrumLane lanes[kDrumLanes];
};
static_assert(sizeof(DrumPattern) == 1408);

struct DrumBank {
    DrumPattern patterns[kDrumPatterns];
};

struct DrumChain {
    int32_t order[kDrumPatterns] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t next = 0;
    int32_t selected[kDrumPatterns] = {};
};

void resetLane(DrumLane& lane, bool triplets);
void clearPattern(DrumPattern& pattern, bool triplets);
// The factory pattern p (0..15).
void factoryPattern(int32_t p, DrumPattern& pattern);
// Writes the exchange form (at most kMaxExchangeBytes) and returns its length.
int32_t writeExchange(const DrumPattern& pattern, uint8_t* out);
// Reads an exchange form of size bytes; false (pattern unchanged) when it is
// shorter than its masks say or its fields leave their ranges unsafely.
// Accepted fields are clamped: levels -1..2, flags bit 0, step count 1..16,
// used 0..1, lengths finite and positive (level -1, which plays at full
// velocity, is what the pattern model writes for a value of 0).
bool readExchange(const uint8_t* data, int32_t size, DrumPattern& pattern);

} // namespace Rux::Vy::drums

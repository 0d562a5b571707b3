#pragma once
// The pattern records of the mono step sequencer and the value tables its
// steps refer to. A pattern travels as one 12480-byte block through data ids
// 26..37 and is saved in patches as the hexadecimal text of that block, so
// every field keeps its place (little-endian).

#include <cstdint>

namespace Rux::Vy::steps {

inline constexpr int32_t kStepLanes = 8;
inline constexpr int32_t kStepsPerLane = 64;
inline constexpr int32_t kStepPatterns = 12;
inline constexpr int32_t kRateCount = 6;
inline constexpr int32_t kGateCount = 25;
inline constexpr int32_t kChordCount = 27;  // 0 single note, 1..26 chords
inline constexpr int32_t kScaleCount = 5;

struct StepLaneHeader {
    int32_t used = 0;
    int32_t type = 0;      // 0 notes, 1 automation
    int32_t rate = 2;      // index into kStepRates
    int32_t playMode = 0;  // 0 loop forward, 1 ping-pong
    int32_t loopStart = 0;
    int32_t loopEnd = 16;
};
static_assert(sizeof(StepLaneHeader) == 24);

struct StepRecord {
    int32_t flags = 0;  // bit 0: on
    int32_t note = 0;   // -24..24
    int32_t velocity = 100;
    int32_t chord = 0;
    int32_t gate = 6;
    float value = 0.0f;
};
static_assert(sizeof(StepRecord) == 24);

struct StepLane {
    StepLaneHeader header;
    StepRecord steps[kStepsPerLane];
};
static_assert(sizeof(StepLane) == 1560);

struct StepPattern {
    StepLane lanes[kStepLanes];
};
static_assert(sizeof(StepPattern) == 12480);

// A bank of the twelve live patterns.
struct StepBank {
    StepPattern patterns[kStepPatterns];
};

extern const float kStepRates[kRateCount];
extern const char* const kStepRateNames[kRateCount];
extern const float kStepGates[kGateCount];
extern const char* const kStepGateNames[kGateCount];
extern const int8_t kStepChords[kChordCount][6];
extern const char* const kStepChordNames[kChordCount];
extern const int8_t kStepScales[kScaleCount][12];

// A lane with the default header (of the given type) and 64 default steps.
void resetLane(StepLane& lane, int32_t type);
// Every lane default: lane 1 notes, lanes 2..8 automation.
void resetPattern(StepPattern& pattern);
// Pattern 1 at construction: lane 1 used, steps 1, 3 .. 15 on.
void defaultFirstPattern(StepPattern& pattern);
// Clamps every field of a pattern that arrived from outside into its range:
// rate 0..5, play mode 0..1, loop start 0..63, loop end above it up to 64,
// note -24..24, velocity 1..127, chord 0..26, gate 0..24, value -1..1, used
// and type 0..1. Returns true when nothing had to change.
bool sanitizePattern(StepPattern& pattern);
// The used flag a lane's steps call for.
bool laneHasSteps(const StepLane& lane);

} // namespace Rux::Vy::steps

#pragma once
// The stored and exchanged records of the loop automator: the pattern (data
// id 40, saved in patches as hexadecimal text), the edit command record, the
// selection rectangles and the view data of the four visible lanes. All
// little-endian; every field keeps its place.

#include <cstdint>

namespace Rux::Vy::automation {

inline constexpr int32_t kAutomationLanes = 12;
inline constexpr int32_t kAutomationSteps = 32;
inline constexpr int32_t kResolutionCount = 7;
inline constexpr int32_t kMaxSelectionRects = 16;
inline constexpr int32_t kLegacyStepBytes = 24;
inline constexpr int32_t kLegacyLaneBytes = 28 + kAutomationSteps * kLegacyStepBytes;
inline constexpr int32_t kLegacyPatternBytes = kAutomationLanes * kLegacyLaneBytes;
static_assert(kLegacyPatternBytes == 9552);

struct AutomationStep {
    int32_t flags = 0;  // bit 0: a point; bit 1: marked (editor copies only)
    float value = 0.0f; // -100..100
};
static_assert(sizeof(AutomationStep) == 8);

struct AutomationLane {
    int32_t hasPoints = 0;
    int32_t reserved = 0;
    int32_t resolution = 2;
    uint32_t options = 0;  // bit 0 ping-pong, bit 1 follow
    int32_t smooth = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 16;
    AutomationStep steps[kAutomationSteps];
};
static_assert(sizeof(AutomationLane) == 284);

struct AutomationPattern {
    AutomationLane lanes[kAutomationLanes];
};
static_assert(sizeof(AutomationPattern) == 3408);

struct LaneEditCommand {
    int32_t command = 0;
    int32_t lane = 0;
    int32_t step = 0;
    int32_t value = 0;
    int32_t alt = 0;
    int32_t extend = 0;
    int32_t fine = 0;
};
static_assert(sizeof(LaneEditCommand) == 28);

struct StepSelectionRect {
    int32_t firstStep = 0;
    int32_t firstLane = 0;
    int32_t endStep = 0;
    int32_t endLane = 0;
    bool operator==(const StepSelectionRect&) const = default;
};
static_assert(sizeof(StepSelectionRect) == 16);

struct LaneDisplayStep {
    uint8_t hasPoint = 0;
    uint8_t pad[3] = {};
    int32_t value = 0;
    int32_t unused = 0;
    int32_t stepsToNext = 0;
    int32_t nextValue = 0;
    float valueFloat = 0.0f;
};
static_assert(sizeof(LaneDisplayStep) == 24);

struct LaneDisplayRecord {
    int32_t zero0 = 0;
    uint8_t hasPoints = 0;
    uint8_t pad[3] = {};
    int32_t zero8 = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t resolution = 0;
    int32_t pingPong = 0;
    int32_t smooth = 0;
    int32_t follow = 0;
    int32_t viewLane = 0;
    int32_t pointsInLoop = 0;
    int32_t zero44 = 0;
    int32_t wrapValue = 0;
    int32_t zero52 = 0;
    int32_t wrapRest = 0;
    int32_t wrapTarget = 0;
    int32_t zero64[2] = {};
    int32_t firstValue = 0;
    int32_t zero76[4] = {};
    LaneDisplayStep steps[kAutomationSteps];
};
static_assert(sizeof(LaneDisplayRecord) == 860);

// Step length in clock units by resolution index.
extern const float kAutomationStepLengths[kResolutionCount];

void resetLane(AutomationLane& lane);
void resetPattern(AutomationPattern& pattern);
bool laneHasPoints(const AutomationLane& lane);
// Takes a stored block: exactly 3408 bytes as a pattern, 9552 or more as the
// older layout (converted); other sizes are refused (false, out unchanged).
// Every field of the result is brought into its range.
bool loadPatternBlock(const uint8_t* data, int32_t size, AutomationPattern& out);
// Brings every field into its range: a lane with a resolution above 6, a
// smooth flag above 1 or a loop outside 0..32 gets resolution 2, smooth 0 and
// loop 0..16; values are clamped to -100..100 and the has-points flags set
// from the steps.
void sanitizePattern(AutomationPattern& pattern);

} // namespace Rux::Vy::automation

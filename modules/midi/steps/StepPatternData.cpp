/*
 * Defines the value tables of the step sequencer and the helpers that reset, seed and check its
 * patterns. resetPattern is built on resetLane, and defaultFirstPattern on resetPattern.
 * sanitizePattern clamps every header and step field in place and reports whether anything had to
 * change. laneHasSteps scans a lane for any step with bit 0 set.
 */
#include "modules/midi/steps/StepPatternData.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy::steps {

// Rates in beats, matched index for index with kStepRateNames. Each T entry is two thirds of the
// straight entry before it: 1/16T is 0.1667, which is 2/3 of 0.25.
const float kStepRates[kRateCount] = {0.125f, 0.16666667f, 0.25f, 0.33333334f, 0.5f, 0.6666667f};
const char* const kStepRateNames[kRateCount] = {"1/32", "1/32T", "1/16", "1/16T", "1/8", "1/8T"};

// Gate lengths in beats, matched index for index with kStepGateNames. A P entry is 1.5 times its
// straight value: 1/16P is 0.375, which is 1.5 × 0.25. The default gate index 6 is 1/16.
const float kStepGates[kGateCount] = {0.0625f, 0.09375f, 0.083333336f, 0.125f, 0.1875f, 0.16666667f, 0.25f,
                                      0.375f, 0.33333334f, 0.5f, 0.75f, 0.6666667f, 1.0f, 1.5f,
                                      1.3333334f, 2.0f, 3.0f, 2.6666667f, 4.0f, 5.0f, 6.0f,
                                      7.0f, 8.0f, 12.0f, 16.0f};
const char* const kStepGateNames[kGateCount] = {"1/64", "1/64P", "1/64T", "1/32", "1/32P", "1/32T", "1/16",
                                                "1/16P", "1/16T", "1/8", "1/8P", "1/8T", "1/4", "1/4P",
                                                "1/4T", "1/2", "1/2P", "1/2T", "4/4", "5/4", "6/4",
                                                "7/4", "8/4", "12/4", "16/4"};

// Up to six semitone offsets per chord, named by kStepChordNames. Row 0 is all zeros, which is the
// single note. Row 1, Major, stacks 0, 7, 12, 16, 19 and 24.
const int8_t kStepChords[kChordCount][6] = {
    {0, 0, 0, 0, 0, 0},       {0, 7, 12, 16, 19, 24}, {0, 7, 12, 15, 19, 24}, {0, 7, 10, 16, 19, 24},
    {0, 7, 10, 15, 19, 24},   {0, 7, 9, 16, 19, 24},  {0, 7, 9, 15, 19, 24},  {0, 7, 11, 16, 19, 24},
    {0, 7, 11, 15, 19, 24},   {0, 8, 12, 16, 20, 24}, {0, 8, 10, 16, 20, 24}, {0, 6, 12, 16, 18, 24},
    {0, 6, 10, 15, 18, 24},   {0, 6, 11, 16, 18, 24}, {0, 6, 12, 15, 18, 24}, {0, 6, 9, 15, 18, 24},
    {0, 7, 12, 17, 19, 24},   {0, 7, 10, 17, 19, 24}, {0, 7, 12, 14, 19, 24}, {0, 7, 10, 16, 19, 26},
    {0, 7, 10, 15, 19, 26},   {0, 7, 12, 16, 19, 26}, {0, 7, 12, 15, 19, 26}, {0, 7, 9, 16, 19, 26},
    {0, 7, 9, 15, 19, 26},    {0, 7, 11, 16, 19, 26}, {0, 7, 10, 16, 19, 25},
};
const char* const kStepChordNames[kChordCount] = {
    "-",          "Major",      "minor",      "Major 7",    "minor 7",    "Major 6",   "minor 6",
    "Major Maj7", "minor Maj7", "Aug",        "Aug 7",      "Major b5",   "minor 7b5", "Major 7b5",
    "dim",        "dim 7",      "sus4",       "7sus4",      "sus2",       "Major 9",   "minor 9",
    "Major add9", "minor add9", "Major 6/9",  "minor 6/9",  "Major maj9", "Major 7b9",
};

const int8_t kStepScales[kScaleCount][12] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},
    {0, 2, 1, 0, -1, 0, 0, 0, 2, 1, 0, -1},
};

void resetLane(StepLane& lane, int32_t type) {
    // Resets the header and then sets only the type. The used flag stays 0, so a reset lane counts
    // as unused.
    lane.header = StepLaneHeader{};
    lane.header.type = type;
    for (StepRecord& s : lane.steps) s = StepRecord{};
}

void resetPattern(StepPattern& pattern) {
    // Lane 0 gets type 0 (notes) and the other seven lanes type 1 (automation).
    for (int32_t l = 0; l < kStepLanes; ++l) resetLane(pattern.lanes[l], l == 0 ? 0 : 1);
}

void defaultFirstPattern(StepPattern& pattern) {
    resetPattern(pattern);
    pattern.lanes[0].header.used = 1;
    // Turns on steps 0, 2 … 14, which gives eight on-steps inside the default loop 0..16.
    for (int32_t s = 0; s < 16; s += 2) pattern.lanes[0].steps[s].flags = 1;
}

bool laneHasSteps(const StepLane& lane) {
    for (const StepRecord& s : lane.steps)
        if (s.flags & 1) return true;
    return false;
}

namespace {
template <class T>
bool stepFieldClamp(T& v, T lo, T hi) {
    const T c = std::clamp(v, lo, hi);
    const bool same = c == v;
    v = c;
    return same;
}
} // namespace

bool sanitizePattern(StepPattern& pattern) {
    bool clean = true;
    for (StepLane& lane : pattern.lanes) {
        StepLaneHeader& h = lane.header;
        // loopStart is clamped before loopEnd because loopEnd's lower bound is the clamped start
        // plus one. A start of 70 becomes 63, and an end of 10 then becomes 64.
        clean &= stepFieldClamp(h.used, 0, 1);
        clean &= stepFieldClamp(h.type, 0, 1);
        clean &= stepFieldClamp(h.rate, 0, kRateCount - 1);
        clean &= stepFieldClamp(h.playMode, 0, 1);
        clean &= stepFieldClamp(h.loopStart, 0, kStepsPerLane - 1);
        clean &= stepFieldClamp(h.loopEnd, h.loopStart + 1, kStepsPerLane);
        for (StepRecord& s : lane.steps) {
            // Only bit 0 of flags survives. A flags value of 3 becomes 1 and marks the pattern as
            // changed.
            const int32_t flags = s.flags & 1;
            clean &= flags == s.flags;
            s.flags = flags;
            clean &= stepFieldClamp(s.note, -24, 24);
            clean &= stepFieldClamp(s.velocity, 1, 127);
            clean &= stepFieldClamp(s.chord, 0, kChordCount - 1);
            clean &= stepFieldClamp(s.gate, 0, kGateCount - 1);
            // std::clamp returns NaN unchanged, because every comparison with NaN is false. So a
            // non-finite value is set to zero first and counts as a change.
            if (!std::isfinite(s.value)) {
                s.value = 0.0f;
                clean = false;
            }
            clean &= stepFieldClamp(s.value, -1.0f, 1.0f);
        }
    }
    return clean;
}

} // namespace Rux::Vy::steps

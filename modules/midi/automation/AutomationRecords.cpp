/*
 * Holds the step-length table and the routines that reset, check and load automation patterns.
 * Loading either copies a current-layout block directly or converts the older per-step layout.
 * Either way the result passes through sanitizePattern before the caller sees it, so every loaded
 * field is in range.
 */
#include "modules/midi/automation/AutomationRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Rux::Vy::automation {

// Indexed by resolution 0..6. The default index, 2, gives 0.25.
const float kAutomationStepLengths[kResolutionCount] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f,
                                                        0.5f,   2.0f / 3.0f, 1.0f};

void resetLane(AutomationLane& lane) { lane = AutomationLane{}; }

void resetPattern(AutomationPattern& pattern) {
    for (AutomationLane& l : pattern.lanes) resetLane(l);
}

// Only bit 0 marks a point.
bool laneHasPoints(const AutomationLane& lane) {
    for (const AutomationStep& s : lane.steps)
        if (s.flags & 1) return true;
    return false;
}

void sanitizePattern(AutomationPattern& pattern) {
    for (AutomationLane& l : pattern.lanes) {
        const bool badLoop = l.loopStart < 0 || l.loopStart >= kAutomationSteps || l.loopEnd <= l.loopStart ||
                             l.loopEnd > kAutomationSteps;
        // The unsigned cast folds negative values into the too-large case, so -1 is rejected as
        // well as 7.
        if (static_cast<uint32_t>(l.resolution) > 6u || static_cast<uint32_t>(l.smooth) > 1u || badLoop) {
            l.resolution = 2;
            l.smooth = 0;
            l.loopStart = 0;
            l.loopEnd = 16;
        }
        l.reserved = 0;
        l.options &= 3u;
        for (AutomationStep& s : l.steps) {
            s.flags &= 1;
            // Non-finite values become 0 first, because std::clamp would pass a NaN through
            // unchanged.
            if (!std::isfinite(s.value)) s.value = 0.0f;
            s.value = std::clamp(s.value, -100.0f, 100.0f);
        }
        l.hasPoints = laneHasPoints(l) ? 1 : 0;
    }
}

bool loadPatternBlock(const uint8_t* data, int32_t size, AutomationPattern& out) {
    if (!data) return false;
    AutomationPattern p;
    if (size == static_cast<int32_t>(sizeof(AutomationPattern))) {
        std::memcpy(&p, data, sizeof(p));
    } else if (size >= kLegacyPatternBytes) {
        for (int32_t l = 0; l < kAutomationLanes; ++l) {
            const uint8_t* lane = data + l * kLegacyLaneBytes;
            // The first 28 bytes of an old lane match the seven int32 header fields of
            // AutomationLane.
            std::memcpy(static_cast<void*>(&p.lanes[l]), lane, 28);
            for (int32_t s = 0; s < kAutomationSteps; ++s) {
                // Of each 24-byte old step, only the flags at 0 and the value at 20 are kept.
                const uint8_t* step = lane + 28 + s * kLegacyStepBytes;
                std::memcpy(&p.lanes[l].steps[s].flags, step, 4);
                std::memcpy(&p.lanes[l].steps[s].value, step + 20, 4);
            }
        }
    } else {
        return false;
    }
    sanitizePattern(p);
    out = p;
    return true;
}

} // namespace Rux::Vy::automation

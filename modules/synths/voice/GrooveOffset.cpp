/*
 * Holds the host's groove record and the bar's step count; assign copies the 16 offsets and
 * appends the first one again.
 */
#include "modules/synths/voice/GrooveOffset.h"

#include <cmath>
#include <cstring>

namespace Rux::Vy {

void GrooveOffset::reset() {
    stepsPerBar = 16;
    for (float& o : offsets) o = 0.0f;
    firstWord = 0;
}

void GrooveOffset::setQuarterNotesPerBar(double quarterNotes) {
    if (!std::isfinite(quarterNotes) || quarterNotes <= 0.0) return;
    // Four steps per quarter note. The 0.1 keeps a slightly low bar length from losing a step:
    // 3.99999 quarters gives 16, and 3.5 gives 14.
    const double steps = quarterNotes * 4.0 + 0.1;
    stepsPerBar = steps >= 4096.0 ? 4096 : (steps < 1.0 ? 1 : static_cast<int32_t>(steps));
}

bool GrooveOffset::assign(const void* data, int32_t size) {
    if (!data || size < kRecordBytes) return false;
    float values[kOffsetCount];
    std::memcpy(values, data, sizeof(values));
    std::memcpy(&firstWord, data, sizeof(firstWord));
    for (int32_t i = 0; i < kOffsetCount; ++i) offsets[i] = std::isfinite(values[i]) ? values[i] : 0.0f;
    offsets[kOffsetCount] = offsets[0];
    return true;
}

} // namespace Rux::Vy

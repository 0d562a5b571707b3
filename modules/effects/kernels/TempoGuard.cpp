/*
 * Checks tempo and bar length before they reach the atomics, and fits synced lengths into a limit.
 */
#include "modules/effects/kernels/TempoGuard.h"

#include <algorithm>
#include <cmath>

#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

void TempoGuard::update(zpStreamInfo* streamInfo) {
    if (!streamInfo) return;
    setTempo(streamInfo->getTempo());
    setQuarterNotesPerBar(streamInfo->getQuarterNotesPerBar());
}

void TempoGuard::setTempo(double bpm) {
    // A bad value keeps the previous tempo; 0.5 BPM becomes 1.
    if (std::isfinite(bpm) && bpm > 0.0) tempo_.store(std::clamp(bpm, kMinTempo, kMaxTempo), std::memory_order_relaxed);
}

void TempoGuard::setQuarterNotesPerBar(double quarterNotes) {
    if (std::isfinite(quarterNotes)) bar_.store(std::clamp(quarterNotes, 1.0, 64.0), std::memory_order_relaxed);
}

double halveUntilFits(double length, double maxLength) {
    if (!std::isfinite(length) || length <= 0.0) return maxLength;
    // Example: 3.0 with maxLength 1.0 halves to 1.5, then 0.75; std::min caps a length still too
    // long after 64 halvings.
    for (int i = 0; i < 64 && length > maxLength; ++i) length *= 0.5;
    return std::min(length, maxLength);
}

} // namespace Rux::Vy

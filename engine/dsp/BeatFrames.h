#pragma once
// Whole frames to a point on the beat grid. Positions are integrated block
// by block, so a point that falls exactly on a sample arrives a hair before
// or after it depending on the block sizes that led there; a small guard
// before truncation keeps the count from depending on them.

#include <cstdint>

namespace Rux::Vy {

inline constexpr double kBeatFrameGuard = 1e-4;

// The whole frames in a span of beats (0 for none or not a number, at most 1e9).
inline int32_t framesForBeats(double beats, double samplesPerBeat) {
    const double x = beats * samplesPerBeat + kBeatFrameGuard;
    if (!(x > 0.0)) return 0;
    if (x > 1.0e9) return 1000000000;
    return static_cast<int32_t>(x);
}

} // namespace Rux::Vy

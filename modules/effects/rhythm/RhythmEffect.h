#pragma once
// What the rhythm effects share: stored values applied as finite normalised
// values, choice indexes of their lists and the song position after the bar
// grid read safely from the stream.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/zpStreamInfo.h"

namespace Rux::Vy {

// The sample rates the rhythm effects size their histories for; a stream
// rate outside (or not a number) is taken at the nearest bound.
inline constexpr float kRhythmMinRate = 8000.0f;
inline constexpr float kRhythmMaxRate = 192000.0f;

// Bounds a prepared rate and the values derived from it (VyEffect's
// inverse rate, smoothing step and tail).
inline void rhythmBoundRate(float& rate, float& inverse, float& smoothing, int32_t& tail, int32_t blockSize) {
    if (rate >= kRhythmMinRate && rate <= kRhythmMaxRate) return;
    rate = rate > kRhythmMaxRate ? kRhythmMaxRate : kRhythmMinRate;
    inverse = 1.0f / rate;
    smoothing = std::min(32.0f * inverse, 1.0f / static_cast<float>(std::max(blockSize, 1)));
    tail = static_cast<int32_t>(static_cast<double>(rate) * 0.2);
}

// A normalised value clamped to 0..1 (0 when it is not a number).
inline float rhythmUnit(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Step index of a list with steps + 1 entries: min(int(steps x + 0.5), steps).
inline int32_t rhythmChoice(float x, int32_t steps) {
    return std::min(steps, static_cast<int32_t>(static_cast<float>(steps) * rhythmUnit(x) + 0.5f));
}

// Song position minus bar grid offset in quarter notes; 0 without a stream
// or when the host sends something that is not a finite position.
inline double rhythmGridPosition(zpStreamInfo* stream) {
    if (!stream) return 0.0;
    const double p = stream->getSongPosition() - stream->getBarGridOffset();
    return std::isfinite(p) && std::fabs(p) < 1e12 ? p : 0.0;
}

// x modulo m into 0..m (m > 0); 0 when the result is not finite.
inline double rhythmWrap(double x, double m) {
    if (!(m > 0.0)) return 0.0;
    double r = std::fmod(x, m);
    if (r < 0.0) r += m;
    if (!(r < m)) r = 0.0;
    return std::isfinite(r) ? r : 0.0;
}

// Integer modulo into 0..m-1 (m > 0; 0 otherwise).
inline int32_t rhythmWrapIndex(int64_t x, int32_t m) {
    if (m <= 0) return 0;
    int64_t r = x % m;
    if (r < 0) r += m;
    return static_cast<int32_t>(r);
}

} // namespace Rux::Vy

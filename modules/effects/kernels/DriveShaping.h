#pragma once
// Small helpers of the dynamics and drive modules: a normalised value made
// safe for the formulas (NaN taken as 0, clamped to 0..1), the hard limit
// that the saturation stages put before their polynomials, and the exact
// one-pole coefficient of a tuned low-pass.

#include <cmath>
#include <numbers>

namespace Rux::Vy {

// A normalised parameter value clamped to 0..1; NaN gives 0.
inline float unitValue(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// A value of magnitude `limit` or more becomes exactly +-limit.
inline float limitMagnitude(float x, float limit) {
    if (x >= limit) return limit;
    if (x <= -limit) return -limit;
    return x;
}

// sqrt(t^2 + 2u) - t with u = 1 - cos(2 pi f / fs) and t = q u / 2: for
// q = 1 a one-pole low-pass with this coefficient is 3 dB down at f.
inline float exactOnePoleCoefficient(float frequency, float q, float sampleRate) {
    const double u = 1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(frequency) / sampleRate);
    const double t = 0.5 * static_cast<double>(q) * u;
    return static_cast<float>(std::sqrt(t * t + 2.0 * u) - t);
}

// A step index 0..count-1 of a choice row from its normalised value.
inline int choiceIndex(float v, int count) {
    const float x = unitValue(v) * static_cast<float>(count - 1) + 0.5f;
    const int i = static_cast<int>(x);
    return i < count - 1 ? i : count - 1;
}

} // namespace Rux::Vy

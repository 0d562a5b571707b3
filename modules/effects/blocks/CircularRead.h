#pragma once
// Fractional read from a circular history with a box-filter window: twice
// the mean of the linear interpolant over [f, f + w] after position x. Pitch
// shifters read with w = (speed + 1) / 2 so that a faster read head smooths
// over the span it skips.

#include <cmath>
#include <cstdint>

namespace Rux::Vy {

// position x (samples behind base), window width w in 0..1, base index b,
// values[0..lastIndex] plus two guard values after lastIndex (copies of
// values[0] and values[1]). The index b + trunc(x) wraps once past lastIndex;
// positions outside the buffer (negative, not finite, or more than one turn
// ahead) are folded into it so the read never leaves values.
inline float interpolateCircularSmoothed(float x, float w, int32_t b, const float* values, int32_t lastIndex) {
    if (!(std::fabs(x) < 1.0e9f)) x = 0.0f;
    const auto i = static_cast<int32_t>(x);
    const float f = x - static_cast<float>(i);
    int32_t k = b + i;
    if (k > lastIndex) k -= lastIndex + 1;
    if (k < 0 || k > lastIndex) {
        const int32_t span = lastIndex + 1;
        k %= span;
        if (k < 0) k += span;
    }
    const float y0 = values[k];
    const float y1 = values[k + 1];
    const float y2 = values[k + 2];
    if (f + w > 1.0f) return (2.0f - w) * y1 + (1.0f - f) * y0 + (f + w - 1.0f) * y2;
    return 2.0f * (y0 + (f + 0.5f * w) * (y1 - y0));
}

} // namespace Rux::Vy

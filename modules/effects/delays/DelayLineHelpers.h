#pragma once
// Small pieces the delays' block loops share: the one-pole corner below the
// Nyquist frequency (of the shared coefficients), the read position of an interleaved stereo line, the
// read of a crossfading stereo tap, and the per-frame step of a value that
// glides to its target over a block.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "modules/effects/kernels/FilterCoefficients.h"

namespace Rux::Vy::delayline {

using Rux::Vy::onePoleBelowNyquist;

// The cell offset cells behind write on a line of length cells.
inline int32_t readStart(int32_t write, int32_t offset, int32_t length) {
    int32_t p = write - offset;
    if (p < 0) p += length;
    return p;
}

// The next frame's cell of a stereo line that interleaves left and right.
inline int32_t advanceFrame(int32_t p, int32_t length) {
    p += 2;
    return p >= length ? p - length : p;
}

// One frame of a stereo tap that may be crossfading from its old read
// position to a new one: the old position's samples, moved towards the new
// position's by the growing crossfade, and every position one frame on.
template <bool Fading>
inline void readCrossfadingTap(const float* line, int32_t length, int32_t& oldL, int32_t& oldR, int32_t& newL,
                               int32_t& newR, float& position, float step, float& left, float& right) {
    left = line[oldL];
    right = line[oldR];
    if constexpr (Fading) {
        position += step;
        left += (line[newL] - left) * position;
        right += (line[newR] - right) * position;
        newL = advanceFrame(newL, length);
        newR = advanceFrame(newR, length);
    }
    oldL = advanceFrame(oldL, length);
    oldR = advanceFrame(oldR, length);
}

// A glide of one block: the per-frame step, 0 with the value at its target
// once the step is below 1e-6.
inline float glideStep(float target, float& current, float smoothing) {
    const float step = (target - current) * smoothing;
    if (!(std::fabs(step) >= 1.0e-6f)) {
        current = target;
        return 0.0f;
    }
    return step;
}

} // namespace Rux::Vy::delayline

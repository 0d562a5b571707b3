#pragma once
// In-place radix-2 complex FFT over interleaved (re, im) floats, with an
// optional phase change of the lower half before an inverse transform (the
// spectral effect's stereo spread). Neither direction scales: forward then
// inverse returns n times the input. Used by the spectral effect's framer and
// by the chord display (forward, 2048 points, no phase change).

#include <cstdint>

namespace Rux::Vy {

// Transforms n complex values (2n floats) in place; n must be a power of two
// (other sizes, and n below 1, leave the data alone). inverse false is the
// forward transform (exponent sign minus), true the inverse (sign plus).
// Only for an inverse transform with a non-null phase table and phaseScale
// above 0: each bin of the first half whose float index i satisfies
// phaseStart < i < n is turned by phaseScale x phaseTable[i] radians before
// the transform (magnitude kept). The phase table then holds n floats.
void complexFft(float* data, int32_t n, bool inverse, const float* phaseTable = nullptr, float phaseScale = 0.0f,
                int32_t phaseStart = 0);

} // namespace Rux::Vy

#pragma once
// The ring update of a band-limited step (see VorlaOscillator::insertStep),
// built twice: in the plain oscillator code and, for AVX2, in the four-lane
// kernels. It is static: each file keeps its own copy, built with its own
// instruction set, and no copy can stand in for the other at link time.

#include <cstdint>

namespace Rux::Vy::stepKernel {

// ring[k] += fb * rowA[k] + fa * rowB[k] for the 16 ring slots.
static inline void addStep(double* __restrict ring, const double* __restrict rowA, const double* __restrict rowB,
                           double fa, double fb) {
    for (int k = 0; k < 16; ++k) ring[k] += fb * rowA[k] + fa * rowB[k];
}

// Rows of the step table as insertStep reads them: row j (0..64) holds the 16
// entries j, j + 64, .., j + 960 twice over, 32 values a row.
constexpr int kRowLength = 32;
constexpr int kOversampling = 64;

// A step of amplitude a that happened t samples ago (0..1), added to the ring
// whose next slot to be read is ringPosition (0..15).
static inline void insertStep(double* __restrict ring, int32_t ringPosition, const double* rows, double t,
                              double a) {
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    if (!(t == t)) t = 0.0;
    const double u = t * kOversampling;
    int j = static_cast<int>(u);
    if (j > kOversampling) j = kOversampling;
    const double fa = (u - j) * a;
    const double fb = a - fa;
    // Ring slot k is n = k - ringPosition (mod 16) samples ahead and takes
    // table entries j + 64 n and j + 1 + 64 n.
    const double* rowA = rows + j * kRowLength + (16 - ringPosition);
    addStep(ring, rowA, rowA + kRowLength, fa, fb);
}

}  // namespace Rux::Vy::stepKernel

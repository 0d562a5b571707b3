#pragma once
// The ring update of a band-limited step (see VorlaOscillator::insertStep),
// built twice: in the plain oscillator code and, for AVX2, in the four-lane
// kernels. It is static: each file keeps its own copy, built with its own
// instruction set, and no copy can stand in for the other at link time.

namespace Rux::Vy::stepKernel {

// ring[k] += fb * rowA[k] + fa * rowB[k] for the 16 ring slots.
static inline void addStep(double* __restrict ring, const double* __restrict rowA, const double* __restrict rowB,
                           double fa, double fb) {
    for (int k = 0; k < 16; ++k) ring[k] += fb * rowA[k] + fa * rowB[k];
}

}  // namespace Rux::Vy::stepKernel

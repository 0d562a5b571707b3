#pragma once
// The per-sample operation of the two-branch all-pass low-pass
// (ParallelAllpassFilter of the shared filter records): one step in double
// precision returning the band below the cut-off, and the power-complementary
// band above it read from the record right after the step.

#include "engine/dsp/Filters.h"

namespace Rux::Vy {

// One step on 0.5 x input + bias; the low band as a float.
inline float processParallelAllpass(ParallelAllpassFilter& filter, float x) {
    return static_cast<float>(filter.tick(static_cast<double>(x)));
}

// The high band of the latest step: branch A output minus branch B output.
inline float parallelAllpassHighBand(const ParallelAllpassFilter& filter) {
    return static_cast<float>(filter.y1A - filter.b);
}

} // namespace Rux::Vy

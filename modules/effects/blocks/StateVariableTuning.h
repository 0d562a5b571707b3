#pragma once
// Tuning of the state-variable filter record (StateVariableFilter of the
// shared filter records keeps the mode and the routing nodes): the
// frequency term f with its high-frequency warp, the feedback term f2, the
// damping bound and f limited to 1. Owners keep one tuning next to their
// filter and run their own per-sample step from it.

#include <cstdint>

namespace Rux::Vy {

struct StateVariableTuning {
    float f = 0.0f;
    float f2 = 0.0f;
    float dampingBound = 1.5f;
    float limitedF = 0.0f;  // min(f, 1)
};

// Tunes for x, a fraction of the Nyquist frequency, in the filter's mode;
// returns the limited f.
float setStateVariableFrequency(StateVariableTuning& tuning, int32_t mode, float x);

} // namespace Rux::Vy

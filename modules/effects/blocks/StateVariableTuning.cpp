/*
 * Computes the state-variable filter tuning from a cut-off fraction: a warped frequency term, a
 * damping bound that tightens once the warped term passes 0.75, and the feedback term f2 derived
 * from both.
 */
#include "modules/effects/blocks/StateVariableTuning.h"

#include <algorithm>
#include <numbers>

namespace Rux::Vy {

float setStateVariableFrequency(StateVariableTuning& tuning, int32_t mode, float x) {
    float w = std::numbers::pi_v<float> * x;
    // Below 2.5 the cubic pulls w down; for x = 0.5 this gives 1.571 - 0.161 = 1.410. From 2.5 up,
    // a constant 0.65 is taken off instead.
    if (w < 2.5f)
        w -= 0.0416f * w * w * w;
    else
        w -= 0.65f;
    float bound = 1.5f;
    if (w > 0.75f) {
        const float b = std::min(w - 0.75f, 1.0f);
        const float towards = (mode == 0 || mode == 1) ? 0.72f : 0.25f;
        bound = 1.5f + (towards - 1.5f) * b;
        const float limit = 1.95f - 0.8f * bound;
        if (w > limit) w = limit;
    }
    tuning.dampingBound = bound;
    tuning.f = w;
    float f2 = w;
    if (mode <= 2 && bound > 1.0f) {
        if (mode == 0)
            f2 = (2.1f - 1.1f * bound) * w;
        else if (mode >= 1)
            f2 = (1.5f - 0.5f * bound) * w;
    }
    tuning.f2 = f2;
    tuning.limitedF = std::min(w, 1.0f);
    return tuning.limitedF;
}

} // namespace Rux::Vy

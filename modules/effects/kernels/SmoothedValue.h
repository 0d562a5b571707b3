#pragma once
// A glided quantity of an effect: the control side writes the target, the
// audio thread moves the current value towards it one step per frame. At
// every block start the step is (target - current) x the smoothing step;
// a step below 1e-6 in magnitude snaps the value to its target.

#include <atomic>
#include <cmath>

namespace Rux::Vy {

inline constexpr float kGlideSnap = 0.000001f;

struct SmoothedValue {
    std::atomic<float> target{0.0f};
    float current = 0.0f;
    float increment = 0.0f;

    void setTarget(float value) { target.store(value, std::memory_order_relaxed); }
    float getTarget() const { return target.load(std::memory_order_relaxed); }

    // Current value at the target, no glide.
    void snap() {
        current = getTarget();
        increment = 0.0f;
    }

    // Block start: computes the per-frame increment. True while the value moves.
    bool beginBlock(float smoothingStep) {
        const float goal = getTarget();
        increment = (goal - current) * smoothingStep;
        if (!(std::fabs(increment) >= kGlideSnap)) {
            current = goal;
            increment = 0.0f;
            return false;
        }
        return true;
    }

    // One frame: moves by the increment and returns the new value.
    float next() {
        current += increment;
        return current;
    }
};

} // namespace Rux::Vy

#pragma once
// A positive design value of a filter (a cutoff, a centre frequency, a peak
// gain) that the audio side moves to a new setting on a log scale in steps
// of kStep samples, with an exponential time constant, rather than at once:
// filter states carried across a large jump of their design ring far above
// full scale, while the small steps of a glide leave them consistent.
//
// Audio side only (prepare included); the owner redesigns its filter from
// value() after each step that moved it.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Rux::Vy {

class LogGlide {
public:
    static constexpr int32_t kStep = 16;

    // floor: the lowest value glided to (the filter's own lower bound).
    explicit LogGlide(float floor = 1e-6f, float value = 1.0f) : floor_(floor), value_(std::max(value, floor)) {}

    // The time constant in seconds at sampleRate.
    void setTime(float seconds, float sampleRate) {
        coefficient_ = 1.0f - std::exp(-static_cast<float>(kStep) / (seconds * sampleRate));
    }

    // The value jumps to target (prepare, silent output).
    void snap(float target) { value_ = std::max(target, floor_); }

    // One step toward target covering `frames` samples (kStep or fewer at a
    // piece's end). False when the value already sat on the target, so the
    // owner's glide may end.
    bool advance(float target, int32_t frames) {
        target = std::max(target, floor_);
        const float ratio = target / value_;
        if (std::fabs(ratio - 1.0f) < 1e-3f) {
            const bool moved = value_ != target;
            value_ = target;
            return moved;
        }
        const float step = frames >= kStep ? coefficient_
                                           : coefficient_ * static_cast<float>(frames) / static_cast<float>(kStep);
        value_ *= std::pow(ratio, step);
        return true;
    }

    float value() const { return value_; }

private:
    float floor_;
    float value_;
    float coefficient_ = 1.0f;
};

} // namespace Rux::Vy

#pragma once
// A filter cut-off (a fraction of the Nyquist frequency) that glides to a
// moved setting on a log scale, in steps of a few samples, rather than
// jumping: filter states carried across a large jump of the design ring far
// above full scale. The glide time is the family's smoothing time of the band
// gains (the smoothing step of 32 / sample rate), so a cut-off and a gain
// moved together arrive together.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Rux::Vy {

class CutoffGlide {
public:
    // Samples between two designs while gliding.
    static constexpr int32_t kStep = 16;
    static constexpr float kTime = 1.0f / 32.0f;

    // minimum: the lowest cut-off the filter itself accepts (a glide on a log
    // scale needs a positive value).
    void prepare(float sampleRate, float minimum) {
        minimum_ = minimum;
        coefficient_ = 1.0f - std::exp(-static_cast<float>(kStep) / (kTime * sampleRate));
    }

    // The applied cut-off jumps to target.
    void snap(float target) {
        applied_ = target_ = std::max(target, minimum_);
        countdown_ = 0;
    }

    void setTarget(float target) { target_ = std::max(target, minimum_); }
    bool moving() const { return applied_ != target_; }
    float applied() const { return applied_; }

    // Called before each sample while moving(): true when the applied cut-off
    // has just changed, so the filter is designed again. frames: the samples
    // left in the block (a shorter last step glides by its share).
    bool advance(int32_t frames) {
        if (countdown_ > 0) {
            --countdown_;
            return false;
        }
        const int32_t n = std::min(kStep, frames);
        countdown_ = n - 1;
        const float ratio = target_ / applied_;
        if (std::fabs(ratio - 1.0f) < 1e-3f) {
            applied_ = target_;
            countdown_ = 0;
        } else {
            const float step = n >= kStep ? coefficient_ : coefficient_ * static_cast<float>(n) / kStep;
            applied_ *= std::pow(ratio, step);
        }
        return true;
    }

private:
    float minimum_ = 0.0004f;
    float coefficient_ = 1.0f;
    float applied_ = 0.5f;
    float target_ = 0.5f;
    int32_t countdown_ = 0;
};

} // namespace Rux::Vy

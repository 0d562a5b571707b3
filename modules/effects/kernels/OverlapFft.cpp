#include "modules/effects/kernels/OverlapFft.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/ComplexFft.h"

namespace Rux::Vy {

void OverlapFFT::init() {
    if (size_ != kSize) {
        size_ = kSize;
        window_ = std::make_unique<float[]>(static_cast<size_t>(kSize));
        const double scale = 0.7071f / std::sqrt(static_cast<double>(kSize));
        for (int32_t i = 0; i < kSize; ++i)
            window_[static_cast<size_t>(i)] =
                static_cast<float>(scale * (1.0 - std::cos(2.0 * 3.14159265358979323846 * i / kSize)));
        for (auto& f : frames_) f = std::make_unique<float[]>(static_cast<size_t>(2 * kSize));
    }
    frameCount_ = kFrames;
    for (int32_t k = 0; k < 4; ++k) {
        std::fill_n(frames_[k].get(), 2 * kSize, 0.0f);
        positions_[k] = k * kSize / 3;
    }
}

void OverlapFFT::process(const float* const* inputs, float* const* outputs, int32_t count) {
    if (size_ == 0 || !inputs || !inputs[0]) return;
    const float* in = inputs[0];
    float* out0 = outputs ? outputs[0] : nullptr;
    float* out1 = outputs ? outputs[1] : nullptr;
    const float* w = window_.get();
    for (int32_t t = 0; t < count; ++t) {
        const float x = in[t];
        float y = 0.0f;
        for (int32_t f = 0; f < frameCount_; ++f) {
            float* frame = frames_[f].get();
            int32_t j = positions_[f];
            y += w[j] * frame[2 * j];
            frame[2 * j] = w[j] * x;
            frame[2 * j + 1] = 0.0f;
            if (++j >= size_) {
                complexFft(frame, size_, false);
                processSpectrum(frame, size_);
                complexFft(frame, size_, true, phaseTable, phaseScale.load(std::memory_order_relaxed),
                           phaseStartIndex.load(std::memory_order_relaxed));
                j = 0;
            }
            positions_[f] = j;
        }
        if (out0) out0[t] = y;
        if (out1) out1[t] = y;
    }
}

} // namespace Rux::Vy

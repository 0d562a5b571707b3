/*
 * Runs three overlapping frames over a mono input, each moving one sample per input sample: the
 * output takes the windowed value the last inverse transform left at the frame's position, then
 * the windowed input replaces it. When a frame fills, it is transformed, handed to
 * processSpectrum, phase-turned and transformed back in place, and its contents become the output
 * read over the next kSize samples.
 */
#include "modules/effects/kernels/OverlapFft.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/ComplexFft.h"

namespace Rux::Vy {

void OverlapFFT::init() {
    if (size_ != kSize) {
        size_ = kSize;
        window_ = std::make_unique<float[]>(static_cast<size_t>(kSize));
        // A Hann window scaled by 0.7071 / sqrt(kSize), applied once to the input and once to the
        // output.
        const double scale = 0.7071f / std::sqrt(static_cast<double>(kSize));
        for (int32_t i = 0; i < kSize; ++i)
            window_[static_cast<size_t>(i)] =
                static_cast<float>(scale * (1.0 - std::cos(2.0 * 3.14159265358979323846 * i / kSize)));
        for (auto& f : frames_) f = std::make_unique<float[]>(static_cast<size_t>(2 * kSize));
        turnCos_ = std::make_unique<float[]>(static_cast<size_t>(kSize));
        turnSin_ = std::make_unique<float[]>(static_cast<size_t>(kSize));
        // A negative scale makes turnPhases rebuild its sine and cosine tables on first use.
        turnScale_ = -1.0f;
    }
    frameCount_ = kFrames;
    for (int32_t k = 0; k < 4; ++k) {
        std::fill_n(frames_[k].get(), 2 * kSize, 0.0f);
        // Only the first frameCount_ positions are used: at kSize 2048 the frames start 0, 682 and
        // 1365 samples in, so one fills about every 683 samples.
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
            // Reading before writing delays each sample by exactly one frame length.
            y += w[j] * frame[2 * j];
            frame[2 * j] = w[j] * x;
            frame[2 * j + 1] = 0.0f;
            if (++j >= size_) {
                complexFft(frame, size_, false);
                processSpectrum(frame, size_);
                turnPhases(frame);
                complexFft(frame, size_, true);
                j = 0;
            }
            positions_[f] = j;
        }
        if (out0) out0[t] = y;
        if (out1) out1[t] = y;
    }
}

void OverlapFFT::turnPhases(float* frame) {
    const float scale = phaseScale.load(std::memory_order_relaxed);
    if (!phaseTable || !(scale > 0.0f)) return;
    if (scale != turnScale_) {
        turnScale_ = scale;
        for (int32_t i = 0; i < size_; i += 2) {
            const float a = scale * phaseTable[i];
            turnCos_[static_cast<size_t>(i)] = std::cos(a);
            turnSin_[static_cast<size_t>(i)] = std::sin(a);
        }
    }
    const int32_t start = phaseStartIndex.load(std::memory_order_relaxed);
    // Float indices at or below start are left alone, and only even ones, one per complex bin, are
    // turned: start 0 leaves bin 0 as it is.
    for (int32_t i = std::max(start + 1, 0); i < size_; ++i) {
        if (i & 1) continue;
        const float re = frame[i];
        const float im = frame[i + 1];
        const float c = turnCos_[static_cast<size_t>(i)];
        const float s = turnSin_[static_cast<size_t>(i)];
        frame[i] = re * c - im * s;
        frame[i + 1] = re * s + im * c;
    }
}

} // namespace Rux::Vy

#pragma once
// Overlap-add spectral framing: three staggered Hann-windowed frames of 2048
// samples; each full frame is transformed, handed to processSpectrum,
// transformed back (with the owner's optional phase change) and added into
// the output with the same window. The output is the input delayed by
// exactly 2048 samples; with an untouched spectrum its gain is about 2.25,
// which owners scale themselves.

#include <atomic>
#include <cstdint>
#include <memory>

namespace Rux::Vy {

class OverlapFFT {
public:
    static constexpr int32_t kSize = 2048;
    static constexpr int32_t kFrames = 3;

    OverlapFFT() = default;
    virtual ~OverlapFFT() = default;
    OverlapFFT(const OverlapFFT&) = delete;
    OverlapFFT& operator=(const OverlapFFT&) = delete;

    // Allocates on first use, then clears the frames and staggers them at
    // 0, 682 and 1365. Not for the audio thread the first time.
    void init();

    // count samples of inputs[0] in; the same count to outputs[0] and
    // outputs[1] (either may be null). Allocates nothing.
    void process(const float* const* inputs, float* const* outputs, int32_t count);

    // Called with a frame right after its forward transform (n complex values).
    virtual void processSpectrum(float* frame, int32_t n) = 0;

    int32_t size() const { return size_; }
    const float* window() const { return window_.get(); }

    // The inverse transform's phase change: table of kSize radians (owned by
    // the caller, set before init; null for none), scale and start float
    // index (either may change from the control side while process runs).
    const float* phaseTable = nullptr;
    std::atomic<float> phaseScale{0.0f};
    std::atomic<int32_t> phaseStartIndex{0};

private:
    // The phase change before the inverse transform, as a rotation of each
    // bin by scale x table (the same as complexFft's, with the sines and
    // cosines kept until the scale changes).
    void turnPhases(float* frame);

    int32_t size_ = 0;
    std::unique_ptr<float[]> turnCos_, turnSin_;
    float turnScale_ = -1.0f;
    int32_t frameCount_ = 0;
    std::unique_ptr<float[]> window_;
    std::unique_ptr<float[]> frames_[4];
    int32_t positions_[4] = {};
};

} // namespace Rux::Vy

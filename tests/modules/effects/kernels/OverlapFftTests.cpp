// The overlap framer with an untouched spectrum: a pure delay of 2048 samples
// with the gain of three squared windows.

#include <gtest/gtest.h>

#include <vector>

#include "modules/effects/kernels/OverlapFft.h"

namespace {

struct TransparentFramer : Rux::Vy::OverlapFFT {
    int32_t frames = 0;
    void processSpectrum(float*, int32_t) override { ++frames; }
};

TEST(OverlapFFT, UnitImpulseComesOutAt2048WithTheWindowsGain) {
    TransparentFramer framer;
    framer.init();
    const int32_t n = 6144;
    std::vector<float> in(static_cast<size_t>(n), 0.0f), out0(static_cast<size_t>(n)), out1(static_cast<size_t>(n));
    in[0] = 1.0f;
    const float* inputs[1] = {in.data()};
    float* outputs[2] = {out0.data(), out1.data()};
    // In uneven pieces: the framing does not depend on the block size.
    for (int32_t at = 0; at < n;) {
        const int32_t count = std::min(n - at, 97);
        const float* pieceIn[1] = {inputs[0] + at};
        float* pieceOut[2] = {outputs[0] + at, outputs[1] + at};
        framer.process(pieceIn, pieceOut, count);
        at += count;
    }
    EXPECT_EQ(out0, out1);
    for (int32_t i = 0; i < n; ++i) {
        if (i == 2048) {
            EXPECT_NEAR(out0[static_cast<size_t>(i)], 2.25f, 0.01f);
        } else {
            ASSERT_NEAR(out0[static_cast<size_t>(i)], 0.0f, 1e-6f) << i;
        }
    }
    // About one transform per 682 samples.
    EXPECT_NEAR(framer.frames, n / 682, 1);
}

} // namespace

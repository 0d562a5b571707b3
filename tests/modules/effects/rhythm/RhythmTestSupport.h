#pragma once
// Signals and measurements shared by the rhythm effect tests.

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/modules/effects/EffectRig.h"

namespace rux::test {

// The effect rig with a song position that moves on with every block.
struct RhythmRig : EffectRig {
    RhythmRig(CreateFunction create, float sampleRate, int32_t blockSize, double tempo = 120.0, bool withParent = false)
        : EffectRig(create, sampleRate, blockSize, tempo, withParent) {
        advance = true;
    }
};

inline StereoSignal constantSignal(size_t frames, float value) {
    StereoSignal s(frames);
    std::fill(s.left.begin(), s.left.end(), value);
    std::fill(s.right.begin(), s.right.end(), value);
    return s;
}

// A slow rise (both channels), so that the read position of a tap shows in
// the value it outputs.
inline StereoSignal rampSignal(size_t frames, float perSample) {
    StereoSignal s(frames);
    for (size_t i = 0; i < frames; ++i) s.left[i] = s.right[i] = perSample * static_cast<float>(i);
    return s;
}

inline float rmsOf(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return to > from ? static_cast<float>(std::sqrt(sum / static_cast<double>(to - from))) : 0.0f;
}

inline float maxDifference(const std::vector<float>& a, size_t aFrom, const std::vector<float>& b, size_t bFrom,
                           size_t count) {
    float m = 0.0f;
    for (size_t i = 0; i < count; ++i) m = std::max(m, std::fabs(a[aFrom + i] - b[bFrom + i]));
    return m;
}

} // namespace rux::test

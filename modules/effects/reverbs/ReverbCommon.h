#pragma once
// What the algorithmic reverbs share: the cubic one-pole coefficient of
// their input filters and damping, a ramp whose target the caller may hold
// at 0 for a block, and the next-wrap walk of a line whose positions all
// count down together.

#include <cmath>
#include <cstdint>

namespace Rux::Vy {

// One-pole low-pass coefficient for x = f / sample rate: a cubic
// approximation of 1 - e^(-2 pi x). x is limited to the Nyquist frequency
// (0.5, coefficient 0.929): above about 0.75 the cubic passes 2 and the
// filter would grow without bound, which a 20 kHz corner reaches at rates
// below 27 kHz. From 40 kHz up no corner of the tables gets near it.
inline float reverbOnePole(float x) {
    x = x < 0.5f ? (x > 0.0f ? x : 0.0f) : 0.5f;
    return x * (6.2831855f + 17.7f * x * (x - 1.0f));
}

// A gain moved once per block: increment = (target - current) x step,
// snapped below 1e-6.
struct ReverbRamp {
    float current = 0.0f;
    float increment = 0.0f;

    void begin(float target, float step) {
        increment = (target - current) * step;
        if (!(std::fabs(increment) >= 0.000001f)) {
            current = target;
            increment = 0.0f;
        }
    }
    float next() { return current += increment; }
};

// Positions p[0..count-1] in one circular line, in increasing circular order
// from p[0]; all move down by one per frame. Only the position that falls
// below 0 first is tested (the marker); it wraps to the line's last index and
// the marker moves on in circular order. Equal positions wrap in the same
// frame, so the test repeats while the marked position is below 0.
template <int32_t Count>
struct ReverbWrapWalk {
    int32_t p[Count] = {};
    int32_t marker = 0;
    int32_t used = Count;  // positions in use (a prefix of p)

    // The marker on the smallest position (the earlier one on equal values).
    void markSmallest() {
        marker = 0;
        for (int32_t k = 1; k < used; ++k)
            if (p[k] < p[marker]) marker = k;
    }
    void step(int32_t wrapLimit) {
        for (int32_t k = 0; k < used; ++k) --p[k];
        for (int32_t guard = 0; guard < used && p[marker] < 0; ++guard) {
            p[marker] = wrapLimit;
            marker = marker + 1 < used ? marker + 1 : 0;
        }
    }
};

// a[0..n-1] . b[0..n-1] with eight partial sums (vectorised).
inline float reverbDot(const float* a, const float* b, int32_t n) {
    float partial[8] = {};
    int32_t c = 0;
    for (; c + 8 <= n; c += 8)
        for (int32_t k = 0; k < 8; ++k) partial[k] += a[c + k] * b[c + k];
    float sum = 0.0f;
    for (; c < n; ++c) sum += a[c] * b[c];
    for (float p : partial) sum += p;
    return sum;
}

} // namespace Rux::Vy

#pragma once
// Coefficients shared by the effect modules: the one-pole low-pass
// approximation of 1 - e^(-2 pi x) and the bilinear first-order form for
// filters given as a fraction of the Nyquist frequency.

#include <cmath>
#include <numbers>

#include "engine/dsp/DesignRange.h"

namespace Rux::Vy {

// Coefficient of y += (input - y) x c for a low-pass at frequency (Hz);
// the high-pass output is the input minus y.
inline float onePoleCoefficient(float frequency, float sampleRate) {
    const float x = frequency / sampleRate;
    checkDesignFraction(2.0 * x);
    return x * (6.2831855f + 17.7f * (x * x - x));
}

// The same for a corner held at the design ceiling below the Nyquist
// frequency, for frequency laws that reach it at low sample rates.
inline float onePoleBelowNyquist(float frequency, float sampleRate) {
    return onePoleCoefficient(designFrequency(frequency, sampleRate), sampleRate);
}

// High-cut rows: a normalised value above 0.99 opens the filter (c = 1).
inline float highCutCoefficient(float normalised, float frequency, float sampleRate) {
    return normalised > 0.99f ? 1.0f : onePoleCoefficient(frequency, sampleRate);
}

struct BilinearFirstOrder {
    float k;         // pole, also the all-pass coefficient
    float lowGain;   // (1 - k) / 2
    float highGain;  // (1 + k) / 2
};

// First-order design at a fraction of the Nyquist frequency.
inline BilinearFirstOrder bilinearFirstOrder(float fractionOfNyquist) {
    checkDesignFraction(fractionOfNyquist);
    const double t = std::numbers::pi / 2.0 * static_cast<double>(fractionOfNyquist);
    const double k = (std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t));
    return {static_cast<float>(k), static_cast<float>((1.0 - k) * 0.5), static_cast<float>((1.0 + k) * 0.5)};
}

} // namespace Rux::Vy

#pragma once
// The range of filter designs. Designs are made below the Nyquist frequency:
// a design function asked for a frequency at or beyond it counts the request
// here (the effect checks read the count), and modules whose frequency laws
// can reach it at low sample rates hold their designs at the design ceiling.

#include <algorithm>
#include <cstdint>

namespace Rux::Vy {

// The highest design frequency, as a fraction of the Nyquist frequency, that
// a module uses where its setting would reach the Nyquist frequency.
inline constexpr float kDesignCeiling = 0.9f;

// Counts one design request at or beyond the Nyquist frequency (or not a number).
void countDesignBeyondNyquist();

// Design requests at or beyond the Nyquist frequency since the program started.
uint32_t designsBeyondNyquist();

// Checks a design frequency given as a fraction of the Nyquist frequency.
inline void checkDesignFraction(double fractionOfNyquist) {
    if (!(fractionOfNyquist < 1.0)) countDesignBeyondNyquist();
}

// A fraction of the Nyquist frequency held at the design ceiling.
inline float designFraction(float fractionOfNyquist) {
    return fractionOfNyquist < kDesignCeiling ? fractionOfNyquist : kDesignCeiling;
}

// A frequency in Hz held at the design ceiling of the sample rate.
inline float designFrequency(float hz, float sampleRate) {
    return std::min(hz, 0.5f * kDesignCeiling * sampleRate);
}

} // namespace Rux::Vy

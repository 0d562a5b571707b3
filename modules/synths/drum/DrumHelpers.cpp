/*
 * Builds the two wave tables at compile time and holds the out-of-line set-up for the partial
 * oscillator, knee clipper, ladder filter and biquad. Each of the wave's first two quarters comes
 * from its own polynomial, and the second half mirrors the first. The cubed table is derived from
 * that wave. The set-up functions turn user-range settings into the coefficients that the header's
 * inline per-sample kernels read.
 */
#include "modules/synths/drum/DrumHelpers.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Rux::Vy {

namespace {

// The rising quarter and the falling quarter of the wave's first half.
constexpr double drumWaveRise(double x) { return (32.0 * x + 8.0 * x * x - 28.0 * x * x * x + 10.0 * x * x * x * x - x * x * x * x * x) / 21.0; }
// At 0 this gives 0 and at 1 it gives 1, matching the rising quarter at the 2500 join.
constexpr double drumWaveFall(double x) { return (32.0 * x - 12.0 * x * x * x + x * x * x * x * x) / 21.0; }

constexpr std::array<float, kDrumWaveLength> drumWaveFormula() {
    std::array<float, kDrumWaveLength> t{};
    // Entries 0..2500 run from 0 down to -1, since the rise polynomial goes from 0 at x = 0 to
    // 21/21 = 1 at x = 1.
    for (int32_t i = 0; i <= 2500; ++i) t[static_cast<size_t>(i)] = static_cast<float>(-drumWaveRise(i / 2500.0));
    for (int32_t i = 2500; i <= 5000; ++i) t[static_cast<size_t>(i)] = static_cast<float>(-drumWaveFall((5000 - i) / 2500.0));
    // Second half mirrors the first: t[7500] = -t[2500] = +1.
    for (int32_t i = 5001; i < kDrumWaveLength; ++i) t[static_cast<size_t>(i)] = -t[static_cast<size_t>(kDrumWaveLength - i)];
    return t;
}

constexpr std::array<float, kDrumWaveLength + 16> drumWaveCubeFormula() {
    const std::array<float, kDrumWaveLength> wave = drumWaveFormula();
    std::array<float, kDrumWaveLength + 16> t{};
    // The 16 entries past the cycle remain zero from value initialisation.
    for (size_t i = 0; i < wave.size(); ++i) t[i] = wave[i] * wave[i] * wave[i];
    return t;
}


} // namespace

// constinit forces the table to be built at compile time, and alignas places it on a 64-byte
// boundary.
alignas(64) constinit const std::array<float, kDrumWaveLength> kDrumWaveTable = drumWaveFormula();
alignas(64) constinit const std::array<float, kDrumWaveLength + 16> kDrumWaveCubeTable = drumWaveCubeFormula();

void DrumPartialOscillator::wrapPhases() {
    for (float* p : {&x, &y, &z}) {
        // For example, 2.3 becomes 0.3 and -0.25 becomes 0.75. A tiny negative such as -1e-9
        // rounds to exactly 1.0, so w < 1 fails and the phase resets to 0, as it does for NaN and
        // infinities.
        const float w = *p - std::floor(*p);
        *p = std::isfinite(w) && w < 1.0f ? w : 0.0f;
    }
}

void DrumKneeClipper::setup(float kneeWidth, float gain) {
    // The width is floored at 1e-4 for the divisions, but knee keeps the raw width.
    const float h = kneeWidth < 1e-4f ? 1e-4f : kneeWidth;
    knee = kneeWidth;
    // The quadratic c0 d² + c1 d + c2 equals 1 - h at d = 1 - h and 1 at d = 1 + h, so it joins
    // the linear part and the hard limit. With h = 0.2, d = 0.8 gives 0.8 and d = 1.2 gives 1.
    c0 = -0.25f / h;
    c1 = (1.0f / h + 1.0f) * 0.5f;
    c2 = (2.0f - h - 1.0f / h) * 0.25f;
    positiveGain = negativeGain = gain;
}

void DrumLadderFilter::setup(float rateScaleA, int32_t tapIndex, float cutoff, float resonanceR, float envelopeSpeed,
                             float depth, bool monoFlag, float mixM) {
    rateScale = rateScaleA > 1.0f ? rateScaleA : 1.0f;
    logRateScale = std::log(rateScale);
    // The cutoff relative to the rate scale is exp(logCutoff) = 23.37 e^(8c) / A, because e^3.1514
    // ≈ 23.37.
    logCutoff = 8.0f * cutoff + 3.1514f - logRateScale;
    // Tap is clamped to 0..5.
    tap = tapIndex < 0 ? 0 : tapIndex > 5 ? 5 : tapIndex;
    mono = monoFlag;
    inputGain = 0.3166f;
    resonance = 1.06f * resonanceR;
    std::memset(stage, 0, sizeof stage);
    std::memset(previous, 0, sizeof previous);
    envelope = 1.0f;
    gate = true;
    // This is 1 - exp(-e^(6-8s) / A), so a larger speed gives a smaller coefficient and a slower
    // envelope.
    envelopeCoefficient = 1.0f - std::exp(-std::exp(6.0f - 8.0f * envelopeSpeed) / rateScale);
    envelopeDepth = depth;
    mix = mixM;
    // The dither changes sign each frame in processFrame.
    dither = 1e-8f;
    g = k = 0.0f;
}

void DrumLadderFilter::updateCoefficients() {
    float o = std::exp(envelopeDepth * envelope + logCutoff);
    // The relative cutoff is capped at 0.5, and NaN is caught here too.
    if (!(o < 0.5f)) o = 0.5f;
    g = ((1.0f - o) * 0.8f + 1.0f) * o;
    const float u = (o - 0.366f) * (o - 0.366f);
    k = ((20.0f * u + 7.0f) * u + 2.5f) * ((1.0f - o) * resonance);
}

// The low-pass and high-pass are the cookbook forms normalised by a0 = 1 + alpha. The default case
// is a first-order high-pass with kk = tan(pi/4 - w/2).
void DrumBiquad::design(int32_t type, float frequency, float q, float samplePeriod) {
    // Kept below the Nyquist frequency: above it the sections would be unstable.
    const float nyquistGuard = samplePeriod > 0.0f ? 0.49f / samplePeriod : 0.0f;
    // Negative or NaN frequency becomes 0. A period of 0 or less makes the guard 0, which forces
    // the frequency to 0 as well.
    if (!(frequency > 0.0f)) frequency = 0.0f;
    if (frequency > nyquistGuard) frequency = nyquistGuard;
    const float w = kDrumTwoPi * frequency * samplePeriod;
    const float cw = std::cos(w);
    // Q is floored at 1e-3.
    const float qq = q > 1e-3f ? q : 1e-3f;
    const float alpha = std::sin(w) * 0.5f / qq;
    const float n = 1.0f / (1.0f + alpha);
    switch (type) {
    case 1:
        b0 = b2 = (1.0f - cw) * 0.5f * n;
        b1 = (1.0f - cw) * n;
        a1 = -2.0f * cw * n;
        a2 = (1.0f - alpha) * n;
        break;
    case 2:
        b0 = b2 = (1.0f + cw) * 0.5f * n;
        b1 = -(1.0f + cw) * n;
        a1 = -2.0f * cw * n;
        a2 = (1.0f - alpha) * n;
        break;
    default: {
        const float kk = std::sin(0.785398163f - w * 0.5f) / std::sin(0.785398163f + w * 0.5f);
        b0 = (kk + 1.0f) * 0.5f;
        b1 = -(kk + 1.0f) * 0.5f;
        a1 = -kk;
        b2 = a2 = 0.0f;
        break;
    }
    }
    // Every redesign clears the state, so changing coefficients restarts the section.
    s1 = s2 = 0.0f;
}

} // namespace Rux::Vy

#pragma once
// The small synthesis kit the drum synthesizer's layers share: one stored
// wave cycle read by phase, a three-partial oscillator, a looped reader of a
// 16-bit recording used as a modulation source, a triangle oscillator, two
// shapers, a four-stage ladder filter with a built-in decay envelope, biquad
// sections and a fast power approximation. Everything here is plain data and
// allocation-free, meant to run per sample on the audio thread.

#include <array>
#include <cmath>
#include <cstdint>

#include "platform/Random.h"

namespace Rux::Vy {

inline constexpr int32_t kDrumWaveLength = 10000;

// One cycle of a sine-like wave: 0 at phase 0, -1 at a quarter, 0 at half,
// +1 at three quarters (built from two polynomials, see DrumHelpers.cpp).
extern const std::array<float, kDrumWaveLength> kDrumWaveTable;
// The same wave cubed (10,016 entries; the last 16 are 0).
extern const std::array<float, kDrumWaveLength + 16> kDrumWaveCubeTable;

namespace drumdetail {
// Table position of a phase: index in 0..9999 and the fraction to the next
// entry. Phases far outside 0..1 (or not numbers) are wrapped first.
inline void drumWavePosition(float phase, int32_t& index, float& fraction) {
    float q = phase * static_cast<float>(kDrumWaveLength);
    if (!(q >= 0.0f && q < 2.0e9f)) {
        q = (phase - std::floor(phase)) * static_cast<float>(kDrumWaveLength);
        if (!(q >= 0.0f && q < static_cast<float>(kDrumWaveLength))) q = 0.0f;
    }
    const auto i = static_cast<int32_t>(q);
    fraction = q - static_cast<float>(i);
    index = i % kDrumWaveLength;
}
} // namespace drumdetail

// Linear interpolation of the wave at a phase in cycles.
inline float readDrumWave(float phase) {
    int32_t i;
    float f;
    drumdetail::drumWavePosition(phase, i, f);
    const int32_t j = i + 1 == kDrumWaveLength ? 0 : i + 1;
    return (1.0f - f) * kDrumWaveTable[static_cast<size_t>(i)] + f * kDrumWaveTable[static_cast<size_t>(j)];
}

// (1 - blend) x the wave + blend x the cubed wave.
inline float readDrumWaveBlend(float phase, float blend) {
    int32_t i;
    float f;
    drumdetail::drumWavePosition(phase, i, f);
    const int32_t j = i + 1 == kDrumWaveLength ? 0 : i + 1;
    const auto a = static_cast<size_t>(i), b = static_cast<size_t>(j);
    const float wave = (1.0f - f) * kDrumWaveTable[a] + f * kDrumWaveTable[b];
    const float cube = (1.0f - f) * kDrumWaveCubeTable[a] + f * kDrumWaveCubeTable[b];
    return (1.0f - blend) * wave + blend * cube;
}

// (1 - blend) x the wave + blend x smoothed white noise (state n, smoothing c).
inline float readDrumWaveNoisy(float phase, float blend, float& noise, float smoothing, rux::platform::Random& random) {
    const float white = 2.0f * static_cast<float>(random.next()) * (32769.0f / 1073741824.0f) - 1.0f;
    noise += (white - noise) * smoothing;
    return (1.0f - blend) * readDrumWave(phase) + blend * noise;
}

// Three wave phases (cycles): a first partial and two more.
struct DrumPartialOscillator {
    float x, y, z;

    // first = wave(x), rest = wave(y) ay + wave(z) az; then the phases advance.
    void next(float dx, float dy, float ay, float dz, float az, float& first, float& rest) {
        first = readDrumWave(x);
        rest = readDrumWave(y) * ay + readDrumWave(z) * az;
        x += dx;
        y += dy;
        z += dz;
    }
    void wrapPhases();
};

// A looped reader of consecutive 16-bit values, used as a modulation source.
struct LoopedSampleReader {
    float position;
    int32_t length;
    const int16_t* data;

    void start(const int16_t* values, int32_t count) {
        position = 0.0f;
        data = count > 0 ? values : nullptr;
        length = data ? count : 0;
    }
    // The value at the position (the last value interpolates toward the
    // first), then the position moves by rate x 0.01 values, wrapping.
    float next(float rate);
};

// Triangle of an angular phase: 1 at phase 0, -1 at pi.
struct DrumTriangleOscillator {
    float phase;               // radians
    float incrementPerHertz;   // 2 pi / sample rate

    float next(float frequency);
};

// A clipper with a polynomial knee and separate gains for both polarities.
struct DrumKneeClipper {
    float c0, c1, c2;
    float positiveGain, negativeGain;
    float knee;

    void setup(float kneeWidth, float gain);
    float process(float x) const;
};

// a = x D; k = 6.6667 s^2; ((1 - k) a + k a |a|) / D, clamped to -1..1.
inline float drumSaturate(float x, float drive, float shape) {
    const float a = x * drive;
    const float k = 6.6667f * shape * shape;
    float y = ((1.0f - k) * a + k * a * (a < 0.0f ? -a : a)) / drive;
    if (y > 1.0f) y = 1.0f;
    if (y < -1.0f) y = -1.0f;
    return y;
}

// The saturation curve without drive and clamp.
inline float drumShape(float a, float k) { return (1.0f - k) * a + k * a * (a < 0.0f ? -a : a); }

// x^p for x > 0 from a fast log2 and exp2 pair (within about 0.01 % for the
// ranges the layers use). Non-positive or non-finite x gives 0.
float fastPower(float x, float p);

// Four trapezoidal one-pole stages with a soft-clipped resonance path, taps
// for 24/18/12/6 dB low-pass, a band-pass and a first-order high-pass, and a
// decay envelope on the cutoff. Two channels (or one, copied, when mono).
struct DrumLadderFilter {
    float stage[2][4];
    float previous[2];
    float tapOut[2][2];  // taps 4 and 5 of the last frame
    float logCutoff;
    float rateScale;
    float logRateScale;
    int32_t tap;          // 0..5
    bool mono;
    float inputGain;
    float resonance;
    float g;
    float k;
    float envelope;
    float envelopeCoefficient;
    float envelopeDepth;
    bool gate;
    float dither;
    float mix;

    // Rate scale A (the sample rate, or half of it for a filter run twice a
    // sample), tap, cutoff c (23.37 e^(8c) Hz), resonance, envelope speed and
    // depth, mono flag and dry/wet mix. States cleared.
    void setup(float rateScaleA, int32_t tapIndex, float cutoff, float resonanceR, float envelopeSpeed,
               float depth, bool monoFlag, float mixM);
    void updateCoefficients();
    void processFrame(float& left, float& right, bool advanceEnvelope);
    float processMono(float x, bool advanceEnvelope);

private:
    float channel(int32_t c, float x);
};

// One biquad section (types 1 low-pass, 2 high-pass, 3 first-order high-pass).
struct DrumBiquad {
    float b0, b1, b2, a1, a2, s1, s2;

    void design(int32_t type, float frequency, float q, float samplePeriod);
    float process(float x) {
        const float w0 = x - a1 * s1 - a2 * s2;
        const float y = b0 * w0 + b1 * s1 + b2 * s2;
        s2 = s1;
        s1 = w0;
        return y;
    }
};

} // namespace Rux::Vy

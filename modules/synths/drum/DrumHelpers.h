#pragma once
// The small synthesis kit the drum synthesizer's layers share: one stored
// wave cycle read by phase, a three-partial oscillator, a looped reader of a
// 16-bit recording used as a modulation source, a triangle oscillator, two
// shapers, a four-stage ladder filter with a built-in decay envelope, biquad
// sections and a fast power approximation. Everything here is plain data and
// allocation-free, meant to run per sample on the audio thread.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>

#include "platform/Random.h"

namespace Rux::Vy {

inline constexpr int32_t kDrumWaveLength = 10000;
inline constexpr float kDrumTwoPi = 6.28318530718f;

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
    // Phases grow by less than a cycle or two within a block.
    index = i < kDrumWaveLength ? i : i < 2 * kDrumWaveLength ? i - kDrumWaveLength : i % kDrumWaveLength;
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
    float y = ((1.0f - k) * a + k * a * (a < 0.0f ? -a : a)) * (1.0f / drive);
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

// ---------------------------------------------------------------------------
// Per-sample kernels (inline: they run in the layers' inner loops)

inline float LoopedSampleReader::next(float rate) {
    if (!data || length <= 0) return 0.0f;
    float value = 0.0f;
    if (position >= 0.0f && position < static_cast<float>(length)) {
        const auto i = static_cast<int32_t>(position);
        const float f = position - static_cast<float>(i);
        const int32_t j = i < length - 1 ? i + 1 : 0;
        value = ((1.0f - f) * static_cast<float>(data[i]) + f * static_cast<float>(data[j])) * (1.0f / 32768.0f);
    }
    position += rate * 0.01f;
    const auto len = static_cast<float>(length);
    if (position >= len) {
        position -= len;
        // A rate of many lengths a sample (or a broken one) starts over.
        if (!(position >= 0.0f && position < len)) position = 0.0f;
    } else if (!(position >= 0.0f)) {
        position = 0.0f;
    }
    return value;
}

inline float DrumTriangleOscillator::next(float frequency) {
    const float old = phase;
    phase += frequency * incrementPerHertz;
    if (phase >= kDrumTwoPi) {
        phase -= kDrumTwoPi;
        if (phase >= kDrumTwoPi) phase = std::fmod(phase, kDrumTwoPi);
    }
    if (!(phase >= 0.0f)) phase = 0.0f;
    const float t = old * (1.0f / 3.14159265359f) - 1.0f;
    return 2.0f * (t < 0.0f ? -t : t) - 1.0f;
}

inline float DrumKneeClipper::process(float x) const {
    const bool positive = x >= 0.0f;
    const float gain = positive ? positiveGain : negativeGain;
    const float sign = positive ? 1.0f : -1.0f;
    float d = gain * x;
    d = d < 0.0f ? -d : d;
    if (d > 1.0f + knee) return sign;
    if (d > 1.0f - knee) return sign * ((d * c0 + c1) * d + c2);
    return gain * x;
}

inline float fastPower(float x, float p) {
    if (!(x > 0.0f) || !std::isfinite(x) || !std::isfinite(p)) return 0.0f;
    // log2 of x from its bits and mantissa.
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
    const float l = static_cast<float>(bits) * 1.1920928955078125e-7f - 124.22552f - 1.4980303f * m -
                    1.72588f / (0.35208872f + m);
    // 2^w.
    float w = p * l;
    if (w < -126.0f) w = -126.0f;
    if (w > 127.0f) w = 127.0f;
    const float z = w - static_cast<float>(static_cast<int32_t>(w)) + (w < 0.0f ? 1.0f : 0.0f);
    const float scaled = 8388608.0f * (w + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
    if (!(scaled > 0.0f)) return 0.0f;
    return std::bit_cast<float>(static_cast<uint32_t>(scaled));
}

inline float DrumLadderFilter::channel(int32_t c, float x) {
    float* s = stage[c];
    const float v = std::min(std::max(x * inputGain + dither + 1e-8f - k * s[3], -2.0f), 2.0f);
    const float u = v - v * v * v * 0.083333f;
    const float s1 = s[0] + (u + previous[c] - 2.0f * s[0]) * g;
    const float s2 = s[1] + (s[0] + s1 - 2.0f * s[1]) * g;
    const float s3 = s[2] + (s[1] + s2 - 2.0f * s[2]) * g;
    const float s4 = s[3] + (s[2] + s3 - 2.0f * s[3]) * g;
    s[0] = s1;
    s[1] = s2;
    s[2] = s3;
    s[3] = s4;
    previous[c] = u;
    float wet;
    switch (tap) {
    case 0: wet = s4; break;
    case 1: wet = s3; break;
    case 2: wet = s2; break;
    case 3: wet = s1; break;
    case 4: wet = s4 - s2; break;
    default: wet = s1 - u; break;
    }
    return (1.0f - mix) * x + mix * wet;
}

inline void DrumLadderFilter::processFrame(float& left, float& right, bool advanceEnvelope) {
    if (advanceEnvelope) {
        const float target = gate ? 0.5f : 0.0f;
        if (gate && envelope > 0.2f) gate = false;
        envelope += (target - envelope) * envelopeCoefficient;
        if (envelope < 1e-8f) envelope = 0.0f;
    }
    left = channel(0, left);
    right = mono ? left : channel(1, right);
    dither = -dither;
}

inline float DrumLadderFilter::processMono(float x, bool advanceEnvelope) {
    float right = 0.0f;
    const bool wasMono = mono;
    mono = true;
    processFrame(x, right, advanceEnvelope);
    mono = wasMono;
    return x;
}

} // namespace Rux::Vy

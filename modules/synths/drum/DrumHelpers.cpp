#include "modules/synths/drum/DrumHelpers.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Rux::Vy {

namespace {

// The rising quarter and the falling quarter of the wave's first half.
constexpr double drumWaveRise(double x) { return (32.0 * x + 8.0 * x * x - 28.0 * x * x * x + 10.0 * x * x * x * x - x * x * x * x * x) / 21.0; }
constexpr double drumWaveFall(double x) { return (32.0 * x - 12.0 * x * x * x + x * x * x * x * x) / 21.0; }

constexpr std::array<float, kDrumWaveLength> drumWaveFormula() {
    std::array<float, kDrumWaveLength> t{};
    for (int32_t i = 0; i <= 2500; ++i) t[static_cast<size_t>(i)] = static_cast<float>(-drumWaveRise(i / 2500.0));
    for (int32_t i = 2500; i <= 5000; ++i) t[static_cast<size_t>(i)] = static_cast<float>(-drumWaveFall((5000 - i) / 2500.0));
    for (int32_t i = 5001; i < kDrumWaveLength; ++i) t[static_cast<size_t>(i)] = -t[static_cast<size_t>(kDrumWaveLength - i)];
    return t;
}

constexpr std::array<float, kDrumWaveLength + 16> drumWaveCubeFormula() {
    const std::array<float, kDrumWaveLength> wave = drumWaveFormula();
    std::array<float, kDrumWaveLength + 16> t{};
    for (size_t i = 0; i < wave.size(); ++i) t[i] = wave[i] * wave[i] * wave[i];
    return t;
}

constexpr float kTwoPi = 6.28318530718f;

} // namespace

alignas(64) constinit const std::array<float, kDrumWaveLength> kDrumWaveTable = drumWaveFormula();
alignas(64) constinit const std::array<float, kDrumWaveLength + 16> kDrumWaveCubeTable = drumWaveCubeFormula();

void DrumPartialOscillator::wrapPhases() {
    for (float* p : {&x, &y, &z}) {
        const float w = *p - std::floor(*p);
        *p = std::isfinite(w) && w < 1.0f ? w : 0.0f;
    }
}

float LoopedSampleReader::next(float rate) {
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

float DrumTriangleOscillator::next(float frequency) {
    const float old = phase;
    phase += frequency * incrementPerHertz;
    if (phase >= kTwoPi) {
        phase -= kTwoPi;
        if (phase >= kTwoPi) phase = std::fmod(phase, kTwoPi);
    }
    if (!(phase >= 0.0f)) phase = 0.0f;
    const float t = old * (1.0f / 3.14159265359f) - 1.0f;
    return 2.0f * (t < 0.0f ? -t : t) - 1.0f;
}

void DrumKneeClipper::setup(float kneeWidth, float gain) {
    const float h = kneeWidth < 1e-4f ? 1e-4f : kneeWidth;
    knee = kneeWidth;
    c0 = -0.25f / h;
    c1 = (1.0f / h + 1.0f) * 0.5f;
    c2 = (2.0f - h - 1.0f / h) * 0.25f;
    positiveGain = negativeGain = gain;
}

float DrumKneeClipper::process(float x) const {
    const bool positive = x >= 0.0f;
    const float gain = positive ? positiveGain : negativeGain;
    const float sign = positive ? 1.0f : -1.0f;
    float d = gain * x;
    d = d < 0.0f ? -d : d;
    if (d > 1.0f + knee) return sign;
    if (d > 1.0f - knee) return sign * ((d * c0 + c1) * d + c2);
    return gain * x;
}

float fastPower(float x, float p) {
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

void DrumLadderFilter::setup(float rateScaleA, int32_t tapIndex, float cutoff, float resonanceR, float envelopeSpeed,
                             float depth, bool monoFlag, float mixM) {
    rateScale = rateScaleA > 1.0f ? rateScaleA : 1.0f;
    logRateScale = std::log(rateScale);
    logCutoff = 8.0f * cutoff + 3.1514f - logRateScale;
    tap = tapIndex < 0 ? 0 : tapIndex > 5 ? 5 : tapIndex;
    mono = monoFlag;
    inputGain = 0.3166f;
    resonance = 1.06f * resonanceR;
    std::memset(stage, 0, sizeof stage);
    std::memset(previous, 0, sizeof previous);
    std::memset(tapOut, 0, sizeof tapOut);
    envelope = 1.0f;
    gate = true;
    envelopeCoefficient = 1.0f - std::exp(-std::exp(6.0f - 8.0f * envelopeSpeed) / rateScale);
    envelopeDepth = depth;
    mix = mixM;
    dither = 1e-8f;
    g = k = 0.0f;
}

void DrumLadderFilter::updateCoefficients() {
    float o = std::exp(envelopeDepth * envelope + logCutoff);
    if (!(o < 0.5f)) o = 0.5f;
    g = ((1.0f - o) * 0.8f + 1.0f) * o;
    const float u = (o - 0.366f) * (o - 0.366f);
    k = ((20.0f * u + 7.0f) * u + 2.5f) * ((1.0f - o) * resonance);
}

inline float DrumLadderFilter::channel(int32_t c, float x) {
    float* s = stage[c];
    float v = x * inputGain + dither + 1e-8f - k * s[3];
    if (v >= 2.0f) v = 2.0f;
    if (v <= -2.0f) v = -2.0f;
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
    tapOut[c][0] = s4 - s2;
    tapOut[c][1] = s1 - u;
    float wet;
    switch (tap) {
    case 0: wet = s4; break;
    case 1: wet = s3; break;
    case 2: wet = s2; break;
    case 3: wet = s1; break;
    case 4: wet = tapOut[c][0]; break;
    default: wet = tapOut[c][1]; break;
    }
    return (1.0f - mix) * x + mix * wet;
}

void DrumLadderFilter::processFrame(float& left, float& right, bool advanceEnvelope) {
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

float DrumLadderFilter::processMono(float x, bool advanceEnvelope) {
    float right = 0.0f;
    const bool wasMono = mono;
    mono = true;
    processFrame(x, right, advanceEnvelope);
    mono = wasMono;
    return x;
}

void DrumBiquad::design(int32_t type, float frequency, float q, float samplePeriod) {
    // Kept below the Nyquist frequency: above it the sections would be unstable.
    const float nyquistGuard = samplePeriod > 0.0f ? 0.49f / samplePeriod : 0.0f;
    if (!(frequency > 0.0f)) frequency = 0.0f;
    if (frequency > nyquistGuard) frequency = nyquistGuard;
    const float w = kTwoPi * frequency * samplePeriod;
    const float cw = std::cos(w);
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
    s1 = s2 = 0.0f;
}

} // namespace Rux::Vy

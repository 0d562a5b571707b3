// The kick layer and the nine-kick layer: swept sine-like bodies.
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayers.h"

namespace Rux::Vy {

namespace {

// Punch weight of a sweep frequency: 0 below 60 Hz (where the low latch
// sets), a ramp to 100 Hz, 1 up to 750 Hz, then falling to 0 at 1125 Hz.
inline float drumKickPunchWeight(float f, bool& latch) {
    if (f < 60.0f) {
        latch = true;
        return 0.0f;
    }
    if (f < 100.0f) {
        const float p = std::min((f - 60.0f) * 0.025f, 1.0f);
        return p * p;
    }
    if (f <= 750.0f) return 1.0f;
    const float p = std::max(1.0f - (f - 750.0f) / 375.0f, 0.0f);
    return p * p;
}

} // namespace

// ---------------------------------------------------------------------------
// Kick

void DrumKickLayer::start(const DrumKickSettings& s, float ratio, float inverseSampleRate, float sampleRate,
                          const DrumRecording& band100) {
    const float startPhase = 0.5f + 0.25f * s.click;
    oscillator = {startPhase, startPhase, startPhase};
    inverseRate = inverseSampleRate;
    frequency = s.startFrequency;  // the start is not transposed
    targetFrequency = ratio * s.bodyFrequency;
    fixedIncrement2 = 2.0f * targetFrequency * inverseSampleRate;
    fixedIncrement3 = 3.0f * targetFrequency * inverseSampleRate;
    reader.start(band100.data, band100.values());
    if (s.rumbleFadeMs <= 0.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    } else {
        fade = 0.0f;
        fadeStep = 1.0f / (s.rumbleFadeMs * 0.001f * sampleRate);
    }
    const float blendSamples = s.startDecMs * 0.001f * sampleRate;
    startStep = blendSamples >= 1.0f ? 1.0f / blendSamples : 1.0f;
    startBlend = 1.0f;
    a2 = s.harm2;
    a3 = s.harm3;
    distortion = s.distortion;
    rumbleLevel = 1.0f;
    lowLatch = false;
    gamma = s.gamma;
    speed = s.speed;
    rumble = s.rumble;
    attack = s.attack;
    punch = s.punch;
    level = s.level;
    harmDecay = s.harmDecay;
    harmTrack = s.harmTrack;
    alternativeShaper = s.alternativeShaper;
    rumbleDecay = std::exp(-3.7660515f * inverseSampleRate);
    distortionDecay = std::exp(-0.8073704f * inverseSampleRate);
}

float DrumKickLayer::next() {
    float f = frequency;
    const float ft = targetFrequency;
    if (f > ft) {
        f -= fastPower(f - ft, gamma) * speed;
        f = std::max(f, ft);
        frequency = f;
    }
    const float increment = f * inverseRate;
    const float n = reader.next(f);
    float m = rumble;
    if (f < 100.0f) m *= 0.007f * f + 0.3f;
    if (f < 1.5f * ft) {
        distortion *= distortionDecay;
        rumbleLevel *= rumbleDecay;
    }
    const float fadeOld = fade;
    if (fadeStep != 0.0f) {
        fade += fadeStep;
        if (fade >= 1.0f) {
            fade = 1.0f;
            fadeStep = 0.0f;
        }
    }
    const float dx = (rumbleLevel * std::max(m, 0.0f) * fadeOld * n + 1.0f) * increment;
    const float dy = harmTrack ? 2.0f * increment : fixedIncrement2;
    const float dz = harmTrack ? 3.0f * increment : fixedIncrement3;
    float t, rest;
    oscillator.next(dx, dy, a2, dz, a3, t, rest);
    a2 *= harmDecay;
    a3 *= harmDecay;

    const float sIn = 1.5f * t;
    const float u2 = distortion * distortion;
    float y;
    if (!alternativeShaper) {
        y = sIn > 0.0f ? (1.0f + u2) * sIn : 4.708f * u2 * sIn * sIn + (1.0f + u2) * sIn;
        y -= 1.177f * u2;
    } else {
        y = drumShape(sIn, 6.6667f * u2);
    }
    y = std::clamp(y / 1.5f, -1.0f, 1.0f) + rest;

    float d = 1.0f;
    if (!lowLatch) {
        const float f1 = f > 375.0f ? std::min(f / 375.0f - 1.0f, 1.0f) : 1.0f;
        const float attackFactor = f1 * attack + (1.0f - f1);
        const float p = drumKickPunchWeight(f, lowLatch);
        d = attackFactor * (p * punch + 1.0f - p);
    }
    startBlend -= startStep;
    if (startBlend < 0.0f) {
        startBlend = 0.0f;
        startStep = 0.0f;
    }
    return ((1.0f - startBlend) * d + startBlend) * level * y;
}

// ---------------------------------------------------------------------------
// Nine kick

void DrumNineKickLayer::start(const DrumNineSettings& settings, float ratio, float inverseSampleRate, float sampleRate,
                              const DrumRecording& band11) {
    s = settings;
    inverseRate = inverseSampleRate;
    body = glideTarget = ratio * s.bodyFrequency;
    glideCoefficient = 1.0f;
    triangle.incrementPerHertz = 6.28318530718f * inverseSampleRate;
    if (!s.family909) {
        triangle.phase = s.startPhase * 0.785398163f;
        phase = 0.75f + 0.125f * s.startPhase;
    } else {
        triangle.phase = s.startPhase * 1.57079633f + 4.71238898f;
        phase = 0.5f + 0.25f * s.startPhase;
    }
    saturation.setup(s.saturationKnee, s.saturationGain);
    post.setup(s.postKnee, s.postGain);
    post.negativeGain = (s.postGain - 1.0f) * s.postUnbalance + 1.0f;
    noiseFilter.setup(sampleRate, 2, s.noiseCutoff, s.noiseResonance, 1.0f, 0.0f, true, 1.0f);
    noiseFilter.updateCoefficients();
    increment = s.startFrequency * inverseSampleRate;
    attackClock = 0.0f;
    attackTime = (1.0f - s.attackBlend) * s.noiseAttack + s.attackBlend * 0.25f / s.startFrequency;
    noiseEnvelope = 1.0f;
    noisePosition = 0.0f;
    alphaLevel = s.alpha;
    halfCycleLatch = false;
    lowLatch = false;
    attackEmphasis = 0.0f;
    if (!s.family909) {
        float f1 = s.startFrequency;
        const float bodyNow = ratio * s.bodyFrequency;
        if (s.startFrequency > bodyNow) f1 = s.startFrequency - fastPower(s.startFrequency - bodyNow, s.gamma) * s.speed;
        f1 = std::max(f1, s.bodyFrequency);
        attackEmphasis = emphasis(f1);
    }
    const float w = readDrumWave(phase);
    halfCycleNormaliser = !s.family909 && std::fabs(w) > 1e-6f ? 1.0f / w : 1.0f;
    pulseLevel = s.family909 ? s.pulseLevel : 0.0f;
    pulseEnvelope = 1.0f;
    outputGain = s.postCompensation * s.level;
    if (band11.empty() || band11.channels != 2) {
        noise = nullptr;
        noiseFrames = 0;
    } else {
        noise = band11.data;
        noiseFrames = band11.frames;
    }
}

void DrumNineKickLayer::wrapPhases() {
    const float w = phase - std::floor(phase);
    phase = std::isfinite(w) && w < 1.0f ? w : 0.0f;
}

float DrumNineKickLayer::emphasis(float f) {
    if (lowLatch) return 1.0f;
    const float f1 = f > 375.0f && s.family909 ? std::min(f / 375.0f - 1.0f, 1.0f) : 1.0f;
    const float high = f1 * s.highEmphasis + (1.0f - f1);
    const float p = drumKickPunchWeight(f, lowLatch);
    return high * (p * s.midEmphasis + 1.0f - p);
}

float DrumNineKickLayer::next() {
    const float T = inverseRate;
    attackClock += T;
    const bool inAttack = attackClock < attackTime;
    float ramp = 0.0f, bodyWeight = 1.0f;
    if (inAttack) {
        const float c = attackClock / attackTime;
        const float oneMinus = 1.0f - c;
        noiseEnvelope = c * c;
        ramp = s.flag808 ? 1.0f - oneMinus * oneMinus * oneMinus * oneMinus
                         : (2.0f - oneMinus * oneMinus * oneMinus - oneMinus * oneMinus) * 0.5f;
        ramp *= attackEmphasis;
        bodyWeight = c * c * c;
    } else {
        noiseEnvelope *= s.noiseDecay;
        if (noiseEnvelope < 1e-10f) noiseEnvelope = 0.0f;
        pulseLevel *= s.pulseDecay;
    }
    body += (glideTarget - body) * glideCoefficient;

    float h;
    if (inAttack) {
        h = s.startFrequency;
    } else {
        float f = increment / T;
        if (f > body) f -= fastPower(f - body, s.gamma) * s.speed;
        h = std::max(f, body);
    }
    increment = h * T;

    float l = 0.0f;
    if (!s.family909) {
        if (!inAttack) {
            const float m = readDrumWave(phase);
            phase += increment;
            float u = 1.0f;
            if (!halfCycleLatch && m < 0.0f) halfCycleLatch = true;
            if (!halfCycleLatch) {
                const float n = halfCycleNormaliser;
                u = 1.0f - n * m;
                l = (n * n * m + u) * m;
            } else {
                l = m;
            }
            const float a = saturation.process(triangle.next(h));
            l += (a - m) * alphaLevel * u;
            alphaLevel *= s.alphaDecay;
        }
    } else {
        const float a = saturation.process(triangle.next(h));
        const float m = readDrumWave(phase);
        phase += increment;
        l = (a - m) * alphaLevel + m;
        alphaLevel *= s.alphaDecay;
    }

    float d;
    if (!s.family909 && inAttack) {
        d = ramp * s.bodyLevel;
    } else {
        const float e = emphasis(h);
        float noiseValue = 0.0f;
        if (noise) {
            const auto i = static_cast<int32_t>(noisePosition);
            const float f = noisePosition - static_cast<float>(i);
            const int32_t j = i + 1 < noiseFrames ? i + 1 : 0;
            noiseValue = ((1.0f - f) * noise[2 * i] + f * noise[2 * j]) * (1.0f / 32768.0f);
            noisePosition += 1.2f;
            if (noisePosition >= static_cast<float>(noiseFrames)) noisePosition -= static_cast<float>(noiseFrames);
            if (!(noisePosition >= 0.0f && noisePosition < static_cast<float>(noiseFrames))) noisePosition = 0.0f;
        }
        const float filtered = noiseFilter.processMono(4.0f * s.noiseLevel * noiseValue + pulseLevel, true);
        d = bodyWeight * s.bodyLevel * l * e + filtered * noiseEnvelope;
    }
    if (s.postSatValue > 0.01f) d = post.process(d);
    const float out = (pulseEnvelope * s.highEmphasis + 1.0f) * d * outputGain;
    pulseEnvelope *= s.pulseDecay;
    return out;
}

} // namespace Rux::Vy

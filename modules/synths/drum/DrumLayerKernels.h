/*
 * Per-sample next() kernels for the kick, nine-kick, noise, sample and tone-voice layers, plus the
 * punch-weight curve, a 16-bit random generator and the swing curve they use. Each layer's start
 * sets its state, and each next call then advances it by one output sample. The kick and nine-kick
 * sweep a frequency down toward a body frequency with fastPower, and weight the output by attack
 * and punch emphasis until the sweep drops below 60 Hz. The noise layer reads mixed noise bands,
 * gates them with grains (startGrain runs from next whenever the grain clock passes 1), and
 * filters them through up to three ladder filters.
 */
#pragma once
// The per-sample kernels of the drum layers, inline so that the voice's
// render loops (and the layers' own set-up) compile them in place.

#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayers.h"

namespace Rux::Vy {

// Punch weight of a sweep frequency: 0 below 60 Hz (where the low latch
// sets), a ramp to 100 Hz, 1 up to 750 Hz, then falling to 0 at 1125 Hz.
inline float drumKickPunchWeight(float f, bool& latch) {
    // The latch, once set, stays set, and callers then skip the weighting. For example, 80 Hz
    // gives 0.5² = 0.25, and 900 Hz gives 0.6² = 0.36.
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

// DrumNoiseLayer::next relies on this order. Values below 3 make filter 2 share filter 1's
// coefficients, values up to 3 run filter 2, and 5 runs filter 0 alone.
enum DrumNoiseArrangement : int32_t {
    kDrumNoiseLowHighResLow = 0,
    kDrumNoiseLowHighResHigh = 1,
    kDrumNoiseSixLowResHigh = 2,
    kDrumNoiseClap = 3,
    kDrumNoiseTwoBandPass = 4,
    kDrumNoiseBandPass = 5,
};

inline uint32_t drumNoiseNextRandom(uint32_t& state) {
    // The state stays in 0..65535; for example, state 0 becomes 13849.
    state = (state * 13709u + 13849u) & 0xFFFFu;
    return state;
}

enum DrumSampleTreatment : int32_t { kDrumSampleNormal = 0, kDrumSampleClip = 1, kDrumSampleSwing = 2 };

// The biased soft clip of the Swing treatment (bias e > 0).
inline float drumSwingCurve(float x, float e) {
    const float x2 = 2.5f * x - e;
    const float q = x2 / e;
    // Where 2.5x = e, the output is exactly e.
    return x2 / std::sqrt(q * q + 1.0f) + e;
}

inline float DrumKickLayer::next() {
    float f = frequency;
    const float ft = targetFrequency;
    // The frequency drops only while above the target, by fastPower(f - ft, gamma) × speed, and is
    // clamped so it never undershoots. For example, 200 → 50 with gamma 1 and speed 0.01 gives
    // 198.5.
    if (f > ft) {
        f -= fastPower(f - ft, gamma) * speed;
        f = std::max(f, ft);
        frequency = f;
    }
    const float increment = f * inverseRate;
    // The rumble reader moves f × 0.01 values per sample, so the noise rate follows the sweep.
    const float n = reader.next(f);
    float m = rumble;
    // Below 100 Hz the rumble depth is scaled to 0.007f + 0.3: 0.65 at 50 Hz and 1.0 at 100 Hz.
    if (f < 100.0f) m *= 0.007f * f + 0.3f;
    // Distortion and rumble decay only once the sweep is within 1.5 × target.
    if (f < 1.5f * ft) {
        distortion *= distortionDecay;
        rumbleLevel *= rumbleDecay;
    }
    // The pre-step fade is used, so a fading kick starts with no rumble.
    const float fadeOld = fade;
    if (fadeStep != 0.0f) {
        fade += fadeStep;
        if (fade >= 1.0f) {
            fade = 1.0f;
            fadeStep = 0.0f;
        }
    }
    // Rumble modulates only the first partial's increment, as (1 + depth × noise) × increment.
    const float dx = (rumbleLevel * std::max(m, 0.0f) * fadeOld * n + 1.0f) * increment;
    const float dy = harmTrack ? 2.0f * increment : fixedIncrement2;
    const float dz = harmTrack ? 3.0f * increment : fixedIncrement3;
    float t, rest;
    oscillator.next(dx, dy, a2, dz, a3, t, rest);
    a2 *= harmDecay;
    a3 *= harmDecay;

    // The body is scaled by 1.5, shaped, divided by 1.5 and clamped to ±1. The harmonics are added
    // after the clamp, so they are never clipped.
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
        // f1 rises from 0 at 375 Hz to 1 at 750 Hz; at 375 Hz and below it is 1.
        const float f1 = f > 375.0f ? std::min(f / 375.0f - 1.0f, 1.0f) : 1.0f;
        const float attackFactor = f1 * attack + (1.0f - f1);
        const float p = drumKickPunchWeight(f, lowLatch);
        d = attackFactor * (p * punch + 1.0f - p);
    }
    // The blend starts at 1, giving unity weight, and moves to the punch weight d over startDecMs.
    startBlend -= startStep;
    if (startBlend < 0.0f) {
        startBlend = 0.0f;
        startStep = 0.0f;
    }
    return ((1.0f - startBlend) * d + startBlend) * level * y;
}

inline float DrumNineKickLayer::emphasis(float f) {
    if (lowLatch) return 1.0f;
    // Unlike the kick, the high-frequency weighting applies only in the 909 family.
    const float f1 = f > 375.0f && s.family909 ? std::min(f / 375.0f - 1.0f, 1.0f) : 1.0f;
    const float high = f1 * s.highEmphasis + (1.0f - f1);
    const float p = drumKickPunchWeight(f, lowLatch);
    return high * (p * s.midEmphasis + 1.0f - p);
}

inline float DrumNineKickLayer::next() {
    const float T = inverseRate;
    attackClock += T;
    const bool inAttack = attackClock < attackTime;
    float ramp = 0.0f, bodyWeight = 1.0f;
    // Inside the attack, c runs 0..1; the noise envelope is c² and the body weight is c³. At c =
    // 0.5 the ramp is 0.9375 with flag808 and 0.8125 without.
    if (inAttack) {
        const float c = attackClock / attackTime;
        const float oneMinus = 1.0f - c;
        noiseEnvelope = c * c;
        ramp = s.flag808 ? 1.0f - oneMinus * oneMinus * oneMinus * oneMinus
                         : (2.0f - oneMinus * oneMinus * oneMinus - oneMinus * oneMinus) * 0.5f;
        ramp *= attackEmphasis;
        bodyWeight = c * c * c;
    } else {
        // After the attack, noise and pulse decay on every sample.
        noiseEnvelope *= s.noiseDecay;
        if (noiseEnvelope < 1e-10f) noiseEnvelope = 0.0f;
        pulseLevel *= s.pulseDecay;
    }
    // With the coefficient of 1 set in start, the body jumps straight to its target.
    body += (glideTarget - body) * glideCoefficient;

    float h;
    if (inAttack) {
        h = s.startFrequency;
    } else {
        // The current frequency is recovered from the stored increment.
        float f = increment / T;
        if (f > body) f -= fastPower(f - body, s.gamma) * s.speed;
        h = std::max(f, body);
    }
    increment = h * T;

    float l = 0.0f;
    // In the non-909 family there is no body during the attack.
    if (!s.family909) {
        if (!inAttack) {
            const float m = readDrumWave(phase);
            phase += increment;
            float u = 1.0f;
            if (!halfCycleLatch && m < 0.0f) halfCycleLatch = true;
            if (!halfCycleLatch) {
                const float n = halfCycleNormaliser;
                // At the start phase m = 1/n, so u = 0 and l = 1. The triangle term, weighted by
                // u, fades in until the wave first turns negative.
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
    // During the non-909 attack the output is the ramp alone.
    if (!s.family909 && inAttack) {
        d = ramp * s.bodyLevel;
    } else {
        const float e = emphasis(h);
        float noiseValue = 0.0f;
        // Reads only the left channel (2i) of the stereo band at 1.2 frames per sample, wrapping
        // at its end.
        if (noise) {
            const auto i = static_cast<int32_t>(noisePosition);
            const float f = noisePosition - static_cast<float>(i);
            const int32_t j = i + 1 < noiseFrames ? i + 1 : 0;
            noiseValue = ((1.0f - f) * noise[2 * i] + f * noise[2 * j]) * (1.0f / 32768.0f);
            noisePosition += 1.2f;
            if (noisePosition >= static_cast<float>(noiseFrames)) noisePosition -= static_cast<float>(noiseFrames);
            if (!(noisePosition >= 0.0f && noisePosition < static_cast<float>(noiseFrames))) noisePosition = 0.0f;
        }
        // The pulse is added before the noise filter.
        const float filtered = noiseFilter.processMono(4.0f * s.noiseLevel * noiseValue + pulseLevel, true);
        d = bodyWeight * s.bodyLevel * l * e + filtered * noiseEnvelope;
    }
    // The post clipper runs only when postSatValue exceeds 0.01.
    if (s.postSatValue > 0.01f) d = post.process(d);
    // The emphasis boost starts at highEmphasis and decays with pulseDecay.
    const float out = (pulseEnvelope * s.highEmphasis + 1.0f) * d * outputGain;
    pulseEnvelope *= s.pulseDecay;
    return out;
}

inline void DrumNoiseLayer::startGrain() {
    clock = 0.0f;
    // In mode 0 the grains are counted. Once grainCount is reached, a zero rate stops the clock,
    // so next never calls here again.
    if (s.grainMode == 0) {
        if (count >= s.grainCount) {
            rate = 0.0f;  // the count is complete: no more grains
            return;
        }
        e = 1.0f;
        const bool last = count + 1 == s.grainCount;
        // The last grain takes a double decay step and sets advance, which lets the filter
        // envelopes move from then on. A larger accumulator gives a smaller exponent and slower
        // grain decay.
        decayAccumulator += last ? 2.0f * decayStep : decayStep;
        if (last) advance = true;
        grainDecayFactor = std::exp(-0.3f * inverseRate * std::exp(8.0f - 8.0f * decayAccumulator));
        ++count;
        // r runs from -1 at state 0 to about +1 at 65535.
        const float r = static_cast<float>(drumNoiseNextRandom(randomState)) / 32767.5f - 1.0f;
        rate = (r * s.rateVariation + 1.0f) * s.grainRate;
        return;
    }
    // Other modes have no grain limit, and the rate follows rateEnvelope.
    e = 1.0f;
    const float r = static_cast<float>(drumNoiseNextRandom(randomState)) / 32767.5f - 1.0f;
    rate = (r * s.rateVariation + 1.0f) * s.grainRate * rateEnvelope;
}

inline void DrumNoiseLayer::next(float& left, float& right) {
    // Filter coefficients follow their envelopes every eighth sample.
    if (coefficientCounter == 0) {
        // Runs when the counter is 0, once every eight calls.
        filters[0].updateCoefficients();
        if (s.arrangement != kDrumNoiseBandPass) filters[1].updateCoefficients();
        if (s.arrangement < kDrumNoiseClap) {
            filters[2].g = filters[1].g;
            filters[2].k = filters[1].k;
        }
    }
    coefficientCounter = (coefficientCounter + 1) & 7;

    // The band read: two neighbouring bands mixed by the band position.
    float l, r;
    // After a one-shot end, the output is a constant ±altValue that flips sign each sample.
    if (ended) {
        altValue = -altValue;
        l = r = altValue;
    } else {
        // bandU 0..1 maps onto bands 0..11. For example, 0.5 gives u = 5.5, which mixes bands 5
        // and 6 half and half; at 1 band 11 is read twice.
        const float u = bandU * 11.0f;
        auto j = static_cast<int32_t>(u);
        j = std::clamp(j, 0, 11);
        const float a = std::clamp(u - static_cast<float>(j), 0.0f, 1.0f);
        const int32_t j2 = std::min(j + 1, 11);
        const auto i = static_cast<int32_t>(position);
        const float f = position - static_cast<float>(i);
        const int32_t n = i + 1 < bands.frames ? i + 1 : 0;
        const int16_t* b1 = bands.bands[j];
        const int16_t* b2 = bands.bands[j2];
        const float l1 = (1.0f - f) * b1[2 * i] + f * b1[2 * n];
        const float r1 = (1.0f - f) * b1[2 * i + 1] + f * b1[2 * n + 1];
        const float l2 = (1.0f - f) * b2[2 * i] + f * b2[2 * n];
        const float r2 = (1.0f - f) * b2[2 * i + 1] + f * b2[2 * n + 1];
        const float L = ((1.0f - a) * l1 + a * l2) * (1.0f / 32768.0f);
        const float R = ((1.0f - a) * r1 + a * r2) * (1.0f / 32768.0f);
        // Mid/side width: M = L + R and S = L − R, with left M + wS and right M − wS.
        l = L + R + s.width * (L - R);
        r = L + R - s.width * (L - R);
        position += speed;
        const auto endF = static_cast<float>(end);
        if (position >= endF) {
            if (bands.loop && end > 0) {
                position -= endF;
                if (!(position >= 0.0f && position < endF)) position = 0.0f;
            } else {
                ended = true;
            }
        }
    }
    bandEnvelope *= s.bandEnvelopeDecay;
    // The band position decays toward s.bandPosition and is capped at 1.
    bandU = std::min(s.bandPosition + bandEnvelope, 1.0f);

    // Grains.
    const float gOut = smoothed;
    e *= grainDecayFactor;
    smoothed += (e - smoothed) * s.grainSmoothing;
    if (smoothed < 1e-6f) smoothed = 0.0f;
    if (e < 1e-6f) e = 0.0f;
    clock += inverseRate * rate;
    // The clock gains rate / sample rate per sample, so the rate is in grains per second.
    if (clock > 1.0f) startGrain();
    rateEnvelope += (1.0f - rateEnvelope) * s.rateCoefficient;

    // Filters.
    const bool adv = advance;
    // Filters run in series. Their envelopes advance only once advance is set, which is at the
    // last grain in mode 0.
    filters[0].processFrame(l, r, adv);
    if (s.arrangement != kDrumNoiseBandPass) filters[1].processFrame(l, r, adv);
    if (s.arrangement <= kDrumNoiseClap) filters[2].processFrame(l, r, adv);

    l *= gOut * peakGain;
    r *= gOut * peakGain;
    const float m = std::max(std::fabs(l), std::fabs(r));
    // The peak gain shrinks for good so that this peak lands at 1. For example, m = 2 halves
    // peakGain.
    if (m > 1.0f) {
        peakGain /= m;
        l /= m;
        r /= m;
    }
    fade = std::min(fade + fadeStep, 1.0f);
    const float g = fade * outputGain * spikeEnvelope;
    left = l * g;
    right = r * g;
    // The spike envelope approaches 1 geometrically.
    spikeEnvelope += (1.0f - spikeEnvelope) * s.spikeCoefficient;
}

// Returns true once the fade-in has reached 1.
inline bool DrumSampleLayer::next(float gain, float& left, float& right) {
    float L, R;
    if (ended) {
        altValue = -altValue;
        L = R = altValue;
    } else {
        const auto i = static_cast<int32_t>(position);
        const float f = position - static_cast<float>(i);
        const int32_t j = i + 1 < frames ? i + 1 : 0;
        const float l = ((1.0f - f) * data[2 * i] + f * data[2 * j]) * (1.0f / 32768.0f);
        const float r = ((1.0f - f) * data[2 * i + 1] + f * data[2 * j + 1]) * (1.0f / 32768.0f);
        // Below width 0.01 the left channel feeds both outputs.
        if (width >= 0.01f) {
            L = (l + r + width * (l - r)) * 0.5f;
            R = (l + r - width * (l - r)) * 0.5f;
        } else {
            L = R = l;
        }
        position += increment;
        if (position >= end) {
            if (loop && end > 0.0f) {
                position -= end;
                if (!(position >= 0.0f && position < end)) position = 0.0f;
            } else {
                ended = true;
            }
        }
    }
    fade += fadeStep;
    if (fade >= 1.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    }
    const float b = fade * gain;
    switch (s.treatment) {
    case kDrumSampleClip: {
        // Clip treatment turns the sign into b or 0 at the half-sample midpoint and then at the
        // current sample. Both pass through the same low-pass in order, and only the second result
        // is kept.
        float l1 = 0.5f * (L + previousLeft) > 0.0f ? b : 0.0f;
        float r1 = 0.5f * (R + previousRight) > 0.0f ? b : 0.0f;
        clipLowPass.processFrame(l1, r1, false);
        float l2 = L > 0.0f ? b : 0.0f;
        float r2 = R > 0.0f ? b : 0.0f;
        clipLowPass.processFrame(l2, r2, false);
        previousLeft = L;
        previousRight = R;
        L = l2;
        R = r2;
        if (highPassOn) {
            highPass[0].processFrame(L, R, false);
            highPass[1].processFrame(L, R, false);
        }
        break;
    }
    case kDrumSampleSwing: {
        // Swing runs each channel through the biased curve, then two biquads, plus a third when
        // thirdSection is set.
        const float e = s.swingBias;
        L = drumSwingCurve(L, e) * b;
        R = drumSwingCurve(R, e) * b;
        L = swing[0][1].process(swing[0][0].process(L));
        R = swing[1][1].process(swing[1][0].process(R));
        if (thirdSection) {
            L = swing[0][2].process(L);
            R = swing[1][2].process(R);
        }
        break;
    }
    default:
        L *= b;
        R *= b;
        if (highPassOn) {
            highPass[0].processFrame(L, R, false);
            highPass[1].processFrame(L, R, false);
        }
        break;
    }
    const float g = spikeEnvelope * outputGain;
    left = L * g;
    right = R * g;
    spikeEnvelope += (1.0f - spikeEnvelope) * s.spikeCoefficient;
    return fade >= 1.0f;
}

inline float DrumToneVoiceLayer::next(bool& attacksOver) {
    // The noise reader runs at rate f1 and frequency-modulates all three partials.
    const float n = reader.next(s.f1);
    const float fm = 1.0f + s.noiseDepth * n;
    float* ph = phases.partialPhases;
    const float attack = s.attackTime;

    float p1 = 0.0f;
    bool firstOver = false;
    // The first partial waits flam seconds.
    if (clock1 >= s.flam) {
        const float t = clock1 - s.flam;
        if (t < attack) {
            // Rise curve 1 - c²: halfway through the attack gives 0.75 of the level.
            const float c = 1.0f - t / attack;
            p1 = (1.0f - c * c) * s.level[0];
        } else {
            firstOver = true;
            p1 = readDrumWave(ph[0]) * envelope[0] * s.level[0];
            envelope[0] *= s.decay[0];
            if (envelope[0] < 1e-6f) envelope[0] = 0.0f;
            ph[0] += increment[0] * fm;
        }
    }
    float p23;
    bool restOver = false;
    if (clock2 < attack) {
        const float c = 1.0f - clock2 / attack;
        p23 = (1.0f - c * c) * (s.level[1] + s.level[2]);
    } else {
        restOver = true;
        p23 = readDrumWave(ph[2]) * envelope[2] * s.level[2] + readDrumWave(ph[1]) * envelope[1] * s.level[1];
        for (int k = 1; k < 3; ++k) {
            envelope[k] *= s.decay[k];
            if (envelope[k] < 1e-6f) envelope[k] = 0.0f;
            ph[k] += increment[k] * fm;
        }
    }
    // True only when both partial groups are past their attacks.
    attacksOver = firstOver && restOver;

    const float x = (p1 + p23) * 0.25f * s.drive;
    // The half-sample average goes through the low-pass first and its result is dropped; the
    // current sample's result is kept.
    float first = std::clamp(0.5f * (x + previousDrive), -1.0f, 1.0f);
    lowPass.processMono(first, false);
    const float low = lowPass.processMono(std::clamp(x, -1.0f, 1.0f), false);
    previousDrive = x;
    const float high = highPass.processMono(low, false);
    clock1 += inverseRate;
    clock2 += inverseRate;
    fade = std::min(fade + s.fadeInStep, 1.0f);
    // The output is scaled by 3 and by the fade-in.
    return fade * 3.0f * high;
}

} // namespace Rux::Vy

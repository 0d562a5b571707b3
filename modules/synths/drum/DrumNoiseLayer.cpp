// The granular noise layers: a stereo noise band set gated by a train of
// decaying grains, band-pass filtered with an envelope and normalised by a
// peak-driven gain.
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayers.h"

namespace Rux::Vy {

namespace {

enum DrumNoiseArrangement : int32_t {
    kDrumNoiseLowHighResLow = 0,
    kDrumNoiseLowHighResHigh = 1,
    kDrumNoiseSixLowResHigh = 2,
    kDrumNoiseClap = 3,
    kDrumNoiseTwoBandPass = 4,
    kDrumNoiseBandPass = 5,
};

inline uint32_t drumNoiseNextRandom(uint32_t& state) {
    state = (state * 13709u + 13849u) & 0xFFFFu;
    return state;
}

} // namespace

void DrumNoiseLayer::start(const DrumNoiseSettings& settings, const DrumBandSet& set, float inverseSampleRate,
                           float sampleRate, rux::platform::Random& random) {
    s = settings;
    bands = set;
    inverseRate = inverseSampleRate;
    const float T = inverseSampleRate;
    position = s.startMs * 0.001f * sampleRate;
    bandEnvelope = s.bandEnvelopeDepth;
    bandU = std::min(s.bandPosition + bandEnvelope, 1.0f);
    speed = 1.2f * s.readSpeed;
    end = bands.loop ? bands.frames : bands.frames - 1;
    ended = bands.empty() || end <= 0 || position >= static_cast<float>(end);
    if (bands.loop && !bands.empty() && position >= static_cast<float>(bands.frames)) {
        position = std::fmod(position, static_cast<float>(bands.frames));
        ended = false;
    }
    altValue = 1e-8f;

    e = 1.0f;
    smoothed = 0.0f;
    rateEnvelope = s.grainMode == 0 ? 1.0f : 1.0f + s.rateEnvelopeDepth;
    rate = s.grainRate * rateEnvelope;
    clock = 0.0f;
    decayAccumulator = s.grainDecay;
    grainDecayFactor = std::exp(-0.3f * T * std::exp(8.0f - 8.0f * decayAccumulator));
    decayStep = 3.0f * s.decayStepBase / static_cast<float>(s.grainCount + 1);
    count = 1;
    randomState = s.grainMode == 1 ? static_cast<uint32_t>(random.next() % 10000) : 1234u;

    const bool monoFilters = s.width < 0.01f;
    const float hi = std::clamp(s.mid + s.band * 0.5f, 0.0f, 1.0f);
    const float lo = std::clamp(s.mid - s.band * 0.5f, 0.0f, 1.0f);
    const float sp = s.filterSpeed, dp = s.filterDepth, res = s.resonance;
    advance = s.arrangement != kDrumNoiseClap;
    switch (s.arrangement) {
    case kDrumNoiseLowHighResLow:
        filters[0].setup(sampleRate, 0, hi, 0.0f, sp, dp, monoFilters, 1.0f);
        filters[1].setup(sampleRate, 5, lo, res, sp, dp, monoFilters, 1.0f);
        break;
    case kDrumNoiseLowHighResHigh:
        filters[0].setup(sampleRate, 0, hi, res, sp, dp, monoFilters, 1.0f);
        filters[1].setup(sampleRate, 5, lo, 0.0f, sp, dp, monoFilters, 1.0f);
        break;
    case kDrumNoiseSixLowResHigh:
        filters[0].setup(sampleRate, 3, hi, res, sp, dp, monoFilters, 1.0f);
        filters[1].setup(sampleRate, 5, lo, 0.0f, sp, dp, monoFilters, 1.0f);
        break;
    case kDrumNoiseClap:
        filters[0].setup(sampleRate, 2, s.clapCutoff, 0.0f, sp, dp, monoFilters, 1.0f);
        filters[1].setup(sampleRate, 4, s.mid, res, 1.0f, 0.0f, monoFilters, 0.975f);
        filters[2].setup(sampleRate, 5, s.mid, 0.0f, 1.0f, 0.0f, monoFilters, 1.0f);
        break;
    case kDrumNoiseTwoBandPass:
        filters[0].setup(sampleRate, 4, s.mid, res, sp, dp, monoFilters, s.bandwidth);
        filters[1] = filters[0];
        break;
    default:
        filters[0].setup(sampleRate, 4, s.mid, res, sp, dp, monoFilters, s.bandwidth);
        break;
    }
    if (s.arrangement < kDrumNoiseClap) filters[2] = filters[1];
    filters[0].updateCoefficients();
    if (s.arrangement != kDrumNoiseBandPass) filters[1].updateCoefficients();
    if (s.arrangement <= kDrumNoiseClap) filters[2].updateCoefficients();
    coefficientCounter = 0;

    peakGain = s.startGain;
    if (s.fadeInMs <= 0.0f) {
        fade = 0.0f;
        fadeStep = 1.0f;
    } else {
        fade = 0.0f;
        fadeStep = 1.0f / (s.fadeInMs * 0.001f * sampleRate);
    }
    spikeEnvelope = s.spikeStart;
    outputGain = s.spikeNormaliser * s.level * s.trim;
}

void DrumNoiseLayer::startGrain() {
    clock = 0.0f;
    if (s.grainMode == 0) {
        if (count >= s.grainCount) {
            rate = 0.0f;  // the count is complete: no more grains
            return;
        }
        e = 1.0f;
        const bool last = count + 1 == s.grainCount;
        decayAccumulator += last ? 2.0f * decayStep : decayStep;
        if (last) advance = true;
        grainDecayFactor = std::exp(-0.3f * inverseRate * std::exp(8.0f - 8.0f * decayAccumulator));
        ++count;
        const float r = static_cast<float>(drumNoiseNextRandom(randomState)) / 32767.5f - 1.0f;
        rate = (r * s.rateVariation + 1.0f) * s.grainRate;
        return;
    }
    e = 1.0f;
    const float r = static_cast<float>(drumNoiseNextRandom(randomState)) / 32767.5f - 1.0f;
    rate = (r * s.rateVariation + 1.0f) * s.grainRate * rateEnvelope;
}

void DrumNoiseLayer::next(float& left, float& right) {
    // Filter coefficients follow their envelopes every eighth sample.
    if (coefficientCounter == 0) {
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
    if (ended) {
        altValue = -altValue;
        l = r = altValue;
    } else {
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
    bandU = std::min(s.bandPosition + bandEnvelope, 1.0f);

    // Grains.
    const float gOut = smoothed;
    e *= grainDecayFactor;
    smoothed += (e - smoothed) * s.grainSmoothing;
    if (smoothed < 1e-6f) smoothed = 0.0f;
    if (e < 1e-6f) e = 0.0f;
    clock += inverseRate * rate;
    if (clock > 1.0f) startGrain();
    rateEnvelope += (1.0f - rateEnvelope) * s.rateCoefficient;

    // Filters.
    const bool adv = advance;
    filters[0].processFrame(l, r, adv);
    if (s.arrangement != kDrumNoiseBandPass) filters[1].processFrame(l, r, adv);
    if (s.arrangement <= kDrumNoiseClap) filters[2].processFrame(l, r, adv);

    l *= gOut * peakGain;
    r *= gOut * peakGain;
    const float m = std::max(std::fabs(l), std::fabs(r));
    if (m > 1.0f) {
        peakGain /= m;
        l /= m;
        r /= m;
    }
    fade = std::min(fade + fadeStep, 1.0f);
    const float g = fade * outputGain * spikeEnvelope;
    left = l * g;
    right = r * g;
    spikeEnvelope += (1.0f - spikeEnvelope) * s.spikeCoefficient;
}

} // namespace Rux::Vy

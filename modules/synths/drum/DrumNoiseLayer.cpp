// The granular noise layers: a stereo noise band set gated by a train of
// decaying grains, band-pass filtered with an envelope and normalised by a
// peak-driven gain.
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayerKernels.h"

namespace Rux::Vy {


void DrumNoiseLayer::start(const DrumNoiseSettings& settings, const DrumBandSet& set, float inverseSampleRate,
                           float sampleRate, rux::platform::Random& random) {
    s = settings;
    bands = set;
    inverseRate = inverseSampleRate;
    const float T = inverseSampleRate;
    // The start offset is converted from milliseconds to frames. For example, 10 ms at 48 kHz is
    // 480 frames.
    position = s.startMs * 0.001f * sampleRate;
    bandEnvelope = s.bandEnvelopeDepth;
    bandU = std::min(s.bandPosition + bandEnvelope, 1.0f);
    speed = 1.2f * s.readSpeed;
    end = bands.loop ? bands.frames : bands.frames - 1;
    // A one-shot set starting past its end is silent at once. A looping set wraps instead, so 1500
    // in a 1000-frame set starts at 500.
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
    // The decay rate rises exponentially as grainDecay falls. At 0.5 and 48 kHz the factor is
    // about 0.99966 per sample.
    grainDecayFactor = std::exp(-0.3f * T * std::exp(8.0f - 8.0f * decayAccumulator));
    // For example, one grain with the default base gives 3 × 0.15 / 2 = 0.225.
    decayStep = 3.0f * s.decayStepBase / static_cast<float>(s.grainCount + 1);
    count = 1;
    randomState = s.grainMode == 1 ? static_cast<uint32_t>(random.next() % 10000) : 1234u;

    const bool monoFilters = s.width < 0.01f;
    // The band edges are clamped to 0..1. With mid 0.6 and band 0.8 this gives 1.0 and 0.2.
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
    // For the arrangements ordered before the clap, the third filter copies the second.
    if (s.arrangement < kDrumNoiseClap) filters[2] = filters[1];
    // Coefficients are refreshed only for the filters this arrangement configured.
    filters[0].updateCoefficients();
    if (s.arrangement != kDrumNoiseBandPass) filters[1].updateCoefficients();
    if (s.arrangement <= kDrumNoiseClap) filters[2].updateCoefficients();
    coefficientCounter = 0;

    peakGain = s.startGain;
    // Fade still starts at 0, and a step of 1 reaches full level at its first increment.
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

} // namespace Rux::Vy

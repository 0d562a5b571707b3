// The sample layers: a cymbal recording at a tunable speed with width,
// fade-in, spike and one of three treatments (plain, clipped to a filtered
// square, or a biased soft clip through biquads).
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayers.h"

namespace Rux::Vy {

namespace {

enum DrumSampleTreatment : int32_t { kDrumSampleNormal = 0, kDrumSampleClip = 1, kDrumSampleSwing = 2 };

// The biased soft clip of the Swing treatment (bias e > 0).
inline float drumSwingCurve(float x, float e) {
    const float x2 = 2.5f * x - e;
    const float q = x2 / e;
    return x2 / std::sqrt(q * q + 1.0f) + e;
}

} // namespace

void DrumSampleLayer::start(const DrumSampleSettings& settings, const DrumRecording& recording, bool looping,
                            float inverseSampleRate, float sampleRate) {
    s = settings;
    const bool usable = !recording.empty() && recording.channels == 2;
    data = usable ? recording.data : nullptr;
    frames = usable ? recording.frames : 0;
    loop = looping;
    position = 0.0f;
    increment = inverseSampleRate * 44100.0f * s.speed;
    end = static_cast<float>(loop ? frames : frames - 1);
    ended = !data || end <= 0.0f;
    width = s.width;
    altValue = 1e-8f;
    const bool monoFilters = width < 0.01f;
    highPassOn = s.highPassCutoff > 0.0f;
    for (DrumLadderFilter& f : highPass) {
        f.setup(sampleRate, 5, s.highPassCutoff, s.resonance, 1.0f, 0.0f, monoFilters, 1.0f);
        f.updateCoefficients();
    }
    clipLowPass.setup(sampleRate * 0.5f, s.clipTap, s.clipCutoff, s.clipResonance, 0.0f, 0.0f, monoFilters, 1.0f);
    clipLowPass.updateCoefficients();
    previousLeft = previousRight = 0.0f;
    if (s.fadeInMs <= 0.0f) {
        fade = 0.0f;
        fadeStep = 1.0f;
    } else {
        fade = 0.0f;
        fadeStep = 1.0f / (s.fadeInMs * 0.001f * sampleRate);
    }
    spikeEnvelope = s.spikeStart;
    outputGain = s.trim * s.level * s.spikeNormaliser;
    thirdSection = s.clipTap != 2;
    if (s.treatment == kDrumSampleSwing) {
        for (auto& channel : swing) {
            channel[0].design(1, s.swingLowPass, s.clipResonance * 10.0f + 0.5f, inverseSampleRate);
            channel[1].design(2, s.swingHighPass, s.resonance * 10.0f + 0.5f, inverseSampleRate);
            channel[2].design(3, s.swingHighPass, 1.0f, inverseSampleRate);
        }
    }
}

bool DrumSampleLayer::next(float gain, float& left, float& right) {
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

} // namespace Rux::Vy

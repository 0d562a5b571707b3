// The kick layer and the nine-kick layer: swept sine-like bodies.
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayerKernels.h"

namespace Rux::Vy {


// ---------------------------------------------------------------------------
// Kick

void DrumKickLayer::start(const DrumKickSettings& s, float ratio, float inverseSampleRate, float sampleRate,
                          const DrumRecording& band100) {
    // Click 0..1 puts the start phase at 0.5..0.75 cycles: a zero crossing for 0, a +1 peak for 1.
    // All three partials share it.
    const float startPhase = 0.5f + 0.25f * s.click;
    oscillator = {startPhase, startPhase, startPhase};
    inverseRate = inverseSampleRate;
    frequency = s.startFrequency;  // the start is not transposed
    // The sweep falls from the untransposed start frequency to the transposed body frequency.
    targetFrequency = ratio * s.bodyFrequency;
    // These fixed harmonic increments are used when harmTrack is off.
    fixedIncrement2 = 2.0f * targetFrequency * inverseSampleRate;
    fixedIncrement3 = 3.0f * targetFrequency * inverseSampleRate;
    reader.start(band100.data, band100.values());
    // A fade of 0 ms or less gives full rumble from the first sample. Otherwise the fade is
    // linear; for example, 10 ms at 48 kHz gives a step of 1/480.
    if (s.rumbleFadeMs <= 0.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    } else {
        fade = 0.0f;
        fadeStep = 1.0f / (s.rumbleFadeMs * 0.001f * sampleRate);
    }
    const float blendSamples = s.startDecMs * 0.001f * sampleRate;
    // A blend shorter than one sample ends after a single step.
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
    // Per-sample factors that reduce the level by e^-3.766 and e^-0.807 per second.
    rumbleDecay = std::exp(-3.7660515f * inverseSampleRate);
    distortionDecay = std::exp(-0.8073704f * inverseSampleRate);
}

// ---------------------------------------------------------------------------
// Nine kick

void DrumNineKickLayer::start(const DrumNineSettings& settings, float ratio, float inverseSampleRate, float sampleRate,
                              const DrumRecording& band11) {
    // The layer keeps its own copy of the settings.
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
    // With postUnbalance 0 the negative gain is 1; with 1 it equals postGain.
    post.negativeGain = (s.postGain - 1.0f) * s.postUnbalance + 1.0f;
    // Tap 2, mono, fully wet and depth 0, so the envelope never moves the cutoff; the coefficients
    // are computed once here.
    noiseFilter.setup(sampleRate, 2, s.noiseCutoff, s.noiseResonance, 1.0f, 0.0f, true, 1.0f);
    noiseFilter.updateCoefficients();
    increment = s.startFrequency * inverseSampleRate;
    attackClock = 0.0f;
    // Blends noiseAttack with a quarter period of the start frequency; for example, 200 Hz gives
    // 1.25 ms.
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
        // One sweep step from the start frequency, so the attack emphasis matches where the body
        // begins.
        if (s.startFrequency > bodyNow) f1 = s.startFrequency - fastPower(s.startFrequency - bodyNow, s.gamma) * s.speed;
        f1 = std::max(f1, s.bodyFrequency);
        attackEmphasis = emphasis(f1);
    }
    const float w = readDrumWave(phase);
    // One over the wave at the start phase, so the first body sample is 1; near-zero values fall
    // back to 1.
    halfCycleNormaliser = !s.family909 && std::fabs(w) > 1e-6f ? 1.0f / w : 1.0f;
    pulseLevel = s.family909 ? s.pulseLevel : 0.0f;
    pulseEnvelope = 1.0f;
    outputGain = s.postCompensation * s.level;
    // Noise needs a stereo band; otherwise the pointer is null and next skips the noise read.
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

} // namespace Rux::Vy

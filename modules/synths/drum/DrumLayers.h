/*
 * Pairs each layer's settings struct, plain values with defaults that the module overwrites, with
 * a layer record holding that layer's running state. A note first calls the record's start with
 * the settings, the sample rate and any recording, then pulls output from next or render. The
 * kick, nine kick and tone records expose wrapPhases, so the caller must keep their phases bounded
 * between blocks. The modal layer wraps its own phases after each render. DrumRecording and
 * DrumBandSet only point into data the module holds, so that data has to stay loaded while any
 * voice started from it is still sounding.
 */
#pragma once
// The ten synthesis layers of the drum synthesizer: for each, the settings
// the module converts from its parameters and the per-voice record that a
// note sets up from them and renders sample by sample. The voice runs each
// layer's gain envelope (hold, decay, release) around these records.
//
// Recordings come in as DrumRecording views of the content the module
// loaded (16-bit frames); a layer whose recording is missing stays silent.

#include <cstdint>

#include "engine/analysis/DrumToneLayer.h"
#include "modules/synths/drum/DrumHelpers.h"
#include "platform/Random.h"

namespace Rux::Vy {

// 16-bit PCM frames of one loaded recording.
struct DrumRecording {
    // Points into the module's loaded content and does not own it.
    const int16_t* data = nullptr;
    int32_t frames = 0;
    int32_t channels = 0;

    // Any one of the three conditions makes the view empty, so a recording with a valid pointer
    // but zero frames still counts as missing.
    bool empty() const { return !data || frames <= 0 || channels <= 0; }
    // The values read one after another (a mono modulation band).
    int32_t values() const { return frames * channels; }
};

// A set of twelve stereo bands read side by side.
struct DrumBandSet {
    // Each pointer addresses interleaved stereo frames of one band, and all twelve default to
    // null.
    const int16_t* bands[12] = {};
    int32_t frames = 0;  // the shortest band's length
    // DrumNoiseLayer::start reads this flag. A looping set may play up to frames, and a start
    // point past the end is wrapped. A one-shot set stops one frame earlier and stays ended.
    bool loop = true;

    // Only the length and the first band pointer are tested here.
    bool empty() const { return frames <= 0 || !bands[0]; }
};

// ---------------------------------------------------------------------------
// Kick (rows 16..43)

struct DrumKickSettings {
    float level = 0.49f, hold = 0.125f, decay = 0.0f, click = 0.0f;
    float bodyFrequency = 45.0f, startFrequency = 14000.0f, speed = 0.0f, gamma = 2.0f;
    float pitchSpeedValue = 0.5f, pitchTweakValue = 1.0f;
    float attack = 0.36f, punch = 0.49f, rumble = 0.0f, distortion = 0.0f;
    bool alternativeShaper = false;
    float harm2 = 0.0f, harm3 = 0.0f;
    bool harmTrack = false;
    float harmDecay = 1.0f, rumbleFadeMs = 0.0f, startDecMs = 0.0f;
};

// No field has a default initialiser, so start must run before next or wrapPhases reads them.
struct DrumKickLayer {
    DrumPartialOscillator oscillator;
    LoopedSampleReader reader;
    float frequency, targetFrequency, inverseRate;
    float fixedIncrement2, fixedIncrement3;
    float a2, a3, rumbleLevel, distortion, fade, fadeStep, startBlend, startStep;
    bool lowLatch;
    float gamma, speed, rumble, attack, punch, level, harmDecay, distortionDecay, rumbleDecay;
    bool harmTrack, alternativeShaper;

    void start(const DrumKickSettings& s, float ratio, float inverseSampleRate, float sampleRate, const DrumRecording& band100);
    // Delegates to the oscillator, which holds this layer's phases.
    void wrapPhases() { oscillator.wrapPhases(); }
    float next();
};

// ---------------------------------------------------------------------------
// Nine kick (rows 253..280)

struct DrumNineSettings {
    float level = 0.49f, bodyLevel = 0.49f, hold = 0.125f, decay = 0.0f, bodyFrequency = 45.0f;
    float postKnee = 0.1f, startFrequency = 14000.0f, speed = 0.0f, gamma = 2.0f;
    float pitchSpeedValue = 0.5f, pitchTweakValue = 1.0f;
    float highEmphasis = 0.36f, midEmphasis = 0.49f, saturationGain = 3.5f, saturationKnee = 0.5f;
    float noiseLevel = 1.0f, noiseCutoff = 0.5f, noiseResonance = 0.2f;
    float postSatValue = 0.0f, postGain = 1.0f, postCompensation = 1.0f;
    float noiseDecay = 0.0f, noiseAttack = 0.002f, pulseLevel = 2.0f, pulseDecay = 0.0f;
    float attackBlend = 0.0f, startPhase = 0.0f, alpha = 1.0f, alphaDecay = 1.0f;
    bool family909 = true, flag808 = false;
    float postUnbalance = 1.0f;
};

// Keeps its own copy of the settings in s, so later edits to the caller's settings do not reach a
// sounding note.
struct DrumNineKickLayer {
    DrumNineSettings s;
    float phase, increment, body, glideTarget, glideCoefficient;
    float attackClock, attackTime, noiseEnvelope, pulseLevel, pulseEnvelope, alphaLevel, attackEmphasis;
    float noisePosition, halfCycleNormaliser, outputGain, inverseRate;
    bool halfCycleLatch, lowLatch;
    DrumTriangleOscillator triangle;
    DrumKneeClipper saturation, post;
    DrumLadderFilter noiseFilter;
    // Points into the band-11 recording passed to start, with noiseFrames giving its length.
    const int16_t* noise;  // band 11, stereo frames
    int32_t noiseFrames;

    void start(const DrumNineSettings& settings, float ratio, float inverseSampleRate, float sampleRate,
               const DrumRecording& band11);
    void wrapPhases();
    float next();

private:
    float emphasis(float f);
};

// ---------------------------------------------------------------------------
// Modal metal (rows 44..78 and 109..143)

struct DrumModalSettings {
    // The defaults apply only until the module converts its parameters into these fields.
    float level = 0.125f, baseFrequency = 127.0f, decay = 0.0f, release = 0.0f;
    float attackTime = 0.0005f, fadeInTime = 0.0f, spikeStart = 1.0f, spikeNormaliser = 1.0f, spikeCoefficient = 1.0f;
    float partialLevel = 0.64f, partialDamping = 1.0f, tilt = 0.755f, width = 0.5f;
    // A value of 1 selects the conga ratio tables, and any other value selects the kettle tables.
    int32_t spectrum = 0;
    // The pitch starts at pitchMultiple times the resting pitch and glides down by
    // pitchCoefficient each sample. With the defaults, 127 Hz starts at 260.35 Hz.
    float harmonizeCoefficient = 0.0f, pitchMultiple = 2.05f, pitchCoefficient = 1.0f;
    float fm1Amount = 0.0f, fm1Ratio = 1.0f, fm1Shape = 0.0f, fm1Decay = 1.0f;
    bool fm1Track = false;
    float fm2Amount = 0.0f, fm2Ratio = 1.0f, fm2Blend = 0.0f, fm2Decay = 1.0f;
    bool fm2Track = false, fm2ToFm1 = false;
    float shaperAmount = 0.0f, shaperDecay = 1.0f, hold = 0.0f;
};

// phaseA drives the left bank and the carrier. phaseB drives the detuned right bank. mode selects
// which compile-time variant of renderMode runs.
struct DrumModalLayer {
    DrumModalSettings s;
    float phaseA[6], phaseB[6], amplitude[6], ratioStart[6], ratioHarmonic[6], detune[6];
    float increment, targetIncrement, spikeEnvelope, harmonizeBlend, attackClock, fade, fadeStep;
    float fm1Phase, fm2Phase, depth1, depth2, fm1Base, fm2Base, noiseState, noiseSmoothing;
    float shaperAmount, outputGain, inverseRate, partialDamping, fm1Decay, fm2Decay, shaperDecay;
    // 0 means partials, stereo and modulators. 1 means partials and modulators in mono, and 2 is
    // the same without the shaper. 3 means carrier and modulators only. 4 means partials in mono
    // without modulators. 5 means the carrier alone. 6 means partials in stereo without
    // modulators. Modes only move toward cheaper variants after start.
    int32_t mode;

    void start(const DrumModalSettings& settings, float ratio, float inverseSampleRate, float sampleRate);
    // Renders frames into left and right (overwriting them).
    void render(float* left, float* right, int32_t frames, rux::platform::Random& random);

private:
    // Each flag removes its part of the per-sample work at compile time rather than testing it per
    // sample.
    template <bool Partials, bool Stereo, bool Modulators, bool Shaper>
    void renderMode(float* left, float* right, int32_t frames, rux::platform::Random& random);
    // Runs once per render to wrap phases and switch to a cheaper mode once parts have faded.
    void afterBlock();
};

// ---------------------------------------------------------------------------
// Granular noise (rows 79..108 and 144..173)

struct DrumNoiseSettings {
    float level = 0.125f, width = 1.0f, hold = 0.125f, decay = 0.0f, release = 0.0f;
    float mid = 0.6f, bandwidth = 1.0f, band = 0.8f, clapCutoff = 0.9f, resonance = 0.0f;
    float filterSpeed = 0.4f, filterDepth = 0.0f, grainSmoothing = 1.0f, grainDecay = 0.5f;
    float grainRate = 1000.0f, rateVariation = 0.5f, rateEnvelopeDepth = 0.0f;
    // Sets the divisor in decayStep: start uses 3 * decayStepBase / (grainCount + 1).
    int32_t grainCount = 1;
    float rateCoefficient = 0.0f, decayStepBase = 0.15f;
    float bandPosition = 1.0f, bandEnvelopeDepth = 0.0f, bandEnvelopeDecay = 1.0f, readSpeed = 1.0f;
    float startGain = 600.0f, spikeValue = 0.5f, spikeStart = 1.0f, spikeNormaliser = 1.0f, fadeInMs = 0.0f;
    float spikeCoefficient = 1.0f;
    int32_t bandSet = 0;
    float startMs = 0.0f;
    // Chooses which of the three filters start configures and chains. A clap arrangement also
    // clears advance.
    int32_t arrangement = 0;
    float trim = 1.0f;
    // Mode 1 seeds the grain random state from the voice's generator, and any other mode uses a
    // fixed seed. Mode 0 also ignores rateEnvelopeDepth.
    int32_t grainMode = 1;
};

struct DrumNoiseLayer {
    DrumNoiseSettings s;
    // Copied by value, so only the band pointers are taken and the module keeps the data.
    DrumBandSet bands;
    float position, speed, bandEnvelope, bandU;
    // The last readable position in frames: the band length when looping, otherwise one less.
    int32_t end;
    bool ended;
    float e, smoothed, grainDecayFactor, rate, rateEnvelope, clock, decayAccumulator, decayStep;
    int32_t count;
    uint32_t randomState;
    // Not every arrangement uses all three. start sets up and refreshes only the ones its
    // arrangement needs.
    DrumLadderFilter filters[3];
    float peakGain, fade, fadeStep, spikeEnvelope, outputGain, inverseRate, altValue;
    int32_t coefficientCounter;
    bool advance;

    void start(const DrumNoiseSettings& settings, const DrumBandSet& set, float inverseSampleRate, float sampleRate,
               rux::platform::Random& random);
    void next(float& left, float& right);

private:
    void startGrain();
};

// ---------------------------------------------------------------------------
// Sample layers (rows 174..192, 193..211, 212..230)

struct DrumSampleSettings {
    int32_t sampleIndex = 0;
    float speed = 1.0f, level = 4.0f, fadeInMs = 0.1f, spikeStart = 1.0f, spikeNormaliser = 1.0f, spikeCoefficient = 1.0f;
    float hold = 0.25f, decay = 0.0f, linearStep = 0.0f, holdDecay = 0.0f, swingBias = 0.5f, release = 0.0f;
    float width = 1.0f, highPassCutoff = 0.0f, swingHighPass = 0.0f, resonance = 0.0f, trim = 1.0f;
    int32_t treatment = 0;
    float clipCutoff = 0.0f, swingLowPass = 5000.0f;
    int32_t clipTap = 1;
    bool linearMode = false;
    float clipResonance = 1.0f;
};

// As with the kick, no field has a default initialiser, so start must come first.
struct DrumSampleLayer {
    DrumSampleSettings s;
    const int16_t* data;
    int32_t frames;
    float end;
    bool loop, ended;
    float position, increment, width;
    DrumLadderFilter highPass[2], clipLowPass;
    float previousLeft, previousRight;
    DrumBiquad swing[2][3];
    float fade, fadeStep, spikeEnvelope, outputGain, altValue;
    bool highPassOn, thirdSection;

    // The looping flag is passed separately because DrumRecording carries no loop setting.
    void start(const DrumSampleSettings& settings, const DrumRecording& recording, bool looping, float inverseSampleRate,
               float sampleRate);
    // One frame with the voice's current layer gain; answers whether the
    // fade-in is complete.
    bool next(float gain, float& left, float& right);
};

// ---------------------------------------------------------------------------
// Tone layer (rows 231..252)

struct DrumToneSettings {
    float f1 = 219.0f, ratio2 = 2.273f, ratio3 = 4.5435f;
    float attackTime = 0.0f, level[3] = {0.2601f, 0.3136f, 0.49f}, decay[3] = {1.0f, 1.0f, 1.0f};
    float drive = 1.0f, lowPassCutoff = 0.67f, fadeStep = 0.0f, highPassCutoff = 0.5f, noiseDepth = 0.0f;
    float fadeInStep = 1.0f, flam = 0.0f, frequencyFactor = 1.0f;
};

// The phase state lives in DrumToneLayer, so wrapping goes through that type's static helper.
struct DrumToneVoiceLayer {
    DrumToneSettings s;
    DrumToneLayer phases;
    float increment[3], envelope[3];
    float clock1, clock2, fade, previousDrive, inverseRate;
    LoopedSampleReader reader;
    DrumLadderFilter lowPass, highPass;

    void start(const DrumToneSettings& settings, float ratio, float inverseSampleRate, float sampleRate,
               const DrumRecording& band100);
    void wrapPhases() { DrumToneLayer::wrapPhases(phases); }
    // One sample; attacksOver tells whether both attacks have passed.
    float next(bool& attacksOver);
};

} // namespace Rux::Vy

// The per-sample kernels.
#include "modules/synths/drum/DrumLayerKernels.h"

#pragma once
// The analogue polysynth's voice record and the values it reads from the
// module. Internal to the AnaloguePoly sources.

#include <cstdint>

#include "modules/synths/analog/AnaloguePoly.h"

namespace Rux::Vy {

// Route numbers of the modulation slots.
enum AnaloguePolyRoute : int32_t {
    kApRouteNone = 0, kApRoutePitch = 1, kApRouteOsc1Shape = 2, kApRouteOsc2Shape = 3, kApRouteOsc1Pitch = 4,
    kApRouteOsc2Pitch = 5, kApRouteLpf = 6, kApRouteQuadDetune = 7, kApRouteLevel = 8, kApRoutePan = 9,
    kApRouteCount = 10
};

// Destinations of envelope 3, in the order of its list.
enum AnaloguePolyEnv3Slot : int32_t {
    kApEnv3Off, kApEnv3Pitch, kApEnv3Osc2Pitch, kApEnv3Lfo1Rate, kApEnv3Lfo2Rate, kApEnv3QuadDetune,
    kApEnv3Osc1Shape, kApEnv3Osc2Shape, kApEnv3Osc1Vol, kApEnv3Osc2Vol, kApEnv3RingVol, kApEnv3Count
};

struct AnaloguePoly::Settings {
    float inverseRate = 1.0f / 44100.0f, sampleRate = 44100.0f;
    float logMiddleC = 0.0f;      // ln(261.62558 / rate)
    float fastStop = 0.0f;        // exp(-400 / rate)

    bool doubling = true;
    float doublingDetune = 0.4f;  // the row's value x
    float glide = 0.0f;

    float osc1Pitch = 0.0f, osc1Shape = 0.0f, osc1EnvShape = 0.0f, osc1QuadDetune = 0.25f;
    bool osc1Quad = false;
    float osc1Base = 0.0f;
    float osc2Pitch = 0.0f, osc2Shape = 0.0f, osc2EnvShape = 0.0f, osc2QuadSpread = 0.5f, osc2Phase = 0.0f;
    float osc2Base = 0.0f;
    bool osc2Quad = false, osc2Sync = false, osc2Lo = false, osc1Wide = false;

    float mix1 = 1.0f, mix2 = 1.0f, ring = 0.0f, mixDrive = 0.0f, mixAsymmetry = 0.0f;

    float logCutoff = 0.0f, damping = 1.0f, slope = 4.0f, filterGain = 1.021f, saturation = 0.63662f;
    float lpfEnvDepth = 0.0f, keyTrack = 1.0f, contourAddition = 0.0f;

    float attack[2] = {}, decay[2] = {}, sustain[2] = {}, release[2] = {};

    float env3Start = 0.0f, env3StartTicks = 0.0f, env3Slope1Ticks = 30100.0f, env3Slope2Ticks = 10020.0f;
    bool env3Slope1Falling = false, env3Slope2Falling = false;
    int32_t env3Dest = 0;

    int32_t lfo1Route = 0;
    float lfo1Scale = 0.0f, lfo1Depth = 1e-8f;
    int32_t mod1Source = 1, mod1Route = 1, mod2Route = 2;
    float mod1Depth = 0.0f, mod1Raw = 0.5f, mod2Depth = 0.0f;
    float fade[2] = {0.5f, 0.5f};
    float lfoRate[2] = {0.524f, 0.524f};
    bool lfoSync[2] = {}, lfoDrift[2] = {};

    float ampShape = 0.0f, ampShapeRaw = 0.0f, ampLevel = 0.25f, width = 0.7f, velo2Amp = 0.0f, velo2Lpf = 0.0f;
};

struct AnaloguePolyOsc1 {
    BandLimitedImpulseBuffer edges, slopes;
    float phase, y, s;
    bool pulse, half;
};

struct AnaloguePolyOsc2 {
    BandLimitedImpulseBuffer edges;
    float phase, y;
    bool pulse;
};

struct AnaloguePolyEnvelope {
    float value, limit, target;
    int32_t stage;  // 0 attack, 1 decay/sustain, 2 release
};

struct AnaloguePolyVoiceLfo {
    float phase, value;
    bool sync, drift;
    int32_t ticksToTarget, interval, elapsed;
    float target, previousTarget, counter;
    bool fadeActive;
    float fade, fadeStep, fadeEnd;
};

// The per-sample values of up to eight voices rendered side by side over a
// span of the block, each array indexed [sample][lane]: what the filter stage
// reads (input, noise, coefficients), what it gives (the filter output), and
// what the amplifier and output stage read. Lanes without a voice hold zeros.
// The values a voice sets per control tick have a row kSpan, which holds them
// for the whole span when no lane's values change within it (varying false);
// row() tells which row a sample reads.
struct AnaloguePoly::Lanes {
    static constexpr int32_t kLanes = 8;
    static constexpr int32_t kSpan = 64;
    alignas(16) float input[kSpan][kLanes], noise[kSpan][kLanes], gc[kSpan][kLanes], gr[kSpan][kLanes],
        output[kSpan][kLanes], amp[kSpan][kLanes];
    alignas(16) float damping[kSpan + 1][kLanes], gain[kSpan + 1][kLanes], blend[kSpan + 1][kLanes],
        shape[kSpan + 1][kLanes], pan[kSpan + 1][kLanes], width[kSpan + 1][kLanes];
    alignas(16) int32_t slope[kSpan + 1][kLanes];
    // The amplifier's output before the doubler, and the voice's share of the
    // left and right outputs.
    alignas(16) float amplified[kSpan][kLanes], left[kSpan][kLanes], right[kSpan][kLanes];
    // Filter state: the four poles, the band and low values of the resonant
    // stage; amplifier state: its level follower, DC tracker and shape
    // clipper (polarity, previous input).
    alignas(16) float stages[4][kLanes], band[kLanes], low[kLanes];
    alignas(16) float ampLow[kLanes], dc[kLanes], polarity[kLanes], previous[kLanes], threshold[kLanes];
    // Lanes whose shape saturation is heard somewhere in the span, lanes of a
    // voice with the doubler.
    bool shaped[kLanes], doubled[kLanes];
    // Lanes whose tick values change within the span; whether any does.
    bool laneVarying[kLanes];
    bool varying;

    int32_t row(int32_t i) const { return varying ? i : kSpan; }
};

struct AnaloguePoly::Voice {
    VyVoice* pooled = nullptr;
    AnaloguePoly* owner = nullptr;
    int32_t key = 0, state = 0;
    int32_t keyOffset = 0;
    float fine = 0.0f, pitchFactor = 1.0f;
    float velocityCurve = 1.0f, velocityLinear = 0.0f, noteGain = 1.0f, accentOffset = 0.0f;
    float decayMultiplier = 1.0f, decayProduct = 1.0f, pan = 0.5f, panNow = 0.5f;

    int32_t tickLength = 44, countdown = 1, pitchCountdown = 1;
    float tickInverse = 1.0f / 44.0f;
    bool firstTick = true;

    // Smoothed copies of module values.
    float osc1Pitch = 0.0f, osc2Pitch = 0.0f, osc1Shape = 0.0f, osc2Shape = 0.0f, osc1EnvShape = 0.0f,
          osc2EnvShape = 0.0f, logCutoff = 0.0f, lpfEnvDepth = 0.0f, keyTrack = 0.0f, slope = 0.0f,
          mixDrive = 0.0f, mixAsymmetry = 0.0f, mod1Depth = 0.0f, mod2Depth = 0.0f, lfo1Depth = 0.0f,
          ampShape = 0.0f, level = 0.0f, width = 0.0f, bend = 0.0f;

    float targetPitch = 0.0f, glidedPitch = 0.0f;
    AnaloguePolyEnvelope env[2] = {};
    int32_t env3Stage = 0;
    float env3Phase = 0.0f, env3Value = 0.0f, env3Released = 0.0f;
    float env3Slots[kApEnv3Count] = {};
    AnaloguePolyVoiceLfo lfo[2] = {};
    float slots[kApRouteCount] = {};

    bool quad1 = false, quad2 = false, doubling = false, sync = false;
    AnaloguePolyOsc1 osc1[4] = {};
    AnaloguePolyOsc2 osc2[4] = {};
    float noisePhase = 1.0f, noiseIncrement = 0.0f, noisePrevious = 0.0f, noiseCurrent = 0.0f;
    float inc1[4] = {}, inc2[4] = {};
    float shape1 = 0.0f;
    float v1 = 0.0f, w1 = 1.0f, t1 = 0.5f, k2 = 0.0f, w2 = 1.0f, t2 = 0.5f;
    float levels[3] = {}, levelSteps[3] = {}, levelTargets[3] = {};
    // The mixer rows (Osc 1, Osc 2, Ring) the note follows: once released, down only.
    float mixRows[3] = {};
    float mixLow = 0.0f;
    AntialiasedClipper mixClipper{};
    float source1 = 0.0f, source2 = 0.0f;  // audio-rate modulation source, last two samples

    float stages[4] = {};
    float band = 0.0f, low = 0.0f;
    float gC = 0.0f, gR = 0.0f, gCStep = 0.0f, gRStep = 0.0f, inputGain = 0.0f, damping = 1.0f;

    float ampTarget = 0.0f, amp = 0.0f, ampStep = 0.0f, ampLow = 0.0f, dc = 0.0f;
    AntialiasedClipper shapeClipper{};

    float* line = nullptr;
    int32_t capacity = 0, write = 0;
    float read = 0.0f, read2 = 0.0f, crossfade = 0.0f, crossfadeStep = 0.0f;
    bool crossfading = false;
    float longDelay = 0.0f, shortDelay = 0.0f, speed = 1.0f;

    float lastLeft = 0.0f, lastRight = 0.0f, retention = 0.0f;
    // This voice's noise and start-phase draws, placed in the module's
    // sequence where a one-at-a-time render would take them.
    rux::platform::Random random;

    void start(AnaloguePoly& module, const uint8_t* event, int32_t size, float accent, float decay, float pan,
               int32_t glideKey);
    void retrigger(AnaloguePoly& module, int32_t newKey, int32_t velocity, int32_t offset, float fine);
    void release(const AnaloguePoly& module);
    void kill(const AnaloguePoly& module);
    // The parts of a block's render: begin; then per span of at most
    // Lanes::kSpan frames the sources and coefficients of each voice into its
    // lane, the filter and amplifier of all lanes, each voice's doubler and
    // output, the lanes' mix; endBlock tells false once the voice has
    // finished. drawsPerBlock: the generator draws this voice takes in a
    // block of the given frames.
    uint32_t drawsPerBlock(int32_t frames) const;
    void beginBlock(const AnaloguePoly& module);
    void renderLaneInput(AnaloguePoly& module, Lanes& lanes, int32_t lane, int32_t frames);
    // Gives every lane per-sample rows of its tick values when any lane's
    // change within the span.
    static void settleLanes(Lanes& lanes, int32_t frames);
    static void renderFilterLanes(Lanes& lanes, int32_t frames);
    static void renderAmplifierLanes(const AnaloguePoly& module, Lanes& lanes, int32_t frames);
    static void panLanes(Lanes& lanes, int32_t frames);
    void renderLaneOutput(Lanes& lanes, int32_t lane, int32_t frames);
    // Adds the lanes' outputs in lane order.
    static void mixLanes(const Lanes& lanes, int32_t used, float* left, float* right, int32_t frames);
    bool endBlock(AnaloguePoly& module);
    bool renderFastStop(float* left, float* right, int32_t frames);
    void controlTick(AnaloguePoly& module);
    // Oscillators and mixer: the filter input, the noise values and the
    // filter factors of the audio-rate modulation for a chunk.
    void renderSources(AnaloguePoly& module, float* input, float* noise, float* factors, int32_t frames);

private:
    void computeFrequencies(const AnaloguePoly& module);
    void computeShapes();
    void computeDoublerDelays(const AnaloguePoly& module);
    void resetOscillators();
    void firstTickOscillators(AnaloguePoly& module);
};

} // namespace Rux::Vy

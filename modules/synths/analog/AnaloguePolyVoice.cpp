// The analogue polysynth's voice: start, legato retrigger, release and fast
// stop; the millisecond control tick (envelopes, envelope 3, LFOs, modulation
// routing, glide, frequencies, shapes, levels, filter and amplifier
// coefficients); and the per-sample oscillators, mixer, filter, amplifier,
// doubler and stereo output.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

#include "modules/synths/analog/AnaloguePolyVoice.h"

namespace Rux::Vy {

namespace {

// Turns semitones into natural-log pitch: multiplying by this and taking exp gives the frequency
// ratio, so 12 semitones give ln 2 and a ratio of 2. targetPitch and the doubler offset are built
// with it.
constexpr float kApVoiceLn2Over12 = 0.057762265f;
constexpr float kApVoiceMaxIncrement = 0.15f;
// Samples rendered at a time between control ticks.
constexpr int32_t kApVoiceChunk = 64;
// Log-pitch offsets of oscillator 1's four quad copies. computeFrequencies scales them by a spread
// j between 0.5 and 8.5 before adding them to the pitch.
constexpr float kApVoiceQuad1[4] = {0.00504f, 0.00752f, -0.00192f, -0.01088f};
// Oscillator 2's quad offsets, scaled by a spread j clamped to 0.5..2.5.
constexpr float kApVoiceQuad2[4] = {0.00604f, 0.0069f, -0.00127f, -0.01188f};
// Beat lengths for tempo-synced LFOs, picked by round(19 r) from the rate r. r = 0 picks 8 beats,
// the slowest, and r = 1 picks 0.125.
constexpr float kApVoiceBeats[20] = {8.0f, 6.0f, 5.0f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f, 1.5f, 1.333333f,
                                     1.0f, 0.75f, 0.666667f, 0.5f, 0.375f, 0.333333f, 0.25f, 0.1875f,
                                     0.166667f, 0.125f};

// Reads a float at a byte offset of the note event through memcpy, so the field needs no
// alignment. NaN or infinity give the fallback. start reads fine at 8 and the note gain at 12.
float apVoiceFloatAt(const uint8_t* event, int32_t at, float fallback) {
    float v;
    std::memcpy(&v, event + at, sizeof v);
    return std::isfinite(v) ? v : fallback;
}

// Keeps the sign and squares the magnitude: -0.5 gives -0.25.
inline float apVoiceSignedSquare(float u) { return u * std::fabs(u); }

// A deterministic drift target in 0..1 from the counter c. r folds c into a triangle between 0 and
// 400 with a period of 800. The fractional part of 1000 sqrt(r) mod 2 becomes y in -1..1, and
// 2(1-|y|)y + 0.5 maps that to 0..1. For example c = 0 gives r = 0, y = -1 and a target of 0.5.
float apVoiceDriftTarget(float c) {
    float r = std::fmod(c, 400.0f);
    if (std::fmod(c, 800.0f) > 400.0f) r = 400.0f - r;
    const float y = std::fmod(1000.0f * std::sqrt(r), 2.0f) - 1.0f;
    return 2.0f * (1.0f - std::fabs(y)) * y + 0.5f;
}

// Shape controls from the shape value u: triangle (or noise) mix, saw/square
// balance W, pulse threshold T.
inline void apVoiceShape(float u, float& mixOut, float& w, float& t) {
    // Below 0 the shape blends in the triangle (or noise) by -u. From 0 to 1 the saw share w falls
    // to 0. From 1 to 1.99 the pulse threshold t = 0.5u narrows the pulse up to 0.995. For example
    // u = -0.5 gives mix 0.5, w 1, t 0.5, and u = 1.5 gives mix 0, w 0, t 0.75.
    u = std::clamp(u, -1.0f, 1.99f);
    if (u < 0.0f) {
        mixOut = -u;
        w = 1.0f;
        t = 0.5f;
    } else if (u < 1.0f) {
        mixOut = 0.0f;
        w = 1.0f - u;
        t = 0.5f;
    } else {
        mixOut = 0.0f;
        w = 0.0f;
        t = 0.5f * u;
    }
}

// The resonant stage's soft saturation of 2 clamp(b, -1, 1), at most 2/3.
inline float apVoiceResonantSaturation(float b) {
    // c - c³/3 has slope 1 at 0 and flattens to ±2/3 at ±1. For example 0.5 gives 0.5 - 0.125/3 ≈
    // 0.458.
    const float c = std::clamp(b, -1.0f, 1.0f);
    const float third = c * (1.0f / 3.0f);
    return c - (c * c) * third;
}

// The oscillators' steps work on the scalar state of O (the record, or copies
// of its values in locals) and the record's impulse buffers.
template <class O>
[[gnu::always_inline]] inline float apVoiceOsc1Step(O& o, BandLimitedImpulseBuffer& edges, BandLimitedImpulseBuffer& slopes,
                                                    float inc, float inverse, float v, float w, float t, float& wrap) {
    // wrap stays -1 unless the phase passes 1 in this sample. It then holds the fraction of the
    // sample before the wrap, (1 - old phase) / inc, and oscillator 2 uses that as its sync
    // moment.
    wrap = -1.0f;
    o.phase += inc;
    if (o.phase >= 1.0f) {
        wrap = (1.0f - o.phase + inc) * inverse;
        // If the phase crossed the pulse threshold in this same sample, the pulse's falling edge
        // (height w - 1) must go in before the wrap. It is skipped at w = 1, where its height
        // would be zero.
        if (o.pulse && w < 1.0f) addClampedBandLimitedImpulse(edges, (o.phase - t) * inverse, w - 1.0f);
        o.phase -= 1.0f;
        // Resets the phase to 0 if one subtraction left it at 1 or above.
        if (o.phase >= 1.0f) o.phase = 0.0f;
        // The wrap adds the saw's jump of 1 to the edges and a +6 slope change to the triangle
        // buffer. It then re-arms both flags, so the threshold edge and the half-cycle turn each
        // fire once in the new cycle.
        addClampedBandLimitedImpulse(edges, o.phase * inverse, 1.0f);
        addClampedBandLimitedImpulse(slopes, o.phase * inverse, 6.0f);
        o.pulse = o.half = true;
    }
    // Whenever the pulse flag disagrees with which side of t the phase is on, an edge is due. It
    // falls (w - 1) when the flag was high and rises (1 - w) when it was low, which also covers t
    // moving past the phase as the shape changes.
    if (o.pulse == (o.phase >= t)) {
        addClampedBandLimitedImpulse(edges, (o.phase - t) * inverse, o.pulse ? w - 1.0f : 1.0f - w);
        o.pulse = !o.pulse;
    }
    // The triangle's turning point at half a cycle, mirroring the +6 at the wrap.
    if (o.half && o.phase >= 0.5f) {
        addClampedBandLimitedImpulse(slopes, (o.phase - 0.5f) * inverse, -6.0f);
        o.half = false;
    }
    // s integrates the slope impulses with a leak of s·inc, so it follows the triangle's slope.
    const float b = slopes.takeNextSample();
    o.s += b - o.s * inc;
    const float a = edges.takeNextSample();
    // y integrates the edges minus the saw ramp inc·w and crossfades by v toward the integrated
    // triangle. The -0.1·inc·y leak keeps an offset from building up.
    o.y += (a - inc * w) * (1.0f - v) - v * o.s * inc - 0.1f * inc * o.y;
    return o.y;
}

// Oscillator 2 has the same saw/pulse edges without the triangle. sync is oscillator 1's wrap
// fraction for this sample, or negative when there is no reset.
template <class O>
[[gnu::always_inline]] inline float apVoiceOsc2Step(O& o, BandLimitedImpulseBuffer& edges, float inc, float inverse,
                                                    float w, float t, float sync) {
    if (sync >= 0.0f) {
        // Oscillator 1 wrapped sync samples into this one: the edges before
        // the reset, then the jump to the start value.
        float e = o.phase + inc * sync;
        // free is the phase without the reset and e the phase at the sync moment. Edges that
        // happen before the reset are placed along the free path.
        float free = o.phase + inc;
        // Oscillator 2 would have wrapped on its own before the sync moment, so its pulse and wrap
        // edges go in first.
        if (e >= 1.0f) {
            if (o.pulse && w < 1.0f) addClampedBandLimitedImpulse(edges, (free - t) * inverse, w - 1.0f);
            free -= 1.0f;
            e -= 1.0f;
            addClampedBandLimitedImpulse(edges, free * inverse, 1.0f);
            o.pulse = true;
        }
        // The threshold was passed before the reset, so the pulse falls first.
        if (o.pulse && e >= t) {
            addClampedBandLimitedImpulse(edges, (free - t) * inverse, w - 1.0f);
            o.pulse = false;
        }
        // Steps the wave from its value at the sync moment to its start value of 0.5. That value
        // is the pulse part ±0.5·(1-w) plus the saw part (0.5 - e)·w. For example w = 1 and e =
        // 0.3 give a value of 0.2 and a jump of 0.3.
        const float jump = 0.5f - ((1.0f - w) * (o.pulse ? 0.5f : -0.5f) + (0.5f - e) * w);
        // The reset sits 1 - sync into the sample, after the share of the sample that came before
        // it.
        addClampedBandLimitedImpulse(edges, 1.0f - sync, jump);
        o.pulse = true;
        // The phase restarts with the part of the increment left after the reset.
        o.phase = (1.0f - sync) * inc;
    } else {
        o.phase += inc;
    }
    // The ordinary wrap, the same as oscillator 1's.
    if (o.phase >= 1.0f) {
        if (o.pulse && w < 1.0f) addClampedBandLimitedImpulse(edges, (o.phase - t) * inverse, w - 1.0f);
        o.phase -= 1.0f;
        if (o.phase >= 1.0f) o.phase = 0.0f;
        addClampedBandLimitedImpulse(edges, o.phase * inverse, 1.0f);
        o.pulse = true;
    }
    if (o.pulse == (o.phase >= t)) {
        addClampedBandLimitedImpulse(edges, (o.phase - t) * inverse, o.pulse ? w - 1.0f : 1.0f - w);
        o.pulse = !o.pulse;
    }
    const float a = edges.takeNextSample();
    // The same integrator as oscillator 1's with no triangle share.
    o.y += a - inc * w - 0.1f * inc * o.y;
    return o.y;
}

// Oscillator 1's scalar state copied into locals for the plain render path.
struct ApVoiceOsc1Scalars {
    float phase, y, s;
    bool pulse, half;
};

// Oscillator 2's scalar state for the plain render path.
struct ApVoiceOsc2Scalars {
    float phase, y;
    bool pulse;
};

} // namespace

// ---------------------------------------------------------------------------
// Lifecycle

void AnaloguePoly::Voice::resetOscillators() {
    // Clears every copy's impulse buffers and phases, so each note starts without edges left over
    // from an earlier one.
    for (AnaloguePolyOsc1& o : osc1) {
        o.edges.clear();
        o.slopes.clear();
        o.phase = 0.0f;
        o.pulse = o.half = false;
        // Fixed integrator start values that every note begins from.
        o.y = 0.681337f;
        o.s = -2.24575f;
    }
    for (AnaloguePolyOsc2& o : osc2) {
        o.edges.clear();
        o.phase = 0.0f;
        o.y = 0.0f;
        // Oscillator 2's pulse flag starts high only for a single copy. firstTickOscillators then
        // sets it again from the phase.
        o.pulse = !quad2;
    }
    // A noise phase of 1 makes the first noise step latch a fresh random value at once.
    noisePhase = 1.0f;
    noisePrevious = noiseCurrent = 0.0f;
}

// Runs on the first control tick, after computeShapes has set w2 and t2. Quad copies get a random
// start phase offset by 0.1, and a single copy takes osc2Phase kept below 1. That is why
// drawsPerBlock counts four extra draws.
void AnaloguePoly::Voice::firstTickOscillators(AnaloguePoly& module) {
    const Settings& s = *module.settings_;
    const int32_t copies = quad2 ? 4 : 1;
    for (int32_t c = 0; c < copies; ++c) {
        AnaloguePolyOsc2& o = osc2[c];
        o.phase = quad2 ? static_cast<float>(random.next()) / 40960.0f + 0.1f : std::clamp(s.osc2Phase, 0.0f, 0.999f);
        const float b = o.phase >= t2 ? -0.5f : 0.5f;
        // Sets y to the wave's value at that phase, (0.5 - phase)·w + b·(1 - w), so the first
        // sample has no step.
        o.y = (0.5f - o.phase - b) * w2 + b;
        // The flag tells whether the phase is still before the threshold.
        o.pulse = o.phase < t2;
    }
}

// The doubler's long delay is four periods of the note. Key 69 (note 93) with no offset, fine or
// detune is 48 semitones above 27.5 Hz, which is 440 Hz. At 44100 Hz that gives 400.9 samples, and
// the octave folding then doubles it to 801.8.
void AnaloguePoly::Voice::computeDoublerDelays(const AnaloguePoly& module) {
    const Settings& s = *module.settings_;
    // Four periods of the note's own key pitch.
    const float semitones = static_cast<float>(keyOffset + key - 21) + fine - 0.1f * s.doublingDetune;
    const float hz = 27.5f * std::exp2(semitones / 12.0f);
    float delay = s.sampleRate * 4.0f / std::max(hz, 1e-3f);
    // At 44100 Hz the bounds are 500 and 4000 samples. The delay moves by octaves until it lies
    // between them, at most 64 times each way.
    const float lowest = s.sampleRate / 88.2f, highest = s.sampleRate * 0.09070295f;
    for (int32_t guard = 0; guard < 64 && delay < lowest; ++guard) delay *= 2.0f;
    for (int32_t guard = 0; guard < 64 && delay > highest; ++guard) delay *= 0.5f;
    // Kept at least 4 samples inside the line so the read taps stay in it. The crossfade head sits
    // at half this delay.
    longDelay = std::min(delay, static_cast<float>(capacity - 4));
    shortDelay = 0.5f * longDelay;
}

void AnaloguePoly::Voice::start(AnaloguePoly& module, const uint8_t* event, int32_t, float accent, float decay,
                                float notePan, int32_t glideKey) {
    const Settings& s = *module.settings_;
    owner = &module;
    // The note byte minus 24 is the voice's key. Byte 2 is velocity, bytes 4..7 an int32 key
    // offset, 8..11 fine tuning and 12..15 the note gain.
    key = (event[1] & 0x7F) - 24;
    // State 4 marks a held note, release sets 1 and kill 0. endBlock adds the state to the pool
    // priority, so held notes rank above released ones.
    state = 4;
    pooled->note = key;
    pooled->state = 4;
    std::memcpy(&keyOffset, event + 4, sizeof keyOffset);
    keyOffset = std::clamp(keyOffset, -96, 96);
    fine = std::clamp(apVoiceFloatAt(event, 8, 0.0f), -96.0f, 96.0f);
    pitchFactor = 1.0f;
    const auto velocity = static_cast<float>(event[2] & 0x7F);
    // A velocity of 127 gives x ≈ 0.618 and a curve of about 1.0. A velocity of 64 gives x ≈ 0.311
    // and a curve of about 0.408.
    const float x = 0.0048664f * velocity;
    velocityCurve = x * (1.0f + x);
    // Runs from -5 at velocity 0 to 0 at 127, and is added to the filter's log cutoff through
    // velo2Lpf.
    velocityLinear = velocity / 25.4f - 5.0f;
    noteGain = std::clamp(apVoiceFloatAt(event, 12, 1.0f), 0.0f, 4.0f);
    // An accent of 1 adds nothing to the log cutoff, 0 lowers it by 3 and 4 raises it by 9.
    accentOffset = 3.0f * std::clamp(accent, 0.0f, 4.0f) - 3.0f;
    decay = std::clamp(decay, -1.0f, 1.0f);
    // The per-tick multiplier of the sequencer decay. A decay of 0 gives exp(-0.0003·e^5.5) ≈
    // 0.929, which falls to about 6.5e-4 after 100 ms. A decay of -1 gives about 1.6e-8, nearly an
    // instant cut, and a decay of 1 never fades.
    decayMultiplier = decay < 1.0f ? std::exp(-0.0003f * std::exp(5.5f - 5.5f * decay)) : 1.0f;
    decayProduct = 1.0f;
    pan = std::clamp(notePan, 0.0f, 1.0f);
    panNow = pan;

    // A control tick is one millisecond, 44 samples at 44100 Hz. A countdown of 1 runs the first
    // tick before the first sample is rendered.
    tickLength = std::max(1, static_cast<int32_t>(s.sampleRate * 0.001f));
    tickInverse = 1.0f / static_cast<float>(tickLength);
    countdown = 1;
    pitchCountdown = 1;
    firstTick = true;

    // The smoothed copies start at the current settings, so a new note does not glide from an
    // earlier note's values.
    osc1Pitch = s.osc1Pitch;
    osc2Pitch = s.osc2Pitch;
    osc1Shape = s.osc1Shape;
    osc2Shape = s.osc2Shape;
    osc1EnvShape = s.osc1EnvShape;
    osc2EnvShape = s.osc2EnvShape;
    logCutoff = s.logCutoff;
    lpfEnvDepth = s.lpfEnvDepth;
    keyTrack = s.keyTrack;
    slope = s.slope;
    mixDrive = s.mixDrive;
    mixAsymmetry = s.mixAsymmetry;
    mod1Depth = s.mod1Depth;
    mod2Depth = s.mod2Depth;
    lfo1Depth = s.lfo1Depth;
    ampShape = s.ampShape;
    width = s.width;
    bend = module.bend_;
    // The velocity weighting used here and by controlTick. With velo2Amp = 0.5 and a curve of
    // 0.408 the level is 0.704·ampLevel, and with velo2Amp = 0 velocity has no effect.
    level = s.ampLevel * (s.velo2Amp * velocityCurve + 1.0f - s.velo2Amp);

    quad1 = s.osc1Quad;
    quad2 = s.osc2Quad;
    doubling = s.doubling;
    sync = s.osc2Sync;
    // resetOscillators reads quad2, so the quad flags are set before it runs.
    resetOscillators();
    apVoiceShape(osc1Shape, v1, w1, t1);
    apVoiceShape(osc2Shape, k2, w2, t2);
    // The mixer levels start at their targets with zero steps, so the sources do not fade in.
    levels[0] = levelTargets[0] = s.mix1;
    levels[1] = levelTargets[1] = s.mix2;
    levels[2] = levelTargets[2] = s.ring;
    mixRows[0] = s.mix1;
    mixRows[1] = s.mix2;
    mixRows[2] = s.ring;
    levelSteps[0] = levelSteps[1] = levelSteps[2] = 0.0f;
    mixLow = 0.0f;
    // -0.0 compares equal to 0, so with drive and asymmetry at zero renderSources skips this
    // clipper from the first sample.
    mixClipper = AntialiasedClipper{1.0f, -0.0f, 0.5f};
    source1 = source2 = 0.0f;
    for (float& v : stages) v = 0.0f;
    band = low = 0.0f;
    gC = gR = gCStep = gRStep = 0.0f;
    inputGain = 0.0f;
    damping = s.damping;
    ampTarget = amp = ampStep = ampLow = dc = 0.0f;
    shapeClipper = AntialiasedClipper{-1.0f, 0.1f, 0.4f};

    // Doubling raises the direct voice by 0.1·detune semitones, while the delayed copy reads at
    // speed 2^(-0.2·detune/12), below 1 for a positive detune.
    const float doublerOffset = doubling ? 0.1f * s.doublingDetune * kApVoiceLn2Over12 : 0.0f;
    // Log pitch, zero at key 60 (incoming note 84), including the key offset and fine tuning.
    targetPitch = static_cast<float>(keyOffset + key - 60) * kApVoiceLn2Over12 + fine * kApVoiceLn2Over12 + doublerOffset;
    glidedPitch = targetPitch;
    // INT32_MIN means no glide. Otherwise the glide starts from glideKey's pitch with this note's
    // offset and fine tuning.
    if (glideKey != INT32_MIN)
        glidedPitch = static_cast<float>(keyOffset + glideKey - 60) * kApVoiceLn2Over12 + fine * kApVoiceLn2Over12 +
                      doublerOffset;

    // Every envelope restarts from a tiny nonzero value in attack (stage 0). controlTick moves the
    // value toward its target and switches to decay once it passes the limit.
    for (AnaloguePolyEnvelope& e : env) e = AnaloguePolyEnvelope{1e-6f, 1.0f, 1.5f, 0};
    // Envelope 3 starts at the signed square of its start level. A start time of zero skips
    // straight to slope 1.
    env3Value = apVoiceSignedSquare(s.env3Start);
    env3Phase = 0.0f;
    env3Released = 0.0f;
    env3Stage = s.env3StartTicks <= 0.0f ? 1 : 0;
    for (float& v : env3Slots) v = 0.0f;
    for (float& v : slots) v = 0.0f;

    // Each voice LFO copies the shared LFO's phase (shifted by 1) and its drift state, so new
    // voices start in step with the shared LFO.
    for (int32_t l = 0; l < 2; ++l) {
        const SharedLfo& shared = module.lfo_[l];
        AnaloguePolyVoiceLfo& lfoState = lfo[l];
        lfoState.phase = shared.phase - 1.0f;
        lfoState.value = 0.0f;
        lfoState.sync = shared.sync;
        lfoState.drift = shared.drift;
        lfoState.ticksToTarget = shared.msToTarget;
        lfoState.interval = std::max(1, shared.interval);
        lfoState.elapsed = shared.elapsed;
        lfoState.target = shared.target;
        lfoState.previousTarget = shared.previousTarget;
        lfoState.counter = shared.counter;
        const float f = s.fade[l];
        // Above 0.505 the depth fades in from 0 by 2.5e-5/(f - 0.5) per tick: f = 1 takes 20000
        // ticks (20 s), and f = 0.6 takes 4 s.
        if (f > 0.505f) {
            lfoState.fadeActive = true;
            lfoState.fade = 0.0f;
            lfoState.fadeStep = std::min(2.5e-5f / (f - 0.5f), 1.0f);
            lfoState.fadeEnd = 1.0f;
        } else if (f >= 0.495f) {
            lfoState.fadeActive = false;
            lfoState.fade = 1.0f;
            lfoState.fadeStep = 0.0f;
            lfoState.fadeEnd = 1.0f;
        } else {
            // Below 0.495 the depth fades out from 1 by 0.001/(scale·f²) per tick. For LFO 1 at f
            // = 0.25 that is 0.0004 per tick, 2.5 s, and f = 0 cuts it at once.
            const float scale = l == 0 ? 40.0f : 80.0f;
            lfoState.fadeActive = true;
            lfoState.fade = 1.0f;
            lfoState.fadeStep = f > 0.0f ? std::max(-0.001f / (scale * f * f), -1.0f) : -1.0f;
            lfoState.fadeEnd = 0.0f;
        }
    }

    // The doubler restarts with both read heads at 0. A crossfade lasts sr/4 samples (250 ms) at
    // 4/sr per sample.
    write = 0;
    read = read2 = crossfade = 0.0f;
    crossfading = false;
    crossfadeStep = 4.0f * s.inverseRate;
    speed = std::exp2(-0.2f * s.doublingDetune / 12.0f);
    // The line holds capacity + 2 floats and is cleared only when the voice doubles and has a
    // line.
    if (doubling && line) std::memset(line, 0, sizeof(float) * static_cast<size_t>(capacity + 2));
    computeDoublerDelays(module);

    lastLeft = lastRight = 0.0f;
    // retention is the per-sample factor renderFastStop multiplies the last output by.
    retention = s.fastStop;
}

// Legato: the envelopes, oscillators and glidedPitch keep running. Only the key, tuning, velocity,
// level and doubler delays change, and the glide moves from where it is to the new targetPitch.
void AnaloguePoly::Voice::retrigger(AnaloguePoly& module, int32_t newKey, int32_t velocity, int32_t offset, float newFine) {
    const Settings& s = *module.settings_;
    key = newKey;
    pooled->note = key;
    keyOffset = std::clamp(offset, -96, 96);
    fine = std::isfinite(newFine) ? std::clamp(newFine, -96.0f, 96.0f) : 0.0f;
    const float doublerOffset = doubling ? 0.1f * s.doublingDetune * kApVoiceLn2Over12 : 0.0f;
    targetPitch = static_cast<float>(keyOffset + key - 60) * kApVoiceLn2Over12 + fine * kApVoiceLn2Over12 + doublerOffset;
    pitchFactor = 1.0f;
    countdown = 1;
    pitchCountdown = 1;
    const float x = 0.0048664f * static_cast<float>(velocity);
    velocityCurve = x * (1.0f + x);
    // Here velocity 0 maps to -2.5 and 127 to +2.5.
    velocityLinear = static_cast<float>(velocity) / 25.4f - 2.5f;
    computeDoublerDelays(module);
    level = s.ampLevel * (s.velo2Amp * velocityCurve + 1.0f - s.velo2Amp);
    state = 4;
    pooled->state = 4;
}

// Every envelope heads to 0 at its release rate in stage 2. Envelope 3 moves to slope 2, measured
// from the value it had at release.
void AnaloguePoly::Voice::release(const AnaloguePoly&) {
    for (AnaloguePolyEnvelope& e : env) {
        e.target = 0.0f;
        e.stage = 2;
    }
    state = 1;
    pooled->state = 1;
    env3Stage = 2;
    env3Phase = 0.0f;
    env3Released = env3Value;
}

// Only the state changes. The voice then stops via renderFastStop, which decays the last output by
// retention per sample. pooled may be null here.
void AnaloguePoly::Voice::kill(const AnaloguePoly& module) {
    state = 0;
    if (pooled) pooled->state = 0;
    retention = module.settings_->fastStop;
}

// ---------------------------------------------------------------------------
// Control tick

void AnaloguePoly::Voice::computeFrequencies(const AnaloguePoly& module) {
    // tableExp of each summed log value gives the per-sample phase increment, scaled by
    // pitchFactor and clamped to 1e-7..0.15.
    const Settings& s = *module.settings_;
    const float p = glidedPitch;
    const float h = osc1Pitch + bend + p + slots[kApRoutePitch] + slots[kApRouteOsc1Pitch] + env3Slots[kApEnv3Pitch];
    const float f = pitchFactor;
    if (quad1) {
        const float l = s.osc1QuadDetune + env3Slots[kApEnv3QuadDetune] + slots[kApRouteQuadDetune];
        // Quad spread j = 8 l² + 0.5: l = 0 gives 0.5, l = 0.5 gives 2.5 and l = 1 the top of 8.5.
        const float j = std::clamp(8.0f * l * l + 0.5f, 0.5f, 8.5f);
        for (int32_t c = 0; c < 4; ++c)
            inc1[c] = std::clamp(AnaloguePoly::tableExp(h + kApVoiceQuad1[c] * j) * f, 1e-7f, kApVoiceMaxIncrement);
    } else {
        inc1[0] = std::clamp(AnaloguePoly::tableExp(h) * f, 1e-7f, kApVoiceMaxIncrement);
    }
    // With osc2Lo, oscillator 2 ignores the key and glide pitch p. Its noise then runs at four
    // times its increment, and otherwise at 20000 Hz (0.4535 per sample at 44100 Hz).
    const float i = osc2Pitch + bend + slots[kApRoutePitch] + slots[kApRouteOsc2Pitch] + env3Slots[kApEnv3Pitch] +
                    env3Slots[kApEnv3Osc2Pitch] + (s.osc2Lo ? 0.0f : p);
    if (quad2) {
        const float j = std::clamp(s.osc2QuadSpread, 0.5f, 2.5f);
        for (int32_t c = 0; c < 4; ++c)
            inc2[c] = std::clamp(AnaloguePoly::tableExp(i + kApVoiceQuad2[c] * j) * f, 1e-7f, kApVoiceMaxIncrement);
    } else {
        inc2[0] = std::clamp(AnaloguePoly::tableExp(i) * f, 1e-7f, kApVoiceMaxIncrement);
    }
    noiseIncrement = s.osc2Lo ? 4.0f * inc2[0] : std::min(20000.0f * s.inverseRate, 1.0f);
}

// Envelope 1 (env[0]) bends both shapes, and the results set the per-tick v/w/t controls that
// renderSources reads.
void AnaloguePoly::Voice::computeShapes() {
    shape1 = osc1Shape + osc1EnvShape * env[0].value + slots[kApRouteOsc1Shape] + env3Slots[kApEnv3Osc1Shape];
    const float u2 = osc2Shape + osc2EnvShape * env[0].value + slots[kApRouteOsc2Shape] + env3Slots[kApEnv3Osc2Shape];
    apVoiceShape(shape1, v1, w1, t1);
    apVoiceShape(u2, k2, w2, t2);
}

void AnaloguePoly::Voice::controlTick(AnaloguePoly& module) {
    const Settings& s = *module.settings_;
    const float d = tickInverse;

    // 1. LFO depth fades.
    for (AnaloguePolyVoiceLfo& l : lfo) {
        if (!l.fadeActive) continue;
        l.fade += l.fadeStep;
        // Within one step of its end the fade snaps there and stops.
        if (std::fabs(l.fadeEnd - l.fade) < std::fabs(l.fadeStep)) {
            l.fade = l.fadeEnd;
            l.fadeActive = false;
        }
    }
    // 2. Envelopes 1 and 2.
    for (int32_t e = 0; e < 2; ++e) {
        AnaloguePolyEnvelope& x = env[e];
        // The stage picks the coefficient: 0 attack, 1 decay, 2 release.
        const float rate = x.stage == 0 ? s.attack[e] : x.stage == 1 ? s.decay[e] : s.release[e];
        x.value += (x.target - x.value) * rate;
        // Passing the limit ends the attack. The value clamps, decay heads for the sustain level,
        // and the limit rises to 999.9 so this branch cannot fire again.
        if (x.value > x.limit) {
            x.value = x.limit;
            x.stage = 1;
            x.limit = 999.9f;
            x.target = s.sustain[e];
        }
        // Flushes tiny values to zero, as is done for decayProduct.
        if (x.value < 1e-30f) x.value = 0.0f;
    }
    // 3. The sequencer's decay.
    decayProduct *= decayMultiplier;
    if (decayProduct < 1e-30f) decayProduct = 0.0f;
    // 4. Envelope 3 and its router.
    const float start = apVoiceSignedSquare(s.env3Start);
    if (env3Stage == 0) {
        env3Phase += 1.0f / std::max(s.env3StartTicks, 1.0f);
        // The start segment falls from start to start/6 at half-time as start/(10 phase + 1), then
        // linearly to 0 as start(1 - phase)/3. Both halves give start/6 at 0.5.
        env3Value = env3Phase >= 0.5f ? start * (1.0f - env3Phase) / 3.0f : start / (10.0f * env3Phase + 1.0f);
        if (env3Phase >= 1.0f) {
            env3Stage = 1;
            env3Phase = 0.0f;
        }
    } else if (env3Stage == 1) {
        const float t1 = s.env3Slope1Ticks;
        // Slope 1 is an exponential ramp 0.075(e^phase - 1) whose phase grows by 1/t1 per tick
        // until it reaches 20. With t1 = 1000 it reaches 0.129 after one second, and t1 of 30000
        // or more holds it at 0.
        if (t1 < 30000.0f) {
            const float rise = 0.075f * (std::exp(env3Phase) - 1.0f);
            env3Value = s.env3Slope1Falling ? -rise : rise;
            if (std::fabs(env3Phase) < 20.0f) env3Phase += 1.0f / t1;
        } else {
            env3Value = 0.0f;
        }
    } else {
        const float t2 = s.env3Slope2Ticks;
        // After release, slope 2 ramps the same way from the released value. t2 of 10000 or more
        // holds the value where it is.
        if (t2 < 10000.0f) {
            const float rise = 0.075f * (std::exp(env3Phase) - 1.0f);
            env3Value = env3Released + (s.env3Slope2Falling ? -rise : rise);
            if (std::fabs(env3Phase) < 20.0f) env3Phase += 1.0f / t2;
        }
    }
    // Envelope 3 reaches one destination, cleared every tick. Pitch destinations get four times
    // the value, and the volume ones are floored at -1 so the (m + 1)² scaling below stays
    // defined.
    for (float& v : env3Slots) v = 0.0f;
    const float e = env3Value;
    switch (s.env3Dest) {
    case kApEnv3Pitch: env3Slots[kApEnv3Pitch] = 4.0f * e; break;
    case kApEnv3Osc2Pitch: env3Slots[kApEnv3Osc2Pitch] = 4.0f * e; break;
    case kApEnv3Lfo1Rate: env3Slots[kApEnv3Lfo1Rate] = e; break;
    case kApEnv3Lfo2Rate: env3Slots[kApEnv3Lfo2Rate] = e; break;
    case kApEnv3QuadDetune: env3Slots[kApEnv3QuadDetune] = 2.0f * e; break;
    case kApEnv3Osc1Shape: env3Slots[kApEnv3Osc1Shape] = 2.0f * e; break;
    case kApEnv3Osc2Shape: env3Slots[kApEnv3Osc2Shape] = 2.0f * e; break;
    case kApEnv3Osc1Vol: env3Slots[kApEnv3Osc1Vol] = std::max(e, -1.0f); break;
    case kApEnv3Osc2Vol: env3Slots[kApEnv3Osc2Vol] = std::max(e, -1.0f); break;
    case kApEnv3RingVol: env3Slots[kApEnv3RingVol] = std::max(e, -1.0f); break;
    default: break;
    }
    // 5. The voice's LFOs.
    for (int32_t l = 0; l < 2; ++l) {
        AnaloguePolyVoiceLfo& x = lfo[l];
        const float r = std::clamp(s.lfoRate[l] + env3Slots[l == 0 ? kApEnv3Lfo1Rate : kApEnv3Lfo2Rate], 0.0f, 1.0f);
        if (x.drift) {
            // When the countdown runs out the next drift target is drawn. At 44100 Hz the interval
            // is 520 ticks at r = 0 and 20 at r = 1, and the value moves linearly from the
            // previous target to the new one, mapped to -1..1.
            if (x.ticksToTarget < 1) {
                x.previousTarget = x.target;
                x.target = apVoiceDriftTarget(x.counter);
                x.counter += 1.0f;
                // 8e5 is 1000 periods of the 800-step fold in apVoiceDriftTarget, so stepping back
                // keeps the same sequence of targets.
                if (x.counter > 1e6f) x.counter -= 8e5f;
                const float q = 1.0f - r;
                x.interval = std::max(1, static_cast<int32_t>(20.0f + s.sampleRate / 88.2f * q * q * q));
                x.ticksToTarget = x.interval;
                x.elapsed = 0;
            }
            --x.ticksToTarget;
            x.value = 2.0f * (x.previousTarget + (x.target - x.previousTarget) *
                                                     static_cast<float>(std::min(x.elapsed + 1, x.interval)) /
                                                     static_cast<float>(x.interval)) -
                      1.0f;
            ++x.elapsed;
        } else {
            // A parabolic sine on the phase in (-1, 1]: phase 0.5 gives 1 and -0.5 gives -1.
            x.value = 4.0f * x.phase * (1.0f - std::fabs(x.phase));
            if (x.sync) {
                // Synced: a cycle spans 2 units of phase. At 120 BPM tempoFactor_ is 0.125, so a
                // one-beat rate steps 0.004 per tick and a cycle takes 500 ms, one beat.
                const int32_t i = std::min(static_cast<int32_t>(19.0f * r + 0.5f), 19);
                x.phase += 0.032f / kApVoiceBeats[i] * module.tempoFactor_;
            } else {
                // Free: the rate r = 1 gives about 14.5 Hz and r = 0 about 138 s per cycle.
                x.phase += 0.02901043f * r * r + 1.4512471e-5f;
            }
            while (x.phase > 1.0f) x.phase -= 2.0f;
        }
    }
    // 6. Modulation routing.
    const float depth = lfo1Depth;
    for (float& v : slots) v = 0.0f;
    // The level slot carries the note gain, reduced by the LFO depth when LFO 1 modulates level,
    // so the LFO swings below the full level.
    slots[kApRouteLevel] = noteGain * (s.lfo1Route == kApRouteLevel ? 1.0f - depth : 1.0f);
    panNow = pan;
    if (s.lfo1Route == kApRoutePan) panNow = std::clamp(pan + 0.7f * lfo[0].value * depth, 0.0f, 1.0f);
    // Route 0 means off. The LFO adds to its slot scaled by depth and its fade.
    if (s.lfo1Route > 0) slots[s.lfo1Route] += lfo[0].value * s.lfo1Scale * depth * lfo[0].fade;
    // Sources 1 and 2 are envelopes 1 and 2. Sources 3 and 4 are the audio-rate sources in
    // renderSources, and add nothing here.
    const float source = s.mod1Source == 1 ? env[0].value : s.mod1Source == 2 ? env[1].value : 0.0f;
    slots[std::clamp(s.mod1Route, 1, 7)] += mod1Depth * source;
    slots[std::clamp(s.mod2Route, 1, 7)] += mod2Depth * lfo[1].value * lfo[1].fade;
    // 7. Glide and the smoothed values.
    if (state > 1) glidedPitch += (targetPitch - glidedPitch) * s.glide;
    // With d = 1/tickLength the smoothing time is tickLength ticks: about 44 ms at 44100 Hz and 48
    // ms at 48000. Bend moves twice as fast.
    bend += (module.bend_ - bend) * std::min(2.0f * d, 1.0f);
    osc1Pitch += (s.osc1Pitch - osc1Pitch) * d;
    osc2Pitch += (s.osc2Pitch - osc2Pitch) * d;
    osc1Shape += (s.osc1Shape - osc1Shape) * d;
    osc2Shape += (s.osc2Shape - osc2Shape) * d;
    osc1EnvShape += (s.osc1EnvShape - osc1EnvShape) * d;
    osc2EnvShape += (s.osc2EnvShape - osc2EnvShape) * d;
    // A released note's cutoff only follows a lower setting.
    if (state != 1 || s.logCutoff < logCutoff) logCutoff += (s.logCutoff - logCutoff) * d;
    lpfEnvDepth += (s.lpfEnvDepth - lpfEnvDepth) * d;
    keyTrack += (s.keyTrack - keyTrack) * d;
    slope += (s.slope - slope) * d;
    mixDrive += (s.mixDrive - mixDrive) * d;
    // The snap lets the value become exactly zero again, so renderSources can skip the drive
    // clipper.
    if (std::fabs(s.mixDrive - mixDrive) < 1e-6f) mixDrive = s.mixDrive;
    mixAsymmetry += (s.mixAsymmetry - mixAsymmetry) * d;
    if (std::fabs(s.mixAsymmetry - mixAsymmetry) < 1e-6f) mixAsymmetry = s.mixAsymmetry;
    mod1Depth += (s.mod1Depth - mod1Depth) * d;
    mod2Depth += (s.mod2Depth - mod2Depth) * d;
    lfo1Depth += (s.lfo1Depth - lfo1Depth) * d;
    ampShape += (s.ampShape - ampShape) * 0.3f * d;
    // A released note only follows a lower level: raised, it would bring
    // back a note its own setting kept quiet (a preset change's louder
    // level reaching notes released under the earlier one).
    const float levelTarget = s.ampLevel * (s.velo2Amp * velocityCurve + 1.0f - s.velo2Amp);
    if (state != 1 || levelTarget < level) level += (levelTarget - level) * d;
    width += (s.width - width) * d;
    // 8. Frequencies every second tick; shapes and levels every tick.
    if (--pitchCountdown <= 0) {
        pitchCountdown = 2;
        computeFrequencies(module);
    }
    computeShapes();
    // Placed after computeShapes, so the start value matches the shape the first tick set.
    if (firstTick) firstTickOscillators(module);
    // A released note follows the mixer's levels down only, as it does
    // AmpLevel: a ring or oscillator level raised by a preset change would
    // bring up a source its own setting kept quiet.
    const float volumes[3] = {s.mix1, s.mix2, s.ring};
    for (int32_t j = 0; j < 3; ++j) {
        if (state != 1 || volumes[j] < mixRows[j]) mixRows[j] = volumes[j];
        const float m = env3Slots[kApEnv3Osc1Vol + j];
        const float v = mixRows[j];
        // A positive envelope-3 amount m adds m², and a negative one scales by (m + 1)². With v =
        // 0.5, m = 0.5 gives 0.75 and m = -0.5 gives 0.125, clamped to 0..2.
        const float target = std::clamp((m > 0.0f ? m * m + v : v * (m + 1.0f) * (m + 1.0f)) + 1e-8f, 0.0f, 2.0f);
        levelTargets[j] = target;
        if (firstTick) {
            levels[j] = target;
            levelSteps[j] = 0.0f;
        } else {
            // The per-sample step covers a fifth of the gap in one tick, and renderSources snaps
            // to the target within 1e-4.
            levelSteps[j] = (target - levels[j]) * 0.2f * d;
        }
    }
    // 9. Filter coefficients, ramped over the next tick.
    const float c = keyTrack * glidedPitch + logCutoff + lpfEnvDepth * env[0].value + slots[kApRouteLpf] +
                    s.velo2Lpf * velocityLinear + accentOffset;
    const float p = AnaloguePoly::tableExp(c);
    damping = s.damping;
    // Resonance follows p - 0.044p³ up to p = 1.5, where it meets 1.3515, and is capped at 1.95 -
    // 0.95·damping: 1.0 at full damping.
    float newR = p > 1.5f ? 1.3515f : p - 0.044f * p * p * p;
    newR = std::min(newR, 1.95f - 0.95f * damping);
    inputGain = (s.filterGain - damping) * 0.5f;
    const float pp = p * s.saturation;
    // The cubic segment meets the linear one at pp = 0.4 with 0.862. Small values give about
    // 2π·pp, and the result is capped at 1.
    float newC = pp > 0.4f ? (pp - 0.4f) * 0.22f + 0.862f : pp * (17.2f * (pp * pp - pp) + 6.2831853f);
    newC = std::min(newC, 1.0f);
    // The first tick sets the coefficients outright, and later ticks ramp to the new ones across
    // the next tick.
    if (firstTick) {
        gC = newC;
        gR = newR;
        gCStep = gRStep = 0.0f;
    } else {
        gCStep = (newC - gC) * d;
        gRStep = (newR - gR) * d;
    }
    // 10. Amplifier.
    ampTarget = std::max(slots[kApRouteLevel], 0.0f) * level * env[1].value * decayProduct;
    // A target under 1e-6 cuts the amplitude to 0 at once instead of ramping it.
    if (ampTarget >= 1e-6f) {
        ampStep = (ampTarget - amp) * d;
        if (std::fabs(ampStep) < 1e-8f) {
            amp = ampTarget;
            ampStep = 0.0f;
        }
    } else {
        amp = 0.0f;
        ampStep = 0.0f;
    }
    firstTick = false;
}

// ---------------------------------------------------------------------------
// Audio

void AnaloguePoly::Voice::beginBlock(const AnaloguePoly& module) {
    const Settings& s = *module.settings_;
    // A sustain change reaches notes still in decay or sustain. Released notes, with target 0,
    // keep theirs.
    for (int32_t e = 0; e < 2; ++e)
        if (env[e].stage == 1 && env[e].target > 0.0f) env[e].target = s.sustain[e];
    sync = s.osc2Sync;
}

bool AnaloguePoly::Voice::endBlock(AnaloguePoly& module) {
    const Settings& s = *module.settings_;
    // Flushes a tiny DC tracker value to zero so the audibility test can end the voice.
    if (std::fabs(dc) < 1e-8f) dc = 0.0f;
    // The meter keeps the largest amplitude of any voice in the block, weighted by the shape
    // setting and capped at 1.
    module.meter_ = std::max(module.meter_, std::min((4.0f * s.ampShapeRaw + 1.0f) * amp, 1.0f));
    pooled->priority = static_cast<float>(state) + env[1].value + pooled->basePriority;
    // The voice stays alive while envelope 2 or its DC tracker is at least 1e-6.
    return env[1].value + std::fabs(dc) >= 1e-6f;
}

// Repeats the last output sample, decayed by retention each sample. It returns false once both
// sides fall under 1e-6, and meanwhile the priority drops to the base value.
bool AnaloguePoly::Voice::renderFastStop(float* left, float* right, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        lastLeft *= retention;
        lastRight *= retention;
        left[i] += lastLeft;
        right[i] += lastRight;
    }
    if (std::fabs(lastLeft) < 1e-6f && std::fabs(lastRight) < 1e-6f) return false;
    pooled->priority = pooled->basePriority;
    return true;
}

uint32_t AnaloguePoly::Voice::drawsPerBlock(int32_t frames) const {
    if (state == 0 || frames <= 0) return 0;
    // One noise draw per frame whether or not noise is heard, plus four for quad start phases on
    // the first tick.
    return static_cast<uint32_t>(frames) + (firstTick && quad2 ? 4u : 0u);
}

namespace {

// Row kSpan holds a lane's values that stayed constant over the span. This writes them into one
// per-sample row.
void copyHeldRow(AnaloguePoly::Lanes& lanes, int32_t lane, int32_t at) {
    constexpr int32_t kHeld = AnaloguePoly::Lanes::kSpan;
    lanes.damping[at][lane] = lanes.damping[kHeld][lane];
    lanes.gain[at][lane] = lanes.gain[kHeld][lane];
    lanes.slope[at][lane] = lanes.slope[kHeld][lane];
    lanes.blend[at][lane] = lanes.blend[kHeld][lane];
    lanes.shape[at][lane] = lanes.shape[kHeld][lane];
    lanes.pan[at][lane] = lanes.pan[kHeld][lane];
    lanes.width[at][lane] = lanes.width[kHeld][lane];
}

} // namespace

void AnaloguePoly::Voice::settleLanes(Lanes& lanes, int32_t frames) {
    lanes.varying = false;
    for (const bool b : lanes.laneVarying) lanes.varying = lanes.varying || b;
    // When any lane varied within the span, the lanes that held still get their held values
    // written into every per-sample row, so all lanes can be read from the same rows.
    if (!lanes.varying) return;
    for (int32_t lane = 0; lane < Lanes::kLanes; ++lane)
        if (!lanes.laneVarying[lane])
            for (int32_t at = 0; at < frames; ++at) copyHeldRow(lanes, lane, at);
}

// The oscillators, mixer and control ticks of a span, and the filter,
// amplifier and output values they set per sample, into a lane; the filter
// state too.
void AnaloguePoly::Voice::renderLaneInput(AnaloguePoly& module, Lanes& lanes, int32_t lane, int32_t frames) {
    const Settings& s = *module.settings_;
    // The voice's filter, amplifier and clipper state goes into its lane for the vector passes.
    // renderLaneOutput reads it back.
    for (int32_t j = 0; j < 4; ++j) lanes.stages[j][lane] = stages[j];
    lanes.band[lane] = band;
    lanes.low[lane] = low;
    lanes.ampLow[lane] = ampLow;
    lanes.dc[lane] = dc;
    lanes.polarity[lane] = shapeClipper.polarity;
    lanes.previous[lane] = shapeClipper.previous;
    lanes.threshold[lane] = shapeClipper.threshold;
    bool shaped = false, perSample = false;
    // The ramps run between values within the limits; only the audio-rate
    // filter modulation can leave them.
    const bool lpfModulated = (s.mod1Source == 3 || s.mod1Source == 4) && std::fabs(s.mod1Raw - 0.5f) > 0.005f &&
                              s.mod1Route == kApRouteLpf;
    float input[Lanes::kSpan], noise[Lanes::kSpan], factors[Lanes::kSpan];
    for (int32_t done = 0; done < frames;) {
        // countdown counts samples to the next tick. With tickLength 44 and a 64-frame span: a
        // tick, 44 samples, a tick, 20 samples, and countdown is left at 25 for the next span.
        if (countdown <= 1) {
            controlTick(module);
            countdown = tickLength + 1;
        }
        const int32_t n = std::min(frames - done, countdown - 1);
        renderSources(module, input, noise, factors, n);
        float gc0 = gC, gr0 = gR, ampNow = amp, ampStepNow = ampStep;
        const float gcStepNow = gCStep, grStepNow = gRStep, ampGoal = ampTarget;
        const float grLimit = 1.95f - 0.95f * damping;
        // The slope splits into a pole pair k and a blend. 2.3 gives k = 2 and blend 0.3, so the
        // filter output is 0.7 of the second pole and 0.3 of the third.
        const float q = std::clamp(slope, 0.0f, 3.999999f);
        const auto k = static_cast<int32_t>(q);
        const float blend = q - static_cast<float>(k);
        const float gainNow = inputGain, dampingNow = damping, shapeNow = ampShape, panValue = panNow,
                    widthValue = width;
        shaped = shaped || shapeNow != 0.0f;
        constexpr int32_t kHeld = Lanes::kSpan;
        // The first chunk fills the held row. A later chunk whose values differ switches the lane
        // to per-sample rows and back-fills the samples already done from the held row.
        if (done == 0) {
            lanes.damping[kHeld][lane] = dampingNow;
            lanes.gain[kHeld][lane] = gainNow;
            lanes.slope[kHeld][lane] = k;
            lanes.blend[kHeld][lane] = blend;
            lanes.shape[kHeld][lane] = shapeNow;
            lanes.pan[kHeld][lane] = panValue;
            lanes.width[kHeld][lane] = widthValue;
        } else if (!perSample &&
                   (lanes.damping[kHeld][lane] != dampingNow || lanes.gain[kHeld][lane] != gainNow ||
                    lanes.slope[kHeld][lane] != k || lanes.blend[kHeld][lane] != blend ||
                    lanes.shape[kHeld][lane] != shapeNow || lanes.pan[kHeld][lane] != panValue ||
                    lanes.width[kHeld][lane] != widthValue)) {
            perSample = true;
            for (int32_t at = 0; at < done; ++at) copyHeldRow(lanes, lane, at);
        }
        if (perSample) {
            for (int32_t at = done; at < done + n; ++at) {
                lanes.damping[at][lane] = dampingNow;
                lanes.gain[at][lane] = gainNow;
                lanes.slope[at][lane] = k;
                lanes.blend[at][lane] = blend;
                lanes.shape[at][lane] = shapeNow;
                lanes.pan[at][lane] = panValue;
                lanes.width[at][lane] = widthValue;
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            const int32_t at = done + i;
            gc0 += gcStepNow;
            gr0 += grStepNow;
            const float f = factors[i];
            lanes.input[at][lane] = input[i];
            lanes.noise[at][lane] = noise[i];
            // Audio-rate filter modulation scales both coefficients per sample, still capped at 1
            // and at the resonance limit.
            lanes.gc[at][lane] = lpfModulated ? std::min(gc0 * f, 1.0f) : gc0;
            lanes.gr[at][lane] = std::min(lpfModulated ? gr0 * f : gr0, grLimit);
            ampNow += ampStepNow;
            // The amplitude ramp stops at its target instead of running past it.
            if ((ampStepNow > 0.0f && ampNow > ampGoal) || (ampStepNow < 0.0f && ampNow < ampGoal)) {
                ampNow = ampGoal;
                ampStepNow = 0.0f;
            }
            lanes.amp[at][lane] = ampNow;
        }
        gC = gc0;
        gR = gr0;
        amp = ampNow;
        ampStep = ampStepNow;
        countdown -= n;
        done += n;
    }
    lanes.shaped[lane] = shaped;
    lanes.laneVarying[lane] = perSample;
    lanes.doubled[lane] = doubling && line;
}

namespace {

// The resonant stage's saturation (apVoiceResonantSaturation) on four lanes.
[[gnu::always_inline]] inline __m128 apLaneSaturation(__m128 b) {
    // Four-lane form of apVoiceResonantSaturation.
    const __m128 c = _mm_min_ps(_mm_max_ps(b, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    const __m128 third = _mm_mul_ps(c, _mm_set1_ps(1.0f / 3.0f));
    return _mm_sub_ps(c, _mm_mul_ps(_mm_mul_ps(c, c), third));
}

// Keeps a where the mask is set and zero elsewhere. ORing four disjoint masks selects by k.
inline __m128 apLaneSelect(__m128 mask, __m128 a) { return _mm_and_ps(mask, a); }

} // namespace

// The filter of every lane over a span: the four-pole cascade, the slope
// blend and the resonant stage, its output into the lanes. The lanes run in
// two groups of four, whose saturation chains overlap.
void AnaloguePoly::Voice::renderFilterLanes(Lanes& lanes, int32_t frames) {
    constexpr int32_t kGroups = Lanes::kLanes / 4;
    __m128 s0[kGroups], s1[kGroups], s2[kGroups], s3[kGroups], bandNow[kGroups], lowPending[kGroups],
        gPending[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        s0[g] = _mm_load_ps(lanes.stages[0] + 4 * g);
        s1[g] = _mm_load_ps(lanes.stages[1] + 4 * g);
        s2[g] = _mm_load_ps(lanes.stages[2] + 4 * g);
        s3[g] = _mm_load_ps(lanes.stages[3] + 4 * g);
        bandNow[g] = _mm_load_ps(lanes.band + 4 * g);
        lowPending[g] = _mm_load_ps(lanes.low + 4 * g);
        // The pending coefficient starts each span at zero, so the first sample has no late share
        // to add.
        gPending[g] = _mm_setzero_ps();
    }
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), noiseIn = _mm_set1_ps(1e-4f),
                 noiseOut = _mm_set1_ps(2e-4f);
    const __m128i k1 = _mm_set1_epi32(1), k2 = _mm_set1_epi32(2), k3 = _mm_set1_epi32(3);
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t r = lanes.row(i);
        for (int32_t g = 0; g < kGroups; ++g) {
            const int32_t o = 4 * g;
            const __m128 x = _mm_load_ps(lanes.input[i] + o);
            const __m128 n = _mm_load_ps(lanes.noise[i] + o);
            const __m128 gc = _mm_load_ps(lanes.gc[i] + o);
            const __m128 gr = _mm_load_ps(lanes.gr[i] + o);
            const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.slope[r] + o));
            // Four one-pole stages in series, all with the same coefficient gc.
            s0[g] = _mm_add_ps(s0[g], _mm_mul_ps(_mm_sub_ps(x, s0[g]), gc));
            s1[g] = _mm_add_ps(s1[g], _mm_mul_ps(_mm_sub_ps(s0[g], s1[g]), gc));
            s2[g] = _mm_add_ps(s2[g], _mm_mul_ps(_mm_sub_ps(s1[g], s2[g]), gc));
            s3[g] = _mm_add_ps(s3[g], _mm_mul_ps(_mm_sub_ps(s2[g], s3[g]), gc));
            // The slope picks the pair of poles to blend (x and the first for
            // 0, up to the third and fourth for 3).
            const __m128 m1 = _mm_castsi128_ps(_mm_cmpeq_epi32(k, k1));
            const __m128 m2 = _mm_castsi128_ps(_mm_cmpeq_epi32(k, k2));
            const __m128 m3 = _mm_castsi128_ps(_mm_cmpeq_epi32(k, k3));
            const __m128 m0 = _mm_castsi128_ps(_mm_cmpeq_epi32(k, _mm_setzero_si128()));
            const __m128 lower = _mm_or_ps(_mm_or_ps(apLaneSelect(m0, x), apLaneSelect(m1, s0[g])),
                                           _mm_or_ps(apLaneSelect(m2, s1[g]), apLaneSelect(m3, s2[g])));
            const __m128 upper = _mm_or_ps(_mm_or_ps(apLaneSelect(m0, s0[g]), apLaneSelect(m1, s1[g])),
                                           _mm_or_ps(apLaneSelect(m2, s2[g]), apLaneSelect(m3, s3[g])));
            const __m128 cascade =
                _mm_add_ps(lower, _mm_mul_ps(_mm_sub_ps(upper, lower), _mm_load_ps(lanes.blend[r] + o)));
            // The resonant stage, as in the one-voice form: both passes read
            // the sample's first l, the last pass's share of l comes late.
            const __m128 u = _mm_mul_ps(_mm_add_ps(cascade, _mm_mul_ps(noiseIn, n)), _mm_load_ps(lanes.gain[r] + o));
            // a1 is the band path's damped feedback.
            const __m128 a1 = _mm_sub_ps(one, _mm_mul_ps(_mm_load_ps(lanes.damping[r] + o), gr));
            const __m128 cross = _mm_mul_ps(gr, gPending[g]);
            const __m128 base = _mm_mul_ps(gr, _mm_sub_ps(u, lowPending[g]));
            const __m128 feed = _mm_sub_ps(base, _mm_mul_ps(cross, bandNow[g]));
            const __m128 b1 = apLaneSaturation(_mm_add_ps(_mm_mul_ps(bandNow[g], _mm_sub_ps(a1, cross)), base));
            const __m128 b2 =
                apLaneSaturation(_mm_add_ps(_mm_mul_ps(b1, _mm_sub_ps(a1, _mm_mul_ps(gr, gr))), feed));
            lowPending[g] =
                _mm_add_ps(lowPending[g], _mm_add_ps(_mm_mul_ps(gPending[g], bandNow[g]), _mm_mul_ps(gr, b1)));
            gPending[g] = gr;
            bandNow[g] = b2;
            // The output is twice the cascade plus twice the resonant band. The noise is added at
            // 1e-4 before the stage and 2e-4 after it.
            const __m128 out = _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, cascade), _mm_mul_ps(two, b2)),
                                          _mm_mul_ps(noiseOut, n));
            _mm_store_ps(lanes.output[i] + o, out);
        }
    }
    for (int32_t g = 0; g < kGroups; ++g) {
        _mm_store_ps(lanes.stages[0] + 4 * g, s0[g]);
        _mm_store_ps(lanes.stages[1] + 4 * g, s1[g]);
        _mm_store_ps(lanes.stages[2] + 4 * g, s2[g]);
        _mm_store_ps(lanes.stages[3] + 4 * g, s3[g]);
        _mm_store_ps(lanes.band + 4 * g, bandNow[g]);
        // The stored low includes the share still pending from the last sample, so the next span
        // can start with that share at zero.
        _mm_store_ps(lanes.low + 4 * g, _mm_add_ps(lowPending[g], _mm_mul_ps(gPending[g], bandNow[g])));
    }
}

// The amplifier of every lane over a span: the level, the shape saturation
// and the DC tracker, the result into the lanes. Four lanes at a time while
// no lane's shape is heard; the clipper then only follows its input.
void AnaloguePoly::Voice::renderAmplifierLanes(const AnaloguePoly& module, Lanes& lanes, int32_t frames) {
    const Settings& s = *module.settings_;
    // At 44100 Hz the level follower moves about 0.0997 of the way per sample and the DC tracker
    // about 0.00227.
    const float ampCoefficient = std::min(4398.23f * s.inverseRate, 1.0f);
    const float dcCoefficient = 100.0f * s.inverseRate;
    bool shaped = false;
    for (const bool b : lanes.shaped) shaped = shaped || b;
    // If any lane's shape is heard, every lane takes the scalar path. Otherwise the vector path
    // below only tracks the clipper's state.
    if (shaped) {
        for (int32_t lane = 0; lane < Lanes::kLanes; ++lane) {
            float ampLowNow = lanes.ampLow[lane], dcNow = lanes.dc[lane];
            AntialiasedClipper clipper{lanes.polarity[lane], lanes.previous[lane], lanes.threshold[lane]};
            for (int32_t i = 0; i < frames; ++i) {
                const float shape = lanes.shape[lanes.row(i)][lane];
                const float sample = lanes.output[i][lane] * lanes.amp[i][lane];
                ampLowNow += (sample + 1e-8f - ampLowNow) * ampCoefficient;
                float y = sample - dcNow;
                const float clipInput = 5.0f * ampLowNow - 0.1f;
                if (shape != 0.0f) {
                    // vv is 2.083 up to a shape of 0.5, then falls linearly to 0 at 1, and is
                    // continuous at 0.5.
                    const float vv = shape <= 0.5f ? 2.0833333f : 4.1666667f * (1.0f - shape);
                    const float shapeOffset = 0.1f - 0.001f * vv;
                    const float m = clipper.process(clipInput);
                    y += shape * (shapeOffset + m - vv * m * m * m - ampLowNow);
                } else {
                    // Without shape the clipper's output is not heard; it only
                    // follows its input, so that it continues where the shape
                    // comes in.
                    clipper.polarity = clipInput < 0.0f ? -1.0f : clipInput > 0.0f ? 1.0f : clipper.polarity;
                    clipper.previous = clipper.polarity * clipInput;
                }
                // The DC tracker integrates the output, and the next sample subtracts it.
                dcNow += y * dcCoefficient;
                lanes.amplified[i][lane] = y;
            }
            lanes.ampLow[lane] = ampLowNow;
            lanes.dc[lane] = dcNow;
            lanes.polarity[lane] = clipper.polarity;
            lanes.previous[lane] = clipper.previous;
        }
        return;
    }
    constexpr int32_t kGroups = Lanes::kLanes / 4;
    __m128 ampLowNow[kGroups], dcNow[kGroups], polarity[kGroups], previous[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        ampLowNow[g] = _mm_load_ps(lanes.ampLow + 4 * g);
        dcNow[g] = _mm_load_ps(lanes.dc + 4 * g);
        polarity[g] = _mm_load_ps(lanes.polarity + 4 * g);
        previous[g] = _mm_load_ps(lanes.previous + 4 * g);
    }
    const __m128 ampC = _mm_set1_ps(ampCoefficient), dcC = _mm_set1_ps(dcCoefficient), tiny = _mm_set1_ps(1e-8f),
                 five = _mm_set1_ps(5.0f), tenth = _mm_set1_ps(0.1f), plus = _mm_set1_ps(1.0f),
                 minus = _mm_set1_ps(-1.0f), zero = _mm_setzero_ps();
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t g = 0; g < kGroups; ++g) {
            const int32_t o = 4 * g;
            const __m128 sample = _mm_mul_ps(_mm_load_ps(lanes.output[i] + o), _mm_load_ps(lanes.amp[i] + o));
            ampLowNow[g] = _mm_add_ps(ampLowNow[g],
                                      _mm_mul_ps(_mm_sub_ps(_mm_add_ps(sample, tiny), ampLowNow[g]), ampC));
            const __m128 y = _mm_sub_ps(sample, dcNow[g]);
            const __m128 clipInput = _mm_sub_ps(_mm_mul_ps(five, ampLowNow[g]), tenth);
            // Polarity follows the sign of the clip input and keeps its old value at zero.
            // previous becomes polarity times input, as in the scalar path.
            const __m128 below = _mm_cmplt_ps(clipInput, zero), above = _mm_cmpgt_ps(clipInput, zero);
            polarity[g] = _mm_or_ps(_mm_or_ps(_mm_and_ps(below, minus), _mm_and_ps(above, plus)),
                                    _mm_andnot_ps(_mm_or_ps(below, above), polarity[g]));
            previous[g] = _mm_mul_ps(polarity[g], clipInput);
            dcNow[g] = _mm_add_ps(dcNow[g], _mm_mul_ps(y, dcC));
            _mm_store_ps(lanes.amplified[i] + o, y);
        }
    }
    for (int32_t g = 0; g < kGroups; ++g) {
        _mm_store_ps(lanes.ampLow + 4 * g, ampLowNow[g]);
        _mm_store_ps(lanes.dc + 4 * g, dcNow[g]);
        _mm_store_ps(lanes.polarity + 4 * g, polarity[g]);
        _mm_store_ps(lanes.previous + 4 * g, previous[g]);
    }
}

// The stereo output of every lane without the doubler: the voice's pan and
// width.
void AnaloguePoly::Voice::panLanes(Lanes& lanes, int32_t frames) {
    // mid is y/2 and side is (2·pan - 1)·y·width/2. Pan 0.5 puts y/2 on each side, and pan 1 at
    // width 1 puts all of y on the left.
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t r = lanes.row(i);
        for (int32_t o = 0; o < Lanes::kLanes; o += 4) {
            const __m128 y = _mm_load_ps(lanes.amplified[i] + o);
            const __m128 pan = _mm_load_ps(lanes.pan[r] + o);
            const __m128 copy = _mm_mul_ps(_mm_sub_ps(one, pan), y);
            const __m128 direct = _mm_mul_ps(y, pan);
            const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(direct, copy), half), _mm_load_ps(lanes.width[r] + o));
            const __m128 mid = _mm_mul_ps(_mm_add_ps(direct, copy), half);
            _mm_store_ps(lanes.left[i] + o, _mm_add_ps(mid, side));
            _mm_store_ps(lanes.right[i] + o, _mm_sub_ps(mid, side));
        }
    }
}

// Adds the first used lanes into the block outputs.
void AnaloguePoly::Voice::mixLanes(const Lanes& lanes, int32_t used, float* left, float* right, int32_t frames) {
    for (int32_t lane = 0; lane < used; ++lane) {
        for (int32_t i = 0; i < frames; ++i) {
            left[i] += lanes.left[i][lane];
            right[i] += lanes.right[i][lane];
        }
    }
}

// The doubler and output of one voice over a span, from the amplifier output
// in its lane, with the voice's state in members of this (stack) object, so
// that nothing the outputs could alias is reloaded per sample.
struct AnaloguePolyOutputPass {
    bool doubler, fading;
    float* buffer;
    int32_t cap, writeNow;
    float size, readNow, read2Now, fadeNow, fadeStepValue, speedValue, longValue, shortValue;
    float lastLeft, lastRight;

    // store writes back only the members the step changes.
    void load(const AnaloguePoly::Voice& v) {
        doubler = v.doubling && v.line;
        buffer = v.line;
        cap = v.capacity;
        size = static_cast<float>(v.capacity);
        writeNow = v.write;
        readNow = v.read;
        read2Now = v.read2;
        fadeNow = v.crossfade;
        fading = v.crossfading;
        fadeStepValue = v.crossfadeStep;
        speedValue = v.speed;
        longValue = v.longDelay;
        shortValue = v.shortDelay;
        lastLeft = v.lastLeft;
        lastRight = v.lastRight;
    }

    void store(AnaloguePoly::Voice& v) const {
        v.write = writeNow;
        v.read = readNow;
        v.read2 = read2Now;
        v.crossfade = fadeNow;
        v.crossfading = fading;
        v.lastLeft = lastLeft;
        v.lastRight = lastRight;
    }

    // Linear interpolation between a sample and the next, wrapping to 0 at the capacity.
    float tap(float position) const {
        const auto i0 = static_cast<int32_t>(position);
        const float frac = position - static_cast<float>(i0);
        const int32_t i1 = i0 + 1 >= cap ? 0 : i0 + 1;
        return buffer[i0] + (buffer[i1] - buffer[i0]) * frac;
    }

    // Outside a fade the head reads at 0.995 samples per sample, falling behind the write
    // position. When the gap reaches the long delay, a second head starts the short delay behind
    // the write position. The output then crossfades to it over sr/4 samples, with both heads
    // moving at the detune speed, and the second head becomes the main one.
    [[gnu::always_inline]] void step(float y, float panValue, float widthValue) {
        float copy;
        if (doubler) {
            buffer[writeNow] = y;
            if (++writeNow >= cap) writeNow = 0;
            float value;
            if (!fading) {
                float distance = static_cast<float>(writeNow) - readNow;
                if (distance < 0.0f) distance += size;
                if (distance >= longValue) {
                    read2Now = static_cast<float>(writeNow) - shortValue;
                    if (read2Now < 0.0f) read2Now += size;
                    fading = true;
                    fadeNow = 0.0f;
                }
            }
            if (fading) {
                value = tap(readNow) * (1.0f - fadeNow) + tap(read2Now) * fadeNow;
                readNow += speedValue;
                read2Now += speedValue;
                if (readNow >= size) readNow -= size;
                if (read2Now >= size) read2Now -= size;
                fadeNow += fadeStepValue;
                if (fadeNow >= 1.0f) {
                    readNow = read2Now;
                    fading = false;
                    fadeNow = 0.0f;
                }
            } else {
                value = tap(readNow);
                readNow += 0.995f;
                if (readNow >= size) readNow -= size;
            }
            // The delayed copy takes the (1 - pan) share that panLanes gives to the dry signal.
            copy = value * (1.0f - panValue);
        } else {
            copy = (1.0f - panValue) * y;
        }
        const float side = (y * panValue - copy) * 0.5f * widthValue;
        const float mid = (y * panValue + copy) * 0.5f;
        lastLeft = mid + side;
        lastRight = mid - side;
    }
};

void AnaloguePoly::Voice::renderLaneOutput(Lanes& lanes, int32_t lane, int32_t frames) {
    for (int32_t j = 0; j < 4; ++j) stages[j] = lanes.stages[j][lane];
    band = lanes.band[lane];
    low = lanes.low[lane];
    ampLow = lanes.ampLow[lane];
    dc = lanes.dc[lane];
    shapeClipper.polarity = lanes.polarity[lane];
    shapeClipper.previous = lanes.previous[lane];
    // A lane without the doubler was already panned by panLanes, so only its last sample is kept,
    // for the fast stop.
    if (frames > 0 && !lanes.doubled[lane]) {
        lastLeft = lanes.left[frames - 1][lane];
        lastRight = lanes.right[frames - 1][lane];
        return;
    }
    AnaloguePolyOutputPass pass;
    pass.load(*this);
    for (int32_t i = 0; i < frames; ++i) {
        pass.step(lanes.amplified[i][lane], lanes.pan[lanes.row(i)][lane], lanes.width[lanes.row(i)][lane]);
        lanes.left[i][lane] = pass.lastLeft;
        lanes.right[i][lane] = pass.lastRight;
    }
    pass.store(*this);
}

void AnaloguePoly::Voice::renderSources(AnaloguePoly& module, float* input, float* noiseOut, float* factors,
                                        int32_t frames) {
    const Settings& s = *module.settings_;
    // A local copy of the generator, stored back after the span.
    rux::platform::Random generator = random;
    // Low-pass coefficient for the drive's input, 0.068 at 44100 Hz.
    const float mixCoefficient = std::min(3000.0f * s.inverseRate, 1.0f);
    // Audio-rate modulation runs when source 3 (oscillator 1) or 4 (oscillator 2) is chosen and
    // the depth row is more than 0.005 from its centre of 0.5.
    const bool audioMod = (s.mod1Source == 3 || s.mod1Source == 4) && std::fabs(s.mod1Raw - 0.5f) > 0.005f;
    const int32_t route = s.mod1Route;
    const int32_t copies1 = quad1 ? 4 : 1, copies2 = quad2 ? 4 : 1;
    const bool syncOn = sync;

    const float v1Now = v1, w1Now = w1, t1Now = t1, w2Now = w2, t2Now = t2, k2Now = k2;
    const float shapeNow = shape1;
    const float noiseStep = noiseIncrement;
    float noisePhaseNow = noisePhase, noisePrev = noisePrevious, noiseCur = noiseCurrent;
    float lv0 = levels[0], lv1 = levels[1], lv2 = levels[2];
    const float ls0 = levelSteps[0], ls1 = levelSteps[1], ls2 = levelSteps[2];
    const float lt0 = levelTargets[0], lt1 = levelTargets[1], lt2 = levelTargets[2];
    const bool levelsMoving = lv0 != lt0 || lv1 != lt1 || lv2 != lt2;
    // k2 is oscillator 2's noise share from the negative part of its shape.
    const bool noiseHeard = k2 != 0.0f;
    float mixLowNow = mixLow;
    const float asym = mixAsymmetry, driveGain = mixDrive;
    const bool driveIdle = driveGain == 0.0f && asym == 0.0f;
    float src1 = source1, src2 = source2;
    const float depth1 = mod1Depth;
    float inv1[4], inv2[4];
    for (int32_t c = 0; c < copies1; ++c) inv1[c] = 1.0f / inc1[c];
    for (int32_t c = 0; c < copies2; ++c) inv2[c] = 1.0f / inc2[c];

    // With one copy of each oscillator and no audio-rate pitch modulation,
    // the oscillators' values live in locals over the chunk (in registers,
    // since nothing reaches them through a pointer).
    const bool pitchModulated =
        audioMod && (route == kApRoutePitch || route == kApRouteOsc1Pitch || route == kApRouteOsc2Pitch);
    // Compiled twice. The plain form keeps single-copy oscillator state in locals and is used when
    // no audio-rate pitch modulation can change the increments. Shape and filter modulation still
    // run in it.
    auto run = [&](auto plainTag) {
        constexpr bool kPlain = decltype(plainTag)::value;
        ApVoiceOsc1Scalars plain1{osc1[0].phase, osc1[0].y, osc1[0].s, osc1[0].pulse, osc1[0].half};
        ApVoiceOsc2Scalars plain2{osc2[0].phase, osc2[0].y, osc2[0].pulse};
        for (int32_t i = 0; i < frames; ++i) {
            // Drawn every frame whether heard or not, matching drawsPerBlock.
            const float n = static_cast<float>(generator.next()) * (1.0f / 32767.0f) - 0.5f;

            // Audio-rate modulation from an oscillator.
            float f1 = 1.0f, f2 = 1.0f, filterFactor = 1.0f;
            float v = v1Now, w = w1Now, t = t1Now;
            bool modulated = false;
            if (audioMod) {
                // The modulation uses the sum of the source's last two samples: e = 0 gives a
                // factor of 1.
                const float e = 0.125f * depth1 * (src1 + src2);
                const float fm = AnaloguePoly::tableExp(std::clamp(e, -20.0f, 20.0f));
                switch (route) {
                case kApRoutePitch: f1 = f2 = fm; modulated = true; break;
                case kApRouteOsc1Pitch: f1 = fm; modulated = true; break;
                case kApRouteOsc2Pitch: f2 = fm; modulated = true; break;
                // Routed to oscillator 1's shape, the shape controls are recomputed per sample
                // with e added.
                case kApRouteOsc1Shape: apVoiceShape(shapeNow + e, v, w, t); break;
                case kApRouteLpf: filterFactor = fm; break;
                default: break;
                }
            }

            // Oscillators.
            float wraps[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
            float o1 = 0.0f;
            if constexpr (kPlain) {
                o1 = apVoiceOsc1Step(plain1, osc1[0].edges, osc1[0].slopes, inc1[0], inv1[0], v, w, t, wraps[0]);
            } else if (copies1 == 1 && !modulated) {
                o1 = apVoiceOsc1Step(osc1[0], osc1[0].edges, osc1[0].slopes, inc1[0], inv1[0], v, w, t, wraps[0]);
            } else {
                for (int32_t c = 0; c < copies1; ++c) {
                    const float inc = modulated ? std::min(inc1[c] * f1, kApVoiceMaxIncrement) : inc1[c];
                    o1 += apVoiceOsc1Step(osc1[c], osc1[c].edges, osc1[c].slopes, inc, modulated ? 1.0f / inc : inv1[c], v, w, t, wraps[c]);
                }
            }
            // The noise line (heard only with a noise share in oscillator 2's shape).
            float noise = 0.0f;
            if (noiseHeard) {
                noisePhaseNow += noiseStep;
                // At each wrap a new random value is latched, and noise moves linearly from the
                // previous one to it.
                if (noisePhaseNow >= 1.0f) {
                    noisePhaseNow -= std::floor(noisePhaseNow);
                    noisePrev = noiseCur;
                    noiseCur = n;
                }
                noise = noisePrev + (noiseCur - noisePrev) * noisePhaseNow;
            }
            float o2 = 0.0f;
            if constexpr (kPlain) {
                const float y =
                    apVoiceOsc2Step(plain2, osc2[0].edges, inc2[0], inv2[0], w2Now, t2Now, syncOn ? wraps[0] : -1.0f);
                // k2 crossfades oscillator 2 toward the noise.
                o2 = y + (noise - y) * k2Now;
            } else if (copies2 == 1 && !modulated) {
                const float y = apVoiceOsc2Step(osc2[0], osc2[0].edges, inc2[0], inv2[0], w2Now, t2Now,
                                                syncOn ? wraps[0] : -1.0f);
                o2 = y + (noise - y) * k2Now;
            } else {
                for (int32_t c = 0; c < copies2; ++c) {
                    // With both oscillators in quad mode each copy syncs to the matching
                    // oscillator 1 copy. Otherwise every copy syncs to copy 0.
                    const float position = syncOn ? (quad1 && quad2 ? wraps[c] : wraps[0]) : -1.0f;
                    const float inc = modulated ? std::min(inc2[c] * f2, kApVoiceMaxIncrement) : inc2[c];
                    const float y = apVoiceOsc2Step(osc2[c], osc2[c].edges, inc, modulated ? 1.0f / inc : inv2[c], w2Now, t2Now, position);
                    o2 += y + (noise - y) * k2Now;
                }
            }
            if (audioMod) {
                // The source history for the next sample's modulation.
                src2 = src1;
                src1 = s.mod1Source == 3 ? o1 : o2;
            }

            // Mixer.
            if (levelsMoving) {
                lv0 += ls0;
                lv1 += ls1;
                lv2 += ls2;
                if (std::fabs(lt0 - lv0) <= 1e-4f) lv0 = lt0;
                if (std::fabs(lt1 - lv1) <= 1e-4f) lv1 = lt1;
                if (std::fabs(lt2 - lv2) <= 1e-4f) lv2 = lt2;
            }
            // Oscillator 1, oscillator 2 and their product (the ring) at their mixer levels.
            const float mix = o1 * lv0 + o2 * lv1 + o1 * o2 * lv2;
            mixLowNow += (mix + 1e-8f - mixLowNow) * mixCoefficient;
            float x = mix;
            // The drive clips a polynomial of the low-passed mix and subtracts the asymmetry
            // offset. It is skipped only when drive and asymmetry are both zero and the clipper
            // has come to rest.
            if (!driveIdle || mixClipper.previous != 0.0f)
                x += mixClipper.process((10.0f * mixLowNow * mixLowNow + 10.0f * mixLowNow * asym + mixLowNow) * driveGain) -
                     mixLowNow * asym;
            input[i] = x;
            noiseOut[i] = n;
            factors[i] = filterFactor;
        }

        // The plain path's locals go back into the records.
        if constexpr (kPlain) {
            osc1[0].phase = plain1.phase;
            osc1[0].y = plain1.y;
            osc1[0].s = plain1.s;
            osc1[0].pulse = plain1.pulse;
            osc1[0].half = plain1.half;
            osc2[0].phase = plain2.phase;
            osc2[0].y = plain2.y;
            osc2[0].pulse = plain2.pulse;
        }
    };
    if (copies1 == 1 && copies2 == 1 && !pitchModulated)
        run(std::true_type{});
    else
        run(std::false_type{});

    // The span's locals go back into the voice for the next span.
    random = generator;
    noisePhase = noisePhaseNow;
    noisePrevious = noisePrev;
    noiseCurrent = noiseCur;
    levels[0] = lv0;
    levels[1] = lv1;
    levels[2] = lv2;
    mixLow = mixLowNow;
    source1 = src1;
    source2 = src2;
}

} // namespace Rux::Vy

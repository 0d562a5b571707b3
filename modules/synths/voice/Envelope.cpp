/*
 * Implements the stage-time curve and its inverse, the time display types built on that curve, the
 * settings store and the per-voice stage machine. setParameter writes normalised settings and
 * bumps a counter. EnvelopeState::start reads the settings at note-on, enterStage sets each
 * segment's target, length and shape, and refresh reads them again once settingsChanged sees a new
 * counter value. Stage lengths come from stageTicks, through the same curve the display types
 * show.
 */
#include "modules/synths/voice/Envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Rux::Vy {

namespace {

// ln 10000: at either end of the curve setting, a segment's recurrence factor changes by a factor
// of 10000 over its length (see setShape).
constexpr float kLnTenThousand = 9.2103405f;
constexpr float kFullSensitivityNepers = 11.0524f;  // 96 dB

// A null or zero-size buffer is left alone; snprintf truncates long text and still ends it with a
// zero.
void writeText(char* buffer, size_t size, const char* format, double value) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, format, value);
}

void writeUnit(char* buffer, size_t size, const char* unit) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", unit);
}

} // namespace

// 4.60517 is ln 100, so x = 0.5 gives M / 100; at x = 1 the exponent is (6.21034 + 3) x 0.5 -
// 4.60517 = 0, giving M. The lower branch also meets M / 100 at 0.5 (0.04 x 0.25 = 0.01).
float envelopeStageTime(float x, float maximum) {
    if (x >= 0.5f) {
        const float u = x - 0.5f;
        return maximum * std::exp((u * 12.42068f + 3.0f) * u - 4.60517f);
    }
    return maximum * 0.04f * x * x;
}

// Inverts both branches: the upper one solves the quadratic in x - 0.5, so t = M gives 0.37918 +
// 0.28376 x sqrt(4.7865) = 1 and t = M / 100 gives about 0.5; the lower one undoes 0.04 x^2.
float envelopeTimeToNormalised(double t, float maximum) {
    if (!(t >= 0.0)) return 0.0f;  // negative or NaN
    const double m = maximum;
    if (t >= m) return 1.0f;
    if (t >= m / 100.0) return static_cast<float>(0.37918 + 0.28376 * std::sqrt(std::log(t / m) + 4.7865));
    return static_cast<float>(std::sqrt(25.0 * t / m));
}

// ---------------------------------------------------------------------------
// Display types

VyEnvelopeTime::VyEnvelopeTime(const char* format, const char* unit, float maximum)
    : zpParameterTypeFloat(format, unit, 0.0f, maximum), curveMaximum_(maximum) {}

float VyEnvelopeTime::toPlain(float x) const { return envelopeStageTime(x, curveMaximum_); }

void VyEnvelopeTime::getValueText(char* buffer, size_t size, float x) const {
    const float t = toPlain(x);
    // The switch points sit where the finer format would round into the next decade, so 9.996 s
    // shows 10.0 rather than 10.00, and 0.09996 s shows 100 ms rather than 99.96.
    if (t >= 0.995f) writeText(buffer, size, t >= 9.995f ? "%.1f" : "%.2f", t);
    else writeText(buffer, size, t >= 0.0995f ? "%.0f" : "%.1f", t * 1000.0);
}

void VyEnvelopeTime::getUnitText(char* buffer, size_t size, float x) const {
    writeUnit(buffer, size, toPlain(x) >= 0.995f ? "s" : "ms");
}

// Reads a plain number in the type's unit (seconds, or sixteenths for the synced type); null,
// unparsable or non-finite text leaves the current value x.
double VyEnvelopeTime::fromText(const char* text, double x) const {
    double t = 0.0;
    if (!text || std::sscanf(text, "%lf", &t) != 1 || !std::isfinite(t)) return x;
    return envelopeTimeToNormalised(t, curveMaximum_);
}

VyEnvelopeTimeSync::VyEnvelopeTimeSync() : VyEnvelopeTime("%.2f", "/16th", 800.0f) {}

void VyEnvelopeTimeSync::getValueText(char* buffer, size_t size, float x) const {
    const float t = toPlain(x);
    writeText(buffer, size, t >= 9.995f ? "%.1f" : "%.2f", t);
}

void VyEnvelopeTimeSync::getUnitText(char* buffer, size_t size, float) const { writeUnit(buffer, size, "/16th"); }

// A function-local static, so each type is built once on first use and shared by every caller.
const VyEnvelopeTime& envelopeTimeType() {
    static const VyEnvelopeTime type("%.2f", "s", 100.0f);
    return type;
}

const VyEnvelopeTime& shortEnvelopeTimeType() {
    static const VyEnvelopeTime type("%.2f", "s", 30.0f);
    return type;
}

const VyEnvelopeTimeSync& envelopeTimeSyncType() {
    static const VyEnvelopeTimeSync type;
    return type;
}

// ---------------------------------------------------------------------------
// EnvelopeParams

EnvelopeParams::EnvelopeParams() {
    // Rows follow the stages attack to fade-out; columns are time, velocity amount, curve and
    // level. Release time 0.1 maps to 100 x 0.04 x 0.01 = 0.04 s, fade-out 0.05 to 0.01 s.
    const float defaults[6][4] = {{0.0f, 0.0f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {0.5f, 0.0f, 0.0f, 0.5f},
                                  {0.0f, 0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f, 0.0f}};
    for (int i = 0; i < 6; ++i) {
        stages[i].time = defaults[i][0];
        stages[i].velocityAmount = defaults[i][1];
        stages[i].curve = defaults[i][2];
        stages[i].level = defaults[i][3];
    }
    // Matches setParameter type 19 at x = 0.5 (x^2 = 0.25): an exponent of about -2.763 and a
    // factor of about 0.063.
    const float e = -kFullSensitivityNepers * 0.25f;
    velocityExponent = e;
    velocityFactor = std::exp(e);
}

void EnvelopeParams::setParameter(float x, int type) {
    // Non-finite input becomes 0 and everything is clamped, so each mapping below sees 0..1.
    if (!std::isfinite(x)) x = 0.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    switch (type) {
    case 0: initialLevel = x * x; break;
    // The types come in rows of four per stage, starting at 1, so type t belongs to stage (t - 1)
    // / 4; type 6, for example, is stage 1's velocity amount.
    case 1: case 5: case 9: stages[(type - 1) / 4].time = x; break;
    // Velocity amounts map 0..1 to +1..-1, so x = 0.25 gives 0.5; type 15 below uses the same
    // mapping.
    case 2: case 6: case 10: stages[(type - 2) / 4].velocityAmount = 1.0f - 2.0f * x; break;
    case 3: case 7: case 11: stages[(type - 3) / 4].curve = x; break;
    // Levels are stored squared, so a control at 0.5 gives a gain of 0.25. The sustain level is
    // squared later, in stageTarget, after its velocity shift.
    case 4: case 8: stages[(type - 4) / 4].level = x * x; break;
    case 12: sustainLevel = x; break;
    case 13: sustainVelocityAmount = 1.0f - 2.0f * x; break;
    case 14: stages[kStageRelease].time = x; break;
    case 15: stages[kStageRelease].velocityAmount = (0.5f - x) * 2.0f; break;
    case 16: stages[kStageRelease].curve = x; break;
    case 17: releaseKeyTimeAmount = 1.0f - 2.0f * x; break;
    case 18: keyTimeAmount = 1.0f - 2.0f * x; break;
    case 19: {
        const float e = -kFullSensitivityNepers * x * x;
        velocityExponent = e;
        velocityFactor = std::exp(e);
        break;
    }
    // Using 5.9 rather than 6 keeps x = 1 at 5, the last curve; x = 0.5 gives 2.
    case 20: velocityCurve = static_cast<int32_t>(x * 5.9f); break;
    case 21: sync = x >= 0.5f; break;
    // Only the lower half of the normalised range is used: x = 1 stores 0.5, which the curve maps
    // to M / 100.
    case 24: stages[kStageFadeOut].time = x * 0.5f; break;
    default: break;  // 22, 23: only the counter
    }
    // The counter is bumped for every type, even those that store nothing, so each voice's
    // settingsChanged notices the write.
    changeCounter.fetch_add(1, std::memory_order_relaxed);
}

float EnvelopeParams::stageTicks(float x) {
    // The floor lasts for one call only, because exchange reads it and clears it in one step.
    const float floor = timeFloor.exchange(0.0f, std::memory_order_relaxed);
    if (!(x >= floor)) x = floor;  // also NaN
    if (x > 1.0f) x = 1.0f;
    // For example, x = 0.5 at the default control rate gives T = 1 s, so 44100 ticks.
    return envelopeStageTime(x, kTimeMaximum) * controlRate.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// EnvelopeState

float EnvelopeState::start(EnvelopeParams& settings, float velocity, float key) {
    params = &settings;
    changeSnapshot = settings.changeCounter.load(std::memory_order_relaxed);
    velocityOffset = velocity - 1.0f;

    const float v = velocity;
    const float f = settings.velocityFactor.load(std::memory_order_relaxed);
    float c = v;
    switch (settings.velocityCurve.load(std::memory_order_relaxed)) {
    case kVelocityInverse: c = 1.0f - v * v; break;
    case kVelocityLinear: c = v; break;
    case kVelocitySquared: c = v * v; break;
    case kVelocityCubed: c = v * v * v; break;
    case kVelocityDb: c = -1.0f; break;
    // Both kVelocityNormal and any out-of-range curve number land here.
    default: c = (v + 1.0f) * v * 0.5f; break;
    }
    // A curve value c in 0..1 blends toward the factor f: a c of 1 gives gain 1 and a c of 0 gives
    // f. With the defaults (normal curve, f about 0.063), velocity 0.5 gives c = 0.375 and a gain
    // of about 0.414. The dB curve instead uses exp((1 - v) e), which meets the same ends: f at 0
    // and 1 at 1.
    velocityGain = c < 0.0f ? std::exp((1.0f - v) * settings.velocityExponent.load(std::memory_order_relaxed))
                            : c + (1.0f - c) * f;

    keyTimeFactor = std::exp(key * settings.keyTimeAmount.load(std::memory_order_relaxed));
    keyOffset = key;
    oneShot = false;
    gate = 1.0f;
    // With span 0 and phase 1 the output equals target, so the attack segment starts from the
    // initial level.
    target = settings.initialLevel.load(std::memory_order_relaxed) * velocityGain;
    span = 0.0f;
    phase = 1.0f;
    enterStage(kStageAttack);
    return output();
}

float EnvelopeState::stageTarget(int32_t s) const {
    if (s == kStageDecay) {
        // Decay heads for the sustain level, shifted by velocity, clamped and then squared;
        // sustain 0.5 at full velocity gives 0.25 x velocityGain.
        float l = velocityOffset * params->sustainVelocityAmount.load(std::memory_order_relaxed) +
                  params->sustainLevel.load(std::memory_order_relaxed);
        l = std::clamp(l, 0.0f, 1.0f);
        return l * l * velocityGain;
    }
    return params->stages[s].level.load(std::memory_order_relaxed) * velocityGain;
}

float EnvelopeState::stageLength(int32_t s) {
    const EnvelopeParams::Stage& st = params->stages[s];
    // velocityOffset is at most 0 for velocities up to 1, so a positive amount shortens the stage:
    // velocity 0.5 with amount 1 takes 0.5 off the normalised time.
    float n = params->stageTicks(velocityOffset * st.velocityAmount.load(std::memory_order_relaxed) +
                                 st.time.load(std::memory_order_relaxed) + stageOffsets[s]) *
              keyTimeFactor;
    if (params->sync.load(std::memory_order_relaxed)) n *= params->tempoFactor.load(std::memory_order_relaxed);
    // A non-finite length falls back to one tick.
    return std::isfinite(n) ? n : 1.0f;
}

void EnvelopeState::setShape(float ticks, float curve) {
    // Curves within 0.05 of the middle (0.45..0.55) are straight.
    const float g = 1.0f - 2.0f * curve;
    // The straight band keeps the curved formula's denominator, exp(-gp) - 1, away from 0.
    if (g >= -0.1f && g <= 0.1f) {
        multiplier = 1.0f;
        addend = -1.0f / ticks;
        return;
    }
    // In the curved case phase follows h^k around a fixed point placed so that it reaches exactly
    // 0 after ticks steps, where h^ticks = 10000^-g. Curve 0 leaves 1 fast and slows near 0; curve
    // 1 leaves 1 slowly and speeds up.
    const double gp = -static_cast<double>(kLnTenThousand) * g;
    const double h = std::exp(gp / ticks);
    multiplier = static_cast<float>(h);
    addend = static_cast<float>((h - 1.0) / (std::exp(-gp) - 1.0));
}

void EnvelopeState::enterStage(int32_t s) {
    // Without settings, or past the last stage, the envelope finishes: the output becomes 0 and
    // stays there.
    if (!params || s >= kStageFinished || s < 0) {
        stage = kStageFinished;
        target = span = 0.0f;
        multiplier = 1.0f;
        addend = 0.0f;
        phase = 1.0f;
        return;
    }
    if (s <= kStageDecay) {
        if (s == kStageHold) {
            const EnvelopeParams::Stage& hold = params->stages[kStageHold];
            // A hold whose time sum is 0 or less (or NaN) is skipped, and the envelope goes
            // straight to decay.
            if (!(velocityOffset * hold.velocityAmount.load(std::memory_order_relaxed) +
                      hold.time.load(std::memory_order_relaxed) + stageOffsets[kStageHold] > 0.0f))
                s = kStageDecay;
        }
        stage = s;
        const float newTarget = stageTarget(s);
        float n = stageLength(s);
        // Stages change only when phase has run out, so the previous target is where the last
        // segment ended.
        float start = target;
        // For a segment shorter than a tick, attack starts part of the way along, by (1 - n)^2 of
        // the step: n = 0 jumps to the target and n = 0.5 starts a quarter of the way. n = 0.999
        // makes the straight shape's first tick end at -0.001, so the stage moves on.
        if (n < 1.0f) {
            if (s == kStageAttack) {
                const float m = 1.0f - std::max(n, 0.0f);
                start += (newTarget - start) * m * m;
            }
            n = 0.999f;
        }
        phase = 1.0f;
        span = start - newTarget;
        target = newTarget;
        setShape(n, params->stages[s].curve.load(std::memory_order_relaxed));
        return;
    }
    if (s == kStageSustain) {
        // A one-shot note, or a sustain target of 0 or less, goes on to release without holding.
        if (oneShot || !(target > 0.0f)) {
            enterStage(kStageRelease);
            return;
        }
        stage = s;
        // A multiplier of 1 and an addend of 0 keep phase at 1, so the output stays at target.
        span = 0.0f;
        phase = 1.0f;
        multiplier = 1.0f;
        addend = 0.0f;
        return;
    }
    // Release and fade-out.
    gate = 0.0f;
    // Starts from the current output. Phase is clamped at 0 because advance enters the next stage
    // with phase already below 0. So when release runs out, the fade-out entered next starts at 0
    // and finishes at once.
    const float start = std::max(phase, 0.0f) * span + target;
    if (!(start > 0.0f)) {
        enterStage(kStageFinished);
        return;
    }
    stage = s;
    span = start;
    target = 0.0f;
    phase = 1.0f;
    // Release and fade-out use the release key amount; a later refresh re-times them with this
    // factor.
    keyTimeFactor = std::exp(keyOffset * params->releaseKeyTimeAmount.load(std::memory_order_relaxed));
    // At least one tick, so setShape never divides by a zero length.
    setShape(std::max(stageLength(s), 1.0f), params->stages[s].curve.load(std::memory_order_relaxed));
}

// Only the running stage changes. Attack and release keep their phase, span and target and just
// get a new shape. Hold and decay also move to a new target from the current output. Sustain
// returns to decay when its level has moved. Fade-out and finished are left alone.
void EnvelopeState::refresh() {
    if (!params) return;
    changeSnapshot = params->changeCounter.load(std::memory_order_relaxed);
    switch (stage) {
    case kStageAttack:
    case kStageRelease:
        setShape(std::max(stageLength(stage), 1.0f), params->stages[stage].curve.load(std::memory_order_relaxed));
        break;
    case kStageHold:
    case kStageDecay: {
        const float newTarget = stageTarget(stage);
        if (newTarget != target) {
            // span x phase + target is the current output, so the new segment starts where the
            // voice is now, with phase back at 1 and the full new length.
            span = span * phase + target - newTarget;
            phase = 1.0f;
            target = newTarget;
        }
        setShape(std::max(stageLength(stage), 1.0f), params->stages[stage].curve.load(std::memory_order_relaxed));
        break;
    }
    case kStageSustain: {
        const float newTarget = stageTarget(kStageDecay);
        if (newTarget != target) {
            const float current = output();
            // Going back to decay makes the output glide to the new sustain level over the decay
            // time instead of jumping to it.
            stage = kStageDecay;
            span = current - newTarget;
            phase = 1.0f;
            target = newTarget;
            setShape(std::max(stageLength(kStageDecay), 1.0f),
                     params->stages[kStageDecay].curve.load(std::memory_order_relaxed));
        }
        break;
    }
    default: break;
    }
}

} // namespace Rux::Vy

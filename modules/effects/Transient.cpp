/*
 * Shapes the attack and sustain of a stereo signal. Each channel passes through a state-variable
 * detector tuned by the HP filter row; the larger detector output of the two channels drives one
 * peak follower and four one-pole envelopes, fast and slow for attack and for sustain. The ratio
 * of the attack pair scales the detector's share of the signal, and the ratio of the sustain pair
 * scales the whole output gain. setParameter stores derived coefficients in atomics, and
 * processPiece loads them once per piece; the detector tuning is taken over through a generation
 * count that setParameter advances.
 */
#include "modules/effects/Transient.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// The detector runs in the filter's mode 6 (feedback term equal to f).
constexpr int32_t kDetectorMode = 6;
// Added to the detector's stored input and to the left detector's level, so that the peak follower
// never falls below 1e-8.
constexpr float kAntiDenormal = 1e-8f;

const ParameterInfo kTransientTable[] = {
    {0, "Attack", 0, 0.5f, "Attack", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {1, "AttackLength", 0, 0.5f, "Attack Shape", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "Sustain", 0, 0.5f, "Sustain", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {3, "Output", 0, 0.5f, "Output", &zpTypes::Transient::output, "", 0, nullptr},
    {4, "Limit", 0, 1.0f, "Limit", &zpTypes::Effects::onOff, "", 0, nullptr},
    {5, "FastEnv", 0, 0.5f, "Fast Env", &zpTypes::Transient::fastEnv, "", 0, nullptr},
    {6, "SlowEnv", 0, 0.8f, "Slow Env", &zpTypes::Transient::fastEnv, "", 0, nullptr},
    {7, "Smooth", 0, 0.8f, "Smooth", &zpTypes::Transient::fastEnv, "", 0, nullptr},
    {8, "HPFilterCutoff", 0, 0.5f, "HP Filter", &zpTypes::Transient::hpFilterCutoff, "", 0, nullptr},
    {9, "Curve", 0, 0.35f, "Curve", &zpTypes::Effects::percent, "", 0, nullptr},
};

// 1 - e^(-rate x T): a one-pole coefficient for a rate in 1/s.
float rateCoefficient(float rate, float inverseRate) {
    // For example, Attack Shape 0 gives a rate of e^6.84, about 934 per second; at 48 kHz that is
    // 934 / 48000, about 0.0195, and a coefficient of 1 - e^-0.0195, about 0.0193.
    return 1.0f - std::exp(-rate * inverseRate);
}

} // namespace

Transient::Transient(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    filter_.reset();
    bindParameterTable(kTransientTable, 5, 10);
}

void Transient::setParameter(int32_t index, float v) {
    if (index < 0 || index >= totalCount_) return;
    // The base class stores the raw value before the derived values below are written.
    zpDSP::setParameter(index, v);
    const float t = inverseSampleRate;
    switch (index) {
        case 0:
            attackCut_.store(v < 0.5f, std::memory_order_relaxed);
            // The amount grows from 0 at the centre to 2.5 at either end; the side of the centre
            // only chooses boost or cut.
            attackAmount_.store(std::fabs(v - 0.5f) * 5.0f, std::memory_order_relaxed);
            break;
        case 1:
            fastAttackCoeff_.store(rateCoefficient(std::exp(6.84f - 1.68f * v), t), std::memory_order_relaxed);
            slowAttackCoeff_.store(rateCoefficient(std::exp(5.52f - 1.92f * v), t), std::memory_order_relaxed);
            break;
        case 2:
            sustainCut_.store(v < 0.5f, std::memory_order_relaxed);
            // Same law as Attack with twice the range, 0 .. 5.
            sustainAmount_.store(std::fabs(v - 0.5f) * 10.0f, std::memory_order_relaxed);
            break;
        case 3:
            // 0.5 gives a factor of 1, 0 about 0.1 and 1 about 10.
            outputTarget_.store(std::exp((v - 0.5f) * 4.60517f), std::memory_order_relaxed);
            break;
        case 4:
            limit_.store(v > 0.5f, std::memory_order_relaxed);
            break;
        case 5:
        case 6:
        case 7: {
            // Below 0.001 the coefficient is 1, so that envelope follows the peak with no lag;
            // otherwise the rate falls from e^12 per second at 0 to 1 per second at 1.
            const float c = v >= 0.001f ? rateCoefficient(std::exp(12.0f - 12.0f * v), t) : 1.0f;
            (index == 5 ? fastSustainCoeff_ : index == 6 ? slowSustainCoeff_ : peakReleaseCoeff_)
                .store(c, std::memory_order_relaxed);
            break;
        }
        case 8:
            // The detector tuning has several fields; process takes it over
            // at its next block start.
            highPassFrequency_.store(200.0f * v * t, std::memory_order_relaxed);
            // The count is advanced with release after the frequency is stored, so a reader that
            // acquires the new count also sees the new frequency.
            tuningGeneration_.fetch_add(1, std::memory_order_release);
            break;
        case 9:
            // Maps 0..1 to 0.1..1.0, the factor applied to an envelope ratio's part above 2.
            curve_.store(0.9f * v + 0.1f, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void Transient::applyDetectorTuning() {
    // The generation is read before the frequency, so a change landing between the two reads
    // leaves a mismatch and is applied again on the next piece.
    appliedTuning_ = tuningGeneration_.load(std::memory_order_acquire);
    setStateVariableFrequency(tuning_, filter_.mode, highPassFrequency_.load(std::memory_order_relaxed));
}

bool Transient::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    setTailLength(static_cast<int32_t>(sampleRate));
    // The detector is reset and switched to its mode before the replay, so
    // the high-pass is tuned in mode 6 on the first prepare as on every later one.
    filter_.reset();
    filter_.mode = kDetectorMode;
    // Each node's input and output both point at its own state.
    for (SvfNode& node : filter_.nodes) {
        node.input = &node.state;
        node.output = &node.state;
    }
    for (Detector& d : detector_) d = Detector{};
    replayParameters();
    applyDetectorTuning();
    // The output gain starts at its target, so a fresh stream does not glide in from an old value.
    outputCurrent_ = outputTarget_.load(std::memory_order_relaxed);
    limiting_ = limit_.load(std::memory_order_relaxed);
    // The envelopes start at 1e-8 and each moves only toward a peak of at least 1e-8, so they stay
    // at or above it and the ratios below never divide by zero.
    fastAttack_ = slowAttack_ = fastSustain_ = slowSustain_ = 1e-8f;
    peak_ = 1.0f;
    return true;
}

int32_t Transient::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        // In silence the sustain envelopes and the peak are reset while the attack envelopes keep
        // their state.
        fastSustain_ = slowSustain_ = 1e-8f;
        peak_ = 1.0f;
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Transient::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    // The tuning is checked once per piece, not per frame.
    if (tuningGeneration_.load(std::memory_order_acquire) != appliedTuning_) applyDetectorTuning();

    const float attackAmount = attackAmount_.load(std::memory_order_relaxed);
    const bool attackCut = attackCut_.load(std::memory_order_relaxed);
    const float sustainAmount = sustainAmount_.load(std::memory_order_relaxed);
    const bool sustainCut = sustainCut_.load(std::memory_order_relaxed);
    const float cFastAttack = fastAttackCoeff_.load(std::memory_order_relaxed);
    const float cSlowAttack = slowAttackCoeff_.load(std::memory_order_relaxed);
    const float cFastSustain = fastSustainCoeff_.load(std::memory_order_relaxed);
    const float cSlowSustain = slowSustainCoeff_.load(std::memory_order_relaxed);
    const float cRelease = peakReleaseCoeff_.load(std::memory_order_relaxed);
    const float outputTarget = outputTarget_.load(std::memory_order_relaxed);
    const bool limit = limit_.load(std::memory_order_relaxed);
    // Turning the limit on takes effect at once; turning it off waits in the frame loop until the
    // output gain has settled.
    if (limit) limiting_ = true;
    const float curve = curve_.load(std::memory_order_relaxed);

    const float f = tuning_.f;
    const float f2 = tuning_.f2;
    const float bound = tuning_.dampingBound;
    const float smoothOut = 1.9f - std::min(f, 1.0f);

    auto detect = [&](Detector& s, float g) {
        // u takes the current and previous input, less the low-pass state and the band-pass state
        // weighted by the damping bound; half of its smoothed value is the detected part.
        const float u = g - s.lp - bound * s.bp + s.x1;
        s.bp += f * u;
        s.lp += f2 * s.bp;
        s.out += (u - s.out) * smoothOut;
        s.x1 = g + kAntiDenormal;
        return 0.5f * s.out;
    };

    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        const float gL = inL ? inL[i] : 0.0f;
        const float gR = inR ? inR[i] : 0.0f;
        const float dL = detect(detector_[0], gL);
        const float dR = detect(detector_[1], gR);

        // One peak serves both channels, so both get the same gains; a rising level is taken at
        // once and a falling one moves toward the level by cRelease each frame.
        float p = std::max(std::fabs(dL) + kAntiDenormal, std::fabs(dR));
        if (p <= peak_) p = peak_ + (p - peak_) * cRelease;
        peak_ = p;
        fastAttack_ += (peak_ - fastAttack_) * cFastAttack;
        slowAttack_ += (peak_ - slowAttack_) * cSlowAttack;
        fastSustain_ += (peak_ - fastSustain_) * cFastSustain;
        slowSustain_ += (peak_ - slowSustain_) * cSlowSustain;

        float a = 1.0f;
        if (fastAttack_ > slowAttack_) {
            float r = fastAttack_ / slowAttack_;
            // With Curve at 0.35 a ratio of 3 becomes 2 + 1 x 0.35 = 2.35; Attack at full boost
            // then gives a = 1 + 1.35 x 2.5 = 4.375, and full cut gives 1 / 4.375, about 0.23.
            if (r > 2.0f) r = 2.0f + (r - 2.0f) * curve;
            a = 1.0f + (r - 1.0f) * attackAmount;
            if (attackCut) a = 1.0f / a;
        }
        float s = 1.0f;
        if (fastSustain_ < slowSustain_) {
            // The sustain ratio is slow over fast, so it is above 1 only while the fast envelope
            // falls below the slow one, as a note decays.
            float r = slowSustain_ / fastSustain_;
            if (r > 2.0f) r = 2.0f + (r - 2.0f) * curve;
            s = 1.0f + (r - 1.0f) * sustainAmount;
        }
        outputCurrent_ += (outputTarget - outputCurrent_) * smoothingStep;
        // Limiting ends only once the limit row is off and the gliding output gain is no more than
        // 0.1 % above its target.
        if (limiting_ && !limit && outputCurrent_ <= outputTarget * 1.001f) limiting_ = false;
        const float g = sustainCut ? outputCurrent_ / s : outputCurrent_ * s;

        // The attack factor scales only the detected part; the rest of the input passes unchanged,
        // and the output gain scales both.
        float yL = (gL - dL + a * dL) * g;
        float yR = (gR - dR + a * dR) * g;
        if (limiting_) {
            yL = std::clamp(yL, -1.0f, 1.0f);
            yR = std::clamp(yR, -1.0f, 1.0f);
        }
        // An absent output channel is not written, and an absent input reads as silence.
        if (outL) outL[i] = yL;
        if (outR) outR[i] = yR;
    }
}

zpDSP* createTransient(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Transient>(parent, streamInfo);
}

} // namespace Rux::Vy

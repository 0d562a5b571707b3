/*
 * Pitch-corrects the input: each input pair goes into the rings, the correction voice yields one
 * sample, and a fixed high-shelf biquad shapes it before it goes to both outputs. targetFrequency
 * loads the parameter atomics into AutoTuneCorrection, which snaps a pitch toward the nearest
 * allowed scale step and glides the applied shift at the retune rate. Range and detection changes
 * are flagged in setParameter and applied at the start of the next process call.
 */
#include "modules/effects/pitch/AutoTune.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterType.h"
#include "modules/effects/pitch/PitchDetector.h"
#include "modules/effects/pitch/PitchValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp kAutoTuneRetune("%.0f", "ms", 1.0f, 1000.0f);
const zpParameterTypeString kAutoTuneDetectionList("Unworried|Default|Seletive|Picky|Blind");
const zpParameterTypeFloat kAutoTuneReference("%.1f", "Hz", 420.0f, 460.0f);

const ParameterInfo kAutoTuneTable[] = {
    {0, "RetuneTime", 0, 0.5f, "Retune Time", &kAutoTuneRetune, "", 0, nullptr},
    {1, "Detection", 0, 0.33f, "Detection", &kAutoTuneDetectionList, "", 0, nullptr},
    {2, "Range", 0, 0.5f, "Voice Range", &pitchVoiceRangeType(), "", 0, nullptr},
    {3, "Key", 0, 0.0f, "Key", &pitchKeyType(), "", 0, nullptr},
    {4, "Scale", 0, 0.08f, "Scale", &pitchScaleType(), "", 0, nullptr},
    {5, "Reference", 0, 0.5f, "Reference", &kAutoTuneReference, "", 0, nullptr},
};

} // namespace

// Continuous piecewise map from the retune time to the slow one: 3 ms stays 3, 10 ms becomes 30,
// 20 ms and up becomes at least 80 (50 gives 80).
float AutoTuneCorrection::slowRetune(float t) {
    if (t < 5.0f) return t;
    if (t < 20.0f) return (t - 4.0f) * 5.0f;
    return std::max(t, 80.0f);
}

float AutoTuneCorrection::target(bool voiced, float f, float elapsedMs) {
    // Unvoiced or invalid pitch resets the target memory and voiced time, halves the applied shift
    // and returns f unchanged.
    if (!voiced || !(f > 0.0f)) {
        current = 0.0f;
        lastTarget = -100.0f;
        voicedTime = 0.0f;
        applied *= 0.5f;
        return f;
    }
    // The +120 keeps s positive for pitches down to 120 steps below the reference, so the cast
    // truncates downward.
    const float s = std::log(f / reference) * kSemitonesPerLog + 120.0f;
    auto n = static_cast<int32_t>(s);
    const float frac = s - static_cast<float>(n);
    int32_t nearest = n;
    float d = frac;
    // d is the offset from the nearest step, in -0.5..0.5: s = 130.7 gives nearest 131 and d =
    // -0.3.
    if (frac > 0.5f) {
        nearest = n + 1;
        d = frac - 1.0f;
    }
    const int32_t sc = std::clamp(scale, 0, kPitchScaleCount - 1);
    // Step class of the nearest step relative to the key, always 0..11 even when nearest or the
    // difference is negative.
    const int32_t e = (((nearest % 12) + 12) % 12 - key + 12) % 12;
    const auto g = static_cast<float>(kPitchScaleTable[sc][e]);
    // h is the neighbouring table entry on the side d points to, moved by one step so it is
    // measured from the same nearest step.
    const float h = d >= 0.0f ? static_cast<float>(kPitchScaleTable[sc][(e + 1) % 12]) + 1.0f
                              : static_cast<float>(kPitchScaleTable[sc][(e + 11) % 12]) - 1.0f;
    float o = g - d;
    float m = h - d;
    if (lastTarget != -100.0f) {
        // Candidates in the direction of the last correction count as 0.2
        // semitone nearer.
        if (lastTarget < 0.0f) {
            if (o < 0.0f) o = std::min(o + 0.2f, 0.0f);
            if (m < 0.0f) m = std::min(m + 0.2f, 0.0f);
        } else if (lastTarget > 0.0f) {
            if (o > 0.0f) o = std::max(o - 0.2f, 0.0f);
            if (m > 0.0f) m = std::max(m - 0.2f, 0.0f);
        }
    }
    // The candidate needing the smaller biased correction wins, but the correction applied is its
    // unbiased value.
    const float t = (std::fabs(o) > std::fabs(m) ? h : g) - d;
    lastTarget = t;
    const float delta = t - applied;
    // Over the first 200 ms voiced, the retune time blends from retuneTime to slowRetuneTime.
    const float w = std::min(voicedTime * 0.005f, 1.0f);
    const float rt = (1.0f - w) * retuneTime + w * slowRetuneTime;
    // With rt = 100 ms, a delta of 1 step and 10 ms elapsed, step = 0.2; it never passes the
    // target and never exceeds maxStep.
    float step = 2.0f / rt * delta * elapsedMs;
    if (delta > 0.0f) step = std::min(step, delta);
    else if (delta < 0.0f) step = std::max(step, delta);
    step = std::clamp(step, -maxStep, maxStep);
    applied += step;
    voicedTime += elapsedMs;
    current = applied;
    return f * std::pow(kSemitoneRatio, applied);
}

AutoTune::AutoTune(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    voice_.formantMode = false;
    voice_.fineRefinement = true;
    voice_.fadeFraction = 0.5f;
    voice_.formantFactor = 1.0f;
    bindParameterTable(kAutoTuneTable, 6, 6);
}

void AutoTune::setParameter(int32_t index, float value) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, value);
    const float v = effectUnitValue(value);
    switch (index) {
        case 0: {
            const float t = kAutoTuneRetune.toPlain(v);
            retune_.store(t, std::memory_order_relaxed);
            slowRetune_.store(AutoTuneCorrection::slowRetune(t), std::memory_order_relaxed);
            break;
        }
        case 1:
            detection_.store(kAutoTuneDetectionList.toStepIndex(v), std::memory_order_relaxed);
            // The release store pairs with the acquire exchange in process, so the audio thread
            // applies the new value there.
            detectionChanged_.store(true, std::memory_order_release);
            break;
        case 2:
            range_.store(pitchVoiceRangeType().toStepIndex(v), std::memory_order_relaxed);
            rangeChanged_.store(true, std::memory_order_release);
            break;
        case 3: key_.store(pitchKeyType().toStepIndex(v), std::memory_order_relaxed); break;
        case 4: scale_.store(pitchScaleType().toStepIndex(v), std::memory_order_relaxed); break;
        case 5: reference_.store(kAutoTuneReference.toPlain(v), std::memory_order_relaxed); break;
        default: break;
    }
}

// High-shelf biquad coefficients, all normalised by a0; the filter state is cleared with them.
void AutoTune::designShelf() {
    const float A = 1.22474492f;
    const float w = 50265.4844f / sampleRate;
    const float c = std::cos(w);
    const float s = std::sin(w);
    const float d = 1.58097419792f * s;
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + d;
    a1_ = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    a2_ = ((A + 1.0f) - (A - 1.0f) * c - d) / a0;
    b0_ = A * ((A + 1.0f) + (A - 1.0f) * c + d) / a0;
    b1_ = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    b2_ = A * ((A + 1.0f) + (A - 1.0f) * c - d) / a0;
    z1_ = z2_ = 0.0f;
}

bool AutoTune::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    if (streamInfo) {
        voice_.prepare(sampleRate, true, 0.0f);
        // At 48 kHz the rings and the tail hold 0.1 s, 4800 samples.
        const auto length = static_cast<int32_t>(sampleRate * 0.1f);
        rings_.prepare(sampleRate, length);
        setTailLength(length);
        replayParameters();
    } else {
        voice_.prepare(sampleRate, false, 0.0f);
        rings_.clear();
    }
    designShelf();
    // The correction restarts with no shift, no previous target and a limit of 2 steps per call.
    correction_.current = correction_.voicedTime = correction_.applied = 0.0f;
    correction_.lastTarget = -100.0f;
    correction_.maxStep = 2.0f;
    meterCorrection_.store(0.0f, std::memory_order_relaxed);
    voice_.owner = this;
    voice_.voiceIndex = 0;
    voice_.setRings(&rings_);
    return true;
}

float AutoTune::targetFrequency(int32_t, bool voiced, float f, float elapsedMs) {
    // Parameters are copied into the correction on every call, so changes apply from the next
    // call.
    correction_.key = key_.load(std::memory_order_relaxed);
    correction_.scale = scale_.load(std::memory_order_relaxed);
    correction_.reference = reference_.load(std::memory_order_relaxed);
    correction_.retuneTime = retune_.load(std::memory_order_relaxed);
    correction_.slowRetuneTime = slowRetune_.load(std::memory_order_relaxed);
    const float out = correction_.target(voiced, f, elapsedMs);
    meterCorrection_.store(correction_.current, std::memory_order_relaxed);
    return out;
}

int32_t AutoTune::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    // Applied before the silence gate, so a silent block still picks up the change.
    if (rangeChanged_.exchange(false, std::memory_order_acquire))
        voice_.setRange(range_.load(std::memory_order_relaxed));
    if (detectionChanged_.exchange(false, std::memory_order_acquire))
        voice_.setDetection(detection_.load(std::memory_order_relaxed));
    if (silenceGate(args.flags, args.numFrames)) return 0;
    const float* inL = blockChannel(args.inputs, 0);
    const float* inR = blockChannel(args.inputs, 1);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    const int32_t end = args.offset + args.numFrames;
    for (int32_t i = args.offset; i < end; ++i) {
        rings_.push(inL ? inL[i] : 0.0f, inR ? inR[i] : 0.0f);
        const float v = voice_.process();
        // Direct form II biquad on the voice output, written to both channels.
        const float w = v - a1_ * z1_ - a2_ * z2_;
        const float out = b0_ * w + b1_ * z1_ + b2_ * z2_;
        z2_ = z1_;
        z1_ = w;
        if (outL) outL[i] = out;
        if (outR) outR[i] = out;
    }
    // States below 1e-15 are zeroed after each block so a decaying filter settles to exact zero.
    if (std::fabs(z1_) < 1e-15f) z1_ = 0.0f;
    if (std::fabs(z2_) < 1e-15f) z2_ = 0.0f;
    return 0;
}

const void* AutoTune::getData(int32_t id, int32_t* size) {
    if (id == kDataTuning) {
        // The meter reports the current shift plus 0.5, clamped to 0..1: -0.3 gives 0.2; size is
        // the float's 4 bytes.
        meter_ = std::clamp(meterCorrection_.load(std::memory_order_relaxed) + 0.5f, 0.0f, 1.0f);
        if (size) *size = 4;
        return &meter_;
    }
    if (size) *size = 0;
    return nullptr;
}

zpDSP* createAutoTune(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<AutoTune>(parent, streamInfo);
}

} // namespace Rux::Vy

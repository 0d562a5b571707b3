/*
 * A single-voice bass synthesizer that turns note, controller and tuning messages into one mono
 * signal, added equally to the left and right outputs. Parameter changes only set bits in a
 * pending mask; applyPendingParameters later turns them into coefficients, at the start of
 * midiEvent and process, so notes and blocks always see current settings. Notes go through a
 * last-priority note stack: the first held note, or any note with Env Retrigger on, goes through
 * startNote, and the others only move the target pitch. render runs each block in two passes per
 * 64-sample chunk: first the band-limited oscillators and the peaking boost, then the input clip,
 * the filter, the envelopes, the drive and the output high-pass, with member state copied into
 * locals and back. The name, path and state-chunk data share textMutex_, and the name follows the
 * path.
 */
#include "modules/synths/analog/BasslineMKII.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/generic/VySynth.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Used for the boost's centre angle and the high-pass coefficient.
constexpr float kBasslineTwoPi = 6.2831853f;
// ln(10) / 40: exp(dB x this) is the square root of the linear gain of dB.
constexpr float kBasslineDbToHalfLog = 0.057564627f;

// The filter-input clipper (knee 0.2 around 1) and the drive clipper (knee
// 0.1): y = g x; beyond 1 + h the sign of y, within h of 1 the quadratic
// that joins the straight part at 1 - h and reaches 1 at 1 + h.
struct BasslineMkIIClipper {
    // knee is h; c2, c1 and c0 are the quadratic's coefficients in t, evaluated as (c2 t + c1) t +
    // c0.
    float knee, c2, c1, c0;

    // With h 0.2 this gives c2 -1.25, c1 3, c0 -0.8: at t 0.8 the quadratic is 0.8 with slope 1,
    // and at t 1.2 it is 1.0 with slope 0, so the curve meets the line and the ceiling without a
    // kink.
    static constexpr BasslineMkIIClipper withKnee(float h) {
        return {h, -0.25f / h, (1.0f / h + 1.0f) * 0.5f, (2.0f - h - 1.0f / h) * 0.25f};
    }
    // Without branches: the quadratic, taken at |y| held within the knee,
    // lies below the straight line inside the knee and is 1 above it, so the
    // smaller of the two is the curve.
    float operator()(float x, float gain) const {
        // Trace with knee 0.2 and gain 1: |y| 0.5 clamps t to 0.8, so min(0.5, 0.8) keeps 0.5; |y|
        // 1 gives min(1, 0.95) = 0.95; |y| 3 clamps t to 1.2, so the output is 1; copysign puts
        // the sign of y back.
        const float y = gain * x;
        const float a = std::fabs(y);
        const float t = std::clamp(a, 1.0f - knee, 1.0f + knee);
        return std::copysign(std::min(a, (c2 * t + c1) * t + c0), y);
    }
};

// The clip drive's make-up for a clip gain m: 2.5 / m up to the gain of
// Drive 21 %, constant above. Taken from the gliding clip gain at every
// sample, so that the pair stays matched while the gain glides: a make-up
// gliding on its own stayed high while the clip gain had already risen
// into saturation (a Drive raised at once played up to 18 dB above both
// settings held).
constexpr float kBasslineMakeupKneeGain = 20.0f * 0.21f * 0.21f * 0.21f + 0.125f;
// The knee gain is 20·0.21³ + 0.125 ≈ 0.31022, and 3.2235191 is its reciprocal, so both branches
// give about 8.06 at the knee and the make-up has no step. At Drive 0 (m 0.125) the make-up is 20,
// so small signals leave at 0.125 · 20 = 2.5 times.
inline float basslineClipMakeup(float m) {
    return m < kBasslineMakeupKneeGain ? 2.5f / m : 2.5f * 3.2235191f;
}

// Equals driveGainTarget_ at Drive 0.01 (8 · 0.01² + 1 = 1.0008), so any drive gain at or above it
// selects the limit 4.
constexpr float kBasslineLimitGain = 8.0f * 0.01f * 0.01f + 1.0f;

// Built at compile time through the constexpr withKnee, so the per-sample calls only evaluate the
// quadratic.
constexpr BasslineMkIIClipper kBasslineInputClipper = BasslineMkIIClipper::withKnee(0.2f);
constexpr BasslineMkIIClipper kBasslineDriveClipper = BasslineMkIIClipper::withKnee(0.1f);

// P(u) = u + u^3 (0.5 u^2 - 1.5): one sine-like cycle over the phase -1..1.
inline float basslineSine(float u) {
    const float u2 = u * u;
    return u + u * u2 * (0.5f * u2 - 1.5f);
}

// A single subtraction keeps the phase within -1..1 only while each added step stays below 2, for
// example 0.9 + 0.3 gives -0.8.
inline float basslineWrap(float phase) { return phase > 1.0f ? phase - 2.0f : phase; }

// Its step indices 0, 1 and 2 are what stepOf gives for StartPhaseMode and what startNote tests.
const zpParameterTypeString basslineStartPhaseType("Free|0 Degr|180 Degr");
const zpParameterTypeString basslineDriveTypeType("Overdrive|Clip");
const zpParameterTypeExp basslineGlideType(nullptr, "s", 0.01f, 2.0f);
const zpParameterTypeFloat basslineBoostGainType("%.1f", "dB", 0.0f, 48.0f);
// applyParameter turns EQFreq through this type's toPlain into the boost's ratio to the played
// frequency, 1 to 240.
const zpParameterTypeExp basslineBoostFreqType("* %.1f", nullptr, 1.0f, 240.0f);
const zpParameterTypeExp basslineCutoffType(nullptr, "Hz", 20.0f, 20000.0f);
// applyParameter turns HPFCutoff through this type's toPlain into Hz before scaling it by the
// inverse rate.
const zpParameterTypeExp basslineHighPassType(nullptr, "Hz", 10.0f, 500.0f);
const zpParameterTypeInt basslineBendRangeType("%d", nullptr, 0, 12, 1);
const zpParameterTypedB basslineLevelType("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const zpParameterTypeWaveform basslineWaveformType;
const zpParameterTypeEQEnv basslineEQEnvType;
const zpParameterTypeAttck basslineAttackType;

// One entry per row, in the order of the row indices that applyParameter switches on; stepOf reads
// an entry's type by index, so the order must match. The 24 rows fit the 32-bit pending mask.
const ParameterInfo kBasslineMKIIRows[BasslineMKII::kRowCount] = {
    {0, "Wave", 0, 0.5f, "Waveform", &basslineWaveformType, nullptr, 0, nullptr},
    {1, "Sub", 0, 0.0f, "Sub-Octave", &zpTypes::percent, nullptr, 0, nullptr},
    {2, "Fifth", 0, 0.0f, "Fifth", &zpTypes::percent, nullptr, 0, nullptr},
    {3, "StartPhaseMode", 0, 0.0f, "Start Phase", &basslineStartPhaseType, nullptr, 0, nullptr},
    {4, "Glide", 0, 0.5f, "Glide Time", &basslineGlideType, nullptr, 0, nullptr},
    {5, "EQGain", 0, 0.0f, "Boost", &basslineBoostGainType, nullptr, 0, nullptr},
    {6, "EQFreq", 0, 0.5f, "Boost Freq", &basslineBoostFreqType, nullptr, 0, nullptr},
    {7, "EQEnv", 0, 0.5f, "Boost Env", &basslineEQEnvType, nullptr, 0, nullptr},
    {8, "Cutoff", 1, 0.5f, "Cutoff", &basslineCutoffType, nullptr, 0, nullptr},
    {9, "Reso", 1, 0.5f, "Reso", &zpTypes::percent, nullptr, 0, nullptr},
    {10, "EnvMod", 1, 0.75f, "Filter Env", &zpTypes::biPercent, nullptr, 0, nullptr},
    {11, "HPFCutoff", 1, 0.0f, "HP Cutoff", &basslineHighPassType, nullptr, 0, nullptr},
    {12, "Attack", 2, 0.5f, "Attack", &basslineAttackType, nullptr, 0, nullptr},
    {13, "AmpDecay", 2, 0.88413f, "Amp Decay", &zpTypes::percent, nullptr, 0, nullptr},
    {14, "FilterDecay", 2, 0.5f, "Filter Decay", &zpTypes::percent, nullptr, 0, nullptr},
    {15, "PitchAttack", 2, 0.0f, "Pitch Mod", &zpTypes::percent, nullptr, 0, nullptr},
    {16, "Drive", 3, 0.0f, "Drive", &zpTypes::percent, nullptr, 0, nullptr},
    {17, "DriveType", 3, 0.0f, "Drive Type", &basslineDriveTypeType, nullptr, 0, nullptr},
    {18, "VeloToAmp", 4, 0.5f, "Velo-Amp", &zpTypes::percent, nullptr, 0, nullptr},
    {19, "VeloToFilter", 4, 0.0f, "Velo-Filter", &zpTypes::percent, nullptr, 0, nullptr},
    {20, "VeloToEQ", 4, 0.0f, "Velo-Boost", &zpTypes::percent, nullptr, 0, nullptr},
    {21, "RetriggerEnv", 5, 0.0f, "Env Retrigger", &zpTypes::onOff, nullptr, 0, nullptr},
    {22, "PitchBendRange", 5, 0.2f, "Bend Range", &basslineBendRangeType, nullptr, 0, nullptr},
    {23, "Level", 5, 0.7071f, "Level", &basslineLevelType, nullptr, 0, nullptr},
};

// A text of at most limit bytes from a block of size bytes: up to the first
// NUL inside the block.
int32_t basslineTextLength(const void* data, int32_t size, int32_t limit) {
    // Null data or a size of zero or less gives 0. Otherwise the count stops at the first NUL or
    // at min(size, limit): "abc\0" with size 4 gives 3.
    if (!data || size <= 0) return 0;
    return static_cast<int32_t>(strnlen(static_cast<const char*>(data), static_cast<size_t>(std::min(size, limit))));
}

} // namespace

// ---------------------------------------------------------------------------
// Value types

zpParameterTypeWaveform::zpParameterTypeWaveform() : zpParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}

// Nothing is written to a null or empty buffer. Between the named points the text gives the blend
// in percent: x 0.2 gives (0.33 - 0.2) · 300 = 39, so "39%Oct 61%Sw".
void zpParameterTypeWaveform::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    if (x < 0.01f) std::snprintf(buffer, size, "Saw Oct");
    else if (x < 0.33f) std::snprintf(buffer, size, "%.0f%%Oct %.0f%%Sw", (0.33f - x) * 300.0f, 100.0f - (0.33f - x) * 300.0f);
    else if (x < 0.34f) std::snprintf(buffer, size, "Saw");
    else if (x < 0.66f) std::snprintf(buffer, size, "%.0f%%Sw %.0f%%Squ", 100.0f - (x - 0.34f) * 300.0f, (x - 0.34f) * 300.0f);
    else if (x < 0.67f) std::snprintf(buffer, size, "Square");
    else if (x < 0.99f) std::snprintf(buffer, size, "%.0f%%Sq %.0f%%Sn", 100.0f - (x - 0.67f) * 300.0f, (x - 0.67f) * 300.0f);
    else std::snprintf(buffer, size, "Sine");
}

zpParameterTypeEQEnv::zpParameterTypeEQEnv() : zpParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}

// Distance from the middle in percent, with the side naming the target: 0.75 gives "Freq 50%",
// 0.25 gives "Gain 50%", and exactly 0.5 gives "Off". This matches EQEnv in applyParameter, which
// drives frequency above 0.5 and gain below it.
void zpParameterTypeEQEnv::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    const float amount = std::fabs(x - 0.5f) * 200.0f;
    if (x > 0.5f) std::snprintf(buffer, size, "Freq %.0f%%", amount);
    else if (x == 0.5f) std::snprintf(buffer, size, "Off");
    else std::snprintf(buffer, size, "Gain %.0f%%", amount);
}

zpParameterTypeAttck::zpParameterTypeAttck() : zpParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}

// Same scale as the boost text: above 0.5 the attack starts above 1 (hard), below it rises from 0
// (soft); 0.75 gives "50% Hard".
void zpParameterTypeAttck::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    const float amount = std::fabs(x - 0.5f) * 200.0f;
    if (x > 0.5f) std::snprintf(buffer, size, "%.0f%% Hard", amount);
    else if (x == 0.5f) std::snprintf(buffer, size, "Neutral");
    else std::snprintf(buffer, size, "%.0f%% Soft", amount);
}

// ---------------------------------------------------------------------------
// Construction and parameters

BasslineMKII::BasslineMKII(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    // The newest held note sounds; the stack starts empty.
    notes_.priority = MonoNoteStack::kLast;
    notes_.count = 0;
    setParameterTable(kBasslineMKIIRows, kRowCount, kRowCount);
    // Set before prepare, which computes gain_ from volume_.
    volume_ = 1.0f;
    prepare(streamInfo);
    // "Default" is 7 characters plus its NUL, hence 8; with no separator the name becomes the
    // whole path.
    setData(kDataPath, "Default", 8);
}

// Both texts come from malloc in setNameText and setPathText.
BasslineMKII::~BasslineMKII() {
    std::free(path_);
    std::free(name_);
}

// The row's current value as its type's step index, or 0 when the row has no type; StartPhaseMode
// and PitchBendRange read it this way.
int32_t BasslineMKII::stepOf(int32_t index) const {
    const zpParameterType* type = kBasslineMKIIRows[index].type;
    return type ? type->toStepIndex(valueOf(index)) : 0;
}

// Any out-of-range index is ignored, a non-finite value becomes 0, and the value is clamped to
// 0..1 before it is stored.
void BasslineMKII::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kRowCount) return;
    if (!std::isfinite(normalised)) normalised = 0.0f;
    zpDSP::setParameter(index, std::clamp(normalised, 0.0f, 1.0f));
    // Only marks the row. The release pairs with the acquire exchange in applyPendingParameters,
    // so the stored value is seen when the row is applied there.
    pending_.fetch_or(1u << index, std::memory_order_release);
}

void BasslineMKII::applyPendingParameters() {
    // Takes every pending bit at once; any bit set after this waits for the next call.
    uint32_t rows = pending_.exchange(0, std::memory_order_acquire);
    // The tail of a note released under other settings is not carried into
    // the next note (see startNote).
    if (rows != 0 && releasing_) staleTail_ = true;
    // Applies rows in index order and stops once no bits remain: mask 0b1001 applies row 0, then
    // row 3.
    for (int32_t i = 0; rows != 0; ++i, rows >>= 1)
        if (rows & 1u) applyParameter(i);
}

// Reads the stored normalised value and recomputes the row's coefficients at the current rate.
// Rows that others depend on are applied again by them: Wave applies Level, which reads shape_;
// EQEnv applies EQFreq and EQGain, which read its offsets; EnvMod applies Cutoff.
void BasslineMKII::applyParameter(int32_t index) {
    const float x = valueOf(index);
    const float t = inverseRate_;
    switch (index) {
    case Wave:
        // From 0.75 up, a square crossfades to sines: at x 0.875, c is 0.5, so sineLevel_ is 1.25
        // and sawLevel_ is 0.25.
        if (x >= 0.75f) {
            const float c = 4.0f * (x - 0.75f);
            sineLevel_ = 2.5f * c;
            sawLevel_ = (1.0f - c) * (1.0f - c);
            shape_ = 0.0f;
        } else {
            // b runs 0..1 over x 0..0.75, and shape_ goes 1.5 → 1.0 (b 0.5) → 0: x 0.6 gives b
            // 0.8, so shape_ 0.4. Both branches give 1.0 at b 0.5.
            const float b = 1.3333334f * x;
            shape_ = b < 0.5f ? 1.5f - b : 2.0f - 2.0f * b;
            sineLevel_ = 0.0f;
            sawLevel_ = 1.0f;
        }
        applyParameter(Level);
        break;
    case Sub: subLevel_ = 0.71f * x; break;
    case Fifth: fifthLevel_ = x; break;
    case StartPhaseMode: startPhaseMode_ = stepOf(index); break;
    // A one-pole coefficient whose rate is e^(5.5 - 4x) per second, from about 245/s at x 0 to
    // 4.5/s at x 1. At 44100 Hz, x 0.5 gives about 33/s, or about 0.00075 per sample.
    case Glide: glide_ = 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) * t); break;
    // A Boost Env below 0.5 lowers the held gain: EQGain 0.5 with EQEnv 0.25 gives 48 · 0.25 = 12
    // dB.
    case EQGain: boostDbSetting_ = 48.0f * std::clamp(x + boostGainOffset_, 0.0f, 1.0f); break;
    case EQFreq: boostRatioTarget_ = basslineBoostFreqType.toPlain(std::clamp(x + boostFreqOffset_, 0.0f, 1.0f)); break;
    // x 0.75 gives h 0.5: the frequency offset is -0.125 and the depth is 6.25, so a note starts
    // its boost at 7.25 times the held ratio. x 0.25 instead gives a gain offset of -0.25 and 24
    // dB added at note start. At 0.5 all four are 0.
    case EQEnv: {
        const float h = x > 0.5f ? 2.0f * x - 1.0f : 0.0f;
        boostFreqOffset_ = -0.5f * h * h;
        boostFreqDepth_ = 100.0f * h * h * h * h;
        boostGainOffset_ = x < 0.5f ? x - 0.5f : 0.0f;
        boostGainDepth_ = x < 0.5f ? 96.0f * (0.5f - x) : 0.0f;
        applyParameter(EQFreq);
        applyParameter(EQGain);
        break;
    }
    // 220 · e^(6(x + offset)) per second, divided by the rate: x 0.5 with no offset gives about
    // 4419, or 0.100 at 44100 Hz. startNote replaces this value with a velocity-scaled one.
    case Cutoff: cutoffCoefficient_ = 220.0f * std::exp(6.0f * (x + cutoffOffset_)) * t; break;
    // Damping runs from 1.5 at Reso 0 down to 0.02 at Reso 1, with 0.39 at 0.5.
    case Reso: damping_ = 1.48f * (1.0f - x) * (1.0f - x) + 0.02f; break;
    case EnvMod:
        // x 1 gives h 1: the held cutoff drops by 0.5 in the exponent, and the envelope starts at
        // 101 times it. x 0.75 gives an offset of -0.125 and a depth of 6.25.
        if (x > 0.5f) {
            const float h = 2.0f * x - 1.0f;
            cutoffOffset_ = -0.5f * h * h;
            filterEnvDepth_ = 100.0f * h * h * h * h;
        } else if (x < 0.5f) {
            // Below the middle the envelope runs upward: at x 0 the offset is +0.5 and the depth
            // is -0.99, so the cutoff starts at 0.01 of its held value.
            const float h = 1.0f - 2.0f * x;
            cutoffOffset_ = 0.5f * h * h;
            filterEnvDepth_ = -0.99f * h;
        } else {
            cutoffOffset_ = 0.0f;
            filterEnvDepth_ = 0.0f;
        }
        applyParameter(Cutoff);
        break;
    case HPFCutoff: {
        // For small g this is about 2πg, a one-pole coefficient: 10 Hz at 44100 Hz gives about
        // 0.00142. render uses it both for the integrator's leak and for the output high-pass.
        const float g = basslineHighPassType.toPlain(x) * t;
        highPass_ = g * (kBasslineTwoPi + 17.7f * (g * g - g));
        break;
    }
    case Attack:
        // x 1 starts the level at 8. The negative rate only marks a hard attack; startNote
        // replaces it with a rate tied to the note's pitch.
        if (x > 0.5f) {
            attackStart_ = 1.0f + 7.0f * (2.0f * x - 1.0f);
            attackRateSetting_ = -0.1f;
        } else if (x < 0.5f) {
            attackStart_ = 0.0f;
            // A linear rise from 0 over 0.05 - 0.1x seconds: 50 ms at x 0, 10 ms at x 0.4.
            attackRateSetting_ = 1.0f / ((0.05f - 0.1f * x) * sampleRate_);
        } else {
            // At exactly 0.5 there is no attack: the level starts at 1, and a rate of 0 leaves the
            // attack value constant.
            attackStart_ = 1.0f;
            attackRateSetting_ = 0.0f;
        }
        break;
    case AmpDecay:
        // A per-sample multiplier whose rate is e^(4.5 - 5.7x) per second; the default of 0.88413
        // gives about 0.58/s. Above 0.995 there is no decay.
        ampDecay_ = x > 0.995f ? 1.0f : std::exp(-std::exp(4.5f - 5.7f * x) * t);
        // A held note takes the new decay at once; a releasing one keeps its release multiplier.
        if (!releasing_) decayMultiplier_ = ampDecay_;
        break;
    // Also the glide rate of the boost's ratio and gain in render. Above 0.995 it is 0, so the
    // filter envelope and the boost stay at their start values.
    case FilterDecay: filterDecay_ = x > 0.995f ? 0.0f : 1.0f - std::exp(-std::exp(4.8f - 4.6f * x) * t); break;
    // The pitch multiplier starts at 1 + 7x², so up to 8 times (three octaves), and decays by
    // pitchEnvDecay_ each sample.
    case PitchAttack: pitchEnvStart_ = 7.0f * x * x; break;
    case Drive: {
        // The drive gain runs 1..9 and the clip gain 0.125..20.125. The test x < 0.21 matches m <
        // kBasslineMakeupKneeGain, so this make-up equals basslineClipMakeup(m).
        driveGainTarget_ = 8.0f * x * x + 1.0f;
        const float m = 20.0f * x * x * x + 0.125f;
        clipGainTarget_ = m;
        makeupTarget_ = x < 0.21f ? 2.5f / m : 2.5f * 3.2235191f;
        break;
    }
    case DriveType: clipDrive_ = x > 0.5f; break;
    case VeloToAmp: veloToAmp_ = x; break;
    case VeloToFilter: veloToFilter_ = x; break;
    case VeloToEQ: veloToBoost_ = x; break;
    case RetriggerEnv: retrigger_ = x > 0.5f; break;
    // Semitones of a full bend. It is read only when a tuning event arrives, so a new range
    // applies from the next one.
    case PitchBendRange: bendRange_ = static_cast<float>(stepOf(index)); break;
    // Depends on shape_: the default Level of 0.7071 with shape 1 gives 0.5 · 0.075 = 0.0375.
    case Level: outputLevel_ = x * x * (0.06f + 0.015f * shape_); break;
    default: break;
    }
}

bool BasslineMKII::prepare(zpStreamInfo* streamInfo) {
    zpDSP::prepare(streamInfo);
    zpStreamInfo* info = getStreamInfo();
    int32_t blockSize = 0;
    if (info) {
        const float rate = info->getSampleRate();
        // A non-positive or non-finite rate keeps the previous sampleRate_.
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
        blockSize = info->getBlockSize();
    }
    inverseRate_ = 1.0f / sampleRate_;
    const float t = inverseRate_;

    notes_.count = 0;
    bendRatio_ = 1.0f;
    modWheelTarget_ = modWheel_ = 0.0f;
    mainBuffer_.clear();
    fifthBuffer_.clear();
    subToggle_ = 0.0f;
    integrator_ = 0.0f;
    sinePhase_ = fifthSinePhase_ = subSinePhase_ = 0.0f;
    mainEdge_ = fifthEdge_ = false;
    band_ = low_ = previousFilterInput_ = pole_ = 0.0f;
    boostState_[0] = boostState_[1] = 0.0f;
    // The down-counting phases start at their edge threshold, so a pulse edge comes before the
    // first wrap.
    mainPhase_ = fifthPhase_ = 0.5f;
    mainThreshold_ = fifthThreshold_ = 0.5f;
    // 65.406395 Hz is basslineNoteFrequency(60, 0, 0): 110 · 2^(-9/12).
    targetFrequency_ = currentFrequency_ = 65.406395f * t;
    decayValue_ = 0.0f;
    level_ = 0.0f;
    attackValue_ = 1.0f;
    attackRate_ = 0.0f;
    velocityGain_ = 1.0f;
    // Nothing sounds until startNote clears this, and AmpDecay below leaves decayMultiplier_ alone
    // while it is set.
    releasing_ = true;

    // Every row again at the new rate.
    pending_.store(0, std::memory_order_relaxed);
    // Runs after sampleRate_ and inverseRate_ are set, because Glide, Cutoff, HPFCutoff, Attack
    // and the decays read them.
    for (int32_t i = 0; i < kRowCount; ++i) applyParameter(i);

    // c is about 0.99773 at 44100 Hz. Each 1 - k(1 - c) is near exp(-100.12k / rate), a rate k
    // times that of c: 25 for the retrigger rise, 2 for the quick fade, 0.01 for the factor that
    // speeds up the release, and 8 for the release level.
    const float c = std::exp(-100.12f * t);
    decayFactor_ = 1.0f;
    release_ = c;
    fastRise_ = 1.0f - 25.0f * (1.0f - c);
    quickFade_ = 1.0f - 2.0f * (1.0f - c);
    releaseFactor_ = 1.0f - 0.01f * (1.0f - c);
    releaseLevel_ = 1.0f - 8.0f * (1.0f - c);
    levelCoefficient_ = c;
    pitchEnvDecay_ = static_cast<float>(std::exp(-89.38 / static_cast<double>(sampleRate_)));
    smoothing_ = 1.0f - std::exp(-48.424221f * t);
    // The gain and drive ramps close the gap in 1/32 s. The cap keeps a ramp from passing its
    // target within one block: a block of 2048 at 44100 Hz uses 1/2048.
    rampStep_ = 32.0f * t;
    if (blockSize > 0 && rampStep_ * static_cast<float>(blockSize) > 1.0f) rampStep_ = 1.0f / static_cast<float>(blockSize);
    envStart_ = envTarget_ = envValue_ = 0.0f;
    cutoffRatio_ = 0.0f;
    driveGain_ = driveGainTarget_;
    clipGain_ = clipGainTarget_;
    makeup_ = makeupTarget_;
    // At 0 dB A is 1, so the numerator equals the denominator and the section passes its input
    // unchanged.
    designBoost(1000.0f, 0.0f, target_);
    for (int i = 0; i < 5; ++i) {
        current_[i] = target_[i];
        increment_[i] = 0.0f;
    }
    boostCounter_ = 0;
    // Makes the first rendered sample redesign the boost at once.
    boostValid_ = false;
    gain_ = volume_ * outputLevel_;
    previousAmplitude_ = previousBoostOutput_ = 0.0f;
    lastOutput_ = 0.0f;
    outputHighPass_ = 0.0f;
    retriggerRise_ = false;
    return true;
}

// ---------------------------------------------------------------------------
// MIDI

bool BasslineMKII::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Settings apply before the event, because startNote reads ampDecay_, the attack and the
    // velocity rows.
    applyPendingParameters();
    switch (message[0] & 0xF0) {
    // An internal note event; memcpy reads sizeof(SynthNoteEvent) bytes from the message.
    case 0x10: {
        SynthNoteEvent event;
        std::memcpy(&event, message, sizeof(event));
        const int32_t note = event.note & 0x7F;
        const int32_t velocity = event.velocity & 0x7F;
        // Velocity 0, and notes 0 and 1, never start a note; they end one.
        if (velocity == 0 || note <= 1) noteOff(note);
        else noteOn(message, note, velocity, event.keyOffset, event.fineOffset);
        return true;
    }
    // A plain note-on becomes the internal layout (status 0x10, gain 1, no offsets), so the stack
    // holds one format for both paths.
    case 0x90: {
        const int32_t note = message[1] & 0x7F;
        const int32_t velocity = message[2] & 0x7F;
        if (velocity == 0 || note <= 1) {
            noteOff(note);
        } else {
            SynthNoteEvent event{};
            event.status = 0x10;
            event.note = static_cast<uint8_t>(note);
            event.velocity = static_cast<uint8_t>(velocity);
            event.gain = 1.0f;
            noteOn(reinterpret_cast<const uint8_t*>(&event), note, velocity, 0, 0.0f);
        }
        return true;
    }
    case 0x80: noteOff(message[1] & 0x7F); return true;
    // A bend of 0.5 with range 2 and no offset gives 2^(1/12) ≈ 1.0595.
    case 0x30: {
        VyPatch::TuningEvent event;
        std::memcpy(&event, message, sizeof(event));
        const float position = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
        const float offset = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -96.0f, 96.0f) : 0.0f;
        bendRatio_ = std::exp2((bendRange_ * position + offset) / 12.0f);
        return true;
    }
    case 0xB0: {
        const int32_t number = message[1] & 0x7F;
        const float value = static_cast<float>(message[2] & 0x7F);
        if (number == 1) {
            // The target runs 0..20; render multiplies the cutoff by 1 + the smoothed value, so up
            // to 21 times.
            modWheelTarget_ = value * 20.0f / 127.0f;
        } else if (number == 7) {
            // 127² · 6.2e-5 ≈ 1.0 at full scale; 64 gives about 0.254.
            volume_ = value * value * 6.20001229e-5f;
        } else if (number == 120 || number == 123) {
            // Both messages forget the held notes and release at release_; only 120 switches to
            // the faster release level and sets cut_.
            levelCoefficient_ = release_;
            decayMultiplier_ = release_;
            releasing_ = true;
            notes_.count = 0;
            retriggerRise_ = false;
            if (number == 120) {
                // All sound off: the level and the last sample's tail fall
                // at the release level's rate (eight times the release's).
                levelCoefficient_ = decayMultiplier_ = releaseLevel_;
                cut_ = true;
            }
        }
        return true;
    }
    default: return false;
    }
}

namespace {

// 110 · 2^((note + transpose + fine - 69) / 12) Hz, capped at 8000 Hz and divided by the rate:
// note 69 gives 110 Hz, or 0.002494 at 44100 Hz. Transpose is clamped to ±256, and a non-finite
// fine counts as 0.
float basslineNoteFrequency(int32_t note, int32_t transpose, float fine, float inverseRate) {
    const float semitones = static_cast<float>(note) + static_cast<float>(std::clamp(transpose, -256, 256)) +
                            (std::isfinite(fine) ? std::clamp(fine, -256.0f, 256.0f) : 0.0f) - 69.0f;
    return std::min(110.0f * std::exp2(semitones / 12.0f), 8000.0f) * inverseRate;
}

} // namespace

void BasslineMKII::noteOn(const uint8_t* event, int32_t note, int32_t velocity, int32_t transpose, float fine) {
    // The stack keeps the event with its key masked (bytes 0..31).
    uint8_t entry[MonoNoteStack::kEntryBytes];
    // The stack's copy carries the masked note in byte 1, which noteOff reads back.
    std::memcpy(entry, event, sizeof(SynthNoteEvent));
    entry[1] = static_cast<uint8_t>(note);
    notes_.noteOn(entry, sizeof(entry));
    // Set before startNote, which copies it into currentFrequency_ and derives the hard attack's
    // rate from it. Without a start, the pitch glides to it.
    targetFrequency_ = basslineNoteFrequency(note, transpose, fine, inverseRate_);
    // The first held note starts fully; a further note restarts only with Env Retrigger, and then
    // as legato.
    if (notes_.count == 1) startNote(velocity, false);
    else if (retrigger_) startNote(velocity, true);
}

void BasslineMKII::noteOff(int32_t note) {
    // When the stack gives back an entry, the note keeps sounding and the pitch glides to that
    // entry's note; with none, the release starts.
    const MonoNoteStack::Entry* back = notes_.noteOff(note);
    if (back) {
        SynthNoteEvent event;
        std::memcpy(&event, back->bytes, sizeof(event));
        targetFrequency_ = basslineNoteFrequency(event.note & 0x7F, event.keyOffset, event.fineOffset, inverseRate_);
        return;
    }
    startRelease();
}

void BasslineMKII::startRelease() {
    // Inside render, decayMultiplier is multiplied by releaseFactor_ each sample, so the release
    // keeps speeding up.
    levelCoefficient_ = releaseLevel_;
    decayMultiplier_ = release_;
    decayFactor_ = releaseFactor_;
    releasing_ = true;
    retriggerRise_ = false;
}

void BasslineMKII::startNote(int32_t velocity, bool retriggeredLegato) {
    const float t = inverseRate_;
    // Below 0.001 the voice counts as silent and restarts from clean state; a retriggered legato
    // note never does.
    const bool silent = level_ + decayValue_ < 0.001f && !retriggeredLegato;
    decayFactor_ = 1.0f;
    decayMultiplier_ = ampDecay_;
    releasing_ = false;
    cut_ = false;
    if (silent) {
        mainPhase_ = fifthPhase_ = 0.5f;
        mainBuffer_.clear();
        fifthBuffer_.clear();
        integrator_ = 0.0f;
        outputHighPass_ = 0.0f;
        // Mode 0 leaves the sine phases, edges and sub toggle running on from the last note.
        if (startPhaseMode_ == 1) {
            sinePhase_ = fifthSinePhase_ = subSinePhase_ = 0.5f;
            mainEdge_ = fifthEdge_ = false;
            subToggle_ = 0.0f;
        } else if (startPhaseMode_ == 2) {
            mainPhase_ = fifthPhase_ = 0.0f;
            sinePhase_ = fifthSinePhase_ = subSinePhase_ = 0.0f;
            mainEdge_ = fifthEdge_ = true;
            subToggle_ = 0.0f;
        }
        modWheel_ = modWheelTarget_;
    }
    // A note struck over a released one still sounding keeps its filter
    // state, unless the settings changed since the release: that tail,
    // rung under the settings before, would otherwise be heard through the
    // new setting's attack (up to eight times the level) and filter.
    if (silent || staleTail_) band_ = low_ = pole_ = previousFilterInput_ = 0.0f;
    staleTail_ = false;
    // A note starts no louder than its own Level: a gain still gliding down
    // from a louder setting would play the new attack (up to eight times
    // the level) at the level before.
    gain_ = std::min(gain_, volume_ * outputLevel_ * velocityGain_);
    attackValue_ = attackStart_;
    attackRate_ = attackRateSetting_;
    // A hard attack falls from its start to 1 within 1/(3f) samples, f being the note's per-sample
    // frequency: 110 Hz at 44100 Hz takes about 134 samples.
    if (attackRateSetting_ < 0.0f) {
        const float hz = targetFrequency_ * sampleRate_;
        attackRate_ = -3.0f * (attackStart_ - 1.0f) * hz * t;
    }
    const float vel = static_cast<float>(velocity);
    // Velocity 127 gives 0.618 · 1.618 ≈ 1.0, and 64 gives about 0.41; with Velo-Amp 0 the gain is
    // 1 whatever the velocity.
    const float curve = 0.0048664f * vel * (1.0f + 0.0048664f * vel);
    velocityGain_ = veloToAmp_ * curve + (1.0f - veloToAmp_);
    // The row value is scaled by veloToFilter·v·0.8/127 + 0.8(1 - veloToFilter) + 0.2, which is 1
    // at velocity 127 for any Velo-Filter. This replaces the Cutoff row's coefficient until that
    // row is applied again.
    const float cutoff = valueOf(Cutoff);
    cutoffCoefficient_ = 220.0f *
                         std::exp(6.0f * (cutoff * (veloToFilter_ * vel * 0.8f / 127.0f + 0.8f * (1.0f - veloToFilter_) + 0.2f) +
                                          cutoffOffset_)) *
                         t;
    envTarget_ = cutoffCoefficient_;
    // The envelope glides from start to target at filterDecay_. cutoffRatio_ starts at 0 and rises
    // at smoothing_ toward 1, or toward the ratio of a changed start to this one.
    envValue_ = envStart_ = (1.0f + filterEnvDepth_) * cutoffCoefficient_;
    cutoffRatio_ = 0.0f;
    currentFrequency_ = targetFrequency_;
    boostRatio_ = (1.0f + boostFreqDepth_) * boostRatioTarget_;
    const float e = veloToBoost_ * curve + (1.0f - veloToBoost_);
    boostDbTarget_ = e * boostDbSetting_;
    // The boost starts at its envelope depth above the held gain, capped at 48 dB, and glides
    // down.
    boostGainDb_ = std::min(48.0f, boostDbTarget_ + e * boostGainDepth_);
    pitchEnv_ = pitchEnvStart_;
    levelCoefficient_ = release_;
    boostValid_ = false;
    decayValue_ = 1.0f;
    retriggerRise_ = false;
    if (silent) {
        // A silent start jumps the level straight to the attack start: 0 for a soft attack, up to
        // 8 for a hard one.
        level_ = attackStart_;
        boostState_[0] = boostState_[1] = 0.0f;
        // With boostValid_ false, render redesigns the boost at once with no step.
        boostCounter_ = kBoostSteps;
        driveGain_ = driveGainTarget_;
        clipGain_ = clipGainTarget_;
        makeup_ = makeupTarget_;
        previousAmplitude_ = previousBoostOutput_ = 0.0f;
    }
    // While set, render rises to a higher target at fastRise_ instead of levelCoefficient_.
    if (retriggeredLegato) retriggerRise_ = true;
}

// ---------------------------------------------------------------------------
// Audio

void BasslineMKII::designBoost(float centre, float gainDb, float* coefficients) const {
    // Peaking section: alpha 0.1 sin w, A the square root of the linear gain.
    const float w = kBasslineTwoPi * centre * inverseRate_;
    // exp(dB · ln10/40) = 10^(dB/40); alpha 0.1·sin w gives a fixed bandwidth. Every coefficient
    // is divided by 1 + alpha/A, and they are stored as b0, b1, b2, a1, a2, with a1 equal to b1.
    const float a = std::exp(gainDb * kBasslineDbToHalfLog);
    const float alpha = 0.1f * std::sin(w);
    const float inverse = 1.0f / (1.0f + alpha / a);
    coefficients[0] = (1.0f + alpha * a) * inverse;
    coefficients[1] = -2.0f * std::cos(w) * inverse;
    coefficients[2] = (1.0f - alpha * a) * inverse;
    coefficients[3] = coefficients[1];
    coefficients[4] = (1.0f - alpha / a) * inverse;
}

// Pending rows are applied before the frame check, so they apply even for an empty block.
int32_t BasslineMKII::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    zpDSP::process(args);  // clears the outputs when asked
    applyPendingParameters();
    if (args.numFrames <= 0 || !args.outputs || !args.outputs[0] || !args.outputs[1]) return 0;
    float* left = args.outputs[0] + args.offset;
    float* right = args.outputs[1] + args.offset;
    const int32_t frames = args.numFrames;

    // render adds to the outputs rather than overwriting them.
    if (sounding()) {
        render(left, right, frames);
        if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }
    // Silent: the held notes are forgotten, the gains wait at their targets,
    // and the last output sample fades out.
    notes_.count = 0;
    gain_ = volume_ * outputLevel_ * velocityGain_;
    driveGain_ = driveGainTarget_;
    if (lastOutput_ == 0.0f) return 0;
    // Per sample about 0.98186 after a cut, or 0.99909 otherwise, at 44100 Hz.
    const float fade = cut_ ? releaseLevel_ : 1.0f - 0.4f * (1.0f - release_);
    // The last rendered sample decays toward zero instead of stopping at once; below 1e-8 it is
    // set to 0, which ends the loop and later blocks.
    for (int32_t i = 0; i < frames && lastOutput_ != 0.0f; ++i) {
        lastOutput_ *= fade;
        left[i] += lastOutput_;
        right[i] += lastOutput_;
        if (std::fabs(lastOutput_) < 1e-8f) lastOutput_ = 0.0f;
    }
    if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

void BasslineMKII::render(float* left, float* right, int32_t frames) {
    // Checked once per block: with no attack moving and the envelope below 0.01, the remaining
    // tail fades fast.
    if (attackRate_ == 0.0f && level_ + decayValue_ < 0.01f) {
        decayMultiplier_ = levelCoefficient_ = cut_ ? releaseLevel_ : quickFade_;
        retriggerRise_ = false;
    }
    const float sampleRate = sampleRate_;
    // The boost's centre stays below the Nyquist frequency at every rate.
    const float maxCentre = std::min(20000.0f, 0.49f * sampleRate);
    // The ramp is set once per block, toward the current targets; steps below 1e-8 are dropped.
    float gainStep = (volume_ * outputLevel_ * velocityGain_ - gain_) * rampStep_;
    if (std::fabs(gainStep) < 1e-8f) gainStep = 0.0f;
    float driveStep = (driveGainTarget_ - driveGain_) * rampStep_;
    if (std::fabs(driveStep) < 1e-8f) driveStep = 0.0f;
    const float k = smoothing_;
    // The filter decay rate also drives the boost's ratio and gain glides.
    const float epsilon = filterDecay_;

    // The per-sample state lives in locals for the block (the outputs could
    // alias nothing of it, but the compiler cannot know that of members).
    const float clipGainTarget = clipGainTarget_;
    float clipGain = clipGain_, makeup = makeup_;
    float attackValue = attackValue_, attackRate = attackRate_;
    const float targetFrequency = targetFrequency_, glide = glide_, bendRatio = bendRatio_;
    float currentFrequency = currentFrequency_, pitchEnv = pitchEnv_;
    const float pitchEnvDecay = pitchEnvDecay_;
    float mainPhase = mainPhase_, fifthPhase = fifthPhase_;
    float sinePhase = sinePhase_, fifthSinePhase = fifthSinePhase_, subSinePhase = subSinePhase_;
    float mainThreshold = mainThreshold_, fifthThreshold = fifthThreshold_;
    bool mainEdge = mainEdge_, fifthEdge = fifthEdge_;
    float subToggle = subToggle_, integrator = integrator_;
    const float shape = shape_, subLevel = subLevel_, fifthLevel = fifthLevel_;
    const float sineLevel = sineLevel_, sawLevel = sawLevel_, highPass = highPass_;
    // Each cycle's impulses add up to shape times the impulse's own sum
    // (0.97512): the ramps fall by as much, so the integrator keeps no offset
    // that grows with the pitch.
    const float fallPerIncrement = kBandLimitedImpulseSum * shape;
    // The threshold of the next cycle's pulse edge.
    const float nextThreshold = shape >= 1.0f ? 0.5f : 0.5f - 0.1f * shape * shape;
    const float boostRatioTarget = boostRatioTarget_, boostDbTarget = boostDbTarget_;
    float boostRatio = boostRatio_, boostGainDb = boostGainDb_;
    float b0 = current_[0], b1 = current_[1], b2 = current_[2], a1 = current_[3], a2 = current_[4];
    float w1 = boostState_[0], w2 = boostState_[1];
    int32_t boostCounter = boostCounter_;
    bool boostValid = boostValid_;
    float previousBoostOutput = previousBoostOutput_;
    const float modWheelTarget = modWheelTarget_, envTarget = envTarget_;
    float modWheel = modWheel_, envValue = envValue_, cutoffRatio = cutoffRatio_;
    // 1 while the cutoff and depth are those of the note start; 0 when envStart_ is 0, as after
    // prepare.
    const float ratioTarget = envStart_ > 0.0f ? (1.0f + filterEnvDepth_) * cutoffCoefficient_ / envStart_ : 0.0f;
    // Caps the filter coefficient: 0.75 at damping 1.5, 1.934 at 0.02.
    const float gLimit = 1.95f - 0.8f * damping_, damping = damping_;
    float band = band_, low = low_, previousFilterInput = previousFilterInput_, pole = pole_;
    float level = level_, decayValue = decayValue_, decayMultiplier = decayMultiplier_;
    const float decayFactor = decayFactor_, levelCoefficient = levelCoefficient_, fastRise = fastRise_;
    const bool retriggerRise = retriggerRise_, clipDrive = clipDrive_;
    float previousAmplitude = previousAmplitude_, driveGain = driveGain_;
    float outputHighPass = outputHighPass_, gain = gain_;
    // Holds the last sample for process's fade if the voice falls silent.
    float v = lastOutput_;

    // Two passes over chunks of the block: the oscillator and the boost, then
    // the clippers, the filter, the envelopes and the drive (fewer values live
    // at once in each).
    constexpr int32_t kChunk = 64;
    // Holds the first pass's boost output for the second pass of the same chunk.
    float boosted[kChunk];
    for (int32_t chunkStart = 0; chunkStart < frames; chunkStart += kChunk) {
        // The last chunk of a block may be shorter than 64.
        const int32_t chunkFrames = std::min(kChunk, frames - chunkStart);
        for (int32_t i = 0; i < chunkFrames; ++i) {
            // Pitch and phases.
            currentFrequency += (targetFrequency - currentFrequency) * glide;
            // The main oscillator's per-sample step, including the pitch envelope and the bend.
            // The main and fifth phases count down from 1 to 0, while the sine phases run over
            // -1..1: 2o is one cycle per main cycle, 3o is the fifth's 1.5 times, and o is the
            // sub's half.
            const float o = currentFrequency * (1.0f + pitchEnv) * bendRatio;
            pitchEnv *= pitchEnvDecay;
            const float o5 = 1.5f * o;
            mainPhase -= o;
            fifthPhase -= o5;
            sinePhase = basslineWrap(sinePhase + 2.0f * o);
            fifthSinePhase = basslineWrap(fifthSinePhase + 3.0f * o);
            subSinePhase = basslineWrap(subSinePhase + o);

            // Edges and wraps of the main and the fifth oscillator.
            if (!mainEdge && mainPhase <= mainThreshold) {
                // The edge impulse, of height shape - 1, lands at the fraction of a sample where
                // the phase crossed the threshold: 0 at shape 1, -1 at shape 0.
                addBandLimitedImpulse(mainBuffer_, (mainThreshold - mainPhase) / o, shape - 1.0f);
                mainEdge = true;
            } else if (mainPhase < 0.0f) {
                // subToggle goes 0, s, -s, s…, so successive wraps add 1 + s and 1 - s, and after
                // integration the sub becomes a square at half the pitch.
                addBandLimitedImpulse(mainBuffer_, -mainPhase / o, subToggle + 1.0f);
                subToggle = subToggle > 0.0f ? -subToggle : subLevel;
                mainPhase += 1.0f;
                // At shape 1 the edge stays taken, so no edge impulse is added.
                if (shape != 1.0f) mainEdge = false;
                mainThreshold = nextThreshold;
            }
            if (!fifthEdge && fifthPhase <= fifthThreshold) {
                addBandLimitedImpulse(fifthBuffer_, (fifthThreshold - fifthPhase) / o5, shape - 1.0f);
                fifthEdge = true;
            } else if (fifthPhase < 0.0f) {
                // The fifth has no sub, so its wrap impulse is always 1.
                addBandLimitedImpulse(fifthBuffer_, -fifthPhase / o5, 1.0f);
                fifthPhase += 1.0f;
                if (shape != 1.0f) fifthEdge = false;
                fifthThreshold = nextThreshold;
            }
            const float mainImpulse = mainBuffer_.takeNextSample();
            const float fifthImpulse = fifthBuffer_.takeNextSample();
            const float fall = fallPerIncrement * o;
            // The leak 1 - highPass keeps the integrator from drifting; the fifth's ramp falls 1.5
            // times faster to match its rate.
            integrator = integrator * (1.0f - highPass) + (mainImpulse - fall) + fifthLevel * (fifthImpulse - 1.5f * fall);

            // Sine blend.
            float x = integrator;
            // Only from Wave 0.75 up; the fifth and sub then sound as sines too, scaled by
            // sineLevel.
            if (sineLevel > 0.0f) {
                x = basslineSine(sinePhase) * sineLevel + integrator * sawLevel;
                if (fifthLevel + subLevel > 0.0f)
                    x += (basslineSine(fifthSinePhase) * fifthLevel + basslineSine(subSinePhase) * subLevel) * sineLevel;
            }

            // Boost: new coefficients every eight samples (each step holds the
            // new targets plus an eighth of the last change), at once after a
            // note start.
            boostRatio += (boostRatioTarget - boostRatio) * epsilon;
            boostGainDb += (boostDbTarget - boostGainDb) * epsilon;
            if (!boostValid || boostCounter >= kBoostSteps) {
                // The centre follows the played pitch: ratio 4 at 110 Hz gives 440 Hz, clamped to
                // 1 Hz..maxCentre.
                const float centre = std::clamp(boostRatio * o * sampleRate, 1.0f, maxCentre);
                designBoost(centre, boostGainDb, target_);
                const float step = boostValid ? 1.0f / static_cast<float>(kBoostSteps) : 0.0f;
                const float previous[5] = {b0, b1, b2, a1, a2};
                for (int c = 0; c < 5; ++c) increment_[c] = (target_[c] - previous[c]) * step;
                b0 = target_[0] + increment_[0];
                b1 = target_[1] + increment_[1];
                b2 = target_[2] + increment_[2];
                a1 = target_[3] + increment_[3];
                a2 = target_[4] + increment_[4];
                // After a redesign the counter restarts at 1 and reaches kBoostSteps after
                // kBoostSteps - 1 more samples, so a redesign happens once every kBoostSteps
                // samples.
                boostCounter = boostValid ? 1 : kBoostSteps;
                boostValid = true;
            } else {
                ++boostCounter;  // the coefficients stay at target plus increment
            }
            // A direct-form section: w1 and w2 hold the last two intermediate values.
            const float w = x - a1 * w1 - a2 * w2;
            const float y = b0 * w + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w;
            boosted[i] = y;
        }

        float* const chunkLeft = left + chunkStart;
        float* const chunkRight = right + chunkStart;
        for (int32_t i = 0; i < chunkFrames; ++i) {
            clipGain += (clipGainTarget - clipGain) * k;
            // Recomputed from the gliding gain, as described at basslineClipMakeup.
            makeup = basslineClipMakeup(clipGain);

            // Attack.
            attackValue += attackRate;
            // The linear ramp stops at 1 from either side; a rate of 0 never stops and leaves the
            // value unchanged.
            if ((attackRate > 0.0f && attackValue > 1.0f) || (attackRate < 0.0f && attackValue < 1.0f)) {
                attackValue = 1.0f;
                attackRate = 0.0f;
            }

            // Filter-input clip at double rate.
            const float y = boosted[i];
            // Clips both the midpoint of the last two samples and the current sample, then
            // averages them: two clips per sample.
            const float u = 0.5f * (kBasslineInputClipper(0.5f * (y + previousBoostOutput), 1.0f) +
                                    kBasslineInputClipper(y, 1.0f));
            previousBoostOutput = y;

            // Cutoff.
            modWheel += (modWheelTarget - modWheel) * k;
            envValue += (envTarget - envValue) * epsilon;
            cutoffRatio += (ratioTarget - cutoffRatio) * k;
            // The cutoff is the smoothed start-to-now ratio times the gliding envelope times 1
            // plus the smoothed mod wheel, capped at gLimit.
            const float g = std::min(cutoffRatio * envValue * (1.0f + modWheel), gLimit);

            // State-variable low-pass and the extra pole.
            const float z = u + previousFilterInput;
            previousFilterInput = u;
            band += g * (z * (1.0f + damping) - damping * band - low);
            low += g * band;
            // One more pole after the low output, with coefficient 2g; from g 0.5 up it follows
            // low exactly.
            pole += (low - pole) * (g >= 0.5f ? 1.0f : 2.0f * g);

            // Amplitude.
            const float target = decayValue * attackValue;
            // Only a retriggered note rises faster, and only while its target is above the level.
            const float coefficient = retriggerRise && target > level ? fastRise : levelCoefficient;
            level = target + (level - target) * coefficient;
            decayValue *= decayMultiplier;
            // 1 while a note is held; releaseFactor_ during a release makes the decay speed up.
            decayMultiplier *= decayFactor;
            const float a = level * pole;

            // Drive.
            float out;
            if (clipDrive) {
                // Small signals leave at about makeup · clipGain times the input, which is 2.5
                // below the knee gain.
                out = 0.5f * makeup *
                      (kBasslineDriveClipper(0.5f * (a + previousAmplitude), clipGain) + kBasslineDriveClipper(a, clipGain));
            } else {
                const float m = 0.5f * (a + previousAmplitude);
                // The limit belongs to the drive gain (4 from the gain of
                // Drive 1 % up, 40 below), taken from the gliding gain so
                // that a Drive lowered at once keeps the limit while the
                // gain is still high.
                const float driveLimit = driveGain >= kBasslineLimitGain ? 4.0f : 40.0f;
                const float gm = driveGain * m;
                // |L + gm| - |gm - L| is 2gm clamped to ±2L: with L 4 and gm 1 it gives 2, with gm
                // 10 it gives 8.
                out = 0.80400008f * (m + std::fabs(driveLimit + gm) - std::fabs(gm - driveLimit)) +
                      1.2f * kBasslineDriveClipper(a, clipGain);
            }
            previousAmplitude = a;

            // Output with its high-pass.
            v = gain * out + 1e-8f - outputHighPass;
            outputHighPass += v * highPass;
            gain += gainStep;
            driveGain += driveStep;
            chunkLeft[i] += v;
            chunkRight[i] += v;
        }
    }

    // Every local goes back to its member, so the next block continues without a step.
    clipGain_ = clipGain;
    makeup_ = makeup;
    attackValue_ = attackValue;
    attackRate_ = attackRate;
    currentFrequency_ = currentFrequency;
    pitchEnv_ = pitchEnv;
    mainPhase_ = mainPhase;
    fifthPhase_ = fifthPhase;
    sinePhase_ = sinePhase;
    fifthSinePhase_ = fifthSinePhase;
    subSinePhase_ = subSinePhase;
    mainThreshold_ = mainThreshold;
    fifthThreshold_ = fifthThreshold;
    mainEdge_ = mainEdge;
    fifthEdge_ = fifthEdge;
    subToggle_ = subToggle;
    integrator_ = integrator;
    boostRatio_ = boostRatio;
    boostGainDb_ = boostGainDb;
    current_[0] = b0;
    current_[1] = b1;
    current_[2] = b2;
    current_[3] = a1;
    current_[4] = a2;
    boostState_[0] = w1;
    boostState_[1] = w2;
    boostCounter_ = boostCounter;
    boostValid_ = boostValid;
    previousBoostOutput_ = previousBoostOutput;
    modWheel_ = modWheel;
    envValue_ = envValue;
    cutoffRatio_ = cutoffRatio;
    band_ = band;
    low_ = low;
    previousFilterInput_ = previousFilterInput;
    pole_ = pole;
    level_ = level;
    decayValue_ = decayValue;
    decayMultiplier_ = decayMultiplier;
    previousAmplitude_ = previousAmplitude;
    driveGain_ = driveGain;
    outputHighPass_ = outputHighPass;
    gain_ = gain;
    lastOutput_ = v;
}

// ---------------------------------------------------------------------------
// Data

void BasslineMKII::notifyData(int32_t id) {
    // Called with no observer attached, it does nothing.
    if (zpObserver* observer = getObserver()) observer->notify(this, NotifyUserData, id, 0.0f, nullptr, 0);
}

// Truncates to kNameBytes - 1. A null text or a length of zero or less leaves no name, as does a
// failed allocation; the old name is freed only after the copy is made.
void BasslineMKII::setNameText(const char* text, int32_t length) {
    length = std::min(length, kNameBytes - 1);
    char* copy = nullptr;
    if (text && length > 0) {
        copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (copy) {
            std::memcpy(copy, text, static_cast<size_t>(length));
            copy[length] = '\0';
        }
    }
    std::free(name_);
    name_ = copy;
}

// Unlike the name, the path is not truncated.
void BasslineMKII::setPathText(const char* text, int32_t length) {
    char* copy = nullptr;
    if (text && length > 0) {
        copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (copy) {
            std::memcpy(copy, text, static_cast<size_t>(length));
            copy[length] = '\0';
        }
    }
    std::free(path_);
    path_ = copy;
}

bool BasslineMKII::setData(int32_t id, const void* data, int32_t size) {
    if (id == kDataName) {
        {
            std::lock_guard<std::mutex> lock(textMutex_);
            // A block under 2 bytes clears the name.
            const int32_t length = size < 2 ? 0 : basslineTextLength(data, size, kNameBytes - 1);
            setNameText(static_cast<const char*>(data), length);
        }
        // The inner braces release textMutex_ before observers are notified.
        notifyData(kDataName);
        return true;
    }
    if (id == kDataPath) {
        {
            std::lock_guard<std::mutex> lock(textMutex_);
            const int32_t length = size < 2 ? 0 : basslineTextLength(data, size, size);
            const char* text = static_cast<const char*>(data);
            setPathText(text, length);
            // The name is the text after the last separator (searched back to
            // the second character), else the whole path.
            int32_t start = 0;
            // "a/b/c.x" has its last '/' at index 3, so the name is "c.x". A separator only at
            // index 0, as in "/n", leaves the name as the whole path.
            for (int32_t i = length - 1; i >= 1; --i) {
                if (text[i] == '/' || text[i] == '\\') {
                    start = i + 1;
                    break;
                }
            }
            setNameText(length > 0 ? text + start : nullptr, length - start);
        }
        notifyData(kDataName);
        notifyData(kDataPath);
        return true;
    }
    // Both ids carry the same block: a marker followed by the path from byte 4.
    if (id == rux::fourCC("chnk") || id == rux::fourCC("chna")) {
        // Only a whole state block with its marker is applied; anything else is
        // refused and changes nothing.
        if (!data || size != kChunkBytes) return false;
        int32_t marker = 0;
        std::memcpy(&marker, data, sizeof(marker));
        if (marker != kChunkMarker) return false;
        const char* text = static_cast<const char*>(data) + 4;
        const int32_t length = static_cast<int32_t>(strnlen(text, kChunkPathBytes));
        // An exact copy with its terminator, however the block ends.
        char path[kChunkPathBytes + 1];
        std::memcpy(path, text, static_cast<size_t>(length));
        path[length] = '\0';
        // Passes length + 1, so an empty path gives size 1 and clears both texts, while any other
        // path goes through the path rules above.
        return setData(kDataPath, path, length + 1);
    }
    return false;
}

const void* BasslineMKII::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // Without a size pointer the size goes nowhere. It is reset first, so a refused id or a
    // missing path reports 0.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == kDataName) {
        std::lock_guard<std::mutex> lock(textMutex_);
        const size_t length = name_ ? std::strlen(name_) : 0;
        // Copied into nameBuffer_ under the lock; with no name the result is "" with size 1.
        std::memcpy(nameBuffer_, name_ ? name_ : "", length);
        nameBuffer_[length] = '\0';
        n = static_cast<int32_t>(length) + 1;
        return nameBuffer_;
    }
    if (id == kDataPath) {
        std::lock_guard<std::mutex> lock(textMutex_);
        // Returns the member's own text, and a null pointer when no path is set.
        if (!path_) return nullptr;
        n = static_cast<int32_t>(std::strlen(path_)) + 1;
        return path_;
    }
    if (id == rux::fourCC("chnk") || id == rux::fourCC("chna")) {
        std::lock_guard<std::mutex> lock(textMutex_);
        // Zeroing first, with the path cut to kChunkPathBytes - 1, leaves at least one NUL inside
        // the path field, which setData's strnlen relies on.
        std::memset(chunk_, 0, sizeof(chunk_));
        const int32_t marker = kChunkMarker;
        std::memcpy(chunk_, &marker, sizeof(marker));
        if (path_) {
            const size_t length = std::min(std::strlen(path_), static_cast<size_t>(kChunkPathBytes - 1));
            std::memcpy(chunk_ + 4, path_, length);
        }
        n = kChunkBytes;
        return chunk_;
    }
    return nullptr;
}

// The factory that registers a new instance under the given node.
zpDSP* createBasslineMKII(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<BasslineMKII>(parent, streamInfo);
}

} // namespace Rux::Vy

#include "modules/effects/drive/AmpSimulator.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeFloat ampDriveType("%.1f", nullptr, 0.0f, 11.0f);
const zpParameterTypeFloat ampToneType("%.1f", "dB", -12.0f, 12.0f);
const zpParameterTypeExp ampMidFreqType(nullptr, "Hz", 250.0f, 4000.0f);
const zpParameterTypeString ampCabinetType(
    "D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio");
const zpParameterTypeString ampModeType("Mono|Stereo");

const ParameterInfo kAmpSimulatorTable[] = {
    {0, "Drive", 0, 0.0f, "Drive", &ampDriveType, "", 0, nullptr},
    {1, "SoftClip", 0, 0.0f, "Soft Clip", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "TopBoost", 0, 0.0f, "Top Boost", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Bias", 0, 0.0f, "Edge", &zpTypes::Effects::percent, "Adjust dc bias for assymetric clipping", 0, nullptr},
    {4, "Feedback", 0, 0.0f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "Bass", 0, 0.5f, "Bass", &ampToneType, "", 0, nullptr},
    {6, "Mid", 0, 0.5f, "Mid", &ampToneType, "", 0, nullptr},
    {7, "MidFreq", 0, 0.5f, "Mid Freq", &ampMidFreqType, "", 0, nullptr},
    {8, "Treble", 0, 0.5f, "Treble", &ampToneType, "", 0, nullptr},
    {9, "Output", 0, 0.5f, "Output", &ampToneType, "", 0, nullptr},
    {10, "CabModel", 0, 0.1f, "Cab Model", &ampCabinetType, "", 0, nullptr},
    {11, "Stereo", 0, 0.0f, "Mode", &ampModeType, "", 0, nullptr},
    {12, "LowF", 0, 0.25f, "Low Freq", &zpTypes::Effects::percent, "", 0, nullptr},
    {13, "LowQ", 0, 0.5f, "Low Q", &zpTypes::Effects::percent, "", 0, nullptr},
    {14, "MidF", 0, 0.5f, "Mid Freq", &zpTypes::Effects::percent, "", 0, nullptr},
    {15, "MidQ", 0, 0.5f, "Mid Q", &zpTypes::Effects::percent, "", 0, nullptr},
    {16, "MidG", 0, 0.5f, "Mid Gain", &ampToneType, "", 0, nullptr},
    {17, "MidShelf", 0, 0.5f, "Mid Shelf", &ampToneType, "", 0, nullptr},
    {18, "Comb1", 0, 1.0f, "Comb 1", &zpTypes::Effects::percent, "", 0, nullptr},
    {19, "Comb2", 0, 1.0f, "Comb 2", &zpTypes::Effects::percent, "", 0, nullptr},
    {20, "CombMix", 0, 0.5f, "Comb Mix", &ampToneType, "", 0, nullptr},
    {21, "HighF", 0, 0.5f, "High Freq", &zpTypes::Effects::percent, "", 0, nullptr},
    {22, "HighQ", 0, 0.5f, "High Q", &zpTypes::Effects::percent, "", 0, nullptr},
    {23, "Trim", 0, 0.5f, "Trim", &ampToneType, "", 0, nullptr},
};

// Rows 12 to 23 of each cabinet model.
const float kAmpCabinetModels[11][AmpSimulator::kCabinetRows] = {
    {0, 0.5f, 1, 0, 0.477f, 0.758f, 1, 1, 0.5f, 0.697f, 0.636f, 0.386f},
    {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},
    {0.235f, 0.886f, 0.318f, 0.409f, 0, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f},
    {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f},
    {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},
    {0.205f, 0.689f, 0.455f, 0, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},
    {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},
    {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},
    {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1},
    {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0, 0, 1},
    {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},
};

constexpr float kAmpCubic = 0.083333f;

// The largest coefficient of a state-variable step with damping q that keeps
// its poles clear of the Nyquist frequency: 4 - f^2 - 2 q f, the gap to
// running away at f = sqrt(q^2 + 4) - q, stays at 1 at least, so the low-pass
// gains at most f^2 there and a jump of the states dies within a few samples.
float svfCoefficientLimit(float q) {
    return std::sqrt(q * q + 3.0f) - q;
}

// The saturation stage: y = x - k x^3 - s, then s += c y.
float ampStage(float x, float k, float c, float& s) {
    const float y = x - k * x * x * x - s;
    s += c * y;
    return y;
}

} // namespace

AmpSimulator::AmpSimulator(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kAmpSimulatorTable, 12, 24);
}

AmpSimulator::DriveDesign AmpSimulator::designDrive(float d, float s, float sampleRate) {
    const float g = (2.0f * s - s * s) * d;
    const float h = (1.0f - 0.5f * s) * d;
    DriveDesign design;
    design.drive = 16.0f * g * g + 0.25f;
    design.stage3Gain = 8.0f * h * h + 0.5f;
    design.cubic = h * kAmpCubic;
    design.clamp3 = h > 0.01f;
    design.stageCoeff = onePoleBelowNyquist(4000.0f + 18000.0f * (1.0f - g) * (1.0f - g), sampleRate);
    return design;
}

AmpSimulator::HighCutDesign AmpSimulator::designHighCut(float f, float q, float sampleRate) {
    HighCutDesign design;
    design.damping = 1.0f - 0.8f * q;
    // The corner is held at the design ceiling below the Nyquist frequency:
    // the law reaches 20 kHz, beyond which (at 22.05 kHz) the coefficient
    // folds back down, and just below it the filter sits at the edge of
    // running away, ringing at the Nyquist frequency for hundreds of samples
    // after any jump of its states' balance.
    design.coeff = std::min(
        exactOnePoleCoefficient(designFrequency(2000.0f + 18000.0f * f * f, sampleRate), design.damping, sampleRate),
        svfCoefficientLimit(design.damping));
    return design;
}

float AmpSimulator::rampTarget(int k) const {
    switch (k) {
        case kDrive: return driveDesign_.drive;
        case kStage3Gain: return driveDesign_.stage3Gain;
        case kCubic: return driveDesign_.cubic;
        default: return target_[k].load(std::memory_order_relaxed);
    }
}

void AmpSimulator::takeDesigns() {
    const float rows[4] = {driveRow_.load(std::memory_order_relaxed), softClipRow_.load(std::memory_order_relaxed),
                           highCutRow_.load(std::memory_order_relaxed), highCutQRow_.load(std::memory_order_relaxed)};
    if (rows[0] != designedRows_[0] || rows[1] != designedRows_[1])
        driveDesign_ = designDrive(rows[0], rows[1], sampleRate);
    if (rows[2] != designedRows_[2] || rows[3] != designedRows_[3])
        highCutDesign_ = designHighCut(rows[2], rows[3], sampleRate);
    std::copy(rows, rows + 4, designedRows_);
}

void AmpSimulator::applyComb() {
    const float c1 = unitValue(getParameter(18));
    const float c2 = unitValue(getParameter(19));
    const float x = 0.01f * sampleRate * (1.0f - c1) * (1.0f - c1);
    const float y = x * (1.0f - c2);
    comb1_.store(x > 1.5f ? static_cast<int32_t>(x + 0.5f) : 1, std::memory_order_relaxed);
    comb2_.store(y > 1.5f ? static_cast<int32_t>(y + 0.5f) : 1, std::memory_order_relaxed);
}

void AmpSimulator::applyOutput() {
    target_[kOutput].store(std::exp((unitValue(getParameter(9)) - 0.5f) * 2.7726f) * unitValue(getParameter(23)) * 0.087f,
                           std::memory_order_relaxed);
}

void AmpSimulator::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    const float fs = sampleRate;
    switch (index) {
        case 0:
            driveRow_.store(v, std::memory_order_relaxed);
            break;
        case 1:
            softClipRow_.store(v, std::memory_order_relaxed);
            break;
        case 2:
            target_[kBoost].store(8.0f * v * v, std::memory_order_relaxed);
            break;
        case 3:
            biasTarget_.store(0.9f * v + 0.1f, std::memory_order_relaxed);
            break;
        case 4:
            feedback_.store(0.01f * v * v * v, std::memory_order_relaxed);
            break;
        case 5:
            if (v > 0.5f) {
                target_[kBassTerm].store(4.0f * v * v - 1.0f, std::memory_order_relaxed);
                bassCoeff_.store(onePoleBelowNyquist(150.0f, fs), std::memory_order_relaxed);
            } else {
                target_[kBassTerm].store(-1.0f, std::memory_order_relaxed);
                bassCoeff_.store(onePoleBelowNyquist(20.0f + 1000.0f * (0.5f - v) * (0.5f - v), fs), std::memory_order_relaxed);
            }
            break;
        case 6:
            // The tone terms glide: a Mid raised at once (the band from -1 to
            // +2.65 times) rang the cabinet up to 6.3 where the two settings
            // held play 0.24 and 0.78 (Drive 0, 22.05 kHz).
            target_[kMidTerm].store(4.0f * v * v - 1.0f, std::memory_order_relaxed);
            break;
        case 7:
            ampMidCoeff_.store(exactOnePoleCoefficient(ampMidFreqType.toPlain(v), 1.0f, fs), std::memory_order_relaxed);
            break;
        case 8:
            trebleCoeff_.store(exactOnePoleCoefficient(2000.0f + 5000.0f * v * v, 1.0f, fs), std::memory_order_relaxed);
            break;
        case 9:
        case 23:
            applyOutput();
            break;
        case 10: {
            const int model = choiceIndex(v, 11);
            for (int r = 0; r < kCabinetRows; ++r) setParameter(kFirstCabinetRow + r, kAmpCabinetModels[model][r]);
            // A gain falling with the model's trim jumps at once (process
            // picks it up); a rising one glides.
            jumpOutput_.store(true, std::memory_order_relaxed);
            break;
        }
        case 11:
            stereo_.store(choiceIndex(v, 2) != 0, std::memory_order_relaxed);
            break;
        case 12:
            lowCutCoeff_.store(onePoleBelowNyquist(20.0f + 1000.0f * v * v, fs), std::memory_order_relaxed);
            break;
        case 13:
            lowCutDamping_.store(2.0f - 1.8f * v, std::memory_order_relaxed);
            break;
        case 14:
            cabMidCoeff_.store(onePoleBelowNyquist(100.0f + 6000.0f * v * v, fs), std::memory_order_relaxed);
            break;
        case 15:
            cabMidDamping_.store(2.0f - 1.8f * v, std::memory_order_relaxed);
            break;
        case 16:
            cabBandTerm_.store(8.0f * v * v - 2.0f, std::memory_order_relaxed);
            break;
        case 17:
            cabHighTerm_.store(8.0f * v * v - 2.0f, std::memory_order_relaxed);
            break;
        case 18:
        case 19:
            applyComb();
            break;
        case 20:
            combTerm_.store(v - 0.5f, std::memory_order_relaxed);
            break;
        case 21:
            highCutRow_.store(v, std::memory_order_relaxed);
            break;
        case 22:
            highCutQRow_.store(v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
    dirty_.store(true, std::memory_order_release);
}

bool AmpSimulator::setData(int32_t id, const void* data, int32_t size) {
    if (id == rux::fourCC("Vyzz")) {
        feedback_.store(0.0f, std::memory_order_relaxed);
        return true;
    }
    return EffectModule::setData(id, data, size);
}

bool AmpSimulator::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    const float delay = sampleRate / 220.0f;
    feedbackDelay_ = static_cast<int32_t>(delay);
    feedbackFraction_ = delay - static_cast<float>(feedbackDelay_);
    // At least one sample beyond the longest read, whatever the rate.
    feedbackLength_ = std::max(static_cast<int32_t>(0.05f * sampleRate) + 1, feedbackDelay_ + 1);
    combLength_ = std::max(static_cast<int32_t>(0.01f * sampleRate) + 1, 2);
    feedbackRing_.resize(feedbackLength_, 1);
    combRing_[0].resize(combLength_, 0);
    combRing_[1].resize(combLength_, 0);
    feedbackPosition_ = 0;
    c30_ = onePoleBelowNyquist(30.0f, sampleRate);
    c60_ = onePoleBelowNyquist(60.0f, sampleRate);
    c5500_ = onePoleBelowNyquist(5500.0f, sampleRate);
    chain_[0] = Chain{};
    chain_[1] = Chain{};
    stereoRunning_ = true;  // both start from the same state
    target_[kOutput].store(0.0f, std::memory_order_relaxed);
    replayParameters();
    std::fill(designedRows_, designedRows_ + 4, -1.0f);
    takeDesigns();
    for (int k = 0; k < kRamped; ++k) {
        current_[k] = rampTarget(k);
        step_[k] = 0.0f;
    }
    ramping_ = false;
    jumpOutput_.store(false, std::memory_order_relaxed);
    compensation_ = current_[kDrive] > 4.0f ? 1.0f : 16.0f / (current_[kDrive] * current_[kDrive]);
    bias_ = 0.1f;
    // The chains start settled on silence at these settings (the bias held
    // at its start, no feedback): the stage states and the 30 and 60 Hz
    // states hold the offsets of the bias and the stages, which the
    // compensation (up to 256 at Drive 0) would otherwise play at the first
    // frames as a burst far above the steady level.
    settling_ = true;
    float* none[2] = {nullptr, nullptr};
    for (int32_t left = static_cast<int32_t>(kSettleSeconds * sampleRate); left > 0; left -= preparedBlockSize_)
        processPiece(none, none, 0, std::min(left, preparedBlockSize_));
    settling_ = false;
    std::fill(feedbackRing_.data, feedbackRing_.data + feedbackLength_ + 1, 0.0f);
    feedbackPosition_ = 0;
    return true;
}

int32_t AmpSimulator::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames, dirty_.load(std::memory_order_acquire))) return 0;
    if (!feedbackRing_.data || !combRing_[0].data || !combRing_[1].data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

float AmpSimulator::runChain(Chain& c, float* comb, float x, bool second, const Settings& k_, const float* current,
                             float bias, float compensation) const {
    const float A = current[kDrive];
    const float cs = k_.stageCoeff;
    // Stage 1.
    const float u = A * x - (c.s1 + 2.0f) * bias + c.s1;
    const float m = limitMagnitude(0.5f * (u + c.previousU), 2.0f);
    const float ul = limitMagnitude(u, 2.0f);
    c.previousU = u;
    float w1;
    if (!second) {
        const float ym = ampStage(m, kAmpCubic, k_.c30, c.s1);
        const float yu = ampStage(ul, kAmpCubic, k_.c30, c.s1);
        w1 = 0.5f * (ym + yu);
    } else {
        const float ym = m - kAmpCubic * m * m * m - c.s1;
        c.s1 += k_.c60 * ym;
        const float yu = ul - kAmpCubic * ul * ul * ul - c.s1;
        c.s1 += k_.c60 * yu * 0.5f;
        w1 = 0.5f * (ym + yu);
    }
    c.l1 += (w1 - c.l1) * cs;
    // Top boost.
    c.top.step(c.l1, 1.0f, k_.c5500);
    const float v = (c.l1 + current[kBoost] * c.top.band) * A - 0.5f;
    // Stage 2.
    float w2;
    const float vl = limitMagnitude(v, 2.0f);
    if (!second) {
        const float mv = limitMagnitude(0.5f * (v + c.previousV), 2.0f);
        const float ym = ampStage(mv, kAmpCubic, k_.c30, c.s2);
        const float yv = ampStage(vl, kAmpCubic, k_.c30, c.s2);
        w2 = 0.5f * (ym + yv);
    } else {
        w2 = ampStage(vl, kAmpCubic, k_.c60, c.s2);
    }
    c.previousV = v;
    c.l2 += (w2 - c.l2) * cs;
    // Stage 3.
    const bool clamp = k_.clamp3;
    const float k = current[kCubic];
    float w = compensation * current[kStage3Gain] * c.l2;
    float o;
    if (!second) {
        float m3 = 0.5f * (w + c.previousW);
        c.previousW = w;
        if (clamp) {
            m3 = limitMagnitude(m3, 2.0f);
            w = limitMagnitude(w, 2.0f);
        }
        const float s3a = c.s3 + k_.c30 * (m3 - k * m3 * m3 * m3 - c.s3);
        const float z = w - k * w * w * w;
        const float s3b = s3a + k_.c30 * (z - s3a);
        c.s3 = s3b;
        o = z - 0.5f * (s3a + s3b) + 1e-8f;
    } else {
        if (clamp) w = limitMagnitude(w, 2.0f);
        const float z = w - k * w * w * w;
        c.s3 += k_.c60 * (z - c.s3);
        o = z - c.s3 + 1e-8f;
    }
    // Tone stack.
    c.bass += (o - c.bass) * k_.bassCoeff;
    c.mid.step(o, 1.0f, k_.ampMidCoeff);
    const float t = o + current[kBassTerm] * c.bass + current[kMidTerm] * c.mid.band;
    c.treble.step(t, 1.0f, k_.trebleCoeff);
    const float a = c.treble.low;
    // Cabinet.
    const float hp = c.cabinet.step(a, k_.cabMidDamping, k_.cabMidCoeff);
    comb[c.combPosition] = hp;
    auto back = [&](int32_t d) {
        int32_t j = c.combPosition + std::clamp(d, 1, combLength_ - 1);
        if (j >= combLength_) j -= combLength_;
        return comb[j];
    };
    const float P = c.cabinet.low + k_.cabBandTerm * c.cabinet.band +
                    k_.cabHighTerm * hp +
                    k_.combTerm *
                        (back(k_.comb1) + back(k_.comb2));
    c.combPosition = c.combPosition > 0 ? c.combPosition - 1 : combLength_ - 1;
    c.highCut.step(P + c.previousP, k_.highCutDamping,
                   k_.highCutCoeff);
    c.previousP = P;
    return c.lowCut.step(c.highCut.low, k_.lowCutDamping,
                         k_.lowCutCoeff);
}

void AmpSimulator::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    if (jumpOutput_.exchange(false, std::memory_order_relaxed)) {
        // A gain falling to its target jumps there at once; a rising one
        // glides, the new cabinet's trim too: the old setting's sound, its
        // drive not yet moved, would otherwise be heard at the new gain (a
        // higher trim or Output raised with the cabinet in a preset change).
        current_[kOutput] = std::min(current_[kOutput], target_[kOutput].load(std::memory_order_relaxed));
    }
    if (dirty_.exchange(false, std::memory_order_acq_rel)) {
        // Rows stored after the exchange set the flag again for the next piece.
        takeDesigns();
        ramping_ = false;
        for (int k = 0; k < kRamped; ++k) {
            const float target = rampTarget(k);
            float step = (target - current_[k]) * smoothingStep;
            // A tone term falls at once (as the output gain does with the
            // cabinet) and rises in a glide, so that on the way the stack
            // is never louder than both settings.
            const bool falls = (k == kBassTerm || k == kMidTerm) && target < current_[k];
            if (falls || std::fabs(step) < 1e-6f) {
                current_[k] = target;
                step = 0.0f;
            } else {
                ramping_ = true;
            }
            step_[k] = step;
        }
        if (ramping_) dirty_.store(true, std::memory_order_release);
        compensation_ = current_[kDrive] > 4.0f ? 1.0f : 16.0f / (current_[kDrive] * current_[kDrive]);
    }
    // The settings of this piece, in locals (the outputs cannot alias them).
    Settings k_;
    k_.c30 = c30_;
    k_.c60 = c60_;
    k_.c5500 = c5500_;
    k_.stageCoeff = driveDesign_.stageCoeff;
    // The clamp stays on while the cubic coefficient ramps down from a clamped
    // setting: the compensation rises as the drive falls, and the unclamped
    // cubic of the stage-3 input would otherwise burst far above full scale.
    k_.clamp3 = driveDesign_.clamp3 || current_[kCubic] > 0.01f * kAmpCubic;
    k_.bassCoeff = bassCoeff_.load(std::memory_order_relaxed);
    k_.ampMidCoeff = ampMidCoeff_.load(std::memory_order_relaxed);
    k_.trebleCoeff = trebleCoeff_.load(std::memory_order_relaxed);
    k_.cabMidDamping = cabMidDamping_.load(std::memory_order_relaxed);
    k_.cabMidCoeff = std::min(cabMidCoeff_.load(std::memory_order_relaxed), svfCoefficientLimit(k_.cabMidDamping));
    k_.cabBandTerm = cabBandTerm_.load(std::memory_order_relaxed);
    k_.cabHighTerm = cabHighTerm_.load(std::memory_order_relaxed);
    k_.combTerm = combTerm_.load(std::memory_order_relaxed);
    k_.comb1 = comb1_.load(std::memory_order_relaxed);
    k_.comb2 = comb2_.load(std::memory_order_relaxed);
    k_.highCutDamping = highCutDesign_.damping;
    k_.highCutCoeff = highCutDesign_.coeff;
    k_.lowCutDamping = lowCutDamping_.load(std::memory_order_relaxed);
    k_.lowCutCoeff = lowCutCoeff_.load(std::memory_order_relaxed);
    const bool stereo = stereo_.load(std::memory_order_relaxed);
    if (stereo && !stereoRunning_) {
        // The second chain has not run since the mode was last Stereo (or
        // ever): it starts from the first chain's state, which has played
        // the same input summed, rather than from states left long ago or
        // never settled, which the compensation (up to 256 at low Drive)
        // would play as a burst.
        chain_[1] = chain_[0];
        std::copy(combRing_[0].data, combRing_[0].data + combLength_, combRing_[1].data);
    }
    stereoRunning_ = stereo;
    // The chain states stay in locals for the loop (the outputs cannot alias them).
    Chain chains[2] = {chain_[0], chain_[1]};
    const float biasTarget = settling_ ? bias_ : biasTarget_.load(std::memory_order_relaxed);
    const float feedback = settling_ ? 0.0f : feedback_.load(std::memory_order_relaxed);
    const float biasRate = 0.1f * smoothingStep;
    float* ring = feedbackRing_.data;
    float current[kRamped];
    for (int k = 0; k < kRamped; ++k) current[k] = current_[k];
    float bias = bias_;
    float compensation = compensation_;
    int32_t position = feedbackPosition_;
    const bool ramping = ramping_;
    const int32_t delay = feedbackDelay_;
    const int32_t length = feedbackLength_;
    const float fraction = feedbackFraction_;
    float* combL = combRing_[0].data;
    float* combR = combRing_[1].data;
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (ramping) {
            for (int k = 0; k < kRamped; ++k) current[k] += step_[k];
            const float A = current[kDrive];
            compensation = A > 4.0f ? 1.0f : 16.0f / (A * A);
        }
        bias += (biasTarget - bias) * biasRate;
        int32_t j = position + delay;
        if (j >= length) j -= length;
        const float r = (ring[j] + (ring[j + 1] - ring[j]) * fraction) * feedback;
        const float L = in[0] ? in[0][i] : 0.0f;
        const float R = in[1] ? in[1][i] : 0.0f;
        const float gain = current[kOutput];
        float written;
        if (!stereo) {
            const float r1 = runChain(chains[0], combL, L + R + r, false, k_, current, bias, compensation);
            if (out[0]) out[0][i] = r1 * gain;
            if (out[1]) out[1][i] = r1 * gain;
            written = r1;
        } else {
            const float r1 = runChain(chains[0], combL, 2.0f * L + r, false, k_, current, bias, compensation);
            const float r2 = runChain(chains[1], combR, 2.0f * R + r, true, k_, current, bias, compensation);
            if (out[0]) out[0][i] = r1 * gain;
            if (out[1]) out[1][i] = r2 * gain;
            written = 0.5f * (r1 + r2);
        }
        ring[position] = written;
        if (position == 0) ring[length] = written;
        position = position > 0 ? position - 1 : length - 1;
    }
    for (int k = 0; k < kRamped; ++k) current_[k] = current[k];
    bias_ = bias;
    compensation_ = compensation;
    feedbackPosition_ = position;
    chain_[0] = chains[0];
    chain_[1] = chains[1];
}

zpDSP* createAmpSimulator(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<AmpSimulator>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Computes a compressor's gain from a static curve built on the control side and read on the audio
 * side. Knee and Ratio blend five knee shapes into a 17-point curve, kept for display, and a gain
 * table indexed by the detector level's binary exponent. Threshold and Mode set the detector
 * scale, and Mode also rewrites Punch and Adapt. processPiece can tilt the detector signal, then
 * tracks a mean square, a peak envelope and an adaptive floor. It looks up the target gain, glides
 * the gain at attack or release rate, and applies it with a gliding output gain. A running minimum
 * gain feeds the meter.
 */
#include "modules/effects/dynamics/Compressor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"
#include "framework/ruxTypes.h"

namespace Rux::Vy {

void zpParameterTypeCompressorRatio::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    // x = 0 shows 1:1, the default 0.505 shows 2.0:1 and x = 1 shows 100:1; above 0.906, about
    // 9.7:1, whole numbers are shown.
    const float ratio = 1.0f / (1.0f - 0.99f * x);
    std::snprintf(buffer, size, wholeAtTop_ && x > 0.906f ? "%.0f:1" : format_, static_cast<double>(ratio));
}

double zpParameterTypeCompressorRatio::fromText(const char* text, double x) const {
    float r = static_cast<float>(1.0 + 99.0 * x);
    if (text) std::sscanf(text, "%f", &r);
    // Text below 1 gives 0 and NaN leaves x unchanged. Above 100 gives 1. Otherwise the value
    // inverts the display formula: 4 gives 0.75 x 1.010101 = 0.7576, which shows as 4:1.
    if (!(r >= 1.0f)) return r < 1.0f ? 0.0 : x;
    if (r > 100.0f) return 1.0;
    return (1.0 - 1.0 / static_cast<double>(r)) * 1.010101;
}

namespace {

const zpParameterTypeString compressorModeType("Peak|RMS|Opto");
const zpParameterTypeFloat compressorThresholdType("%.1f", "dB", -40.0f, 0.0f);
const zpParameterTypeCompressorRatio compressorRatioType("%.1f:1", true);
const zpParameterTypeExp compressorAttackType(nullptr, "s", 0.00001f, 0.1f);
const zpParameterTypeExp compressorReleaseType(nullptr, "s", 0.01f, 10.0f);
const zpParameterTypeCutBoost compressorSensType("%+.1f", "dB", -12.0f, 12.0f);

const ParameterInfo kCompressorTable[] = {
    {0, "Mode", 0, 0.0f, "Mode", &compressorModeType, "", 2, nullptr},
    {1, "Knee", 0, 0.5f, "Knee", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {2, "Threshold", 0, 0.5f, "Threshold", &compressorThresholdType, "", 0, nullptr},
    {3, "Ratio", 0, 0.505f, "Ratio", &compressorRatioType, "", 0, nullptr},
    {4, "Attack", 0, 0.5f, "Attack", &compressorAttackType, "", 0, nullptr},
    {5, "Release", 0, 0.5f, "Release", &compressorReleaseType, "", 0, nullptr},
    {6, "LowSens", 0, 0.5f, "Low Sens", &compressorSensType, "", 0, nullptr},
    {7, "HighSens", 0, 0.5f, "High Sens", &compressorSensType, "", 0, nullptr},
    {8, "Output", 0, 0.5f, "Output", &zpTypes::Effects::cutBoost, "", 0, nullptr},
    {9, "Punch", 0, 0.5f, "Punch", &zpTypes::Effects::percent, "", 0, nullptr},
    {10, "Adapt", 0, 0.0f, "Adapt", &zpTypes::Effects::percent, "", 0, nullptr},
    {11, "AdaptRate", 0, 0.33f, "Adapt Rate", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Output levels (dB relative to the threshold) of the five knee shapes at
// the input levels -18, -15, ..., +30 dB.
const float kCompressorKneeShapes[5][Compressor::kCurvePoints] = {
    {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
    {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
};

// 1 - exp(-exp(c) / fs).
float compressorRateCoefficient(float c, float inverseRate) {
    // c is the log of a rate per second. Release at v = 0 gives c = 4.5, rate 90, and a
    // coefficient of about 0.0019 at 48 kHz.
    return 1.0f - std::exp(-std::exp(c) * inverseRate);
}

// Indices into "Peak|RMS|Opto"; Peak is 0.
constexpr int kCompressorModeRms = 1;
constexpr int kCompressorModeOpto = 2;
// How far above its target the output may glide before the gain waits for
// it (+3.5 dB).
constexpr float kOutputFalling = 1.5f;

} // namespace

Compressor::Compressor(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kCompressorTable, 9, 12);
    // Builds the curve and gain table at construction, so both hold values before the first
    // prepare.
    setParameter(1, getParameter(1));
    meterValue_ = 1.0f;
}

void Compressor::buildCurve() {
    const float k = unitValue(getParameter(1)) * 3.999f;
    // k spans 0 to 3.999, so r picks the pair of neighbouring shapes (0 to 3) and u the blend
    // between them; the default Knee 0.5 gives r = 1 and u of about 1, nearly shape 2.
    const int r = std::min(static_cast<int>(k), 3);
    const float u = k - static_cast<float>(r);
    const float ratio = unitValue(getParameter(3));
    float gains[kGainPoints];
    for (int i = 0; i < kCurvePoints; ++i) {
        const float f = -18.0f + 3.0f * static_cast<float>(i);
        const float s = kCompressorKneeShapes[r][i] + (kCompressorKneeShapes[r + 1][i] - kCompressorKneeShapes[r][i]) * u;
        // Ratio blends the identity f with the knee shape: 0 gives no compression, 1 gives the
        // shape. At 0.505 with shape 2, +30 dB maps to 14.85 dB.
        const float c = f + (s - f) * ratio;
        curve_[i].store(c, std::memory_order_relaxed);
        // The offset c - f becomes a linear gain: -15.15 gives about 0.174. Point 0 always gives
        // gain 1, since every shape keeps -18 there, matching the unity gain below level 2.
        gains[i] = std::exp((c - f) * 0.1155245f);
    }
    const float q = gains[16] / gains[15];
    // Entries past the curve repeat the last segment's gain ratio, extending its final slope to
    // every higher exponent.
    for (int j = 1; j < kGainPoints - 16; ++j) gains[16 + j] = gains[16 + j - 1] * q;
    for (int i = 0; i < kGainPoints; ++i) gainTable_[i].store(gains[i], std::memory_order_relaxed);
}

void Compressor::applyDetectorScale() {
    const float t = unitValue(getParameter(2));
    const float factor = opto_.load(std::memory_order_relaxed) ? 4.0f : 2.0f;
    // Higher Threshold means a smaller scale, so a louder envelope is needed to pass level 2.
    // Across the whole range the scale changes by a factor of about 10,000, and Opto doubles it.
    detectorScale_.store(std::exp((1.45f - t) * 9.21034f) * factor, std::memory_order_relaxed);
}

void Compressor::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    const float t = inverseSampleRate;
    switch (index) {
        case 0: {
            const int mode = choiceIndex(v, 3);
            opto_.store(mode == kCompressorModeOpto, std::memory_order_relaxed);
            // Each mode writes Punch and Adapt through setParameter, so the stored values change
            // too. RMS averages the squares at 1000 / rate; Peak and Opto use coefficient 1, where
            // the mean square equals the current sample.
            if (mode == kCompressorModeRms) {
                setParameter(9, 0.4f);
                setParameter(10, 0.0f);
                meanSquareCoeff_.store(std::min(1000.0f * t, 1.0f), std::memory_order_relaxed);
            } else if (mode == kCompressorModeOpto) {
                setParameter(9, 0.1f);
                setParameter(10, 0.25f);
                meanSquareCoeff_.store(1.0f, std::memory_order_relaxed);
            } else {
                setParameter(9, 0.0f);
                setParameter(10, 0.75f);
                meanSquareCoeff_.store(1.0f, std::memory_order_relaxed);
            }
            applyDetectorScale();
            break;
        }
        case 1:
        case 3:
            buildCurve();
            break;
        case 2:
            applyDetectorScale();
            break;
        case 4:
            // Below 0.01 the attack is immediate; otherwise c runs from about 11.9 down to 2.
            attackCoeff_.store(v < 0.01f ? 1.0f : compressorRateCoefficient(12.0f - 10.0f * v, t),
                               std::memory_order_relaxed);
            break;
        case 5:
            releaseCoeff_.store(compressorRateCoefficient(4.5f - 6.7f * v, t), std::memory_order_relaxed);
            break;
        case 6:
        case 7: {
            const bool low = index == 6;
            // Above 0.5 the corner moves to 100 Hz (low) or 2500 Hz (high). The tilt 4v^2 - 1
            // gives -1 at 0, 0 at 0.5 and 3 at 1.
            const float corner = low ? (v > 0.5f ? 100.0f : 250.0f) : (v > 0.5f ? 2500.0f : 800.0f);
            (low ? lowTilt_ : highTilt_).store(4.0f * v * v - 1.0f, std::memory_order_relaxed);
            (low ? lowCoeff_ : highCoeff_).store(onePoleCoefficient(corner, sampleRate), std::memory_order_relaxed);
            // The tilt runs only when the two tilts together exceed 0.05 in magnitude.
            tilt_.store(std::fabs(lowTilt_.load(std::memory_order_relaxed)) +
                                std::fabs(highTilt_.load(std::memory_order_relaxed)) >
                            0.05f,
                        std::memory_order_relaxed);
            break;
        }
        case 8:
            // Output 0 gives 0.1, 0.5 gives 1 and 1 gives 10.
            outputTarget_.store(std::exp((v - 0.5f) * 4.60517f), std::memory_order_relaxed);
            break;
        case 9:
            // Punch 0 gives a rate of e^8, about 2981 per second; Punch 1 gives 1 per second.
            punchCoeff_.store(compressorRateCoefficient(8.0f - 8.0f * v, t), std::memory_order_relaxed);
            break;
        case 10:
            adaptAmount_.store(v, std::memory_order_relaxed);
            break;
        case 11:
            adaptRateCoeff_.store(compressorRateCoefficient(10.0f - 12.0f * v, t), std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

const void* Compressor::getData(int32_t id, int32_t* size) {
    if (id == rux::fourCC("KNEE") || id == 13) {
        // Copies the atomic curve into a plain member array, which is returned with its size.
        for (int i = 0; i < kCurvePoints; ++i) curveAnswer_[i] = curve_[i].load(std::memory_order_relaxed);
        if (size) *size = static_cast<int32_t>(sizeof curveAnswer_);
        return curveAnswer_;
    }
    if (id == rux::fourCC("metr")) {
        // 2.0 marks no new reading. If no block has run since the last read, the meter keeps its
        // previous value.
        const float minimum = meterMinimum_.exchange(2.0f, std::memory_order_relaxed);
        if (minimum < 2.0f) meterValue_ = minimum;
        if (size) *size = 4;
        return &meterValue_;
    }
    return EffectModule::getData(id, size);
}

bool Compressor::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // The tilt filters restart from rest.
    for (float& s : tiltState_) s = 0.0f;
    // Mode first, so the stored Punch and Adapt replayed after it win: the
    // stored values are taken before Mode overwrites them. Knee is rebuilt by
    // Ratio.
    float stored[std::size(kCompressorTable)];
    const int32_t rows = std::min<int32_t>(totalCount_, static_cast<int32_t>(std::size(stored)));
    for (int32_t i = 0; i < rows; ++i) stored[i] = getParameter(i);
    for (int32_t i = 0; i < rows; ++i)
        if (i != 1) setParameter(i, stored[i]);
    // The output gain starts at its target, with no glide, and the gain and meter start at unity.
    output_ = outputTarget_.load(std::memory_order_relaxed);
    meanSquare_ = envelope_ = adaptFloor_ = 0.0f;
    gain_ = 1.0f;
    meterMinimum_.store(1.0f, std::memory_order_relaxed);
    meterValue_ = 1.0f;
    return true;
}

namespace {

// The static gain for a level above 2 from a copy of the gain table: the
// level's exponent n and mantissa 1 + mu (read from its bits) pick the
// segment j = n - 1 and the weight within it.
float compressorLookup(const float* table, float level) {
    const uint32_t bits = std::bit_cast<uint32_t>(level);
    const int n = static_cast<int>((bits >> 23) & 0xFFu) - 127;
    const float mu = static_cast<float>(bits & 0x7FFFFFu) * (1.0f / 8388608.0f);
    const int j = std::min(n - 1, 30);
    const float t = 1.0f - mu;
    const float w = t * (t + 1.0f) * 0.5f;
    return table[j + 1] + (table[j] - table[j + 1]) * w;
}

} // namespace

float Compressor::gainForLevel(float level) const {
    // Levels of 2 or below, and NaN, give unity. Above 2 it uses the same lookup as processPiece
    // on a fresh copy of the table.
    if (!(level > 2.0f)) return 1.0f;
    float table[kGainPoints];
    for (int i = 0; i < kGainPoints; ++i) table[i] = gainTable_[i].load(std::memory_order_relaxed);
    return compressorLookup(table, level);
}

int32_t Compressor::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        meanSquare_ = envelope_ = adaptFloor_ = 0.0f;
        // While silent, the detector states clear and the gain releases in closed form. After N
        // frames, 1 - gain shrinks by (1 - release)^N, as N per-sample steps would. With release
        // 0.0019 and N = 512 this is about 0.38, taking 0.5 to about 0.81.
        if (gain_ > 0.99f) {
            gain_ = 1.0f;
        } else {
            const float release = releaseCoeff_.load(std::memory_order_relaxed);
            gain_ = 1.0f - std::pow(1.0f - release, static_cast<float>(args.numFrames)) * (1.0f - gain_);
        }
        meterMinimum_.store(gain_, std::memory_order_relaxed);
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Compressor::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const bool tilt = tilt_.load(std::memory_order_relaxed);
    const bool opto = opto_.load(std::memory_order_relaxed);
    const float lowC = lowCoeff_.load(std::memory_order_relaxed);
    const float highC = highCoeff_.load(std::memory_order_relaxed);
    const float lowTilt = lowTilt_.load(std::memory_order_relaxed);
    const float highTilt = highTilt_.load(std::memory_order_relaxed);
    const float scale = detectorScale_.load(std::memory_order_relaxed);
    const float msC = meanSquareCoeff_.load(std::memory_order_relaxed);
    const float punchC = punchCoeff_.load(std::memory_order_relaxed);
    const float adapt = adaptAmount_.load(std::memory_order_relaxed);
    const float adaptC = adaptRateCoeff_.load(std::memory_order_relaxed);
    const float attackC = attackCoeff_.load(std::memory_order_relaxed);
    const float releaseC = releaseCoeff_.load(std::memory_order_relaxed);
    const float outputTarget = outputTarget_.load(std::memory_order_relaxed);
    float meterMin = meterMinimum_.load(std::memory_order_relaxed);
    float table[kGainPoints];
    // A local copy, so a curve rebuilt mid-piece cannot mix old and new entries.
    for (int i = 0; i < kGainPoints; ++i) table[i] = gainTable_[i].load(std::memory_order_relaxed);

    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        const float L = inL ? inL[i] : 0.0f;
        const float R = inR ? inR[i] : 0.0f;
        float dL = L;
        float dR = R;
        if (tilt) {
            auto tiltChannel = [&](float input, float& low, float& high) {
                const float x = input + 1e-8f;
                low += (x - low) * lowC;
                high += (x - high) * highC;
                // With lowTilt -1 the low band is removed entirely; with highTilt 3 the part above
                // the high corner is raised four-fold.
                return x + lowTilt * low + highTilt * (x - high);
            };
            dL = tiltChannel(L, tiltState_[0], tiltState_[2]);
            dR = tiltChannel(R, tiltState_[1], tiltState_[3]);
        }
        // The louder channel's power drives both, so the gain is linked.
        const float p = std::max(dL * dL, dR * dR);
        meanSquare_ += (p - meanSquare_) * msC;
        adaptFloor_ += (meanSquare_ * adapt + 1e-8f - adaptFloor_) * adaptC;
        // The envelope rises at once to the mean square; otherwise it falls at the Punch rate
        // toward the adaptive floor. With Adapt 0 it decays to almost nothing, and with Adapt it
        // settles at that fraction of the slow average.
        if (meanSquare_ > envelope_)
            envelope_ = meanSquare_;
        else
            envelope_ += (adaptFloor_ - envelope_) * punchC;
        float level = envelope_ * scale;
        // In Opto the level is scaled by the gain already applied.
        if (opto) level *= gain_;
        const float target = level > 2.0f ? compressorLookup(table, level) : 1.0f;
        const float before = gain_ * output_;
        // Attack when the target lies below the gain, otherwise release.
        gain_ += (target - gain_) * (target < gain_ ? attackC : releaseC);
        output_ += (outputTarget - output_) * smoothingStep;
        // While the output glides down from a change (more than 3.5 dB above
        // its target), the gain rises no further than keeps their product
        // where it stood: a quick release would otherwise bring the input
        // back under the old, higher output. Automation slower than the
        // glide stays below that distance and releases as ever.
        if (output_ > kOutputFalling * outputTarget) gain_ = std::min(gain_, before / output_);
        // Lowest gain of the piece, read by the meter.
        meterMin = std::min(meterMin, gain_);
        const float g = gain_ * output_;
        if (outL) outL[i] = L * g;
        if (outR) outR[i] = R * g;
    }
    if (!tilt)
        for (float& s : tiltState_) s = 1e-8f;
    meterMinimum_.store(meterMin, std::memory_order_relaxed);
}

zpDSP* createCompressor(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Compressor>(parent, streamInfo);
}

} // namespace Rux::Vy

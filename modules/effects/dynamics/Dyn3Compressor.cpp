/*
 * Computes one gain for both channels, per sample, from a peak envelope of the louder channel. The
 * envelope is turned into log2 units through a table built in the constructor. It then passes
 * through a three-segment quadratic curve whose coefficients computeGainComputer stores as
 * targets, and comes back as a linear gain with the make-up added. setParameter turns each row
 * into log2 units or smoothing coefficients. processPiece glides its private copy of the targets
 * toward them, and prepare must run first so that coefficients use the stream's sample rate.
 * getData serves the meters through one shared float that each read overwrites.
 */
#include "modules/effects/dynamics/Dyn3Compressor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/dynamics/Compressor.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Decibels per log2 unit (20 log10 2), used to show log2 gains in dB.
constexpr float kDyn3DecibelsPerLog2 = 6.0206f;

} // namespace

// Gives 0.4 log2(v² + 0.00233) + 3.5 in log2 units, since 1.3287712 is 0.4 log2 10. So v = 0 gives
// about 0.002 (0.01 dB), v = 0.5 about 2.71 (16.3 dB) and v = 1 about 3.501 (21.1 dB).
float Dyn3Compressor::makeUpFor(float v) {
    return std::log10(v * v + 0.00233f) * 1.3287712f + 3.5f;
}

void zpParameterTypeDyn3Output::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, format_, static_cast<double>(toPlain(x)));
    stripZeroSign(buffer);
}

float zpParameterTypeDyn3Output::toPlain(float x) const {
    return Dyn3Compressor::makeUpFor(unitValue(x)) * kDyn3DecibelsPerLog2;
}

double zpParameterTypeDyn3Output::fromText(const char* text, double x) const {
    float db = 0.0f;
    // Text that does not parse as a finite number leaves x unchanged.
    if (!text || std::sscanf(text, "%f", &db) != 1 || !std::isfinite(db)) return x;
    // Inverts makeUpFor to get v². The dB value becomes log2 units, then 3.5 is taken off, the
    // result is divided by 0.4 and raised as a power of two, and 0.00233 is subtracted.
    const double square = std::pow(2.0, (static_cast<double>(db) / kDyn3DecibelsPerLog2 - 3.5) / 0.4) - 0.00233;
    // Amounts at or below the make-up of v = 0 give 0, and so does NaN through the negated test.
    // The result is capped at 1, so 30 dB gives 1.
    if (!(square > 0.0)) return 0.0;
    return std::min(std::sqrt(square), 1.0);
}

namespace {

const zpParameterTypeFloat dyn3ThresholdType("%.1f", "dB", 0.0f, -60.0f);
const zpParameterTypeCompressorRatio dyn3RatioType("%.1f:1", false);
const zpParameterTypeExp dyn3AttackType(nullptr, "s", 0.00001f, 0.3f);
const zpParameterTypeExp dyn3ReleaseType(nullptr, "s", 0.005f, 4.0f);
const zpParameterTypeDyn3Output dyn3OutputType;

const ParameterInfo kDyn3Table[] = {
    {0, "Threshold", 0, 0.8f, "Threshold", &dyn3ThresholdType, "", 0, nullptr},
    {1, "Ratio", 0, 0.75f, "Ratio", &dyn3RatioType, "", 0, nullptr},
    {2, "Knee", 0, 0.5f, "Knee", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Attack", 0, 0.5f, "Attack", &dyn3AttackType, "", 0, nullptr},
    {4, "Release", 0, 0.5f, "Release", &dyn3ReleaseType, "", 0, nullptr},
    {5, "Output", 0, 0.5f, "Output", &dyn3OutputType, "", 0, nullptr},
};

} // namespace

Dyn3Compressor::Dyn3Compressor(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // Entry i holds log2(i/4096), so the table covers envelopes from 0 to 1 (1.442695 is 1/ln 2).
    // Entry 0 takes -10, because log2 0 has no finite value.
    log2Table_[0] = -10.0f;
    for (int i = 1; i < kLogTableSize; ++i)
        log2Table_[i] = static_cast<float>(std::log(static_cast<double>(i) * 0x1p-12) * 1.442695);
    bindParameterTable(kDyn3Table, 6, 6);
}

// Segments are in log2 units. Below lo the gain is 0, in the knee it is -e (level - lo)², and
// above hi it is s (level - T). The knee terms expand -e (u + W)² with u measured from hi, and
// both sides meet at hi. Example: T = -5, K = 2, R = 4 give lo = -6, e = 0.1875 and s = -0.75, so
// level -3 gives -1.5 (about -9 dB) and level -5 gives -0.1875.
void Dyn3Compressor::computeGainComputer() {
    const double T = threshold_.load(std::memory_order_relaxed);
    const double K = knee_.load(std::memory_order_relaxed);
    const double R = ratio_.load(std::memory_order_relaxed);
    const double lo = T - K / 2.0;
    const double hi = T + K / 2.0;
    const double W = hi - lo;
    const double s = 1.0 / R - 1.0;
    // With K = 0, W is 0 and the knee segment is never chosen, so e stays 0 rather than dividing
    // by zero.
    const double e = K != 0.0 ? 0.5 / K * (1.0 - 1.0 / R) : 0.0;
    auto put = [&](int index, double value) {
        target_[index].store(static_cast<float>(value + 1e-14), std::memory_order_relaxed);
    };
    put(kLo, lo);
    put(kWidth, W);
    put(kBelowA, 0.0);
    put(kBelowB, 0.0);
    put(kBelowC, 0.0);
    put(kKneeA, -e);
    put(kKneeB, -2.0 * e * W);
    put(kKneeC, -e * W * W);
    put(kAboveA, 0.0);
    put(kAboveB, s);
    put(kAboveC, s * (hi - T));
}

void Dyn3Compressor::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    switch (index) {
        case 0:
            // 9.965784 is 60 dB in log2 units, so the threshold runs from 0 to -60 dB as v goes
            // from 0 to 1.
            threshold_.store(-9.965784f * v, std::memory_order_relaxed);
            computeGainComputer();
            break;
        case 1:
            // v = 0 gives 1:1, v = 0.75 about 3.9:1 and v = 1 gives 100:1.
            ratio_.store(1.0f / (1.0f - 0.99f * v), std::memory_order_relaxed);
            computeGainComputer();
            break;
        case 2:
            // A knee up to 30 dB wide (4.98 log2 units), centred on the threshold.
            knee_.store(4.982892f * v, std::memory_order_relaxed);
            computeGainComputer();
            break;
        case 3:
        case 4: {
            // ln 10 / (ln 10 + t sr) is a one-pole coefficient that closes about nine tenths of a
            // gap in t seconds. For example, t = 10 ms at 48 kHz gives about 0.0048. It uses the
            // sample rate at the time of the call, which is why prepare replays the rows.
            const float t = (index == 3 ? dyn3AttackType : dyn3ReleaseType).toPlain(v);
            (index == 3 ? attackCoeff_ : releaseCoeff_)
                .store(2.3025851f / (2.3025851f + t * sampleRate), std::memory_order_relaxed);
            break;
        }
        case 5:
            target_[kMakeUp].store(makeUpFor(v), std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

const void* Dyn3Compressor::getData(int32_t id, int32_t* size) {
    // The reduction meter reads 1 - hold, where process lowers hold to 1 + 0.15 A at the deepest
    // gain A. Each read moves hold a tenth of the way back to 1. Example: A = -1.5 reads 0.225,
    // and the next read without new reduction reads 0.2025.
    if (id == rux::fourCC("rmtl")) {
        const float h = hold_.load(std::memory_order_relaxed);
        hold_.store(0.9f * h + 0.1f, std::memory_order_relaxed);
        lastReduction_ = 1.0f - h;
        answer_ = lastReduction_;
    } else if (id == rux::fourCC("rmtr")) {
        answer_ = lastReduction_;
    } else if (id == rux::fourCC("omtl") || id == rux::fourCC("omtr")) {
        // Each read halves the held output peak and maps 20 log10(0.2 p) onto 0 to 1 over 100 dB.
        // So p = 1 gives about 0.86 and silence gives 0.
        std::atomic<float>& peak = peak_[id == rux::fourCC("omtl") ? 0 : 1];
        const float p = peak.load(std::memory_order_relaxed);
        peak.store(0.5f * p, std::memory_order_relaxed);
        const float db = p > 0.0f ? 20.0f * std::log10(0.8f * 0.25f * p) : -100.0f;
        answer_ = 1.0f + std::max(-100.0f, db) / 100.0f;
    } else {
        return EffectModule::getData(id, size);
    }
    if (size) *size = 4;
    return &answer_;
}

bool Dyn3Compressor::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // Every 8 samples the glided values cover 265/sr of the remaining distance. That is about 33
    // steps' worth a second at any rate, a time constant near 30 ms.
    glideCoeff_ = 265.0f * inverseSampleRate;
    glideCounter_ = 1;
    knee_.store(0.0f, std::memory_order_relaxed);
    ratio_.store(1.0f, std::memory_order_relaxed);
    envelope_ = 0.1f;
    replayParameters();
    // The glided copy starts at the replayed targets, so a new stream does not glide in from old
    // settings.
    for (int i = 0; i < kGlided; ++i) current_[i] = target_[i].load(std::memory_order_relaxed);
    peak_[0].store(0.0f, std::memory_order_relaxed);
    peak_[1].store(0.0f, std::memory_order_relaxed);
    hold_.store(1.0f, std::memory_order_relaxed);
    return true;
}

int32_t Dyn3Compressor::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // A silent block clears the meters and the envelope and snaps make-up, lo and width to their
    // targets. The curve coefficients keep their glided values.
    if (silenceGate(args.flags, args.numFrames)) {
        peak_[0].store(0.0f, std::memory_order_relaxed);
        peak_[1].store(0.0f, std::memory_order_relaxed);
        envelope_ = 0.0f;
        for (int i : {kMakeUp, kLo, kWidth}) current_[i] = target_[i].load(std::memory_order_relaxed);
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Dyn3Compressor::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const float attackC = attackCoeff_.load(std::memory_order_relaxed);
    const float releaseC = releaseCoeff_.load(std::memory_order_relaxed);
    float hold = hold_.load(std::memory_order_relaxed);
    float peakL = peak_[0].load(std::memory_order_relaxed);
    float peakR = peak_[1].load(std::memory_order_relaxed);
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        // The counter carries across pieces and blocks, so the 8-sample rhythm holds through block
        // boundaries.
        if (--glideCounter_ <= 0) {
            glideCounter_ = 8;
            for (int k = 0; k < kGlided; ++k)
                current_[k] -= (current_[k] - target_[k].load(std::memory_order_relaxed)) * glideCoeff_;
        }
        // A null channel pointer reads as silence, and a null output is skipped.
        const float L = inL ? inL[i] : 0.0f;
        const float R = inR ? inR[i] : 0.0f;
        // The louder channel drives both, and 1e-10 keeps the detector above zero.
        const float x = std::max(std::fabs(L), std::fabs(R)) + 1e-10f;
        // Rising input is followed at the attack coefficient. Otherwise the envelope decays toward
        // zero at the release coefficient.
        if (x >= envelope_)
            envelope_ += (x - envelope_) * attackC;
        else
            envelope_ -= envelope_ * releaseC;
        // Reads the table with linear interpolation, and j stops at 4095 so that j + 1 stays
        // inside the 4097 entries. Above 1 the last segment extends: an envelope of 0.5 gives
        // -1.0, and 2 gives about 1.44.
        const float p = envelope_ * 4095.999f;
        const int j = p < 4095.0f ? static_cast<int>(p) : 4095;
        const float level = log2Table_[j] + (log2Table_[j + 1] - log2Table_[j]) * (p - static_cast<float>(j));
        // A negative u picks the flat segment below lo. Otherwise u is re-measured from hi, and
        // its sign picks the knee or the slope above.
        float u = level - current_[kLo];
        const float* c;
        if (u < 0.0f) {
            // c reads three consecutive coefficients, relying on the enum order a, b, c.
            c = &current_[kBelowA];
        } else {
            u -= current_[kWidth];
            c = u < 0.0f ? &current_[kKneeA] : &current_[kAboveA];
        }
        const float A = (c[0] * u + c[1]) * u + c[2];
        hold = std::min(hold, 1.0f + 0.15f * A);
        // Gives 2^(A + make-up); for example A = -1.5 with make-up 1 gives about 0.71.
        const float g = std::exp((A + current_[kMakeUp]) * 0.6931472f);
        const float yL = g * L;
        const float yR = g * R;
        if (outL) outL[i] = yL;
        if (outR) outR[i] = yR;
        peakL = std::max(peakL, std::fabs(yL));
        peakR = std::max(peakR, std::fabs(yR));
    }
    hold_.store(hold, std::memory_order_relaxed);
    peak_[0].store(peakL, std::memory_order_relaxed);
    peak_[1].store(peakR, std::memory_order_relaxed);
}

zpDSP* createDyn3Compressor(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Dyn3Compressor>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Runs a ten-band graphic equaliser whose settings pass from the control side through atomic
 * targets. setParameter recomputes the target of the moved slider and its neighbours. process
 * glides each channel's weights toward those targets, one weight per sample. prepare must come
 * first, because updateTarget multiplies by norm_, which designBanks derives from the sample rate.
 * On silence no filtering runs and the weights jump to their targets once.
 */
#include "modules/effects/GraphicEQ.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "engine/dsp/DesignRange.h"
#include "framework/zpParameterTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeCutBoost& kBand = zpTypes::GraphicEQ::band;
const zpParameterTypeCutBoost& kGraphicEQOutput = zpTypes::GraphicEQ::output;

const ParameterInfo kGraphicEQTable[] = {
    {0, "Band31", 0, 0.5f, "31 Hz", &kBand, "", 0, nullptr},
    {1, "Band63", 0, 0.5f, "63 Hz", &kBand, "", 0, nullptr},
    {2, "Band125", 0, 0.5f, "125 Hz", &kBand, "", 0, nullptr},
    {3, "Band250", 0, 0.5f, "250 Hz", &kBand, "", 0, nullptr},
    {4, "Band500", 0, 0.5f, "500 Hz", &kBand, "", 0, nullptr},
    {5, "Band1k", 0, 0.5f, "1 kHz", &kBand, "", 0, nullptr},
    {6, "Band2k", 0, 0.5f, "2 kHz", &kBand, "", 0, nullptr},
    {7, "Band4k", 0, 0.5f, "4 kHz", &kBand, "", 0, nullptr},
    {8, "Band8k", 0, 0.5f, "8 kHz", &kBand, "", 0, nullptr},
    {9, "Band16k", 0, 0.5f, "16 kHz", &kBand, "", 0, nullptr},
    {10, "Output", 0, 0.5f, "Output", &kGraphicEQOutput, "", 0, nullptr},
};

// High-band corrections per rate class: band 8 a and w, band 9 a and w,
// band 9 normalisation.
struct Correction {
    float a8, w8, a9, w9, norm9;
};
const Correction kCorrections[] = {
    {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},
    {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},  {1.0f, 1.0f, 1.0f, 0.93f, 2.5f},    {1.0f, 1.0f, 1.0f, 0.91f, 2.5f},
};

constexpr float kInputOffset = 1e-11f;
// The weights glide in the log domain: a weight that is not yet designed (0)
// counts as this.
constexpr float kWeightFloor = 1e-20f;

} // namespace

GraphicEQ::GraphicEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    for (auto& t : targets_) t.store(0.0f, std::memory_order_relaxed);
    bindParameterTable(kGraphicEQTable, kWeights, kWeights);
}

// The rate is halved above 65 kHz, at most twice and two classes each time, and one is added above
// 46 kHz. So 44100 → 0, 48000 → 1, 88200 → 2, 96000 → 3 and 192000 → 5, always within the six
// correction rows.
int32_t GraphicEQ::rateClass(float rate) {
    int32_t cls = 0;
    float r = rate;
    while (r > 65000.0f && cls < 4) {
        r *= 0.5f;
        cls += 2;
    }
    if (r > 46000.0f) cls += 1;
    return cls;
}

void GraphicEQ::designBanks(float rate) {
    // A rate that is not positive, NaN included, is designed as 44100.
    if (!(rate > 0.0f)) rate = 44100.0f;
    const Correction& k = kCorrections[rateClass(rate)];
    float w = 156.25f / rate;
    float a = 0.5f * w;
    for (int32_t band = 0; band < kBands; ++band) {
        // The corrections of bands 8 and 9 carry on into the next band.
        if (band == 8) {
            a *= k.a8;
            w *= k.w8;
        } else if (band == 9) {
            a *= k.a9;
            w *= k.w9;
        }
        // At low rates the upper centres would pass the Nyquist frequency,
        // where the band folds back onto lower frequencies: they are held at
        // the design ceiling.
        const float centre = std::min(w, kDesignCeiling * std::numbers::pi_v<float>);
        // A_ is −(1 − a)², and norm_ scales each band by its centre, with band 9 also taking the
        // rate class's extra factor.
        A_[band] = (1.0f - a) * (a - 1.0f);
        B_[band] = 4.0f * std::cos(centre) * A_[band] / (A_[band] - 1.0f);
        norm_[band] = (1.0f - 0.33f * centre) * centre * (band == 9 ? k.norm9 : 1.0f);
        a *= 2.0f;
        w *= 2.0f;
    }
    norm_[10] = 0.318f;
    // Both scale with 1/rate: at 44100 the smoothing is 625/44100 ≈ 0.0142 of the remaining log
    // distance per step.
    lowCoefficient_ = 0.2f * 156.25f / rate;
    smoothing_ = 4.0f * 156.25f / rate;
    for (Bank& b : banks_) b = Bank{};
}

// The lower of the two neighbours cuts the band when it sits below the middle. v = 0.5 with
// neighbours at 0.5 gives exp(0) = 1. With a neighbour at 0, kcut is −0.5, mm is 0.7 and g =
// exp(−0.35 × 3.7) ≈ 0.27. The output row has no neighbours and spans exp(±2.3), about 0.1 to 10.
void GraphicEQ::updateTarget(int32_t row) {
    if (row < 0 || row >= kWeights) return;
    const float v = getParameter(row);
    float nb = 0.5f;
    if (row < kBands) {
        if (row >= 1) nb = getParameter(row - 1);
        if (row < 9) nb = std::min(nb, getParameter(row + 1));
    }
    const float kcut = nb > 0.5f ? 0.0f : nb - 0.5f;
    const float mm = v < 0.5f ? 1.4f * v : 1.0f - 0.6f * v;
    const float s = row < kBands ? 3.7f : 4.605f;
    const float g = std::exp((v + mm * kcut - 0.5f) * s);
    targets_[row].store(g * norm_[row], std::memory_order_relaxed);
    // The low path follows band 0: −4 while it boosts, −4 × g while it cuts.
    if (row == 0) lowGain_.store(g > 1.0f ? -4.0f : -4.0f * g, std::memory_order_relaxed);
}

void GraphicEQ::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    // Each band depends on its neighbours, so a slider updates three rows starting one below it,
    // held at the ends: index 0 → rows 0–2, index 10 → rows 8–10.
    const int32_t first = index == 0 ? 0 : index == 10 ? 8 : index - 1;
    for (int32_t row = first; row < first + 3; ++row) updateTarget(row);
}

// Copies the targets straight into both banks with their logarithms, a zero counting as
// kWeightFloor.
void GraphicEQ::settleWeights() {
    for (Bank& b : banks_)
        for (int32_t k = 0; k < kWeights; ++k) {
            b.weights[k] = targets_[k].load(std::memory_order_relaxed);
            b.logWeights[k] = std::log(std::max(b.weights[k], kWeightFloor));
        }
    settled_ = true;
}

bool GraphicEQ::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    designBanks(sampleRate);
    // Replayed after designBanks so the targets use this rate's normalisation.
    replayParameters(publicCount_);
    settleWeights();
    return true;
}

int32_t GraphicEQ::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    // Silence settles the weights once; any audible block clears settled_, so the next silence
    // settles them again.
    if (silenceGate(args.flags, args.numFrames)) {
        if (!settled_) settleWeights();
        return 0;
    }
    settled_ = false;
    const float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // All four channels must exist, otherwise the block is left untouched.
    if (!in[0] || !in[1] || !out[0] || !out[1] || args.numFrames <= 0) return 0;
    const float* pin[2] = {in[0] + args.offset, in[1] + args.offset};
    float* pout[2] = {out[0] + args.offset, out[1] + args.offset};
    processPiece(pin, pout, args.numFrames);
    return 0;
}

void GraphicEQ::processPiece(const float* const* in, float* const* out, int32_t frames) {
    float targets[kWeights], logTargets[kWeights];
    for (int32_t k = 0; k < kWeights; ++k) {
        targets[k] = targets_[k].load(std::memory_order_relaxed);
        logTargets[k] = std::log(std::max(targets[k], kWeightFloor));
    }
    const float c = lowGain_.load(std::memory_order_relaxed);
    const float m = lowCoefficient_;
    for (int ch = 0; ch < 2; ++ch) {
        Bank& b = banks_[ch];
        const float* x = in[ch];
        float* y = out[ch];
        int32_t cursor = b.cursor;
        float x1 = b.x1, x2 = b.x2, lp = b.lp;
        for (int32_t i = 0; i < frames; ++i) {
            const float v = x[i] + kInputOffset;
            float sum = 0.0f;
            for (int32_t k = 0; k < kBands - 1; ++k) {
                // Bands 0 to 8 are driven by the two-sample difference v − x2, band 9 by the
                // one-sample difference v − x1.
                const float r = B_[k] * b.y1[k] + A_[k] * b.y2[k] + (v - x2);
                b.y2[k] = b.y1[k];
                b.y1[k] = r;
                sum += b.weights[k] * r;
            }
            const float r9 = B_[9] * b.y1[9] + A_[9] * b.y2[9] + (v - x1);
            b.y2[9] = b.y1[9];
            b.y1[9] = r9;
            sum += b.weights[9] * r9;
            // A one-pole of the input scaled by the negative low gain, added to the band sum
            // before the output weight.
            lp += (c * v - lp) * m;
            y[i] = (lp + sum) * b.weights[10];
            x2 = x1;
            x1 = v;
            // The weight under the cursor glides in the log domain and lands
            // on its target exactly.
            float& logWeight = b.logWeights[cursor];
            // The weight moves a fixed fraction of its remaining log distance and lands on its
            // target once the step drops below 1e-6. With eleven weights taking turns, each one
            // moves every eleventh sample.
            const float step = (logTargets[cursor] - logWeight) * smoothing_;
            if (std::fabs(step) < 1e-6f) {
                logWeight = logTargets[cursor];
                b.weights[cursor] = targets[cursor];
            } else {
                logWeight += step;
                b.weights[cursor] = std::exp(logWeight);
            }
            // The cursor runs 10, 9, … 0 and wraps to 10, and is kept in the bank so the turn
            // continues across calls.
            cursor = cursor == 0 ? kWeights - 1 : cursor - 1;
        }
        // The low path is flushed to zero once its magnitude falls under 1e-4.
        if (lp * lp < 1e-8f) lp = 0.0f;
        b.cursor = cursor;
        b.x1 = x1;
        b.x2 = x2;
        b.lp = lp;
    }
}

zpDSP* createGraphicEQ(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<GraphicEQ>(parent, streamInfo);
}

} // namespace Rux::Vy

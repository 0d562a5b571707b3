/*
 * Applies a stereo enhancement whose settings cross from the control side to the audio side
 * through atomics and smoothed values. setParameter turns each normalised value into a target and
 * raises changed_, or, for the high frequency, bumps generation_. process settles everything on
 * silent blocks. Otherwise it hands each piece to processPiece, which glides a new high frequency
 * in 16-frame chunks and retunes the filters before processChunk filters each chunk sample by
 * sample. prepare must run first, since it sets the 750 Hz split and redoes the rate-dependent
 * values.
 */
#include "modules/effects/Enhancer.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/blocks/ParallelAllpassBlock.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Added to every input sample and used as the floor of the rectified signal, so the recursive
// filters do not decay into denormal values on silent or zero input.
constexpr float kAntiDenormal = 0.00000001f;

// The three amounts share this type, but setParameter squares the normalised value rather than
// reading the dB figure: LowGain 0.5 gives a target of 2 × 0.25 = 0.5.
const zpParameterTypeFloat kAmount("%.1f", "dB", 0.0f, 12.0f);  // LowGain, HighGain, Harmonics
const zpParameterTypeExp kEnhancerLowFreq(nullptr, "Hz", 40.0f, 640.0f);
// setParameter converts this to Hz and multiplies by inverseSampleRate, so 5000 Hz at 48 kHz is
// stored as about 0.104.
const zpParameterTypeExp kEnhancerHighFreq(nullptr, "Hz", 1000.0f, 10000.0f);
// A normalised value under 0.5 selects + (a factor of 2 in setParameter), anything else − (a
// factor of −2).
const zpParameterTypeString kPhase("+|-");
const zpParameterTypedB kEnhancerOutput("%+.1f", "dB", -100.0f, 0.0f, "-Inf");

// With these defaults (amounts 0, output 1) the boosts are zero and the gain is unity, so the
// signal passes with only tiny offsets added.
const ParameterInfo kEnhancerTable[] = {
    {0, "LowGain", 0, 0.0f, "Low Gain", &kAmount, "", 0, nullptr},
    {1, "LowFreq", 0, 0.5f, "Low Freq", &kEnhancerLowFreq, "", 0, nullptr},
    {2, "HighGain", 0, 0.0f, "High Gain", &kAmount, "", 0, nullptr},
    {3, "HighFreq", 0, 0.5f, "High Freq", &kEnhancerHighFreq, "", 0, nullptr},
    {4, "Harmonics", 0, 0.0f, "Harmonics", &kAmount, "", 0, nullptr},
    {5, "HarmPhase", 0, 0.0f, "Harm. Phase", &kPhase, "", 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &kEnhancerOutput, "", 0, nullptr},
};

// The crossovers of the left and right channel side by side: the same steps
// as ParallelAllpassFilter::tick, lane by lane, in double precision.
using Lanes = double __attribute__((vector_size(16)));

// Copies two filters' states and coefficients into two-lane double vectors, so left and right
// advance in one vector step. It is rebuilt for every chunk, so coefficients that setCutoff
// changed between chunks are picked up.
struct CrossoverPair {
    Lanes x1, x2, y1A, y2A, y1B, y2B, b, alpha, k1A, k2A, k1B, k2B, bias;

    explicit CrossoverPair(const ParallelAllpassFilter (&f)[2])
        : x1{f[0].x1, f[1].x1}, x2{f[0].x2, f[1].x2}, y1A{f[0].y1A, f[1].y1A}, y2A{f[0].y2A, f[1].y2A},
          y1B{f[0].y1B, f[1].y1B}, y2B{f[0].y2B, f[1].y2B}, b{f[0].b, f[1].b}, alpha{f[0].alpha, f[1].alpha},
          k1A{f[0].k1A, f[1].k1A}, k2A{f[0].k2A, f[1].k2A}, k1B{f[0].k1B, f[1].k1B}, k2B{f[0].k2B, f[1].k2B},
          bias{f[0].bias, f[1].bias} {}

    // Writes back only the seven state fields; alpha, the k coefficients and bias stay as
    // setCutoff last left them in the filters.
    void storeTo(ParallelAllpassFilter (&f)[2]) const {
        for (int c = 0; c < 2; ++c) {
            f[c].x1 = x1[c];
            f[c].x2 = x2[c];
            f[c].y1A = y1A[c];
            f[c].y2A = y2A[c];
            f[c].y1B = y1B[c];
            f[c].y2B = y2B[c];
            f[c].b = b[c];
        }
    }

    // One step; the band above the cut-off (branch A minus branch B).
    Lanes highBand(Lanes x) {
        const Lanes u = 0.5 * x + bias;
        const Lanes yB = (y1B - x1) * k1B + x2 + (y2B - u) * k2B;
        const Lanes yA = (y1A - x1) * k1A + x2 + (y2A - u) * k2A;
        // b is updated from its old value, the new branch B output and branch B's previous output,
        // so it must come before y1B is overwritten below.
        b = (b - yB) * alpha + y1B;
        y2B = y1B;
        y2A = y1A;
        y1B = yB;
        y1A = yA;
        x2 = x1;
        x1 = u;
        return yA - b;
    }
};

} // namespace

// Both crossover pairs start from init here, but their cut-offs wait for prepare, which knows the
// sample rate.
Enhancer::Enhancer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    for (ParallelAllpassFilter& f : split750_) f.init();
    for (ParallelAllpassFilter& f : splitHigh_) f.init();
    bindParameterTable(kEnhancerTable, 7, 7);
}

// Out-of-range indices are ignored. The value is stored first so that getParameter in the
// harmonics case reads the new one.
void Enhancer::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    switch (index) {
        case 0:
            low_.setTarget(2.0f * x * x);
            break;
        case 1:
            // The low coefficient takes effect from the next chunk without smoothing.
            lowCoeff_.store(onePoleCoefficient(kEnhancerLowFreq.toPlain(x), sampleRate), std::memory_order_relaxed);
            break;
        case 2:
            high_.setTarget(0.75f * x * x);
            break;
        case 3:
            // The new frequency is not applied here; bumping generation_ with release tells
            // processPiece to glide to it from the value in force.
            highFrequency_.store(kEnhancerHighFreq.toPlain(x) * inverseSampleRate, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_release);
            break;
        case 4:
        case 5: {
            // Amount and phase share one target, so a change to either recomputes it from both:
            // amount 0.5 with phase 0 gives 2 × 0.25 × 2 = 1.0, and with phase 1 gives −1.0.
            const float amount = getParameter(4);
            harmonics_.setTarget(2.0f * amount * amount * (getParameter(5) < 0.5f ? 2.0f : -2.0f));
            break;
        }
        case 6:
            output_.setTarget(x * x);
            break;
        default:
            break;
    }
    // Raised with release after the target is set, so the chunk that clears it with acquire sees
    // the new targets.
    changed_.store(true, std::memory_order_release);
}

// Puts a high frequency into force at once. The second split gets twice the fraction, the same
// doubling as the 1500 passed for the 750 Hz split, and kH and c2 retune the state-variable
// filter. For hf = 0.1, kH ≈ 0.1 × (6.283 − 17.7 × 0.09) ≈ 0.469 and c2 ≈ 2.16 − 0.9 × 0.220 ≈
// 1.962.
void Enhancer::applyHighFrequency(float hf) {
    appliedHigh_ = hf;
    for (ParallelAllpassFilter& f : splitHigh_) f.setCutoff(2.0f * hf);
    kH_ = hf * (6.2831855f + 17.7f * (hf * hf - hf));
    c2_ = 2.16f - 0.9f * kH_ * kH_;
}

bool Enhancer::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    for (ParallelAllpassFilter& f : split750_) {
        f.init();
        f.setCutoff(1500.0f * inverseSampleRate);
    }
    for (ParallelAllpassFilter& f : splitHigh_) f.init();
    t1_ = t2_ = 0.0f;
    for (int c = 0; c < 2; ++c) band_[c] = lowState_[c] = 0.0f;
    // Parameters are replayed after the rate is known, because cases 1 and 3 of setParameter read
    // sampleRate and inverseSampleRate.
    replayParameters();
    // Taking the current generation and applying the frequency directly starts the first block
    // settled rather than gliding from zero.
    appliedGeneration_ = generation_.load(std::memory_order_acquire);
    glideTo_ = glideFrom_ = highFrequency_.load(std::memory_order_relaxed);
    glidePosition_ = 1.0f;
    applyHighFrequency(glideTo_);
    low_.snap();
    high_.snap();
    harmonics_.snap();
    output_.snap();
    changed_.store(false, std::memory_order_release);
    return true;
}

int32_t Enhancer::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // On a silent block nothing is filtered. Instead every value jumps to its target and any
    // pending or unfinished glide is completed, so audio that resumes starts without a ramp.
    if (silenceGate(args.flags, args.numFrames)) {
        changed_.store(false, std::memory_order_relaxed);
        low_.snap();
        high_.snap();
        harmonics_.snap();
        output_.snap();
        if (generation_.load(std::memory_order_acquire) != appliedGeneration_ || glidePosition_ < 1.0f) {
            appliedGeneration_ = generation_.load(std::memory_order_acquire);
            glideTo_ = highFrequency_.load(std::memory_order_relaxed);
            glidePosition_ = 1.0f;
            applyHighFrequency(glideTo_);
        }
        return 0;
    }
    // Channel pointers may be null: processChunk reads a missing input as zero and skips a missing
    // output.
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Enhancer::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    // A new high frequency glides: the crossovers and the high band keep
    // their states, and a jump of their coefficients rings far above both
    // settings (most near the top of the band at low rates).
    if (generation_.load(std::memory_order_acquire) != appliedGeneration_) {
        appliedGeneration_ = generation_.load(std::memory_order_acquire);
        glideFrom_ = appliedHigh_;
        glideTo_ = highFrequency_.load(std::memory_order_relaxed);
        // The glide starts from appliedHigh_, where any earlier glide had reached. It runs only
        // when both ends are positive, since the path divides by and raises their ratio; otherwise
        // the new value applies at once.
        glidePosition_ = glideFrom_ > 0.0f && glideTo_ > 0.0f ? 0.0f : 1.0f;
        if (glidePosition_ >= 1.0f) applyHighFrequency(glideTo_);
    }
    constexpr int32_t kGlideChunk = 16;
    while (glidePosition_ < 1.0f && frames > 0) {
        const int32_t n = std::min(frames, kGlideChunk);
        // Position advances by smoothingStep per frame: with a step of 0.001 a 16-frame chunk adds
        // 0.016, so a glide spans about 63 chunks.
        glidePosition_ = std::min(1.0f, glidePosition_ + static_cast<float>(n) * smoothingStep);
        // Between the ends the frequency moves in equal ratios: from 0.05 to 0.2, position 0.5
        // gives 0.05 × √4 = 0.1.
        applyHighFrequency(glidePosition_ >= 1.0f ? glideTo_
                                                  : glideFrom_ * std::pow(glideTo_ / glideFrom_, glidePosition_));
        processChunk(in, out, offset, n);
        offset += n;
        frames -= n;
    }
    if (frames > 0) processChunk(in, out, offset, frames);
}

void Enhancer::processChunk(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    bool gliding = false;
    // beginBlock is called only after a change. If any value is still moving, changed_ is raised
    // again so the next chunk carries on the ramp; otherwise the loop keeps the current values
    // unchanged.
    if (changed_.exchange(false, std::memory_order_acq_rel)) {
        gliding |= low_.beginBlock(smoothingStep);
        gliding |= high_.beginBlock(smoothingStep);
        gliding |= harmonics_.beginBlock(smoothingStep);
        gliding |= output_.beginBlock(smoothingStep);
        if (gliding) changed_.store(true, std::memory_order_release);
    }

    const float u = lowCoeff_.load(std::memory_order_relaxed);
    const float kH = kH_;
    const float c2 = c2_;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    // The states live in locals for the block: output stores may alias
    // float members.
    float t1 = t1_;
    float t2 = t2_;
    float band[2] = {band_[0], band_[1]};
    float lowState[2] = {lowState_[0], lowState_[1]};
    CrossoverPair split750(split750_);
    CrossoverPair splitHigh(splitHigh_);
    const int32_t end = offset + frames;
    float lowAmount = low_.current;
    float highAmount = high_.current;
    float harmonics = harmonics_.current;
    float gain = output_.current;
    const float lowStep = low_.increment;
    const float highStep = high_.increment;
    const float harmonicsStep = harmonics_.increment;
    const float gainStep = output_.increment;
    for (int32_t i = offset; i < end; ++i) {
        if (gliding) {
            lowAmount += lowStep;
            highAmount += highStep;
            harmonics += harmonicsStep;
            gain += gainStep;
        }
        const float x[2] = {(inL ? inL[i] : 0.0f) + kAntiDenormal, (inR ? inR[i] : 0.0f) + kAntiDenormal};

        // The low boost runs the mono sum through two cascaded one-poles, then subtracts 0.15 of
        // the first from the second.
        t1 += u * ((x[0] + x[1]) * lowAmount - t1);
        t2 += u * (t1 - t2);
        const float boost = t2 - 0.15f * t1;

        const Lanes dd = split750.highBand(Lanes{x[0], x[1]});
        float h[2];
        for (int c = 0; c < 2; ++c) {
            const float d = static_cast<float>(dd[c]);
            // Only positive content above 750 Hz passes, scaled by harmonics, whose sign sets the
            // phase; everything else becomes kAntiDenormal.
            h[c] = d > kAntiDenormal ? d * harmonics : kAntiDenormal;
        }
        const Lanes harmonics2 = splitHigh.highBand(Lanes{h[0], h[1]});

        float y[2];
        for (int c = 0; c < 2; ++c) {
            const float harmonic = static_cast<float>(harmonics2[c]);

            // A state-variable filter per channel: v is its high-pass output, band and lowState
            // are its integrators, and v − band is the high boost.
            const float v = (c2 * x[c] - band[c]) * c2 - lowState[c];
            band[c] += kH * v;
            lowState[c] += kH * band[c];
            const float high = (v - band[c]) * highAmount;
            y[c] = (high + boost + x[c] + harmonic) * gain;
        }
        if (outL) outL[i] = y[0];
        if (outR) outR[i] = y[1];
    }
    // The ramped values and filter states are written back so the next chunk continues from them.
    low_.current = lowAmount;
    high_.current = highAmount;
    harmonics_.current = harmonics;
    output_.current = gain;
    t1_ = t1;
    t2_ = t2;
    for (int c = 0; c < 2; ++c) {
        band_[c] = band[c];
        lowState_[c] = lowState[c];
    }
    split750.storeTo(split750_);
    splitHigh.storeTo(splitHigh_);
}

zpDSP* createEnhancer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Enhancer>(parent, streamInfo);
}

} // namespace Rux::Vy

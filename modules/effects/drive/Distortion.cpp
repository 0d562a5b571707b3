/*
 * Turns nine parameters into seven ramped targets and runs one or two drive chains per sample.
 * setParameter converts each change into a value in target_ and raises dirty_; processPiece, the
 * only reader, turns pending targets into per-sample steps, copies the ramped values and chain
 * states into locals for the loop and writes them back at the end. prepare must run before
 * processing: it resets the chains, derives the sample-rate coefficients, replays the parameters
 * and seeds current_ from the targets so playback starts without a ramp. In mono the right chain
 * is held at rest.
 */
#include "modules/effects/drive/Distortion.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString distortionModeType("Hard|Soft|Wrap");
const zpParameterTypeSquared distortionDriveType("%.0f", "dB", 0.0f, 60.0f);
const zpParameterTypeFloat distortionThresholdType("%.1f", "dB FS", -20.0f, 0.0f);
const zpParameterTypeExp distortionHighCutType(nullptr, "Hz", 1000.0f, 20000.0f);

const ParameterInfo kDistortionTable[] = {
    {0, "Mode", 0, 0.0f, "Mode", &distortionModeType, "", 2, nullptr},
    {1, "PreShape", 0, 0.5f, "Pre-Shape", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {2, "Drive", 0, 0.5f, "Drive", &distortionDriveType, "", 0, nullptr},
    {3, "Headroom", 0, 0.5f, "Threshold", &distortionThresholdType, "", 0, nullptr},
    {4, "Bias", 0, 0.0f, "Edge", &zpTypes::Effects::percent, "Adjust dc bias for asymetric clipping", 0, nullptr},
    {5, "HighCut", 0, 1.0f, "High Cut", &distortionHighCutType, "", 0, nullptr},
    {6, "Output", 0, 1.0f, "Output", &zpTypes::Effects::percent, "", 0, nullptr},
    {7, "Stereo", 0, 0.0f, "Stereo", &zpTypes::Effects::onOff, "", 0, nullptr},
    {8, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

} // namespace

Distortion::Distortion(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kDistortionTable, 9, 9);
}

// Adds a fifth- and third-power term scaled by m plus a small linear boost, so m = 0 returns y
// unchanged. E.g. y = 0.25, m = 110: 0.25 + (0.03125 − 0.1)·0.015625·110 ≈ 0.132, then +
// 0.006·110·0.132 ≈ 0.219.
float Distortion::fold(float y, float m) {
    y = y + (0.5f * y * y - 0.1f) * y * y * y * m;
    return y + 0.006f * m * y;
}

void Distortion::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    auto put = [&](int which, float value) { target_[which].store(value, std::memory_order_relaxed); };
    switch (index) {
        case 0:
            // Mode becomes the fold amount: choices 0, 1, 2 give 0, 110, 220, so Hard leaves the
            // fold off.
            put(kMode, 110.0f * static_cast<float>(choiceIndex(v, 3)));
            break;
        case 1:
            put(kTilt, v);
            break;
        case 2:
        case 3:
        case 6: {
            // Drive, Threshold and Output are read back together because the two gains depend on
            // more than one of them. c cancels between them: a lower threshold raises the input by
            // exp(−c) and cuts the output by exp(c). E.g. d = 0.5, h = 0.5, o = 1: c = −1.15,
            // input exp(2.875) ≈ 17.7, output ≈ 0.633.
            const float d = unitValue(getParameter(2));
            const float h = unitValue(getParameter(3));
            const float o = unitValue(getParameter(6));
            const float c = 2.3f * (h - 1.0f);
            put(kInput, std::exp(6.9f * d * d - c));
            put(kOutput, std::exp(c) * 2.0f * o * o + 0.00001f);
            break;
        }
        case 4:
            // Edge shifts the signal down by up to 0.25 at v = 1, the clipper's threshold, so one
            // side clips sooner than the other.
            put(kBias, 1e-8f - 0.25f * v);
            break;
        case 5: {
            float k = onePoleBelowNyquist(distortionHighCutType.toPlain(v), sampleRate);
            // Above 0.75 the one-pole coefficient is pulled linearly toward 1.5, reaching it at v
            // = 1; v = 0.875 moves it halfway.
            if (v > 0.75f) k += (v - 0.75f) * 4.0f * (1.5f - k);
            put(kHighCut, k);
            break;
        }
        case 7:
            stereo_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 8:
            // Squared, so the mix control is finer near dry.
            put(kMix, v * v);
            break;
        default:
            break;
    }
    // Release pairs with the acquire in process and the exchange in processPiece, so the targets
    // stored above are visible once the flag is seen.
    dirty_.store(true, std::memory_order_release);
}

bool Distortion::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    for (Chain& c : chain_) {
        c = Chain{};
        c.clipper.polarity = 1.0f;
        c.clipper.previous = 0.0f;
        c.clipper.threshold = 0.25f;
    }
    // The coefficients are derived after the base prepare, and replayParameters runs after it too,
    // because High Cut's coefficient reads sampleRate.
    c600_ = onePoleCoefficient(600.0f, sampleRate);
    slewAverage_ = 300.0f * inverseSampleRate;
    // At 48 kHz slewScale is 6.24; the slew average rests at 0.5 and passes 1 only when the mean
    // |ΔP| exceeds about 0.08.
    slewScale_ = 0.00013f * sampleRate;
    dcCoeff_ = 100.0f * inverseSampleRate;
    replayParameters();
    // Targets go straight into current_, so a fresh start plays the stored settings instead of
    // ramping from zero.
    for (int k = 0; k < kRamped; ++k) {
        current_[k] = target_[k].load(std::memory_order_relaxed);
        step_[k] = 0.0f;
    }
    ramping_ = false;
    dirty_.store(false, std::memory_order_relaxed);
    start_ = true;
    return true;
}

int32_t Distortion::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // A parameter change keeps the effect running for another tail.
    if (dirty_.load(std::memory_order_acquire)) tailCountdown = tailLength;
    if (silenceGate(args.flags, args.numFrames)) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // processPiece keeps its ramps and chain states across the pieces forEachPiece hands it.
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Distortion::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    // The fold runs while either the current or the target amount is nonzero, so a ramp from Soft
    // back to Hard keeps folding until it reaches 0.
    const bool shaper = current_[kMode] + target_[kMode].load(std::memory_order_relaxed) != 0.0f;
    // On the first piece the clipper's previous value and the DC tracker start at the bias (folded
    // if shaping), so DC removal does not sweep from zero up to the bias.
    if (start_) {
        start_ = false;
        const float b = target_[kBias].load(std::memory_order_relaxed);
        current_[kBias] = b;
        for (Chain& c : chain_) {
            c.clipper.previous = b;
            c.dc = shaper ? fold(b, current_[kMode]) : b;
        }
    }
    // Pending changes become per-sample steps. A step under 1e-6 snaps to its target, and input
    // gain also snaps when within 0.1 % of it. While any value still ramps dirty_ is set again, so
    // the next piece recomputes steps from where this ramp ended.
    if (dirty_.exchange(false, std::memory_order_acq_rel)) {
        ramping_ = false;
        for (int k = 0; k < kRamped; ++k) {
            const float target = target_[k].load(std::memory_order_relaxed);
            float step = (target - current_[k]) * smoothingStep;
            if (std::fabs(step) < 1e-6f || (k == kInput && std::fabs(target - current_[k]) <= 0.001f * std::fabs(target))) {
                current_[k] = target;
                step = 0.0f;
            } else {
                ramping_ = true;
            }
            step_[k] = step;
        }
        if (ramping_) dirty_.store(true, std::memory_order_release);
    }
    const bool stereo = stereo_.load(std::memory_order_relaxed);
    // The ramped values live in locals for the loop.
    float v[kRamped];
    for (int k = 0; k < kRamped; ++k) v[k] = current_[k];
    const bool ramping = ramping_;
    const float c600 = c600_;
    const float slewScale = slewScale_;
    const float slewAverage = slewAverage_;
    const float dcCoeff = dcCoeff_;
    // The chain states stay in locals (the outputs cannot alias them).
    Chain a = chain_[0];
    Chain b = chain_[1];
    // One chain sample: x4 is the input less the 600 Hz state sa, and sa and sb form a
    // two-integrator filter on it that Tilt weights against x4; at tilt 0, P = (x4 − 0.5·sb)·input
    // + bias.
    auto run = [&](Chain& c, float x) {
        const float x4 = x - c.sa + 1e-8f;
        c.sa += c600 * (x4 - c.sb);
        c.sb += c600 * c.sa;
        float P = ((c.sb + c.sa - x4) * v[kTilt] - 0.5f * c.sb + x4) * v[kInput] + v[kBias];
        // slew averages the scaled |ΔP| plus 0.5; dividing P by it once above 1 lowers steep, loud
        // slopes before the clipper.
        c.slew += (std::fabs(P - c.previous) * slewScale + 0.5f - c.slew) * slewAverage;
        c.previous = P;
        if (c.slew > 1.0f) P /= c.slew;
        float y = c.clipper.process(P);
        if (shaper) y = fold(y, v[kMode]);
        // A one-pole DC follower at 100/fs removes the offset left by the bias after clipping and
        // folding.
        c.dc += (y - c.dc) * dcCoeff;
        y -= c.dc;
        c.lp += (y * v[kOutput] - c.lp) * v[kHighCut];
        return c.lp;
    };
    float* outL = out[0];
    float* outR = out[1];
    const float* inLeft = in[0];
    const float* inRight = in[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (ramping)
            for (int k = 0; k < kRamped; ++k) v[k] += step_[k];
        const float inL = inLeft ? inLeft[i] : 0.0f;
        const float inR = inRight ? inRight[i] : 0.0f;
        float left, right;
        if (stereo) {
            left = run(a, inL);
            right = run(b, inR);
        } else {
            // Mono runs chain a on the average of both inputs and sends its result to both sides.
            left = right = run(a, 0.5f * (inL + inR));
        }
        const float mix = v[kMix];
        // A null output is skipped and a null input reads as silence.
        if (outL) outL[i] = inL + (left - inL) * mix;
        if (outR) outR[i] = inR + (right - inR) * mix;
    }
    chain_[0] = a;
    chain_[1] = b;
    for (int k = 0; k < kRamped; ++k) current_[k] = v[k];
    // In mono, chain b is cleared after each piece with dc at the bias, so switching to stereo
    // starts it at rest.
    if (!stereo) {
        Chain& r = chain_[1];
        r.sa = r.sb = r.slew = r.previous = r.lp = 0.0f;
        r.dc = target_[kBias].load(std::memory_order_relaxed);
    }
}

zpDSP* createDistortion(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Distortion>(parent, streamInfo);
}

} // namespace Rux::Vy

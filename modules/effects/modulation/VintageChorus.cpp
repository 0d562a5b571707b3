/*
 * Implements the chorus. setParameter turns the controls into targets for the smoothed gains,
 * depth and feedback, and into an atomic LFO increment, and raises changed_. prepare replays the
 * parameters, snaps each smoothed value and sizes the line for the rate. processPiece starts a
 * smoothing pass when changed_ is set. Per frame it advances a triangle LFO, reads the swept tap,
 * mixes both outputs and writes the filtered input-plus-feedback into the line, filling it
 * backwards. prepare must run first.
 */
#include "modules/effects/modulation/VintageChorus.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeFloat kVintageChorusRate("%.2f", "Hz", 0.4f, 3.2f);
const zpParameterTypeSquared kVintageChorusDepth("%.2f", "ms", 0.0f, 10.0f);

const ParameterInfo kVintageChorusTable[] = {
    {0, "Rate", 0, 0.5f, "Rate", &kVintageChorusRate, "", 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &kVintageChorusDepth, "", 0, nullptr},
    {2, "Mix", 0, 0.5f, "Mix/Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Feedback", 0, 0.0f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
};

} // namespace

VintageChorus::VintageChorus(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kVintageChorusTable, 3, 4);
}

void VintageChorus::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            // The phase runs 0 to 2 per cycle, hence the factor 2. The case returns before
            // changed_, because the increment is not smoothed.
            increment_.store((0.4f + 2.8f * v) * 2.0f * inverseSampleRate, std::memory_order_relaxed);
            return;
        case 1:
            // 9.8 ms at full scale.
            depth_.setTarget(v * v * 0.0098f * sampleRate);
            break;
        case 2: {
            const float fb = feedback_.getTarget();
            // The branches meet at v = 0.5 (dry 0.71, wet 0.2175 × (1 − fb)). At v = 1 the left
            // carries dry only, the right carries wet only at 0.325 × (1 − fb), and the tap is 0.5
            // × fb.
            if (v < 0.5f) {
                dryLeft_.setTarget(1.0f - 0.58f * v);
                dryRight_.setTarget(1.0f - 0.58f * v);
                wetLeft_.setTarget(0.435f * v * (1.0f - fb));
                wetRight_.setTarget(0.435f * v * (1.0f - fb));
                fixedTap_.setTarget(0.0f);
            } else {
                dryLeft_.setTarget(0.58f * v + 0.42f);
                dryRight_.setTarget(1.42f * (1.0f - v));
                wetLeft_.setTarget(0.3063f * 1.42f * (1.0f - v) * (1.0f - fb));
                wetRight_.setTarget((0.215f * v + 0.11f) * (1.0f - fb));
                fixedTap_.setTarget((v - 0.5f) * fb);
            }
            break;
        }
        case 3:
            // 0.44 at full scale. Mix is re-applied because its gains use this target.
            feedback_.setTarget((2.0f * v - v * v) * 0.44f);
            setParameter(2, getParameter(2));
            break;
        default:
            break;
    }
    changed_.store(true, std::memory_order_release);
}

const void* VintageChorus::getData(int32_t id, int32_t* size) {
    if (id == rux::fourCC("lfo ")) {
        lfoAnswer_ = lfoPhase_.load(std::memory_order_relaxed) > 1.0f ? 1.0f : 0.0f;
        if (size) *size = 4;
        return &lfoAnswer_;
    }
    return ModulationEffect::getData(id, size);
}

bool VintageChorus::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    // Replayed before the snap, so the values start at their targets.
    replayParameters();
    a1_ = a2_ = band_ = low_ = 0.0f;
    phase_ = 0.0f;
    lfoPhase_.store(0.0f, std::memory_order_relaxed);
    // About 0.672 at 44.1 kHz; above 64 kHz a second line gives about 0.376 at 96 kHz.
    filterFactor_ = sampleRate <= 64000.0f ? 19051.0f * inverseSampleRate + 0.24f : 33290.0f * inverseSampleRate + 0.029f;
    lfoSmoothing_ = 200.0f * inverseSampleRate;
    // 529 samples at 44.1 kHz. The longest read, 9.8 ms plus 1.75 ms plus three samples, stays
    // inside it.
    length_ = static_cast<int32_t>(sampleRate * 0.012f);
    line_.resize(length_, 3);
    fixedDistance_ = static_cast<int32_t>(sampleRate * 0.005f);
    baseDelay_ = sampleRate * 0.00175f;
    write_ = 0;
    smoothedLfo_ = 0.0f;
    for (SmoothedValue* v : {&dryLeft_, &dryRight_, &wetLeft_, &wetRight_, &fixedTap_, &feedback_, &depth_}) v->snap();
    changed_.store(false, std::memory_order_release);
    return true;
}

int32_t VintageChorus::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames, changed_.load(std::memory_order_acquire))) {
        phase_ = std::fmod(phase_ + static_cast<float>(args.numFrames) * increment_.load(std::memory_order_relaxed), 2.0f);
        lfoPhase_.store(phase_, std::memory_order_relaxed);
        return 0;
    }
    if (!line_.data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void VintageChorus::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    SmoothedValue* values[] = {&dryLeft_, &dryRight_, &wetLeft_, &wetRight_, &fixedTap_, &feedback_, &depth_};
    bool smoothing = false;
    // exchange clears the flag. A true beginBlock, or a depth still over 0.1% + 0.1 samples from
    // its target, sets it again so the next piece keeps smoothing.
    if (changed_.exchange(false, std::memory_order_acq_rel)) {
        bool again = false;
        for (SmoothedValue* v : values) again |= v->beginBlock(smoothingStep);
        again |= std::fabs(depth_.getTarget() - depth_.current) > 0.001f * std::fabs(depth_.current) + 0.1f;
        if (again) changed_.store(true, std::memory_order_release);
        smoothing = true;
    }
    const float increment = increment_.load(std::memory_order_relaxed);
    float* line = line_.data;
    const int32_t length = length_;
    int32_t write = write_;
    // Writing goes downward, so above write lie older samples.
    int32_t fixed = write + fixedDistance_;
    if (fixed >= length) fixed -= length;
    const float u = filterFactor_;
    const float smoothingFactor = lfoSmoothing_;
    const float base = baseDelay_;
    float phase = phase_;
    float s = smoothedLfo_;
    float a1 = a1_, a2 = a2_, band = band_, low = low_;
    float dryL = dryLeft_.current, dryR = dryRight_.current, wetL = wetLeft_.current, wetR = wetRight_.current;
    float tapGain = fixedTap_.current, fb = feedback_.current, depth = depth_.current;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (smoothing) {
            dryL += dryLeft_.increment;
            dryR += dryRight_.increment;
            wetL += wetLeft_.increment;
            wetR += wetRight_.increment;
            tapGain += fixedTap_.increment;
            fb += feedback_.increment;
            depth += depth_.increment;
        }
        phase += increment;
        if (phase > 2.0f) phase -= 2.0f;
        // The triangle is bent by 0.1(t² − t), so 0.5 becomes 0.475, then smoothed by a one-pole
        // filter.
        const float t = phase > 1.0f ? 2.0f - phase : phase;
        s += (t + 0.1f * (t * t - t) - s) * smoothingFactor;
        const float p = s * depth + base;
        const auto n = static_cast<int32_t>(p);
        const float f = p - static_cast<float>(n);
        int32_t j = write + n;
        if (j >= length) j -= length;
        const float x0 = line[j], x1 = line[j + 1], x2 = line[j + 2], x3 = line[j + 3];
        // Twice the Catmull-Rom value between x1 and x2 (f = 0 gives 2 × x1). The gain brings it
        // near unity and reaches 0.5, the exact value, at s = 1.
        const float y = 2.0f * x1 + f * (x2 - x0) + f * f * (2.0f * x0 - 5.0f * x1 + 4.0f * x2 - x3) +
                        f * f * f * (3.0f * (x1 - x2) + x3 - x0);
        const float w = y * (0.455f + 0.045f * s);
        // On wrap, the just-written line[0..2] are mirrored past the end, so reads at j + 3 need
        // no wrap check.
        if (--write < 0) {
            line[length] = line[0];
            line[length + 1] = line[1];
            line[length + 2] = line[2];
            write = length - 1;
        }
        if (--fixed < 0) fixed = length - 1;
        const float tap = line[fixed];
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        if (outL) outL[i] = l * dryL + w * wetL + tap * tapGain;
        if (outR) outR[i] = w * wetR + r * dryR;
        // Two one-pole low-passes, then a band/low section with the same u; its low output goes
        // into the line.
        const float x = l + r + w * fb + 1e-8f;
        a1 += (x - a1) * u;
        const float a2Next = a2 + (a1 - a2) * u;
        band += u * (a2 + a2Next - low - band);
        low += u * band;
        a2 = a2Next;
        line[write] = low;
    }
    dryLeft_.current = dryL;
    dryRight_.current = dryR;
    wetLeft_.current = wetL;
    wetRight_.current = wetR;
    fixedTap_.current = tapGain;
    feedback_.current = fb;
    depth_.current = depth;
    write_ = write;
    phase_ = phase;
    smoothedLfo_ = s;
    a1_ = a1;
    a2_ = a2;
    band_ = band;
    low_ = low;
    lfoPhase_.store(phase, std::memory_order_relaxed);
}

zpDSP* createVintageChorus(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VintageChorus>(parent, streamInfo);
}

} // namespace Rux::Vy

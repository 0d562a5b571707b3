/*
 * setParameter turns the two times into per-sample coefficients held in atomics. prepare sizes the
 * envelope buffer to one block and clears the envelope. process splits each block into pieces.
 * processPiece runs the backward then the forward pass on each piece, and only envelope_ carries
 * between pieces.
 */
#include "modules/effects/dynamics/SafetyLimiter.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp safetyAttackType(nullptr, "s", 0.00001f, 1.0f);
const zpParameterTypeExp safetyReleaseType(nullptr, "s", 0.001f, 10.0f);

const ParameterInfo kSafetyLimiterTable[] = {
    {0, "Attack", 0, 0.5f, "Attack", &safetyAttackType, "", 0, nullptr},
    {1, "Release", 0, 0.75f, "Release", &safetyReleaseType, "", 0, nullptr},
};

} // namespace

SafetyLimiter::SafetyLimiter(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kSafetyLimiterTable, 2, 2);
}

void SafetyLimiter::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    if (index == 0) {
        // Attack time is 1e-5·e^(11.5129·v) s, from 10 µs to 1 s. Below v = 0.01 the coefficient
        // is 0 and no frame ahead is seen. At 48 kHz, v = 0.5 gives about 3.16 ms and a
        // coefficient of 0.9934.
        const float t = 0.00001f * std::exp(11.5129f * v);
        attack_.store(v < 0.01f ? 0.0f : std::exp(-1.0f / (t * sampleRate)), std::memory_order_relaxed);
    } else if (index == 1) {
        // Release time is 1 ms to 10 s; v = 0.75 gives 1 s, about 2.1e-5 per sample at 48 kHz.
        const float t = 0.001f * std::exp(9.21034f * v);
        release_.store(1.0f - std::exp(-1.0f / (t * sampleRate)), std::memory_order_relaxed);
    }
}

bool SafetyLimiter::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    backward_.resize(preparedBlockSize_, 0);
    envelope_ = 0.0f;
    replayParameters();
    return true;
}

int32_t SafetyLimiter::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // Silence clears the envelope so the next sound starts without reduction.
    if (silenceGate(args.flags, args.numFrames)) {
        envelope_ = 0.0f;
        return 0;
    }
    if (!backward_.data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // The envelope buffer holds one prepared block; longer blocks go in pieces.
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void SafetyLimiter::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const float a = attack_.load(std::memory_order_relaxed);
    const float r = release_.load(std::memory_order_relaxed);
    const float* inL = in[0];
    const float* inR = in[1];
    float* F = backward_.data;
    // Starting at 0 in each piece keeps the look-ahead from reaching across pieces.
    float level = 0.0f;
    for (int32_t i = frames - 1; i >= 0; --i) {
        const float l = inL ? std::fabs(inL[offset + i]) : 0.0f;
        const float rr = inR ? std::fabs(inR[offset + i]) : 0.0f;
        // A peak of 1.5 gives 1.51, and with a = 0.9934 it gives about 1.50 one frame earlier.
        level = std::max(std::max(l, rr) + 0.01f, level * a);
        F[i] = level;
    }
    float e = envelope_;
    for (int32_t i = 0; i < frames; ++i) {
        const float f = F[i];
        if (f > e) {
            e = f;
        } else {
            // The release stops at the frame's own level.
            e = std::max(e + (0.99f - e) * r, f);
        }
        const float L = inL ? inL[offset + i] : 0.0f;
        const float R = inR ? inR[offset + i] : 0.0f;
        // As e ≥ F[i] > the frame's peak, a peak of 1.5 with e = 1.51 comes out near 0.993; while
        // e ≤ 1 the input passes unchanged.
        const float g = e > 1.0f ? 1.0f / e : 1.0f;
        if (out[0]) out[0][offset + i] = e > 1.0f ? L * g : L;
        if (out[1]) out[1][offset + i] = e > 1.0f ? R * g : R;
    }
    envelope_ = e;
}

zpDSP* createSafetyLimiter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SafetyLimiter>(parent, streamInfo);
}

} // namespace Rux::Vy

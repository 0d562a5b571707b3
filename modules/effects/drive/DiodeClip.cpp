/*
 * High-passes the input through two biquad stages, then samples and holds it every holdLength_
 * frames with a very fine quantiser. It compares the held value, less a slow average of it,
 * against the input; the sign of that comparison times an envelope of the input forms a square
 * wave. With oversampling, that square wave runs two sub-steps per frame through a state-variable
 * filter whose coefficients are fixed in prepare. Output high-pass and low-pass biquads follow,
 * then a smoothed level, optional inversion of the right wet channel, and the dry signal unless
 * Solo is on. All stages work in place in two work buffers sized in prepare.
 */
#include "modules/effects/drive/DiodeClip.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "engine/dsp/Filters.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/blocks/StateVariableTuning.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeFloat diodeInHighType("%.0f", "Hz", 200.0f, 800.0f);
const zpParameterTypeFloat diodeOutHighType("%.0f", "Hz", 1000.0f, 4000.0f);
const zpParameterTypeFloat diodeOutLowType("%.0f", "Hz", 2000.0f, 12000.0f);

const ParameterInfo kDiodeClipTable[] = {
    {0, "InHP", 0, 0.5f, "Input HP", &diodeInHighType, "", 0, nullptr},
    {1, "EnvRate", 0, 0.5f, "Env Speed", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "OutHP", 0, 0.33333f, "Output HP", &diodeOutHighType, "", 0, nullptr},
    {3, "OutLP", 0, 0.4f, "Output LP", &diodeOutLowType, "", 0, nullptr},
    {4, "Wide", 0, 0.0f, "Wide", &zpTypes::Effects::onOff, "", 0, nullptr},
    {5, "Solo", 0, 0.0f, "Solo", &zpTypes::Effects::onOff, "", 0, nullptr},
    {6, "Oversampling", 0, 1.0f, "Oversampling", &zpTypes::Effects::onOff, "", 0, nullptr},
    {7, "Level", 0, 0.5f, "Level", &zpTypes::Effects::levelTo12dB, "", 0, nullptr},
};

} // namespace

DiodeClip::DiodeClip(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kDiodeClipTable, 8, 8);
}

void DiodeClip::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    // Multiplying by this maps Hz to a fraction of Nyquist: 500 Hz at 48 kHz gives 0.0208.
    const float nyquist = 2.0f / sampleRate;
    switch (index) {
        case 0: {
            const float f = diodeInHighType.toPlain(v) * nyquist;
            inHigh1_.design(f, 1.414f, 0.0f, 1, true);
            // Both stages are designed from one frequency and run in cascade in processPiece.
            inHigh2_.design(f, 1.111f, 0.0f, 3, true);
            break;
        }
        case 1:
            // A one-pole coefficient for a rate of exp(12 - 12v) per second: v = 0 gives about
            // 163000/s, a coefficient of 0.966 at 48 kHz; v = 1 gives 1/s, about 2.1e-5.
            envCoeff_.store(1.0f - std::exp(-std::exp(12.0f - 12.0f * v) / sampleRate), std::memory_order_relaxed);
            break;
        case 2:
            // The high-pass maps linearly across 1 to 4 kHz, as the row's range does; the low-pass
            // below maps across 2 to 12 kHz.
            outHigh_.design((1000.0f + 3000.0f * v) * nyquist, 1.414f, 0.0f, 3, true);
            break;
        case 3:
            outLow_.design((2000.0f + 10000.0f * v) * nyquist, 1.414f, 0.0f, 0, true);
            break;
        case 4:
            wide_.store(v > 0.5f, std::memory_order_relaxed);
            break;
        case 5:
            // Solo removes the dry path from the output.
            dry_.store(v > 0.5f ? 0.0f : 1.0f, std::memory_order_relaxed);
            break;
        case 6:
            oversampling_.store(v > 0.5f, std::memory_order_relaxed);
            break;
        case 7:
            // A square law: v = 0.5 gives 2.5, and v = 1 gives 10.
            levelTarget_.store(10.0f * v * v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

bool DiodeClip::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // The tail lasts one second of frames.
    setTailLength(static_cast<int32_t>(sampleRate));
    for (FloatBuffer& w : work_) w.resize(preparedBlockSize_ + 1, 0);
    BiquadStage* stages[] = {&inHigh1_, &inHigh2_, &outHigh_, &outLow_};
    for (BiquadStage* s : stages) {
        s->init(sampleRate);
        // Stages are stopped while replayParameters designs them below and started again after it.
        s->setRunning(false);
    }
    StateVariableTuning tuning;
    setStateVariableFrequency(tuning, 0, 0.45f);
    f_ = tuning.f;
    fl_ = tuning.limitedF;
    db_ = tuning.dampingBound;
    fb_ = tuning.f2;
    // A new value is taken every frame at rates up to 50 kHz, and every 1.92 frames at 96 kHz.
    holdLength_ = std::max(1.0f, sampleRate / 50000.0f);
    // The first frame takes a held value, since 0.5 - 1 is below 0.
    phase_ = 0.5f;
    for (Channel& c : ch_) c = Channel{};
    replayParameters();
    for (BiquadStage* s : stages) s->setRunning(true);
    // The level starts at its target, so the first block does not glide.
    level_ = levelTarget_.load(std::memory_order_relaxed);
    return true;
}

int32_t DiodeClip::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        // The envelopes restart from a tiny nonzero value after silence.
        ch_[0].envelope = ch_[1].envelope = 1e-8f;
        return 0;
    }
    // If the work buffers have not been allocated, nothing is written.
    if (!work_[0].data || !work_[1].data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // The work buffers hold one prepared block; longer blocks go in pieces.
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void DiodeClip::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    // The filters take up the designs made since the last piece now (a stage
    // given no frames only takes its design), so their glides start with
    // the Level's and the envelope's at the change: taken at the piece's
    // end, a change at once played a whole block at the new Level through
    // the old output band (a block of 4096 frames at 22.05 kHz: Level 0 to
    // +20 dB with the band from 1-4.5 kHz to 4-2 kHz, 3.33 where the two
    // settings held play 0.5 and 0.54).
    for (BiquadStage* s : {&inHigh1_, &inHigh2_, &outHigh_, &outLow_}) s->processBlock(nullptr, nullptr, 0);
    float* w[2] = {work_[0].data, work_[1].data};
    for (int c = 0; c < 2; ++c) {
        if (in[c])
            std::copy(in[c] + offset, in[c] + offset + frames, w[c]);
        else
            std::fill(w[c], w[c] + frames, 0.0f);
    }
    inHigh1_.processBlock(w[0], w[1], frames);
    inHigh2_.processBlock(w[0], w[1], frames);

    const float envC = envCoeff_.load(std::memory_order_relaxed);
    const bool oversampling = oversampling_.load(std::memory_order_relaxed);
    // The slow average follows the held value at about 100/fs per frame.
    const float decision = 100.0f * inverseSampleRate;
    for (int32_t i = 0; i < frames; ++i) {
        phase_ -= 1.0f;
        const bool take = phase_ < 0.0f;
        // Adding holdLength_ keeps the fractional remainder, so non-integer hold lengths average
        // out correctly.
        if (take) phase_ += holdLength_;
        for (int c = 0; c < 2; ++c) {
            Channel& s = ch_[c];
            const float x = w[c][i];
            // Follows |x|; the 1e-8 keeps the envelope above zero.
            s.envelope += (std::fabs(x) + 1e-8f - s.envelope) * envC;
            if (take) {
                const float level = 8385381.0f * x + 100.12575f;
                // Huge, infinite or NaN levels give 0 instead of being truncated.
                const float t = std::fabs(level) < 1e15f ? std::trunc(level) : 0.0f;
                s.held = (t - 100.12575f) * 1.1925516e-7f;
            }
            s.a += (s.held - s.a) * decision;
            // d is the held value minus its slow average minus the input; only its sign is used.
            const float d = s.held - s.a - x;
            float y;
            if (!oversampling) {
                y = d >= 0.0f ? s.envelope : -s.envelope;
            } else {
                // u1 takes its sign from the midpoint of the previous and current d as a
                // half-frame sub-sample; u1 and then u2 each take one filter step.
                const float u1 = 0.5f * (d + s.previousD) >= 0.0f ? s.envelope : -s.envelope;
                const float u2 = d >= 0.0f ? s.envelope : -s.envelope;
                float* X = s.X;
                for (const float u : {u1, u2}) {
                    const float g = u + X[0] - X[1] - db_ * X[2];
                    X[4] += fl_ * (X[1] - X[3] - X[4]);
                    X[2] += f_ * g;
                    X[3] += fl_ * X[4];
                    X[1] += fb_ * X[2];
                    X[0] = u + 1e-8f;
                }
                // Half of the filter's low output after the two sub-steps.
                y = 0.5f * X[3];
                s.previousD = d;
            }
            w[c][i] = y;
        }
    }
    outHigh_.processBlock(w[0], w[1], frames);
    outLow_.processBlock(w[0], w[1], frames);

    const float target = levelTarget_.load(std::memory_order_relaxed);
    const float dry = dry_.load(std::memory_order_relaxed);
    const float sign = wide_.load(std::memory_order_relaxed) ? -1.0f : 1.0f;
    for (int32_t i = 0; i < frames; ++i) {
        // The level glides towards its target on every frame.
        level_ += (target - level_) * smoothingStep;
        const float L = in[0] ? in[0][offset + i] : 0.0f;
        const float R = in[1] ? in[1][offset + i] : 0.0f;
        if (out[0]) out[0][offset + i] = L * dry + level_ * w[0][i];
        // Wide inverts only the right wet channel; the dry signal keeps its sign.
        if (out[1]) out[1][offset + i] = R * dry + level_ * sign * w[1][i];
    }
    for (Channel& s : ch_)
        if (std::fabs(s.a) < 1e-8f) s.a = 0.0f;
}

zpDSP* createDiodeClip(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DiodeClip>(parent, streamInfo);
}

} // namespace Rux::Vy

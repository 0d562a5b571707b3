/*
 * Mixes a stereo pair through a two-by-two gain matrix: each input has a level, a pan between the
 * two outputs and a sign on each of its two output paths, and the four path gains glide to new
 * targets. setParameter sets the targets for the input whose row changed and raises a shared glide
 * flag. Each audio piece clears that flag, starts the gains' ramps and raises it again while any
 * ramp still runs. prepare replays the parameters and snaps the gains, so playback starts at the
 * set values.
 */
#include "modules/effects/StereoPanTrim.h"

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString& kSign = zpTypes::StereoPanTrim::phase;
const zpParameterTypedB& kLevel = zpTypes::Effects::levelTo12dB;
const zpParameterTypePercent& kPan = zpTypes::Effects::percent;

// The default pans, 0 for the left input and 1 for the right, send each input only to its own
// output, so at the default unity level the pair passes straight through.
const ParameterInfo kStereoPanTrimTable[] = {
    {0, "LevelL", 0, 0.5f, "Left Level", &kLevel, "", 0, nullptr},
    {1, "PanL", 0, 0.0f, "Left Pan", &kPan, "", 0, nullptr},
    {2, "PhaseLL", 0, 0.0f, "L>L Phase", &kSign, "", 0, nullptr},
    {3, "PhaseLR", 0, 0.0f, "L>R Phase", &kSign, "", 0, nullptr},
    {4, "LevelR", 0, 0.5f, "Right Level", &kLevel, "", 0, nullptr},
    {5, "PanR", 0, 1.0f, "Right Pan", &kPan, "", 0, nullptr},
    {6, "PhaseRL", 0, 0.0f, "R>L Phase", &kSign, "", 0, nullptr},
    {7, "PhaseRR", 0, 0.0f, "R>R Phase", &kSign, "", 0, nullptr},
};

// Row values under 0.5 keep a path's sign, and 0.5 and above invert it.
float sign(float v) { return v < 0.5f ? 1.0f : -1.0f; }

} // namespace

StereoPanTrim::StereoPanTrim(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kStereoPanTrimTable, 8, 8);
}

void StereoPanTrim::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    // Rows 0 to 3 belong to the left input and rows 4 to 7 to the right, so only the changed
    // input's two path gains are recomputed.
    if (index < 4) {
        const float level = getParameter(0);
        // Level 0.5 gives 4 × 0.25 = 1 (unity), and level 1 gives 4 (about +12 dB). With pan 0.25,
        // the same-side path gets 0.75a and the cross path 0.25a.
        const float a = 4.0f * level * level;
        const float pan = getParameter(1);
        gains_[LL].setTarget((1.0f - pan) * sign(getParameter(2)) * a);
        gains_[LR].setTarget(pan * sign(getParameter(3)) * a);
    } else {
        const float level = getParameter(4);
        const float b = 4.0f * level * level;
        const float pan = getParameter(5);
        gains_[RL].setTarget((1.0f - pan) * sign(getParameter(6)) * b);
        gains_[RR].setTarget(pan * sign(getParameter(7)) * b);
    }
    glide_.store(true, std::memory_order_release);
}

bool StereoPanTrim::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    replayParameters();
    for (SmoothedValue& g : gains_) g.snap();
    return true;
}

int32_t StereoPanTrim::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    const bool gliding = glide_.load(std::memory_order_acquire);
    if (silenceGate(args.flags, args.numFrames, gliding, InFlight::KeepSilent)) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void StereoPanTrim::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    bool moving = false;
    // The flag is cleared before the ramps start. A change made during this piece raises it again,
    // and the next piece picks that change up.
    if (glide_.exchange(false, std::memory_order_acq_rel)) {
        for (SmoothedValue& g : gains_) moving |= g.beginBlock(smoothingStep);
        // The flag is set back only while a ramp continues, so later pieces keep stepping it.
        if (moving) glide_.store(true, std::memory_order_release);
    }
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    if (moving) {
        for (int32_t i = offset; i < end; ++i) {
            // A missing input channel reads as silence, and a missing output channel is skipped.
            const float l = inL ? inL[i] : 0.0f;
            const float r = inR ? inR[i] : 0.0f;
            const float ll = gains_[LL].next(), lr = gains_[LR].next();
            const float rl = gains_[RL].next(), rr = gains_[RR].next();
            if (outL) outL[i] = ll * l + rl * r;
            if (outR) outR[i] = lr * l + rr * r;
        }
    } else {
        // With no ramp running, the gains hold, so they are read once for the whole piece.
        const float ll = gains_[LL].current, lr = gains_[LR].current;
        const float rl = gains_[RL].current, rr = gains_[RR].current;
        for (int32_t i = offset; i < end; ++i) {
            const float l = inL ? inL[i] : 0.0f;
            const float r = inR ? inR[i] : 0.0f;
            if (outL) outL[i] = ll * l + rl * r;
            if (outR) outR[i] = lr * l + rr * r;
        }
    }
}

zpDSP* createStereoPanTrim(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<StereoPanTrim>(parent, streamInfo);
}

} // namespace Rux::Vy

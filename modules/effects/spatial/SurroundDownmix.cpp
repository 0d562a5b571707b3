/*
 * Folds a six-channel bed (0/1 front pair, 2/3 rear pair, 4 centre, 5 LFE) into the front pair
 * under three switches. Eight glided values hold the two widths and six squared levels scaled by
 * the output gain. setParameter sets targets and raises ramping_; processPiece turns that flag
 * into per-frame increments. After processing, process clears the format flag of each path that
 * was folded in. prepare replays the parameters and snaps every value.
 */
#include "modules/effects/spatial/SurroundDownmix.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

namespace E = zpTypes::Effects;

const ParameterInfo kSurroundDownmixTable[] = {
    {0, "LevelL", 0, 1.0f, "Front Left Level", &E::levelTo0dB, "", 0, nullptr},
    {1, "LevelR", 0, 1.0f, "Front Right Level", &E::levelTo0dB, "", 0, nullptr},
    {2, "WidthLR", 0, 0.5f, "Front Width", &E::widthPercent, "", 0, nullptr},
    {3, "LevelLs", 0, 1.0f, "Rear Left Level", &E::levelTo0dB, "", 0, nullptr},
    {4, "LevelRs", 0, 1.0f, "Rear Right Level", &E::levelTo0dB, "", 0, nullptr},
    {5, "WidthLsRs", 0, 0.5f, "Rear Width", &E::widthPercent, "", 0, nullptr},
    {6, "DownmixLsRs", 0, 1.0f, "Rear Downmix", &E::onOff, "Mix Ls,Rs into L,R", 0, nullptr},
    {7, "LevelC", 0, 0.708f, "Center Level", &E::levelTo0dB, "", 0, nullptr},
    {8, "DownmixC", 0, 1.0f, "Center Downmix ", &E::onOff, "Mix C into L,R", 0, nullptr},
    {9, "LevelLFE", 0, 0.316f, "LFE Level", &E::levelTo0dB, "", 0, nullptr},
    {10, "DownmixLFE", 0, 1.0f, "LFE Downmix", &E::onOff, "Mix LFE into L,R", 0, nullptr},
    {11, "Output", 0, 0.5f, "Output", &E::cutBoost, "", 0, nullptr},
};

constexpr int32_t kSurroundDownmixRows = 12;

// Parameter index of each glided value.
constexpr int32_t kSurroundDownmixValueRow[SurroundDownmix::kValues] = {0, 1, 2, 3, 4, 5, 7, 9};

// Non-finite parameter values become 0.
float downmixFinite(float v) { return std::isfinite(v) ? v : 0.0f; }

} // namespace

SurroundDownmix::SurroundDownmix(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kSurroundDownmixTable, kSurroundDownmixRows, kSurroundDownmixRows);
    channels_.resize(preparedBlockSize_);
}

void SurroundDownmix::applyLevel(int32_t index) {
    for (int32_t v = 0; v < kValues; ++v) {
        // Only level slots fed by this row; the width slots are set directly in setParameter.
        if (kSurroundDownmixValueRow[v] != index || v == WidthFront || v == WidthRear) continue;
        const float x = downmixFinite(getParameter(index));
        // Level squared, then times output: the centre default 0.708 gives about 0.501 and the LFE
        // default 0.316 about 0.0999, at output 1.
        values_[v].setTarget(x * x * outputGain_.load(std::memory_order_relaxed));
    }
}

void SurroundDownmix::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = downmixFinite(getParameter(index));
    switch (index) {
        // 0.5 − v: the default 0.5 gives 0 and leaves the pair as is; 0 gives 0.5, turning both
        // into (l + r)/2; 1 gives −0.5, widening to 1.5l − 0.5r.
        case 2: values_[WidthFront].setTarget(0.5f - v); break;
        case 5: values_[WidthRear].setTarget(0.5f - v); break;
        case 6: downmixRear_.store(v >= 0.5f, std::memory_order_relaxed); break;
        case 8: downmixCentre_.store(v >= 0.5f, std::memory_order_relaxed); break;
        case 10: downmixLfe_.store(v >= 0.5f, std::memory_order_relaxed); break;
        case 11:
            // Output gain is e^(4.605(v − 0.5)): 1 at the default, about 0.1 at 0 and 10 at 1.
            outputGain_.store(std::exp(4.605f * (v - 0.5f)), std::memory_order_relaxed);
            // Every level target includes the output gain, so all level rows are recomputed.
            for (int32_t row : {0, 1, 3, 4, 7, 9}) applyLevel(row);
            break;
        default: applyLevel(index); break;
    }
    // Release pairs with the acquiring exchange in processPiece, which then sees the new targets.
    ramping_.store(true, std::memory_order_release);
}

bool SurroundDownmix::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    channels_.resize(preparedBlockSize_);
    replayParameters();
    for (SmoothedValue& v : values_) v.snap();
    return true;
}

int32_t SurroundDownmix::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    if (silenceGate(args.flags, args.numFrames, ramping_.load(std::memory_order_acquire), InFlight::KeepSilent))
        return 0;
    if (args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(args, offset, frames); });
    // Folded paths leave silence on their own channels, so their format bits are cleared after
    // processing.
    if (downmixLfe_.load(std::memory_order_relaxed)) *args.flags &= ~BlockFlags::Format6;
    if (downmixCentre_.load(std::memory_order_relaxed)) *args.flags &= ~BlockFlags::Format5;
    if (downmixRear_.load(std::memory_order_relaxed)) *args.flags &= ~BlockFlags::Format4;
    return 0;
}

void SurroundDownmix::processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames) {
    bool moving = false;
    // Targets become increments once per piece; if any value still moves, the flag is raised again
    // for the next piece or block.
    if (ramping_.exchange(false, std::memory_order_acq_rel)) {
        for (SmoothedValue& v : values_) moving |= v.beginBlock(smoothingStep);
        if (moving) ramping_.store(true, std::memory_order_release);
    } else {
        for (SmoothedValue& v : values_) v.increment = 0.0f;
    }
    const bool rear = downmixRear_.load(std::memory_order_relaxed);
    const bool centre = downmixCentre_.load(std::memory_order_relaxed);
    const bool lfe = downmixLfe_.load(std::memory_order_relaxed);
    const float* inL = channels_.input(args, 0, offset);
    const float* inR = channels_.input(args, 1, offset);
    const float* inLs = channels_.input(args, 2, offset);
    const float* inRs = channels_.input(args, 3, offset);
    const float* inC = channels_.input(args, 4, offset);
    const float* inE = channels_.input(args, 5, offset);
    float* outL = channels_.output(args, 0, offset);
    float* outR = channels_.output(args, 1, offset);
    float* outLs = channels_.output(args, 2, offset);
    float* outRs = channels_.output(args, 3, offset);
    float* outC = channels_.output(args, 4, offset);
    float* outE = channels_.output(args, 5, offset);
    float cur[kValues];
    float inc[kValues];
    for (int32_t v = 0; v < kValues; ++v) {
        cur[v] = values_[v].current;
        inc[v] = values_[v].increment;
    }
    const float mixC = centre ? 1.0f : 0.0f;
    const float mixE = lfe ? 1.0f : 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        if (moving)
            for (int32_t v = 0; v < kValues; ++v) cur[v] += inc[v];
        const float l = inL[i], r = inR[i], ls = inLs[i], rs = inRs[i];
        const float c = inC[i] * cur[GainC];
        const float e = inE[i] * cur[GainLfe];
        // Centre and LFE enter both front channels at full weight after their own gains.
        const float mix = mixC * c + mixE * e;
        // The width terms act on the raw pair, before the per-channel gains.
        const float d = (r - l) * cur[WidthFront];
        const float dr = (rs - ls) * cur[WidthRear];
        const float lsOut = (ls + dr) * cur[GainLs];
        const float rsOut = (rs - dr) * cur[GainRs];
        // A folded rear pair adds to its own front side and its outputs are zeroed; centre and LFE
        // are handled the same way.
        outL[i] = (l + d) * cur[GainL] + mix + (rear ? lsOut : 0.0f);
        outR[i] = (r - d) * cur[GainR] + mix + (rear ? rsOut : 0.0f);
        outLs[i] = rear ? 0.0f : lsOut;
        outRs[i] = rear ? 0.0f : rsOut;
        outC[i] = centre ? 0.0f : c;
        outE[i] = lfe ? 0.0f : e;
    }
    for (int32_t v = 0; v < kValues; ++v) values_[v].current = cur[v];
}

zpDSP* createSurroundDownmix(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SurroundDownmix>(parent, streamInfo);
}

} // namespace Rux::Vy

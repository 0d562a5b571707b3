/*
 * Adds a steady reference tone to the outputs. `setParameter` turns Reference and Note into a
 * phase increment and Level and On into a level target; both are atomics that `process` loads once
 * per block. `process` runs a phase ramp over −1..1, shapes it into a cubic or a cubic/sine blend,
 * and adds it on top of whatever the outputs already hold. `setData` with one id switches the tone
 * off.
 */
#include "modules/effects/pitch/TuningReference.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterType.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

// Concert pitch from 400 to 480 Hz in 1 Hz steps.
const zpParameterTypeInt kTuningReferenceHz("%d", "Hz", 400, 480, 1);
const zpParameterTypeNote kTuningReferenceNote("%s%d", "", 0, 127, 12);

// Four rows; On defaults to off, so the tone is silent until switched on.
const ParameterInfo kTuningReferenceTable[] = {
    {0, "Reference", 0, 0.5f, "Reference", &kTuningReferenceHz, "", 0, nullptr},
    {1, "Note", 0, 0.5433f, "Note", &kTuningReferenceNote, "", 0, nullptr},
    {2, "Level", 0, 0.5f, "Level", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
    {3, "On", 0, 0.0f, "Tone", &zpTypes::Effects::onOff, "", 0, nullptr},
};

// The only id `setData` accepts.
constexpr int32_t kTuningReferenceDisable = rux::fourCC("Vyzz");

} // namespace

TuningReference::TuningReference(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kTuningReferenceTable, 4, 4);
}

// Computes ref · 2^((note − 69)/12), since 0.0577... is ln2/12. The phase spans 2 per cycle, hence
// the factor 2: for example 440 Hz and note 69 at 48 kHz give 0.01833 per sample.
void TuningReference::updateIncrement() {
    const auto reference = static_cast<float>(kTuningReferenceHz.toStepIndex(getParameter(0)));
    const auto note = static_cast<float>(kTuningReferenceNote.toStepIndex(getParameter(1)));
    const float frequency = reference * std::exp((note - 69.0f) * 0.057762265f);
    increment_.store(2.0f * frequency * inverseSampleRate, std::memory_order_relaxed);
}

void TuningReference::updateLevel() {
    const float level = effectUnitValue(getParameter(2));
    // The level is squared and scaled by 1.3; On below 0.5 makes the target 0.
    levelTarget_.store(getParameter(3) >= 0.5f ? 1.3f * level * level : 0.0f, std::memory_order_relaxed);
}

void TuningReference::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    // Rows 0 and 1 change the pitch; every other row changes the level.
    if (index <= 1) updateIncrement();
    else updateLevel();
}

bool TuningReference::setData(int32_t id, const void*, int32_t) {
    if (id != kTuningReferenceDisable) return false;
    // Writes On = 0 through the base class, bypassing the override, then recomputes the level
    // target from it.
    if (totalCount_ > 3) zpDSP::setParameter(3, 0.0f);
    updateLevel();
    return true;
}

bool TuningReference::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    replayParameters();
    level_ = 0.0f;
    phase_ = 0.0f;
    return true;
}

int32_t TuningReference::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    const float target = levelTarget_.load(std::memory_order_relaxed);
    // With both the target and the current level near zero, nothing is added. OutputSilent is
    // cleared only when the input is not silent, so silence passes through.
    if (target + level_ < 1e-8f) {
        level_ = 0.0f;
        if (!(*args.flags & BlockFlags::InputSilent)) *args.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }
    const float inc = increment_.load(std::memory_order_relaxed);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    // A blend starts at increment 0.02 (1 % of the sample rate) and is full at 0.12 (6 %). For
    // example d = 0.5 gives share = 0.75.
    const bool blend = inc >= 0.02f;
    const float d = inc > 0.12f ? 1.0f : (inc - 0.02f) * 10.0f;
    const float share = d * (2.0f - d);
    const float pi = 3.14159265f;
    const int32_t end = args.offset + args.numFrames;
    for (int32_t i = args.offset; i < end; ++i) {
        phase_ += inc;
        // Wraps the phase back into −1..1.
        if (phase_ > 1.0f) phase_ -= 2.0f;
        // p − p³ peaks at 2/(3√3) ≈ 0.385, which is why the sine is scaled to 0.385: both shapes
        // then peak equally.
        const float e = phase_ - phase_ * phase_ * phase_;
        const float shape = blend ? share * (0.385f * std::sin(pi * phase_) - e) + e : e;
        const float y = shape * level_;
        // The level glides after the sample is formed, one smoothing step per sample.
        level_ += (target - level_) * smoothingStep;
        if (outL) outL[i] += y;
        if (outR) outR[i] += y;
    }
    // Snaps a decayed level to exactly zero so the early-out above takes over next block.
    if (target == 0.0f && level_ < 1e-8f) level_ = 0.0f;
    *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

// Factory used to build this module under a parent node.
zpDSP* createTuningReference(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TuningReference>(parent, streamInfo);
}

} // namespace Rux::Vy

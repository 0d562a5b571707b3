#pragma once
// Helpers of the delays' tests: modules by registered name, impulses played
// after the input fade-in, echo arrivals and peaks found in rendered audio,
// and the texts of a module's rows.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "framework/zpParameterType.h"
#include "modules/effects/EffectModuleTypes.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace rux::test::delays {

// The nine delays of the roster.
inline const char* const kDelayNames[] = {"FinalDelay",        "Delay",         "DynamicDelay",
                                          "DiffuserDelay",     "DiffusorDelayMKII", "MultiTapDelay",
                                          "MultiTapSurround",  "FilterTapDelay", "TapeDelay"};

inline EffectRig::CreateFunction createFunction(const char* name) {
    int32_t count = 0;
    const Rux::Vy::EffectModuleRosterEntry* roster = Rux::Vy::effectModuleRoster(&count);
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(roster[i].name, name) == 0) return roster[i].create;
    return nullptr;
}

template <class Module>
Module& moduleOf(EffectRig& rig) {
    return dynamic_cast<Module&>(*rig.module);
}

// A signal with one sample of the given heights at frame 0.
inline StereoSignal impulseSignal(size_t frames, float left = 1.0f, float right = 1.0f) {
    StereoSignal s(frames);
    if (frames > 0) {
        s.left[0] = left;
        s.right[0] = right;
    }
    return s;
}

// Renders `seconds` of silence (not flagged silent), so that the input fades
// and glides of a fresh module have settled.
inline void settle(EffectRig& rig, double seconds = 1.0) {
    rig.render(StereoSignal(static_cast<size_t>(seconds * rig.sampleRate)));
}

// Frame of the first sample at or after `from` whose magnitude exceeds
// threshold; -1 when there is none.
inline long firstAbove(std::span<const float> x, size_t from = 0, float threshold = 1.0e-4f) {
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return static_cast<long>(i);
    return -1;
}

// Frame of the largest magnitude within [from, to).
inline size_t peakFrame(std::span<const float> x, size_t from, size_t to) {
    to = std::min(to, x.size());
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

// Largest magnitude within [from, to).
inline float peakWithin(std::span<const float> x, size_t from, size_t to) {
    to = std::min(to, x.size());
    float best = 0.0f;
    for (size_t i = from; i < to; ++i) best = std::max(best, std::fabs(x[i]));
    return best;
}

// The value text of a row of a module at normalised x (at its stored value
// without x), and its unit text.
inline std::string rowText(zpDSP& module, int32_t row, float x) {
    const ParameterInfo* info = module.getParameterInfo(row);
    if (!info || !info->type) return "<no row>";
    char text[zpParameterType::kTextBufferSize] = {};
    info->type->getValueText(text, sizeof text, x);
    return text;
}

inline std::string rowText(zpDSP& module, int32_t row) { return rowText(module, row, module.getParameter(row)); }

inline std::string rowUnit(zpDSP& module, int32_t row, float x) {
    const ParameterInfo* info = module.getParameterInfo(row);
    if (!info || !info->type) return "<no row>";
    char text[zpParameterType::kTextBufferSize] = {};
    info->type->getUnitText(text, sizeof text, x);
    return text;
}

} // namespace rux::test::delays

#pragma once
// What the roster's rules share: the effect modules of the registry by
// index, and the peak of a stereo render over a stretch of frames.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "modules/effects/EffectModuleTypes.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace rux::test {

inline int32_t effectRosterSize() {
    int32_t count = 0;
    Rux::Vy::effectModuleRoster(&count);
    return count;
}

inline const Rux::Vy::EffectModuleRosterEntry& effectRosterEntry(int32_t index) {
    int32_t count = 0;
    return Rux::Vy::effectModuleRoster(&count)[index];
}

// The peak of both channels over frames from..to (infinity for a sample
// that is not finite).
inline float signalPeak(const StereoSignal& out, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, out.size());
    from = std::min(from, to);
    const auto part = [&](const std::vector<float>& x) { return std::span<const float>(x).subspan(from, to - from); };
    return static_cast<float>(std::max(peakMagnitude(part(out.left)), peakMagnitude(part(out.right))));
}

} // namespace rux::test

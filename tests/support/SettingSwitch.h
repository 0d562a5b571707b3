#pragma once
// The pieces of the roster's preset-change rule shared by the effect and
// synth rosters: seeded settings of every public row (each row at 0 or 1 a
// third of the time each, anywhere between otherwise: the ends are where
// faults sit), the seeded order the rows arrive in when a host spreads them
// over blocks, the bound a change must stay within and a setting's text
// for failure messages.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Random.h"

namespace rux::test {

using Setting = std::vector<float>;

inline Setting seededSetting(rux::platform::Random& random, int32_t rows) {
    Setting s(static_cast<size_t>(rows));
    for (float& v : s) {
        const int kind = random.next() % 3;
        v = kind == 0 ? 0.0f : kind == 1 ? 1.0f : random.nextUnit();
    }
    return s;
}

// The rows 0..rows-1 in a seeded order.
inline std::vector<int32_t> seededOrder(rux::platform::Random& random, int32_t rows) {
    std::vector<int32_t> order(static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) order[static_cast<size_t>(r)] = r;
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[static_cast<size_t>(random.next()) % i]);
    return order;
}

// How many rows arrive with each block so that a setting arrives within
// kMaxArrivalBlocks blocks: one, but for the largest modules.
inline constexpr size_t kMaxArrivalBlocks = 32;
inline size_t rowsPerBlock(int32_t rows) {
    return std::max<size_t>(1, (static_cast<size_t>(rows) + kMaxArrivalBlocks - 1) / kMaxArrivalBlocks);
}

// The loudest peak a render may reach between two changes, given the
// louder of the two settings held from prepare over the same frames: 12 dB
// above it (a peak below full scale counts as within), and no higher than
// +24 dBFS where both settings stay below that, but for 2 dB above the
// louder setting where that is already within 2 dB of +24 dBFS (a change
// between two loud settings, not a blast). The same 12 dB bound (with
// the same floor) holds a setting's first frames after prepare against its
// steady level.
inline constexpr float kSwitchRise = 3.98f;       // 12 dB
inline constexpr float kSwitchFloor = 1.0f;       // full scale
inline constexpr float kSwitchCeiling = 15.85f;   // +24 dBFS
inline constexpr float kSwitchNearCeiling = 1.259f;  // 2 dB
inline float switchBound(float louderHeld) {
    const float bound = std::max(kSwitchRise * louderHeld, kSwitchFloor);
    if (louderHeld > kSwitchCeiling) return bound;
    return std::max(std::min(bound, kSwitchCeiling), kSwitchNearCeiling * louderHeld);
}
inline float startBound(float steady) { return std::max(kSwitchRise * steady, kSwitchFloor); }

// Whether a list entry's renders, each "RATE/BLOCK/DRAW" (the rate in kHz
// as the test's name gives it) apart by spaces, name the render of a draw
// at a rate and block size; an entry naming none covers every render.
inline bool coversRender(const char* renders, float rate, int32_t block, uint32_t draw) {
    if (!renders) return true;
    const std::string at = " " + std::to_string(static_cast<int>(rate / 1000.0f)) + "/" + std::to_string(block) +
                           "/" + std::to_string(draw) + " ";
    return (" " + std::string(renders) + " ").find(at) != std::string::npos;
}

// The setting on the way from `from` to `to` after the first `arrived`
// rows of order have come.
inline Setting settingOnTheWay(const Setting& from, const Setting& to, const std::vector<int32_t>& order,
                               size_t arrived) {
    Setting s = from;
    for (size_t i = 0; i < arrived && i < order.size(); ++i)
        s[static_cast<size_t>(order[i])] = to[static_cast<size_t>(order[i])];
    return s;
}

inline double peakDbfs(float peak) { return 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-9)); }

// "0=1 1=0.25 ...", row=value, as the repros of a failure give them.
inline std::string describeSetting(const Setting& s) {
    std::string text;
    char value[48];
    for (size_t r = 0; r < s.size(); ++r) {
        std::snprintf(value, sizeof value, "%s%zu=%.7g", r ? " " : "", r, static_cast<double>(s[r]));
        text += value;
    }
    return text;
}

} // namespace rux::test

#pragma once
// The pan law of the surround panners: five loudspeakers taken as equally
// spaced on a circle (72 degrees apart), a position in turns of that circle
// and a weight curve under which two neighbouring speakers keep roughly
// constant power. Also the turns per quarter note of the panners' 16 synced
// LFO rates ("8/4" .. "16").

#include <cstdint>

namespace Rux::Vy {

inline constexpr int32_t kCirclePositions = 5;

// Turns per quarter note of the synced rates, in list order.
inline constexpr float kLfoSyncCyclesPerBeat[16] = {0.125f, 1.0f / 6.0f, 0.2f,  0.25f,       1.0f / 3.0f, 0.375f,
                                                    0.5f,   2.0f / 3.0f, 0.75f, 1.0f,        4.0f / 3.0f, 1.5f,
                                                    2.0f,   8.0f / 3.0f, 3.0f,  4.0f};

// Index of a normalised value into the synced-rate list: min(int(15 v + 0.5), 15),
// 0 for values below 0 or not a number.
int32_t lfoSyncIndex(float v);

// The LFO-rate curve of the panners in Hz: with u = v - 0.5, 1 + 1.98 u below
// the middle and 1 + (64.08 u^2 + 1.98) u above it (0.01, 1 and 10 Hz at 0,
// 0.5 and 1).
float panLfoRateHz(float v);

// Weight of a speaker at distance x (in fifths of a turn) from the position:
// 1 at 0, 0.7078 at +-0.5, 0 from +-1 on.
inline float panWeight(float x) {
    const float q = x * x;
    return q >= 1.0f ? 0.0f : q * (0.225f * q - 1.225f) + 1.0f;
}

// Gains of the five circle positions 0, 0.2, .., 0.8 of a turn for a source
// at position a (in turns, taken modulo one turn; 0 and negative integers
// count as one whole turn), scaled by gain. Every output carries 1e-15 more.
// A position that is not finite is taken as 0.
void circlePanGains(float a, float gain, float out[kCirclePositions]);

} // namespace Rux::Vy

#pragma once
// What the modulation effects share: a sample rate bounded to the range
// their line sizes and coefficients are made for, the tempo and the song
// position read safely from the stream, the synced-rate table, the LFO-rate
// law and stored values applied as finite normalised values.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

// LFO cycles per quarter note of the 16 synced rates "8/4" .. "16".
inline constexpr float kSyncCyclesPerBeat[16] = {0.125f, 1.0f / 6.0f, 0.2f, 0.25f, 1.0f / 3.0f, 0.375f,
                                                 0.5f,   2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
                                                 2.0f,   8.0f / 3.0f, 3.0f, 4.0f};

// A stored normalised value as the modules apply it: clamped to 0..1, and 0
// when it is not a number.
inline float unitValue(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Index into the synced-rate table: min(int(15 x + 0.5), 15).
inline int32_t syncRateIndex(float x) { return std::min(15, static_cast<int32_t>(15.0f * unitValue(x) + 0.5f)); }

// Step index of a choice list with steps + 1 entries.
inline int32_t choiceIndex(float x, int32_t steps) {
    return std::min(steps, static_cast<int32_t>(static_cast<float>(steps) * unitValue(x) + 0.5f));
}

// The LFO-rate law in Hz: 1 Hz at the middle, 0.01 at 0, 10 at 1.
inline float lfoRateHz(float x) {
    const float u = unitValue(x) - 0.5f;
    return u < 0.0f ? 1.0f + 1.98f * u : 1.0f + u * (1.98f + 64.08f * u * u);
}

// A squared value type's plain value, maximum x^2.
inline float squaredPlain(float x, float maximum) {
    const float v = unitValue(x);
    return maximum * v * v;
}

// An exponential value type's plain value, minimum (maximum / minimum)^x.
inline float expPlain(float x, float minimum, float maximum) {
    return minimum * std::pow(maximum / minimum, unitValue(x));
}

// fmod(|position| x factor + shift, 2) - 1: a song-locked LFO phase in [-1, 1).
inline float songLockedPhase(double position, double factor, double shift = 1.0) {
    return static_cast<float>(std::fmod(std::fabs(position) * factor + shift, 2.0) - 1.0);
}

class ModulationEffect : public EffectModule {
public:
    // Rates outside these bounds (or not finite) are taken at the nearest bound.
    static constexpr float kMinRate = 1000.0f;
    static constexpr float kMaxRate = 1000000.0f;

    ModulationEffect(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;

protected:
    // Quarter notes per sample at the stream's tempo (1..1000 BPM; 120 while
    // it is not a number).
    double quarterNotesPerSample() const;
    // The song position after the bar grid, in quarter notes (0 while the
    // stream has none or it is not finite).
    double gridPosition() const;

private:
    void boundRate();
};

} // namespace Rux::Vy

#pragma once
// Band-limited impulse accumulators: the engine's alias-free oscillators add
// a band-limited impulse, placed with sub-sample accuracy, into a small
// circular accumulator each time their waveform jumps (a saw wraps, a pulse
// edge passes, a sync reset, a sub-octave flips), and take one slot out per
// output sample, which they integrate (or use directly) to form the wave.
//
// Two sizes:
//  - BandLimitedImpulseBuffer: 16 slots, a linear-phase impulse
//    (kBandLimitedImpulseTable) that reaches the output about eight samples
//    after it was added; a unit impulse contributes 0.97512 to the running
//    sum, whatever its fraction.
//  - BandLimitedImpulseBuffer32: 32 slots, a minimum-phase impulse
//    (kMinimumPhaseImpulseTable) that reaches the output after about three
//    samples; a unit impulse contributes exactly 1.
//
// The fraction of an impulse is how far, in samples, the discontinuity lies
// before the sample about to be produced (a phase that ran past its
// threshold by d with an increment inc per sample: fraction = d / inc),
// 0..1; the tables are read at 64 sub-sample phases with linear
// interpolation between neighbouring phases. A fraction of 1 is the impulse
// of fraction 0 one whole sample later. Fractions outside 0..1 (and NaN) are
// taken as the nearest end, so no caller can read outside a table.
//
// The records are plain data embedded by value in their owners, which zero
// them to reset (clear()). Everything here runs on the audio thread, touches
// only the record and the constant tables, and allocates nothing.
//
// Users: the bass lines, SuperAnalog's ensemble oscillator and later the
// polysynth voices and the vocal model; effects too (the sample-rate
// reducer enters each new held step as an impulse of the step's height).
// An effect links rux_modules_synths_voice, owns one BandLimitedImpulseBuffer
// per channel, calls addBandLimitedImpulse(buffer, fraction, height) at each
// step and sums takeNextSample() once per output sample; the running sum
// then rises by 0.97512 of each step (the same impulse as the synths'), about
// eight samples after the step.

#include <cstdint>

namespace Rux::Vy {

// 16 taps x 64 phases of the linear-phase impulse and a zero guard entry
// (generated at build time by tools/impulsegen).
extern const float kBandLimitedImpulseTable[1025];
// 32 taps x 64 phases of the minimum-phase impulse and a zero guard entry.
extern const float kMinimumPhaseImpulseTable[2049];
// The same values phase by phase, for the adding loops: row j holds the taps
// of phase j side by side, row 64 is phase 0 one tap later (its last tap the
// guard entry).
extern const float kBandLimitedImpulseRows[65][16];
extern const float kMinimumPhaseImpulseRows[65][32];

// The sum of the 16 taps of any phase of kBandLimitedImpulseTable.
inline constexpr float kBandLimitedImpulseSum = 0.97512f;

template <int32_t Slots>
struct BandLimitedImpulseSlots {
    static constexpr int32_t kSlots = Slots;

    int32_t position;  // the slot read next, 0..Slots - 1
    float slots[Slots];

    void clear() {
        position = 0;
        for (float& s : slots) s = 0.0f;
    }
    // Reads the slot at the position, empties it and moves on by one.
    float takeNextSample() {
        const int32_t p = position & (Slots - 1);
        const float value = slots[p];
        slots[p] = 0.0f;
        position = (p + 1) & (Slots - 1);
        return value;
    }
};

// 68 bytes: int32 position and 16 float slots.
struct BandLimitedImpulseBuffer : BandLimitedImpulseSlots<16> {};
// 132 bytes: int32 position and 32 float slots.
struct BandLimitedImpulseBuffer32 : BandLimitedImpulseSlots<32> {};

static_assert(sizeof(BandLimitedImpulseBuffer) == 68, "int32 position and 16 float slots");
static_assert(sizeof(BandLimitedImpulseBuffer32) == 132, "int32 position and 32 float slots");

// Adds amplitude times the linear-phase impulse at the fraction: tap 0 into
// the slot at the position, tap k into slot (position + k) mod 16. The
// position does not change.
void addBandLimitedImpulse(BandLimitedImpulseBuffer& buffer, float fraction, float amplitude);
// The same with amplitude exactly 1.
void addBandLimitedUnitImpulse(BandLimitedImpulseBuffer& buffer, float fraction);
// The guarded entry: the fraction clamped to 0..1 (NaN as 0); amplitude
// exactly 1 takes the unit form, a magnitude of 0.001 or less is dropped,
// anything else is added as addBandLimitedImpulse.
void addClampedBandLimitedImpulse(BandLimitedImpulseBuffer& buffer, float fraction, float amplitude);
// The 32-slot form with the minimum-phase impulse.
void addBandLimitedImpulse32(BandLimitedImpulseBuffer32& buffer, float fraction, float amplitude);

} // namespace Rux::Vy

#pragma once
// The two band-limited impulses of the engine's impulse accumulators, as
// tables of 64 sub-sample phases per tap (entry 64 k + j is tap k at phase
// j / 64), designed in double precision.
//
// Linear phase, 16 taps (1,025 entries, the last a zero guard): the
// symmetric impulse centred between entries 511 and 512 whose energy above
// 0.6 of the sample rate is least among those that
//  - end in exactly 0 (entries 0 and 1023),
//  - sum to kLinearPhaseSum at every phase, and
//  - take the reference taps at phases 0 and 32 (kLinearReferencePhase0/32,
//    the taps that fix the impulse's shape: a low-pass at about 0.45 of the
//    sample rate, zero crossings near 1.1, 2.2, 3.3, 4.45 and 5.6 samples
//    from the centre, peak 0.908).
// Everything else (the other 62 phases) follows from the least-energy
// condition, a quadratic program solved exactly; a Kaiser-windowed sinc
// (cutoff 0.9 of the Nyquist frequency, beta 5) settles the directions the
// stopband energy leaves free.
//
// Minimum phase, 32 taps (2,049 entries, the last a zero guard): the real
// cepstrum of a Kaiser-windowed sinc (cutoff at the Nyquist frequency, beta
// 9.5, the window taken down to 0 at its ends, 30 samples) at 64-fold oversampling is folded onto positive quefrencies
// (FFT of 32,768 points), which gives the minimum-phase impulse with the same
// magnitude response; its first 32 taps are kept and each phase is scaled to
// sum to exactly 1.

#include <vector>

namespace impulsegen {

inline constexpr int kPhases = 64;
inline constexpr int kLinearTaps = 16;
inline constexpr int kMinimumTaps = 32;
inline constexpr double kLinearPhaseSum = 0.97512;

// Phase 0 (taps 0..15) and phase 32 of the linear-phase impulse.
extern const double kLinearReference0[kLinearTaps];
extern const double kLinearReference32[kLinearTaps];

// 1,025 values; entry 1024 is 0.
std::vector<double> linearPhaseImpulse();
// 2,049 values; entry 2048 is 0.
std::vector<double> minimumPhaseImpulse();

// What a table is made of, for tests and --dump: the largest magnitude of
// the 64-fold oversampled response above `fromCycles` (cycles per sample of
// the base rate), relative to its value at 0 Hz, in dB.
double stopbandPeakDb(const std::vector<double>& table, int taps, double fromCycles);

} // namespace impulsegen

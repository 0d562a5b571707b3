#include "modules/synths/voice/BandLimitedImpulse.h"

namespace Rux::Vy {

namespace {

constexpr int32_t kImpulsePhases = 64;

// Taps of one impulse at a fraction, added from the position on with the wrap
// split out of the loop. Phase 64 (fraction 1) is phase 0 of the next tap:
// the last tap reads the guard entry there, so the read stays in the table.
template <int32_t Slots, bool Unit>
inline void addImpulseTaps(BandLimitedImpulseSlots<Slots>& buffer, const float* table, float fraction,
                           float amplitude) {
    if (!(fraction > 0.0f)) fraction = 0.0f;  // also NaN
    if (fraction > 1.0f) fraction = 1.0f;
    const float scaled = fraction * static_cast<float>(kImpulsePhases);
    int32_t phase = static_cast<int32_t>(scaled);
    const float blend = scaled - static_cast<float>(phase);
    const int32_t start = buffer.position & (Slots - 1);
    float* slots = buffer.slots;
    if (phase >= kImpulsePhases) {
        // Whole-sample shift: tap k is tap k + 1 of phase 0, the last one 0.
        for (int32_t k = 0; k + 1 < Slots; ++k) {
            const float v = table[kImpulsePhases * (k + 1)];
            slots[(start + k) & (Slots - 1)] += Unit ? v : v * amplitude;
        }
        return;
    }
    const float* row = table + phase;
    auto tap = [&](int32_t k) {
        const float a = row[kImpulsePhases * k];
        const float b = row[kImpulsePhases * k + 1];
        const float v = a + (b - a) * blend;
        return Unit ? v : v * amplitude;
    };
    const int32_t first = Slots - start;  // taps before the wrap
    for (int32_t k = 0; k < first; ++k) slots[start + k] += tap(k);
    for (int32_t k = first; k < Slots; ++k) slots[k - first] += tap(k);
}

} // namespace

void addBandLimitedImpulse(BandLimitedImpulseBuffer& buffer, float fraction, float amplitude) {
    addImpulseTaps<16, false>(buffer, kBandLimitedImpulseTable, fraction, amplitude);
}

void addBandLimitedUnitImpulse(BandLimitedImpulseBuffer& buffer, float fraction) {
    addImpulseTaps<16, true>(buffer, kBandLimitedImpulseTable, fraction, 1.0f);
}

void addClampedBandLimitedImpulse(BandLimitedImpulseBuffer& buffer, float fraction, float amplitude) {
    if (!(fraction > 0.0f)) fraction = 0.0f;
    if (fraction > 1.0f) fraction = 1.0f;
    if (amplitude == 1.0f) {
        addBandLimitedUnitImpulse(buffer, fraction);
    } else if (amplitude > 0.001f || amplitude < -0.001f) {
        addBandLimitedImpulse(buffer, fraction, amplitude);
    }
}

void addBandLimitedImpulse32(BandLimitedImpulseBuffer32& buffer, float fraction, float amplitude) {
    addImpulseTaps<32, false>(buffer, kMinimumPhaseImpulseTable, fraction, amplitude);
}

} // namespace Rux::Vy

#include "modules/synths/voice/BandLimitedImpulse.h"

namespace Rux::Vy {

namespace {

constexpr int32_t kBandLimitedImpulsePhases = 64;

// Taps of one impulse at a fraction, added from the position on, wrapping.
// The rows hold each phase's taps side by side, so the interpolation between
// two phases runs over contiguous values; the taps are written twice in a
// row, so that slot j reads tap (j - position) mod Slots from one contiguous
// window and every slot is added in one pass. Phase 64 (fraction 1) is phase
// 0 one tap later: row 64, taken as it is.
template <int32_t Slots, bool Unit>
inline void addBandLimitedImpulseTaps(BandLimitedImpulseSlots<Slots>& buffer, const float (*rows)[Slots], float fraction,
                           float amplitude) {
    if (!(fraction > 0.0f)) fraction = 0.0f;  // also NaN
    if (fraction > 1.0f) fraction = 1.0f;
    const float scaled = fraction * static_cast<float>(kBandLimitedImpulsePhases);
    const int32_t phase = static_cast<int32_t>(scaled);
    const float blend = scaled - static_cast<float>(phase);
    alignas(64) float taps[2 * Slots];
    if (phase >= kBandLimitedImpulsePhases) {
        const float* row = rows[kBandLimitedImpulsePhases];
        for (int32_t k = 0; k < Slots; ++k) taps[k] = Unit ? row[k] : row[k] * amplitude;
    } else {
        const float* a = rows[phase];
        const float* b = rows[phase + 1];
        for (int32_t k = 0; k < Slots; ++k) {
            const float v = a[k] + (b[k] - a[k]) * blend;
            taps[k] = Unit ? v : v * amplitude;
        }
    }
    for (int32_t k = 0; k < Slots; ++k) taps[Slots + k] = taps[k];
    const float* rotated = taps + (Slots - (buffer.position & (Slots - 1)));
    float* slots = buffer.slots;
    for (int32_t j = 0; j < Slots; ++j) slots[j] += rotated[j];
}

} // namespace

void addBandLimitedImpulse(BandLimitedImpulseBuffer& buffer, float fraction, float amplitude) {
    addBandLimitedImpulseTaps<16, false>(buffer, kBandLimitedImpulseRows, fraction, amplitude);
}

void addBandLimitedUnitImpulse(BandLimitedImpulseBuffer& buffer, float fraction) {
    addBandLimitedImpulseTaps<16, true>(buffer, kBandLimitedImpulseRows, fraction, 1.0f);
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
    addBandLimitedImpulseTaps<32, false>(buffer, kMinimumPhaseImpulseRows, fraction, amplitude);
}

} // namespace Rux::Vy

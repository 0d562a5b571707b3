#pragma once
// The seven-saw ensemble oscillator of the large analogue synth's voices: a
// centre saw and six side saws detuned around it, built from band-limited
// impulses in one 32-slot accumulator and one leaky integrator.
//
// Each saw wraps at its own event times; every wrap adds an impulse of height
// a1 g + s + a0, where s flips sign at every event of that saw and g at
// every second one. With a0 = 1 and a1 = 0 only every second event of a saw
// carries height (a saw at half the event rate); a0 = 0 leaves alternating
// impulses (square waves); a1 adds a square an octave below. The side saw k
// runs with the period 1 + kDetune[k] x spread (in centre periods).
//
// The owner sets the amplitude fields (spread, baseHeight, alternateScale,
// dcTerm) and calls step once per output sample with the centre's phase
// increment (cycles per sample, above 0 and at most 0.5); several events in
// one sample are added in time order. A plain record: it fits a pool voice
// and allocates nothing.

#include <cstdint>

#include "modules/synths/voice/BandLimitedImpulse.h"

namespace Rux::Vy {

struct EnsembleSawOscillator {
    static constexpr int32_t kSideSaws = 6;
    static constexpr int32_t kCentre = 6;  // event index of the centre saw
    // Relative detune of each side saw per unit of spread.
    static constexpr float kDetune[kSideSaws] = {-0.2775f, 0.04995f, 0.17205f, -0.06105f, 0.2775f, -0.160025f};
    // Spreads up to this keep every side period positive (1 - 0.2775 x 2 > 0).
    static constexpr float kMaxSpread = 2.0f;

    BandLimitedImpulseBuffer32 buffer;
    float output;          // y, the integrator
    float spread;          // d, 0..kMaxSpread
    float baseHeight;      // a0
    float alternateScale;  // a1
    float dcTerm;          // c
    float time;            // t, in centre periods
    int32_t nextIndex;     // 0..5 a side saw, 6 the centre
    float nextTime;        // T
    float sideTimes[kSideSaws];
    float signs[kSideSaws + 1];
    float secondSigns[kSideSaws + 1];

    // The note start of the analogue synth: accumulator cleared, output -3,
    // dc term 0, time 1, the centre's wrap next at time 1, the side saws'
    // next events at the given times (0..1), signs and second signs 0.707 for
    // the side saws and 1 for the centre.
    void start(const float sideStartTimes[kSideSaws]);

    // One output sample at the centre's increment inc (cycles per sample).
    float step(float inc) {
        time += inc;
        if (time > nextTime) addEvents(inc);
        const float v = buffer.takeNextSample();
        output = output + v - (output + dcTerm) * inc;
        return output;
    }

    // The events that time has passed, earliest first (step's rare part).
    void addEvents(float inc);
};

} // namespace Rux::Vy

#pragma once
// Small filter records that modules embed by value and run from their own
// process loops: a peaking biquad, a fifth-order low-pass made of two allpass
// branches, the 90-degree phase network of the frequency shifter and the
// routing nodes of a state-variable filter. Set-up and reset only compute
// coefficients and clear state; none of them allocates.

#include <cstdint>

namespace Rux::Vy {

// Peaking biquad with a fixed Q of 0.8, standard sign convention:
//   y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2   (a1 == b1)
struct PeakingBiquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    // frequency in Hz, gain as a linear amplitude factor (1 = unity; 0 and
    // below, or not a number, count as unity). With reset the state is
    // cleared, otherwise it is kept.
    void setup(float frequency, float gain, float sampleRate, bool reset);

    float tick(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Fifth-order low-pass from two allpass branches (a warped half-band
// prototype with coefficients 0.1489 and 0.6017). Used by many modules and
// by the pitch analysis' decimator.
struct ParallelAllpassFilter {
    double x1 = 0, x2 = 0;
    double y1A = 0, y2A = 0;
    double y1B = 0, y2B = 0;
    double b = 0;  // branch-B first-order allpass output
    double alpha = 0;
    double k1A = 0, k2A = 0;
    double k1B = 0, k2B = 0;
    double bias = -1e-10;  // anti-denormal
    double prototypeA = 0.1489;
    double prototypeB = 0.6017;

    // Clears the histories and sets the cutoff to 0.5.
    void init();
    // Cutoff as a fraction of Nyquist, clamped to [0.0004, 0.999].
    void setCutoff(float cutoff);

    // One input sample in, one low-passed sample out.
    double tick(double x) {
        const double u = 0.5 * x + bias;
        const double yB = (y1B - x1) * k1B + x2 + (y2B - u) * k2B;
        const double yA = (y1A - x1) * k1A + x2 + (y2A - u) * k2A;
        b = (b - yB) * alpha + y1B;
        const double out = b + yA;
        y2B = y1B;
        y2A = y1A;
        y1B = yB;
        y1A = yA;
        x2 = x1;
        x1 = u;
        return out;
    }
};

// The frequency shifter's 90-degree phase network: two chains of six
// allpass sections. The shifter defines the roles of the sign constants and
// of the two words after them.
struct HilbertTransformer {
    float state[26] = {};
    float sign[4] = {};
    int32_t cleared[2] = {};
    float offset = 0.0f;  // anti-denormal
    float coeffA[6] = {};
    float coeffB[6] = {};

    void reset();
};

// A routing node of a state-variable filter. A reset node reads and writes
// its own zero sample, so an unwired node reads silence.
struct SvfNode {
    float* input = nullptr;
    float* output = nullptr;
    float zero = 0.0f;
    float state = 0.0f;

    void reset();
};

// Routing part of the state-variable filter used by the transient shaper
// and the diode clipper; owners wire the nodes to their own buffers after
// reset and store their own mode.
struct StateVariableFilter {
    int32_t mode = 1;
    float antiDenormal[2] = {1e-8f, 1e-8f};
    SvfNode nodes[8];

    void reset();
};

} // namespace Rux::Vy

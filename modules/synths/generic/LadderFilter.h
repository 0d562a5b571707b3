#pragma once
// One four-pole low-pass ladder with a soft-limited resonance path, as the
// sampler and the analogue synths run it per voice and channel: the
// coefficients follow the voice's cutoff and resonance once per control
// tick, the stages run per sample. A plain record (it lives in pool voices).

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

struct LadderFilter {
    float coefficient;
    float feedback;
    float previousInput;
    float stages[4];

    void clear() {
        previousInput = 0.0f;
        for (float& s : stages) s = 0.0f;
    }

    // Cutoff as an angular frequency per sample, resonance 0..1.
    void setCutoff(float omega, float resonance) {
        if (!std::isfinite(omega) || omega < 0.0f) omega = 0.0f;
        float a = 0.278f * omega;
        a = std::min(a * (0.426f * a + 1.0f), 0.99f);
        coefficient = ((1.0f - a) * 0.8f + 1.0f) * a;
        const float m = (a - 0.366f) * (a - 0.366f);
        const float r = std::clamp(std::isfinite(resonance) ? resonance : 0.0f, 0.0f, 1.0f);
        feedback = ((20.0f * m + 7.0f) * m + 2.5f) * 1.0576f * r * (1.0f - a);
    }

    // One sample; the output is the fourth stage.
    float step(float input) {
        const float u = std::clamp(stages[3] - input, -2.0f, 2.0f);
        float in = input - (u - u * u * u * (1.0f / 12.0f)) * feedback;
        float inPrevious = previousInput;
        previousInput = in;
        const float c = coefficient;
        for (float& s : stages) {
            const float old = s;
            s += c * (in + inPrevious - 2.0f * s);
            inPrevious = old;
            in = s;
        }
        return stages[3];
    }

    // The sampler's form: the input carries a 1e-8 offset against denormals.
    float process(float x) { return step(x + 1e-8f); }
};

} // namespace Rux::Vy

#pragma once
// Hard clipper at +-T whose output is the mean of the clipping curve over the
// segment from the previous input to the current one (first-order
// antiderivative anti-aliasing; half a sample of delay). The sign is handled
// by mirroring, so only the positive threshold enters the formulas.

namespace Rux::Vy {

struct AntialiasedClipper {
    float polarity = 1.0f;   // +1 or -1: the half-wave being worked in
    float previous = 0.0f;   // previous input times the polarity
    float threshold = 1.0f;  // clipping level, positive

    float process(float x) {
        const float T = threshold;
        if (polarity * x < 0.0f) {
            polarity = -polarity;
            // A previous value beyond the level is mirrored onto -T.
            previous = previous > T ? -T : -previous;
        }
        const float v = polarity * x;
        const float u = previous;
        float y;
        if (v < T) {
            y = u < T ? 0.5f * (u + v) : T - (T - v) * (T - v) / (2.0f * (u - v));
        } else {
            y = u < T ? T - (T - u) * (T - u) / (2.0f * (v - u)) : T;
        }
        previous = v;
        return polarity * y;
    }
};

} // namespace Rux::Vy

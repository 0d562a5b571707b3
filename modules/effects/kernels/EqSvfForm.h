#pragma once
// A biquad of the equalisers run as a trapezoidal state-variable filter:
// the same response as the transposed direct form of its five coefficients
// (b0 b1 b2 a1 a2, y = b0 x + s1, s1 = b1 x + a1 y + s2, s2 = b2 x + a2 y),
// but with states that stay in scale while the coefficients move. The
// direct form's states hold the filter's past in terms of its present
// poles: moved far under a narrow resonance (a bell at Q 10 taken from
// 437 Hz to 40 Hz), what they held is read as a ring of the new resonance
// many times louder than anything the filter passed. The states here are
// the band-pass and low-pass integrators of the analogue prototype, which
// keep their level whatever the frequency does.
//
// The form: g = tan(w / 2), k = 1 / Q of the poles (from the denominator);
// v3 = x - s2, v1 = (s1 + g v3) / (1 + g (g + k)), v2 = s2 + g v1,
// s1 = 2 v1 - s1, s2 = 2 v2 - s2, y = m0 x + m1 v1 + m2 v2, where the mix
// m0 m1 m2 gives the numerator. Computed in double from the float
// coefficients, so that the settled response is the direct form's own.

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

struct EqSvfCoefficients {
    double a1 = 1.0;  // 1 / (1 + g (g + k))
    double a2 = 0.0;  // g a1
    double a3 = 0.0;  // g a2
    double m0 = 1.0;
    double m1 = 0.0;
    double m2 = 0.0;
};

// The state-variable form of b0 b1 b2 a1 a2 (EqBand's signs). A denominator
// with a pole at or beyond DC or Nyquist is held just inside.
inline EqSvfCoefficients eqSvfOf(const float* c) {
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    const double atNyquist = std::max(1.0 + a1 - a2, 1e-12);  // A(z = -1)
    const double atDc = std::max(1.0 - a1 - a2, 1e-18);       // A(z = 1)
    const double n = 4.0 / atNyquist;                          // 1 + g k + g^2
    const double g2 = atDc / atNyquist;
    const double g = std::sqrt(g2);
    const double gk = 0.5 * n * (1.0 + a2);
    EqSvfCoefficients s;
    s.a1 = 1.0 / n;
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
    // The numerator scaled as the prototype's: n (b0 + b1 z^-1 + b2 z^-2).
    const double beta0 = n * b0, beta1 = n * b1, beta2 = n * b2;
    s.m0 = 0.25 * (beta0 - beta1 + beta2);
    s.m2 = (beta1 - s.m0 * 2.0 * (g2 - 1.0)) / (2.0 * g2);
    s.m1 = (beta0 - beta2 - 2.0 * s.m0 * gk) / (2.0 * g);
    return s;
}

// One sample through the form with states s[0], s[1].
inline double eqSvfTick(const EqSvfCoefficients& k, double* s, double x) {
    const double v3 = x - s[1];
    const double v1 = k.a1 * s[0] + k.a2 * v3;
    const double v2 = s[1] + k.a2 * s[0] + k.a3 * v3;
    s[0] = 2.0 * v1 - s[0];
    s[1] = 2.0 * v2 - s[1];
    return k.m0 * x + k.m1 * v1 + k.m2 * v2;
}

} // namespace Rux::Vy

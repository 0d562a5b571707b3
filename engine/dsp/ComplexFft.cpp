#include "engine/dsp/ComplexFft.h"

#include <cmath>
#include <utility>

namespace Rux::Vy {

namespace {

constexpr double kComplexFftPi = 3.14159265358979323846;

// atan2 with the quadrant rules of the phase change (0 for the origin).
float complexFftAngle(float re, float im) {
    if (re > 0.0f) return std::atan(im / re);
    if (re < 0.0f) {
        const float a = std::atan(im / re);
        return im >= 0.0f ? a + static_cast<float>(kComplexFftPi) : a - static_cast<float>(kComplexFftPi);
    }
    if (im > 0.0f) return static_cast<float>(kComplexFftPi / 2.0);
    if (im < 0.0f) return -static_cast<float>(kComplexFftPi / 2.0);
    return 0.0f;
}

void complexFftTurnPhases(float* data, int32_t n, const float* table, float scale, int32_t start) {
    const auto pi = static_cast<float>(kComplexFftPi);
    for (int32_t i = 0; i < n; i += 2) {
        if (i <= start) continue;
        const float re = data[i];
        const float im = data[i + 1];
        const float m = std::sqrt(re * re + im * im);
        float a = complexFftAngle(re, im) + scale * table[i];
        if (a > pi) a -= 2.0f * pi;
        if (a < -pi) a += 2.0f * pi;
        data[i] = m * std::cos(a);
        data[i + 1] = m * std::sin(a);
    }
}

} // namespace

void complexFft(float* data, int32_t n, bool inverse, const float* phaseTable, float phaseScale, int32_t phaseStart) {
    if (!data || n < 1 || (n & (n - 1)) != 0) return;
    if (inverse && phaseTable && phaseScale > 0.0f) complexFftTurnPhases(data, n, phaseTable, phaseScale, phaseStart);

    const int32_t floats = 2 * n;
    // Bit reversal over complex pairs.
    int32_t j = 0;
    for (int32_t i = 0; i < floats; i += 2) {
        if (j > i) {
            std::swap(data[i], data[j]);
            std::swap(data[i + 1], data[j + 1]);
        }
        int32_t m = n;
        while (m >= 2 && j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }

    // Danielson-Lanczos butterflies; twiddles by a double-precision rotation.
    const double sign = inverse ? 1.0 : -1.0;
    for (int32_t mmax = 2; mmax < floats; mmax *= 2) {
        const double theta = sign * 2.0 * kComplexFftPi / static_cast<double>(mmax);
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (int32_t m = 0; m < mmax; m += 2) {
            for (int32_t i = m; i < floats; i += 2 * mmax) {
                const int32_t k = i + mmax;
                const double tr = wr * data[k] - wi * data[k + 1];
                const double ti = wr * data[k + 1] + wi * data[k];
                const double xr = data[i];
                const double xi = data[i + 1];
                data[k] = static_cast<float>(xr - tr);
                data[k + 1] = static_cast<float>(xi - ti);
                data[i] = static_cast<float>(xr + tr);
                data[i + 1] = static_cast<float>(xi + ti);
            }
            const double nextWr = wr * c - wi * s;
            wi = wi * c + wr * s;
            wr = nextWr;
        }
    }
}

} // namespace Rux::Vy

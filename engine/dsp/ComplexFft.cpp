#include "engine/dsp/ComplexFft.h"

#include <cmath>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The forward twiddles of every stage up to mmax = kComplexFftTableTop,
// computed once with the same sine, cosine and rotation recurrence the
// transform uses (so the values are the same bit for bit); the inverse
// negates the imaginary parts. Stage mmax starts at entry mmax / 2 - 1.
constexpr int32_t kComplexFftTableTop = 4096;

struct ComplexFftTwiddles {
    double re[kComplexFftTableTop];
    double im[kComplexFftTableTop];

    ComplexFftTwiddles() {
        for (int32_t mmax = 2; mmax <= kComplexFftTableTop; mmax *= 2) {
            const double theta = -2.0 * kComplexFftPi / static_cast<double>(mmax);
            const double s = std::sin(theta);
            const double c = std::cos(theta);
            double wr = 1.0;
            double wi = 0.0;
            const int32_t base = mmax / 2 - 1;
            for (int32_t k = 0; k < mmax / 2; ++k) {
                re[base + k] = wr;
                im[base + k] = wi;
                const double nextWr = wr * c - wi * s;
                wi = wi * c + wr * s;
                wr = nextWr;
            }
        }
    }
};

const ComplexFftTwiddles kComplexFftTwiddles;

// One butterfly: x_i, x_k = x_i + w x_k, x_i - w x_k, in double precision
// with the results stored as floats.
inline void complexFftButterfly(float* data, int32_t i, int32_t k, double wr, double wi) {
#if defined(__SSE2__)
    // Both halves of a complex value at once; the same operations, in the
    // same order, as the scalar form below.
    __m128 raw = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + k)));
    const __m128d xk = _mm_cvtps_pd(raw);
    raw = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + i)));
    const __m128d xi = _mm_cvtps_pd(raw);
    const __m128d product = _mm_mul_pd(_mm_set1_pd(wr), xk);
    const __m128d crossed = _mm_mul_pd(_mm_shuffle_pd(xk, xk, 1), _mm_set_pd(wi, -wi));
    const __m128d t = _mm_add_pd(product, crossed);
    _mm_store_sd(reinterpret_cast<double*>(data + k), _mm_castps_pd(_mm_cvtpd_ps(_mm_sub_pd(xi, t))));
    _mm_store_sd(reinterpret_cast<double*>(data + i), _mm_castps_pd(_mm_cvtpd_ps(_mm_add_pd(xi, t))));
#else
    const double tr = wr * data[k] - wi * data[k + 1];
    const double ti = wr * data[k + 1] + wi * data[k];
    const double xr = data[i];
    const double xi = data[i + 1];
    data[k] = static_cast<float>(xr - tr);
    data[k + 1] = static_cast<float>(xi - ti);
    data[i] = static_cast<float>(xr + tr);
    data[i + 1] = static_cast<float>(xi + ti);
#endif
}

// One stage from the table: for each group start, the butterflies of the
// group with their twiddles in order.
void complexFftTableStage(float* data, int32_t floats, int32_t mmax, double sign) {
    const double* twr = kComplexFftTwiddles.re + (mmax / 2 - 1);
    const double* twi = kComplexFftTwiddles.im + (mmax / 2 - 1);
    for (int32_t start = 0; start < floats; start += 2 * mmax)
        for (int32_t m = 0; m < mmax; m += 2)
            complexFftButterfly(data, start + m, start + m + mmax, twr[m / 2], sign * twi[m / 2]);
}

#if defined(__x86_64__)
// The same stage two butterflies at a time where the processor has AVX
// (stages of four and more twiddles); the arithmetic is that of the scalar
// butterfly, in the same order (no fused multiply-add).
__attribute__((target("avx"))) void complexFftTableStageAvx(float* data, int32_t floats, int32_t mmax, double sign) {
    const double* twr = kComplexFftTwiddles.re + (mmax / 2 - 1);
    const double* twi = kComplexFftTwiddles.im + (mmax / 2 - 1);
    for (int32_t start = 0; start < floats; start += 2 * mmax) {
        for (int32_t m = 0; m < mmax; m += 4) {
            const int32_t i = start + m;
            const int32_t k = i + mmax;
            const double wr0 = twr[m / 2], wr1 = twr[m / 2 + 1];
            const double wi0 = sign * twi[m / 2], wi1 = sign * twi[m / 2 + 1];
            const __m256d xk = _mm256_cvtps_pd(_mm_loadu_ps(data + k));
            const __m256d xi = _mm256_cvtps_pd(_mm_loadu_ps(data + i));
            const __m256d product = _mm256_mul_pd(_mm256_set_pd(wr1, wr1, wr0, wr0), xk);
            const __m256d crossed = _mm256_mul_pd(_mm256_permute_pd(xk, 0x5), _mm256_set_pd(wi1, -wi1, wi0, -wi0));
            const __m256d t = _mm256_add_pd(product, crossed);
            _mm_storeu_ps(data + k, _mm256_cvtpd_ps(_mm256_sub_pd(xi, t)));
            _mm_storeu_ps(data + i, _mm256_cvtpd_ps(_mm256_add_pd(xi, t)));
        }
    }
}

const bool kComplexFftHasAvx = __builtin_cpu_supports("avx") != 0;
#endif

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

    // Danielson-Lanczos butterflies; twiddles by a double-precision rotation
    // (from the table for the stages it holds).
    const double sign = inverse ? 1.0 : -1.0;
    for (int32_t mmax = 2; mmax < floats; mmax *= 2) {
        if (mmax <= kComplexFftTableTop) {
#if defined(__x86_64__)
            if (mmax >= 4 && kComplexFftHasAvx) {
                complexFftTableStageAvx(data, floats, mmax, inverse ? -1.0 : 1.0);
                continue;
            }
#endif
            complexFftTableStage(data, floats, mmax, inverse ? -1.0 : 1.0);
            continue;
        }
        const double theta = sign * 2.0 * kComplexFftPi / static_cast<double>(mmax);
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (int32_t m = 0; m < mmax; m += 2) {
            for (int32_t i = m; i < floats; i += 2 * mmax) complexFftButterfly(data, i, i + mmax, wr, wi);
            const double nextWr = wr * c - wi * s;
            wi = wi * c + wr * s;
            wr = nextWr;
        }
    }
}

} // namespace Rux::Vy

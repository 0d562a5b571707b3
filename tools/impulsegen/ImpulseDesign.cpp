/*
 * Designs both impulse tables in double precision, using numeric tools kept local to this file: a
 * Bessel-series Kaiser window, a normalized sinc, a dense linear solver and a power-of-two FFT.
 * linearPhaseImpulse builds the optimality system of a weighted least-squares problem with
 * equality constraints over one half of the symmetric impulse, and solves it once.
 * minimumPhaseImpulse turns a windowed sinc into its minimum-phase counterpart through the real
 * cepstrum. stopbandPeakDb then measures either finished table by evaluating its oversampled
 * response directly.
 */
#include "tools/impulsegen/ImpulseDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace impulsegen {

// Tap 0 of phase 0 is entry 0, the end that the design forces to 0, so the first value here is
// 0.0.
const double kLinearReference0[kLinearTaps] = {0.0,       -0.006548, -0.015417, 0.026560,  -0.043300, 0.061997,
                                               -0.079669, 0.095150,  0.908135,  0.080568,  -0.073799, 0.059379,
                                               -0.042324, 0.026421,  -0.015745, -0.006290};
const double kLinearReference32[kLinearTaps] = {-0.001110, -0.015700, 0.006154,  0.003890,  -0.027171, 0.074059,
                                                -0.176901, 0.632411,  0.616601,  -0.178449, 0.076433,  -0.029198,
                                                0.005326,  0.005268,  -0.015459, -0.001029};

namespace {

constexpr double kPi = 3.14159265358979323846;

// Power series of I0, the sum over k of (x/2)^(2k) / (k!)^2. Each term is the previous one times
// (x / 2k)^2, and the loop stops once a term falls below 1e-18 of the sum or after 499 terms. At x
// = 0 every term is 0, giving 1.
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 500; ++k) {
        const double q = x / (2.0 * k);
        term *= q * q;
        sum += term;
        if (term < 1e-18 * sum) break;
    }
    return sum;
}

// Normalized sinc, zero at each nonzero integer; x = 0 returns the limit 1 in place of 0/0.
double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Kaiser window over |t| < half; zeroEnded scales it to reach exactly 0 at the ends.
double kaiser(double t, double half, double beta, bool zeroEnded) {
    const double r = t / half;
    if (std::fabs(r) >= 1.0) return 0.0;
    // Since I0(0) = 1, subtracting 1 when zeroEnded makes the window fall to 0 as r approaches ±1,
    // while the division keeps the centre (r = 0) at exactly 1.
    const double w = besselI0(beta * std::sqrt(1.0 - r * r));
    const double end = zeroEnded ? 1.0 : 0.0;
    return (w - end) / (besselI0(beta) - end);
}

// integral of cos(2 pi x f) df over [f0, f1]
double cosineIntegral(double x, double f0, double f1) {
    // x = 0 returns the limit of the sine form, which would otherwise divide by zero.
    if (x == 0.0) return f1 - f0;
    const double w = 2.0 * kPi * x;
    return (std::sin(w * f1) - std::sin(w * f0)) / w;
}

// Dense solve with partial pivoting (the system is small and solved once).
std::vector<double> solveDense(std::vector<double> a, std::vector<double> b, size_t n) {
    // a is row-major n x n, and both arguments are taken by value, so elimination works on the
    // caller's moved copies and the solution overwrites b. A column whose largest remaining entry
    // is exactly 0 throws.
    for (size_t i = 0; i < n; ++i) {
        size_t pivot = i;
        for (size_t r = i + 1; r < n; ++r)
            if (std::fabs(a[r * n + i]) > std::fabs(a[pivot * n + i])) pivot = r;
        if (a[pivot * n + i] == 0.0) throw std::runtime_error("singular design system");
        if (pivot != i) {
            for (size_t c = 0; c < n; ++c) std::swap(a[i * n + c], a[pivot * n + c]);
            std::swap(b[i], b[pivot]);
        }
        for (size_t r = i + 1; r < n; ++r) {
            const double f = a[r * n + i] / a[i * n + i];
            // Rows already zero in this column need no update.
            if (f == 0.0) continue;
            for (size_t c = i; c < n; ++c) a[r * n + c] -= f * a[i * n + c];
            b[r] -= f * b[i];
        }
    }
    // Back substitution with an unsigned index: i-- > 0 visits n-1 down to 0 and stops without
    // wrapping.
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t c = i + 1; c < n; ++c) s -= a[i * n + c] * b[c];
        b[i] = s / a[i * n + i];
    }
    return b;
}

using Complex = std::complex<double>;

// In-place radix-2 FFT; inverse scales by 1/n.
void fft(std::vector<Complex>& a, bool inverse) {
    const size_t n = a.size();
    // Bit-reversal permutation, where j walks the reversed binary count of i; n must be a power of
    // two, and the only size passed here is 32,768.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        // Forward uses e^(-2 pi i k / length) and inverse its conjugate; each pass merges blocks
        // of length/2 into blocks of length.
        const double angle = (inverse ? 2.0 : -2.0) * kPi / static_cast<double>(length);
        for (size_t k = 0; k < length / 2; ++k) {
            const Complex w = std::polar(1.0, angle * static_cast<double>(k));
            for (size_t i = 0; i < n; i += length) {
                const Complex u = a[i + k];
                const Complex v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
    if (inverse)
        for (Complex& x : a) x /= static_cast<double>(n);
}

} // namespace

std::vector<double> linearPhaseImpulse() {
    // Entry i lies at t = (i - 511.5) / 64 samples from the centre; by symmetry
    // the unknowns are the values at t_n = (n + 0.5) / 64, n = 0..510 (n = 511,
    // the two end entries, is 0).
    constexpr int kEntries = kLinearTaps * kPhases;  // 1024
    constexpr int kHalf = kEntries / 2;              // 512
    constexpr int kUnknowns = kHalf - 1;
    constexpr double kStopbandFrom = 0.6;            // cycles per sample
    constexpr double kTop = kPhases / 2.0;           // Nyquist of the oversampled grid
    constexpr double kPriorWeight = 1e-6;
    constexpr double kReferenceWeight = 1e4;
    constexpr int kSumConstraints = kPhases / 2;     // phase j and 63 - j sum alike
    // Mirrors an entry about 511.5. Entries 512 and 511 both give 0, 513 and 510 give 1, and the
    // end entries 1023 and 0 give 511, one past the last unknown, which is how they stay exactly
    // 0.
    auto unknownOf = [](int entry) { return entry >= kHalf ? entry - kHalf : kHalf - 1 - entry; };
    auto timeOf = [](int n) { return (n + 0.5) / kPhases; };

    // 543 rows: the 511 unknowns, then one Lagrange multiplier per sum constraint.
    const size_t size = kUnknowns + kSumConstraints;
    std::vector<double> a(size * size, 0.0), b(size, 0.0);
    // Stopband energy of H(f) = sum_n 2 a_n cos(2 pi f t_n) over [0.6, 32].
    for (int m = 0; m < kUnknowns; ++m)
        for (int n = 0; n < kUnknowns; ++n) {
            const double tm = timeOf(m), tn = timeOf(n);
            // The product of the cosines at t_m and t_n splits into cosines of tm - tn and tm +
            // tn. The factor kPhases only scales this term against the prior and reference
            // weights.
            a[m * size + n] = 2.0 * kPhases *
                              (cosineIntegral(tm - tn, kStopbandFrom, kTop) + cosineIntegral(tm + tn, kStopbandFrom, kTop));
        }
    // The windowed sinc where nothing else decides.
    for (int n = 0; n < kUnknowns; ++n) {
        const double t = timeOf(n);
        // Window half-width 512/64 - 0.5/64 = 7.9921875 samples, the time of the end entries, so
        // the prior reaches 0 exactly where the table is forced to 0.
        const double prior = 0.9 * sinc(0.9 * t) * kaiser(t, kHalf / double(kPhases) - 0.5 / kPhases, 5.0, true);
        // A weight of 1e-6 barely moves the stopband optimum, but it keeps the system definite
        // along directions the stopband integral leaves unpenalized.
        a[n * size + n] += kPriorWeight;
        b[n] += kPriorWeight * prior;
    }
    // The reference taps (phase 0 tap 0 is the zero end).
    for (int k = 0; k < kLinearTaps; ++k) {
        for (int phase : {0, 32}) {
            const int n = unknownOf(kPhases * k + phase);
            if (n >= kUnknowns) continue;
            // Reference taps are a heavy penalty (weight 1e4), not exact constraints. Through the
            // mirror, phase 0 also fixes phase 63 and phase 32 fixes phase 31.
            a[n * size + n] += kReferenceWeight;
            b[n] += kReferenceWeight * (phase == 0 ? kLinearReference0[k] : kLinearReference32[k]);
        }
    }
    // Every phase sums to kLinearPhaseSum (Lagrange rows).
    for (int j = 0; j < kSumConstraints; ++j) {
        const size_t row = kUnknowns + j;
        for (int k = 0; k < kLinearTaps; ++k) {
            // Phase j's taps mirror onto phase 63 - j, so constraining phases 0..31 covers all 64;
            // a tap at an end entry is 0 and is skipped.
            const int n = unknownOf(kPhases * k + j);
            if (n >= kUnknowns) continue;
            a[row * size + n] += 1.0;
            // Written into both the row and the column so the system stays symmetric.
            a[n * size + row] += 1.0;
        }
        b[row] = kLinearPhaseSum;
    }
    const std::vector<double> x = solveDense(std::move(a), std::move(b), size);
    // One extra 0 entry past 1023 serves as the guard.
    std::vector<double> table(kEntries + 1, 0.0);
    for (int i = 0; i < kEntries; ++i) {
        const int n = unknownOf(i);
        table[i] = n < kUnknowns ? x[n] : 0.0;
    }
    return table;
}

std::vector<double> minimumPhaseImpulse() {
    constexpr int kEntries = kMinimumTaps * kPhases;  // 2048
    constexpr size_t kFftSize = static_cast<size_t>(kEntries) * 16;
    constexpr double kCutoff = 1.0;      // of the Nyquist frequency
    constexpr double kBeta = 9.5;
    // 1,920 entries (30 samples). middle is 959.5, so t spans ±14.99 samples, and the window's
    // half-width equals the end times, which puts both ends at exactly 0.
    constexpr int kPrototype = 30 * kPhases;  // 30 samples
    std::vector<Complex> x(kFftSize, 0.0);
    const double middle = (kPrototype - 1) / 2.0;
    for (int i = 0; i < kPrototype; ++i) {
        const double t = (i - middle) / kPhases;
        x[i] = kCutoff * sinc(kCutoff * t) * kaiser(t, middle / kPhases, kBeta, true);
    }
    // Real cepstrum of the magnitude, folded onto the positive quefrencies.
    fft(x, false);
    // The 1e-300 floor keeps the logarithm finite at exact spectral zeros.
    for (Complex& v : x) v = std::log(std::max(std::abs(v), 1e-300));
    fft(x, true);
    // Doubling quefrencies 1 .. N/2-1, keeping 0 and N/2, and zeroing the rest gives the log
    // spectrum of the minimum-phase sequence with the same magnitude.
    for (size_t n = 1; n < kFftSize / 2; ++n) x[n] *= 2.0;
    for (size_t n = kFftSize / 2 + 1; n < kFftSize; ++n) x[n] = 0.0;
    fft(x, false);
    for (Complex& v : x) v = std::exp(v);
    fft(x, true);

    std::vector<double> table(kEntries + 1, 0.0);
    // Only the first 2,048 samples of the 32,768-point result are kept; the last entry stays 0 as
    // the guard.
    for (int i = 0; i < kEntries; ++i) table[i] = x[static_cast<size_t>(i)].real();
    for (int j = 0; j < kPhases; ++j) {
        double sum = 0.0;
        // Each phase j is divided by its own sum over its 32 taps, so every phase sums to 1
        // whatever the prototype's overall scale.
        for (int k = 0; k < kMinimumTaps; ++k) sum += table[kPhases * k + j];
        for (int k = 0; k < kMinimumTaps; ++k) table[kPhases * k + j] /= sum;
    }
    return table;
}

double stopbandPeakDb(const std::vector<double>& table, int taps, double fromCycles) {
    const int entries = taps * kPhases;
    auto magnitude = [&](double f) {
        // f is in cycles per base-rate sample and entries are 1/64 sample apart, so each entry
        // turns by 2 pi f / 64; at f = 32 the step is -1. The guard entry is not summed.
        const Complex step = std::polar(1.0, -2.0 * kPi * f / kPhases);
        Complex rotation = 1.0, sum = 0.0;
        for (int i = 0; i < entries; ++i) {
            sum += table[static_cast<size_t>(i)] * rotation;
            rotation *= step;
        }
        return std::abs(sum);
    };
    const double dc = magnitude(0.0);
    double peak = 0.0;
    // Scans in steps of 0.01 cycles from fromCycles up to 32, the Nyquist frequency of the
    // oversampled grid.
    for (double f = fromCycles; f <= kPhases / 2.0; f += 0.01) peak = std::max(peak, magnitude(f));
    return 20.0 * std::log10(peak / dc);
}

} // namespace impulsegen

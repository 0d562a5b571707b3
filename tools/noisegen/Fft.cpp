/*
 * A mixed-radix FFT for any length n. The constructor factors n into radices (4 first, then 2, 3,
 * 5 and 7, then odd trial divisors from 11), stores each as a pair of radix and remaining length,
 * and precomputes the n twiddles W_n^k. forward and inverse run the recursive decimation-in-time
 * work over that list: it recurses to the leaves, and each level combines its p sub-transforms
 * with a fixed butterfly, or with a direct DFT for primes of 11 and up. Results pass through the
 * out_ and scratch_ members, which every call on the object shares.
 */
#include "tools/noisegen/Fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace noisegen {

Fft::Fft(size_t n) : n_(n) {
    if (n == 0) throw std::invalid_argument("FFT length 0");
    // Radix 4 first (cheapest per output), then 2, 3, 5, 7 and any other prime.
    size_t rest = n;
    size_t largest = 1;
    // Example n = 12: 4 divides and gives the pair (4, 3), 2 does not divide 3, and 3 gives (3,
    // 1), so factors_ is {4, 3, 3, 1}.
    for (size_t p : {size_t{4}, size_t{2}, size_t{3}, size_t{5}, size_t{7}}) {
        while (rest % p == 0) {
            rest /= p;
            factors_.push_back(p);
            factors_.push_back(rest);
        }
    }
    // With 2, 3, 5 and 7 already removed, only primes of 11 or more can divide here, and odd
    // composites such as 15 never do. largest records the biggest such prime for the generic
    // butterfly's scratch space.
    for (size_t p = 11; rest > 1; p += 2) {
        while (rest % p == 0) {
            rest /= p;
            factors_.push_back(p);
            factors_.push_back(rest);
            largest = p;
        }
    }
    // n == 1 yields no factor, so a single (1, 1) pair keeps factors_ non-empty; transform returns
    // before using it.
    if (factors_.empty()) { // n == 1
        factors_.push_back(1);
        factors_.push_back(1);
    }
    twiddles_.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        twiddles_[k] = Complex(std::cos(angle), std::sin(angle));
    }
    // butterflyGeneric needs p roots plus p inputs, so twice the largest generic prime, and never
    // less than 14.
    scratch_.resize(2 * std::max<size_t>(largest, 7));
    out_.resize(n);
}

void Fft::forward(std::vector<Complex>& data) const {
    if (data.size() != n_) throw std::invalid_argument("FFT length mismatch");
    transform(data);
}

void Fft::inverse(std::vector<Complex>& data) const {
    if (data.size() != n_) throw std::invalid_argument("FFT length mismatch");
    // conj(F(conj(X))) / n is the inverse transform.
    for (Complex& c : data) c = std::conj(c);
    transform(data);
    const double scale = 1.0 / static_cast<double>(n_);
    for (Complex& c : data) c = std::conj(c) * scale;
}

void Fft::transform(std::vector<Complex>& data) const {
    // A length-1 transform is its own input.
    if (n_ == 1) return;
    work(out_.data(), data.data(), 1, factors_.data());
    // The swap returns the result without copying, and data's old storage, also n long, becomes
    // out_ for the next call.
    data.swap(out_);
}

// Decimation in time: the p sub-transforms of length m (inputs p*stride apart)
// are written one after the other into out, then combined by radix-p
// butterflies whose twiddles are W_n^(q*k), n = p*m.
void Fft::work(Complex* out, const Complex* in, size_t stride, const size_t* factors) const {
    const size_t p = factors[0];
    const size_t m = factors[1];
    // At a leaf the p inputs, stride apart, are copied in order. Deeper levels recurse with stride
    // times p, so each sub-transform sees every p-th input.
    if (m == 1) {
        for (size_t q = 0; q < p; ++q) out[q] = in[q * stride];
    } else {
        for (size_t q = 0; q < p; ++q) work(out + q * m, in + q * stride, stride * p, factors + 2);
    }
    // stride x p x m equals n at every level (1 x n at the top), so twiddle index q k stride is
    // W_(p m)^(q k), the twiddle for this level's length.
    switch (p) {
    case 2: butterfly2(out, stride, m); break;
    case 3: butterfly3(out, stride, m); break;
    case 4: butterfly4(out, stride, m); break;
    case 5: butterfly5(out, stride, m); break;
    case 7: butterfly7(out, stride, m); break;
    default: butterflyGeneric(out, stride, m, p); break;
    }
}

// The butterflies work on plain pairs of doubles: std::complex temporaries
// are kept in memory by instrumented (sanitizer) builds, which made them
// several times slower. std::complex<double> is laid out as double[2].
namespace {

struct Cx {
    double re, im;
};

// Reads element i of a complex array as two doubles; store writes one back the same way.
inline Cx load(const Complex* base, size_t i) {
    const double* p = reinterpret_cast<const double*>(base + i);
    return {p[0], p[1]};
}
inline void store(Complex* base, size_t i, Cx v) {
    double* p = reinterpret_cast<double*>(base + i);
    p[0] = v.re;
    p[1] = v.im;
}
inline Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx operator*(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Cx operator*(double s, Cx a) { return {s * a.re, s * a.im}; }
// Multiplication by -i.
inline Cx timesMinusI(Cx a) { return {a.im, -a.re}; }

} // namespace

void Fft::butterfly2(Complex* out, size_t stride, size_t m) const {
    const Complex* tw = twiddles_.data();
    for (size_t k = 0; k < m; ++k) {
        const Cx a0 = load(out, k);
        const Cx t = load(out, k + m) * load(tw, k * stride);
        store(out, k, a0 + t);
        store(out, k + m, a0 - t);
    }
}

void Fft::butterfly3(Complex* out, size_t stride, size_t m) const {
    const Complex* tw = twiddles_.data();
    const double s60 = std::sqrt(3.0) / 2.0;
    for (size_t k = 0; k < m; ++k) {
        const Cx a0 = load(out, k);
        const Cx a1 = load(out, k + m) * load(tw, k * stride);
        const Cx a2 = load(out, k + 2 * m) * load(tw, 2 * k * stride);
        const Cx sum = a1 + a2;
        // With w = e^(-2 pi i / 3), outputs 1 and 2 are a0 - (a1 + a2)/2 ∓ i (√3/2)(a1 - a2); mid
        // and rot are the two parts.
        const Cx rot = s60 * timesMinusI(a1 - a2);
        const Cx mid = a0 - 0.5 * sum;
        store(out, k, a0 + sum);
        store(out, k + m, mid + rot);
        store(out, k + 2 * m, mid - rot);
    }
}

void Fft::butterfly4(Complex* out, size_t stride, size_t m) const {
    const Complex* tw = twiddles_.data();
    for (size_t k = 0; k < m; ++k) {
        const Cx a0 = load(out, k);
        const Cx a1 = load(out, k + m) * load(tw, k * stride);
        const Cx a2 = load(out, k + 2 * m) * load(tw, 2 * k * stride);
        const Cx a3 = load(out, k + 3 * m) * load(tw, 3 * k * stride);
        const Cx s02 = a0 + a2, d02 = a0 - a2;
        const Cx s13 = a1 + a3;
        // Output 1 is a0 - i a1 - a2 + i a3 = d02 - i (a1 - a3); output 3 takes the opposite sign.
        const Cx d13 = timesMinusI(a1 - a3);
        store(out, k, s02 + s13);
        store(out, k + m, d02 + d13);
        store(out, k + 2 * m, s02 - s13);
        store(out, k + 3 * m, d02 - d13);
    }
}

void Fft::butterfly5(Complex* out, size_t stride, size_t m) const {
    const Complex* tw = twiddles_.data();
    const double c1 = std::cos(2.0 * std::numbers::pi / 5.0), s1 = std::sin(2.0 * std::numbers::pi / 5.0);
    const double c2 = std::cos(4.0 * std::numbers::pi / 5.0), s2 = std::sin(4.0 * std::numbers::pi / 5.0);
    for (size_t k = 0; k < m; ++k) {
        const Cx a0 = load(out, k);
        const Cx a1 = load(out, k + m) * load(tw, k * stride);
        const Cx a2 = load(out, k + 2 * m) * load(tw, 2 * k * stride);
        const Cx a3 = load(out, k + 3 * m) * load(tw, 3 * k * stride);
        const Cx a4 = load(out, k + 4 * m) * load(tw, 4 * k * stride);
        // Powers 1 and 4 of w = e^(-2 pi i / 5) are conjugates, as are 2 and 3, so the sums meet
        // cosines and the differences meet sines. For output 2, a2 and a3 take w^4 and w^6 = w,
        // whose sines give the minus sign in i2.
        const Cx s14 = a1 + a4, d14 = a1 - a4;
        const Cx s23 = a2 + a3, d23 = a2 - a3;
        const Cx r1 = a0 + c1 * s14 + c2 * s23;
        const Cx i1 = timesMinusI(s1 * d14 + s2 * d23);
        const Cx r2 = a0 + c2 * s14 + c1 * s23;
        const Cx i2 = timesMinusI(s2 * d14 - s1 * d23);
        store(out, k, a0 + s14 + s23);
        store(out, k + m, r1 + i1);
        store(out, k + 4 * m, r1 - i1);
        store(out, k + 2 * m, r2 + i2);
        store(out, k + 3 * m, r2 - i2);
    }
}

// Pairs inputs j and 7-j: their sum meets the cosines, their difference the
// sines, which halves the multiplications of a plain 7-point DFT.
void Fft::butterfly7(Complex* out, size_t stride, size_t m) const {
    const Complex* tw = twiddles_.data();
    const double t = 2.0 * std::numbers::pi / 7.0;
    const double c1 = std::cos(t), c2 = std::cos(2.0 * t), c3 = std::cos(3.0 * t);
    const double s1 = std::sin(t), s2 = std::sin(2.0 * t), s3 = std::sin(3.0 * t);
    for (size_t k = 0; k < m; ++k) {
        const Cx a0 = load(out, k);
        const Cx a1 = load(out, k + m) * load(tw, k * stride);
        const Cx a2 = load(out, k + 2 * m) * load(tw, 2 * k * stride);
        const Cx a3 = load(out, k + 3 * m) * load(tw, 3 * k * stride);
        const Cx a4 = load(out, k + 4 * m) * load(tw, 4 * k * stride);
        const Cx a5 = load(out, k + 5 * m) * load(tw, 5 * k * stride);
        const Cx a6 = load(out, k + 6 * m) * load(tw, 6 * k * stride);
        const Cx s16 = a1 + a6, d16 = a1 - a6;
        const Cx s25 = a2 + a5, d25 = a2 - a5;
        const Cx s34 = a3 + a4, d34 = a3 - a4;
        // Output u takes cos and sin of 2 pi u j / 7, with u j mod 7 folded to 1..3.
        const Cx r1 = a0 + c1 * s16 + c2 * s25 + c3 * s34;
        const Cx i1 = timesMinusI(s1 * d16 + s2 * d25 + s3 * d34);
        const Cx r2 = a0 + c2 * s16 + c3 * s25 + c1 * s34;
        // For u = 2, input 3 lands on 6 ≡ -1 mod 7, so s34 takes c1 and d34 takes -s1.
        const Cx i2 = timesMinusI(s2 * d16 - s3 * d25 - s1 * d34);
        const Cx r3 = a0 + c3 * s16 + c1 * s25 + c2 * s34;
        const Cx i3 = timesMinusI(s3 * d16 - s1 * d25 + s2 * d34);
        // All seven inputs at k + q m are loaded before any output at k is stored, which lets the
        // block update in place.
        store(out, k, a0 + s16 + s25 + s34);
        store(out, k + m, r1 + i1);
        store(out, k + 6 * m, r1 - i1);
        store(out, k + 2 * m, r2 + i2);
        store(out, k + 5 * m, r2 - i2);
        store(out, k + 3 * m, r3 + i3);
        store(out, k + 4 * m, r3 - i3);
    }
}

void Fft::butterflyGeneric(Complex* out, size_t stride, size_t m, size_t p) const {
    // scratch holds the p-th roots of unity, then the twiddled inputs.
    Complex* roots = scratch_.data();
    Complex* a = scratch_.data() + p;
    // roots[j] = W_n^(j n / p) = W_p^j, the p-th roots of unity.
    for (size_t j = 0; j < p; ++j) roots[j] = twiddles_[j * (n_ / p)];
    for (size_t k = 0; k < m; ++k) {
        // The inputs are copied to scratch first because the outputs at k + u m overwrite the
        // slots they are read from.
        a[0] = out[k];
        for (size_t q = 1; q < p; ++q) a[q] = out[k + q * m] * twiddles_[q * k * stride];
        for (size_t u = 0; u < p; ++u) {
            Complex sum = a[0];
            size_t j = 0;
            // j tracks u q mod p by repeated addition, so no multiply or modulo is needed; the
            // sums cost p^2 complex products per k.
            for (size_t q = 1; q < p; ++q) {
                j += u;
                if (j >= p) j -= p;
                sum += a[q] * roots[j];
            }
            out[k + u * m] = sum;
        }
    }
}

} // namespace noisegen

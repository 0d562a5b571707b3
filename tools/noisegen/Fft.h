#pragma once
// Complex FFT of any length whose prime factors are small (2, 3, 5, 7 are
// fast; other factors work through a generic butterfly). The noise loops are
// 176400 = 2^4 * 3^2 * 5^2 * 7^2 samples long, which a power-of-two FFT cannot
// transform without breaking the periodicity.

#include <complex>
#include <cstddef>
#include <vector>

namespace noisegen {

using Complex = std::complex<double>;

// Keeps work buffers: one object must not transform on two threads at once.
class Fft {
public:
    explicit Fft(size_t n);

    size_t size() const { return n_; }

    // X[k] = sum x[j] e^(-2 pi i jk/n), in place.
    void forward(std::vector<Complex>& data) const;
    // x[j] = (1/n) sum X[k] e^(+2 pi i jk/n), in place.
    void inverse(std::vector<Complex>& data) const;

private:
    void transform(std::vector<Complex>& data) const;
    void work(Complex* out, const Complex* in, size_t stride, const size_t* factors) const;
    void butterfly2(Complex* out, size_t stride, size_t m) const;
    void butterfly3(Complex* out, size_t stride, size_t m) const;
    void butterfly4(Complex* out, size_t stride, size_t m) const;
    void butterfly5(Complex* out, size_t stride, size_t m) const;
    void butterfly7(Complex* out, size_t stride, size_t m) const;
    void butterflyGeneric(Complex* out, size_t stride, size_t m, size_t p) const;

    size_t n_;
    std::vector<size_t> factors_;     // pairs (radix p, remaining length m)
    std::vector<Complex> twiddles_;   // e^(-2 pi i k/n)
    mutable std::vector<Complex> scratch_;
    mutable std::vector<Complex> out_;
};

} // namespace noisegen

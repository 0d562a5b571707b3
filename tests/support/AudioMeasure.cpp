#include "tests/support/AudioMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <numbers>

namespace rux::test {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

size_t nextPowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// In-place iterative radix-2 FFT; data.size() must be a power of two.
void fft(std::vector<Complex>& data) {
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -kTwoPi / static_cast<double>(len);
        for (size_t start = 0; start < n; start += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                // Twiddles computed directly rather than by repeated
                // multiplication, which drifts for long transforms.
                const Complex w = std::polar(1.0, angle * static_cast<double>(k));
                const Complex u = data[start + k];
                const Complex v = data[start + k + len / 2] * w;
                data[start + k] = u + v;
                data[start + k + len / 2] = u - v;
            }
        }
    }
}

// Hann window over n samples, sampled at sample centres so that no sample gets
// weight zero and the weights sum to n/2 (exactly 1 for n == 1).
double hann(size_t i, size_t n) {
    return 0.5 - 0.5 * std::cos(kTwoPi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
}

double windowSum(size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += hann(i, n);
    return sum;
}

// Offset of a peak from its centre sample, from a parabola through three points.
double parabolicOffset(double left, double centre, double right) {
    const double denominator = left - 2.0 * centre + right;
    if (denominator == 0.0) return 0.0;
    return std::clamp(0.5 * (left - right) / denominator, -0.5, 0.5);
}

struct Peak {
    double frequency = 0.0;
    double magnitude = 0.0;
};

// Strongest local maximum within [minHz, maxHz], its frequency
// refined by a parabola through the log magnitudes (the log of a Hann main
// lobe is close to a parabola). A zero Peak if there is none.
Peak strongestPeak(const Spectrum& s, double minHz, double maxHz) {
    const double binWidth = s.sampleRate / static_cast<double>(s.fftSize);
    const double last = static_cast<double>(s.binCount() - 2);
    const size_t first = static_cast<size_t>(std::clamp(std::ceil(minHz / binWidth), 1.0, last + 1.0));
    const size_t end = static_cast<size_t>(std::clamp(std::floor(maxHz / binWidth), 0.0, last));

    const std::vector<double>& m = s.magnitudes;
    size_t best = 0;
    for (size_t k = first; k <= end; ++k) {
        const bool isPeak = m[k] > 0.0 && m[k] >= m[k - 1] && m[k] >= m[k + 1];
        if (isPeak && (best == 0 || m[k] > m[best])) best = k;
    }
    if (best == 0) return {};

    constexpr double tiny = 1e-300;
    const double offset =
        parabolicOffset(std::log(m[best - 1] + tiny), std::log(m[best]), std::log(m[best + 1] + tiny));
    return {(static_cast<double>(best) + offset) * binWidth, m[best]};
}

// Sharpens a fundamental found from the period. The autocorrelation is only
// sampled once per sample, which limits precision for short periods and can
// let a multiple of the period win when high partials make the peaks narrow;
// every resolved partial h, by contrast, gives a precise f0 = frequency / h.
// If only every g-th multiple of the estimate carries a partial, the estimate
// was g periods long and the fundamental is g times higher (unless that leaves
// the range). The partials are combined as a weighted least-squares fit of
// frequency = h * f0.
double refineFromPartials(std::span<const float> x, double sampleRate, double coarse, double maxHz) {
    // Partials must be well apart compared with the Hann main lobe (two bins each side).
    const double lobeHalfWidth = 2.0 * sampleRate / static_cast<double>(x.size());
    if (coarse < 4.0 * lobeHalfWidth) return coarse;

    const Spectrum s = magnitudeSpectrum(x, sampleRate, 2 * x.size());
    std::vector<Peak> partials; // partials[i] belongs to h = i + 1
    double strongest = 0.0;
    for (int h = 1; h * coarse < 0.45 * sampleRate; ++h) {
        // The period is good to a fraction of a percent: search only near h * coarse.
        const double reach = std::min(0.3 * coarse, std::max(3.0 * lobeHalfWidth, 0.01 * h * coarse));
        const Peak p = strongestPeak(s, h * coarse - reach, h * coarse + reach);
        partials.push_back(p);
        strongest = std::max(strongest, p.magnitude);
    }

    // A partial must stand out from leakage (-60 dB below the strongest) and
    // from noise (10 times the median bin, which is noise or sidelobes).
    std::vector<double> sorted = s.magnitudes;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double threshold = std::max(1e-3 * strongest, 10.0 * sorted[sorted.size() / 2]);
    size_t step = 0;
    double weightedSum = 0.0;
    double weightSum = 0.0;
    for (size_t i = 0; i < partials.size(); ++i) {
        const Peak& p = partials[i];
        if (p.magnitude <= 0.0 || p.magnitude < threshold) continue;
        const double h = static_cast<double>(i + 1);
        step = std::gcd(step, i + 1);
        const double weight = p.magnitude * p.magnitude; // power: weak, noisy peaks count little
        weightedSum += weight * h * p.frequency;
        weightSum += weight * h * h;
    }
    if (weightSum <= 0.0) return coarse;
    double refined = weightedSum / weightSum;
    // Partials that do not line up with the period mean the signal is not
    // harmonic enough to refine; keep what the period said.
    if (std::fabs(refined / coarse - 1.0) >= 0.01) return coarse;
    if (step > 1 && refined * static_cast<double>(step) <= maxHz) refined *= static_cast<double>(step);
    return refined;
}

} // namespace

double amplitudeToDb(double amplitude) {
    if (!(amplitude > 0.0)) return kSilenceDb;
    return std::max(kSilenceDb, 20.0 * std::log10(amplitude));
}

double rmsDb(std::span<const float> x) {
    if (x.empty()) return kSilenceDb;
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return amplitudeToDb(std::sqrt(sum / static_cast<double>(x.size())));
}

double peakDb(std::span<const float> x) {
    double peak = 0.0;
    for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return amplitudeToDb(peak);
}

double peakMagnitude(std::span<const float> x) {
    double peak = 0.0;
    for (float v : x) {
        if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    }
    return peak;
}

double Spectrum::binFrequency(size_t bin) const {
    return static_cast<double>(bin) * sampleRate / static_cast<double>(fftSize);
}

Spectrum magnitudeSpectrum(std::span<const float> x, double sampleRate, size_t minFftSize) {
    Spectrum result;
    result.sampleRate = sampleRate;
    result.fftSize = nextPowerOfTwo(std::max({x.size(), minFftSize, size_t{2}}));

    std::vector<Complex> data(result.fftSize);
    for (size_t i = 0; i < x.size(); ++i) data[i] = x[i] * hann(i, x.size());
    fft(data);

    const size_t half = result.fftSize / 2;
    const double norm = x.empty() ? 1.0 : windowSum(x.size());
    result.magnitudes.resize(half + 1);
    for (size_t k = 0; k <= half; ++k) {
        const double scale = (k == 0 || k == half) ? 1.0 : 2.0;
        result.magnitudes[k] = scale * std::abs(data[k]) / norm;
    }
    return result;
}

double magnitudeAtFrequency(std::span<const float> x, double sampleRate, double frequency) {
    if (x.empty()) return kSilenceDb;
    const double step = kTwoPi * frequency / sampleRate;
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = x[i] * hann(i, x.size());
        const double phase = step * static_cast<double>(i);
        re += v * std::cos(phase);
        im -= v * std::sin(phase);
    }
    const bool edge = frequency <= 0.0 || frequency >= sampleRate / 2.0;
    const double scale = edge ? 1.0 : 2.0;
    return amplitudeToDb(scale * std::hypot(re, im) / windowSum(x.size()));
}

double dominantFrequency(std::span<const float> x, double sampleRate, double minHz, double maxHz) {
    // At least twice zero-padded: a main lobe several bins wide keeps the
    // parabolic fit accurate.
    const Spectrum s = magnitudeSpectrum(x, sampleRate, 2 * x.size());
    return strongestPeak(s, minHz, maxHz).frequency;
}

double estimateFundamental(std::span<const float> x, double sampleRate, double minHz, double maxHz) {
    const size_t n = x.size();
    if (n < 4 || minHz <= 0.0 || maxHz <= minHz) return 0.0;

    // Autocorrelation r(t) = sum x[j] x[j+t] through the FFT, padded to avoid wrap-around.
    std::vector<Complex> data(nextPowerOfTwo(2 * n));
    for (size_t i = 0; i < n; ++i) data[i] = x[i];
    fft(data);
    for (Complex& c : data) c = std::norm(c);
    fft(data); // the power spectrum is real and even, so a forward FFT inverts it up to scale
    const double inverseScale = 1.0 / static_cast<double>(data.size());

    // Normalized square difference: n(t) = 2 r(t) / sum (x[j]^2 + x[j+t]^2), in [-1, 1],
    // with 1 meaning the signal repeats exactly after t samples.
    std::vector<double> energy(n + 1, 0.0); // prefix sums of x^2
    for (size_t i = 0; i < n; ++i) energy[i + 1] = energy[i] + static_cast<double>(x[i]) * x[i];

    const size_t maxLag = std::min(n - 2, static_cast<size_t>(std::ceil(sampleRate / minHz)) + 1);
    std::vector<double> nsdf(maxLag + 2, 0.0);
    for (size_t t = 0; t <= maxLag + 1; ++t) {
        const double m = energy[n - t] + (energy[n] - energy[t]);
        nsdf[t] = m > 0.0 ? 2.0 * data[t].real() * inverseScale / m : 0.0;
    }

    // Skip the lobe around lag 0, then take the highest point of each positive
    // lobe whose lag lies in range. The period is the first lobe that comes
    // close to the best one; later lobes sit at multiples of the period.
    const double shortestPeriod = sampleRate / maxHz;
    const double longestPeriod = sampleRate / minHz;
    size_t t = 1;
    while (t <= maxLag && nsdf[t] > 0.0) ++t;

    std::vector<size_t> lobePeaks;
    double highest = 0.0;
    while (t <= maxLag) {
        while (t <= maxLag && nsdf[t] <= 0.0) ++t;
        size_t peak = 0;
        for (; t <= maxLag && nsdf[t] > 0.0; ++t) {
            const double lag = static_cast<double>(t);
            if (lag >= shortestPeriod && lag <= longestPeriod && (peak == 0 || nsdf[t] > nsdf[peak])) peak = t;
        }
        // A lobe cut off by the range limits has no peak of its own in range.
        if (peak != 0 && nsdf[peak] >= nsdf[peak - 1] && nsdf[peak] >= nsdf[peak + 1]) {
            lobePeaks.push_back(peak);
            highest = std::max(highest, nsdf[peak]);
        }
    }

    constexpr double kMinClarity = 0.5; // below this the signal is not periodic enough
    constexpr double kNearBest = 0.9;
    if (highest < kMinClarity) return 0.0;
    for (size_t peak : lobePeaks) {
        if (nsdf[peak] >= kNearBest * highest) {
            const double period =
                static_cast<double>(peak) + parabolicOffset(nsdf[peak - 1], nsdf[peak], nsdf[peak + 1]);
            return refineFromPartials(x, sampleRate, sampleRate / period, maxHz);
        }
    }
    return 0.0;
}

double decayRateDbPerSecond(std::span<const float> x, double sampleRate, double windowSeconds, double floorDb) {
    const size_t window = std::max<size_t>(1, static_cast<size_t>(std::lround(windowSeconds * sampleRate)));
    double sumT = 0.0, sumL = 0.0, sumTT = 0.0, sumTL = 0.0;
    size_t count = 0;
    for (size_t start = 0; start + window <= x.size(); start += window) {
        const double level = rmsDb(x.subspan(start, window));
        if (level <= floorDb) continue;
        const double time = (static_cast<double>(start) + 0.5 * static_cast<double>(window)) / sampleRate;
        sumT += time;
        sumL += level;
        sumTT += time * time;
        sumTL += time * level;
        ++count;
    }
    if (count < 2) return std::numeric_limits<double>::quiet_NaN();
    const double c = static_cast<double>(count);
    return (c * sumTL - sumT * sumL) / (c * sumTT - sumT * sumT);
}

double maxSampleStep(std::span<const float> x) {
    double step = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
        step = std::max(step, std::fabs(static_cast<double>(x[i]) - static_cast<double>(x[i - 1])));
    return step;
}

bool allFinite(std::span<const float> x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

} // namespace rux::test

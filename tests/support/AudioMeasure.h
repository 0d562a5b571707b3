#pragma once
// Measurements for checking audio in tests: levels, spectra, pitch, decay and
// clicks. Levels are in dBFS, where a full-scale sine (amplitude 1) reads
// 0 dB for its spectral magnitude and peak, and -3.01 dB for its RMS.
// Everything works in double precision and may allocate (test code only).

#include <cstddef>
#include <span>
#include <vector>

namespace rux::test {

// Level reported for silence (and for an empty signal) instead of -infinity.
inline constexpr double kSilenceDb = -300.0;

// 20*log10(amplitude), never below kSilenceDb.
double amplitudeToDb(double amplitude);

double rmsDb(std::span<const float> x);
double peakDb(std::span<const float> x);

// The largest magnitude of x (linear), or infinity when a sample is not
// finite: a runaway reads as unbounded even once it has turned into NaN.
double peakMagnitude(std::span<const float> x);

// One-sided magnitude spectrum. Magnitudes are linear and scaled so that a
// sine of amplitude A whose frequency lies on a bin centre reads A there.
struct Spectrum {
    std::vector<double> magnitudes; // bins 0 .. fftSize/2
    size_t fftSize = 0;
    double sampleRate = 0.0;

    double binFrequency(size_t bin) const;
    size_t binCount() const { return magnitudes.size(); }
};

// Hann-windowed FFT of the whole signal, zero-padded to the next power of two
// that is at least max(x.size(), minFftSize).
Spectrum magnitudeSpectrum(std::span<const float> x, double sampleRate, size_t minFftSize = 0);

// Level of one frequency component in dB (a full-scale sine at that frequency
// reads 0 dB), from a Hann-windowed DFT evaluated at exactly that frequency.
double magnitudeAtFrequency(std::span<const float> x, double sampleRate, double frequency);

// Frequency of the strongest spectral peak within [minHz, maxHz], refined by
// parabolic interpolation of the log magnitudes. Returns 0 for silence.
double dominantFrequency(std::span<const float> x, double sampleRate, double minHz = 0.0,
                         double maxHz = 1.0e12);

// Fundamental of a periodic signal within [minHz, maxHz], also when the
// fundamental itself is weak or missing. The period comes from the first
// strong peak of the normalized autocorrelation; when the partials are
// resolved in the spectrum, a fit of their frequencies to multiples of f0
// sharpens it (to well under a cent for a clean 0.5 s tone). Returns 0 when
// no periodicity is found.
double estimateFundamental(std::span<const float> x, double sampleRate, double minHz = 20.0,
                           double maxHz = 5000.0);

// Slope of the level over time in dB per second (negative for a decay): RMS
// in consecutive windows of windowSeconds, least-squares line through the
// windows whose level is above floorDb. Returns NaN if fewer than two windows
// qualify.
double decayRateDbPerSecond(std::span<const float> x, double sampleRate,
                            double windowSeconds = 0.01, double floorDb = -100.0);

// Largest |x[n] - x[n-1]|; a click shows up as a step far above what the
// signal's own slope allows. 0 for fewer than two samples.
double maxSampleStep(std::span<const float> x);

// True if no sample is NaN or infinite.
bool allFinite(std::span<const float> x);

} // namespace rux::test

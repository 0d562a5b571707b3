#pragma once
// Harmonic content of a periodic tone: the level of its fundamental and of
// the strongest component that is not a harmonic (aliases, noise), from one
// Hann-windowed spectrum.

#include <algorithm>
#include <cmath>
#include <span>

#include "tests/support/AudioMeasure.h"

namespace synthrig {

struct HarmonicContent {
    double fundamentalDb;      // level of the strongest bin near f0
    double worstOtherDb;       // strongest bin away from every multiple of f0 (DC included)
    double worstOtherHz;
    double worstRelativeDb() const { return worstOtherDb - fundamentalDb; }
};

// guardBins: bins on each side of a harmonic that belong to it (the window's
// main lobe and near side lobes).
inline HarmonicContent harmonicContent(std::span<const float> x, double rate, double f0, int guardBins = 12) {
    const rux::test::Spectrum s = rux::test::magnitudeSpectrum(x, rate);
    const double binHz = rate / static_cast<double>(s.fftSize);
    HarmonicContent result{rux::test::kSilenceDb, rux::test::kSilenceDb, 0.0};
    double fundamental = 0.0, other = 0.0;
    for (size_t bin = 1; bin + 1 < s.binCount(); ++bin) {
        const double hz = static_cast<double>(bin) * binHz;
        const double harmonic = std::round(hz / f0);
        const double distanceBins = std::fabs(hz - harmonic * f0) / binHz;
        const double m = s.magnitudes[bin];
        if (harmonic == 1.0 && distanceBins <= guardBins) fundamental = std::max(fundamental, m);
        if (distanceBins > guardBins && m > other) {
            other = m;
            result.worstOtherHz = hz;
        }
    }
    result.fundamentalDb = rux::test::amplitudeToDb(fundamental);
    result.worstOtherDb = rux::test::amplitudeToDb(other);
    return result;
}

} // namespace synthrig

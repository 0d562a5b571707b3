#pragma once
// Waveform overview of a sample: one minimum/maximum pair per block of 40
// frames, scaled for display, from which the players' waveform views draw a
// range of any length quickly. The overview lives in the sample's analysis
// chain (id "WfOv") and is never stored with the sample.
//
// Pairs are in the scale of 16-bit samples after the display gain
// 1/sqrt(peak): a sample peaking at -20 dB is drawn peaking at -10 dB.
// Samples of 16-bit integers or 32-bit floats get pairs; any other data
// (or none) gives an overview without pairs, from which getPeaks draws
// nothing.

#include "engine/Sample.h"
#include "framework/ruxTypes.h"

#include <cstdint>

namespace Rux::Vy {

class WaveformOverview : public Sample::Metadata {
public:
    static constexpr int32_t kId = rux::fourCC("WfOv");
    static constexpr int32_t kBlockFrames = 40;

    struct Pair {
        int16_t minimum;
        int16_t maximum;
    };

    // Builds the pairs at once from the sample's data (only the frames its
    // data block really holds). The sample must outlive the overview; next
    // is the rest of the chain, owned from now on.
    WaveformOverview(const Sample* sample, Sample::Metadata* next);
    ~WaveformOverview() override;  // frees the pairs; the base destroys the rest of the chain

    // Fills one minimum/maximum pair per column for the range starting at
    // the fraction start of the sample and spanning the fraction length, in
    // units of scale/65536 per 16-bit step (full scale spans +-scale/2).
    // Long ranges are drawn from the pairs, short ones from the sample data.
    // Writes nothing when the overview has no pairs or columns <= 0.
    void getPeaks(double start, double length, float scale, int32_t columns, Pair* out) const;

    const Sample* sample = nullptr;
    Pair* pairs = nullptr;
    int32_t pairCount = 0;
    float displayGain = 1.0f;

private:
    void peaksFromPairs(double start, int32_t range, float scale, int32_t columns, Pair* out) const;
    void peaksFromData(double start, double length, float scale, int32_t columns, Pair* out) const;
};

// Minimum and maximum of n values (vectorised, same result as a plain scan).
// NaNs are skipped; *minimum and *maximum hold the starting values on entry.
void scanMinMax(const float* values, int64_t n, float* minimum, float* maximum);
void scanMinMax(const int16_t* values, int64_t n, int16_t* minimum, int16_t* maximum);

} // namespace Rux::Vy

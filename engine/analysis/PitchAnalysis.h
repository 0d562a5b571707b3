#pragma once
// Pitch tracks of samples: one period estimate (in frames of the sample's
// rate) with a confidence every 256 frames, kept as the "PitA" record of the
// sample's metadata chain; and the autocorrelation period estimator at its
// heart, shared with the harmonizer.
//
// Point i of a track describes the frames from 256 i. Its confidence is the
// normalised autocorrelation at the chosen lag, 0 where no pitch was found;
// a negative confidence marks a step, across which periodAt does not
// interpolate.
//
// The record side (restoring a stored track, the lookup, the stored record)
// is part of the engine library, so that the sample reader can restore
// tracks; the analysis itself is part of the analysis library.

#include "engine/Sample.h"

#include <cstdint>
#include <memory>

namespace Rux::Vy {

// Normalised autocorrelation of a Hann-windowed frame over a range of lags,
// picking the shortest strong period.
class AutocorrelationPeriodEstimator {
public:
    // (Re)allocates the buffers for windows of `length` samples and lags up
    // to maxLag and fills the window. False (and no estimator) for sizes
    // outside 1..65536 or when memory runs out.
    bool setup(int length, int maxLag);

    // Period in samples of the frame at x, which must hold
    // length + maxLag - 1 samples; maxLag is limited to the set-up value.
    // Returns maxLag with confidence 0 when no peak is found (silence among
    // others), and 0 with confidence 0 without set-up.
    float estimatePeriod(const float* x, int maxLag, float* confidence);

    int length() const { return length_; }
    int maxLag() const { return maxLag_; }

private:
    int length_ = 0;
    int maxLag_ = 0;
    std::unique_ptr<float[]> windowed_;
    std::unique_ptr<float[]> window_;
    std::unique_ptr<float[]> lags_;  // maxLag + 1 results
};

// Low-passes x to 1/factor of Nyquist (two-branch allpass filter) and keeps
// every factor-th sample, starting with the first. Returns ceil(*frames /
// factor) samples and stores that count in *frames; null and a count of 0
// for no input, a factor below 1 or when memory runs out.
std::unique_ptr<float[]> decimateForPitch(const float* x, int32_t* frames, int factor);

class PitchAnalysis : public Sample::Metadata {
public:
    struct Point {
        float period;      // frames
        float confidence;  // negative: a step follows this point
    };
    static_assert(sizeof(Point) == 8);

    static constexpr int kHop = 256;

    // Analyses `frames` mono samples at `sampleRate` (channels summed; the
    // rate is taken within 2200..1536000 Hz) and takes ownership of next.
    // Runs in time proportional to the frame count; an input too short for
    // one window gives a constant track with confidence 0.
    PitchAnalysis(const float* mono, int32_t frames, float sampleRate, Metadata* next);

    // A stored "PitA" record for a sample of `frames` frames: accepted only
    // when size / 8 == frames / 256 + 2 and every value is finite with a
    // positive period (byte order reversed when swap); otherwise null.
    static PitchAnalysis* fromRecord(const void* data, int size, int32_t frames, bool swap, Metadata* next);

    ~PitchAnalysis() override;

    // "PitA", (n + 1) x 8 bytes and the point array.
    const void* getRecord(int* id, int* size) const override;

    // The period at a frame position, interpolated between points unless the
    // point before is marked as a step. Positions before the track read its
    // first point, positions at or after 256 n its last.
    float periodAt(double position) const;

    // n: the last point index (the track holds n + 1 points).
    int32_t lastIndex() const { return n_; }
    const Point* points() const { return points_.get(); }

private:
    PitchAnalysis(Metadata* next, int32_t n);

    void analyseDecimated(const float* x, int32_t frames, float rate);
    void analyseDirect(const float* x, int32_t frames, float rate);
    void fillFrom(int32_t last);

    std::unique_ptr<Point[]> points_;  // n + 1 points
    int32_t n_ = 0;
};

} // namespace Rux::Vy

#pragma once
// The pitch trackers' period search on a quarter-rate ring written backwards
// (newest sample at the write index): a sparse average-magnitude-difference
// score per lag, a coarse pass whose step grows with the window, a fine pass
// around the coarse peaks, checks of a half, a third and a quarter of the
// winner, and a parabolic refinement. Shared by the PitchDetector's period
// finder and the correction voice.

#include <cstdint>
#include <vector>

namespace Rux::Vy {

// The voice ranges of the pitch trackers: lowest and highest frequency.
struct PitchVoiceRange {
    float lowest;
    float highest;
};
inline constexpr PitchVoiceRange kPitchVoiceRanges[5] = {
    {55.0f, 300.0f}, {72.0f, 400.0f}, {108.0f, 600.0f}, {144.0f, 800.0f}, {205.0f, 1100.0f}};

// One-pole coefficient law of the trackers' filters at f Hz.
inline float pitchTrackerCoefficient(float f, float rate) {
    const float u = f / rate;
    return ((u * u - u) * 17.7f + 6.28318548f) * u;
}

class AmdfSearch {
public:
    struct Result {
        int32_t lag = -1;      // winner in decimated samples, -1 when none
        float delta = 0.0f;    // parabolic offset, -1..1
        float best = 0.0f;     // the fine pass's best score
        float chosen = 0.0f;   // best, or the ratio of the sub-multiple taken
    };

    // Sizes the score table for the rate and computes the step thresholds
    // (allocates; not for the audio thread).
    void prepare(float rate);

    // The ring: data, length and the write index of the newest sample.
    void setRing(const float* data, int32_t length, int32_t writeIndex) {
        ring_ = data;
        ringLength_ = length;
        writeIndex_ = writeIndex;
    }

    // Score of lag L with the window offset W (full-rate samples), the
    // continuity lag P (-1 for none) and the current window lo..hi.
    float lagScore(int32_t L, int32_t P, float W, float lo, float hi) const;

    // The search over the window lo..hi; peakThreshold marks coarse peaks.
    Result find(float W, int32_t P, float lo, float hi, float peakThreshold);

    float scoreAt(int32_t lag) const;

private:
    float sample(int32_t k) const {
        int32_t i = writeIndex_ + k;
        if (i >= ringLength_) i %= ringLength_;
        return ring_[i];
    }
    bool inTable(int32_t lag) const { return lag >= 0 && lag < static_cast<int32_t>(scores_.size()); }

    std::vector<float> scores_;
    std::vector<uint8_t> peaks_;
    const float* ring_ = nullptr;
    int32_t ringLength_ = 1;
    int32_t writeIndex_ = 0;
    int32_t t480_ = 0, t640_ = 0, t960_ = 0, t1920_ = 0, t3200_ = 0;
};

} // namespace Rux::Vy

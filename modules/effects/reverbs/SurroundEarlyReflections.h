#pragma once
// The first stage of the surround reverb: five multi-tap lines (L, R, C, Ls,
// Rs). Each delays its line by a pre-delay plus a reverb delay to feed the
// tank and, with a reflection pattern selected, sums eight taps into a
// reflection signal. Once initialised, settings that move taps wait for a
// crossfade: about 20 ms fade-out, the switch, 20 ms fade-in.
//
// Threads: the setters run on the control side and only store the requested
// settings (atomics) and bump the request counter; the audio thread lays the
// taps out from them at the middle of a crossfade.

#include <atomic>
#include <cstdint>

#include "modules/effects/blocks/ReverbBlocks.h"

namespace Rux::Vy {

class SurroundEarlyReflections {
public:
    static constexpr int kLines = 5;
    static constexpr int kTypes = 16;  // 0 is Off
    // Weights of the lines L, R, C, Ls, Rs.
    static const float kLineWeights[kLines];

    SurroundEarlyReflections();

    // Sizes and clears the lines for the rate (at least 32000 Hz) and resets
    // every setting (not for the audio thread).
    void init(float rate);

    // v: the squared normalised parameter (0..1) of 0.249 s.
    void setPreDelay(float v);
    void setReverbDelay(float v);
    void setLength(float x);
    void setType(int32_t type);

    // Setters apply at once while not initialised; afterwards they defer.
    void setInitialised(bool on) { initialised_ = on; }

    // Lines in place; reflection outputs written only while taps are active.
    void process(float* const* line, float* const* reflection, int32_t numFrames);

    bool tapsActive() const { return tapsActive_; }
    bool fading() const { return fading_; }
    bool updatePending() const {
        return requests_.load(std::memory_order_acquire) != applied_ || fading_;
    }
    float sampleRate() const { return rate_; }
    const ReverbTapDelay& line(int index) const { return lines_[index]; }

    // Tap offsets (samples) of a pattern line at a length setting and rate.
    static void tapOffsets(int32_t type, int32_t line, float length, float rate, int32_t offsets[8], float gains[8]);

private:
    void apply();
    void requestUpdate();

    float rate_ = 44100.0f;
    // Requested settings (control side) and the applied ones (audio side).
    std::atomic<int32_t> preDelay_{0}, reverbDelay_{0}, type_{0};
    std::atomic<float> length_{1.0f};
    std::atomic<int32_t> requests_{0};
    std::atomic<bool> busy_{false};
    int32_t applied_ = 0;
    bool initialised_ = false;

    float fadeGain_ = 0.0f;
    float fadeOffset_ = 0.0f;
    float fadeSlope_ = 0.0f;
    bool fading_ = false;
    float ramp_ = 0.0f;
    float rampRate_ = 89.37601f / 44100.0f;
    float rampTarget_ = -0.2f;
    bool tapsActive_ = true;
    bool fadeOutPhase_ = false;
    ReverbTapDelay lines_[kLines];
};

} // namespace Rux::Vy

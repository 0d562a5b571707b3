#pragma once
// Blocks of the parametric equalisers: a five-channel band filter whose
// coefficients glide from the old to the new design in about 20 ms, the
// ramped output gain for any number of channels up to five, and the display
// curve of a bank of bands in dB.
//
// Threads: design() and setGainDb() run on the control side, the process
// calls on the audio thread. The designed values are published through a
// release/acquire counter; the audio side picks a new design up at the end
// of a block that is not gliding. Absent (null) channels are skipped.

#include <atomic>
#include <cstdint>

#include "engine/dsp/EqBand.h"

namespace Rux::Vy {

// One equaliser band filtering up to five channels with one design.
class SurroundEqBand {
public:
    static constexpr int kChannels = 5;
    static constexpr double kFlushLevel = 1e-15;

    SurroundEqBand() { init(44100.0f); }

    // Flat, idle, states cleared, glide rate for sampleRate (at least 32000);
    // gliding designs are on afterwards.
    void init(float sampleRate);

    // Control side: while glide mode is on the design is published and the
    // audio side glides to it; while it is off (a prepare replay) it takes
    // effect at once.
    void design(float frequency, float bandwidth, float gainDb, int32_t type, bool enable);
    void setGlideMode(bool on) { glideMode_ = on; }

    // Audio side: filters the five channels in place from their first frame.
    void processChannels(float* const* channels, int32_t frames);

    // Audio side: neither gliding nor a design waiting.
    bool isIdle() const {
        return !gliding_ && designCount_.load(std::memory_order_acquire) == applied_;
    }
    bool isGliding() const { return gliding_; }
    bool isEnabled() const { return enabled_; }
    const double* states() const { return state_; }

    // The latest design (control side, for the display curve).
    const EqBand& designed() const { return designer_; }

private:
    void filter(float* const* channels, int32_t frames);

    // Audio side.
    double state_[2 * kChannels] = {};
    float c_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float base_[5] = {};
    float delta_[5] = {};
    bool enabled_ = false;
    bool enableAfterGlide_ = false;
    bool gliding_ = false;
    float glide_ = 0.0f;
    float rate_ = EqBand::kRampRateHz / 44100.0f;
    int32_t applied_ = 0;

    // Shared.
    std::atomic<float> designedC_[5];
    std::atomic<bool> designedEnable_{false};
    std::atomic<int32_t> designCount_{0};

    // Control side.
    EqBand designer_;
    bool glideMode_ = true;
};

// The output gain of the equalisers, ramped like the bands.
class EqGainBlock {
public:
    static constexpr int kMaxChannels = 5;

    EqGainBlock() { init(44100.0f); }

    // Unity, inactive, idle; ramp rate for sampleRate (at least 32000);
    // ramping on afterwards.
    void init(float sampleRate);

    // Control side: -48..48 dB, |gain| < 0.1 dB is unity and inactive.
    void setGainDb(float gainDb);
    void setGlideMode(bool on) { glideMode_ = on; }

    // Audio side: writes each present output from its input (count channels).
    void processChannels(float* const* inputs, float* const* outputs, int32_t count, int32_t frames);

    bool isIdle() const { return !ramping_ && requests_.load(std::memory_order_acquire) == served_; }
    bool isRamping() const { return ramping_; }
    float currentGain() const { return gain_; }
    bool isActive() const { return active_; }

private:
    // Audio side.
    float gain_ = 1.0f;
    float rampEnd_ = 1.0f;
    float span_ = 0.0f;
    float position_ = 0.0f;
    float rate_ = EqBand::kRampRateHz / 44100.0f;
    bool active_ = false;
    bool rampEndActive_ = false;
    bool ramping_ = false;
    int32_t served_ = 0;

    // Shared.
    std::atomic<float> requested_{1.0f};
    std::atomic<bool> requestedActive_{false};
    std::atomic<int32_t> requests_{0};

    // Control side.
    EqGainStage designer_;
    bool glideMode_ = true;
};

namespace EqBandBank {

// The combined magnitude of the enabled designs of `count` bands, in dB,
// at n + 1 log-spaced frequencies from 20 Hz (or the top, when lower) to
// min(0.4995 x rate, 20000) Hz; n is clamped to 10..511. Returns the
// number of values written (n + 1); out must hold 512 values.
int32_t responseCurveDb(const EqBand* const* bands, int32_t count, float sampleRate, float* out, int32_t n);

} // namespace EqBandBank

} // namespace Rux::Vy

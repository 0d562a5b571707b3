#pragma once
// Tempo-syncable stereo echo. With Ratio centred it is a ping-pong delay
// (each echo crosses to the other side); off centre two taps of different
// length share a mono feedback path. The feedback path holds a damping
// low-pass, a resonant peak and a soft peak limiter; the wet signal passes a
// width stage and a low cut. Time changes cross-fade the read positions from
// the old to the new offsets.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/delays/DelayEffect.h"
#include "modules/effects/kernels/LogGlide.h"

namespace Rux::Vy {

class FinalDelay : public DelayEffect {
public:
    static constexpr int32_t kNumParameters = 10;
    // Data id that clears the line at the next block.
    static constexpr int32_t kClearDataId = 11;
    // Eighth notes of the 20 synced Time entries "32" .. "8/4".
    static const float kEighthNotes[20];

    FinalDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    // Controller 120 on MIDI channel 1 clears the line at the next block.
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    // Offsets in line positions counted back from the write position, as
    // last computed (left: the left tap; right: the right tap).
    int32_t targetLeftOffset() const { return targetLeft_.load(std::memory_order_relaxed); }
    int32_t targetRightOffset() const { return targetRight_.load(std::memory_order_relaxed); }
    int32_t lineLength() const { return lineLength_; }
    float leftGain() const { return leftGain_.load(std::memory_order_relaxed); }
    float rightGain() const { return rightGain_.load(std::memory_order_relaxed); }

private:
    void updateDelayTimes();
    void updateChannelGains();
    float peakFrequency() const;
    void applyPeaks();
    // The peak filters take the set frequency and gain at once.
    void snapPeaks();
    // One glide step of `frames` samples; false once the set design is reached.
    bool glidePeaks(int32_t frames);
    template <bool OldRatio, bool NewRatio, bool Fading>
    void run(const Channels& io, int32_t frames, float fadeStep, float crossfadeStep);

    // Written by setParameter (control side), read by process.
    std::atomic<bool> sync_{true};
    std::atomic<bool> ratioActive_{false};
    std::atomic<int32_t> targetLeft_{1};
    std::atomic<int32_t> targetRight_{1};
    std::atomic<bool> targetRatio_{false};
    std::atomic<int32_t> generation_{0};
    std::atomic<float> wetTarget_{0.0f};
    std::atomic<float> dryTarget_{1.0f};
    std::atomic<float> feedback_{0.0f};
    std::atomic<float> resonanceCompensation_{1.0f};
    std::atomic<float> widthTarget_{0.0f};
    std::atomic<float> resonanceFrequency_{1000.0f};
    std::atomic<float> resonanceGain_{1.0f};
    std::atomic<int32_t> resonanceChanges_{0};
    std::atomic<float> dampingCoefficient_{1.0f};
    std::atomic<float> lowCutCoefficient_{0.0f};
    std::atomic<float> leftGain_{1.0f};
    std::atomic<float> rightGain_{1.0f};
    std::atomic<bool> resetRequest_{false};

    // Audio side (and prepare).
    FloatBuffer line_;
    int32_t lineLength_ = 0;
    int32_t write_ = 0;
    int32_t seenGeneration_ = 0;
    int32_t seenResonance_ = 0;
    int32_t activeLeft_ = 1, activeRight_ = 1;
    bool activeRatio_ = false;
    int32_t latchedLeft_ = 1, latchedRight_ = 1;
    bool latchedRatio_ = false;
    float crossfade_ = 0.0f;
    float wet_ = 0.0f, dry_ = 1.0f, feedbackGain_ = 0.0f, width_ = 0.0f;
    float inputFade_ = 0.0f;
    float damp_[2] = {};
    float lowCut_[2] = {};
    float peak_[2][2] = {};  // direct form II states w1, w2 per channel
    PeakingBiquad peakDesign_;
    // The frequency and gain the peak filters run at glide to the set ones.
    LogGlide frequencyGlide_{1.0f, 1000.0f};
    LogGlide gainGlide_{1.0f, 1.0f};
    bool peaksGliding_ = false;
    float envelope_ = 0.0f;
    float attack_ = 0.0f, release_ = 0.0f;
};

zpDSP* createFinalDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

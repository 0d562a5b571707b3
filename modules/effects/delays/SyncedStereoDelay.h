#pragma once
// The stereo delay behind Delay and DynamicDelay: one interleaved stereo line
// of 4 seconds, Mono (mid signal into one echo path heard on both sides with
// two tap times), Stereo (two channels) and Cross (the channels swap on every
// pass) modes, a free time of 1 ms to 4 s on a square law or a note value
// locked to the host tempo, a ratio that shortens one side, a high cut and a
// low cut on the echoes before they are heard and fed back. Every change of
// time, feedback, width or mix is one crossfade from the old read positions
// and gains to the new ones. The dynamic variant scales feedback and wet
// level by an envelope of the input.

#include <atomic>
#include <cstdint>

#include "modules/effects/delays/DelayEffect.h"

namespace Rux::Vy {

class SyncedStereoDelay : public DelayEffect {
public:
    enum Row : int32_t { Mode = 0, Sync, Time, Feedback, Ratio, Width, LowCut, HighCut };

    // Quarter notes of the 17 synced Time entries "16" .. "8/4".
    static const float kQuarterNotes[17];

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    // Left and right tap times in frames as last computed.
    int32_t leftTime() const { return targetLeft_.load(std::memory_order_relaxed) / 2; }
    int32_t rightTime() const { return (targetRight_.load(std::memory_order_relaxed) + 1) / 2; }
    float leftFeedback() const { return feedbackLeftTarget_.load(std::memory_order_relaxed); }
    float rightFeedback() const { return feedbackRightTarget_.load(std::memory_order_relaxed); }
    bool synced() const { return sync_.load(std::memory_order_relaxed); }

protected:
    // dynamic: the input envelope acts on feedback and wet level; mixRow: the
    // Mix row; the synced note list and the millisecond type of the Time row.
    SyncedStereoDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo, bool dynamic, int32_t mixRow,
                      const zpParameterType* syncedTime, const zpParameterType* freeTime);

    // A change the next block takes over with a crossfade.
    void markChanged() { changes_.fetch_add(1, std::memory_order_release); }

    // The envelope law of the dynamic variant: amount and base from the
    // normalised value.
    std::atomic<float> envelopeCoefficient_{0.0f};
    std::atomic<float> feedbackAmount_{0.0f}, feedbackBase_{1.0f};
    std::atomic<float> mixAmount_{0.0f}, mixBase_{1.0f};

private:
    void updateTime();
    template <bool Dynamic, bool Mono, bool Changing>
    void run(const Channels& io, int32_t frames, float rampStep, float crossfadeStep);

    const bool dynamic_;
    const int32_t mixRow_;
    const zpParameterType* const syncedTime_;
    const zpParameterType* const freeTime_;

    // Written by setParameter (control side), read by process.
    std::atomic<bool> sync_{true};
    std::atomic<int32_t> mode_{1};
    std::atomic<int32_t> targetLeft_{2}, targetRight_{1};
    std::atomic<float> wetTarget_{0.0f}, dryTarget_{1.0f};
    std::atomic<float> feedbackLeftTarget_{0.0f}, feedbackRightTarget_{0.0f};
    std::atomic<float> widthTarget_{0.0f};
    std::atomic<float> cross_{0.0f};
    std::atomic<float> lowCutCoefficient_{0.0f}, highCutCoefficient_{1.0f};
    std::atomic<int32_t> changes_{0};

    // Audio side (and prepare).
    FloatBuffer line_;
    int32_t length_ = 0;
    int32_t write_ = 0;
    int32_t taken_ = 0;
    float position_ = 0.0f;
    int32_t oldLeft_ = 2, oldRight_ = 1, newLeft_ = 2, newRight_ = 1;
    float wet_ = 0.0f, dry_ = 1.0f, feedbackLeft_ = 0.0f, feedbackRight_ = 0.0f, width_ = 0.0f;
    float ramp_ = 0.0f;
    float highState_[2] = {}, lowState_[2] = {};
    float peak_ = 0.0f, envelope_ = 0.0f;
    // The dynamic variant's envelope law in force (the steady path's), and
    // the one a crossfade moves to; during a crossfade the share of the wet
    // and feedback gains that is still the setting before's keeps that
    // setting's law, the rest takes the new one.
    struct EnvelopeLaw {
        float feedbackAmount = 0.0f, feedbackBase = 1.0f, mixAmount = 0.0f, mixBase = 1.0f;
    };
    EnvelopeLaw law_, incomingLaw_;
    float wetOutgoing_ = 0.0f, feedbackLeftOutgoing_ = 0.0f, feedbackRightOutgoing_ = 0.0f;
};

} // namespace Rux::Vy

#pragma once
// Stereo tape echo: a record head writes the summed input, driven through a
// saturating record stage, onto a circular tape of 4 seconds; the tape moves
// at the Tape Speed, disturbed by wow (a slow periodic wave) and flutter
// (smoothed random noise); four playback heads read it at fixed distances
// behind the record head, each with its own level, pan and feedback. The
// time is free (1 ms to 4 s) or a note value locked to the host tempo. The
// playback passes a high cut that follows the tape speed and a low cut.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/delays/DelayEffect.h"
#include "modules/effects/kernels/LogGlide.h"

namespace Rux::Vy {

class TapeDelay : public DelayEffect {
public:
    static constexpr int32_t kNumParameters = 34;
    static constexpr int32_t kNumPublic = 33;
    static constexpr int32_t kHeads = 4;
    static constexpr int32_t kPresetDataId = 33;
    // Quarter notes of the 17 note values "16" .. "8/4".
    static const float kQuarterNotes[17];

    enum Row : int32_t {
        Sync = 0, Time, Speed, Input, Output, Feedback, Highpass, Lowpass, FlutRate, Flutter, WowRate, Wow, Mix,
        FirstHead, Preset = 33
    };
    enum HeadField : int32_t { HeadOn = 0, HeadDelay, HeadMix, HeadPan, HeadFeedback };
    static constexpr int32_t headRow(int32_t head, int32_t field) { return FirstHead + 5 * head + field; }

    TapeDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    // "Vyzz" limits each head's feedback to 0.25.
    bool setData(int32_t id, const void* data, int32_t size) override;
    // 33: the chosen preset's 20 head values.
    const void* getData(int32_t id, int32_t* size) override;

    // Values as last computed, for tests.
    float tapeRate() const { return tapeRate_; }
    int32_t tapeLength() const { return length_; }
    float delayCells() const { return delayCells_.load(std::memory_order_relaxed); }
    float speedTarget() const { return speedTarget_.load(std::memory_order_relaxed); }
    float dryTarget() const { return dryTarget_.load(std::memory_order_relaxed); }
    float wetGain() const { return wet_.load(std::memory_order_relaxed); }
    float highCut() const { return highCut_.load(std::memory_order_relaxed); }
    float headFeedbackTarget(int32_t head) const { return heads_[head].feedbackTarget.load(std::memory_order_relaxed); }
    float headDistanceTarget(int32_t head) const { return heads_[head].distanceTarget.load(std::memory_order_relaxed); }

private:
    struct Head {
        std::atomic<float> distanceTarget{1.0f}, levelTarget{0.0f}, panTarget{0.5f}, feedbackTarget{0.0f};
        float distance = 1.0f, level = 0.0f, pan = 0.5f, feedback = 0.0f;
    };

    void bindRate();
    void updateDelay();
    void updateMix();
    void updateFeedbacks();
    void updateHeadLevel(int32_t head);
    void snapSmoothed();
    void applyCutoff();
    void run(const Channels& io, int32_t frames);

    // Written by setParameter (control side), read by process.
    std::atomic<bool> sync_{false};
    std::atomic<float> delayCells_{0.0f};
    std::atomic<float> span_{0.0f};
    std::atomic<float> speedTarget_{0.0f}, inputGainTarget_{0.0f}, dryTarget_{1.0f};
    std::atomic<float> wet_{0.0f};
    std::atomic<float> flutterDepth_{0.0f}, flutterCoefficient_{0.0f};
    std::atomic<float> wowDepth_{0.0f}, wowIncrement_{0.0f};
    std::atomic<float> lowCut_{0.0f};
    std::atomic<float> highCut_{0.7f};
    Head heads_[kHeads];

    // Audio side (and prepare); rate and length also bound setParameter.
    float tapeRate_ = 44100.0f;
    int32_t length_ = 176400;
    FloatBuffer tape_;
    int32_t recordCell_ = 0;
    float recordFraction_ = 0.0f;
    float history_[3] = {};
    float speed_ = 0.0f, inputGain_ = 0.0f, dry_ = 1.0f;
    float flutter_ = 1.0f;
    float wowPhase_ = 0.0f;
    float lowStates_[3] = {};
    // The bands' cut-off glides to a moved target in steps of a few samples:
    // their states carried across a large jump down of the design ring far
    // above full scale (4.2 from an echo of 0.19).
    LogGlide cutoffGlide_{0.0004f, 0.5f};
    bool cutoffGliding_ = false;
    ParallelAllpassFilter bands_[4];  // record path, wet left, wet right, feedback path
};

zpDSP* createTapeDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

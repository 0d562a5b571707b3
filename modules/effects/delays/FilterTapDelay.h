#pragma once
// Eight-tap stereo delay in which every tap has its own time (a percentage
// of one master time), level, polarity, pan and a resonant low-, band- or
// high-pass whose cutoff a shared LFO can sweep. The input sum and a
// feedback signal read at its own time pass an optional time modulation
// (an LFO-driven modulated delay or a two-head pitch shifter), a high cut
// and a low cut before they are written into the line the taps read. Master
// and feedback times are free (0.05 to 4 s) or note values locked to the
// host tempo; the feedback time can follow the master time ("Linked").

#include <atomic>
#include <cstdint>

#include "modules/effects/delays/DelayEffect.h"

namespace Rux::Vy {

class FilterTapDelay : public DelayEffect {
public:
    static constexpr int32_t kNumParameters = 78;
    static constexpr int32_t kTaps = 8;
    static constexpr int32_t kFirstTapRow = 14;
    // Quarter notes of the 17 note values "16" .. "8/4".
    static const float kQuarterNotes[17];

    enum Row : int32_t {
        Sync = 0, MasterDelay, Feedback, FeedbackDelay, LowCut, HighCut, ModMode, ModRate, ModDepth,
        MasterCutoff, CutoffRate, CutoffDepth, MasterReso, Mix
    };
    enum TapField : int32_t { TapOn = 0, TapDelay, TapLevel, TapPhase, TapPan, TapFilter, TapCutoff, TapReso };
    static constexpr int32_t tapRow(int32_t tap, int32_t field) { return kFirstTapRow + 8 * tap + field; }

    FilterTapDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    // "Vyzz" limits the feedback to 0.9.
    bool setData(int32_t id, const void* data, int32_t size) override;

    // Values as last computed, for tests.
    float masterTime() const { return masterTime_.load(std::memory_order_relaxed); }
    int32_t feedbackTime() const { return requestedFeedbackTime_.load(std::memory_order_relaxed); }
    float feedbackTarget() const { return feedbackTarget_.load(std::memory_order_relaxed); }
    int32_t tapDelay(int32_t tap) const { return taps_[tap].requestedDelay.load(std::memory_order_relaxed); }
    float depthTarget() const { return depthTarget_.load(std::memory_order_relaxed); }

private:
    struct Tap {
        // Written by setParameter.
        std::atomic<int32_t> requestedType{0};
        std::atomic<int32_t> requestedDelay{0};
        std::atomic<float> cutoffCoefficient{0.0f};
        std::atomic<float> damping{1.0f};
        std::atomic<float> gainTarget{0.0f};
        std::atomic<float> panTarget{0.5f};
        // Audio side.
        int32_t type = 0;
        int32_t delay = 0, previousDelay = 0;
        float low = 0.0f, band = 0.0f, previousInput = 0.0f;
        float gain = 0.0f, pan = 0.5f;
        // The cutoff coefficient (before the cutoff LFO's factor) and the
        // damping in force: both glide to the rows' values as the gain does,
        // so that a cutoff or resonance change never meets filter states
        // built up at the old values at once.
        float coefficient = 0.0f, q = 1.0f;
        // The cutoff LFO's factor in force: it glides to the module's over
        // each piece, but is held while the tap fades out (as its filter is).
        float factor = 1.0f;
        float fade = 1.0f;
        bool silent = false;
        // Set where the filter starts afresh (restart, a type switch while
        // faded out): the cutoff factor is taken at once there.
        bool fresh = true;
        // Sent back to the delay its fade comes from while low: it fades
        // out, holding its delays and filter, and then starts afresh.
        bool leaving = false;

        void restart();
    };

    void updateMasterTime();
    void updateFeedbackTime();
    void updateTapLevel(int32_t tap);
    void updateTapCutoff(int32_t tap);
    double syncedTime(int32_t entry);
    template <int Mode>
    void modulated(const Channels& io, int32_t frames, const float* steps);
    void plain(const Channels& io, int32_t frames, const float* steps);
    void processTap(Tap& tap, float* outL, float* outR, int32_t w, int32_t frames, float cutoffFactor);
    template <int Type, bool Steady>
    void runTap(Tap& tap, float* outL, float* outR, int32_t oldIndex, int32_t newIndex, int32_t frames,
                float cutoffFactor, float coefficientTarget, float dampingTarget, float target);

    // Written by setParameter (control side), read by process.
    std::atomic<bool> sync_{true};
    std::atomic<float> masterTime_{0.0f};
    std::atomic<int32_t> requestedFeedbackTime_{0};
    std::atomic<float> feedbackTarget_{0.0f};
    std::atomic<float> lowCut_{0.0f}, highCut_{1.0f};
    std::atomic<int32_t> mode_{0};
    std::atomic<float> lfoIncrement_{0.0f};
    std::atomic<float> pitchA_{0.0f}, pitchB_{0.0f};
    std::atomic<float> depthTarget_{0.0f};
    std::atomic<float> cutoffOffset_{0.0f};
    std::atomic<float> cutoffLfoIncrement_{0.0f};
    std::atomic<float> cutoffDepth_{0.0f};
    std::atomic<float> masterResonance_{1.0f};
    std::atomic<float> mix_{0.0f};
    std::atomic<float> wet_{0.0f};

    // Audio side (and prepare).
    FloatBuffer line_, modLine_;
    int32_t length_ = 0, modLength_ = 0;
    int32_t write_ = 0, modWrite_ = 0;
    int32_t feedbackTime_ = 0, previousFeedbackTime_ = 0;
    float feedbackFade_ = 1.0f, feedback_ = 0.0f;
    float dry_ = 1.0f, ramp_ = 0.0f, depth_ = 0.0f;
    float lfoPhase_ = 0.0f, holdPrevious_ = 0.0f, holdCurrent_ = 0.0f;
    int32_t pitchSpan_ = 1, pitchWindow_ = 2;
    float pitchOffset_ = 0.0f;
    float cutoffPhase_ = 0.0f, cutoffDepthNow_ = 0.0f;
    float highState_ = 0.0f, lowState_ = 0.0f;
    float highCutNow_ = 1.0f, lowCutNow_ = 0.0f;  // the cuts' coefficients in force
    Tap taps_[kTaps];
};

zpDSP* createFilterTapDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// Turns a lead vocal into a group: the lead plus 1 to 32 copies, each with
// its own slowly wandering pitch (up to +-250 cents) and timing (up to
// 800 ms late), spread across the stereo field. Every copy reads a
// one-second history of the mono input with its own read head; a head moved
// faster or slower than real time changes the pitch, and when it drifts out
// of its range it jumps by whole pitch periods of the input (measured by a
// zero-crossing detector) with a smooth cross-fade.
//
// Threads: setParameter only stores values and counters; voice count and
// stereo layout changes are taken over by process at its next block start.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class VocalDoubler : public EffectModule {
public:
    static constexpr int32_t kMaxVoices = 32;

    VocalDoubler(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // Audio-side state, for tests.
    int32_t activeVoiceCount() const { return activeCount_; }
    float measuredPeriod() const { return period_; }

private:
    struct Voice {
        float pitchUp = 0.0f;
        float pitchDown = 0.0f;
        float pitchTarget = 0.0f;
        float timing = 0.0f;       // seconds
        float delayTarget = 0.0f;  // samples
        float gainLeftTarget = 1.0f;
        float gainRightTarget = 1.0f;
        float gainLeft = 1.0f;
        float gainRight = 1.0f;
        bool restart = false;
        float fadeStep = 0.0f;
        bool sharp = false;  // pitch wanders up
        float pitch = 0.0f;
        float delay = 0.0f;      // read head behind the write position
        float nextDelay = 0.0f;  // second head during a splice
        float crossfadeStep = 0.0f;
        float crossfadePhase = 1.0f;
        int32_t timingPeriod = 0;
        int32_t timingCounter = 0;
        int32_t pitchPeriod = 0;
        int32_t pitchCounter = 0;
        float deviation = 0.0f;
        float fade = 1.0f;
    };

    void resetVoice(Voice& v);
    void applySettings();
    void changeVoiceCount(int32_t n);
    void layoutVoiceGains(int32_t n, int32_t listIndex);
    void updateVoice(Voice& v, int32_t frames);
    float renderVoice(Voice& v);
    float jumpBackTarget(const Voice& v, float c, float* spliceLength) const;
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    SmoothedValue doubler_;
    SmoothedValue lead_;
    std::atomic<float> pitchUp_{0.0f};
    std::atomic<float> pitchDown_{0.0f};
    std::atomic<float> timing_{0.0f};
    std::atomic<float> rangeFactor_{0.0f};
    std::atomic<float> pitchSmoothing_{0.0f};
    std::atomic<float> spread_{0.0f};
    std::atomic<int32_t> listIndex_{2};
    std::atomic<uint32_t> layoutGeneration_{0};

    // Audio side.
    uint32_t appliedLayout_ = 0;
    float spliceLength_ = 0.0f;  // L, longest cross-fade and shortest time between splices
    float fadeStep_ = 0.0f;      // 1 / L
    float detectorBand_ = 0.0f;
    float detectorLow_ = 0.0f;
    float detectorSmooth_ = 0.0f;
    float detectorCoeff_ = 0.0f;
    float period_ = 500.0f;
    float sinceCrossing_ = 500.0f;
    float minimumPeriod_ = 0.0f;
    int32_t lastIndex_ = 0;  // D
    float pitchGlideSpan_ = 1.0f;
    FloatBuffer history_;
    int32_t writeIndex_ = 0;
    float leadLeftTarget_ = 1.0f;
    float leadRightTarget_ = 1.0f;
    float leadLeft_ = 1.0f;
    float leadRight_ = 1.0f;
    float voiceGainFactor_ = 1.0f;
    int32_t pendingCount_ = -1;
    bool fading_ = false;
    float leavingLevel_ = 0.0f;  // the doubler level when the voices fading out began to
    float preparedRate_ = -1.0f;
    int32_t activeCount_ = 1;
    // Per-block copies of the control values.
    float blockRangeFactor_ = 0.0f;
    float blockSmoothing_ = 0.0f;
    Voice voices_[kMaxVoices];
};

zpDSP* createVocalDoubler(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

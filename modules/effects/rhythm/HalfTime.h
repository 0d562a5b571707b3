#pragma once
// Tempo-synchronised slow-down: the stereo input is recorded without pause
// and at every loop boundary of the song position a new read head starts at
// the newest input and plays from there at 3/4, 1/2 or 1/4 speed,
// crossfading from the previous head. The loop is band-limited by a
// high-pass and a low-pass; unless Band is on, the live input outside that
// band passes through. On fades the effect in and out; Mix sets wet against
// dry. Tempos below 50 BPM count double (as often as needed).

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/BiquadStage.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class HalfTime : public EffectModule {
public:
    static constexpr double kLowestTempo = 50.0;
    static constexpr int32_t kScratchFrames = 4096;

    HalfTime(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    double tempoMultiplier() const { return multiplier_.load(std::memory_order_relaxed); }

private:
    void applyTempo();
    int32_t nextBoundary(int32_t frameIndex);
    float fadeRate(int32_t index) const;
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex);

    // Control side.
    std::atomic<bool> on_{false};
    std::atomic<double> loopLength_{4.0 / 3.0};
    std::atomic<float> readStep_{0.5f};
    std::atomic<float> fadeInRate_{1.0f};
    std::atomic<float> fadeOutRate_{-1.0f};
    std::atomic<float> smoothIncrement_{0.01f};
    std::atomic<double> samplesPerQuarter_{22050.0};
    std::atomic<double> multiplier_{1.0};
    SmoothedValue wet_;
    SmoothedValue dry_;
    SmoothedValue low_;
    SmoothedValue high_;
    BiquadStage loopHighPass_;
    BiquadStage loopLowPass_;
    BiquadStage inputHighPass_;
    BiquadStage inputLowPass_;

    // Audio side.
    FloatBuffer ring_[2];
    FloatBuffer scratch_[6];
    int32_t length_ = 0;  // N
    int32_t write_ = 0;
    double headA_ = 0.0;
    double headB_ = 0.0;
    float cross_ = 1.0f;
    float crossIncrement_ = 0.0f;
    bool justRestarted_ = false;
    bool restartPending_ = false;
    bool lastOn_ = false;
    float fadeLevel_ = 1.0f;
    float fadeIncrement_ = 0.0f;
};

zpDSP* createHalfTime(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

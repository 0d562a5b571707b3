#pragma once
// Transposes a stereo signal by up to four octaves either way by splicing:
// each channel is written into a short ring and read back by a head moving
// faster or slower than the writer; before the head runs out of ring a spare
// head is placed a whole number of tracked periods away and the two are
// crossfaded with a smoothstep. Seven modes trade ring length, splice length
// and the tracking filter. A mode change fades out, waits three housekeeping
// calls while the idle call rebuilds the rings, and fades back in.
//
// Threads: the rings are rebuilt by idle() on the housekeeping thread only
// while the audio thread outputs silence (mode state 2) and leaves them
// alone; the rebuilt rings are handed over by a release store of state 3 that
// process reads with acquire.

#include <atomic>
#include <cstdint>
#include <vector>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class PitchShifter : public EffectModule {
public:
    enum ModeState : int32_t { Running = 0, FadingOut = 1, Muted = 2, ResetDone = 3, FadingIn = 4 };

    PitchShifter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void idle() override;

    int32_t modeState() const { return modeState_.load(std::memory_order_acquire); }
    int32_t currentMode() const { return currentMode_; }
    int32_t ringLength() const { return n_; }
    float shift() const { return shift_; }
    float shiftTarget() const { return shiftTarget_.load(std::memory_order_relaxed); }
    float dryTarget() const { return dry_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }

private:
    void reset(int32_t mode);
    float read(const std::vector<float>& ring, float delay, float width) const;
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int32_t offset, int32_t frames);

    std::vector<float> left_, right_;
    int32_t writeIndex_ = 0;
    int32_t n_ = 1;
    float splice_ = 1.0f;     // X
    float tracking_ = 0.0f;   // H
    bool longGrain_ = false;
    std::atomic<float> shiftTarget_{0.0f};
    float shift_ = 0.0f;
    SmoothedValue dry_, wet_;
    float headDelay_ = 0.0f, spareDelay_ = 0.0f;
    float splicePosition_ = 1.0f, spliceIncrement_ = 0.0f;
    float trackA_ = 0.0f, trackB_ = 0.0f, trackC_ = 0.0f;
    float period_ = 500.0f, sinceCrossing_ = 500.0f;
    float minimumPeriod_ = 88.2f;
    bool lastUp_ = true;
    bool turning_ = false, turnUp_ = true;
    float turnLevel_ = 0.0f, turnIncrement_ = 0.0f, frozenShift_ = 0.0f;
    std::atomic<int32_t> requestedMode_{0};
    int32_t currentMode_ = 0;
    std::atomic<int32_t> modeState_{Running};
    std::atomic<int32_t> idleCountdown_{0};
    int32_t pendingTail_ = 0;
    float fadeIncrement_ = 0.0f, fadeStep_ = 0.0f, fadeLevel_ = 1.0f;
};

zpDSP* createPitchShifter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

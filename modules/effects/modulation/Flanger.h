#pragma once
// Stereo flanger: a short modulated delay per channel (up to 12 ms base
// delay plus up to 12 ms sweep) with a saturating feedback path, a low cut on
// everything that enters the line, an LFO that morphs from a triangle toward
// a parabola, a phase offset between the channels, tempo sync with the phase
// locked to the song position, and a Trigger button that restarts the sweep.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class Flanger : public ModulationEffect {
public:
    Flanger(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    // "Vyzz" limits the feedback to -3..+3 (loop gain 0.75).
    bool setData(int32_t id, const void* data, int32_t size) override;

    // Audio side, for tests.
    float lfoPhase() const { return phase_; }
    float wetGain() const { return wet_.current; }
    float dryGain() const { return dry_.current; }
    float feedbackTarget() const { return feedback_.getTarget(); }

private:
    void updateMix(float m);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, float increment);

    // Written by setParameter, read by process.
    std::atomic<bool> triggerOn_{false};
    std::atomic<bool> sync_{false};
    std::atomic<float> rateFactor_{2.0f};
    std::atomic<float> increment_{0.0f};
    std::atomic<float> lowCut_{0.0f};
    std::atomic<bool> smoothing_{false};
    SmoothedValue predelay_;
    SmoothedValue depth_;
    SmoothedValue feedback_;
    SmoothedValue dry_;
    SmoothedValue wet_;
    SmoothedValue wave_;
    SmoothedValue offset_;

    // Audio side.
    FloatBuffer line_;
    int32_t length_ = 0;
    int32_t write_ = 2;
    float phase_ = 0.0f;
    float lowState_[2] = {};
    float previous_[2] = {};
    bool triggered_ = false;
    float envelope_ = 0.0f;
};

zpDSP* createFlanger(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// Stereo phaser with four voicings: a chain of first-order all-pass stages
// per channel whose break frequency an LFO sweeps on an exponential scale,
// mixed with the dry signal. The right channel's LFO is the left one shifted
// in phase, or a second LFO at a different rate. The models differ in the
// number of stages, the spread of the stage coefficients, the sweep range,
// the LFO curve and the feedback.

#include <atomic>
#include <cstdint>

#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class VintagePhaser : public ModulationEffect {
public:
    VintagePhaser(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // Audio side, for tests: the stage coefficients (w - 1) of each channel.
    float leftCoefficient() const { return c1_; }
    float rightCoefficient() const { return c3_; }
    float wetGain() const { return wet_; }
    float dryGain() const { return dry_; }

private:
    struct ChannelState {
        float feedback = 0.0f;
        float stages[6] = {};
        float low = 0.0f;
    };

    void lfoUpdate(int32_t model);
    float sweepW(int32_t model, float phase) const;
    void setCoefficients(int32_t model);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<int32_t> model_{1};
    std::atomic<float> mix_{0.0f};
    std::atomic<float> feedbackATarget_{0.0f};
    std::atomic<float> feedbackBTarget_{0.0f};
    std::atomic<float> increment_{0.0f};
    std::atomic<float> top_{0.0f};
    std::atomic<float> span_{0.0f};
    std::atomic<float> range_{0.0f};
    std::atomic<float> offsetTarget_{2.0f};
    std::atomic<bool> rateOffset_{false};
    std::atomic<float> increment2_{0.0f};

    // Audio side.
    int32_t countdown_ = 1;
    float wet_ = 0.0f, dry_ = 1.0f;
    float feedbackA_ = 0.0f, feedbackB_ = 0.0f;
    float phase1_ = 0.0f, phase2_ = 0.0f, offset_ = 2.0f;
    float c1_ = 0.0f, c1Step_ = 0.0f, c2_ = 0.0f, c2Step_ = 0.0f;
    float c3_ = 0.0f, c3Step_ = 0.0f, c4_ = 0.0f, c4Step_ = 0.0f;
    float lowPass_ = 0.0f;  // 750 / rate
    float depth_[3] = {};    // the top, span and range the sweep uses
    float depthWait_ = 0.0f; // frames a new Depth has waited for the wet to fall
    float maxW_ = 1.9f;
    int32_t ranModel_ = 1;   // the model of the last piece
    ChannelState channels_[2];
};

zpDSP* createVintagePhaser(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

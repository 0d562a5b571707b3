#pragma once
// Stereo ensemble: both inputs summed into one short delay line, read by
// three taps at delays that a shared LFO moves, each with its own phase
// offset and a faster vibrato (the shimmer); the taps go to both outputs,
// the difference of the first two is spread to left and right, and a fifth
// of their sum is fed back into the line.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class Ensemble : public ModulationEffect {
public:
    Ensemble(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

private:
    struct Tap {
        int32_t position = 100;
        float fraction = 0.0f;
        float increment = 0.0f;
    };

    void segment();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<bool> changed_{false};
    std::atomic<float> increment_{0.0f};
    std::atomic<float> depthTarget_{0.0f};
    std::atomic<float> delayTarget_{0.0f};
    std::atomic<float> shimmerTarget_{0.0f};
    SmoothedValue dry_;
    SmoothedValue wet_;
    SmoothedValue width_;

    // Audio side.
    FloatBuffer line_;
    int32_t countdown_ = 1;
    int32_t write_ = 0;
    int32_t last_ = 0;
    Tap taps_[3];
    float phase_ = 0.0f;
    float depth_ = 0.0f, delay_ = 0.0f, shimmer_ = 0.0f;
};

zpDSP* createEnsemble(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

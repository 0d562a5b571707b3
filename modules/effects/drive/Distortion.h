#pragma once
// Distortion: each chain tilts the spectrum around 600 Hz, applies drive and
// a DC bias, tames steep slopes with a slew-dependent gain, clips at 0.25
// with the anti-aliased clipper, optionally bends or folds the clipped wave
// ("Soft", "Wrap"), removes DC, applies the output level and a high cut and
// mixes with the dry input. Mono runs one chain on the average of both
// inputs; stereo one chain per channel.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/AntialiasedClipper.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class Distortion : public EffectModule {
public:
    Distortion(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // The mode polynomial for an amount m.
    static float fold(float y, float m);

private:
    enum { kMix, kTilt, kBias, kInput, kMode, kOutput, kHighCut, kRamped };

    struct Chain {
        float sa = 0.0f, sb = 0.0f;
        float slew = 0.0f, previous = 0.0f;
        AntialiasedClipper clipper;
        float dc = 0.0f;
        float lp = 0.0f;
    };

    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    std::atomic<float> target_[kRamped] = {};
    std::atomic<bool> stereo_{false};
    std::atomic<bool> dirty_{false};
    float current_[kRamped] = {};
    float step_[kRamped] = {};
    bool ramping_ = false;
    bool start_ = true;
    float c600_ = 0.0f, slewAverage_ = 0.0f, slewScale_ = 0.0f, dcCoeff_ = 0.0f;
    Chain chain_[2];
};

zpDSP* createDistortion(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// Stereo width in three modes. "Adjust" scales the side signal in three
// bands and rebuilds left and right from mid and side; "Comb" adds a
// delayed, band-weighted copy of the mid signal to one side and subtracts it
// from the other; "Phase" runs left and right through differently tuned
// chains of three first-order all-pass stages. In Adjust and Phase the right
// output passes a short fractional delay (up to 8 ms); in Comb that delay is
// the comb's. A level and pan trim scale the outputs; a mode change fades
// out and back in. Channels 0 and 1.

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/zpParameterType.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/spatial/SpatialChannels.h"

namespace Rux::Vy {

// An exponential frequency type that above 0.99 shows no number and the
// unit "Off" (the all-pass stage then passes the signal).
class zpParameterTypeWidthAllpass : public zpParameterTypeExp {
public:
    using zpParameterTypeExp::zpParameterTypeExp;
    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;
    void getValueWithUnitText(char* buffer, size_t size, float x) const override;
};

class StereoWidth : public EffectModule {
public:
    enum Mode { Adjust, Comb, Phase };
    enum Band { Low, Mid, High, kBands };

    StereoWidth(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // The all-pass coefficient of a band value x with the frequency scale s.
    float allpassCoefficient(float x, float scale) const;

    int32_t activeMode() const { return activeMode_; }
    float leftGainTarget() const { return leftGain_.getTarget(); }
    float rightGainTarget() const { return rightGain_.getTarget(); }
    float leftCoefficientTarget(Band b) const { return coefLeft_[b].getTarget(); }
    float delayTarget() const { return delayTarget_.load(std::memory_order_relaxed); }

private:
    void applyBand(int32_t index);
    void applyTrim();
    void beginBlock();
    void processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames);

    std::atomic<int32_t> mode_{Adjust};
    int32_t activeMode_ = Adjust;
    std::atomic<bool> changed_{false};
    std::atomic<float> scale_{1.0f};

    std::vector<float> line_;  // length + one guard sample
    int32_t length_ = 1;
    int32_t write_ = 0;
    std::atomic<float> delayTarget_{0.0f};
    float delay_ = 0.0f;

    float a_ = 0.0f, b_ = 0.0f;
    float c3600_ = 0.0f, c280_ = 0.0f;
    SmoothedValue amounts_[kBands];
    SmoothedValue sideGain_;
    SmoothedValue leftGain_;
    SmoothedValue rightGain_;
    SmoothedValue coefLeft_[kBands];
    SmoothedValue coefRight_[kBands];
    float chainLeft_[4] = {};   // previous input, previous outputs of the three stages
    float chainRight_[4] = {};
    bool ramping_ = false;      // this block moves its values per frame
    SpatialChannels channels_;
};

zpDSP* createStereoWidth(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

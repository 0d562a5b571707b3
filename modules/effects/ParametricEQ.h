#pragma once
// A stereo six-section equaliser: low cut (four slopes), low shelf or bell,
// low-mid and high-mid bells, high shelf or bell, high cut (four slopes) and
// an output gain; every coefficient and gain change ramps over about 20 ms,
// the moves of one change in turn (falling gains and closing cuts first,
// then frequencies, then rising gains and opening cuts).
// Data: 26 the curve point count (1..512), 27 the response curve in dB,
// 28 the curve of a shadow equaliser that follows the values the owning
// patch holds for this part, "omtl"/"omtr" the output peak meters.

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/effects/blocks/ParametricEqDesign.h"
#include "modules/effects/blocks/SurroundEqBlocks.h"
#include "modules/effects/kernels/BiquadStage.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class ParametricEQ : public EffectModule {
public:
    static constexpr int32_t kMaxCurvePoints = 512;

    ParametricEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
    ~ParametricEQ() override;

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    const BiquadStage& stage(int32_t i) const { return stages_[i]; }
    const EqGainBlock& outputGain() const { return gain_; }

private:
    struct ShadowRelease {
        void operator()(ParametricEQ* m) const;
    };

    const float* curveOf(int32_t* size);
    const void* meter(int channel, int32_t* size);

    EqGainBlock gain_;
    BiquadStage stages_[kParametricEqStages];
    std::atomic<int32_t> designsIssued_{0};  // control side counts, audio side compares
    int32_t designsSeen_ = 0;
    std::atomic<int32_t> curvePoints_{kMaxCurvePoints};
    int32_t answer_ = 0;
    float curve_[kMaxCurvePoints] = {};
    std::atomic<float> heldPeak_[2] = {0.0f, 0.0f};
    float lastPeak_[2] = {};
    float meterValue_ = 0.0f;
    std::atomic<bool> metering_{false};
    std::unique_ptr<ParametricEQ, ShadowRelease> shadow_;
};

zpDSP* createParametricEQ(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

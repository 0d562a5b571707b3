#pragma once
// An eight-band equaliser that filters five channels (L, R, Ls, Rs, C) with
// one set of settings: low and high cuts of four slopes, low and high
// shelf-or-bell bands, two parametric mid bands and an output gain. Every
// change glides over about 20 ms, the moves of one change in turn (falling
// gains and closing cuts first, then frequencies, then rising gains and
// opening cuts). Data 26 is the display curve's point
// count (1..512), data 27 the curve in dB.

#include <atomic>
#include <cstdint>

#include "modules/effects/blocks/ParametricEqDesign.h"
#include "modules/effects/blocks/SurroundEqBlocks.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class SurroundParametricEQ : public EffectModule {
public:
    static constexpr int32_t kChannels = 5;
    static constexpr int32_t kMaxCurvePoints = 512;

    SurroundParametricEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    const SurroundEqBand& band(int32_t i) const { return bands_[i]; }
    const EqGainBlock& outputGain() const { return gain_; }

private:
    EqGainBlock gain_;
    SurroundEqBand bands_[kParametricEqStages];
    std::atomic<int32_t> curvePoints_{kMaxCurvePoints};
    int32_t answer_ = 0;
    float curve_[kMaxCurvePoints] = {};
};

zpDSP* createSurroundParametricEQ(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

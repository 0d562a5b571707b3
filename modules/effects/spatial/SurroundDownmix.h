#pragma once
// Trims a 5.1 signal channel by channel and folds channel groups into the
// front pair: six levels, a width for the front and for the rear pair, and
// three switches that mix the rear pair, the centre and the LFE into left
// and right. Every level and width glides; a folded group leaves the block's
// channel format. Channels: 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/spatial/SpatialChannels.h"

namespace Rux::Vy {

class SurroundDownmix : public EffectModule {
public:
    // The glided values, in this order.
    enum Value { GainL, GainR, WidthFront, GainLs, GainRs, WidthRear, GainC, GainLfe, kValues };

    SurroundDownmix(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    float target(Value v) const { return values_[v].getTarget(); }

private:
    void applyLevel(int32_t index);
    void processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames);

    SmoothedValue values_[kValues];
    std::atomic<float> outputGain_{1.0f};
    std::atomic<bool> downmixRear_{true};
    std::atomic<bool> downmixCentre_{true};
    std::atomic<bool> downmixLfe_{true};
    std::atomic<bool> ramping_{false};
    SpatialChannels channels_;
};

zpDSP* createSurroundDownmix(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

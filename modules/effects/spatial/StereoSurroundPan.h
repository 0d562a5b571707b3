#pragma once
// Places a stereo pair in a surround field: the two inputs sit on the
// five-speaker circle with an input width, a left-right and a front-rear
// position, a centre level (phantom centre below 100 %), a divergence, a
// rear channel order, an LFE send and a rotation of the whole image that can
// turn on its own, free or synced to the song. Channels 0 and 1 are
// replaced; the panned signal is added to what channels 2 to 5 carry
// (2/3 the rear pair, 4 centre, 5 LFE).

#include <atomic>
#include <cstdint>

#include "modules/effects/blocks/CirclePan.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/spatial/SpatialChannels.h"

namespace Rux::Vy {

class StereoSurroundPan : public EffectModule {
public:
    // Gain slots: the left input to channels 0, 1, 4, 2, 3, the right input
    // likewise, and the LFE send.
    enum Slot { L0, L1, L4, L2, L3, R0, R1, R4, R2, R3, Lfe, kSlots };

    StereoSurroundPan(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t transportFlags, double value) override;

    float gain(Slot s) const { return gains_[s]; }
    float phase() const { return phase_; }
    float phaseIncrement() const { return phaseIncrement_.load(std::memory_order_relaxed); }
    int32_t updateInterval() const { return interval_; }

    // The centre weights of a centre level in percent: O feeds the centre
    // channel, Q shares the centre slot between channels 0 and 1.
    static void centreWeights(float centrePercent, float* o, float* q);

private:
    void applyRate();
    void updateGains(bool jump);
    void processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames);

    std::atomic<float> inputWidth_{50.0f}, leftRight_{0.0f}, frontRear_{0.0f}, centre_{100.0f};
    std::atomic<float> divergence_{1.0f}, rotate_{0.0f}, auto_{0.0f}, lfeTarget_{0.0f};
    std::atomic<bool> rearOrderRL_{false};
    std::atomic<bool> sync_{false};
    std::atomic<float> rateFactor_{0.0f};
    std::atomic<float> phaseIncrement_{0.0f};

    int32_t interval_ = 64;
    float inverseInterval_ = 1.0f / 64.0f;
    int32_t countdown_ = 1;
    float phase_ = 1.0f;
    bool restart_ = false;
    bool moving_ = false;
    float gains_[kSlots] = {};
    float steps_[kSlots] = {};
    SpatialChannels channels_;
};

zpDSP* createStereoSurroundPan(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

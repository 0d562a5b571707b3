#pragma once
// A stereo three-band kill equaliser: two all-pass crossovers split each
// channel into low, mid and high bands, each band has its gain and a kill
// switch (the gain glides to zero), and one offset moves both crossovers.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/blocks/CutoffGlide.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class KillEQ : public EffectModule {
public:
    enum Band { Low, Mid, High, kBands };

    KillEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    float targetGain(Band b) const { return gains_[b].getTarget(); }
    float currentGain(Band b) const { return gains_[b].current; }
    float lowCutoff() const { return lowCutoff_.load(std::memory_order_relaxed); }
    float highCutoff() const { return highCutoff_.load(std::memory_order_relaxed); }

private:
    void updateGain(Band b);
    void updateCrossover(bool high);
    // The applied cutoffs jump to the set ones.
    void snapCutoffs();
    void processPiece(const float* const* in, float* const* out, int32_t frames);

    std::atomic<int32_t> generation_{0};
    int32_t appliedGeneration_ = 0;
    SmoothedValue gains_[kBands];
    std::atomic<float> outputFactor_{1.0f};
    std::atomic<float> lowCutoff_{0.5f};
    std::atomic<float> highCutoff_{0.5f};
    std::atomic<bool> changed_{false};
    // Left low, left high, right low, right high.
    ParallelAllpassFilter crossovers_[4];
    // The cutoffs the crossovers run at: they glide to the set ones, since
    // all-pass states carried across a large jump of the cutoff ring far
    // above full scale.
    CutoffGlide lowGlide_;
    CutoffGlide highGlide_;
};

zpDSP* createKillEQ(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

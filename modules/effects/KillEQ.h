#pragma once
// A stereo three-band kill equaliser: two all-pass crossovers split each
// channel into low, mid and high bands, each band has its gain and a kill
// switch (the gain glides to zero), and one offset moves both crossovers.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/LogGlide.h"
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
    void applyCutoffs();
    // The applied cutoffs jump to the set ones.
    void snapCutoffs();
    // Returns whether the cutoffs still move.
    bool glideCutoffs(int32_t frames);
    float midShareOnTheWay() const;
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
    // The cutoffs the crossovers run at: they glide to the set ones in steps
    // of a few samples, since all-pass states carried across a large jump of
    // the cutoff ring far above full scale.
    static constexpr float kMinCutoff = 0.0004f;  // the crossovers' own lower bound
    LogGlide lowGlide_{kMinCutoff, 0.5f};
    LogGlide highGlide_{kMinCutoff, 0.5f};
    bool gliding_ = false;
    // The mid band's gain share on the crossovers' way (1 when they rest),
    // and the cutoffs (log2) their glide started from.
    float midShare_ = 1.0f;
    float midFromLow_ = 0.0f;
    float midFromHigh_ = 0.0f;
};

zpDSP* createKillEQ(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

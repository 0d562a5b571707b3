#pragma once
// A steady reference tone added to the outputs: a note relative to a chosen
// concert pitch at a set level, switched by Tone. Low notes use the soft
// cubic p - p^3, which turns into a pure sine towards 6 % of the sample rate.
// The level glides, so switching the tone does not click.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class TuningReference : public EffectModule {
public:
    TuningReference(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    float increment() const { return increment_.load(std::memory_order_relaxed); }
    float levelTarget() const { return levelTarget_.load(std::memory_order_relaxed); }

private:
    void updateIncrement();
    void updateLevel();

    std::atomic<float> increment_{0.0f};
    std::atomic<float> levelTarget_{0.0f};
    float phase_ = 0.0f;
    float level_ = 0.0f;
};

zpDSP* createTuningReference(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

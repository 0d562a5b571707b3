#pragma once
// Brings the host's audio input into a part: each of the part's channels gets
// the matching host input channel added, scaled by a smoothed level, with DC
// removed. The peak of the added signal is published as a meter (getData 2).
// The host input is the owning patch's stream manager: its input channels,
// laid out by min(inputs, 8).

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class VyStreamManager;

class AudioInput : public EffectModule {
public:
    static constexpr int32_t kDataMeter = 2;

    AudioInput(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;

    float levelTarget() const { return level_.getTarget(); }

private:
    VyStreamManager* streams_ = nullptr;
    SmoothedValue level_;
    float dcCoefficient_ = 0.0f;
    float dc_[8] = {};
    std::atomic<float> peak_{0.0f};
    float meter_ = 0.0f;
};

zpDSP* createAudioInput(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

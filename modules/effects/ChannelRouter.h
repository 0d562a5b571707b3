#pragma once
// Rebuilds a six-channel block (L, R, Ls, Rs, C, LFE) from any of its input
// channels: each output takes a copy of one chosen input channel or silence,
// and the channel-format flags say which surround outputs carry a present
// channel. No memory, no tail.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class ChannelRouter : public EffectModule {
public:
    static constexpr int32_t kChannels = 6;

    ChannelRouter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // Source of an output: 0 "Off", 1..6 input channel s - 1.
    int32_t source(int32_t output) const { return sources_[output].load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> sources_[kChannels];
};

zpDSP* createChannelRouter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

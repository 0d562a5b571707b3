#pragma once
// The stereo delay with an envelope follower on the input that scales the
// feedback and the wet level: with the defaults the echoes are held back
// while the input is loud and come up when it falls silent (or, with the
// controls above their middle, the reverse). "PTCC" leaves tempo sync.

#include "modules/effects/delays/SyncedStereoDelay.h"

namespace Rux::Vy {

class DynamicDelay : public SyncedStereoDelay {
public:
    static constexpr int32_t kNumParameters = 12;
    enum DynamicRow : int32_t { EnvFbk = 8, EnvMix, EnvRate, Mix };

    DynamicDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
};

zpDSP* createDynamicDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

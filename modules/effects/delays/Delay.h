#pragma once
// Stereo delay with Mono, Stereo and Cross modes, free or tempo-synced time,
// a left/right ratio, width, low and high cut and mix; every change is one
// crossfade (see SyncedStereoDelay).

#include "modules/effects/delays/SyncedStereoDelay.h"

namespace Rux::Vy {

class Delay : public SyncedStereoDelay {
public:
    static constexpr int32_t kNumParameters = 9;
    static constexpr int32_t kMixRow = 8;

    Delay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
};

zpDSP* createDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// Five-tap stereo delay: each tap with its own switch, time (a fraction of
// the master time), level and pan; one feedback route from a tap back to the
// input or to another tap; preset tap patterns offered to editors through
// getData (see MultiTapEngine). A route change lets the old feedback loop go
// before the new one forms, and Low Cut and High Cut glide, so that a preset
// change never rings up a loop neither setting has.

#include "modules/effects/delays/MultiTapEngine.h"

namespace Rux::Vy {

class MultiTapDelay : public MultiTapEngine<2> {
public:
    static constexpr int32_t kNumParameters = 29;
    static constexpr int32_t kNumPublic = 28;
    static constexpr int32_t kPresetDataId = 28;
    static constexpr int32_t kRouteBackwardsDataId = 30;
    static constexpr int32_t kTimeFitsDataId = 31;

    MultiTapDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
};

zpDSP* createMultiTapDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

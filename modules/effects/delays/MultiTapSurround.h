#pragma once
// Five-tap surround delay: the taps of the stereo five-tap delay with a
// front-rear balance each and a Center Output share into the centre channel;
// the module writes five channels (0 front left, 1 front right, 2 rear left,
// 3 rear right, 4 centre; see MultiTapEngine). A route change lets the old
// feedback loop go before the new one forms, and Low Cut and High Cut glide,
// so that a preset change never rings up a loop neither setting has.

#include "modules/effects/delays/MultiTapEngine.h"

namespace Rux::Vy {

class MultiTapSurround : public MultiTapEngine<5> {
public:
    static constexpr int32_t kNumParameters = 35;
    static constexpr int32_t kNumPublic = 34;
    static constexpr int32_t kPresetDataId = 34;
    static constexpr int32_t kRouteBackwardsDataId = 36;
    static constexpr int32_t kTimeFitsDataId = 37;

    MultiTapSurround(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
};

zpDSP* createMultiTapSurround(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// The second diffusing echo: note values or a free time of 1 to 1000 ms, a
// low cut on the taps, width and balance (see DiffusingDelay).

#include "modules/effects/delays/DiffusingDelay.h"

namespace Rux::Vy {

class DiffusorDelayMKII : public DiffusingDelay {
public:
    static constexpr int32_t kNumParameters = 9;

    DiffusorDelayMKII(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
};

zpDSP* createDiffusorDelayMKII(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

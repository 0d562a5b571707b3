#pragma once
// Tempo-synced stereo echo whose repeats are smeared into a cloud by four
// allpass diffusers at the head of its line (see DiffusingDelay).

#include "modules/effects/delays/DiffusingDelay.h"

namespace Rux::Vy {

class DiffuserDelay : public DiffusingDelay {
public:
    static constexpr int32_t kNumParameters = 5;

    DiffuserDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo);
};

zpDSP* createDiffuserDelay(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

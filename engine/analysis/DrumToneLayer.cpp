#include "engine/analysis/DrumToneLayer.h"

#include <cmath>

namespace Rux::Vy {

void DrumToneLayer::wrapPhases(DrumToneLayer& layer) {
    for (float& phase : layer.partialPhases) {
        if (!(std::fabs(phase) < 2147483648.0f)) {
            phase = 0.0f;
            continue;
        }
        const float wrapped = phase - std::floor(phase);
        // A tiny negative phase rounds up to exactly 1; that is the start of
        // the next cycle.
        phase = wrapped < 1.0f ? wrapped : 0.0f;
    }
}

} // namespace Rux::Vy

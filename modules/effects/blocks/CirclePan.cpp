#include "modules/effects/blocks/CirclePan.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

int32_t lfoSyncIndex(float v) {
    if (!(v > 0.0f)) return 0;
    return std::min(15, static_cast<int32_t>(15.0f * std::min(v, 1.0f) + 0.5f));
}

float panLfoRateHz(float v) {
    const float x = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    const float u = x - 0.5f;
    return u < 0.0f ? 1.0f + 1.98f * u : 1.0f + (64.08f * u * u + 1.98f) * u;
}

void circlePanGains(float a, float gain, float out[kCirclePositions]) {
    constexpr float kFloor = 1e-15f;
    for (int32_t k = 0; k < kCirclePositions; ++k) out[k] = kFloor;
    if (!std::isfinite(a)) a = 0.0f;
    // To a fraction of a turn in (0, 1]; both ends give the same gains.
    if (a > 0.0f)
        a -= std::trunc(a);
    else
        a -= std::trunc(a) - 1.0f;
    a = std::clamp(a, 0.0f, 1.0f);
    const int32_t s = a < 0.2f ? 0 : a < 0.4f ? 1 : a < 0.6f ? 2 : a < 0.8f ? 3 : 4;
    const float x = (a - 0.2f * static_cast<float>(s)) * 5.0f;
    out[s] = panWeight(x) * gain + kFloor;
    out[(s + 1) % kCirclePositions] = panWeight(x - 1.0f) * gain + kFloor;
}

} // namespace Rux::Vy

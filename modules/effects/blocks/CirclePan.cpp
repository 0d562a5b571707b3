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

void circlePanGains(float position, float gain, float out[kCirclePositions]) {
    constexpr double kFloor = 1e-15;
    for (int32_t k = 0; k < kCirclePositions; ++k) out[k] = static_cast<float>(kFloor);
    // In double precision, so that a speaker position gives its neighbours
    // nothing but the floor.
    double a = std::isfinite(position) ? static_cast<double>(position) : 0.0;
    // To a fraction of a turn in (0, 1]; both ends give the same gains.
    if (a > 0.0)
        a -= std::trunc(a);
    else
        a -= std::trunc(a) - 1.0;
    a = std::clamp(a, 0.0, 1.0);
    const int32_t s = a < 0.2 ? 0 : a < 0.4 ? 1 : a < 0.6 ? 2 : a < 0.8 ? 3 : 4;
    const double x = (a - 0.2 * static_cast<double>(s)) * 5.0;
    auto weight = [](double d) {
        const double q = d * d;
        return q >= 1.0 ? 0.0 : q * (0.225 * q - 1.225) + 1.0;
    };
    out[s] = static_cast<float>(weight(x) * gain + kFloor);
    out[(s + 1) % kCirclePositions] = static_cast<float>(weight(x - 1.0) * gain + kFloor);
}

} // namespace Rux::Vy

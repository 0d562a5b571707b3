/*
 * Out-of-line parts of the shared reverb blocks: the width matrix, the band coefficient, the
 * sizing, clearing and tap layout of the reflection line, and the text conversions of the Rev Time
 * type.
 */
#include "modules/effects/blocks/ReverbBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Rux::Vy {

ReverbWidthMatrix reverbWidthMatrix(float v) {
    // The cubic term bends v while keeping 0 and 1 in place. At 0.5 it gives 0.5 - 0.375 x 0.49558
    // = 0.314.
    const float a = v - (v - v * v * v) * 0.49558f;
    const float b = 0.730056f * a + 0.269944f;
    const float a2 = 1.0f - 0.40440202f * a;
    const float cb = reverbMixCurve(b);
    const float cnb = reverbMixCurve(1.0f - b);
    // At v = 1, a and b are both 1, so the direct gain is 2 x 0.596 = 1.191 and the cross gain is
    // (0 - 1) x 0.596 = -0.596. The widest setting therefore subtracts the other channel.
    return {(1.0f - cb + cnb) * a2, (cb - cnb) * a2};
}

float reverbBandCoefficient(float x) {
    x = std::clamp(x, 0.0004f, 0.999f);
    const float angle = x * 3.14159265f * 0.5f;
    const float s = std::sin(angle);
    const float co = std::cos(angle);
    return (co - s) / (co + s);
}

void ReverbTapDelay::resize(int32_t newLength) {
    // A length below 1 becomes 1, so lastIndex is never negative.
    length = std::max(newLength, 1);
    lastIndex = length - 1;
    buffer.resize(2 * length, 0);
    writeIndex = 0;
    erOutput = 0.0f;
}

void ReverbTapDelay::clear() {
    if (buffer.data) std::fill(buffer.data, buffer.data + buffer.length, 0.0f);
    writeIndex = 0;
    erOutput = 0.0f;
}

void ReverbTapDelay::updateTaps() {
    readOffsets[0] = std::min(baseDelay + reverbDelay, lastIndex);
    for (int k = 0; k < kTaps; ++k)
        readOffsets[static_cast<size_t>(k) + 1] = std::min(baseDelay + erTimes[static_cast<size_t>(k)], lastIndex);
    activeGains = pendingGains;
    active = pending;
    erOutput = 0.0f;
}

void zpParameterTypeW5RevT::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    if (x > 0.99f) {
        std::snprintf(buffer, size, "+inf");
        return;
    }
    // For example, x = 0.5 shows 0.95 / 0.5 = 1.9 s, and x = 0 shows 0.45 s.
    const float seconds = (x + 0.45f) / (1.0f - x);
    std::snprintf(buffer, size, format_ ? format_ : "%.1f", static_cast<double>(seconds));
}

double zpParameterTypeW5RevT::fromText(const char* text, double x) const {
    // Text without a number keeps the current value.
    float t = minimum_ + (maximum_ - minimum_) * static_cast<float>(x);
    if (!text || std::sscanf(text, "%f", &t) != 1) return x;
    // Typed times outside the type's range clamp to 0 or 1. Inside it, the formula inverts the
    // display: 1.9 s gives 1.45 / 2.9 = 0.5.
    if (t < minimum_) return 0.0;
    if (t > maximum_) return 1.0;
    return (static_cast<double>(t) - 0.45) / (static_cast<double>(t) + 1.0);
}

} // namespace Rux::Vy

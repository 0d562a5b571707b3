// The scratcher's curve texts: any bytes parse to a curve or are refused;
// a parsed curve writes a text that parses back to the same count and
// numbers, and a cursor walks it forward over its whole time range. Nothing
// may crash.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/synths/models/ScratchCurve.h"

using namespace Rux::Vy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const auto* text = reinterpret_cast<const char*>(data);
    int32_t count = 0;
    ScratchCurve* curve = parseScratchCurve(text, static_cast<int32_t>(size), &count);
    if (!curve) {
        if (count >= 1 && count <= ScratchCurve::kMaxPoints) std::abort();
        return 0;
    }
    if (curve->count != count) std::abort();
    const std::string written = formatScratchCurve(*curve);
    ScratchCurve* again = parseScratchCurve(written.c_str(), static_cast<int32_t>(written.size()));
    if (!again || again->count != curve->count) std::abort();
    // The written form keeps four decimals.
    for (int32_t i = 0; i < curve->count; ++i) {
        const float a = curve->points[i].time, b = again->points[i].time;
        if (std::fabs(a) < 1e6f && std::fabs(a - b) > 1e-4f + std::fabs(a) * 1e-6f) std::abort();
    }
    ScratchCursor cursor;
    const float end = curve->points[curve->count - 1].time;
    for (int32_t step = 0; step <= 64; ++step) {
        const float x = std::isfinite(end) ? end * static_cast<float>(step) / 64.0f : 0.0f;
        if (cursor.seek(*curve, x)) (void)curve->segmentValue(cursor.index, x);
    }
    ScratchCurve::destroy(again);
    ScratchCurve::destroy(curve);
    return 0;
}

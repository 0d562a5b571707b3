#pragma once
// The scratcher's curves: a count and points of (time, value, bend). Between
// point i and i + 1, at c = (x - time_i) / (time_{i+1} - time_i), the value is
// value_i + c (value_{i+1} - value_i) + c (1 - c) bend_{i+1}.
//
// Text form: the count, then three numbers per point, separated by commas,
// blanks and line feeds; a number that does not parse, and every number
// missing at the end, reads as 0. Written text is "%d\n" with the count, then
// per point "t, v, b" each printed "%.4f" with trailing zeros removed down to
// one decimal, lines ended by CR LF except the last.

#include <cstdint>
#include <string>

namespace Rux::Vy {

struct ScratchPoint {
    float time;
    float value;
    float bend;
};

struct ScratchCurve {
    static constexpr int32_t kMaxPoints = 10000;

    int32_t count = 0;
    ScratchPoint* points = nullptr;

    // A curve of count points (1..kMaxPoints), all zero; null for other counts.
    static ScratchCurve* create(int32_t count);
    static void destroy(ScratchCurve* curve);
    static void destroyErased(void* curve) { destroy(static_cast<ScratchCurve*>(curve)); }
    ScratchCurve* copy() const;

    // The value at x inside segment i (time_i <= x < time_{i+1}, positive length).
    float segmentValue(int32_t i, float x) const;
};

// Reads the count (rounded) and the points that follow. Returns null when the
// count lies outside 1..kMaxPoints; *count receives the count read.
ScratchCurve* parseScratchCurve(const char* text, int32_t length, int32_t* count = nullptr);
// The written form.
std::string formatScratchCurve(const ScratchCurve& curve);

// A cursor over one curve; it only moves forward.
struct ScratchCursor {
    int32_t index = 0;
    // Advances to the segment holding x; true when x lies inside a segment of
    // positive length (its index is then `index`).
    bool seek(const ScratchCurve& curve, float x) {
        const int32_t n = curve.count;
        if (n < 2) return false;
        while (index < n - 2 && x > curve.points[index + 1].time) ++index;
        const ScratchPoint& a = curve.points[index];
        const ScratchPoint& b = curve.points[index + 1];
        return a.time <= x && x < b.time && b.time > a.time;
    }
};

} // namespace Rux::Vy

/*
 * Reads and writes curves of bent line segments in a text form: a point count, then a time, value
 * and bend for each point. parseScratchCurve reads the count, creates a curve of that size and
 * fills the points in order. formatScratchCurve writes the count line, then one line per point.
 * segmentValue interpolates between neighbouring points, with a parabola scaled by the later
 * point's bend.
 */
#include "modules/synths/models/ScratchCurve.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Rux::Vy {

namespace {

// Reads one number: up to 31 characters before a comma or line feed, parsed
// as a decimal float (0 when it does not parse); then skips line feeds, blanks
// and commas. At the end of the text the number reads 0.
float readScratchNumber(const char*& p, const char* end) {
    char token[32];
    int32_t n = 0;
    while (p < end && *p != ',' && *p != '\n' && *p != '\0') {
        if (n < 31) token[n++] = *p;
        ++p;
    }
    token[n] = '\0';
    while (p < end && (*p == '\n' || *p == '\r' || *p == ' ' || *p == '\t' || *p == ',')) ++p;
    char* stop = nullptr;
    const float v = std::strtof(token, &stop);
    if (stop == token || !std::isfinite(v)) return 0.0f;
    return v;
}

void appendScratchNumber(std::string& out, float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    // Commas that a locale writes as the decimal mark become dots, so the comma stays free to
    // separate numbers.
    for (char* c = text; *c; ++c)
        if (*c == ',') *c = '.';
    size_t length = std::strlen(text);
    const char* dot = std::strchr(text, '.');
    if (dot) {
        // Trailing zeros are trimmed down to one decimal: 1.5000 becomes "1.5" and 2.0000 becomes
        // "2.0".
        const size_t keep = static_cast<size_t>(dot - text) + 2;  // one decimal at least
        while (length > keep && text[length - 1] == '0') --length;
    }
    out.append(text, length);
}

} // namespace

ScratchCurve* ScratchCurve::create(int32_t count) {
    // Counts from 1 to kMaxPoints are accepted, and the points start zeroed. Any failed allocation
    // returns null.
    if (count < 1 || count > kMaxPoints) return nullptr;
    auto* curve = new (std::nothrow) ScratchCurve;
    if (!curve) return nullptr;
    curve->points = new (std::nothrow) ScratchPoint[static_cast<size_t>(count)]();
    if (!curve->points) {
        delete curve;
        return nullptr;
    }
    curve->count = count;
    return curve;
}

void ScratchCurve::destroy(ScratchCurve* curve) {
    if (!curve) return;
    delete[] curve->points;
    delete curve;
}

ScratchCurve* ScratchCurve::copy() const {
    ScratchCurve* c = create(count);
    if (c) std::memcpy(c->points, points, sizeof(ScratchPoint) * static_cast<size_t>(count));
    return c;
}

// i must be below count - 1, and the two times must differ. Example: from (0, 0) to (2, 4) with
// bend 1, x = 1 gives c = 0.5 and 0 + 2 + 0.25 = 2.25. The bend adds most at the middle of the
// segment and nothing at its ends.
float ScratchCurve::segmentValue(int32_t i, float x) const {
    const ScratchPoint& a = points[i];
    const ScratchPoint& b = points[i + 1];
    const float c = (x - a.time) / (b.time - a.time);
    return a.value + c * (b.value - a.value) + c * (1.0f - c) * b.bend;
}

ScratchCurve* parseScratchCurve(const char* text, int32_t length, int32_t* countOut) {
    if (countOut) *countOut = 0;
    if (!text || length < 0) return nullptr;
    const char* p = text;
    const char* end = text + length;
    const float first = readScratchNumber(p, end);
    // The count is the first number rounded. A magnitude of 1e9 or more counts as 0, and so
    // returns null.
    const int32_t count = std::fabs(first) < 1e9f ? static_cast<int32_t>(std::lround(first)) : 0;
    // countOut receives the parsed count even when create then refuses it.
    if (countOut) *countOut = count;
    ScratchCurve* curve = ScratchCurve::create(count);
    if (!curve) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        // Text that runs out reads as 0 for every remaining field, and text after the last point
        // is ignored.
        curve->points[i].time = readScratchNumber(p, end);
        curve->points[i].value = readScratchNumber(p, end);
        curve->points[i].bend = readScratchNumber(p, end);
    }
    return curve;
}

std::string formatScratchCurve(const ScratchCurve& curve) {
    std::string out = std::to_string(curve.count) + "\n";
    for (int32_t i = 0; i < curve.count; ++i) {
        const ScratchPoint& p = curve.points[i];
        appendScratchNumber(out, p.time);
        out += ", ";
        appendScratchNumber(out, p.value);
        out += ", ";
        appendScratchNumber(out, p.bend);
        // Points are separated by CRLF, and the last separator is cut below. A count of 0 gives
        // just "0\n".
        out += "\r\n";
    }
    if (curve.count > 0) out.resize(out.size() - 2);
    return out;
}

} // namespace Rux::Vy

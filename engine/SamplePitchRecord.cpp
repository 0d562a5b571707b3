// The record side of pitch tracks: restoring a stored "PitA" record, the
// stored record and the period lookup (the analysis lives in
// engine/analysis).

#include "engine/analysis/PitchAnalysis.h"

#include "framework/ruxTypes.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Rux::Vy {

PitchAnalysis::PitchAnalysis(Metadata* next, int32_t n) : Metadata(rux::fourCC("PitA"), next), n_(n) {
    points_.reset(new (std::nothrow) Point[static_cast<size_t>(n) + 1]);
    if (points_)
        for (int32_t i = 0; i <= n; ++i) points_[i] = {0.0f, 0.0f};
}

PitchAnalysis::~PitchAnalysis() = default;

PitchAnalysis* PitchAnalysis::fromRecord(const void* data, int size, int32_t frames, bool swap, Metadata* next) {
    if (!data || size < 0 || frames < 0) return nullptr;
    const int64_t pairs = frames / kHop + 2;
    if (size / 8 != pairs) return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int64_t i = 0; i < 2 * pairs; ++i) {
        uint8_t b[4];
        std::memcpy(b, bytes + 4 * i, 4);
        if (swap) {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
        }
        float v;
        std::memcpy(&v, b, 4);
        if (!std::isfinite(v) || (i % 2 == 0 && !(v > 0.0f))) return nullptr;
    }
    auto* track = new (std::nothrow) PitchAnalysis(nullptr, static_cast<int32_t>(pairs - 1));
    if (!track) return nullptr;
    if (!track->points_) {
        delete track;
        return nullptr;
    }
    std::memcpy(track->points_.get(), bytes, static_cast<size_t>(pairs) * sizeof(Point));
    if (swap) {
        auto* p = reinterpret_cast<uint8_t*>(track->points_.get());
        for (int64_t i = 0; i < 2 * pairs; ++i, p += 4) {
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
    }
    track->next = next;
    return track;
}

const void* PitchAnalysis::getRecord(int* outId, int* outSize) const {
    if (outId) *outId = id;
    if (outSize) *outSize = points_ ? static_cast<int>((static_cast<int64_t>(n_) + 1) * 8) : 0;
    return points_.get();
}

float PitchAnalysis::periodAt(double position) const {
    if (!points_) return 0.0f;
    const double at = position / kHop;
    if (!(at >= 0.0)) return points_[0].period;
    if (at >= static_cast<double>(n_)) return points_[n_].period;
    const auto i = static_cast<int32_t>(at);
    const Point& p = points_[i];
    if (p.confidence < 0.0f) return p.period;
    return p.period + static_cast<float>(at - i) * (points_[i + 1].period - p.period);
}

} // namespace Rux::Vy

/*
 * Scores candidate periods of a decimated ring by average magnitude difference and picks one.
 * prepare must size the tables before find, and setRing must point at the ring before lagScore
 * reads it. find scores a coarse grid, rescores lags around its peaks, may take a sub-multiple,
 * and refines the winner from its neighbours.
 */
#include "modules/effects/pitch/AmdfSearch.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

void AmdfSearch::prepare(float rate) {
    // One entry per lag up to the rate over 55, plus 20 spare: 892 entries at 48 kHz.
    const auto entries = static_cast<size_t>(std::floor(rate / 55.0f)) + 20;
    scores_.assign(entries, 0.0f);
    peaks_.assign(entries, 0);
    // Stride thresholds are the rate divided by 480, 640, 960, 1920 and 3200: 100, 75, 50, 25 and
    // 15 lags at 48 kHz.
    t480_ = static_cast<int32_t>(rate * 0.00208333344f);
    t640_ = static_cast<int32_t>(rate * 0.0015625f);
    t960_ = static_cast<int32_t>(rate * 0.00104166672f);
    t1920_ = static_cast<int32_t>(rate * 0.00052083336f);
    t3200_ = static_cast<int32_t>(rate * 0.0003125f);
}

float AmdfSearch::scoreAt(int32_t lag) const { return inTable(lag) ? scores_[static_cast<size_t>(lag)] : 0.0f; }

float AmdfSearch::lagScore(int32_t L, int32_t P, float W, float lo, float hi) const {
    if (L < 1 || !ring_ || ringLength_ < 1 || !(W >= 0.0f && W < 1.0e7f)) return 0.0f;
    // W counts full-rate samples; a quarter of it, rounded, is the offset into the quarter-rate
    // ring.
    const auto start = static_cast<int32_t>(W * 0.25f + 0.5f);
    float cw = 1.0f;
    // A continuity lag inside the window divides the score by sqrt(longer / shorter lag), capped
    // at 1.5: L = 2P divides it by about 1.41.
    if (P > 0 && static_cast<int32_t>(lo) < P && P < static_cast<int32_t>(hi)) {
        const auto a = static_cast<float>(std::max(L, P));
        const auto b = static_cast<float>(std::min(L, P));
        cw = std::min(std::sqrt(a / b), 1.5f);
    }
    const int32_t e = L > t480_ ? 12 : L > t640_ ? 9 : L > t960_ ? 6 : L > t1920_ ? 3 : L > t3200_ ? 2 : 1;
    const int32_t n = std::max(L / e, 1);
    float diff = 0.0f;
    float mag = 0.0f;
    for (int32_t m = start; m < start + L; m += e) {
        const float p = sample(m);
        const float q = sample(m + L);
        diff += std::fabs(p - q);
        mag += std::fabs(p) + std::fabs(q);
    }
    // d equals 2 diff / mag and lies in 0..2 because |p - q| <= |p| + |q|, so the score runs from
    // 1 for matching halves down to 0; near-silence forces d to 2 and the score to 0.
    const float norm = 0.5f / static_cast<float>(n) * mag;
    const float d = norm > 5e-5f ? diff / (norm * static_cast<float>(n)) : 1000.0f;
    return (2.0f - std::min(d, 2.0f)) * 0.5f / cw;
}

AmdfSearch::Result AmdfSearch::find(float W, int32_t P, float lo, float hi, float peakThreshold) {
    Result r;
    const auto limit = static_cast<float>(scores_.size());
    if (!(lo >= 0.0f && lo <= limit && hi >= 0.0f && hi <= limit) || !(std::fabs(W) < 1.0e7f)) return r;
    const auto top = static_cast<int32_t>(hi);
    const auto bottom = static_cast<int32_t>(lo);
    const int32_t span = top - bottom;
    const int32_t d = span > t480_ ? 8 : span > t640_ ? 6 : span > t960_ ? 4 : 2;
    // Clearing the window plus one step on each side keeps scores from an earlier call out of
    // scoreAt.
    for (int32_t L = bottom - d; L < top + d; ++L)
        if (inTable(L)) {
            scores_[static_cast<size_t>(L)] = 0.0f;
            peaks_[static_cast<size_t>(L)] = 0;
        }
    // Coarse pass.
    for (int32_t L = bottom - d; L < top + d; L += d) {
        if (!inTable(L)) continue;
        scores_[static_cast<size_t>(L)] = lagScore(L, P, W, lo, hi);
        if (L > bottom) {
            const float prev = scoreAt(L - d);
            if (prev > scoreAt(L - 2 * d) && scoreAt(L) < prev && prev > peakThreshold && inTable(L - d))
                peaks_[static_cast<size_t>(L - d)] = 1;
        }
    }
    // Fine pass around the marked coarse peaks.
    float best = 0.0f;
    int32_t f = -1;
    for (int32_t C = bottom; C < top; C += d) {
        if (!inTable(C) || !peaks_[static_cast<size_t>(C)]) continue;
        for (int32_t L = C - d + 1; L <= C + d - 1; ++L) {
            if (!inTable(L)) continue;
            const float s = lagScore(L, P, W, lo, hi);
            scores_[static_cast<size_t>(L)] = s;
            if (s > best) {
                best = s;
                f = L;
            }
        }
    }
    r.best = best;
    r.chosen = best;
    if (f < 0) return r;
    // A half, a third or a quarter of the winner that scores nearly as well
    // is the true period (the quarter is tried first).
    for (int32_t k : {4, 3, 2}) {
        const int32_t q = f / k;
        if (!(static_cast<float>(q) > lo)) continue;
        float bq = 0.0f;
        int32_t lq = q;
        // Only lags scored in this call are nonzero here, so a sub-multiple counts only if a
        // coarse or fine lag lies within one of it.
        for (int32_t x = q - 1; x <= q + 1; ++x)
            if (scoreAt(x) > bq) {
                bq = scoreAt(x);
                lq = x;
            }
        const float ratio = best > 0.0f ? bq / best : 0.0f;
        if (ratio > 0.8f) {
            f = lq;
            r.chosen = ratio;
            break;
        }
    }
    const float a = scoreAt(f - 1);
    const float c = scoreAt(f);
    const float b = scoreAt(f + 1);
    float delta = 0.0f;
    // Parabolic offset from the neighbours: a = 0.8, c = 0.9, b = 0.6 gives -0.5 x 0.2 / 0.3 =
    // -0.33, toward f - 1.
    if (a > b && c > b) delta = -0.5f * (a - b) / (c - b);
    else if (a < b && c > a) delta = 0.5f * (b - a) / (c - a);
    r.delta = std::clamp(delta, -1.0f, 1.0f);
    r.lag = f;
    return r;
}

} // namespace Rux::Vy

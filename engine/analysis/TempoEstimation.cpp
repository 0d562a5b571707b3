// Tempo estimation of the onset detector: bar lengths that fit the onsets.

#include "engine/analysis/OnsetDetector.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

namespace {

bool ratioNear(double a, double b) {
    if (!(a > 0.0) || !(b > 0.0)) return false;
    // Two lengths count as equal when their ratio lies strictly within 3%; zero, negative or NaN
    // lengths never match.
    const double r = a / b;
    return r > 0.97 && r < 1.03;
}

// Index of the largest band (first of equals; band 0 counts as 0 when negative).
int largestBand(const double* v) {
    int best = 0;
    double bestValue = std::max(v[0], 0.0);
    for (int k = 1; k < OnsetDetector::kBands; ++k)
        if (v[k] > bestValue) {
            bestValue = v[k];
            best = k;
        }
    return best;
}

// The highest band index from `from` down to 1 whose value is at least that of
// the next higher band (index - 1); 0 when there is none.
int peakBandAtOrBelow(const double* v, int from) {
    // Example: for values 3, 1, 2 from band 2, band 2 wins at once (2 >= 1); for 3, 2, 1 no band
    // qualifies and 0 is returned.
    for (int k = from; k >= 1; --k)
        if (v[k] >= v[k - 1]) return k;
    return 0;
}

} // namespace

int OnsetDetector::onsetIndexAtOrAfter(int64_t position) const {
    // Linear scan over rising positions; when every onset lies before the position, the last index
    // comes back, not the count.
    for (int i = 0; i < onsets; ++i)
        if (onsetList[i].position >= position) return i;
    return onsets > 0 ? onsets - 1 : 0;
}

int OnsetDetector::nearestOnsetIndex(int64_t position) const {
    if (onsets <= 0) return 0;
    // Positions rise with the index; the later onset wins on equal distance.
    int i = 0;
    while (i < onsets && onsetList[i].position < position) ++i;
    // Past the last onset the last is nearest, before the first the first.
    if (i >= onsets) return onsets - 1;
    if (i == 0) return 0;
    const int64_t before = position - onsetList[i - 1].position;
    const int64_t after = onsetList[i].position - position;
    // Example: onsets at 100 and 200 and position 150 give equal distances of 50, so the onset at
    // 200 wins.
    return after <= before ? i : i - 1;
}

bool OnsetDetector::bandVectorAt(int64_t position, double* vector) const {
    if (onsets > 0 && proximity > 0) {
        const Onset& o = onsetList[nearestOnsetIndex(position)];
        const int64_t d = std::llabs(static_cast<int64_t>(o.position) - position);
        // Only the nearest onset counts, weighted linearly by closeness: proximity 100 and
        // distance 25 give scale 0.75. A proximity of 0 gives the zero vector for every position.
        if (d < proximity) {
            const double scale = static_cast<double>(proximity - d) / proximity;
            for (int k = 0; k < kBands; ++k) vector[k] = o.bands[k] * scale;
            return true;
        }
    }
    std::fill(vector, vector + kBands, 0.0);
    return false;
}

double OnsetDetector::similarityRun(int start, int end, int count) const {
    // The run needs a valid start before end and a positive count; otherwise it scores 0.
    if (count <= 0 || start < 0 || end >= onsets || start >= end) return 0.0;
    // Each onset from start up to end is compared with the spectrum one span later, the span being
    // the distance between the two bounding onsets.
    const int64_t span = static_cast<int64_t>(onsetList[end].position) - onsetList[start].position;
    double sum = 0.0;
    for (int i = start; i < end; ++i) {
        double a[kBands];
        double b[kBands];
        if (bandVectorAt(onsetList[i].position, a) && bandVectorAt(onsetList[i].position + span, b)) {
            for (int k = 0; k < kBands; ++k) {
                const double high = std::max(a[k], b[k]);
                // Per band, the smaller over the larger value: 1 for equal bands, 0 when one side
                // is 0; bands without a positive maximum are skipped.
                if (high > 0.0) sum += std::min(a[k], b[k]) / high;
            }
        }
        // The running sum must reach 1.5 at the first onset or the run stops there; the result
        // divides by the caller's count, not by the onsets visited.
        if (sum < 1.5) break;
    }
    return 0.333 * sum / count;
}

double OnsetDetector::gridFit(double beat, double origin, int lastIndex) const {
    if (!(beat > 0.0)) return 0.0;
    double weighted = 0.0;
    double total = 0.0;
    const int last = std::min(lastIndex, onsets - 1);
    for (int i = 0; i <= last; ++i) {
        // z is the onset's position in beats from origin; e is its distance to the nearest whole
        // beat, 0 to 0.5.
        const double z = (onsetList[i].position - origin) / beat;
        const double e = std::fabs(z - std::floor(z + 0.5));
        weighted += e * onsetList[i].strength;
        total += onsetList[i].strength;
    }
    if (!(total > 0.0)) return 0.0;
    // Strength-weighted mean distance times 4, subtracted from 1 and floored at 0: a mean of 0.1
    // beat scores 0.6, a quarter beat or more scores 0.
    return std::max(0.0, 1.0 - 4.0 * weighted / total);
}

double OnsetDetector::scoreBarLength(int64_t position, double barLength) const {
    double start[kBands];
    // The bar must start at an onset whose peak band is 6 or above with a value over 0.5.
    if (!bandVectorAt(position, start)) return 0.0;
    const int k = peakBandAtOrBelow(start, kBands - 1);
    if (k < 6 || !(start[k] > 0.5)) return 0.0;
    const double kick = start[k];
    // Example: a peak value of 9 contributes 3; from 16 up the cap of 4 holds.
    double v = std::min(std::sqrt(kick), 4.0);
    double divisor = 28.0;

    // The snare-like hit a quarter and three quarters of a bar later.
    auto backbeat = [&](const double* hit) -> double {
        // The hit's peak must lie below the start's peak band, at band 4 or above, with a value
        // above 1; otherwise -1 and the hit adds nothing.
        const int f = peakBandAtOrBelow(hit, k - 1);
        if (f < 4 || !(hit[f] > 1.0)) return -1.0;
        const double a = hit[f];
        const double inverseKick = hit[k] > 0.0 ? 1.0 / hit[k] : 0.0;
        const double atF = start[f];
        const double atC = start[std::min(f, k - 2)];
        // Five capped terms, at most 4 + 8 + 4 + 4 + 4 = 24. A zero denominator gives 4 for the
        // two ratios over start values and 0 for the two over hit[k].
        return std::min(std::sqrt(a), 4.0) + std::min(inverseKick * kick, 8.0) +
               (atF > 0.0 ? std::min(kick / atF, 4.0) : 4.0) + (atC > 0.0 ? std::min(a / atC, 4.0) : 4.0) +
               std::min(inverseKick * a, 4.0);
    };
    double hit[kBands];
    if (bandVectorAt(position + static_cast<int64_t>(barLength / 4.0), hit)) {
        const double terms = backbeat(hit);
        if (terms >= 0.0) {
            v += terms;
            // The divisor of 28 grows to 40 with the first backbeat and by 12 with the second, so
            // both at their caps score (4 + 24 + 24) / 52 = 1, one alone at most 28 / 40 = 0.7.
            divisor = 40.0;
        }
    }
    if (bandVectorAt(position + static_cast<int64_t>(3.0 * barLength / 4.0), hit)) {
        const double terms = backbeat(hit);
        if (terms >= 0.0) {
            v += terms;
            divisor += 12.0;
        }
    }
    return v / divisor;
}

bool OnsetDetector::hasOffbeatPattern(int64_t position, double barLength) const {
    double v[kBands];
    for (int q = 0; q < 4; ++q) {
        // Each quarter must hold an onset whose largest band is 6 or above and each eighth between
        // them one below 6; bar 8000 checks 0, 2000, 4000, 6000 and 1000, 3000, 5000, 7000. A
        // missing onset at any of them fails.
        if (!bandVectorAt(position + static_cast<int64_t>(barLength * q / 4.0), v)) return false;
        if (largestBand(v) < 6) return false;
        if (!bandVectorAt(position + static_cast<int64_t>(barLength * (2 * q + 1) / 8.0), v)) return false;
        if (largestBand(v) >= 6) return false;
    }
    return true;
}

void OnsetDetector::addTempoCandidate(double barLength, double strength, double score, int32_t position) {
    for (int i = 0; i < candidates; ++i) {
        TempoCandidate& c = candidateList[i];
        // Same start and a bar within 3% merge: strength keeps the larger, the scores add.
        if (c.position == position && ratioNear(c.barLength, barLength)) {
            c.strength = static_cast<float>(std::max<double>(c.strength, strength));
            c.score = static_cast<float>(c.score + score);
            return;
        }
    }
    // A new candidate is dropped when the list is full.
    if (candidates < kMaxCandidates)
        candidateList[candidates++] = {position, static_cast<float>(barLength), static_cast<float>(strength),
                                       static_cast<float>(score)};
}

void OnsetDetector::tryBarLength(int32_t origin, double barLength, double score, int lastIndex) {
    double best = 0.0;
    // Example: bar 16000 tries beats of 2000, about 1333, 1000 and about 667; the best fit must
    // reach 0.35.
    for (double division : {8.0, 12.0, 16.0, 24.0})
        best = std::max(best, gridFit(barLength / division, origin, lastIndex));
    if (best >= 0.35) addTempoCandidate(barLength, best, score, origin);
}

void OnsetDetector::addBarMultiples(double strength, double score, double beat, int32_t position, int64_t end,
                                    int32_t minBar, int32_t maxBar) {
    if (!(beat > 0.0)) return;
    // Bars of 8, 12, 16 and 24 beats.
    const double bars[4] = {8.0 * beat, 12.0 * beat, 16.0 * beat, 24.0 * beat};
    bool merged = false;
    for (int i = 0; i < candidates; ++i) {
        TempoCandidate& c = candidateList[i];
        if (c.position != position) continue;
        for (double bar : bars)
            if (ratioNear(c.barLength, bar)) {
                c.strength = static_cast<float>(std::max<double>(c.strength, strength));
                c.score = static_cast<float>(c.score + score);
                merged = true;
                break;
            }
    }
    // Any merge suppresses new candidates; otherwise each multiple strictly between minBar and
    // maxBar and within the data is added.
    if (merged) return;
    for (double bar : bars)
        if (bar > minBar && bar < maxBar && bar <= static_cast<double>(end))
            addTempoCandidate(bar, strength, score, position);
}

void OnsetDetector::searchBarLengths(int32_t minBar, int32_t maxBar) {
    if (onsets <= 0) return;
    const int32_t c = onsetList[0].position;
    const int64_t end = lastPosition();
    // Long data holds more than sixteen longest bars; it skips the halving searches and tries more
    // bar starts.
    const bool isLong = 16 * static_cast<int64_t>(maxBar) < end;

    if (!isLong) {
        // Example: a span of 48000 with minBar 13330 and maxBar 40000 skips 48000, tries 24000 and
        // stops at 12000.
        for (double f = static_cast<double>(end - c); f > minBar; f /= 2.0) {
            if (f >= maxBar) continue;
            // 0.25 for an onset pattern of beats and offbeats, else 0.1.
            const double score = hasOffbeatPattern(c, f) ? 0.25 : 0.1;
            // The grid fit counts onsets up to the one at or after the end of the first bar.
            tryBarLength(c, f, score, onsetIndexAtOrAfter(c + static_cast<int64_t>(f)));
        }
        // With the first onset between an eighth of the shortest and a quarter of the longest bar,
        // bars from position 0 over the whole data are also tried.
        if (c >= minBar / 8 && c <= maxBar / 4) {
            for (double g = static_cast<double>(end); g > minBar; g /= 2.0) {
                if (g >= maxBar) continue;
                tryBarLength(0, g, 0.1, onsetIndexAtOrAfter(c + static_cast<int64_t>(g)));
            }
        }
    }
    // Data no longer than the shortest bar leaves nothing for the remaining searches.
    if (minBar >= lastPosition()) return;

    // Backbeat patterns: bars that start on a kick-like onset.
    const int lastStart = isLong ? onsetIndexAtOrAfter(static_cast<int64_t>(minBar) + c) : 0;
    // Short data tries only the first onset as bar start, long data every onset up to one shortest
    // bar after the first.
    for (int i = 0; i <= lastStart && i < onsets; ++i) {
        const int64_t u = onsetList[i].position;
        double v = 0.0;
        double span = 0.0;
        int examined = i;
        auto consider = [&](double bar) {
            const double s = scoreBarLength(u, bar);
            if (s > v) {
                v = s;
                span = bar;
            }
        };
        // A later onset between minBar and maxBar away is taken as the next bar's start.
        for (int j = onsetIndexAtOrAfter(u + minBar); j < onsets; ++j) {
            const int64_t d = onsetList[j].position - u;
            if (j <= i || d < minBar) continue;
            if (d >= maxBar) break;
            examined = j;
            consider(static_cast<double>(d));
        }
        // Unless a score of 0.6 was already reached on data holding a longest bar, onsets a
        // quarter bar away are tried, with four times their distance as bar.
        if (!(v >= 0.6 && end >= maxBar)) {
            for (int j = i + 1; j < onsets; ++j) {
                const int64_t d = onsetList[j].position - u;
                if (d < minBar / 4) continue;
                if (d >= maxBar / 4) break;
                examined = j;
                consider(4.0 * d);
            }
        }
        // The same for onsets three quarters of a bar away, with bar 1.333 times the distance.
        if (!(v >= 0.6 && end >= maxBar)) {
            for (int j = i + 1; j < onsets; ++j) {
                const int64_t d = onsetList[j].position - u;
                if (d < 3 * static_cast<int64_t>(minBar) / 4) continue;
                if (d >= 3 * static_cast<int64_t>(maxBar) / 4) break;
                examined = j;
                consider(1.333 * d);
            }
        }
        // Only scores of 0.6 or more go on, with the excess as score; the last onset examined
        // bounds the grid fit.
        if (v >= 0.6) tryBarLength(static_cast<int32_t>(u), span, v - 0.6, examined);
    }

    // Grid search: beats that divide the span between a start onset and one
    // of the last onsets before about eight bars.
    const bool wide = c > 0 || isLong;
    // Onsets from 0 on short data leave the first onset as the only grid start.
    const int lastGridStart = wide ? onsetIndexAtOrAfter(minBar) : 0;
    // End onsets are the one nearest eight longest bars and one or two before it.
    const int endIndex = nearestOnsetIndex(8 * static_cast<int64_t>(maxBar));
    const int firstEnd = std::max(0, endIndex - (wide ? 2 : 1));
    double bonus = 0.1;
    for (int i = 0; i <= lastGridStart && i < onsets; ++i) {
        const int64_t w = onsetList[i].position;
        double best = 0.0;
        double beat = 0.0;
        for (int j = std::max(firstEnd, i + 1); j <= endIndex; ++j) {
            const int64_t span = onsetList[j].position - w;
            if (span <= 0) continue;
            // k from k0 to 4 k0 gives beats from about a sixteenth of the longest bar down to a
            // quarter of that. Example: span 80000 and maxBar 40000 give k0 = 32 and beats from
            // 2500 down to 625.
            const int64_t k0 = std::max<int64_t>(1, 16 * span / maxBar);
            for (int64_t k = k0; k <= 4 * k0; ++k) {
                const double candidateBeat = static_cast<double>(span) / static_cast<double>(k);
                const double fit = gridFit(candidateBeat, static_cast<double>(w), j);
                if (fit > best) {
                    best = fit;
                    beat = candidateBeat;
                }
            }
        }
        // A start whose low bands stand well above those of the next bar's
        // onsets earns the bonus (halved for each later start that does).
        const int o = nearestOnsetIndex(w);
        // The start's bands 6 and 7 against the largest such sum over the onsets within the next
        // shortest bar.
        const double p = onsetList[o].bands[6] + onsetList[o].bands[7];
        double q = 0.0;
        const int stop = onsetIndexAtOrAfter(w + minBar);
        for (int j = o + 1; j < stop; ++j) q = std::max(q, onsetList[j].bands[6] + onsetList[j].bands[7]);
        // Example: p = 4 and q = 0.8 give 4 x 2 / 0.8 = 10, just dominant.
        const bool dominant = p > 0.0 && (q <= 0.0 || std::sqrt(p) * p / q >= 10.0);
        double passed = 0.0;
        if (dominant) {
            passed = bonus;
            // Successive dominant starts get 0.1, 0.05, 0.025 and so on.
            bonus /= 2.0;
        }
        // A start where no beat fits leaves beat 0, and addBarMultiples then adds nothing.
        addBarMultiples(best, passed, beat, static_cast<int32_t>(w), end, minBar, maxBar);
    }
}

void OnsetDetector::penaliseCandidates() {
    double total = 0.0;
    // The total skips the first onset, which has no gap before it.
    for (int j = 1; j < onsets; ++j) total += onsetList[j].strength;
    if (!(total > 0.0)) return;
    for (int i = 0; i < candidates; ++i) {
        TempoCandidate& c = candidateList[i];
        // Onsets closer to their predecessor than a 28th of the bar count as crowded; if they hold
        // 10% of the strength, the candidate loses 0.3.
        const int64_t close = static_cast<int64_t>(c.barLength / 28.0f);
        double crowded = 0.0;
        for (int j = 1; j < onsets; ++j)
            if (static_cast<int64_t>(onsetList[j].position) - onsetList[j - 1].position < close)
                crowded += onsetList[j].strength;
        c.strength = static_cast<float>(c.strength - 3.0 * crowded / total);
    }
}

void OnsetDetector::pickBestCandidate(double& confidence, int32_t& phase, double& barLength) const {
    if (candidates <= 0) return;
    int first = 0;
    int last = 0;
    // Candidates rank by strength plus score.
    float best = candidateList[0].strength + candidateList[0].score;
    for (int i = 1; i < candidates; ++i) {
        const float value = candidateList[i].strength + candidateList[i].score;
        if (value > best) {
            best = value;
            // first and last mark the first and last candidate at the best value.
            first = last = i;
        } else if (value == best) {
            last = i;
        }
    }
    int winner = first;
    if (last != first) {
        // Among ties only the first and last are compared: the bar closer in ratio to 2.333 times
        // rate wins, the later one on equal distance.
        const double preferred = static_cast<int32_t>(2.333 * rate);
        auto distance = [&](float bar) {
            const double b = bar;
            if (!(b > 0.0)) return HUGE_VAL;
            return b > preferred ? b / preferred : preferred / b;
        };
        if (distance(candidateList[last].barLength) <= distance(candidateList[first].barLength)) winner = last;
    }
    // The confidence is the unclamped best sum; without candidates the outputs keep their values.
    confidence = best;
    phase = candidateList[winner].position;
    barLength = candidateList[winner].barLength;
}

void OnsetDetector::estimateTempo(int32_t& phase, double& beatsPerSecond, double& confidence) {
    // Example: rate 10000 gives bars from 13330 to 40000.
    const int32_t maxBar = static_cast<int32_t>(4.0 * rate);
    const int32_t minBar = static_cast<int32_t>(1.333 * rate);
    // Not ready gives end 0, no search and 0 beats per second.
    const int64_t end = ready ? lastPosition() : 0;
    phase = 0;
    confidence = 0.0;
    double bar = static_cast<double>(end);

    // Needs data longer than the shortest bar and two onsets; otherwise the bar stays the data
    // length, unfolded, with confidence 0.
    if (minBar < end && onsets >= 2) {
        candidates = 0;
        searchBarLengths(minBar, maxBar);

        // Bars whose onsets repeat their spectral shapes one bar later.
        if (end >= maxBar) {
            const int64_t slack = static_cast<int64_t>(0.03 * rate);
            for (int i = 0; i < candidates; ++i) {
                TempoCandidate& cand = candidateList[i];
                const int64_t m = cand.position;
                double l = cand.barLength;
                const int o = nearestOnsetIndex(m);
                // A candidate whose two bars exceed the data by more than 0.03 times rate is
                // checked at half its length.
                if (2.0 * l > static_cast<double>(lastPosition() + slack)) l /= 2.0;
                if (!(l > 0.0)) continue;
                const int ti = nearestOnsetIndex(m + static_cast<int64_t>(l));
                const int64_t t = onsetList[ti].position;
                const double ratio = static_cast<double>(t - m) / l;
                // The onset nearest one bar on must lie within 5%; the onsets up to it are
                // compared one span later, with n, the onset count across two bars, as divisor;
                // the bonus is at most 1.
                if (t > m && ratio > 0.95 && ratio < 1.05) {
                    const int n = nearestOnsetIndex(static_cast<int64_t>(l) + t) - o;
                    cand.strength = static_cast<float>(cand.strength + std::min(1.0, 0.3 * similarityRun(o, ti, n)));
                }
            }
        }

        penaliseCandidates();
        double h = 0.0;
        pickBestCandidate(h, phase, bar);

        const int64_t unit = static_cast<int64_t>(3.333 * rate);
        // A best below 0.51 on data up to 16 units splits the data into 2, 4, 8 or 16 bars from
        // the first onset. Example: rate 10000 makes a unit 33330, so end 166650 (5 units) gives 8
        // bars of about 20831.
        if (h < 0.51 && end <= 16 * unit) {
            if (end >= unit) {
                const double e = static_cast<double>(end);
                bar = end < 2 * unit ? e / 2 : end < 4 * unit ? e / 4 : end < 8 * unit ? e / 8 : e / 16;
            } else {
                bar = static_cast<double>(end);
            }
            phase = onsetList[0].position;
            h = 0.51;
        }
        // Folded by octaves into the bar range: 60000 with maxBar 40000 becomes 30000.
        if (bar > 0.0) {
            while (bar > maxBar) bar /= 2.0;
            while (bar < minBar) bar *= 2.0;
        }
        confidence = std::clamp(h, 0.0, 1.0);
    }
    // A bar holds four beats: rate 10000 and bar 20000 give 2 beats per second.
    beatsPerSecond = bar > 0.0 ? 4.0 * rate / bar : 0.0;
}

} // namespace Rux::Vy

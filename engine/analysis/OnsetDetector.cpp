#include "engine/analysis/OnsetDetector.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Rux::Vy {

namespace {

constexpr double kCorners[OnsetDetector::kStages] = {8000, 4000, 2000, 1000, 500, 250, 125};
constexpr int kDelayUnits[OnsetDetector::kStages] = {2, 4, 7, 15, 30, 62, 125};
constexpr double kShortSeconds[OnsetDetector::kBands] = {0.012,      0.012,      0.012,     0.01186395,
                                                         0.01165987, 0.01118368, 0.0102313, 0.0102313};
constexpr double kWeights[OnsetDetector::kBands] = {12, 8, 4, 2, 1, 0.5, 0.25, 0.125};
constexpr double kFloor = 1e-7;
constexpr double kThreshold = 9.0;

// Sum of a ring in four independent parts (the rebuild runs once per ring
// length, so its cost per sample stays below one addition).
double ringSum(const double* ring, int32_t n) {
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) part[k] += ring[i + k];
    for (; i < n; ++i) part[0] += ring[i];
    return (part[0] + part[1]) + (part[2] + part[3]);
}

} // namespace

bool OnsetDetector::setup(double sampleRate) {
    ready = false;
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate)) return false;
    rate = sampleRate;
    proximity = static_cast<int32_t>(0.08 * rate);
    startSnap = static_cast<int32_t>(0.015 * rate);
    attenuation = static_cast<int32_t>(0.1 * rate);
    for (int i = 0; i < kStages; ++i) {
        Stage& s = stages[i];
        const double k = std::tan(kCorners[i] / rate * 3.1415);
        const double c = 2.0 * k;
        const double f = c * c + 2.0 * c + 4.0;
        // The section's output gain of 2 is folded into its coefficients.
        s.b0 = 2.0 * ((c * c + 2.0 * c + 2.0) / f / 4.0);
        s.b1 = 2.0 * ((2.0 * c * c - 4.0) / f / 4.0);
        s.b2 = 2.0 * ((c * c - 2.0 * c + 2.0) / f / 4.0);
        s.a1 = 2.0 * ((2.0 * c * c - 8.0) / f / 2.0);
        s.a2 = 2.0 * ((c * c - 2.0 * c + 4.0) / f / 2.0);
        const double g = 1.0 / (c + 2.0);
        s.c0 = -2.0 * g;
        s.c1 = 2.0 * g;
        s.c2 = (c - 2.0) * g;  // (c - 2) g / 2 on a state of 2 D; this state keeps D
        s.passGain = 1.0 + 4.0 * s.c0 * s.b0;
        s.delay = static_cast<int32_t>(kDelayUnits[i] * rate / 44100.0) - 1;
    }
    ready = true;
    reset();
    return true;
}

void OnsetDetector::clearRings() {
    for (Stage& s : stages) {
        std::fill(s.ring, s.ring + std::clamp(s.delay, 0, kStageRingSize), 0.0);
        s.ringPos = 0;
        s.x1 = s.x2 = s.y1 = s.y2 = s.previousY = s.firstOrder = 0.0;
    }
}

void OnsetDetector::initWindows() {
    longLength = std::clamp(static_cast<int32_t>(0.03 * rate), 1, kWindowRingSize);
    longPos = 0;
    for (int k = 0; k < kBands; ++k) {
        Window& w = windows[k];
        w.shortLength = std::clamp(static_cast<int32_t>(kShortSeconds[k] * rate), 1, kWindowRingSize);
        w.shortPos = 0;
        w.expectedRatio = static_cast<double>(w.shortLength) / longLength;
        w.weight = kWeights[k];
        std::fill(w.longRing, w.longRing + longLength, kFloor);
        std::fill(w.shortRing, w.shortRing + w.shortLength, kFloor);
        w.longSum = kFloor * longLength;
        w.shortSum = kFloor * w.shortLength;
    }
}

void OnsetDetector::reset() {
    if (!ready) return;
    clearRings();
    state = 0;
    candidatePeak.position = -1;
    candidatePeak.value = 0.0;
    heldPeak.position = -1;
    heldPeak.value = 0.0;
    confirmSpacing = static_cast<int32_t>(0.025 * rate);
    mergeSpacing = static_cast<int32_t>(0.05 * rate);
    lastOutput = static_cast<int32_t>(-0.05 * rate);
    initWindows();
    onsetValue = 0.0;
    onsets = 0;
    sampleCounter = 0;
    candidates = 0;
}

float OnsetDetector::strengthOf(double v) {
    double s;
    if (v < 100.0) s = 0.001 * v;
    else if (v < 1000.0) s = 0.1 + (v - 100.0) * 0.00011111111;
    else if (v < 10000.0) s = 0.2 + (v - 1000.0) * 2.2222222e-5;
    else if (v < 100000.0) s = 0.4 + (v - 10000.0) * 4.4444444e-6;
    else if (v < 1000000.0) s = 0.8 + (v - 100000.0) * 2.2222222e-7;
    else s = 0.9999;
    return static_cast<float>(s);
}

void OnsetDetector::output(const Peak& peak, int32_t& position, float* strength, bool& confirmed) {
    int32_t a = peak.position;
    double v = peak.value;
    if (a < startSnap) a = 0;
    const int64_t since = static_cast<int64_t>(a) - lastOutput;
    if (since < attenuation && attenuation > 0) v *= static_cast<double>(since) / attenuation;
    if (!(v > kThreshold)) return;
    position = a;
    if (strength) *strength = strengthOf(v);
    confirmed = true;
    if (onsets < kMaxOnsets) {
        Onset& o = onsetList[onsets++];
        o.position = a;
        std::copy(std::begin(peak.bands), std::end(peak.bands), o.bands);
        o.strength = strengthOf(v);
    }
    lastOutput = a;
}

bool OnsetDetector::process(float sample, int32_t& position, float* strength, bool flushing) {
    if (!ready) return false;
    // Band split: each stage passes its low output on and leaves the
    // difference to its delayed input as the band's signal.
    // Out-of-range input (non-finite or absurdly loud) is limited so that
    // the sums stay finite.
    constexpr float kLimit = 1.0e6f;
    if (!(std::fabs(sample) <= kLimit)) sample = std::isnan(sample) ? 0.0f : std::copysign(kLimit, sample);
    double energies[kBands];
    double u = sample;
    for (int i = 0; i < kStages; ++i) {
        Stage& s = stages[i];
        // y = 2 (b0 u + b1 x1 + b2 x2 - a1 y1 - a2 y2); D = c0 y + c1 p - c2 s;
        // low output E = 4 D + u. The parts that do not depend on u are summed
        // first so that the stage adds one multiply-add to the cascade's path
        // from input to last band.
        const double history = s.b2 * s.x2 + s.b1 * s.x1 - s.a2 * s.y2 - s.a1 * s.y1;
        const double feedback = s.c1 * s.previousY - s.c2 * s.firstOrder;
        double low = s.passGain * u + 4.0 * (feedback + s.c0 * history);
        if (std::fabs(low) < 1e-10) low = 0.0;
        const double y = history + s.b0 * u;
        const double d1 = feedback + s.c0 * y;
        s.x2 = s.x1;
        s.x1 = u;
        s.y2 = s.y1;
        s.y1 = y;
        s.previousY = y;
        s.firstOrder = d1;
        double delayed = u;
        if (s.delay > 0) {
            delayed = s.ring[s.ringPos];
            s.ring[s.ringPos] = u;
            if (++s.ringPos >= s.delay) s.ringPos = 0;
        }
        const double band = delayed - low;
        energies[i] = std::max(band * band, kFloor);
        u = low;
    }
    energies[kStages] = std::max(u * u, kFloor);

    // Window sums. The long window takes what leaves the short one, so it
    // covers the 30 ms before it. Each sum is rebuilt from its ring when the
    // ring wraps, so rounding cannot build up after loud passages.
    const bool longWrap = longPos + 1 >= longLength;
    for (int k = 0; k < kBands; ++k) {
        Window& w = windows[k];
        const double leaving = w.shortRing[w.shortPos];
        w.shortRing[w.shortPos] = energies[k];
        w.shortSum += energies[k] - leaving;
        if (++w.shortPos >= w.shortLength) {
            w.shortPos = 0;
            w.shortSum = ringSum(w.shortRing, w.shortLength);
        }
        const double old = w.longRing[longPos];
        w.longRing[longPos] = leaving;
        w.longSum += leaving - old;
        if (longWrap) {
            w.longSum = ringSum(w.longRing, longLength);
        }
    }
    longPos = longWrap ? 0 : longPos + 1;

    bool confirmed = false;
    if (sampleCounter % 4 == 0 || flushing) {
        double c = 0.0;
        for (const Window& w : windows) c += std::max(0.0, w.weight * (w.shortSum / w.longSum - w.expectedRatio));
        onsetValue = c;
        const int32_t t = position - (windows[0].shortLength + 2);

        if (c > kThreshold && c >= candidatePeak.value) {
            candidatePeak.position = std::max(t, 0);
            candidatePeak.value = c;
            for (int k = 0; k < kBands; ++k) candidatePeak.bands[k] = windows[k].shortSum;
            if (state == 0) state = 1;
            else if (state == 2) state = 3;
        }

        bool emitted = false;
        if (candidatePeak.position >= 0 &&
            (flushing || static_cast<int64_t>(t) >= static_cast<int64_t>(candidatePeak.position) + confirmSpacing)) {
            if (state == 3) {
                if (static_cast<int64_t>(candidatePeak.position) - heldPeak.position < mergeSpacing) {
                    if (!(heldPeak.value > candidatePeak.value)) heldPeak = candidatePeak;
                } else {
                    output(heldPeak, position, strength, confirmed);
                    emitted = true;
                    heldPeak = candidatePeak;
                }
            } else {
                heldPeak = candidatePeak;
            }
            state = 2;
            candidatePeak.position = -1;
            candidatePeak.value = 0.0;
        }

        // One output per call: a flush that has just output an onset leaves
        // the held peak for the next flushing call.
        if (!emitted && heldPeak.position >= 0 &&
            (flushing || static_cast<int64_t>(t) >= static_cast<int64_t>(heldPeak.position) + mergeSpacing)) {
            if (state == 3 && candidatePeak.position >= 0 && candidatePeak.value > heldPeak.value) {
                heldPeak = candidatePeak;
                state = 2;
            } else {
                output(heldPeak, position, strength, confirmed);
                state = candidatePeak.position >= 0 && state != 3 ? 1 : 0;
                heldPeak.position = -1;
                heldPeak.value = 0.0;
            }
            candidatePeak.position = -1;
            candidatePeak.value = 0.0;
        }
    }
    ++sampleCounter;
    return confirmed;
}

} // namespace Rux::Vy

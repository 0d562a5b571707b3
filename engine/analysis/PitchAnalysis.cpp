/*
 * Builds a track of pitch periods, in input frames, for a mono signal: one Point of period and
 * confidence per kHop frames, through index n_. Rates above 15 kHz are decimated and read by two
 * windowed-autocorrelation estimators of the reduced signal, a long one and a short one. Lower
 * rates get a direct autocorrelation in double precision. Both paths repeat the previous period
 * for weak frames, negate the confidence of the point before a jump, correct a lone outlier, and
 * copy the last computed point into every later point.
 */
#include "engine/analysis/PitchAnalysis.h"

#include "engine/dsp/Filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace Rux::Vy {
namespace {

constexpr int kMaxEstimatorSize = 65536;
constexpr float kMinAnalysisRate = 2200.0f;
constexpr float kMaxAnalysisRate = 1536000.0f;
constexpr float kDecimatedAbove = 15000.0f;

// Window and lags of the two estimators of the decimated range.
constexpr int kLongWindow = 270;
constexpr int kLongMaxLag = 240;
constexpr int kShortWindow = 85;
constexpr int kShortMaxLag = 75;
// Window of the direct range.
constexpr int kDirectWindow = 512;

using Vec4 = float __attribute__((vector_size(16)));

// memcpy lets load4 read from any float address without an alignment requirement.
Vec4 load4(const float* p) {
    Vec4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// sum of a[j] * b[j] for j < n, eight products at a time.
float dot(const float* a, const float* b, int n) {
    Vec4 s0 = {0, 0, 0, 0};
    Vec4 s1 = {0, 0, 0, 0};
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        s0 += load4(a + j) * load4(b + j);
        s1 += load4(a + j + 4) * load4(b + j + 4);
    }
    const Vec4 s = s0 + s1;
    float sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; j < n; ++j) sum += a[j] * b[j];
    return sum;
}

// The same in double precision, so that no finite float input overflows.
double dotDouble(const double* a, const float* b, int n) {
    double s[4] = {0, 0, 0, 0};
    int j = 0;
    for (; j + 4 <= n; j += 4)
        for (int k = 0; k < 4; ++k) s[k] += a[j + k] * static_cast<double>(b[j + k]);
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; j < n; ++j) sum += a[j] * static_cast<double>(b[j]);
    return sum;
}

} // namespace

// ---------------------------------------------------------------- estimator

bool AutocorrelationPeriodEstimator::setup(int length, int maxLag) {
    // Everything is cleared first, so a failed setup leaves length_ 0 and estimatePeriod returns
    // 0.
    length_ = maxLag_ = 0;
    windowed_.reset();
    window_.reset();
    lags_.reset();
    if (length < 1 || length > kMaxEstimatorSize || maxLag < 0 || maxLag > kMaxEstimatorSize) return false;
    windowed_.reset(new (std::nothrow) float[static_cast<size_t>(length)]);
    window_.reset(new (std::nothrow) float[static_cast<size_t>(length)]);
    lags_.reset(new (std::nothrow) float[static_cast<size_t>(maxLag) + 1]);
    if (!windowed_ || !window_ || !lags_) {
        windowed_.reset();
        window_.reset();
        lags_.reset();
        return false;
    }
    // With length + 1 steps, the phases run from step to length * step, short of 2 pi, so no
    // window value is zero.
    const double step = 2.0 * std::numbers::pi / (length + 1);
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        phase += step;
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
    }
    // Lags 0 .. 2 stay 0, because estimatePeriod writes from lag 3 on.
    std::fill(lags_.get(), lags_.get() + maxLag + 1, 0.0f);
    length_ = length;
    maxLag_ = maxLag;
    return true;
}

// x must hold length_ + maxLag - 1 samples: lag i reads x[i .. i + length_ - 1].
float AutocorrelationPeriodEstimator::estimatePeriod(const float* x, int maxLag, float* confidence) {
    if (confidence) *confidence = 0.0f;
    if (!x || length_ == 0) return 0.0f;
    maxLag = std::clamp(maxLag, 0, maxLag_);
    const int L = length_;
    float* w = windowed_.get();
    float* r = lags_.get();
    for (int i = 0; i < L; ++i) w[i] = window_[i] * x[i];
    const float energy = dot(w, x, L);
    // Dividing by the windowed energy gives lag 0 the value 1. Silence gives scale 0, so no lag
    // turns negative, and the result is maxLag with confidence 0.
    const float scale = energy > 0.0f ? 1.0f / energy : 0.0f;

    float best = 0.0f;
    float bestLag = static_cast<float>(maxLag);
    bool searching = false;
    // The search for peaks starts only after the first negative lag, which leaves the main lobe
    // around lag 0 out.
    for (int i = 3; i < maxLag; ++i) {
        r[i] = scale * dot(w, x + i, L);
        if (!searching) {
            // From lag 3 on, so that periods of about four lags (the top of the
            // voice range after decimation) are not read an octave low.
            if (r[i] < 0.0f) searching = true;
            continue;
        }
        const float e = r[i - 1], d = r[i], c = r[i - 2];
        // Takes a local maximum at lag i - 1 that reaches 70 % of the best height so far.
        if (e > d && e > c && e > 0.7f * best) {
            // Fits a parabola through c, e, d; since e is above both, k is positive. Its vertex
            // gives the sub-lag period p and the height h, capped at 1.
            const float k = 1.0f / (2.0f * e - d - c);
            const float h = std::min(1.0f, e + (d - c) * (d - c) * k / 8.0f);
            const float p = static_cast<float>(i - 1) + (d - c) * k / 2.0f;
            // Longer lags must be clearly higher. A peak at twice bestLag gives g = 1 - 0.15 ln 2,
            // about 0.896, so it wins only with h above about 1.116 times best.
            const float g = best != 0.0f ? 1.0f - 0.15f * std::log(p / bestLag) : 1.0f;
            if (best < g * h) {
                best = h;
                bestLag = p;
            }
        }
    }
    if (confidence) *confidence = best;
    return bestLag;
}

std::unique_ptr<float[]> decimateForPitch(const float* x, int32_t* frames, int factor) {
    // frames is both input count and output count; it reads 0 on any failure.
    const int32_t count = frames ? *frames : 0;
    if (frames) *frames = 0;
    if (!x || count <= 0 || factor < 1) return nullptr;
    // Rounds up: 10 frames with factor 3 keep inputs 0, 3, 6 and 9, which is 4 outputs.
    const int32_t outCount = static_cast<int32_t>((static_cast<int64_t>(count) + factor - 1) / factor);
    std::unique_ptr<float[]> out(new (std::nothrow) float[static_cast<size_t>(outCount)]);
    if (!out) return nullptr;
    ParallelAllpassFilter filter;
    filter.init();
    filter.setCutoff(1.0f / static_cast<float>(factor));
    int32_t written = 0;
    // The filter runs on every input, and only every factor-th output is kept, starting with the
    // first.
    for (int32_t i = 0, phase = 0; i < count; ++i) {
        const double y = filter.tick(x[i]);
        if (phase == 0) out[written++] = static_cast<float>(y);
        if (++phase == factor) phase = 0;
    }
    *frames = written;
    return out;
}

// ---------------------------------------------------------------- analysis

PitchAnalysis::PitchAnalysis(const float* mono, int32_t frames, float sampleRate, Metadata* next)
    : PitchAnalysis(next, std::max<int32_t>(frames, 0) / kHop + 1) {
    // Without a point array n_ is 0 and no analysis runs.
    if (!points_) {
        n_ = 0;
        return;
    }
    if (!mono) frames = 0;
    // A non-finite rate becomes 0 and is then clamped up to 2200.
    float rate = std::isfinite(sampleRate) ? sampleRate : 0.0f;
    rate = std::clamp(rate, kMinAnalysisRate, kMaxAnalysisRate);
    if (rate > kDecimatedAbove) analyseDecimated(mono, std::max<int32_t>(frames, 0), rate);
    else analyseDirect(mono, std::max<int32_t>(frames, 0), rate);
}

// Copies point last into every later point through n_.
void PitchAnalysis::fillFrom(int32_t last) {
    for (int32_t i = last + 1; i <= n_; ++i) points_[i] = points_[i - 1];
}

// Marks a step before point d (a jump of more than 25 % either way).
static void markStep(PitchAnalysis::Point* p, int32_t d) {
    // A negative confidence marks the point before a jump. Periods 100 then 130 exceed 125, so the
    // confidence of the first is negated.
    if (d < 1) return;
    if (p[d].period > 1.25f * p[d - 1].period || p[d].period < 0.8f * p[d - 1].period)
        p[d - 1].confidence = -p[d - 1].confidence;
}

void PitchAnalysis::analyseDecimated(const float* x, int32_t frames, float rate) {
    // At 48000 Hz, D is 6 and E is 450 frames, which is 75 lags of the reduced signal.
    const int D = static_cast<int>(rate * 0.00013888889f);
    const float E = 75.0f * static_cast<float>(D);
    Point* p = points_.get();
    int32_t F = frames;
    std::unique_ptr<float[]> y = decimateForPitch(x, &F, D);
    AutocorrelationPeriodEstimator longEstimator, shortEstimator;
    int32_t d = 0;
    if (y && longEstimator.setup(kLongWindow, kLongMaxLag) && shortEstimator.setup(kShortWindow, kShortMaxLag)) {
        bool longMode = true;
        for (; d < n_; ++d) {
            const int64_t idx = static_cast<int64_t>(d) * kHop / D;
            float period = 0.0f;
            float confidence = 0.0f;
            bool haveLong = false;
            // Every 8th point runs the long estimator and decides the mode for the next seven
            // points. The mode stays long while the period exceeds E / 2, which is 225 frames at
            // 48000 Hz.
            if (d % 8 == 0 || longMode) {
                // Stops once a window and its lags would reach the end of the reduced signal;
                // fillFrom covers the remaining points.
                if (idx + kLongWindow + kLongMaxLag >= F) break;
                // Lags of the reduced signal times D give input frames.
                period = longEstimator.estimatePeriod(y.get() + idx, kLongMaxLag, &confidence) * D;
                if (d % 8 == 0) longMode = period > E / 2.0f;
                haveLong = longMode;
            }
            if (!haveLong) {
                if (idx + kShortWindow + kShortMaxLag >= F) break;
                period = shortEstimator.estimatePeriod(y.get() + idx, kShortMaxLag, &confidence) * D;
            }
            // A weak or non-finite estimate repeats the previous period, or 3 at the first point,
            // with confidence 0.
            if (!(confidence >= 0.01f) || !std::isfinite(period)) {
                period = d > 0 ? p[d - 1].period : 3.0f;
                confidence = 0.0f;
            }
            p[d] = {period, confidence};
            markStep(p, d);
            if (d >= 2) {
                const float L = p[d - 1].period, M = p[d - 2].period, P = p[d].period;
                // Periods 200, 95, 205: 95 lies below 0.55 of both neighbours, so with enough
                // confidence the middle point takes 200.
                const bool octaveOff = (L < 0.55f * M && L < 0.55f * P) || (L > 1.82f * M && L > 1.82f * P);
                if (octaveOff && std::fabs(p[d - 1].confidence) > 0.25f) p[d - 1].period = M;
            }
        }
    }
    if (d == 0) p[0] = {E, 0.0f};
    // Points 0 .. d - 1 were computed; d is 0 only when p[0] was set just above.
    fillFrom(std::max<int32_t>(d - 1, 0));
}

void PitchAnalysis::analyseDirect(const float* x, int32_t frames, float rate) {
    // At 11025 Hz the lags run from m = 10 to M = 157.
    const int m = static_cast<int>(rate * 0.0009090909f);
    const int M = static_cast<int>(rate * 0.014285714f);
    Point* p = points_.get();
    // With no room for one window plus M lags, the whole track is M with confidence 0.
    if (static_cast<int64_t>(M) + kDirectWindow >= frames) {
        p[0] = {static_cast<float>(M), 0.0f};
        fillFrom(0);
        return;
    }
    double win[kDirectWindow];
    double windowed[kDirectWindow];
    for (int k = 0; k < kDirectWindow; ++k) win[k] = 1.0 - std::cos(2.0 * std::numbers::pi * (k + 1) / 514.0);
    // K[m .. M - 1] are computed and K[M] is set to 0. A best lag is found only after a negative
    // lag, so it is at least m + 1, and both neighbours used by the refinement exist.
    std::unique_ptr<double[]> K(new (std::nothrow) double[static_cast<size_t>(M) + 1]);
    int32_t l = 0;
    if (K) {
        for (;; ++l) {
            const float* frame = x + static_cast<int64_t>(kHop) * l;
            for (int k = 0; k < kDirectWindow; ++k) windowed[k] = win[k] * static_cast<double>(frame[k]);
            const double U = dotDouble(windowed, frame, kDirectWindow);
            int best = -1;
            if (m < M) {
                bool afterNegative = false;
                double bestScore = 0.0;
                for (int i = m; i < M; ++i) {
                    K[i] = dotDouble(windowed, frame + i, kDirectWindow);
                    if (!afterNegative) {
                        afterNegative = K[i] < 0.0;
                        continue;
                    }
                    // Dividing by i + 2000 favours shorter lags: equal K at lags 100 and 200 gives
                    // K/2100 against K/2200.
                    const double score = K[i] / (i + 2000);
                    if (score > bestScore) {
                        bestScore = score;
                        best = i;
                    }
                }
                K[M] = 0.0;
            }
            float period, confidence;
            if (best >= 0) {
                // Parabolic refinement, only at a real peak and by at most one lag.
                const double before = K[best - 1], at = K[best], after = K[best + 1];
                const double curvature = before - 2.0 * at + after;
                double offset = 0.0;
                if (curvature < 0.0) offset = std::clamp(0.5 * (before - after) / curvature, -1.0, 1.0);
                period = static_cast<float>(best + offset);
                // U is a sum of non-negative window values times squared samples, so a silent
                // frame has U 0 and confidence 0.
                const double c = U > 0.0 ? at / U : at * U;
                confidence = std::isfinite(c) ? static_cast<float>(c) : 0.0f;
            } else {
                period = l > 0 ? p[l - 1].period : static_cast<float>(m);
                confidence = 0.0f;
            }
            p[l] = {period, confidence};
            markStep(p, l);
            if (l >= 2) {
                const float L = p[l - 1].period, Mp = p[l - 2].period, P = p[l].period;
                if ((L < 0.55f * Mp && L < 0.55f * P) || (L > 0.95f * Mp && L > 0.95f * P))
                    p[l - 1].period = (Mp + P) / 2.0f;
            }
            // Stops when point l + 1 lies beyond n_ or when its window and lags would pass the end
            // of the input.
            if (l + 1 > n_ || static_cast<int64_t>(kHop) * (l + 1) + kDirectWindow + M >= frames) break;
        }
    } else {
        // Without room for the lag array, only point 0 is set, with period M, and fillFrom(0)
        // copies it to the rest.
        p[0] = {static_cast<float>(M), 0.0f};
    }
    fillFrom(l);
}

} // namespace Rux::Vy

#pragma once
// Helpers of the modulation effects' tests: modules by registered name, the
// LFO-rate law inverted, modulation rates, windowed frequencies, transfer
// functions and notches measured from rendered audio.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "modules/effects/EffectModuleTypes.h"
#include "modules/effects/modulation/ModulationEffect.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace rux::test::modulation {

inline EffectRig::CreateFunction createFunction(const char* name) {
    int32_t count = 0;
    const Rux::Vy::EffectModuleRosterEntry* roster = Rux::Vy::effectModuleRoster(&count);
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(roster[i].name, name) == 0) return roster[i].create;
    return nullptr;
}

// The normalised value of an LFO-rate row for hz.
inline float lfoRateValue(float hz) {
    float low = 0.0f, high = 1.0f;
    for (int i = 0; i < 60; ++i) {
        const float mid = 0.5f * (low + high);
        (Rux::Vy::lfoRateHz(mid) < hz ? low : high) = mid;
    }
    return 0.5f * (low + high);
}

// A constant signal on both channels.
// The rows of a whole setting, each set before prepare.
inline std::vector<RowMove> wholeSetting(const std::vector<float>& v) {
    std::vector<RowMove> rows;
    for (size_t i = 0; i < v.size(); ++i) rows.push_back({0, static_cast<int32_t>(i), v[i]});
    return rows;
}

inline StereoSignal constantSignal(size_t frames, float value) {
    StereoSignal s(frames);
    std::fill(s.left.begin(), s.left.end(), value);
    std::fill(s.right.begin(), s.right.end(), value);
    return s;
}

// RMS of x in consecutive windows of the given length.
inline std::vector<float> windowedRms(std::span<const float> x, size_t window) {
    std::vector<float> r;
    for (size_t at = 0; at + window <= x.size(); at += window) {
        double sum = 0.0;
        for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(x[i]) * x[i];
        r.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(window))));
    }
    return r;
}

// Frequency of x in consecutive windows, from interpolated rising zero crossings.
inline std::vector<double> windowedFrequency(std::span<const float> x, double sampleRate, size_t window) {
    std::vector<double> f;
    for (size_t at = 1; at + window <= x.size(); at += window) {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = at; i < at + window; ++i) {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
                const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
                if (first < 0.0) first = t;
                last = t;
                ++crossings;
            }
        }
        f.push_back(crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0);
    }
    return f;
}

// The rate at which the level of x (a modulated carrier of carrierHz) rises
// and falls: rising mean crossings of its RMS over three carrier periods.
inline double modulationRate(std::span<const float> x, double sampleRate, double carrierHz) {
    const auto window = static_cast<size_t>(std::lround(3.0 * sampleRate / carrierHz));
    std::vector<float> envelope = windowedRms(x, window);
    double mean = 0.0;
    for (float v : envelope) mean += v;
    mean /= static_cast<double>(envelope.size());
    for (float& v : envelope) v -= static_cast<float>(mean);
    return windowedFrequency(envelope, sampleRate / static_cast<double>(window), envelope.size() - 1).front();
}

template <class A, class B>
double correlation(const A& a, const B& b) {
    const size_t n = std::min(a.size(), b.size());
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// |Y / X| in dB per bin (bin k at k x rate / fft), averaged over Hann-windowed
// segments overlapping by half.
inline std::vector<double> transferDb(std::span<const float> in, std::span<const float> out, size_t fft) {
    std::vector<double> px(fft / 2 + 1, 0.0), py(fft / 2 + 1, 0.0);
    std::vector<std::complex<double>> a(fft), b(fft);
    for (size_t at = 0; at + fft <= in.size(); at += fft / 2) {
        for (size_t i = 0; i < fft; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(fft));
            a[i] = w * in[at + i];
            b[i] = w * out[at + i];
        }
        // Radix-2 FFT in place.
        for (auto* v : {&a, &b}) {
            auto& d = *v;
            for (size_t i = 1, j = 0; i < fft; ++i) {
                size_t bit = fft >> 1;
                for (; j & bit; bit >>= 1) j ^= bit;
                j ^= bit;
                if (i < j) std::swap(d[i], d[j]);
            }
            for (size_t len = 2; len <= fft; len <<= 1) {
                const std::complex<double> wl = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
                for (size_t i = 0; i < fft; i += len) {
                    std::complex<double> w = 1.0;
                    for (size_t j = 0; j < len / 2; ++j) {
                        const auto u = d[i + j];
                        const auto t = w * d[i + j + len / 2];
                        d[i + j] = u + t;
                        d[i + j + len / 2] = u - t;
                        w *= wl;
                    }
                }
            }
        }
        for (size_t k = 0; k <= fft / 2; ++k) {
            px[k] += std::norm(a[k]);
            py[k] += std::norm(b[k]);
        }
    }
    std::vector<double> db(fft / 2 + 1);
    for (size_t k = 0; k <= fft / 2; ++k) db[k] = 10.0 * std::log10((py[k] + 1e-30) / (px[k] + 1e-30));
    return db;
}

// Bins of the local minima of a transfer function below thresholdDb, from
// bin `first` on.
inline std::vector<size_t> notches(const std::vector<double>& db, double thresholdDb, size_t first = 2) {
    std::vector<size_t> n;
    for (size_t k = std::max<size_t>(first, 1); k + 1 < db.size(); ++k)
        if (db[k] < thresholdDb && db[k] <= db[k - 1] && db[k] < db[k + 1]) n.push_back(k);
    return n;
}

} // namespace rux::test::modulation

#pragma once
// A 60-second stereo float drum track at 44.1 kHz (kick and snare on the
// beats at 120 bpm, noise hats on the eighths) as a sample, for the beat and
// onset benchmarks.

#include "engine/Sample.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace rux::bench {

constexpr int kBeatRate = 44100;
constexpr double kBeatSeconds = 60.0;

inline std::unique_ptr<Rux::Vy::Sample> makeDrumTrack() {
    const int64_t frames = static_cast<int64_t>(kBeatSeconds * kBeatRate);
    auto* data = static_cast<float*>(std::calloc(static_cast<size_t>(frames + 1) * 2, sizeof(float)));
    uint32_t noise = 12345;
    const int64_t eighth = kBeatRate / 4;
    for (int64_t f = 0; f < frames; ++f) {
        const int64_t hit = f / eighth;
        const double t = static_cast<double>(f % eighth) / kBeatRate;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        double v = 0.3 * white * std::exp(-t / 0.01);  // hat
        if (hit % 2 == 0) {
            if (hit % 4 == 0) v += 0.8 * std::sin(2.0 * 3.14159265 * 60.0 * t) * std::exp(-t / 0.12);  // kick
            else v += 0.5 * white * std::exp(-t / 0.06);                                              // snare
        }
        data[2 * f] = static_cast<float>(v);
        data[2 * f + 1] = static_cast<float>(0.9 * v);
    }
    auto sample = std::make_unique<Rux::Vy::Sample>("drums", nullptr);
    sample->data = data;
    sample->size = static_cast<int32_t>(frames * 2 * 4);
    sample->sampleRate = kBeatRate;
    sample->channels = 2;
    sample->frames = static_cast<int32_t>(frames);
    sample->formatCode = 32;
    return sample;
}

} // namespace rux::bench

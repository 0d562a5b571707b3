#pragma once
// Synthetic signals for the beat and onset tests: clicks, drum hits and loops.

#include "engine/Sample.h"
#include "platform/Random.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace rux::test {

// A short decaying click (about 1 ms) at frame `at`.
inline void addClick(std::vector<float>& x, size_t at, float amplitude = 0.9f) {
    for (size_t i = 0; i < 48 && at + i < x.size(); ++i)
        x[at + i] += amplitude * std::exp(-static_cast<float>(i) / 8.0f) * ((i % 2) ? -1.0f : 1.0f);
}

enum class Drum { Kick, Snare, Hat };

// A drum hit added at frame `at`: kick = falling low sine, snare = noise and a
// 190 Hz tone, hat = short bright noise.
inline void addDrum(std::vector<float>& x, size_t at, Drum drum, double rate, uint32_t seed = 7) {
    rux::platform::Random random(seed);
    double phase = 0.0;
    float previousNoise = 0.0f;
    const double length = drum == Drum::Hat ? 0.05 : 0.25;
    const size_t n = static_cast<size_t>(length * rate);
    for (size_t i = 0; i < n && at + i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const float noise = 2.0f * random.nextUnit() - 1.0f;
        double v = 0.0;
        switch (drum) {
        case Drum::Kick: {
            const double f = 50.0 + 100.0 * std::exp(-t / 0.03);
            phase += 2.0 * std::numbers::pi * f / rate;
            v = 0.9 * std::sin(phase) * std::exp(-t / 0.12);
            break;
        }
        case Drum::Snare:
            phase += 2.0 * std::numbers::pi * 190.0 / rate;
            v = (0.5 * noise + 0.3 * std::sin(phase)) * std::exp(-t / 0.06);
            break;
        case Drum::Hat:
            v = 0.35 * (noise - previousNoise) * std::exp(-t / 0.012);
            break;
        }
        previousNoise = noise;
        x[at + i] += static_cast<float>(v);
    }
}

// Bars of 4/4: kick on beats 1 and 3, snare on 2 and 4, hats on every eighth.
inline std::vector<float> drumLoop(double bpm, int bars, double rate) {
    const double beat = 60.0 / bpm * rate;
    std::vector<float> x(static_cast<size_t>(bars * 4 * beat), 0.0f);
    for (int b = 0; b < bars * 4; ++b) {
        const size_t at = static_cast<size_t>(b * beat);
        addDrum(x, at, b % 2 == 0 ? Drum::Kick : Drum::Snare, rate, 11u + static_cast<uint32_t>(b));
    }
    for (int e = 0; e < bars * 8; ++e)
        addDrum(x, static_cast<size_t>(e * beat / 2), Drum::Hat, rate, 101u + static_cast<uint32_t>(e));
    return x;
}

// A mono float sample holding a copy of x.
inline std::unique_ptr<Rux::Vy::Sample> makeMonoSample(const std::vector<float>& x, float rate) {
    auto* data = static_cast<float*>(std::malloc((x.size() + 1) * sizeof(float)));
    if (!x.empty()) std::memcpy(data, x.data(), x.size() * sizeof(float));
    data[x.size()] = 0.0f;
    auto sample = std::make_unique<Rux::Vy::Sample>("test", nullptr);
    sample->data = data;
    sample->size = static_cast<int32_t>(x.size() * sizeof(float));
    sample->sampleRate = rate;
    sample->channels = 1;
    sample->frames = static_cast<int32_t>(x.size());
    sample->formatCode = 32;
    return sample;
}

} // namespace rux::test

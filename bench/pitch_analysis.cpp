// Pitch analysis of 60 s of stereo audio at 44.1 kHz (mixed to mono as the
// players do, then analysed). The "realtime" counter is seconds of audio
// analysed per CPU second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/analysis/PitchAnalysis.h"
#include "platform/Random.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int kFrames = 60 * 44100;

// A melody of sawtooth notes (one per half second) over a little noise;
// lowHz sets the lowest note.
std::vector<float> stereoMelody(double lowHz) {
    std::vector<float> x(2 * static_cast<size_t>(kFrames));
    rux::platform::Random random(5);
    double phase = 0;
    for (int i = 0; i < kFrames; ++i) {
        const int note = (i / 22050) % 12;
        phase += lowHz * std::pow(2.0, note / 12.0) / kRate;
        const float v = static_cast<float>(0.5 * (2 * (phase - std::floor(phase)) - 1));
        x[2 * static_cast<size_t>(i)] = v + 0.01f * (random.nextUnit() - 0.5f);
        x[2 * static_cast<size_t>(i) + 1] = v + 0.01f * (random.nextUnit() - 0.5f);
    }
    return x;
}

void runAnalysis(benchmark::State& state, double lowHz) {
    const std::vector<float> stereo = stereoMelody(lowHz);
    std::vector<float> mono(kFrames);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) mono[i] = stereo[2 * static_cast<size_t>(i)] + stereo[2 * static_cast<size_t>(i) + 1];
        Rux::Vy::PitchAnalysis track(mono.data(), kFrames, kRate, nullptr);
        benchmark::DoNotOptimize(track.points());
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate,
                                                    benchmark::Counter::kIsRate);
}

// Melodic range: the short estimator does most of the work.
void BM_PitchAnalysisMelody(benchmark::State& state) { runAnalysis(state, 220.0); }
// Bass range: the long estimator runs at every point.
void BM_PitchAnalysisBass(benchmark::State& state) { runAnalysis(state, 41.0); }

} // namespace

BENCHMARK(BM_PitchAnalysisMelody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchAnalysisBass)->Unit(benchmark::kMillisecond);

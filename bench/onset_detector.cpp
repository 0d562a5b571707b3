// Onset detector over a 60-second stereo drum track mixed to mono: every
// sample fed, flushed, tempo estimated.
// Counter "x_realtime": seconds of audio analysed per second.

#include "bench/beat_signal.h"
#include "engine/analysis/BeatAnalysis.h"
#include "engine/analysis/OnsetDetector.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Each iteration rebuilds the mono mix, resets the detector, feeds every frame, flushes and
// estimates the tempo, so all of that is timed; the source track is made once, outside the loop.
void BM_OnsetDetector(benchmark::State& state) {
    const auto sample = rux::bench::makeDrumTrack();
    std::vector<float> buffer;
    auto detector = std::make_unique<Rux::Vy::OnsetDetector>();
    int onsets = 0;
    for (auto _ : state) {
        const float* mono = Rux::Vy::BeatAnalysis::monoInput(*sample, buffer);
        detector->setup(rux::bench::kBeatRate);
        onsets = 0;
        for (int32_t i = 0; i < sample->frames; ++i) {
            int32_t position = i;
            float strength = 0.0f;
            if (detector->process(mono[i] + 1e-8f, position, &strength, false)) ++onsets;
        }
        int32_t position = sample->frames;
        float strength = 0.0f;
        while (detector->process(0.0f, position, &strength, true)) position = sample->frames;
        int32_t phase = 0;
        double beatsPerSecond = 0.0;
        double confidence = 0.0;
        detector->estimateTempo(phase, beatsPerSecond, confidence);
        benchmark::DoNotOptimize(beatsPerSecond);
    }
    // Only the last iteration's count is reported, since the count is reset at the top of each
    // iteration.
    state.counters["onsets"] = onsets;
    state.counters["x_realtime"] =
        benchmark::Counter(rux::bench::kBeatSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OnsetDetector)->Unit(benchmark::kMillisecond);

} // namespace

// Beat analysis of a 60-second stereo drum track: mixing to mono, band
// energies, onset curve, onset detector slices, tempo and slice classes.
// Counter "x_realtime": seconds of audio analysed per second.

#include "bench/beat_signal.h"
#include "engine/analysis/BeatAnalysis.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_BeatAnalysis(benchmark::State& state) {
    const auto sample = rux::bench::makeDrumTrack();
    std::vector<float> buffer;
    for (auto _ : state) {
        const float* mono = Rux::Vy::BeatAnalysis::monoInput(*sample, buffer);
        Rux::Vy::BeatAnalysis analysis(mono, *sample);
        benchmark::DoNotOptimize(analysis.tempo);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(rux::bench::kBeatSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BeatAnalysis)->Unit(benchmark::kMillisecond);

} // namespace

// One EQ band on stereo audio at 48 kHz in blocks of 512 frames. The
// "realtime" counter is seconds of stereo audio filtered per CPU second.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/dsp/EqBand.h"
#include "platform/Denormals.h"
#include "platform/Random.h"

namespace {

using Rux::Vy::EqBand;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;

void runBand(benchmark::State& state, int type, bool automate) {
    rux::platform::ScopedNoDenormals noDenormals;
    EqBand band;
    band.init(kRate);
    band.design(0.05f, 1.0f, 9.0f, type, true);
    std::vector<float> l(kBlock), r(kBlock);
    rux::platform::Random random(1);
    for (int i = 0; i < kBlock; ++i) {
        l[static_cast<size_t>(i)] = random.nextUnit() - 0.5f;
        r[static_cast<size_t>(i)] = random.nextUnit() - 0.5f;
    }
    float* channels[2] = {l.data(), r.data()};
    int64_t blocks = 0;
    for (auto _ : state) {
        // A new design every few blocks keeps a ramp running most of the time.
        if (automate && blocks % 4 == 0) band.design(0.05f, 1.0f, (blocks % 8 == 0) ? 9.0f : -9.0f, type, true);
        band.process(channels, 2, kBlock);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        ++blocks;
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_EqBandPeak(benchmark::State& state) { runBand(state, 4, false); }
void BM_EqBandLowShelf(benchmark::State& state) { runBand(state, 5, false); }
void BM_EqBandPeakRamping(benchmark::State& state) { runBand(state, 4, true); }

} // namespace

BENCHMARK(BM_EqBandPeak);
BENCHMARK(BM_EqBandLowShelf);
BENCHMARK(BM_EqBandPeakRamping);

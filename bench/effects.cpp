// Effect modules at 48 kHz on 512-frame stereo blocks. The counter
// "realtime" is the factor by which a module outruns real time (seconds of
// audio per second of processing).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/ChannelRouter.h"
#include "modules/effects/StereoPanTrim.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

// Runs one module made by create, after setup has set its parameters.
template <class Setup>
void runEffect(benchmark::State& state, zpDSP* (*create)(rux::Node*, zpStreamInfo*), Setup setup) {
    zpStreamInfo info;
    float rate = kRate;
    int32_t block = kBlock;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    zpDSP* module = create(nullptr, &info);
    setup(*module);
    module->setStreamInfo(&info);
    std::vector<float> in[8], out[8];
    float* ins[8];
    float* outs[8];
    for (int c = 0; c < 8; ++c) {
        in[c].resize(kBlock);
        out[c].resize(kBlock);
        for (int i = 0; i < kBlock; ++i) in[c][static_cast<size_t>(i)] = 0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
        ins[c] = c < 2 ? in[c].data() : nullptr;
        outs[c] = c < 2 ? out[c].data() : nullptr;
    }
    for (auto _ : state) {
        uint32_t flags = 0;
        module->process({ins, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                    benchmark::Counter::kIsRate);
    module->release();
}

void BM_ChannelRouter(benchmark::State& state) {
    runEffect(state, Rux::Vy::createChannelRouter, [](zpDSP& m) { m.setParameter(0, 2.0f / 6.0f); });
}

void BM_StereoPanTrim(benchmark::State& state) {
    runEffect(state, Rux::Vy::createStereoPanTrim, [](zpDSP& m) {
        m.setParameter(1, 0.3f);
        m.setParameter(5, 0.6f);
    });
}

} // namespace

BENCHMARK(BM_ChannelRouter);
BENCHMARK(BM_StereoPanTrim);

// The product delay at 48 kHz in blocks of 512 frames. The "realtime" counter
// is seconds of stereo audio rendered per CPU second.

#include <benchmark/benchmark.h>

#include <vector>

#include "framework/zpStreamInfo.h"
#include "instrument/dsp/DravoDelay.h"
#include "platform/Random.h"

namespace {

using Rux::Vy::DravoDelay;

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

void runDelay(benchmark::State& state, bool pingPong, bool automate) {
    zpStreamInfo stream;
    float rate = kRate;
    int32_t block = kBlock;
    stream.setSampleRate(&rate);
    stream.setBlockSize(&block);
    // The stream info holds pointers to rate and block, so both locals must outlive the delay,
    // which is released at the end.
    zpDSP* delay = Rux::Vy::createDravoDelay(nullptr, &stream);
    delay->setParameter(DravoDelay::Mode, pingPong ? 1.0f : 0.0f);
    delay->setParameter(DravoDelay::LowCut, 0.2f);
    delay->setParameter(DravoDelay::Mix, 0.5f);
    delay->setStreamInfo(&stream);

    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    rux::platform::Random random(1);
    // One noise block from a fixed seed is reused in every iteration, so the timing covers the
    // delay alone and runs repeat.
    for (int32_t i = 0; i < kBlock; ++i) {
        inL[static_cast<size_t>(i)] = random.nextUnit() - 0.5f;
        inR[static_cast<size_t>(i)] = random.nextUnit() - 0.5f;
    }
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    int64_t blocks = 0;
    for (auto _ : state) {
        // Feedback automated every block: every block is a crossfade.
        if (automate) delay->setParameter(DravoDelay::Feedback, (blocks % 2 == 0) ? 0.3f : 0.5f);
        uint32_t flags = 0;
        // The flags value starts at 0 before each call.
        delay->process({inputs, outputs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(outL.data());
        // Stops the compiler from treating the output writes as unused.
        benchmark::ClobberMemory();
        ++blocks;
    }
    // kIsRate divides by the measured time: 1000 blocks are 1000 × 512 / 48000 ≈ 10.7 seconds of
    // audio.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
    delay->release();
}

void BM_DravoDelay(benchmark::State& state) { runDelay(state, false, false); }
void BM_DravoDelayPingPong(benchmark::State& state) { runDelay(state, true, false); }
void BM_DravoDelayCrossfading(benchmark::State& state) { runDelay(state, false, true); }

} // namespace

BENCHMARK(BM_DravoDelay);
BENCHMARK(BM_DravoDelayPingPong);
BENCHMARK(BM_DravoDelayCrossfading);

// The stretch reader on 10 s of stereo data at 44.1 kHz in blocks of 512
// frames, in its three modes, with float and 16-bit data. In the cross-fading
// modes a new grain starts whenever a fade ends (every 1024 frames at speed
// 1), as a time-stretching player does. The "realtime" counter is seconds of
// output rendered per CPU second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/analysis/StretchReader.h"

namespace {

using Rux::Vy::StretchReader;

constexpr double kRate = 44100.0;
constexpr int32_t kFrames = 441000;
constexpr int32_t kBlock = 512;

void runReader(benchmark::State& state, int heads, bool int16, float speed) {
    std::vector<float> f(static_cast<size_t>(kFrames) * 2);
    std::vector<int16_t> s(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        f[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        s[i] = static_cast<int16_t>(f[i] * 32000.0f);
    }
    StretchReader r;
    r.channels = 2;
    r.frames = kFrames;
    r.loopLength = kFrames / 2;
    if (int16) r.int16Data = s.data();
    else r.floatData = f.data();
    r.stepA = r.stepB = 2;
    r.c0 = 0.5f, r.c1 = 1.5f, r.c3 = -2.0f;
    r.plainGain = 1.0f;
    r.fadeRate = heads == 1 ? 0.0f : 1.0f / 1024.0f;
    const float g = heads == 4 ? 0.25f : 0.5f;
    r.gain[StretchReader::A1] = g;
    r.gain[StretchReader::A2] = heads == 4 ? g : 0.0f;
    r.index[StretchReader::A2] = 2000;
    auto placeB = [&]() {
        r.index[StretchReader::B1] = r.index[StretchReader::A1] > 20000 ? r.index[StretchReader::A1] - 20000 : 0;
        r.index[StretchReader::B2] = r.index[StretchReader::B1];
        r.gain[StretchReader::B1] = g;
        r.gain[StretchReader::B2] = heads == 4 ? g : 0.0f;
        r.swapped = 0;
    };
    placeB();

    std::vector<float> left(kBlock), right(kBlock);
    int64_t frames = 0;
    for (auto _ : state) {
        int32_t done = 0;
        while (done < kBlock) {
            done += r.render(left.data() + done, right.data() + done, kBlock - done, speed);
            if (r.swapped) placeB();
            if (r.finished) state.SkipWithError("the reader ended");
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
        frames += kBlock;
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_StretchReaderOneHead(benchmark::State& state) { runReader(state, 1, false, 1.0f); }
void BM_StretchReaderTwoHeads(benchmark::State& state) { runReader(state, 2, false, 1.0f); }
void BM_StretchReaderFourHeads(benchmark::State& state) { runReader(state, 4, false, 1.0f); }
void BM_StretchReaderFourHeadsInt16(benchmark::State& state) { runReader(state, 4, true, 1.0f); }
void BM_StretchReaderFourHeadsFast(benchmark::State& state) { runReader(state, 4, false, 2.37f); }

} // namespace

BENCHMARK(BM_StretchReaderOneHead);
BENCHMARK(BM_StretchReaderTwoHeads);
BENCHMARK(BM_StretchReaderFourHeads);
BENCHMARK(BM_StretchReaderFourHeadsInt16);
BENCHMARK(BM_StretchReaderFourHeadsFast);

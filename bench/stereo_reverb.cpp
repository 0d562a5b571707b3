// Stereo reverb at 48 kHz in blocks of 512 frames. The "realtime" counter is
// seconds of stereo audio rendered per CPU second.

#include <benchmark/benchmark.h>

#include <vector>

#include "framework/zpStreamInfo.h"
#include "instrument/dsp/StereoReverb.h"
#include "platform/Random.h"

namespace {

using Rux::Vy::StereoReverb;

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

// Builds one reverb at 48 kHz with a fixed pre-delay and main reverb time, then times single
// 512-frame blocks; erType sets the early-reflection parameter and automate turns on the room-size
// changes.
void runReverb(benchmark::State& state, float erType, bool automate) {
    zpStreamInfo stream;
    float rate = kRate;
    int32_t block = kBlock;
    stream.setSampleRate(&rate);
    stream.setBlockSize(&block);
    // The reverb is made through its create function, with no parent.
    zpDSP* reverb = Rux::Vy::createStereoReverb(nullptr, &stream);
    reverb->setParameter(StereoReverb::ERType, erType);
    reverb->setParameter(StereoReverb::PreDelay, 0.2f);
    reverb->setParameter(StereoReverb::RTimeMain, 0.7f);
    reverb->setStreamInfo(&stream);

    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    rux::platform::Random random(1);
    // One block of noise per channel is made once and fed again for every block.
    for (int32_t i = 0; i < kBlock; ++i) {
        inL[static_cast<size_t>(i)] = random.nextUnit() - 0.5f;
        inR[static_cast<size_t>(i)] = random.nextUnit() - 0.5f;
    }
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    int64_t blocks = 0;
    for (auto _ : state) {
        // Room size moves now and then: the tank keeps fading out and in.
        if (automate && blocks % 16 == 0) reverb->setParameter(StereoReverb::RoomSize, (blocks % 32 == 0) ? 0.6f : 0.9f);
        // flags is reset before each call, since process receives it by pointer.
        uint32_t flags = 0;
        reverb->process({inputs, outputs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
        ++blocks;
    }
    // Rendered seconds are blocks × 512 / 48000; 93.75 blocks make one second.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
    reverb->release();
}

void BM_StereoReverb(benchmark::State& state) { runReverb(state, 11.0f / 15.0f, false); }
void BM_StereoReverbNoReflections(benchmark::State& state) { runReverb(state, 0.0f, false); }
void BM_StereoReverbRoomSizeAutomation(benchmark::State& state) { runReverb(state, 11.0f / 15.0f, true); }

} // namespace

BENCHMARK(BM_StereoReverb);
BENCHMARK(BM_StereoReverbNoReflections);
BENCHMARK(BM_StereoReverbRoomSizeAutomation);

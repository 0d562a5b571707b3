// Instrument modules at 48 kHz in 512-frame blocks: the sampler with 16
// voices of a looped stereo sample and the FM synth with 16 voices. The
// "realtime" counter is seconds of audio rendered per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/generic/FMSynth.h"
#include "modules/synths/generic/Sampler.h"

namespace {

using namespace Rux::Vy;

constexpr int32_t kBlock = 512;
constexpr float kRate = 48000.0f;

struct Host {
    zpStreamInfo info;
    VyStreamManager streams;
    content store;
    std::unique_ptr<VyVoiceManager> pool = std::make_unique<VyVoiceManager>();
    std::unique_ptr<VyPatch> patch;
    float left[kBlock] = {}, right[kBlock] = {};

    Host() {
        float rate = kRate;
        int32_t block = kBlock;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        streams.configure(kBlock, 2, 2);
        patch = std::make_unique<VyPatch>(nullptr, &info, &store, pool.get(), &streams);
    }
    void play(zpDSP& module, benchmark::State& state) {
        for (int i = 0; i < 16; ++i) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(40 + 3 * i), 100};
            module.midiEvent(on, 0, false);
        }
        float* outs[2] = {left, right};
        int64_t frames = 0;
        for (auto _ : state) {
            uint32_t flags = BlockFlags::ClearOutputs;
            module.process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
            benchmark::DoNotOptimize(left[0]);
            frames += kBlock;
        }
        if (pool->activeCount != 16) state.SkipWithError("voices ended");
        state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    }
};

void BM_Sampler16LoopedStereoVoices(benchmark::State& state) {
    Host host;
    auto* sample = new Sample("loop", &host.store);
    constexpr int32_t frames = 96000;
    auto* data = static_cast<float*>(std::malloc(sizeof(float) * frames * 2));
    for (int32_t i = 0; i < frames; ++i) {
        data[2 * i] = 0.3f * std::sin(0.05f * i);
        data[2 * i + 1] = 0.3f * std::sin(0.031f * i);
    }
    sample->data = data;
    sample->size = frames * 8;
    sample->frames = frames;
    sample->channels = 2;
    sample->formatCode = 32;
    sample->sampleRate = 44100.0f;
    sample->loopEnd = frames;
    sample->loopLength = 48000;
    host.store.registerItem(sample, true, false);
    auto* sampler = new Sampler(host.patch.get(), &host.info);
    sampler->setParameter(VySynth::kLeadingRows + VySynth::Cutoff, 0.6f);
    sampler->setParameter(VySynth::kLeadingRows + VySynth::Resonance, 0.5f);
    if (!sampler->setData(Sampler::kContentRow, "loop", 5)) state.SkipWithError("no content");
    host.play(*sampler, state);
    sampler->release();
    sample->release();
}
BENCHMARK(BM_Sampler16LoopedStereoVoices);

void BM_FMSynth16Voices(benchmark::State& state) {
    Host host;
    auto* synth = new FMSynth(host.patch.get(), &host.info);
    host.play(*synth, state);
    synth->release();
}
BENCHMARK(BM_FMSynth16Voices);

} // namespace

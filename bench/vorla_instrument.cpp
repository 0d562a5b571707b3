// The whole instrument as the product's DSP root runs it (rise synth, Drop,
// delay and reverb on a copy, effect mix, low cut and master gain) at 48 kHz
// in blocks of 512 frames, every row at its default: each iteration plays a
// 4-bar rise from a note (note 48 at 120 BPM, 4/4) and one more bar of the
// Drop. The "realtime" counter is seconds of stereo audio rendered per CPU
// second. The second run keeps to the AVX2 kernels (as on processors
// without AVX-512).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/VyFile.h"
#include "engine/VyModuleRegistry.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaLanes.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "resources/RuxResources.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;
constexpr uint8_t kRiseNote = 48;        // octave 4: a rise of 4 bars
constexpr int64_t kRiseFrames = 384000;  // 16 beats at 120 BPM
constexpr int64_t kDropFrames = 96000;   // one more bar

void BM_VorlaInstrumentRiseAndDrop(benchmark::State& state) {
    Rux::Vy::setWideLanes512Allowed(state.range(0) != 0);
    Rux::Vy::registerModuleType("VorlaSynth", Rux::Vy::createVorlaSynth, Rux::Vy::ModuleKindInstrument);
    Rux::Vy::registerModuleType("Drop", Rux::Vy::createDrop, Rux::Vy::ModuleKindEffect);
    ruxRegisterResources();

    zpStreamInfo stream;
    float rate = kRate;
    int32_t block = kBlock;
    stream.setSampleRate(&rate);
    stream.setBlockSize(&block);
    stream.setTempo(120.0);
    const double quarterNotes = 4.0;
    stream.setQuarterNotesPerBar(&quarterNotes);

    // The noises are read from the compiled-in resources through Qt while
    // the root is built.
    const Rux::Vy::VyFileOpenFunction savedHook = Rux::Vy::vyFileOpenHook;
    Rux::Vy::vyFileOpenHook = Rux::Vy::VyFile_QT::open;
    auto* dsp = new VorlaDSP(nullptr, &stream);
    Rux::Vy::vyFileOpenHook = savedHook;
    auto* root = static_cast<ruxPlugin::IDSPInterface*>(dsp);
    if (!dsp->synth()) {
        state.SkipWithError("the chain could not be built");
        root->release();
        return;
    }
    if (!dsp->synth()->noiseStore().isLoaded()) std::fprintf(stderr, "warning: the noises did not load\n");
    root->setStreamInfo(&stream);

    std::vector<float> left(kBlock), right(kBlock);
    float* io[2] = {left.data(), right.data()};
    const uint8_t noteOn[3] = {0x90, kRiseNote, 100};
    const uint8_t noteOff[3] = {0x80, kRiseNote, 0};
    int64_t frames = 0;
    for (auto _ : state) {
        dsp->processMidi(noteOn, 0, true);
        for (int64_t done = 0; done < kRiseFrames + kDropFrames; done += kBlock) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(kBlock, kRiseFrames + kDropFrames - done));
            uint32_t flags = BlockFlags::ClearOutputs;
            dsp->process(ProcessBlockArgs{io, io, n, &flags, 0});
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
            benchmark::ClobberMemory();
            frames += n;
        }
        dsp->processMidi(noteOff, 0, true);
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    root->release();
    Rux::Vy::setWideLanes512Allowed(true);
}

} // namespace

BENCHMARK(BM_VorlaInstrumentRiseAndDrop)->ArgName("avx512")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

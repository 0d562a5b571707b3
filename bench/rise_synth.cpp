// The rise synth with the Drop at 48 kHz in blocks of 512 frames, with the
// compiled-in noises: each iteration plays a 4-bar rise (note 48 at 120 BPM,
// 4/4) and one more bar of the Drop. The "realtime" counter is seconds of
// stereo audio rendered per CPU second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/VyContent.h"
#include "engine/VyFile.h"
#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/Drop.h"
#include "instrument/dsp/VorlaSynth.h"
#include "resources/RuxResources.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;
constexpr int kRiseNote = 48;           // octave 4: a rise of 4 bars
constexpr int64_t kRiseFrames = 384000;  // 16 beats at 120 BPM
constexpr int64_t kDropFrames = 96000;   // one more bar

void BM_RiseSynthFourBarRiseWithDrop(benchmark::State& state) {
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
    Rux::Vy::content store;
    Rux::Vy::VyStreamManager streams;
    streams.configure(kBlock, 2, 2);
    auto* patch = new Rux::Vy::VyPatch(nullptr, &stream, &store, nullptr, &streams);

    // Both modules made by name, as the product's patch makes them.
    zpDSP* modules[2] = {nullptr, nullptr};
    const char* types[2] = {"VorlaSynth", "Drop"};
    for (int32_t i = 0; i < 2; ++i) {
        auto* record = new Rux::Vy::PartRecord;
        Rux::Vy::createModuleByName(record, types[i], patch, &stream);
        record->buildParameterEntries();
        patch->insertPartRecord(i, record);
        modules[i] = patch->getPartModule(i);
    }
    auto* synth = dynamic_cast<Rux::Vy::VorlaSynth*>(modules[0]);
    zpDSP* drop = modules[1];
    if (!synth || !drop) {
        state.SkipWithError("the modules could not be made");
        patch->release();
        return;
    }
    synth->setDrop(drop);
    // The noises are read from the compiled-in resources through Qt.
    const Rux::Vy::VyFileOpenFunction savedHook = Rux::Vy::vyFileOpenHook;
    Rux::Vy::vyFileOpenHook = Rux::Vy::VyFile_QT::open;
    synth->setData(Rux::Vy::VorlaSynth::kDataLoadNoises, nullptr, 0);
    Rux::Vy::vyFileOpenHook = savedHook;
    if (!synth->noiseStore().isLoaded()) std::fprintf(stderr, "warning: the noises did not load\n");
    synth->setStreamInfo(&stream);
    drop->setStreamInfo(&stream);

    std::vector<float> left(kBlock), right(kBlock);
    float* io[2] = {left.data(), right.data()};
    const uint8_t noteOn[3] = {0x90, kRiseNote, 100};
    const uint8_t noteOff[3] = {0x80, kRiseNote, 0};
    int64_t frames = 0;
    for (auto _ : state) {
        synth->midiEvent(noteOn, 0, false);
        for (int64_t done = 0; done < kRiseFrames + kDropFrames; done += kBlock) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(kBlock, kRiseFrames + kDropFrames - done));
            uint32_t flags = 0;
            synth->process(ProcessBlockArgs{io, io, n, &flags, 0});
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
            benchmark::ClobberMemory();
            frames += n;
        }
        synth->midiEvent(noteOff, 0, false);
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    patch->release();
}

} // namespace

BENCHMARK(BM_RiseSynthFourBarRiseWithDrop)->Unit(benchmark::kMillisecond);

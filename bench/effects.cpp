// Effect modules at 48 kHz on 512-frame stereo blocks. The counter
// "realtime" is the factor by which a module outruns real time (seconds of
// audio per second of processing).

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/ChannelRouter.h"
#include "modules/effects/Enhancer.h"
#include "modules/effects/GraphicEQ.h"
#include "modules/effects/KillEQ.h"
#include "modules/effects/ParametricEQ.h"
#include "modules/effects/StereoPanTrim.h"
#include "modules/effects/SurroundParametricEQ.h"
#include "modules/effects/ThreeBandEQ.h"
#include "modules/effects/Transient.h"
#include "modules/effects/VocalDoubler.h"
#include "modules/effects/delays/Delay.h"
#include "modules/effects/delays/DiffuserDelay.h"
#include "modules/effects/delays/DiffusorDelayMKII.h"
#include "modules/effects/delays/DynamicDelay.h"
#include "modules/effects/delays/FilterTapDelay.h"
#include "modules/effects/delays/FinalDelay.h"
#include "modules/effects/delays/MultiTapDelay.h"
#include "modules/effects/delays/MultiTapSurround.h"
#include "modules/effects/delays/TapeDelay.h"
#include "modules/effects/modulation/Chorus.h"
#include "modules/effects/modulation/Ensemble.h"
#include "modules/effects/modulation/Flanger.h"
#include "modules/effects/modulation/FrequencyShifter.h"
#include "modules/effects/modulation/MultiChorus.h"
#include "modules/effects/modulation/Phaser.h"
#include "modules/effects/modulation/RotarySpeaker.h"
#include "modules/effects/modulation/TalkBox.h"
#include "modules/effects/modulation/VintageChorus.h"
#include "modules/effects/modulation/VintageFilter.h"
#include "modules/effects/modulation/VintageFlanger.h"
#include "modules/effects/modulation/VintagePhaser.h"
#include "modules/effects/modulation/VintageTremolo.h"
#include "modules/effects/reverbs/ConvolutionLeslie.h"
#include "modules/effects/reverbs/EconomyReverb.h"
#include "modules/effects/reverbs/NonLinearReverb.h"
#include "modules/effects/reverbs/SpringReverb.h"
#include "modules/effects/reverbs/SurroundReverb.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

// Runs one module made by create, after setup has set its parameters, on
// `channels` channels (stereo unless said) with the flag word flagWord.
template <class Setup>
void runEffect(benchmark::State& state, zpDSP* (*create)(rux::Node*, zpStreamInfo*), Setup setup,
               int channels = 2, uint32_t flagWord = 0) {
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
        ins[c] = c < channels ? in[c].data() : nullptr;
        outs[c] = c < channels ? out[c].data() : nullptr;
    }
    for (auto _ : state) {
        uint32_t flags = flagWord;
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

void BM_Transient(benchmark::State& state) {
    runEffect(state, Rux::Vy::createTransient, [](zpDSP& m) {
        m.setParameter(0, 0.8f);
        m.setParameter(2, 0.3f);
    });
}

void BM_Enhancer(benchmark::State& state) {
    runEffect(state, Rux::Vy::createEnhancer, [](zpDSP& m) {
        m.setParameter(0, 0.5f);
        m.setParameter(2, 0.5f);
        m.setParameter(4, 0.5f);
    });
}

// The default voice count is 4.
void BM_VocalDoubler(benchmark::State& state) {
    runEffect(state, Rux::Vy::createVocalDoubler, [](zpDSP&) {});
}

// Every stage of the parametric equalisers active: 24 dB cuts, shelves or
// bells off 0 dB and an output gain.
void setAllEqStages(zpDSP& m) {
    const std::pair<int32_t, float> values[] = {{0, 0.3f},  {1, 1.0f},  {2, 1.0f},  {4, 0.7f},  {9, 0.3f},
                                                {13, 0.8f}, {17, 0.4f}, {21, 0.8f}, {22, 1.0f}, {23, 1.0f},
                                                {24, 0.6f}};
    for (auto [i, v] : values) m.setParameter(i, v);
}

void BM_ParametricEQ(benchmark::State& state) { runEffect(state, Rux::Vy::createParametricEQ, setAllEqStages); }

void BM_SurroundParametricEQ(benchmark::State& state) {
    runEffect(state, Rux::Vy::createSurroundParametricEQ, setAllEqStages, 5);
}

void BM_ThreeBandEQ(benchmark::State& state) {
    runEffect(state, Rux::Vy::createThreeBandEQ, [](zpDSP& m) {
        m.setParameter(0, 0.7f);
        m.setParameter(2, 0.3f);
        m.setParameter(5, 0.6f);
    });
}

void BM_KillEQ(benchmark::State& state) {
    runEffect(state, Rux::Vy::createKillEQ, [](zpDSP& m) { m.setParameter(5, 0.7f); });
}

void BM_GraphicEQ(benchmark::State& state) {
    runEffect(state, Rux::Vy::createGraphicEQ, [](zpDSP& m) {
        m.setParameter(2, 0.8f);
        m.setParameter(7, 0.2f);
    });
}

// The modulation effects at their defaults unless said.
void BM_Chorus(benchmark::State& state) { runEffect(state, Rux::Vy::createChorus, [](zpDSP& m) { m.setParameter(3, 0.5f); }); }

void BM_VintageChorus(benchmark::State& state) { runEffect(state, Rux::Vy::createVintageChorus, [](zpDSP&) {}); }

void BM_VintageFlanger(benchmark::State& state) {
    runEffect(state, Rux::Vy::createVintageFlanger, [](zpDSP& m) { m.setParameter(2, 0.8f); });
}

void BM_VintageTremolo(benchmark::State& state) { runEffect(state, Rux::Vy::createVintageTremolo, [](zpDSP&) {}); }

void BM_Ensemble(benchmark::State& state) { runEffect(state, Rux::Vy::createEnsemble, [](zpDSP&) {}); }

void BM_VintagePhaser(benchmark::State& state) {
    runEffect(state, Rux::Vy::createVintagePhaser, [](zpDSP& m) { m.setParameter(2, 0.5f); });
}

void BM_Flanger(benchmark::State& state) {
    runEffect(state, Rux::Vy::createFlanger, [](zpDSP& m) { m.setParameter(5, 0.8f); });
}

// Eight poles with feedback.
void BM_Phaser(benchmark::State& state) {
    runEffect(state, Rux::Vy::createPhaser, [](zpDSP& m) { m.setParameter(6, 1.0f); });
}

// Six voices (sine LFO, parallel) and the triangle's two-stage layout.
void BM_MultiChorus(benchmark::State& state) {
    runEffect(state, Rux::Vy::createMultiChorus, [&](zpDSP& m) {
        m.setParameter(5, 1.0f);
        m.setParameter(6, static_cast<float>(state.range(0)));
    });
}

// Runs the four-pole cascade twice per sample.
void BM_VintageFilter(benchmark::State& state) {
    runEffect(state, Rux::Vy::createVintageFilter, [](zpDSP& m) {
        m.setParameter(2, 0.7f);
        m.setParameter(7, 0.5f);
    });
}

void BM_TalkBox(benchmark::State& state) {
    runEffect(state, Rux::Vy::createTalkBox, [](zpDSP& m) { m.setParameter(5, 0.8f); });
}

void BM_FrequencyShifter(benchmark::State& state) {
    runEffect(state, Rux::Vy::createFrequencyShifter, [](zpDSP& m) {
        m.setParameter(1, 0.6f);
        m.setParameter(2, 0.3f);
    });
}

// Model B voices the horn through the order-20 lattice.
void BM_RotarySpeaker(benchmark::State& state) {
    runEffect(state, Rux::Vy::createRotarySpeaker, [&](zpDSP& m) { m.setParameter(8, static_cast<float>(state.range(0))); });
}

// The delays at their defaults unless said: the stereo delays in their
// default modes, the five-tap delay with its five taps on.
void BM_FinalDelay(benchmark::State& state) { runEffect(state, Rux::Vy::createFinalDelay, [](zpDSP&) {}); }

void BM_Delay(benchmark::State& state) { runEffect(state, Rux::Vy::createDelay, [](zpDSP&) {}); }

void BM_DynamicDelay(benchmark::State& state) { runEffect(state, Rux::Vy::createDynamicDelay, [](zpDSP&) {}); }

void BM_DiffuserDelay(benchmark::State& state) { runEffect(state, Rux::Vy::createDiffuserDelay, [](zpDSP&) {}); }

void BM_DiffusorDelayMKII(benchmark::State& state) {
    runEffect(state, Rux::Vy::createDiffusorDelayMKII, [](zpDSP&) {});
}

void BM_MultiTapDelay(benchmark::State& state) { runEffect(state, Rux::Vy::createMultiTapDelay, [](zpDSP&) {}); }

// Five channels in and out with the five-channel flag word; every tap sends
// to the rear pair and shares the centre, so all five outputs are written.
void BM_MultiTapSurround(benchmark::State& state) {
    runEffect(
        state, Rux::Vy::createMultiTapSurround,
        [](zpDSP& m) {
            m.setParameter(7, 0.5f);
            for (int32_t tap = 0; tap < 5; ++tap) m.setParameter(13 + 5 * tap, 0.4f);
        },
        5, 0x300000u);
}

// All eight taps filtered (band-pass, their default) and the sine time
// modulation on.
void BM_FilterTapDelay(benchmark::State& state) {
    runEffect(state, Rux::Vy::createFilterTapDelay, [](zpDSP& m) {
        m.setParameter(Rux::Vy::FilterTapDelay::ModMode, 0.2f);
        m.setParameter(Rux::Vy::FilterTapDelay::ModDepth, 0.3f);
        m.setParameter(Rux::Vy::FilterTapDelay::CutoffDepth, 0.5f);
    });
}

// Four heads, wow and flutter.
void BM_TapeDelay(benchmark::State& state) {
    runEffect(state, Rux::Vy::createTapeDelay, [](zpDSP& m) {
        for (int32_t head = 0; head < Rux::Vy::TapeDelay::kHeads; ++head)
            m.setParameter(Rux::Vy::TapeDelay::headRow(head, Rux::Vy::TapeDelay::HeadOn), 1.0f);
        m.setParameter(Rux::Vy::TapeDelay::Wow, 0.5f);
        m.setParameter(Rux::Vy::TapeDelay::Flutter, 0.5f);
    });
}

// The reverbs at their defaults (the non-linear one in both shapes).
void BM_EconomyReverb(benchmark::State& state) { runEffect(state, Rux::Vy::createEconomyReverb, [](zpDSP&) {}); }

void BM_SpringReverb(benchmark::State& state) { runEffect(state, Rux::Vy::createSpringReverb, [](zpDSP&) {}); }

void BM_NonLinearReverb(benchmark::State& state) {
    const float shape = static_cast<float>(state.range(0));
    runEffect(state, Rux::Vy::createNonLinearReverb, [shape](zpDSP& m) { m.setParameter(7, shape); });
}

// Five channels in and out with the five-channel flag word, a reflection
// pattern on.
void BM_SurroundReverb(benchmark::State& state) {
    runEffect(
        state, Rux::Vy::createSurroundReverb,
        [](zpDSP& m) { m.setParameter(Rux::Vy::SurroundReverb::ERType, 4.0f / 15.0f); }, 5, 0x300000u);
}

// A series of 30 responses of 512 frames: a 512-tap dot product per sample.
void BM_ConvolutionLeslie(benchmark::State& state) {
    runEffect(state, Rux::Vy::createConvolutionLeslie, [](zpDSP& m) {
        Rux::Vy::ConvolutionSeries series;
        series.length = 512;
        series.count = 30;
        series.data.resize(512 * 30);
        for (size_t i = 0; i < series.data.size(); ++i)
            series.data[i] = 0.01f * std::sin(0.37f * static_cast<float>(i)) * std::exp(-0.01f * static_cast<float>(i % 512));
        dynamic_cast<Rux::Vy::ConvolutionLeslie&>(m).useSeries(std::move(series));
    });
}

} // namespace

BENCHMARK(BM_ChannelRouter);
BENCHMARK(BM_StereoPanTrim);
BENCHMARK(BM_Transient);
BENCHMARK(BM_Enhancer);
BENCHMARK(BM_VocalDoubler);
BENCHMARK(BM_ParametricEQ);
BENCHMARK(BM_SurroundParametricEQ);
BENCHMARK(BM_ThreeBandEQ);
BENCHMARK(BM_KillEQ);
BENCHMARK(BM_GraphicEQ);
BENCHMARK(BM_Chorus);
BENCHMARK(BM_VintageChorus);
BENCHMARK(BM_VintageFlanger);
BENCHMARK(BM_VintageTremolo);
BENCHMARK(BM_Ensemble);
BENCHMARK(BM_VintagePhaser);
BENCHMARK(BM_Flanger);
BENCHMARK(BM_Phaser);
BENCHMARK(BM_MultiChorus)->Arg(1)->Arg(0);
BENCHMARK(BM_VintageFilter);
BENCHMARK(BM_TalkBox);
BENCHMARK(BM_FrequencyShifter);
BENCHMARK(BM_RotarySpeaker)->Arg(0)->Arg(1);
BENCHMARK(BM_FinalDelay);
BENCHMARK(BM_Delay);
BENCHMARK(BM_DynamicDelay);
BENCHMARK(BM_DiffuserDelay);
BENCHMARK(BM_DiffusorDelayMKII);
BENCHMARK(BM_MultiTapDelay);
BENCHMARK(BM_MultiTapSurround);
BENCHMARK(BM_FilterTapDelay);
BENCHMARK(BM_TapeDelay);
BENCHMARK(BM_EconomyReverb);
BENCHMARK(BM_SpringReverb);
BENCHMARK(BM_NonLinearReverb)->Arg(0)->Arg(1);
BENCHMARK(BM_SurroundReverb);
BENCHMARK(BM_ConvolutionLeslie);

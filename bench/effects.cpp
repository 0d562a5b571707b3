// Effect modules at 48 kHz on 512-frame stereo blocks (some also at 64 and
// 256 frames, given as the argument). The counter
// "realtime" is the factor by which a module outruns real time (seconds of
// audio per second of processing).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bench/midi_bench_patch.h"
#include "framework/zpDSP.h"
#include "engine/VyPatch.h"
#include "engine/dsp/ComplexFft.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/ChannelRouter.h"
#include "modules/effects/EffectModuleTypes.h"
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
#include "modules/effects/drive/AmpSimulator.h"
#include "modules/effects/drive/Decimator.h"
#include "modules/effects/drive/DiodeClip.h"
#include "modules/effects/drive/Distortion.h"
#include "modules/effects/drive/FuzzWah.h"
#include "modules/effects/drive/SaturationFilter.h"
#include "modules/effects/drive/TubeDrive.h"
#include "modules/effects/drive/Vinyl.h"
#include "modules/effects/dynamics/Compressor.h"
#include "modules/effects/dynamics/Dyn3Compressor.h"
#include "modules/effects/dynamics/Gate.h"
#include "modules/effects/dynamics/Maximizer.h"
#include "modules/effects/dynamics/SafetyLimiter.h"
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
#include "modules/effects/rhythm/AudioRecorder.h"
#include "modules/effects/rhythm/BeatCutter.h"
#include "modules/effects/rhythm/GrainCloud.h"
#include "modules/effects/rhythm/HalfTime.h"
#include "modules/effects/rhythm/Metronome.h"
#include "modules/effects/rhythm/Pumper.h"
#include "modules/effects/rhythm/Slicer.h"
#include "modules/effects/rhythm/Stutter.h"
#include "modules/effects/rhythm/TranceGate.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/effects/spatial/DeEsser.h"
#include "modules/effects/spatial/StereoSurroundPan.h"
#include "modules/effects/spatial/StereoWidth.h"
#include "modules/effects/spatial/SurroundDownmix.h"
#include "modules/effects/spatial/SurroundPan.h"
#include "modules/effects/spatial/SurroundTester.h"
#include "modules/effects/pitch/AutoTune.h"
#include "modules/effects/pitch/PitchDetector.h"
#include "modules/effects/pitch/PitchShifter.h"
#include "modules/effects/pitch/TuningReference.h"
#include "modules/effects/pitch/VocalHarmonizer.h"
#include "modules/effects/spectral/AudioInput.h"
#include "modules/effects/spectral/Oscilloscope.h"
#include "modules/effects/spectral/Spectral.h"
#include "modules/effects/spectral/Vocoder.h"
#include "modules/effects/reverbs/ConvolutionLeslie.h"
#include "modules/effects/reverbs/EconomyReverb.h"
#include "modules/effects/reverbs/NonLinearReverb.h"
#include "modules/effects/reverbs/SpringReverb.h"
#include "modules/effects/reverbs/SurroundReverb.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 512;

// The block length of the cases that name none: kBlock, or the environment's
// RUX_BENCH_BLOCK (1 .. kBlock frames).
int32_t defaultBlock() {
    static const int32_t block = [] {
        const char* text = std::getenv("RUX_BENCH_BLOCK");
        const int32_t value = text ? static_cast<int32_t>(std::atoi(text)) : 0;
        return value > 0 && value <= kBlock ? value : kBlock;
    }();
    return block;
}

// Runs one module made by create, after setup has set its parameters, on
// `channels` channels (stereo unless said) with the flag word flagWord; with
// moving set the song position moves on with every block (120 BPM); block
// frames per call (at most kBlock; 0 for defaultBlock()); beforeBlock(module) runs before every
// block.
template <class Setup, class BeforeBlock = void (*)(zpDSP&)>
void runEffect(benchmark::State& state, zpDSP* (*create)(rux::Node*, zpStreamInfo*), Setup setup,
               int channels = 2, uint32_t flagWord = 0, bool moving = false, int32_t block = 0,
               BeforeBlock beforeBlock = [](zpDSP&) {}) {
    if (block <= 0) block = defaultBlock();
    zpStreamInfo info;
    float rate = kRate;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    if (moving) info.setTempo(120.0);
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
        beforeBlock(*module);
        uint32_t flags = flagWord;
        module->process({ins, outs, block, &flags, 0});
        if (moving) info.advance(block);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * block / kRate,
                                                    benchmark::Counter::kIsRate);
    module->release();
}

// As runEffect on 256-frame blocks, with the rows `moving` set in turn to
// 0.2 and 0.8 before every block, so that their filters glide all the time.
template <class Setup>
void runGliding(benchmark::State& state, zpDSP* (*create)(rux::Node*, zpStreamInfo*), Setup setup,
                std::vector<int32_t> moving, int channels = 2) {
    bool high = false;
    runEffect(state, create, setup, channels, 0, false, 256, [&](zpDSP& module) {
        high = !high;
        for (int32_t row : moving) module.setParameter(row, high ? 0.8f : 0.2f);
    });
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

void BM_ParametricEQ(benchmark::State& state) {
    runEffect(state, Rux::Vy::createParametricEQ, setAllEqStages, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

void BM_SurroundParametricEQ(benchmark::State& state) {
    runEffect(state, Rux::Vy::createSurroundParametricEQ, setAllEqStages, 5);
}

// Every section's frequency moved before every block: the stages glide from
// design to design all the time.
const std::vector<int32_t> kEqFrequencyRows = {0, 3, 8, 12, 16, 21};

void BM_ParametricEQGliding(benchmark::State& state) {
    runGliding(state, Rux::Vy::createParametricEQ, setAllEqStages, kEqFrequencyRows);
}

void BM_SurroundParametricEQGliding(benchmark::State& state) {
    runGliding(state, Rux::Vy::createSurroundParametricEQ, setAllEqStages, kEqFrequencyRows, 5);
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
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// Every slider and the output moved before every block, so that all eleven
// weights glide all the time.
void BM_GraphicEQGliding(benchmark::State& state) {
    std::vector<int32_t> rows;
    for (int32_t row = 0; row < Rux::Vy::GraphicEQ::kWeights; ++row) rows.push_back(row);
    runGliding(state, Rux::Vy::createGraphicEQ, [](zpDSP&) {}, rows);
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
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

void BM_TalkBox(benchmark::State& state) {
    runEffect(state, Rux::Vy::createTalkBox, [](zpDSP& m) { m.setParameter(5, 0.8f); }, 2, 0, false,
              static_cast<int32_t>(state.range(0)));
}

void BM_FrequencyShifter(benchmark::State& state) {
    runEffect(state, Rux::Vy::createFrequencyShifter, [](zpDSP& m) {
        m.setParameter(1, 0.6f);
        m.setParameter(2, 0.3f);
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// Model B voices the horn through the order-20 lattice.
void BM_RotarySpeaker(benchmark::State& state) {
    runEffect(state, Rux::Vy::createRotarySpeaker, [&](zpDSP& m) { m.setParameter(8, static_cast<float>(state.range(0))); });
}

// The delays at their defaults unless said: the stereo delays in their
// default modes, the five-tap delay with its five taps on.
void BM_FinalDelay(benchmark::State& state) { runEffect(state, Rux::Vy::createFinalDelay, [](zpDSP&) {}); }

// The feedback peak at full gain, its frequency moved before every block.
void BM_FinalDelayGliding(benchmark::State& state) {
    runGliding(state, Rux::Vy::createFinalDelay, [](zpDSP& m) { m.setParameter(5, 1.0f); }, {6});
}

void BM_Delay(benchmark::State& state) { runEffect(state, Rux::Vy::createDelay, [](zpDSP&) {}); }

void BM_DynamicDelay(benchmark::State& state) {
    runEffect(state, Rux::Vy::createDynamicDelay, [](zpDSP&) {}, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// Env > Mix and Mix moved before every block: every block crossfades.
void BM_DynamicDelayGliding(benchmark::State& state) {
    runGliding(state, Rux::Vy::createDynamicDelay, [](zpDSP&) {}, {9, 11});
}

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
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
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

// The rhythm effects: the click on, the grain cloud with eight grains
// sounding at once (800 % length), the trance gate in Phaser mode.
void BM_Pumper(benchmark::State& state) { runEffect(state, Rux::Vy::createPumper, [](zpDSP&) {}, 2, 0, true); }
void BM_Metronome(benchmark::State& state) {
    runEffect(state, Rux::Vy::createMetronome, [](zpDSP& m) { m.setParameter(0, 1.0f); }, 2, 0, true);
}
void BM_AudioRecorder(benchmark::State& state) { runEffect(state, Rux::Vy::createAudioRecorder, [](zpDSP&) {}, 2, 0, true); }
void BM_Slicer(benchmark::State& state) { runEffect(state, Rux::Vy::createSlicer, [](zpDSP&) {}, 2, 0, true); }
void BM_BeatCutter(benchmark::State& state) {
    runEffect(state, Rux::Vy::createBeatCutter, [](zpDSP& m) { m.setParameter(2, 1.0f); }, 2, 0, true);
}
void BM_Stutter(benchmark::State& state) { runEffect(state, Rux::Vy::createStutter, [](zpDSP&) {}, 2, 0, true); }
void BM_HalfTime(benchmark::State& state) {
    runEffect(state, Rux::Vy::createHalfTime, [](zpDSP& m) { m.setParameter(0, 1.0f); }, 2, 0, true);
}
void BM_TranceGatePhaser(benchmark::State& state) {
    runEffect(state, Rux::Vy::createTranceGate, [](zpDSP& m) { m.setParameter(6, 1.0f); }, 2, 0, true);
}
void BM_GrainCloud(benchmark::State& state) {
    runEffect(state, Rux::Vy::createGrainCloud, [](zpDSP& m) { m.setParameter(2, 1.0f); }, 2, 0, true,
              static_cast<int32_t>(state.range(0)));
}

// A nested source for the FilterGroup benchmark: a sine on both channels.
class BenchFilterGroupTone : public zpDSP {
public:
    using zpDSP::zpDSP;
    int32_t process(const ProcessBlockArgs& args) override {
        for (int32_t i = 0; i < args.numFrames; ++i) {
            phase_ += 0.0572f;
            if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
            const float v = 0.25f * std::sin(phase_);
            for (int c = 0; c < 2; ++c)
                if (args.outputs && args.outputs[c]) args.outputs[c][args.offset + i] = v;
        }
        if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }

private:
    float phase_ = 0.0f;
};

zpDSP* createBenchFilterGroupTone(rux::Node* parent, zpStreamInfo* info) {
    auto* dspParent = dynamic_cast<zpDSP_Parent*>(parent);
    return new BenchFilterGroupTone(dspParent, info);
}

// FilterGroup with filtering on in a patch, around a nested source and two
// pass-through parts (StereoPanTrim at its defaults), a note on and off
// through its conditions in every block, the parts mixed through its
// send/output stage.
void BM_FilterGroup(benchmark::State& state) {
    Rux::Vy::registerModuleType("BenchFilterGroupTone", createBenchFilterGroupTone, Rux::Vy::ModuleKindInstrument);
    rux::bench::MidiBenchPatch rig("FilterGroup", "BenchFilterGroupTone");
    rig.add("StereoPanTrim", 0);
    rig.add("StereoPanTrim", 0);
    rig.patch->setPartFlags(0, 3);
    rig.patch->prepare(nullptr);
    rig.module->setParameter(0, 1.0f);
    rig.render();
    uint8_t key = 40;
    for (auto _ : state) {
        const uint8_t on[32] = {0x90, key, 100};
        const uint8_t off[32] = {0x80, key, 0};
        rig.module->midiEvent(on, 0, false);
        rig.render();
        rig.module->midiEvent(off, 0, false);
        key = static_cast<uint8_t>(key < 90 ? key + 1 : 40);
        benchmark::DoNotOptimize(rig.left);
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                    benchmark::Counter::kIsRate);
}

// The surround modules on six channels with the 5.1 format.
void BM_SurroundDownmix(benchmark::State& state) {
    runEffect(state, Rux::Vy::createSurroundDownmix, [](zpDSP&) {}, 6, 0x700000u);
}

// The matrix turning with the LFO (a gain update every control block).
void BM_SurroundPan(benchmark::State& state) {
    runEffect(state, Rux::Vy::createSurroundPan, [](zpDSP& m) {
        m.setParameter(5, 0.7f);
        m.setParameter(9, 1.0f);
        m.setParameter(11, 0.8f);
    }, 6, 0x700000u);
}

void BM_StereoSurroundPan(benchmark::State& state) {
    runEffect(state, Rux::Vy::createStereoSurroundPan, [](zpDSP& m) {
        m.setParameter(6, 0.5f);
        m.setParameter(8, 1.0f);
        m.setParameter(10, 0.8f);
    }, 6, 0x700000u);
}

// Modes Adjust, Comb and Phase, with a delay on the right output.
void BM_StereoWidth(benchmark::State& state) {
    const float mode = static_cast<float>(state.range(0)) * 0.5f;
    runEffect(state, Rux::Vy::createStereoWidth, [mode](zpDSP& m) {
        m.setParameter(0, mode);
        m.setParameter(1, 0.7f);
        m.setParameter(5, 0.4f);
    });
}

void BM_SurroundTester(benchmark::State& state) {
    runEffect(state, Rux::Vy::createSurroundTester, [](zpDSP&) {}, 8, 0xF00000u);
}

void BM_DeEsser(benchmark::State& state) {
    runEffect(state, Rux::Vy::createDeEsser, [](zpDSP& m) { m.setParameter(3, 0.5f); });
}

// Dynamics: the signal at 0.5 stays above every threshold, so the gain
// computers work on every sample.
void BM_Compressor(benchmark::State& state) {
    runEffect(state, Rux::Vy::createCompressor, [](zpDSP& m) {
        m.setParameter(6, 0.8f);  // the detector tilt on
        m.setParameter(3, 0.8f);
    });
}

void BM_Dyn3Compressor(benchmark::State& state) {
    runEffect(state, Rux::Vy::createDyn3Compressor, [](zpDSP&) {}, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// The look-ahead mode at 5 ms; the argument is the block length.
void BM_Maximizer(benchmark::State& state) {
    runEffect(state, Rux::Vy::createMaximizer, [](zpDSP& m) { m.setParameter(2, 0.5f); }, 2, 0, false,
              static_cast<int32_t>(state.range(0)));
}

void BM_SafetyLimiter(benchmark::State& state) { runEffect(state, Rux::Vy::createSafetyLimiter, [](zpDSP&) {}); }

// The key filters on.
void BM_Gate(benchmark::State& state) {
    runEffect(state, Rux::Vy::createGate, [](zpDSP& m) {
        m.setParameter(5, 0.3f);
        m.setParameter(6, 0.7f);
        m.setParameter(7, 0.5f);
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// The key filters on, the key high-pass moved before every block.
void BM_GateGliding(benchmark::State& state) {
    runGliding(state, Rux::Vy::createGate, [](zpDSP& m) {
        m.setParameter(6, 0.7f);
        m.setParameter(7, 0.5f);
    }, {5});
}

void BM_TubeDrive(benchmark::State& state) {
    runEffect(state, Rux::Vy::createTubeDrive, [](zpDSP& m) { m.setParameter(0, 0.6f); });
}

void BM_Distortion(benchmark::State& state) {
    runEffect(state, Rux::Vy::createDistortion, [](zpDSP& m) {
        m.setParameter(0, 1.0f);  // the fold polynomial on
        m.setParameter(7, 1.0f);  // two chains
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// Fuzz and wah both on.
void BM_FuzzWah(benchmark::State& state) {
    runEffect(state, Rux::Vy::createFuzzWah, [](zpDSP& m) { m.setParameter(2, 1.0f); });
}

// The anti-aliased path at an 8 kHz hold with noise and clipping.
void BM_Decimator(benchmark::State& state) {
    runEffect(state, Rux::Vy::createDecimator, [](zpDSP& m) {
        m.setParameter(4, 0.5f);
        m.setParameter(5, 1.0f);
        m.setParameter(1, 0.3f);
        m.setParameter(3, 0.3f);
        m.setParameter(11, 0.8f);
    });
}

void BM_Vinyl(benchmark::State& state) {
    runEffect(state, Rux::Vy::createVinyl, [](zpDSP& m) { m.setParameter(0, 0.5f); }, 2, 0, false,
              static_cast<int32_t>(state.range(0)));
}

// Drive, Freq and Reso moved before every block: the drive crossfades all
// the time.
void BM_VinylMoving(benchmark::State& state) {
    runGliding(state, Rux::Vy::createVinyl, [](zpDSP& m) { m.setParameter(0, 0.5f); }, {0, 1, 2});
}

// Oversampled clipper on.
void BM_DiodeClip(benchmark::State& state) {
    runEffect(state, Rux::Vy::createDiodeClip, [](zpDSP&) {}, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// The VCF core with "Distort".
void BM_SaturationFilter(benchmark::State& state) {
    runEffect(state, Rux::Vy::createSaturationFilter, [](zpDSP& m) {
        m.setParameter(0, 1.0f);
        m.setParameter(2, 0.8f);
        m.setParameter(3, 0.5f);
        m.setParameter(4, 0.6f);
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// Two chains (Stereo) with drive and feedback.
void BM_AmpSimulator(benchmark::State& state) {
    runEffect(state, Rux::Vy::createAmpSimulator, [](zpDSP& m) {
        m.setParameter(0, 0.6f);
        m.setParameter(4, 0.5f);
        m.setParameter(11, 1.0f);
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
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
BENCHMARK(BM_ParametricEQ)->Arg(256)->Arg(512);
BENCHMARK(BM_SurroundParametricEQ);
BENCHMARK(BM_ParametricEQGliding);
BENCHMARK(BM_SurroundParametricEQGliding);
BENCHMARK(BM_ThreeBandEQ);
BENCHMARK(BM_KillEQ);
BENCHMARK(BM_GraphicEQ)->Arg(256)->Arg(512);
BENCHMARK(BM_GraphicEQGliding);
BENCHMARK(BM_Chorus);
BENCHMARK(BM_VintageChorus);
// Spectral: two framers, three 2048-point transform pairs per 2048 samples
// and channel.
void BM_Spectral(benchmark::State& state) {
    runEffect(state, Rux::Vy::createSpectral, [](zpDSP& m) {
        m.setParameter(6, 0.3f);
        m.setParameter(9, 0.5f);
        m.setParameter(13, 0.7f);
    }, 2, 0, false, static_cast<int32_t>(state.range(0)));
}

// Both vocoders, Arg(0) the frame method, Arg(1) the bank method (24 bands).
void BM_Vocoder(benchmark::State& state) {
    runEffect(state, Rux::Vy::createVocoder, [&](zpDSP& m) {
        m.setParameter(1, static_cast<float>(state.range(0)));
        m.setParameter(2, 1.0f);
    });
}

void BM_MIDIVocoder(benchmark::State& state) {
    runEffect(state, Rux::Vy::createMIDIVocoder, [&](zpDSP& m) {
        m.setParameter(1, static_cast<float>(state.range(0)));
        m.setParameter(2, 1.0f);
    });
}

void BM_AutoTune(benchmark::State& state) {
    runEffect(state, Rux::Vy::createAutoTune, [](zpDSP&) {});
}

// Four correction voices on one tracker, the equaliser on.
void BM_VocalHarmonizer(benchmark::State& state) {
    runEffect(state, Rux::Vy::createVocalHarmonizer, [](zpDSP& m) { m.setParameter(39, 1.0f); }, 2, 0, false,
              static_cast<int32_t>(state.range(0)));
}

void BM_PitchDetector(benchmark::State& state) {
    runEffect(state, Rux::Vy::createPitchDetector, [](zpDSP&) {});
}

void BM_PitchShifter(benchmark::State& state) {
    runEffect(state, Rux::Vy::createPitchShifter, [](zpDSP& m) { m.setParameter(0, 0.6f); });
}

void BM_TuningReference(benchmark::State& state) {
    runEffect(state, Rux::Vy::createTuningReference, [](zpDSP& m) { m.setParameter(3, 1.0f); });
}

void BM_Oscilloscope(benchmark::State& state) {
    runEffect(state, Rux::Vy::createOscilloscope, [](zpDSP&) {});
}

// Under a patch whose stream manager has a stereo host input.
void BM_AudioInput(benchmark::State& state) {
    zpStreamInfo info;
    float rate = kRate;
    int32_t block = kBlock;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    Rux::Vy::VyStreamManager streams;
    streams.configure(kBlock, 2, 2);
    Rux::Vy::VyPatch patch(nullptr, &info, nullptr, nullptr, &streams);
    zpDSP* module = Rux::Vy::createAudioInput(&patch, &info);
    module->setStreamInfo(&info);
    std::vector<float> host[2], sink[2], in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        host[c].assign(kBlock, 0.0f);
        sink[c].assign(kBlock, 0.0f);
        in[c].assign(kBlock, 0.0f);
        out[c].assign(kBlock, 0.0f);
        for (int i = 0; i < kBlock; ++i) host[c][static_cast<size_t>(i)] = 0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
    }
    float* hosts[2] = {host[0].data(), host[1].data()};
    float* sinks[2] = {sink[0].data(), sink[1].data()};
    float* ins[8] = {in[0].data(), in[1].data()};
    float* outs[8] = {out[0].data(), out[1].data()};
    streams.beginBlock(hosts, sinks, kBlock, 0);
    for (auto _ : state) {
        uint32_t flags = 0;
        module->process({ins, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * block / kRate,
                                                    benchmark::Counter::kIsRate);
    module->release();
}

// One 2048-point transform pair, the unit of the spectral effect's cost.
void BM_ComplexFft2048Pair(benchmark::State& state) {
    std::vector<float> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = std::sin(0.37f * static_cast<float>(i));
    for (auto _ : state) {
        Rux::Vy::complexFft(data.data(), 2048, false);
        Rux::Vy::complexFft(data.data(), 2048, true);
        for (float& v : data) v *= 1.0f / 2048.0f;
        benchmark::DoNotOptimize(data.data());
    }
}

BENCHMARK(BM_ComplexFft2048Pair);
BENCHMARK(BM_Spectral)->Arg(256)->Arg(512);
BENCHMARK(BM_Vocoder)->Arg(0)->Arg(1);
BENCHMARK(BM_MIDIVocoder)->Arg(0)->Arg(1);
BENCHMARK(BM_AutoTune);
BENCHMARK(BM_VocalHarmonizer)->Arg(256)->Arg(512);
BENCHMARK(BM_PitchDetector);
BENCHMARK(BM_PitchShifter);
BENCHMARK(BM_TuningReference);
BENCHMARK(BM_Oscilloscope);
BENCHMARK(BM_AudioInput);
BENCHMARK(BM_VintageFlanger);
BENCHMARK(BM_VintageTremolo);
BENCHMARK(BM_Ensemble);
BENCHMARK(BM_VintagePhaser);
BENCHMARK(BM_Flanger);
BENCHMARK(BM_Phaser);
BENCHMARK(BM_MultiChorus)->Arg(1)->Arg(0);
BENCHMARK(BM_VintageFilter)->Arg(256)->Arg(512);
BENCHMARK(BM_TalkBox)->Arg(256)->Arg(512);
BENCHMARK(BM_FrequencyShifter)->Arg(256)->Arg(512);
BENCHMARK(BM_RotarySpeaker)->Arg(0)->Arg(1);
BENCHMARK(BM_FinalDelay);
BENCHMARK(BM_FinalDelayGliding);
BENCHMARK(BM_Delay);
BENCHMARK(BM_DynamicDelay)->Arg(256)->Arg(512);
BENCHMARK(BM_DynamicDelayGliding);
BENCHMARK(BM_DiffuserDelay);
BENCHMARK(BM_DiffusorDelayMKII);
BENCHMARK(BM_MultiTapDelay);
BENCHMARK(BM_MultiTapSurround);
BENCHMARK(BM_FilterTapDelay)->Arg(256)->Arg(512);
BENCHMARK(BM_TapeDelay);
BENCHMARK(BM_Pumper);
BENCHMARK(BM_Metronome);
BENCHMARK(BM_AudioRecorder);
BENCHMARK(BM_Slicer);
BENCHMARK(BM_BeatCutter);
BENCHMARK(BM_Stutter);
BENCHMARK(BM_HalfTime);
BENCHMARK(BM_TranceGatePhaser);
BENCHMARK(BM_GrainCloud)->Arg(256)->Arg(512);
BENCHMARK(BM_FilterGroup);
BENCHMARK(BM_SurroundDownmix);
BENCHMARK(BM_SurroundPan);
BENCHMARK(BM_StereoSurroundPan);
BENCHMARK(BM_StereoWidth)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_SurroundTester);
BENCHMARK(BM_DeEsser);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_Dyn3Compressor)->Arg(64)->Arg(256)->Arg(512);
BENCHMARK(BM_Maximizer)->Arg(256)->Arg(512);
BENCHMARK(BM_SafetyLimiter);
BENCHMARK(BM_Gate)->Arg(256)->Arg(512);
BENCHMARK(BM_GateGliding);
BENCHMARK(BM_TubeDrive);
BENCHMARK(BM_Distortion)->Arg(64)->Arg(256)->Arg(512);
BENCHMARK(BM_FuzzWah);
BENCHMARK(BM_Decimator);
BENCHMARK(BM_Vinyl)->Arg(256)->Arg(512);
BENCHMARK(BM_VinylMoving);
BENCHMARK(BM_DiodeClip)->Arg(64)->Arg(256)->Arg(512);
BENCHMARK(BM_SaturationFilter)->Arg(64)->Arg(256)->Arg(512);
BENCHMARK(BM_AmpSimulator)->Arg(256)->Arg(512);
BENCHMARK(BM_EconomyReverb);
BENCHMARK(BM_SpringReverb);
BENCHMARK(BM_NonLinearReverb)->Arg(0)->Arg(1);
BENCHMARK(BM_SurroundReverb);
BENCHMARK(BM_ConvolutionLeslie);

// Instrument modules at 48 kHz in 512-frame blocks: the sampler with 16
// voices of a looped stereo sample, the FM synth, SuperAnalog and VocalCords
// with 16 voices each, BasslineMKII's and VintageBassline's one voice,
// AnaloguePoly with 16 voices at its defaults (two instances of its 8) and
// with 8 voices of both oscillators quad and the doubler on, the harmonizer
// with four voices over a pulse-train input, the vocal synthesizer over two
// nested parts (and those parts alone, their own cost), and the drum synthesizer playing
// sixteenth notes at 120 BPM on each Instrument's heaviest model, rendered
// (the render cache kept off by a velocity macro target) and replayed from
// its cache. The "realtime" counter is seconds of audio rendered per second.
// The sample players: one Stretcher voice in each of its five modes on a
// looped stereo loop, and the SlicePlayer with 16 slices sounding.
// The instrument models: PhysicalModel and the electric piano with 16 voices
// each, the tonewheel organ with 10 keys and every drawbar out, the
// scratcher playing one curve.
// Besides them, adding band-limited impulses alone (counter "events":
// impulses added per second).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/analog/AnaloguePoly.h"
#include "modules/synths/analog/BasslineMKII.h"
#include "modules/synths/analog/SuperAnalog.h"
#include "modules/synths/analog/VintageBassline.h"
#include "modules/synths/drum/DrumSynth.h"
#include "modules/synths/generic/FMSynth.h"
#include "modules/synths/generic/Sampler.h"
#include "modules/synths/vocal/Harmonizer.h"
#include "modules/synths/vocal/VocalCords.h"
#include "modules/synths/vocal/VocalSynth.h"
#include "engine/VyModuleRegistry.h"
#include "modules/synths/SynthModuleTypes.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "modules/synths/sample/Stretcher.h"
#include "modules/synths/models/ElectricPianoModel.h"
#include "modules/synths/models/PhysicalModel.h"
#include "modules/synths/models/Scratcher.h"
#include "modules/synths/models/TonewheelOrgan.h"
#include "modules/synths/voice/BandLimitedImpulse.h"

namespace {

using namespace Rux::Vy;

// Upper bound for the block size; Host's output arrays are sized by it, so the value taken from
// the environment is capped here.
constexpr int32_t kMaxBlock = 512;
// Frames per block: 512, or the environment's RUX_BENCH_BLOCK (1 .. 512).
const int32_t kBlock = [] {
    // atoi gives 0 for text that is not a number, so "128" selects 128, while "abc", "0" or "1000"
    // fall back to 512.
    const char* text = std::getenv("RUX_BENCH_BLOCK");
    const int32_t value = text ? static_cast<int32_t>(std::atoi(text)) : 0;
    return value > 0 && value <= kMaxBlock ? value : kMaxBlock;
}();
constexpr float kRate = 48000.0f;

// Owns the stream info, stream manager, content store and voice pool that each module under test
// shares through its patch; modules are built with patch.get() and &info, so the Host has to
// outlive them.
struct Host {
    zpStreamInfo info;
    VyStreamManager streams;
    content store;
    // The voice pool given to the patch; its activeCount is checked after each run to see whether
    // the held voices still sound.
    std::unique_ptr<VyVoiceManager> pool = std::make_unique<VyVoiceManager>();
    std::unique_ptr<VyPatch> patch;
    // Zeroed output buffers of kMaxBlock frames, of which each block uses the first kBlock.
    float left[kMaxBlock] = {}, right[kMaxBlock] = {};

    Host() {
        float rate = kRate;
        int32_t block = kBlock;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        // The stream manager and the info are set up before the patch is built over them.
        streams.configure(kBlock, 2, 2);
        patch = std::make_unique<VyPatch>(nullptr, &info, &store, pool.get(), &streams);
    }
    // Holds 16 notes (MIDI note-ons 40, 43, … 85 at velocity 100) before the timing starts, then
    // renders output-only blocks with cleared outputs until the loop ends.
    void play(zpDSP& module, benchmark::State& state) {
        for (int i = 0; i < 16; ++i) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(40 + 3 * i), 100};
            module.midiEvent(on, 0, false);
        }
        float* outs[2] = {left, right};
        int64_t frames = 0;
        for (auto _ : state) {
            // flags is set afresh each block, since process receives it by pointer.
            uint32_t flags = BlockFlags::ClearOutputs;
            module.process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
            benchmark::DoNotOptimize(left[0]);
            frames += kBlock;
        }
        // If fewer than 16 voices remain active, the timing included voices that had ended, and
        // the run is marked as an error.
        if (pool->activeCount != 16) state.SkipWithError("voices ended");
        // Seconds rendered are frames / 48000, reported as a rate.
        state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    }
};

// A two-second stereo float sample is built in memory, registered under "loop", and played by 16
// filtered sampler voices.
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
    // size is in bytes: 96,000 frames × 2 channels × 4 bytes = 768,000.
    sample->size = frames * 8;
    sample->frames = frames;
    sample->channels = 2;
    sample->formatCode = 32;
    sample->sampleRate = 44100.0f;
    sample->loopEnd = frames;
    // With loopEnd at the last frame, a 48,000-frame loop covers the second half of the sample.
    sample->loopLength = 48000;
    host.store.registerItem(sample, true, false);
    auto* sampler = new Sampler(host.patch.get(), &host.info);
    // Synth parameter rows are offset by kLeadingRows.
    sampler->setParameter(VySynth::kLeadingRows + VySynth::Cutoff, 0.6f);
    sampler->setParameter(VySynth::kLeadingRows + VySynth::Resonance, 0.5f);
    // The length 5 counts "loop" and its terminating zero.
    if (!sampler->setData(Sampler::kContentRow, "loop", 5)) state.SkipWithError("no content");
    host.play(*sampler, state);
    // The sampler is released before the sample it plays.
    sampler->release();
    sample->release();
}
BENCHMARK(BM_Sampler16LoopedStereoVoices);

// A stereo loop of clicks on every beat (120 bpm) over a chord of tones.
Sample* addBenchLoop(content& store, int32_t frames) {
    // Clicks fall every 24,000 frames, half a second at 48 kHz, which is every beat at 120 BPM;
    // each lasts 96 frames.
    auto* sample = new Sample("loop", &store);
    auto* data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(frames) * 2));
    for (int32_t i = 0; i < frames; ++i) {
        const float click = i % 24000 < 96 ? 0.6f * std::sin(0.8f * static_cast<float>(i % 24000)) : 0.0f;
        data[2 * i] = 0.2f * std::sin(0.0288f * i) + 0.1f * std::sin(0.0363f * i) + click;
        data[2 * i + 1] = 0.2f * std::sin(0.0302f * i) + 0.1f * std::sin(0.0431f * i) + click;
    }
    sample->data = data;
    sample->size = frames * 8;
    sample->frames = frames;
    sample->channels = 2;
    sample->formatCode = 32;
    sample->sampleRate = kRate;
    sample->loopEnd = frames;
    // The whole sample loops, and the tempo of 120 matches the click spacing.
    sample->loopLength = frames;
    sample->tempo = 120.0f;
    store.registerItem(sample, true, false);
    return sample;
}

// One held note in mode 0 Polyphonic .. 4 Varispeed, filter on.
void BM_StretcherVoice(benchmark::State& state) {
    Host host;
    // 8 × 24,000 = 192,000 frames: eight beats, four seconds.
    Sample* sample = addBenchLoop(host.store, 8 * 24000);
    auto* stretcher = new Stretcher(host.patch.get(), &host.info);
    // Range arguments 0 to 4 become mode values 0, 0.25, 0.5, 0.75 and 1.
    stretcher->setParameter(Stretcher::Mode, static_cast<float>(state.range(0)) * 0.25f);
    stretcher->setParameter(Stretcher::Cutoff, 0.7f);
    stretcher->setParameter(Stretcher::Reso, 0.4f);
    if (!stretcher->setData(Stretcher::Content, "loop", 5)) state.SkipWithError("no content");
    stretcher->idle();
    // A 32-byte event buffer with the first three bytes set and the rest zero.
    const uint8_t on[32] = {0x10, 62, 100};
    stretcher->midiEvent(on, 0, false);
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    for (auto _ : state) {
        uint32_t flags = BlockFlags::ClearOutputs;
        stretcher->process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    // The one voice must still be playing when the loop ends, or the run is marked as an error.
    if (stretcher->voiceCount != 1) state.SkipWithError("the voice ended");
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    stretcher->release();
    sample->release();
}
BENCHMARK(BM_StretcherVoice)->DenseRange(0, 4);

// Sixteen one-second slices played at once, struck again every 80 blocks.
void BM_SlicePlayer16Slices(benchmark::State& state) {
    Host host;
    // 16 × 48,000 = 768,000 frames, one second per slice.
    Sample* sample = addBenchLoop(host.store, 16 * 48000);
    auto* player = new SlicePlayer(host.patch.get(), &host.info);
    player->setParameter(SlicePlayer::Polyphony, 1.0f);
    player->setParameter(SlicePlayer::Cutoff, 0.7f);
    if (!player->setData(SlicePlayer::Content, "loop", 5)) state.SkipWithError("no content");
    std::string text = "v30 16 slices 32000000 uBeats: uBeat cue start end rev tail tag lev mute path";
    // One line per slice: for k = 1 the numbers are 2000000, 48000, 48000, 96000, 96000, then 100,
    // 1, 500 and 0, followed by the path loop.
    for (int k = 0; k < 16; ++k) {
        char line[96];
        std::snprintf(line, sizeof(line), "\r\n%8d %6d %6d %6d %6d 100 %d 500 0\tloop", k * 2000000, k * 48000,
                      k * 48000, (k + 1) * 48000, (k + 1) * 48000, k % 3);
        text += line;
    }
    // The length passed includes the terminating zero.
    if (!player->setData(SlicePlayer::SliceInfo, text.c_str(), static_cast<int32_t>(text.size()) + 1))
        state.SkipWithError("no slices");
    auto strike = [&] {
        // Notes 48 to 63, one per slice, in the same 32-byte event layout as the Stretcher's.
        for (int k = 0; k < 16; ++k) {
            const uint8_t on[32] = {0x10, static_cast<uint8_t>(48 + k), 100};
            player->midiEvent(on, 0, false);
        }
    };
    strike();
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    int32_t blocks = 0;
    for (auto _ : state) {
        // At 512 frames, a strike every 80 blocks comes each 40,960 frames, about 0.85 s, before a
        // one-second slice runs out.
        if (++blocks % 80 == 0) strike();
        uint32_t flags = BlockFlags::ClearOutputs;
        player->process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    // All 16 slices must still sound at the end.
    if (player->voiceCount != 16) state.SkipWithError("slices ended");
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    player->release();
    sample->release();
}
BENCHMARK(BM_SlicePlayer16Slices);

void BM_FMSynth16Voices(benchmark::State& state) {
    Host host;
    auto* synth = new FMSynth(host.patch.get(), &host.info);
    host.play(*synth, state);
    synth->release();
}
BENCHMARK(BM_FMSynth16Voices);

// Sixteenth notes at 120 BPM (every 6000 frames) of note 48 on one model.
void drumSixteenths(benchmark::State& state, bool cached) {
    Host host;
    const auto instrument = static_cast<int32_t>(state.range(0));
    const auto model = static_cast<int32_t>(state.range(1));
    auto* drum = new DrumSynth(host.patch.get(), &host.info);
    // RUX_DRUMKIT_DIR is a path given at build time; its length is passed with the terminating
    // zero.
    const char* root = RUX_DRUMKIT_DIR;
    if (!drum->setData(kDrumDataContentRoot, root, static_cast<int32_t>(std::strlen(root)) + 1))
        state.SkipWithError("no drum content");
    float* outs[2] = {host.left, host.right};
    auto block = [&] {
        uint32_t flags = 0;
        drum->process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
    };
    // Through another model, so that the chosen one loads.
    drum->setParameter(0, drum->getParameterInfo(0)->type->fromStepIndex(instrument));
    block();
    // A different model is visited first, then the chosen one: model 0 goes through model 1, and
    // any other model goes through model 0; each visit is followed by block, idle, block.
    for (int32_t m : {model == 0 ? 1 : 0, model}) {
        drum->setParameter(1, drumModelListType(instrument)->fromStepIndex(m));
        block();
        drum->idle();
        block();
    }
    // Only the rendered variant moves parameter 5 to its second step.
    if (!cached) drum->setParameter(5, drum->getParameterInfo(5)->type->fromStepIndex(1));
    // A 16-byte event with the gain float copied into bytes 12 to 15; the bytes between stay zero.
    uint8_t note[16] = {0x10, 48, 100, 0};
    const float gain = 1.0f;
    std::memcpy(note + 12, &gain, 4);
    const uint8_t off[3] = {0x80, 48, 0};
    if (cached) {
        // The first note is captured; later ones replay it.
        drum->midiEvent(note, 0, false);
        // Waits at most 2000 rounds of block and idle (1,024,000 frames at 512, about 21 s of
        // audio) for the cache to hold the first note.
        for (int i = 0; i < 2000 && !drum->cacheReady(); ++i) {
            block();
            drum->idle();
        }
        if (!drum->cacheReady()) state.SkipWithError("nothing captured");
    }
    int64_t frames = 0, nextNote = 0;
    for (auto _ : state) {
        // Notes fall on the first block at or past each multiple of 6000; at 512 frames these are
        // the blocks starting at 0, 6144, 12288 and so on, and a note-off comes before each
        // note-on.
        if (frames >= nextNote) {
            drum->midiEvent(off, 0, false);
            drum->midiEvent(note, 0, false);
            nextNote += 6000;
        }
        block();
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    // The label names the instrument and the model.
    state.SetLabel(std::string(drumInstrumentName(instrument)) + "/" + drumModelName(instrument, model));
    drum->release();
}

void BM_DrumSynthSixteenthsRendered(benchmark::State& state) { drumSixteenths(state, false); }
void BM_DrumSynthSixteenthsReplayed(benchmark::State& state) { drumSixteenths(state, true); }

// Each Instrument's heaviest model (the most expensive one measured).
void drumHeaviestModels(benchmark::internal::Benchmark* b) {
    // One (instrument, model) pair per row, each registered as its own argument set.
    const int32_t heaviest[kDrumInstrumentCount][2] = {{0, 2}, {1, 2}, {2, 0}, {3, 4}, {4, 2}, {5, 3}, {6, 3}, {7, 8}};
    for (const auto& m : heaviest) b->Args({m[0], m[1]});
}
// The same for replay, but the Kick's heaviest cacheable model: a nine kick
// is never captured.
void drumHeaviestCachedModels(benchmark::internal::Benchmark* b) {
    // Differs from the rendered table only in its first row, the Kick's.
    const int32_t heaviest[kDrumInstrumentCount][2] = {{0, 0}, {1, 2}, {2, 0}, {3, 4}, {4, 2}, {5, 3}, {6, 3}, {7, 8}};
    for (const auto& m : heaviest) b->Args({m[0], m[1]});
}
BENCHMARK(BM_DrumSynthSixteenthsRendered)->Apply(drumHeaviestModels);
BENCHMARK(BM_DrumSynthSixteenthsReplayed)->Apply(drumHeaviestCachedModels);

// Every model rendered (to find each Instrument's heaviest). The counts are
// written out: benchmarks register before the module's lists are built.
void drumAllModels(benchmark::internal::Benchmark* b) {
    // Model counts per instrument, written out: 10 + 7 + 3 + 7 + 4 + 5 + 4 + 14 = 54 argument
    // sets.
    const int32_t models[kDrumInstrumentCount] = {10, 7, 3, 7, 4, 5, 4, 14};
    for (int32_t i = 0; i < kDrumInstrumentCount; ++i)
        for (int32_t m = 0; m < models[i]; ++m) b->Args({i, m});
}
// The rendered benchmark again, under another name and over all 54 pairs, each with a minimum time
// of 0.05 s.
BENCHMARK(BM_DrumSynthSixteenthsRendered)->Name("BM_DrumSynthAllModels")->Apply(drumAllModels)->MinTime(0.05);

// Seven band-limited saws and a ladder per voice, the ladder half open.
void BM_SuperAnalog16Voices(benchmark::State& state) {
    Host host;
    auto* synth = new SuperAnalog(host.patch.get(), &host.info);
    synth->setParameter(VySynth::kLeadingRows + VySynth::Cutoff, 0.6f);
    synth->setParameter(VySynth::kLeadingRows + VySynth::Resonance, 0.5f);
    host.play(*synth, state);
    synth->release();
}
BENCHMARK(BM_SuperAnalog16Voices);

// Sixteen sung voices (the patch's pitch event first, then internal note-ons).
void BM_VocalCords16Voices(benchmark::State& state) {
    Host host;
    auto* cords = new VocalCords(host.patch.get(), &host.info);
    // The tuning event's raw bytes go through midiEvent like any other event.
    const VyPatch::TuningEvent tuning{0x30, 2, 2, 0, 0.0f, 0.0f};
    cords->midiEvent(reinterpret_cast<const uint8_t*>(&tuning), 0, false);
    for (int i = 0; i < 16; ++i) {
        // 16-byte events for notes 40, 43, … 85.
        const uint8_t on[16] = {0x10, static_cast<uint8_t>(40 + 3 * i), 100};
        cords->midiEvent(on, 0, false);
    }
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    for (auto _ : state) {
        // The outputs are cleared by hand inside the timing, since the block runs with flags 0
        // rather than ClearOutputs.
        std::memset(host.left, 0, sizeof host.left);
        std::memset(host.right, 0, sizeof host.right);
        uint32_t flags = 0;
        cords->process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    if (host.pool->activeCount != 16) state.SkipWithError("voices ended");
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    cords->release();
}
BENCHMARK(BM_VocalCords16Voices);

// Four voices over a 220 Hz pulse train; the pitch tracking runs on its
// decimated copy as it goes.
void BM_Harmonizer4Voices(benchmark::State& state) {
    Host host;
    auto* harmonizer = new Harmonizer(host.patch.get(), &host.info);
    for (int i = 0; i < 4; ++i) {
        // Notes 55, 59, 63 and 67.
        const uint8_t on[16] = {0x10, static_cast<uint8_t>(55 + 4 * i), 100};
        harmonizer->midiEvent(on, 0, false);
    }
    float* io[2] = {host.left, host.right};
    int64_t frames = 0;
    double phase = 0.0;
    for (auto _ : state) {
        // Building the input is left out of the timing.
        state.PauseTiming();
        for (int32_t i = 0; i < kBlock; ++i) {
            // The phase grows by 220 / 48000 per frame, so a single 1 appears about every 218
            // frames and every other frame is 0.
            phase += 220.0 / kRate;
            const float pulse = phase >= 1.0 ? 1.0f : 0.0f;
            if (phase >= 1.0) phase -= 1.0;
            // The same buffers serve as input and output, so the pulse train is written again
            // before each block.
            host.left[i] = host.right[i] = pulse;
        }
        state.ResumeTiming();
        uint32_t flags = 0;
        harmonizer->process(ProcessBlockArgs{io, io, kBlock, &flags, 0});
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    if (host.pool->activeCount != 4) state.SkipWithError("voices ended");
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    static_cast<zpDSP*>(harmonizer)->release();
}
BENCHMARK(BM_Harmonizer4Voices);

// The vocal synthesizer (stereo: both lattices) over two nested test synths
// playing four notes each in a patch; with argument 1 the two parts alone,
// the nested parts' own cost.
void BM_VocalSynthTwoNestedParts(benchmark::State& state) {
    Host host;
    const bool alone = state.range(0) == 1;
    // Appends a part of the named type at the end of the patch and returns its module.
    auto add = [&](const char* type) {
        auto* record = new PartRecord();
        createModuleByName(record, type, host.patch.get(), &host.info);
        record->buildParameterEntries();
        host.patch->insertPartRecord(host.patch->getPartCount(), record);
        return record->module;
    };
    // With argument 1 only the two test synths are added, at parts 0 and 1; otherwise the vocal
    // synthesizer is part 0 and they follow it.
    zpDSP* vocal = alone ? nullptr : add("VocalSynth");
    add("TestSynth");
    add("TestSynth");
    if (vocal) {
        host.patch->setPartFlags(0, 2);
        vocal->setParameter(0, 1.0f);
    }
    // prepare runs after every part is inserted.
    host.patch->prepare(nullptr);
    for (int i = 0; i < 4; ++i) {
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(48 + 5 * i), 100};
        // Notes 48, 53, 58 and 63 go through the patch's MIDI handling rather than to a module
        // directly.
        host.patch->processMidi(on, 0, false);
    }
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    for (auto _ : state) {
        // Each block is bracketed by beginBlock and endBlock, with the patch running in place on
        // the scratch channels.
        host.streams.beginBlock(nullptr, outs, kBlock, 0);
        uint32_t flags = 0;
        float** io = host.streams.getScratchChannels();
        host.patch->process(ProcessBlockArgs{io, io, kBlock, &flags, 0});
        host.streams.endBlock(kBlock, 0);
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VocalSynthTwoNestedParts)->Arg(0)->Arg(1);

// One held note with the sub-octave, the fifth, the boost and drive on.
void BM_BasslineMKIIOneVoice(benchmark::State& state) {
    Host host;
    auto* bass = new BasslineMKII(host.patch.get(), &host.info);
    const std::pair<int32_t, float> settings[] = {
        {BasslineMKII::AmpDecay, 1.0f}, {BasslineMKII::Sub, 0.5f},   {BasslineMKII::Fifth, 0.3f},
        {BasslineMKII::EQGain, 0.4f},   {BasslineMKII::EQEnv, 0.8f}, {BasslineMKII::Drive, 0.3f},
    };
    // Each pair is a parameter row and its value.
    for (const auto& [row, value] : settings) bass->setParameter(row, value);
    const uint8_t on[3] = {0x90, 45, 100};
    bass->midiEvent(on, 0, false);
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    for (auto _ : state) {
        // OutputSilent is set before the call; if it is still set afterwards, the block was
        // reported silent and the run is marked as an error.
        uint32_t flags = BlockFlags::ClearOutputs | BlockFlags::OutputSilent;
        bass->process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(host.left[0]);
        if (flags & BlockFlags::OutputSilent) state.SkipWithError("the note ended");
        frames += kBlock;
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    bass->release();
}
BENCHMARK(BM_BasslineMKIIOneVoice);

void BM_VintageBasslineOneVoice(benchmark::State& state) {
    Host host;
    auto* bass = new VintageBassline(host.patch.get(), &host.info);
    const std::pair<int32_t, float> settings[] = {
        {VintageBassline::Sub, 0.5f}, {VintageBassline::Reso, 0.7f}, {VintageBassline::Drive, 0.3f},
        {VintageBassline::Wave, 0.3f},
    };
    for (const auto& [row, value] : settings) bass->setParameter(row, value);
    const uint8_t on[3] = {0x90, 45, 100};
    bass->midiEvent(on, 0, false);
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    int32_t blocks = 0;
    for (auto _ : state) {
        // A new note every second: a held note fades out over a minute.
        if (++blocks % 94 == 0) {
            const uint8_t off[3] = {0x80, 45, 0};
            bass->midiEvent(off, 0, false);
            bass->midiEvent(on, 0, false);
        }
        uint32_t flags = BlockFlags::ClearOutputs | BlockFlags::OutputSilent;
        bass->process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(host.left[0]);
        if (flags & BlockFlags::OutputSilent) state.SkipWithError("the note ended");
        frames += kBlock;
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    bass->release();
}
BENCHMARK(BM_VintageBasslineOneVoice);

// AnaloguePoly instances of 8 voices each, every voice held.
void analoguePolyVoices(benchmark::State& state, int32_t instances, bool quadAndDoubler) {
    Host host;
    // synths holds two entries, so instances may be 1 or 2.
    AnaloguePoly* synths[2] = {};
    for (int32_t k = 0; k < instances; ++k) {
        synths[k] = new AnaloguePoly(host.patch.get(), &host.info);
        if (quadAndDoubler) {
            synths[k]->setParameter(AnaloguePoly::Osc1Quad, 1.0f);
            synths[k]->setParameter(AnaloguePoly::Osc2Quad, 1.0f);
            synths[k]->setParameter(AnaloguePoly::Doubling, 1.0f);
        }
        for (int i = 0; i < 8; ++i) {
            // Instance k plays notes 40 + 3i + k: instance 0 gets 40, 43 … 61 and instance 1 gets
            // 41, 44 … 62; the gain float sits in bytes 12 to 15.
            uint8_t on[32] = {0x10, static_cast<uint8_t>(40 + 3 * i + k), 100};
            const float gain = 1.0f;
            std::memcpy(on + 12, &gain, sizeof gain);
            synths[k]->midiEvent(on, 0, false);
        }
    }
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    for (auto _ : state) {
        // Only the first instance runs with ClearOutputs; later ones get flags 0 and render into
        // the same buffers.
        uint32_t flags = BlockFlags::ClearOutputs;
        for (int32_t k = 0; k < instances; ++k) {
            synths[k]->process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
            flags = 0;
        }
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    // Each instance must still hold its 8 voices.
    if (host.pool->activeCount != 8 * instances) state.SkipWithError("voices ended");
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    for (int32_t k = 0; k < instances; ++k) synths[k]->release();
}

void BM_AnaloguePoly16VoicesDefaults(benchmark::State& state) { analoguePolyVoices(state, 2, false); }
BENCHMARK(BM_AnaloguePoly16VoicesDefaults);

void BM_AnaloguePoly8VoicesQuadDoubler(benchmark::State& state) { analoguePolyVoices(state, 1, true); }
BENCHMARK(BM_AnaloguePoly8VoicesQuadDoubler);

// Impulses added at spread fractions, one sample taken after each (the
// pattern of an oscillator with one event per sample).
template <class Buffer, void (*Add)(Buffer&, float, float)>
void addImpulses(benchmark::State& state) {
    // Buffer is the impulse buffer type, and Add is the function that adds one impulse to it.
    Buffer buffer;
    buffer.clear();
    float fractions[256];
    // 97 is odd, so (i × 97) mod 256 visits each value from 0 to 255 once: i = 1 gives 97/256, i =
    // 2 gives 194/256, i = 3 gives 35/256.
    for (int i = 0; i < 256; ++i) fractions[i] = static_cast<float>((i * 97) % 256) / 256.0f;
    int64_t events = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < 256; ++i) {
            Add(buffer, fractions[i], 0.5f);
            // One sample is taken after each impulse, so adds and reads alternate.
            sum += buffer.takeNextSample();
        }
        benchmark::DoNotOptimize(sum);
        events += 256;
    }
    // 256 events per iteration, reported per second.
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_AddBandLimitedImpulse(benchmark::State& state) {
    addImpulses<BandLimitedImpulseBuffer, addBandLimitedImpulse>(state);
}
BENCHMARK(BM_AddBandLimitedImpulse);

void BM_AddBandLimitedImpulse32(benchmark::State& state) {
    addImpulses<BandLimitedImpulseBuffer32, addBandLimitedImpulse32>(state);
}
BENCHMARK(BM_AddBandLimitedImpulse32);

} // namespace

// ---------------------------------------------------------------------------
// Instrument models

namespace {

// A mono float sample registered with the host's store.
void addModelBenchSample(Host& host, const char* name, int32_t frames, float hz) {
    auto* sample = new Sample(name, &host.store);
    auto* data = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(frames)));
    // Only the first 2000 frames, about 42 ms at 48 kHz, carry the sine; the rest is silence.
    for (int32_t i = 0; i < frames; ++i)
        data[i] = 0.5f * std::sin(6.2831853f * hz * static_cast<float>(i) / kRate) * (i < 2000 ? 1.0f : 0.0f);
    sample->data = data;
    // Mono float takes 4 bytes per frame.
    sample->size = frames * 4;
    sample->frames = frames;
    sample->channels = 1;
    sample->formatCode = 32;
    sample->sampleRate = kRate;
    host.store.registerItem(sample, true, false);
}

// Renders blocks until the loop ends; voices are set up before. A restrike
// (outside the timing, every 1024 blocks) starts decaying voices afresh.
template <class Restrike>
void renderModelBlocks(Host& host, zpDSP& module, benchmark::State& state, int32_t voices, Restrike restrike) {
    float* outs[2] = {host.left, host.right};
    int64_t frames = 0;
    for (auto _ : state) {
        // Restrikes happen when frames reaches a multiple of 1024 blocks: at 512 frames, every
        // 524,288 frames, about 10.9 s; none happens before the first block.
        if (frames > 0 && frames % (1024 * kBlock) == 0) {
            state.PauseTiming();
            restrike();
            state.ResumeTiming();
        }
        uint32_t flags = BlockFlags::ClearOutputs;
        module.process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
        benchmark::DoNotOptimize(host.left[0]);
        frames += kBlock;
    }
    // A voices count of 0 skips the pool check.
    if (voices > 0 && host.pool->activeCount != voices) state.SkipWithError("voices ended");
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

} // namespace

void BM_PhysicalModel16Voices(benchmark::State& state) {
    Host host;
    addModelBenchSample(host, "pluck", 4000, 900.0f);
    PhysicalModel module(host.patch.get(), &host.info);
    // Length 6 counts "pluck" and its terminating zero.
    module.setData(PhysicalModel::Content, "pluck", 6);
    for (int i = 0; i < 16; ++i) {
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(40 + 3 * i), 100};
        module.midiEvent(on, 0, false);
    }
    // Every voice has its delay line before the timing starts.
    float* outs[2] = {host.left, host.right};
    // Four blocks with idle between them run before the timing; all 16 voices must then have a
    // buffer.
    for (int i = 0; i < 4; ++i) {
        uint32_t flags = BlockFlags::ClearOutputs;
        module.process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
        module.idle();
    }
    if (module.voicesWithBuffer() != 16) state.SkipWithError("voices without buffers");
    renderModelBlocks(host, module, state, 16, [] {});
}
BENCHMARK(BM_PhysicalModel16Voices);

void BM_ElectricPiano16Voices(benchmark::State& state) {
    Host host;
    ElectricPianoModel module(host.patch.get(), &host.info);
    module.setParameter(ElectricPianoModel::Polyphony, 0.5f);
    module.setParameter(ElectricPianoModel::Decay, 1.0f);
    module.setParameter(ElectricPianoModel::BellMix, 0.5f);
    module.setParameter(ElectricPianoModel::TremoloDepth, 0.5f);
    float* outs[2] = {host.left, host.right};
    uint32_t flags = 0;
    // One block runs before the first strike.
    module.process(ProcessBlockArgs{nullptr, outs, kBlock, &flags, 0});
    auto strike = [&] {
        module.prepare(&host.info);  // frees every voice
        // Each strike holds notes 64, 67, … 109.
        for (int i = 0; i < 16; ++i) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(64 + 3 * i), 100};
            module.midiEvent(on, 0, false);
        }
    };
    strike();
    renderModelBlocks(host, module, state, 16, strike);
}
BENCHMARK(BM_ElectricPiano16Voices);

void BM_TonewheelOrgan10KeysAllDrawbars(benchmark::State& state) {
    Host host;
    TonewheelOrgan module(host.patch.get(), &host.info);
    // RUX_TONEWHEEL_FILE is a path given at build time; without its content the run stops here as
    // an error.
    if (!module.setData(TonewheelOrgan::Content, RUX_TONEWHEEL_FILE, static_cast<int32_t>(std::strlen(RUX_TONEWHEEL_FILE)) + 1)) {
        state.SkipWithError("no tonewheel content");
        return;
    }
    // Parameters 0 to 8 are set to 1.
    for (int32_t d = 0; d < 9; ++d) module.setParameter(d, 1.0f);
    for (int i = 0; i < 10; ++i) {
        // Ten keys: notes 48, 52, … 84.
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(48 + 4 * i), 100};
        module.midiEvent(on, 0, false);
    }
    // No pool check and no restrike.
    renderModelBlocks(host, module, state, 0, [] {});
}
BENCHMARK(BM_TonewheelOrgan10KeysAllDrawbars);

void BM_ScratcherOneCurve(benchmark::State& state) {
    Host host;
    // The tempo is set before the scratcher is built.
    host.info.setTempo(120.0);
    addModelBenchSample(host, "vinyl", 96000, 700.0f);
    Scratcher module(host.patch.get(), &host.info);
    // Length 6 counts "vinyl" and its terminating zero.
    module.setData(Scratcher::Content, "vinyl", 6);
    const VyPatch::TuningEvent pitch{0x30, 2, 2, 0, 0.0f, 0.0f};
    module.midiEvent(reinterpret_cast<const uint8_t*>(&pitch), 0, false);
    const uint8_t on[3] = {0x90, 60, 100};
    module.midiEvent(on, 0, false);
    renderModelBlocks(host, module, state, 0, [] {});
}
BENCHMARK(BM_ScratcherOneCurve);

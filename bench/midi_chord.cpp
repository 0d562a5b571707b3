// The chord and phrase players at 48 kHz in 512-frame blocks.
//
// PhrasePlayerTwoKeys: a 64-note phrase (with a controller) played for two
// held keys into one downstream part (target: 5,000 x realtime).
// ChordDetectionPhrase: chord detection playing a 64-note phrase over a held
// A minor chord that changes every bar.
// ChordProcessorSteps: the chord sequencer playing 16 steps of strums and
// arpeggio commands on the 7-note pool of a held C major chord (target:
// 5,000 x realtime).
// ChordDisplayTriad: the chord display on a stereo triad of sines (a low-pass
// per sample and about seven 2048-point transforms a second; target: 1,000 x
// realtime). Their "xRealtime" counter is audio time rendered per second of
// computing time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/midi_bench_patch.h"
#include "engine/MidiFile.h"
#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/chords/ChordDetection.h"
#include "modules/midi/chords/ChordPhraseData.h"
#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/chords/ChordDisplay.h"
#include "modules/midi/players/PhrasePlayers.h"

namespace {

using namespace Rux::Vy;

constexpr int32_t kChordBenchBlock = rux::bench::MidiBenchPatch::kBlock;

int64_t chordSinkNotes = 0;

// The downstream part: takes MIDI and counts its note-ons, renders nothing.
class ChordBenchSink : public zpDSP {
public:
    using zpDSP::zpDSP;
    bool midiEvent(const uint8_t* m, int32_t, bool) override {
        if (m && m[0] == 0x10) ++chordSinkNotes;
        return true;
    }
    int32_t process(const ProcessBlockArgs&) override { return 0; }
};

struct ChordBench : rux::bench::MidiBenchPatch {
    explicit ChordBench(const char* type) : MidiBenchPatch((registerChordBenchTypes(), type), "ChordBenchSink") {
        // A player's nesting is set once its nested part exists.
        patch->setPartFlags(0, 1);
        render();
    }
    static void registerChordBenchTypes() {
        registerModuleType("ChordBenchSink", createModuleUnder<ChordBenchSink>, ModuleKindInstrument);
    }
    void send(uint8_t status, uint8_t key) {
        const uint8_t m[3] = {status, key, 100};
        module->midiEvent(m, 0, false);
    }
};

// 64 notes a sixteenth apart over four bars.
std::vector<uint8_t> sixtyFourNotes() {
    MidiFileWriter writer(8192);
    writer.begin("bench", "");
    writer.writeEvent(0xB0, 1, 64);
    for (int i = 0; i < 64; ++i) {
        writer.writeEvent(0x90, 48 + (i * 7) % 24, 90);
        writer.pendingTicks = 90;
        writer.writeEvent(0x80, 48 + (i * 7) % 24, 0);
        writer.pendingTicks = 30;
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    return std::vector<uint8_t>(bytes, bytes + length);
}

void reportChordRealtime(benchmark::State& state) {
    const double audioSeconds = static_cast<double>(state.iterations()) * kChordBenchBlock / 48000.0;
    state.counters["xRealtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["notesPerSecond"] = audioSeconds > 0.0 ? static_cast<double>(chordSinkNotes) / audioSeconds : 0.0;
}

void PhrasePlayerTwoKeys(benchmark::State& state) {
    ChordBench bench("PhrasePlayer");
    const auto file = sixtyFourNotes();
    bench.module->setData(PhrasePlayer::kFirstPhraseId, file.data(), static_cast<int32_t>(file.size()));
    bench.render();
    bench.send(0x90, 36);
    bench.send(0x90, 43);
    chordSinkNotes = 0;
    for (auto _ : state) bench.render();
    reportChordRealtime(state);
    if (state.iterations() > 2000 && chordSinkNotes == 0) state.SkipWithError("no notes reached the downstream part");
}
BENCHMARK(PhrasePlayerTwoKeys);

void ChordDetectionPhrase(benchmark::State& state) {
    ChordBench bench("ChordDetection");
    const auto file = sixtyFourNotes();
    bench.module->setData(ChordDetection::kFirstPhraseId, file.data(), static_cast<int32_t>(file.size()));
    bench.render();
    const uint8_t chords[2][3] = {{57, 60, 64}, {53, 57, 60}};
    for (uint8_t k : chords[0]) bench.send(0x90, k);
    chordSinkNotes = 0;
    int64_t block = 0;
    for (auto _ : state) {
        if (++block % 188 == 0) {  // about a bar
            const int from = static_cast<int>((block / 188) % 2);
            for (uint8_t k : chords[1 - from]) bench.send(0x90, k);
            for (uint8_t k : chords[from]) bench.send(0x80, k);
        }
        bench.render();
    }
    reportChordRealtime(state);
}
BENCHMARK(ChordDetectionPhrase);

void ChordProcessorSteps(benchmark::State& state) {
    ChordBench bench("ChordProcessor");
    // Sixteen sixteenth steps: strums up, down and with random spacing, and
    // arpeggio commands.
    static const uint8_t commands[16] = {14, 10, 12, 48, 60, 5, 10, 12, 14, 50, 61, 62, 5, 10, 74, 12};
    ChordPhrase phrase;
    clearChordPhrase(phrase);
    for (int i = 0; i < 16; ++i) {
        const float t = 0.25f * static_cast<float>(i);
        const uint8_t c = commands[i];
        phrase.entries[phrase.count++] = ChordPhraseEntry{kChordStepStart, c, 100, static_cast<uint8_t>(i % 3), t, 0};
        phrase.entries[phrase.count++] = ChordPhraseEntry{kChordStepEnd, c, 0, 0, t + 0.2f, 0};
    }
    sortPhraseEntries(phrase, -1);
    bench.module->setData(ChordProcessor::RowPhrase1, &phrase, chordPhraseBytes(phrase));
    bench.module->setParameter(ChordProcessor::RowLatch, 1.0f);
    bench.render();
    bench.send(0x90, 60);  // C major, voiced "Wide": seven notes
    bench.send(0x80, 60);
    chordSinkNotes = 0;
    for (auto _ : state) bench.render();
    reportChordRealtime(state);
    if (state.iterations() > 2000 && chordSinkNotes == 0) state.SkipWithError("no notes reached the downstream part");
}
BENCHMARK(ChordProcessorSteps);

void ChordDisplayTriad(benchmark::State& state) {
    zpStreamInfo info;
    const float rate = 48000.0f;
    info.setSampleRate(&rate);
    ChordDisplay display(nullptr, &info);
    // One second of C major, looped.
    std::vector<float> left(48000), right(48000);
    for (int i = 0; i < 48000; ++i) {
        double v = 0.0;
        for (double f : {261.63, 329.63, 392.0}) v += 0.2 * std::sin(2.0 * M_PI * f * i / 48000.0);
        left[i] = right[i] = static_cast<float>(v);
    }
    std::vector<float> outLeft(kChordBenchBlock), outRight(kChordBenchBlock);
    float* outputs[2] = {outLeft.data(), outRight.data()};
    int64_t at = 0;
    for (auto _ : state) {
        if (at + kChordBenchBlock > 48000) at = 0;
        float* inputs[2] = {left.data() + at, right.data() + at};
        uint32_t flags = 0;
        display.process(ProcessBlockArgs{inputs, outputs, kChordBenchBlock, &flags, 0});
        at += kChordBenchBlock;
        benchmark::DoNotOptimize(outLeft.data());
    }
    display.idle();
    const double audioSeconds = static_cast<double>(state.iterations()) * kChordBenchBlock / 48000.0;
    state.counters["xRealtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["analysesPerSecond"] = audioSeconds > 0.0 ? display.analysisCount() / audioSeconds : 0.0;
}
BENCHMARK(ChordDisplayTriad);

} // namespace

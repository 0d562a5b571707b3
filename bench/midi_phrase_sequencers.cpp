// The phrase sequencers at 48 kHz in 512-frame blocks, each playing into one
// downstream part.
//
// PolyPhraseSeqRepeatGroove: 256 events over 16 units with note repeat 1/16
// and the 1/16 swing groove (target: 2,000 x realtime).
// MonoPianoRollGlide: 64 gliding events over 16 units (target: 5,000 x
// realtime). PolyPhraseSeqRecordingFullPhrase: recording into a phrase of
// about 1000 events while it plays. Their "xRealtime" counter is audio time
// rendered per second of computing time.
// PolyRandomizeFullPhrase (1024 events one after another),
// PolyRandomizeFullChordPhrase (1024 events as four-note chords),
// PolyRandomizeEightEvents, MonoRandomizePhrase: the cost of one randomize of
// a phrase (the editor's thread).

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "bench/midi_bench_patch.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/phrases/MonoPhraseRandomize.h"
#include "modules/midi/phrases/MonoPianoRoll.h"
#include "modules/midi/phrases/PolyPhraseRandomize.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"

namespace {

using namespace Rux::Vy;

constexpr int32_t kPhraseBlock = rux::bench::MidiBenchPatch::kBlock;

// Notes the downstream part received (the engine's note message).
int64_t phraseSinkNotes = 0;

// The downstream part: takes MIDI and counts its notes, renders nothing.
class PhraseSink : public zpDSP {
public:
    using zpDSP::zpDSP;
    bool midiEvent(const uint8_t* m, int32_t, bool) override {
        if (m && m[0] == 0x60) ++phraseSinkNotes;
        return true;
    }
    int32_t process(const ProcessBlockArgs&) override { return 0; }
};

struct PhraseBench : rux::bench::MidiBenchPatch {
    explicit PhraseBench(const char* type) : MidiBenchPatch((registerPhraseBenchTypes(), type), "PhraseBenchSink") {}
    static void registerPhraseBenchTypes() {
        registerModuleType("PhraseBenchSink", createModuleUnder<PhraseSink>, ModuleKindInstrument);
    }
    void key(uint8_t k) {
        const uint8_t m[3] = {0x90, k, 100};
        module->midiEvent(m, 0, false);
    }
};

// Blocks rendered from here on count their notes.
void startCountingNotes() { phraseSinkNotes = 0; }

// "xRealtime", and "notesPerSecond": notes sent per second of audio (a check
// that the phrase really plays).
void reportPhraseRealtime(benchmark::State& state) {
    const double audioSeconds = static_cast<double>(state.iterations()) * kPhraseBlock / 48000.0;
    state.counters["xRealtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["notesPerSecond"] = audioSeconds > 0.0 ? static_cast<double>(phraseSinkNotes) / audioSeconds : 0.0;
    if (state.iterations() > 2000 && phraseSinkNotes == 0) state.SkipWithError("no notes reached the downstream part");
}

std::unique_ptr<PhraseRecord> busyPolyPhrase(int32_t events) {
    auto r = std::make_unique<PhraseRecord>();
    phrase::clear(*r, 0.0f, 16.0f);
    for (int32_t i = 0; i < events; ++i)
        r->events[r->count++] = PhraseEvent{static_cast<float>(i) * 16.0f / static_cast<float>(events), 0.5f, i % 64,
                                            0.5f + 0.5f * static_cast<float>(i % 3) / 2.0f, 0.5f, 1.0f, 1.0f, 0};
    return r;
}

void PolyPhraseSeqRepeatGroove(benchmark::State& state) {
    PhraseBench bench("PolyPhraseSeq");
    auto* seq = dynamic_cast<PolyPhraseSeq*>(bench.module);
    seq->storePhrase(0, *busyPolyPhrase(256));
    seq->setParameter(PolyPhraseSeq::RowNoteRepeat, 3.0f / 8.0f);   // 1/16
    seq->setParameter(PolyPhraseSeq::RowGrooveMode, 2.0f / 7.0f);   // 1/16 swing
    seq->setParameter(PolyPhraseSeq::RowLatch, 1.0f);
    bench.render();
    bench.key(36);
    bench.render();
    if (!seq->isPlaying()) state.SkipWithError("the phrase does not play");
    startCountingNotes();
    for (auto _ : state) bench.render();
    reportPhraseRealtime(state);
}
BENCHMARK(PolyPhraseSeqRepeatGroove)->Unit(benchmark::kMicrosecond);

void MonoPianoRollGlide(benchmark::State& state) {
    PhraseBench bench("MonoPianoRoll");
    auto r = std::make_unique<MonoPhraseRecord>();
    phrase::clear(*r, 0.0f, 16.0f);
    for (int32_t i = 0; i < MonoPhraseRecord::kMaxEvents; ++i)
        r->events[r->count++] = MonoPhraseEvent{0.25f * static_cast<float>(i), 0.25f, (i * 5) % 36, 0.8f, 0.0f,
                                                0.0f, 1.0f, 1.0f, 2u};
    bench.module->setData(MonoPianoRoll::RowPhrase1, r.get(), phrase::storedSize(*r));
    bench.module->setParameter(MonoPianoRoll::RowLatch, 1.0f);
    bench.render();
    bench.key(36);
    bench.render();
    if (!dynamic_cast<MonoPianoRoll*>(bench.module)->isPlaying()) state.SkipWithError("the phrase does not play");
    startCountingNotes();
    for (auto _ : state) bench.render();
    reportPhraseRealtime(state);
}
BENCHMARK(MonoPianoRollGlide)->Unit(benchmark::kMicrosecond);

// Recording into a phrase of 960 to 1024 events while it plays: a note
// recorded and held over every eight blocks, growing block by block (the
// audio thread's share of recording). Every 512 blocks, outside the timing,
// the phrase is set back to its 960 events.
void PolyPhraseSeqRecordingFullPhrase(benchmark::State& state) {
    PhraseBench bench("PolyPhraseSeq");
    auto* seq = dynamic_cast<PolyPhraseSeq*>(bench.module);
    const auto base = busyPolyPhrase(960);
    seq->storePhrase(0, *base);
    seq->setParameter(PolyPhraseSeq::RowLatch, 1.0f);
    bench.render();
    bench.key(36);
    const uint8_t on = 1;
    seq->setData(65, &on, 1);
    bench.render();
    if (!seq->isPlaying()) state.SkipWithError("the phrase does not play");
    int32_t block = 0;
    uint8_t key = 60;
    for (auto _ : state) {
        if (block % 8 == 0) {
            const uint8_t m[3] = {0x90, key, 100};
            seq->midiEvent(m, 0, false);
        } else if (block % 8 == 7) {
            const uint8_t m[3] = {0x80, key, 0};
            seq->midiEvent(m, 0, false);
            key = static_cast<uint8_t>(60 + (key - 59) % 24);
        }
        bench.render();
        if (++block % 512 == 0) {
            state.PauseTiming();
            seq->idle();
            seq->storePhrase(0, *base);
            bench.render();
            state.ResumeTiming();
        }
    }
    state.counters["xRealtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPhraseBlock / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(PolyPhraseSeqRecordingFullPhrase)->Unit(benchmark::kMicrosecond);

// A full phrase of four-note chords: the randomizer splits it into many
// chord layers and lines.
std::unique_ptr<PhraseRecord> chordPolyPhrase() {
    auto r = std::make_unique<PhraseRecord>();
    phrase::clear(*r, 0.0f, 16.0f);
    for (int32_t i = 0; i < PhraseRecord::kMaxEvents; ++i)
        r->events[r->count++] = PhraseEvent{static_cast<float>(i / 4) * 0.0625f, 0.25f, (i * 7) % 60, 0.8f, 0.5f,
                                            1.0f, 1.0f, 0};
    return r;
}

void polyRandomize(benchmark::State& state, std::unique_ptr<PhraseRecord> source) {
    PolyPhraseRandomize randomizer;
    auto work = std::make_unique<PhraseRecord>();
    randomizer.configure(0.5f, true, true, true, true, true);
    uint32_t seed = 1;
    for (auto _ : state) {
        *work = *source;
        randomizer.random.seed(seed++);
        randomizer.randomizePhrase(*work);
        benchmark::DoNotOptimize(work->count);
    }
}

void PolyRandomizeFullPhrase(benchmark::State& state) {
    polyRandomize(state, busyPolyPhrase(PhraseRecord::kMaxEvents));
}
BENCHMARK(PolyRandomizeFullPhrase)->Unit(benchmark::kMillisecond);

void PolyRandomizeFullChordPhrase(benchmark::State& state) { polyRandomize(state, chordPolyPhrase()); }
BENCHMARK(PolyRandomizeFullChordPhrase)->Unit(benchmark::kMillisecond);

void PolyRandomizeEightEvents(benchmark::State& state) { polyRandomize(state, busyPolyPhrase(8)); }
BENCHMARK(PolyRandomizeEightEvents)->Unit(benchmark::kMicrosecond);

void MonoRandomizePhrase(benchmark::State& state) {
    MonoPhraseRandomize randomizer;
    auto source = std::make_unique<MonoPhraseRecord>();
    phrase::clear(*source, 0.0f, 16.0f);
    for (int32_t i = 0; i < MonoPhraseRecord::kMaxEvents; ++i)
        source->events[source->count++] = MonoPhraseEvent{0.25f * static_cast<float>(i), 0.25f, (i * 7) % 24, 0.8f,
                                                          0.0f, 0.0f, 1.0f, 1.0f, 0u};
    auto work = std::make_unique<MonoPhraseRecord>();
    const bool all[6] = {true, true, true, true, true, true};
    randomizer.configure(0.5f, all, 0.25f);
    uint32_t seed = 1;
    for (auto _ : state) {
        *work = *source;
        randomizer.random.seed(seed++);
        randomizer.randomizePhrase(*work);
        benchmark::DoNotOptimize(work->count);
    }
}
BENCHMARK(MonoRandomizePhrase)->Unit(benchmark::kMicrosecond);

} // namespace

// MIDI module timing at 48 kHz with 512-frame blocks and one downstream part.
//
// QueueWorstCase: 512 events scheduled in reverse due order, then played out
// in one block (the budget is 0.25 ms).
// ArpeggiatorThreeNotes: the arpeggiator holding three notes at 1/32 over four
// octaves; PolyArpSixVoices: six running arpeggios. Their "xRealtime" counter
// is audio time rendered per second of computing time (targets 10,000 and 5,000).

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "bench/midi_bench_patch.h"
#include "modules/midi/Arpeggiator.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/PolyArp.h"
#include "modules/midi/VyMidiPartArp.h"

namespace {

using namespace Rux::Vy;

constexpr int32_t kBlock = rux::bench::MidiBenchPatch::kBlock;

// Plays every due event straight to its downstream part.
class QueuePlayer : public VyMidiPartArp {
public:
    using VyMidiPartArp::VyMidiPartArp;
    int32_t process(const ProcessBlockArgs& args) override { return processScheduled(args); }
    void handleScheduledEvent(int32_t) override {
        ScheduledEvent* e = headEvent();
        if (e->kind() == ScheduledEvent::kRaw) forwardMidiEvent(e->bytes + 1);
        popHead();
    }
};

// The downstream part: takes MIDI, renders nothing.
class Sink : public zpDSP {
public:
    using zpDSP::zpDSP;
    bool midiEvent(const uint8_t*, int32_t, bool) override { return true; }
    int32_t process(const ProcessBlockArgs&) override { return 0; }
};

// A patch with one MIDI module of type name holding one downstream part.
struct BenchPatch : rux::bench::MidiBenchPatch {
    explicit BenchPatch(const char* type) : MidiBenchPatch((registerBenchTypes(), type), "BenchSink") {}
    static void registerBenchTypes() {
        registerModuleType("BenchQueuePlayer", createModuleUnder<QueuePlayer>, ModuleKindMidiProcessor);
        registerModuleType("BenchSink", createModuleUnder<Sink>, ModuleKindInstrument);
    }
};

void QueueWorstCase(benchmark::State& state) {
    BenchPatch bench("BenchQueuePlayer");
    auto* queue = dynamic_cast<QueuePlayer*>(bench.module);
    for (auto _ : state) {
        for (int32_t i = VyMidiPartArp::kQueueCapacity - 1; i >= 0; --i)
            queue->scheduleEvent(ScheduledEvent::raw(0x90, static_cast<uint8_t>(i & 127), 100, i, i).bytes);
        bench.render();
        benchmark::DoNotOptimize(queue->pendingCount());
    }
}
BENCHMARK(QueueWorstCase)->Unit(benchmark::kMicrosecond);

void holdKeys(zpDSP* module, std::initializer_list<int> keys) {
    for (int key : keys) {
        uint8_t event[midi::kNoteEventSize];
        midi::makeNoteOn(event, key, 100);
        module->midiEvent(event, 0, false);
    }
}

void reportRealtime(benchmark::State& state) {
    state.counters["xRealtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / 48000.0,
                                                     benchmark::Counter::kIsRate);
}

void ArpeggiatorThreeNotes(benchmark::State& state) {
    BenchPatch bench("Arpeggiator");
    bench.module->setParameter(1, 1.0f);  // 1/32 note
    bench.module->setParameter(5, 1.0f);  // four octaves
    holdKeys(bench.module, {60, 64, 67});
    bench.render();
    if (dynamic_cast<Arpeggiator*>(bench.module)->state() != Arpeggiator::Running)
        state.SkipWithError("the arpeggiator does not run");
    for (auto _ : state) bench.render();
    reportRealtime(state);
}
BENCHMARK(ArpeggiatorThreeNotes)->Unit(benchmark::kMicrosecond);

void PolyArpSixVoices(benchmark::State& state) {
    BenchPatch bench("PolyArp");
    holdKeys(bench.module, {48, 52, 55, 59, 62, 65});
    bench.render();
    auto* arp = dynamic_cast<PolyArp*>(bench.module);
    for (int32_t v = 0; v < PolyArp::kVoices; ++v)
        if (arp->voice(v).state != PolyArp::ComplexArp::Running) state.SkipWithError("a voice does not run");
    for (auto _ : state) bench.render();
    reportRealtime(state);
}
BENCHMARK(PolyArpSixVoices)->Unit(benchmark::kMicrosecond);

} // namespace

// The step sequencers and the loop automator at 48 kHz, 120 BPM and
// 512-frame blocks; each "xRealtime" counter is audio time rendered per
// second of computing time.
//
// MonoStepEightLanes: eight note lanes at 1/16 with chords, groove and
// humanising (target 5,000). DrumTenLanesTriplets: ten lanes with every step
// on in triplet mode (target 5,000). LoopAutomatorTwelveGlides: twelve
// gliding lanes, each driving one assignment of a real patch, so every tick
// runs an assignment chain, a parameter change and its observer report
// (target 1,000).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/midi_bench_patch.h"
#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "framework/zpParameterTypes.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/automation/LoopAutomator.h"
#include "modules/midi/steps/MonoStepSequencer.h"
#include "modules/midi/steps/SimpleDrumSequencer.h"

namespace {

using namespace Rux::Vy;

// The same 512 frames as the rig, so reportRealtime converts iterations into audio seconds at the
// rig's block size.
constexpr int32_t kBlock = rux::bench::MidiBenchPatch::kBlock;

// The downstream part: takes MIDI, renders nothing; twelve parameters the
// automator's lanes drive.
class StepBenchSink : public zpDSP {
public:
    StepBenchSink(zpDSP_Parent* parent, zpStreamInfo* info) : zpDSP(parent, info) {
        static const char* const keys[12] = {"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9", "L10", "L11", "L12"};
        // Static, so every sink instance shares one table; each construction rewrites it
        // identically. Entry i has id i, key "L(i+1)", default 0.5 and the percent type, and these
        // keys are what the XML's Dest="L1".."L12" name.
        static ParameterInfo table[12];
        for (int32_t i = 0; i < 12; ++i) table[i] = {i, keys[i], 0, 0.5f, keys[i], &zpTypes::percent, "", 0, nullptr};
        setParameterTable(table, 12, 12);
    }
    bool midiEvent(const uint8_t*, int32_t, bool) override { return true; }
    int32_t process(const ProcessBlockArgs&) override { return 0; }
};

// Counts the reports of a parameter change.
class CountingObserver : public zpObserver {
public:
    // Counts one report per notify call, whatever the node, index or value.
    void notify(rux::Node*, int32_t, int32_t, float, void*, int32_t) override { ++reports; }
    int64_t reports = 0;
};

// Must run before the rig is built, because MidiBenchPatch creates the sink by its type name.
void registerStepBenchTypes() {
    registerModuleType("StepBenchSink", createModuleUnder<StepBenchSink>, ModuleKindInstrument);
}

// Audio seconds = iterations × 512 / 48000, and kIsRate divides that by the measured time. For
// example, 93,750 blocks are 1000 s of audio; if they take 0.2 s, the counter reads 5000.
void reportRealtime(benchmark::State& state) {
    state.counters["xRealtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / 48000.0,
                                                     benchmark::Counter::kIsRate);
}

void MonoStepEightLanes(benchmark::State& state) {
    registerStepBenchTypes();
    rux::bench::MidiBenchPatch bench("MonoStepSequencer", "StepBenchSink");
    steps::StepPattern p;
    steps::resetPattern(p);
    for (int32_t l = 0; l < 8; ++l) {
        p.lanes[l].header = steps::StepLaneHeader{1, 0, 2, l % 2, 0, 16};
        for (int32_t s = 0; s < 16; ++s)
            p.lanes[l].steps[s] = steps::StepRecord{1, (s * 5) % 25 - 12, 100, 1 + (s + l) % 26, 6, 0.0f};
    }
    bench.module->setData(26, &p, sizeof(p));
    bench.module->setParameter(MonoStepSequencer::RowGrooveMode, 0.2f);
    bench.module->setParameter(MonoStepSequencer::RowGrooveDepth, 0.7f);
    bench.module->setParameter(MonoStepSequencer::RowHumanize, 0.4f);
    const uint8_t key[3] = {0x90, 36, 100};
    bench.module->midiEvent(key, 0, false);
    bench.render();
    // Calling SkipWithError before the loop makes the benchmark library skip the timed loop
    // entirely.
    if (!dynamic_cast<MonoStepSequencer*>(bench.module)->isRunning()) state.SkipWithError("the sequencer does not run");
    for (auto _ : state) bench.render();
    reportRealtime(state);
}
BENCHMARK(MonoStepEightLanes)->Unit(benchmark::kMicrosecond);

void DrumTenLanesTriplets(benchmark::State& state) {
    registerStepBenchTypes();
    rux::bench::MidiBenchPatch bench("SimpleDrumSequencer", "StepBenchSink");
    drums::DrumPattern p;
    drums::clearPattern(p, false);
    for (drums::DrumLane& l : p.lanes) {
        l.used = 1;
        for (int32_t s = 0; s < 16; ++s) l.steps[s] = drums::DrumStep{1, s % 3};
    }
    uint8_t form[drums::kMaxExchangeBytes];
    // All arguments are evaluated before the call, so writeExchange has filled form and returned
    // its byte count before setData reads it.
    bench.module->setData(33, form, drums::writeExchange(p, form));
    bench.module->setParameter(SimpleDrumSequencer::RowTriplets, 1.0f);
    bench.module->setParameter(SimpleDrumSequencer::RowGroove, 0.5f);
    const uint8_t key[3] = {0x90, 60, 100};
    bench.module->midiEvent(key, 0, false);
    bench.render();
    if (!dynamic_cast<SimpleDrumSequencer*>(bench.module)->isRunning()) state.SkipWithError("the sequencer does not run");
    for (auto _ : state) bench.render();
    reportRealtime(state);
}
BENCHMARK(DrumTenLanesTriplets)->Unit(benchmark::kMicrosecond);

void LoopAutomatorTwelveGlides(benchmark::State& state) {
    registerStepBenchTypes();
    rux::bench::MidiBenchPatch bench("Thru", "StepBenchSink");
    // A fresh patch from XML: the automator holding the sink, lane n
    // assigned to the sink's parameter Ln.
    bench.module = nullptr;
    bench.patch = std::make_unique<VyPatch>(nullptr, &bench.info, nullptr, nullptr, &bench.streams);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VyPatch Version=\"1.0\">\r\n"
                       "\t<VyPart Type=\"LoopAutomator\" Children=\"1\">\r\n\t</VyPart>\r\n"
                       "\t<VyPart Type=\"StepBenchSink\">\r\n";
    for (int32_t l = 1; l <= 12; ++l)
        text += "\t\t<VyAssign Source=\"AutoLane" + std::to_string(l) + "\" Dest=\"L" + std::to_string(l) + "\"/>\r\n";
    text += "\t</VyPart>\r\n</VyPatch>\r\n";
    // If parsing fails, the benchmark returns before any part is looked up by index.
    if (!bench.patch->setState(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), false,
                               false)) {
        state.SkipWithError("the patch does not load");
        return;
    }
    // Part positions follow the XML order: the automator is at 0 and the sink at 1.
    auto* automator = dynamic_cast<LoopAutomator*>(bench.patch->getPartModule(0));
    zpDSP* sink = bench.patch->getPartModule(1);
    auto* observer = new CountingObserver;
    sink->setObserver(observer);
    // Prepared only after loading and attaching the observer, so that the first render sees both.
    bench.patch->prepare(nullptr);
    automation::AutomationPattern p;
    automation::resetPattern(p);
    // Every lane has step 0 at -100 and step 8 at +100 with smoothing on, so each of the twelve
    // lanes moves continuously between the two values.
    for (automation::AutomationLane& l : p.lanes) {
        l.smooth = 1;
        l.resolution = 2;
        l.steps[0] = automation::AutomationStep{1, -100.0f};
        l.steps[8] = automation::AutomationStep{1, 100.0f};
    }
    automator->setData(40, &p, sizeof(p));
    bench.render();
    for (int32_t l = 0; l < 12; ++l)
        if (!automator->laneRunning(l)) state.SkipWithError("a lane does not run");
    // Reports from setup and from the first render are excluded from the per-block figure.
    const int64_t before = observer->reports;
    for (auto _ : state) bench.render();
    reportRealtime(state);
    state.counters["reportsPerBlock"] =
        static_cast<double>(observer->reports - before) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(LoopAutomatorTwelveGlides)->Unit(benchmark::kMicrosecond);

} // namespace

// The cost of an instance as a host pays it: the built VST 3 bundle loaded as
// hosts load it, and one instance's life without an editor (processor and
// controller made through the factory, both initialised and connected, the
// processor's state handed to the controller, setupProcessing, setActive,
// one block of 512 frames, setActive off, both terminated and released).
//
//   BM_InstanceLife        with another instance alive, as every instance
//                          but the first of a session (the process-wide
//                          init object and application object exist)
//   BM_FirstInstanceLife   the only instance of the process: the init
//                          object and the application object come and go
//                          with it (the shared read-only content stays
//                          loaded from the first instance of the process on)
//   BM_EditorFirstOpen     the editor's first open in a live instance:
//                          createView, attached to a host window (the play
//                          page built), removed, the view released
//   BM_EditorFirstOpenAndPaint  the same with one paint of the editor
//   BM_ResidentMemory      what the 1st, the 2nd and the 10th live instance
//                          add to the process's resident memory (counters,
//                          in MB); it runs first, in a process that has
//                          loaded nothing else of the plug-in
//
// Both lives count their minor page faults ("faults", per life): a page the
// process touches for the first time costs more than most work done on it.
// Lives here reuse the memory of the lives before them; what instances that
// a host keeps alive cost, from a fresh process on, bench_kept_instances
// measures.
//
// Run alone on one core for the figures: taskset -c 2 bench/bench_instance

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/vst3_instance.h"

using namespace rux::bench;

namespace {

constexpr int32 kBlock = kInstanceBlock;

// The bundle, loaded once per process and never unloaded (the module stays
// mapped until the process exits).
Vst3Bundle& bundle() {
    static auto* b = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new Vst3Bundle(RUX_VST3_BUNDLE);
    }();
    return *b;
}

// One instance as a host makes it, from the process's bundle.
class Instance : public Vst3Instance {
public:
    Instance() : Vst3Instance(bundle()) {}
};

// The resident set of the process in bytes.
// Freed heap memory goes back to the system first, so that what the process
// holds counts, not what its allocator keeps for later.
double residentBytes() {
    malloc_trim(0);
    std::ifstream status("/proc/self/statm");
    long pages = 0, resident = 0;
    status >> pages >> resident;
    return static_cast<double>(resident) * 4096.0;
}

void BM_ResidentMemory(benchmark::State& state) {
    ProcessBlock block({2, 2}, {2}, kBlock);
    for (auto _ : state) {
        std::vector<std::unique_ptr<Instance>> instances;
        double before[11] = {};
        for (int i = 0; i < 10; ++i) {
            before[i] = residentBytes();
            auto instance = std::make_unique<Instance>();
            if (!instance->open() || !instance->processOneBlock(block)) {
                state.SkipWithError("the instance did not open or process");
                return;
            }
            instances.push_back(std::move(instance));
        }
        before[10] = residentBytes();
        constexpr double mb = 1024.0 * 1024.0;
        state.counters["first_MB"] = (before[1] - before[0]) / mb;
        state.counters["second_MB"] = (before[2] - before[1]) / mb;
        state.counters["tenth_MB"] = (before[10] - before[9]) / mb;
        state.counters["ten_MB"] = (before[10] - before[0]) / mb;
    }
}
BENCHMARK(BM_ResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The minor page faults of the process so far.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void instanceLife(benchmark::State& state, bool withAnother) {
    std::unique_ptr<Instance> other;
    if (withAnother) {
        other = std::make_unique<Instance>();
        if (!other->open()) {
            state.SkipWithError("the other instance did not open");
            return;
        }
    }
    ProcessBlock block({2, 2}, {2}, kBlock);
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        Instance instance;
        if (!instance.open() || !instance.processOneBlock(block)) {
            state.SkipWithError("the instance did not open or process");
            return;
        }
        instance.close();
    }
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(minorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

void BM_InstanceLife(benchmark::State& state) { instanceLife(state, true); }
BENCHMARK(BM_InstanceLife)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FirstInstanceLife(benchmark::State& state) { instanceLife(state, false); }
BENCHMARK(BM_FirstInstanceLife)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The editor's first open in a live instance, with or without one paint of
// what it shows.
void editorFirstOpen(benchmark::State& state, bool paint) {
    Instance keeper;  // the application object stays between the rounds
    if (!keeper.open()) {
        state.SkipWithError("no instance");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = std::make_unique<Instance>();
        if (!instance->open()) {
            state.SkipWithError("no instance");
            return;
        }
        QWidget window;
        window.resize(1000, 700);
        window.winId();
        state.ResumeTiming();

        IPlugView* view = instance->controller()->createView("editor");
        if (view == nullptr) {
            state.SkipWithError("no editor");
            return;
        }
        view->attached(reinterpret_cast<void*>(window.winId()), "X11EmbedWindowID");
        if (paint) {
            // One paint of what shows: the editor, embedded or (on a platform
            // without foreign windows) a window of its own.
            for (QWidget* shown : QApplication::topLevelWidgets()) {
                if (!shown->isVisible() || shown == &window) continue;
                QImage image(shown->size(), QImage::Format_ARGB32_Premultiplied);
                shown->render(&image);
                benchmark::DoNotOptimize(image.constBits());
            }
        }
        view->removed();
        view->release();

        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
}

void BM_EditorFirstOpen(benchmark::State& state) { editorFirstOpen(state, false); }
BENCHMARK(BM_EditorFirstOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EditorFirstOpenAndPaint(benchmark::State& state) { editorFirstOpen(state, true); }
BENCHMARK(BM_EditorFirstOpenAndPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);


} // namespace

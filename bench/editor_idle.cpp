// One tick of the host's 40 ms timer with the editor open while a rise runs:
// the DSP side's housekeeping, the dispatcher's idle with the eighteen curve
// editors' rise-position notifications, the deferred repaints and the
// painting of what changed. The 40 ms of audio between two ticks is rendered
// outside the measured time. The editor's own play page is measured when it
// carries curve editors; otherwise eighteen are bound on the editor's frame
// as the page binds them.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "tests/instrument/gui/EditorIntegrationSupport.h"

namespace {

using namespace vorlatest;

void BM_EditorIdleWhileARiseRuns(benchmark::State& state) {
    Instrument instrument;
    if (!instrument.gui) {
        state.SkipWithError("no editor");
        return;
    }
    std::unique_ptr<BoundWidgets> own;
    if (instrument.gui->findChildren<CurveAdjust*>().size() < 18)
        own = std::make_unique<BoundWidgets>(instrument.gui->PluginFrame);
    const QList<CurveAdjust*> curves = instrument.gui->findChildren<CurveAdjust*>();
    instrument.gui->show();
    QCoreApplication::processEvents();

    const int32_t block = 441;  // four blocks make one tick at 44.1 kHz
    instrument.prepare(block);
    std::vector<float> left(block), right(block);
    instrument.noteOn();
    int64_t moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 4; ++i) instrument.render(left.data(), right.data(), block);
        int32_t size = 0;
        const void* position = instrument.dsp->synth()->getData(Rux::Vy::VorlaSynth::kDataRisePosition, &size);
        if (!position || *static_cast<const float*>(position) < 0.0f) instrument.noteOn();  // the rise ended
        const int before = curves.front()->markerX();
        state.ResumeTiming();

        instrument.tick();
        QCoreApplication::processEvents();

        state.PauseTiming();
        if (curves.front()->markerX() != before) ++moved;
        state.ResumeTiming();
    }
    state.counters["curve_editors"] = static_cast<double>(curves.size());
    state.counters["dot_moved_share"] = state.iterations() ? static_cast<double>(moved) / state.iterations() : 0.0;
    instrument.gui->hide();
}
BENCHMARK(BM_EditorIdleWhileARiseRuns)->Unit(benchmark::kMicrosecond);

} // namespace

// MIDI assignment table on the audio thread: applying an assigned controller,
// and learning (which rebuilds the table into preallocated storage) for
// tables of several sizes.

#include <benchmark/benchmark.h>

#include "framework/zpDSP.h"
#include "shell/InstanceAssignments.h"

namespace {

// A minimal module with a two-row parameter table (rows 0 and 1), so assignments have real
// parameters to target; it is built with no stream info.
class Module : public zpDSP {
public:
    Module(zpDSP_Parent* parent, const char* name) : zpDSP(parent, nullptr) {
        setName(name);
        setParameterTable(kRows, 2, 2);
    }

private:
    static constexpr ParameterInfo kRows[2] = {
        {0, "a", 0, 0.0f, "A", nullptr, "", 0, nullptr},
        {1, "b", 0, 0.0f, "B", nullptr, "", 0, nullptr},
    };
};

struct Table {
    explicit Table(int entries) {
        // Entry i assigns controller i % 128 to synth parameter i % 2: 128 entries give one per
        // controller, and 4096 give 32 per controller (controller 5 gets entries 5, 133, 261, and
        // so on).
        for (int i = 0; i < entries; ++i) table.addAssignment(i % 128, CCorvexSuiteAssignment(&synth, i % 2));
    }
    // Members are built in declaration order, so root exists before synth names it as parent, and
    // cell exists before table takes its address.
    Module root{nullptr, "root"};
    Module synth{&root, "synth"};
    ruxPlugin::IDSPInterface* cell = &root;
    InstanceAssignments table{nullptr, nullptr, &root, &cell};
};

void BM_AssignedController(benchmark::State& state) {
    Table t(static_cast<int>(state.range(0)));
    uint8_t value = 0;
    for (auto _ : state) {
        // A control change (0xB0) on controller 5, whose value steps 0..127 and wraps via & 0x7F.
        const uint8_t m[3] = {0xB0, 5, static_cast<uint8_t>(value++ & 0x7F)};
        benchmark::DoNotOptimize(t.table.processMidi(m, 0, true));
    }
}
BENCHMARK(BM_AssignedController)->Arg(128)->Arg(4096);

void BM_LearnController(benchmark::State& state) {
    Table t(static_cast<int>(state.range(0)));
    t.table.setReplaceOnLearn(true);
    for (auto _ : state) {
        // Each iteration re-arms learning outside the timing, so every timed processMidi call
        // performs exactly one learn.
        state.PauseTiming();
        t.table.idle();
        t.table.setLearnPending(CCorvexSuiteAssignment(&t.synth, 1));
        state.ResumeTiming();
        const uint8_t m[3] = {0xB0, 7, 64};
        benchmark::DoNotOptimize(t.table.processMidi(m, 0, true));
    }
}
BENCHMARK(BM_LearnController)->Arg(64)->Arg(4095);

} // namespace

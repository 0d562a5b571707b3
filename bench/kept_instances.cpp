// The cost of instances a host keeps alive, in a fresh process, for each
// format: the built plug-in library loaded as hosts load it (VST 3: the
// bundle's library, ModuleEntry and GetPluginFactory; VST 2: dlopen and
// VSTPluginMain), then ten instances, each made, initialised, set up,
// activated and run for one block of 512 frames at 48 kHz, all kept alive.
//
// Every repetition runs in a process of its own (this program started
// again, which loads nothing of the plug-in until it measures), so the
// first instance pays what a host's first instance pays: the library's
// loading and the process-wide objects and content. The built factory
// presets are found as installed ones are (a system data folder). Counters:
//   first_ms     from the library's loading to the end of the first
//                instance's block
//   further_ms   the median of the 2nd to 10th instance's times
//   MB_per_extra what the 2nd to 10th instance add to the process's
//                resident memory, per instance
//   first_MB     what the loading and the first instance add
//   faults_per_extra  minor page faults per further instance
// The aggregates (median of the repetitions) are the figures to quote, from
// a run on one pinned core: taskset -c 2 bench/bench_kept_instances
// (with a display, as in a host, when DISPLAY names one; else offscreen).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/vst3_instance.h"
#include "host/client/InstrumentClient.h"

extern char** environ;

namespace {

using namespace rux::bench;

constexpr int kInstances = 10;
constexpr const char* kChildVariable = "RUX_KEPT_INSTANCES_FORMAT";

double residentMB() {
    std::ifstream status("/proc/self/statm");
    long pages = 0, resident = 0;
    status >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What one fresh process measured: its resident MB before the loading, and
// per instance the time (the first counted from the library's loading on),
// the resident MB and the minor faults after it.
struct Figures {
    double baseMB = 0.0;
    std::array<double, kInstances> ms{}, mb{};
    std::array<long, kInstances> faults{};
};

// The VST 3 instances, kept alive until the process ends.
bool measureVst3(Figures& f) {
    const Clock::time_point start = Clock::now();
    auto* bundle = new Vst3Bundle(RUX_VST3_BUNDLE);
    ProcessBlock* block = nullptr;
    for (int i = 0; i < kInstances; ++i) {
        const Clock::time_point t = i == 0 ? start : Clock::now();
        auto* instance = new Vst3Instance(*bundle);
        if (block == nullptr) block = new ProcessBlock({2, 2}, {2}, kInstanceBlock);
        if (!instance->open() || !instance->processOneBlock(*block)) return false;
        f.ms[static_cast<size_t>(i)] = msSince(t);
        f.mb[static_cast<size_t>(i)] = residentMB();
        f.faults[static_cast<size_t>(i)] = minorFaults();
    }
    return true;
}

// The VST 2 instances: each its own VSTPluginMain on the one library, as
// hosts make them.
bool measureVst2(Figures& f) {
    std::vector<float> left(kInstanceBlock), right(kInstanceBlock);
    rux::client::Transport transport;
    transport.sampleRate = kInstanceRate;
    for (int i = 0; i < kInstances; ++i) {
        const Clock::time_point t = Clock::now();
        auto client = rux::client::makeVst2Client();
        if (!client->load(RUX_VST2_LIBRARY, nullptr) || !client->start(kInstanceRate, kInstanceBlock)) return false;
        client->process(left.data(), right.data(), kInstanceBlock, transport);
        f.ms[static_cast<size_t>(i)] = msSince(t);
        f.mb[static_cast<size_t>(i)] = residentMB();
        f.faults[static_cast<size_t>(i)] = minorFaults();
        client.release();  // kept alive until the process ends
    }
    return true;
}

// In the measuring process (started with kChildVariable set), before the
// benchmark's main: measure, print the figures on one line, and end.
struct ChildMode {
    ChildMode() {
        const char* format = std::getenv(kChildVariable);
        if (format == nullptr) return;
        unsetenv(kChildVariable);
        // Without a display the plug-in's GUI toolkit starts without one.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const char* dataDirs = std::getenv("XDG_DATA_DIRS");
        const std::string systemData = std::string(RUX_FACTORY_DATA) + ":" +
                                       (dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share");
        setenv("XDG_DATA_DIRS", systemData.c_str(), 1);
        Figures f;
        f.baseMB = residentMB();
        const bool ok = std::strcmp(format, "vst3") == 0 ? measureVst3(f) : measureVst2(f);
        if (ok) {
            std::printf("%.4f ", f.baseMB);
            for (int i = 0; i < kInstances; ++i) std::printf("%.4f %.4f %ld ", f.ms[i], f.mb[i], f.faults[i]);
            std::printf("\n");
        }
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
};
ChildMode childMode;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Starts this program again to measure format; false when it fails.
bool runChild(const char* format, Figures& f, std::string& error) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + format);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = std::string("the measuring process for ") + format + " failed";
        return false;
    }
    std::istringstream in(out);
    in >> f.baseMB;
    for (int i = 0; i < kInstances; ++i) in >> f.ms[i] >> f.mb[i] >> f.faults[i];
    if (!in) {
        error = "the measuring process printed no figures";
        return false;
    }
    return true;
}

void keptInstances(benchmark::State& state, const char* format) {
    for (auto _ : state) {
        Figures f;
        std::string error;
        if (!runChild(format, f, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<double> further(f.ms.begin() + 1, f.ms.end());
        state.SetIterationTime(f.ms[0] / 1000.0);
        state.counters["first_ms"] = f.ms[0];
        state.counters["further_ms"] = median(further);
        state.counters["MB_per_extra"] = (f.mb[kInstances - 1] - f.mb[0]) / (kInstances - 1);
        state.counters["first_MB"] = f.mb[0] - f.baseMB;
        state.counters["faults_per_extra"] =
            static_cast<double>(f.faults[kInstances - 1] - f.faults[0]) / (kInstances - 1);
    }
}

void BM_KeptInstancesVst3(benchmark::State& state) { keptInstances(state, "vst3"); }
BENCHMARK(BM_KeptInstancesVst3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
    ->DisplayAggregatesOnly(true);

void BM_KeptInstancesVst2(benchmark::State& state) { keptInstances(state, "vst2"); }
BENCHMARK(BM_KeptInstancesVst2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
    ->DisplayAggregatesOnly(true);

} // namespace

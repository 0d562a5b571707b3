// The module registry's one-time work: registering the 123 built-in types
// with the create functions the module library gives (no module is made).
//
//   BM_BuiltInRegistration  the first registration of the process, as the
//                           first patch loaded pays it (one run: the list
//                           is registered once per process)
//   BM_ModuleLibraryLookup  the library's lookup of every built-in name, the
//                           part of the registration that grows with the
//                           number of modules

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/VyModuleRegistry.h"
#include "modules/library/ModuleLibrary.h"

namespace {

using namespace Rux::Vy;

void BM_BuiltInRegistration(benchmark::State& state) {
    if (moduleTypeRegistry().builtInsRegistered()) {
        state.SkipWithError("the built-in types were registered before");
        return;
    }
    for (auto _ : state) registerBuiltInModuleTypes();
    state.counters["types"] = moduleTypeRegistry().size();
}
BENCHMARK(BM_BuiltInRegistration)->Unit(benchmark::kMicrosecond)->Iterations(1);

void BM_ModuleLibraryLookup(benchmark::State& state) {
    registerBuiltInModuleTypes();
    std::vector<const char*> names;
    for (int32_t i = 0; i < moduleTypeRegistry().size(); ++i) names.push_back(moduleTypeRegistry().entry(i).name);
    for (auto _ : state)
        for (const char* name : names) benchmark::DoNotOptimize(moduleLibraryCreateFunction(name));
    state.counters["names"] = static_cast<double>(names.size());
}
BENCHMARK(BM_ModuleLibraryLookup)->Unit(benchmark::kMicrosecond);

} // namespace

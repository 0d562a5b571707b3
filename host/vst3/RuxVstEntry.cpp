// The module's exported VST 3 entry points. Only these symbols leave the
// library (see theVorla.map).

#include <atomic>

#include "host/vst3/RuxVstFactory.h"

namespace {
std::atomic<int> gModuleEntryCount{0};
} // namespace

extern "C" {

__attribute__((visibility("default"))) Steinberg::IPluginFactory* GetPluginFactory() {
    return Steinberg::Vst::getRuxVstPluginFactory();
}

// Calls may nest; only the first and the last do anything.
__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    gModuleEntryCount.fetch_add(1);
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() {
    int count = gModuleEntryCount.load();
    while (count > 0 && !gModuleEntryCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) return false;
    if (count == 1) Steinberg::Vst::releaseRuxVstPluginFactory();
    return true;
}

} // extern "C"

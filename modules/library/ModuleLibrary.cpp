#include "modules/library/ModuleLibrary.h"

#include <cstdint>
#include <cstring>

#include "instrument/dsp/DravoDelay.h"
#include "instrument/dsp/StereoReverb.h"
#include "modules/effects/EffectModuleTypes.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/synths/SynthModuleTypes.h"

namespace Rux::Vy {

namespace {

// The product's effects that the engine's list names.
struct ProductEffect {
    const char* name;
    ModuleCreateFunction create;
};

const ProductEffect kProductEffects[] = {
    {"DravoDelay", createDravoDelay},
    {"StereoReverb", createStereoReverb},
};

template <class Entry>
ModuleCreateFunction findIn(const Entry* entries, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(entries[i].name, name) == 0) return entries[i].create;
    return nullptr;
}

template <class Entry>
ModuleCreateFunction findInRoster(const Entry* (*roster)(int32_t*), const char* name) {
    int32_t count = 0;
    const Entry* entries = roster(&count);
    return findIn(entries, count, name);
}

// Hands the lookup to the registry when the program is loaded (the library
// is linked whole, so this object is always kept).
[[maybe_unused]] const bool kInstalled = [] {
    setBuiltInModuleCreateLookup(moduleLibraryCreateFunction);
    return true;
}();

} // namespace

ModuleCreateFunction moduleLibraryCreateFunction(const char* name) {
    if (!name) return nullptr;
    if (ModuleCreateFunction f = findInRoster(synthModuleRoster, name)) return f;
    if (ModuleCreateFunction f = findInRoster(effectModuleRoster, name)) return f;
    if (ModuleCreateFunction f = findInRoster(midiModuleRoster, name)) return f;
    return findIn(kProductEffects, static_cast<int32_t>(sizeof(kProductEffects) / sizeof(kProductEffects[0])), name);
}

} // namespace Rux::Vy

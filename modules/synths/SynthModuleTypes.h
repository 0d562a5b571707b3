#pragma once
// The synth and sampler modules of the module library: their registry
// entries (type name, create function, kind) with the parameter counts each
// reports.
//
// The module library (modules/library) gives the engine's registry these
// create functions; the registry places each type by the engine's list of
// built-in names and kinds. A program that makes patches links
// rux_modules_library.
//
// Adding a module: one line in kSynthRoster (SynthModuleTypes.cpp) with its
// name, create function, kind (ModuleKindInstrument for instruments) and its
// public and total parameter counts, and the module's library linked into
// rux_modules_synths (modules/synths/CMakeLists.txt). The tests run the
// realtime checks (tests/modules/synths/RealtimeChecks.h) over every line,
// and the synth_modules fuzz target drives every line; a module that needs
// content or a switch to make sound says so in the tests' table of set-ups
// (tests/modules/synths/SynthRosterTests.cpp).

#include <cstdint>

#include "engine/VyModuleRegistry.h"

namespace Rux::Vy {

struct SynthModuleRosterEntry {
    const char* name;
    ModuleCreateFunction create;
    int32_t kind;
    int32_t publicParameters;  // getNumParameters(false)
    int32_t totalParameters;   // getNumParameters(true)
};

// The entries in registration order, and their number.
const SynthModuleRosterEntry* synthModuleRoster(int32_t* count);

} // namespace Rux::Vy

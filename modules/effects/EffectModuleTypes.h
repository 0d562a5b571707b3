#pragma once
// The effect modules of the module library: their registry entries (type
// name, create function, kind) with the parameter counts each reports.
//
// The module library (modules/library) gives the engine's registry these
// create functions; the registry places each type by the engine's list of
// built-in names and kinds. A program that makes patches links
// rux_modules_library. A new module adds one line to the roster.

#include <cstdint>

#include "engine/VyModuleRegistry.h"

namespace Rux::Vy {

struct EffectModuleRosterEntry {
    const char* name;
    ModuleCreateFunction create;
    int32_t kind;
    int32_t publicParameters;  // getNumParameters(false)
    int32_t totalParameters;   // getNumParameters(true)
};

// The entries in registration order, and their number.
const EffectModuleRosterEntry* effectModuleRoster(int32_t* count);

} // namespace Rux::Vy

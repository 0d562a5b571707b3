#pragma once
// The effect modules of the module library: their registry entries (type
// name, create function, kind) with the parameter counts each reports.
//
// Static libraries drop self-registering objects, so whoever builds patches
// with these modules calls registerEffectModuleTypes once before the first
// module is created by name; the types then keep their place in front of the
// engine's built-in list of names. A new module adds one line to the roster.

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

// Registers every roster entry with the module registry (first registration
// of a name wins; calling it again changes nothing).
void registerEffectModuleTypes();

} // namespace Rux::Vy

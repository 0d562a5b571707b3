#pragma once
// The module library: where the module families (synths, effects, MIDI
// modules) and the product's own effects meet. It gives the engine's module
// registry the create function of each built-in type name; the registry
// registers the built-in types itself, on the first module created by name.
//
// A program that makes patches links rux_modules_library and nothing more:
// the library hands its lookup to the registry when the program (or the
// plug-in library) is loaded. No module is made and nothing is read then.
// The family rosters stay the source of each module's parameter counts.

#include "engine/VyModuleRegistry.h"

namespace Rux::Vy {

// The create function of a module type of the library, or null for a name
// it does not hold (the neutral "VyPart" is the engine's own).
ModuleCreateFunction moduleLibraryCreateFunction(const char* name);

} // namespace Rux::Vy

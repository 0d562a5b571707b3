#pragma once
// The synth and sampler modules of the module library in the module registry.
//
// Static libraries drop self-registering objects, so whoever builds patches
// with these modules calls registerSynthModuleTypes once before the first
// module is created by name; the types then keep their place in front of the
// engine's built-in list of names (the first registration of a name wins).

namespace Rux::Vy {

// Registers every synth module type of this library (calling it again
// changes nothing).
void registerSynthModuleTypes();

} // namespace Rux::Vy

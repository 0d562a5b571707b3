#pragma once
// Module types of the product patch that live above the engine: the engine's
// built-in list names "DravoDelay" and "StereoReverb" without creators, so the
// product registers the real ones before the first module is created by name
// (the first registration of a name wins).

namespace Rux::Vy {

void registerProductEffectModuleTypes();

} // namespace Rux::Vy

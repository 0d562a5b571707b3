/*
 * Registers the creators for "DravoDelay" and "StereoReverb" with the module registry, both as
 * effect modules, under the names the engine's module list uses.
 */
#include "instrument/dsp/ProductModuleTypes.h"

#include "engine/VyModuleRegistry.h"
#include "instrument/dsp/DravoDelay.h"
#include "instrument/dsp/StereoReverb.h"

namespace Rux::Vy {

void registerProductEffectModuleTypes() {
    registerModuleType("DravoDelay", createDravoDelay, ModuleKindEffect);
    registerModuleType("StereoReverb", createStereoReverb, ModuleKindEffect);
}

} // namespace Rux::Vy

#include "modules/synths/SynthModuleTypes.h"

#include "engine/VyModuleRegistry.h"

namespace Rux::Vy {

void registerSynthModuleTypes() {
    // One line per module type: registerModuleType("Name", createFunction, ModuleKindInstrument);
    // The generic synth itself is abstract; its instruments register here.
}

} // namespace Rux::Vy

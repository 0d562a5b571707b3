#include "modules/synths/SynthModuleTypes.h"

#include "engine/VyModuleRegistry.h"
#include "modules/synths/analog/BasslineMKII.h"
#include "modules/synths/analog/SuperAnalog.h"
#include "modules/synths/generic/AudioInputSynth.h"
#include "modules/synths/generic/FMSynth.h"
#include "modules/synths/generic/Sampler.h"
#include "modules/synths/generic/TestSynth.h"

namespace Rux::Vy {

void registerSynthModuleTypes() {
    // One line per module type: registerModuleType("Name", createFunction, ModuleKindInstrument);
    // The generic synth itself is abstract; its instruments register here.
    registerModuleType("Sampler", createSampler, ModuleKindInstrument);
    registerModuleType("FMSynth", createFMSynth, ModuleKindInstrument);
    registerModuleType("AudioInputSynth", createAudioInputSynth, ModuleKindInstrument);
    registerModuleType("TestSynth", createTestSynth, ModuleKindInstrument);
    registerModuleType("SuperAnalog", createSuperAnalog, ModuleKindInstrument);
    registerModuleType("BasslineMKII", createBasslineMKII, ModuleKindInstrument);
}

} // namespace Rux::Vy

/*
 * Holds the fixed table of synth modules and hands it out through synthModuleRoster. Each entry
 * gives a type name, a create function, a module kind, and public and total parameter counts. The
 * table sits in an anonymous namespace, so other code reaches it only through the returned pointer
 * and count.
 */
#include "modules/synths/SynthModuleTypes.h"

#include "modules/synths/analog/AnaloguePoly.h"
#include "modules/synths/analog/BasslineMKII.h"
#include "modules/synths/analog/SuperAnalog.h"
#include "modules/synths/analog/VintageBassline.h"
#include "modules/synths/drum/DrumSynth.h"
#include "modules/synths/generic/AudioInputSynth.h"
#include "modules/synths/generic/FMSynth.h"
#include "modules/synths/generic/Sampler.h"
#include "modules/synths/generic/TestSynth.h"
#include "modules/synths/vocal/Harmonizer.h"
#include "modules/synths/vocal/VocalCords.h"
#include "modules/synths/vocal/VocalSynth.h"
#include "modules/synths/sample/Preview.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "modules/synths/sample/Stretcher.h"
#include "modules/synths/models/ElectricPianoModel.h"
#include "modules/synths/models/PhysicalModel.h"
#include "modules/synths/models/Scratcher.h"
#include "modules/synths/models/TonewheelOrgan.h"

namespace Rux::Vy {

namespace {

// One line per module, in registration order. The generic synth itself is
// abstract; its instruments have lines here.
const SynthModuleRosterEntry kSynthRoster[] = {
    {"Sampler", createSampler, ModuleKindInstrument, 189, 196},
    {"FMSynth", createFMSynth, ModuleKindInstrument, 8, 8},
    {"AudioInputSynth", createAudioInputSynth, ModuleKindInstrument, 13, 13},
    {"TestSynth", createTestSynth, ModuleKindInstrument, 1, 1},
    {"DrumSynth", createDrumSynth, ModuleKindInstrument, kDrumPublicParameterCount, kDrumParameterCount},
    {"SuperAnalog", createSuperAnalog, ModuleKindInstrument, 189, 196},
    {"BasslineMKII", createBasslineMKII, ModuleKindInstrument, 24, 24},
    {"VocalCords", createVocalCords, ModuleKindInstrument, 15, 15},
    {"Harmonizer", createHarmonizer, ModuleKindMidiEffect, 6, 6},
    {"VocalSynth", createVocalSynth, ModuleKindPlayer, 8, 9},
    {"VintageBassline", createVintageBassline, ModuleKindInstrument, 13, 13},
    {"AnaloguePoly", createAnaloguePoly, ModuleKindInstrument, 68, 68},
    {"Stretcher", createStretcher, ModuleKindInstrument, Stretcher::kPublicRows, Stretcher::kRowCount},
    {"SlicePlayer", createSlicePlayer, ModuleKindInstrument, SlicePlayer::kPublicRows, SlicePlayer::kRowCount},
    {"Preview", createPreview, ModuleKindInstrument, Preview::kPublicRows, Preview::kRowCount},
    {"Scratcher", createScratcher, ModuleKindInstrument, 5, 390},
    {"TonewheelOrgan", createTonewheelOrgan, ModuleKindInstrument, 11, 12},
    {"PhysicalModel", createPhysicalModel, ModuleKindInstrument, 3, 4},
    {"ElectricPianoModel", createElectricPianoModel, ModuleKindInstrument, 33, 33},
};

} // namespace

const SynthModuleRosterEntry* synthModuleRoster(int32_t* count) {
    // The count comes from the array size, so adding a line to the table needs no other change
    // here. count may be null when only the pointer is wanted.
    if (count) *count = static_cast<int32_t>(sizeof(kSynthRoster) / sizeof(kSynthRoster[0]));
    return kSynthRoster;
}

} // namespace Rux::Vy

/*
 * Holds the fixed table of effect modules that the library hands out, and effectModuleRoster
 * exposes that table with its length. Each row pairs a type name with its create function, a
 * module kind and two parameter counts. The rows form a constant array, so every caller sees the
 * same entries in the same order and nothing is added at run time. Every row uses ModuleKindEffect
 * except AmpSimulator (ModuleKindMidiEffect) and TuningReference (ModuleKindInstrument), and in
 * each row the public count is no greater than the total.
 */
#include "modules/effects/EffectModuleTypes.h"

#include "modules/effects/ChannelRouter.h"
#include "modules/effects/Enhancer.h"
#include "modules/effects/GraphicEQ.h"
#include "modules/effects/KillEQ.h"
#include "modules/effects/ParametricEQ.h"
#include "modules/effects/StereoPanTrim.h"
#include "modules/effects/SurroundParametricEQ.h"
#include "modules/effects/ThreeBandEQ.h"
#include "modules/effects/Transient.h"
#include "modules/effects/VocalDoubler.h"
#include "modules/effects/delays/Delay.h"
#include "modules/effects/delays/DiffuserDelay.h"
#include "modules/effects/delays/DiffusorDelayMKII.h"
#include "modules/effects/delays/DynamicDelay.h"
#include "modules/effects/delays/FilterTapDelay.h"
#include "modules/effects/delays/FinalDelay.h"
#include "modules/effects/delays/MultiTapDelay.h"
#include "modules/effects/delays/MultiTapSurround.h"
#include "modules/effects/delays/TapeDelay.h"
#include "modules/effects/modulation/Chorus.h"
#include "modules/effects/modulation/Ensemble.h"
#include "modules/effects/modulation/Flanger.h"
#include "modules/effects/modulation/FrequencyShifter.h"
#include "modules/effects/modulation/MultiChorus.h"
#include "modules/effects/modulation/Phaser.h"
#include "modules/effects/modulation/RotarySpeaker.h"
#include "modules/effects/modulation/TalkBox.h"
#include "modules/effects/modulation/VintageChorus.h"
#include "modules/effects/modulation/VintageFilter.h"
#include "modules/effects/modulation/VintageFlanger.h"
#include "modules/effects/modulation/VintagePhaser.h"
#include "modules/effects/modulation/VintageTremolo.h"
#include "modules/effects/rhythm/AudioRecorder.h"
#include "modules/effects/rhythm/BeatCutter.h"
#include "modules/effects/rhythm/GrainCloud.h"
#include "modules/effects/rhythm/HalfTime.h"
#include "modules/effects/rhythm/Metronome.h"
#include "modules/effects/rhythm/Pumper.h"
#include "modules/effects/rhythm/Slicer.h"
#include "modules/effects/rhythm/Stutter.h"
#include "modules/effects/rhythm/TranceGate.h"
#include "modules/effects/spatial/DeEsser.h"
#include "modules/effects/spatial/StereoSurroundPan.h"
#include "modules/effects/spatial/StereoWidth.h"
#include "modules/effects/spatial/SurroundDownmix.h"
#include "modules/effects/spatial/SurroundPan.h"
#include "modules/effects/spatial/SurroundTester.h"
#include "modules/effects/dynamics/Compressor.h"
#include "modules/effects/dynamics/Dyn3Compressor.h"
#include "modules/effects/dynamics/Gate.h"
#include "modules/effects/dynamics/Maximizer.h"
#include "modules/effects/dynamics/SafetyLimiter.h"
#include "modules/effects/drive/AmpSimulator.h"
#include "modules/effects/drive/Decimator.h"
#include "modules/effects/drive/DiodeClip.h"
#include "modules/effects/drive/Distortion.h"
#include "modules/effects/drive/FuzzWah.h"
#include "modules/effects/drive/SaturationFilter.h"
#include "modules/effects/drive/TubeDrive.h"
#include "modules/effects/drive/Vinyl.h"
#include "modules/effects/pitch/AutoTune.h"
#include "modules/effects/pitch/PitchDetector.h"
#include "modules/effects/pitch/PitchShifter.h"
#include "modules/effects/pitch/TuningReference.h"
#include "modules/effects/pitch/VocalHarmonizer.h"
#include "modules/effects/spectral/AudioInput.h"
#include "modules/effects/spectral/Oscilloscope.h"
#include "modules/effects/spectral/Spectral.h"
#include "modules/effects/spectral/Vocoder.h"
#include "modules/effects/reverbs/ConvolutionLeslie.h"
#include "modules/effects/reverbs/EconomyReverb.h"
#include "modules/effects/reverbs/NonLinearReverb.h"
#include "modules/effects/reverbs/SpringReverb.h"
#include "modules/effects/reverbs/SurroundReverb.h"

namespace Rux::Vy {

namespace {

// One line per module, in registration order.
const EffectModuleRosterEntry kRoster[] = {
    {"ChannelRouter", createChannelRouter, ModuleKindEffect, 6, 6},
    {"StereoPanTrim", createStereoPanTrim, ModuleKindEffect, 8, 8},
    {"Enhancer", createEnhancer, ModuleKindEffect, 7, 7},
    {"VocalDoubler", createVocalDoubler, ModuleKindEffect, 7, 7},
    {"Transient", createTransient, ModuleKindEffect, 5, 10},
    {"ParametricEQ", createParametricEQ, ModuleKindEffect, 25, 25},
    {"ThreeBandEQ", createThreeBandEQ, ModuleKindEffect, 8, 8},
    {"KillEQ", createKillEQ, ModuleKindEffect, 10, 10},
    {"GraphicEQ", createGraphicEQ, ModuleKindEffect, 11, 11},
    {"SurroundParametricEQ", createSurroundParametricEQ, ModuleKindEffect, 25, 25},
    {"MultiChorus", createMultiChorus, ModuleKindEffect, 8, 8},
    {"TalkBox", createTalkBox, ModuleKindEffect, 11, 11},
    {"Flanger", createFlanger, ModuleKindEffect, 11, 11},
    {"FrequencyShifter", createFrequencyShifter, ModuleKindEffect, 4, 4},
    {"Chorus", createChorus, ModuleKindEffect, 7, 7},
    {"VintageChorus", createVintageChorus, ModuleKindEffect, 3, 4},
    {"VintageFlanger", createVintageFlanger, ModuleKindEffect, 5, 5},
    {"Phaser", createPhaser, ModuleKindEffect, 10, 10},
    {"VintageTremolo", createVintageTremolo, ModuleKindEffect, 6, 6},
    {"RotarySpeaker", createRotarySpeaker, ModuleKindEffect, 9, 12},
    {"VintageFilter", createVintageFilter, ModuleKindEffect, 11, 11},
    {"Ensemble", createEnsemble, ModuleKindEffect, 6, 6},
    {"VintagePhaser", createVintagePhaser, ModuleKindEffect, 7, 7},
    {"FinalDelay", createFinalDelay, ModuleKindEffect, 10, 10},
    {"Delay", createDelay, ModuleKindEffect, 9, 9},
    {"DynamicDelay", createDynamicDelay, ModuleKindEffect, 12, 12},
    {"DiffuserDelay", createDiffuserDelay, ModuleKindEffect, 5, 5},
    {"DiffusorDelayMKII", createDiffusorDelayMKII, ModuleKindEffect, 9, 9},
    {"MultiTapDelay", createMultiTapDelay, ModuleKindEffect, 28, 29},
    {"MultiTapSurround", createMultiTapSurround, ModuleKindEffect, 34, 35},
    {"FilterTapDelay", createFilterTapDelay, ModuleKindEffect, 78, 78},
    {"TapeDelay", createTapeDelay, ModuleKindEffect, 33, 34},
    {"Pumper", createPumper, ModuleKindEffect, 9, 9},
    {"Metronome", createMetronome, ModuleKindEffect, 7, 7},
    {"Slicer", createSlicer, ModuleKindEffect, 3, 3},
    {"Stutter", createStutter, ModuleKindEffect, 11, 11},
    {"HalfTime", createHalfTime, ModuleKindEffect, 10, 10},
    {"GrainCloud", createGrainCloud, ModuleKindEffect, 19, 19},
    {"TranceGate", createTranceGate, ModuleKindEffect, 13, 45},
    {"AudioRecorder", createAudioRecorder, ModuleKindEffect, 4, 4},
    {"BeatCutter", createBeatCutter, ModuleKindEffect, 18, 19},
    {"SurroundDownmix", createSurroundDownmix, ModuleKindEffect, 12, 12},
    {"SurroundPan", createSurroundPan, ModuleKindEffect, 12, 12},
    {"StereoSurroundPan", createStereoSurroundPan, ModuleKindEffect, 11, 11},
    {"StereoWidth", createStereoWidth, ModuleKindEffect, 8, 8},
    {"SurroundTester", createSurroundTester, ModuleKindEffect, 0, 0},
    {"DeEsser", createDeEsser, ModuleKindEffect, 4, 4},
    {"Compressor", createCompressor, ModuleKindEffect, 9, 12},
    {"Dyn3Compressor", createDyn3Compressor, ModuleKindEffect, 6, 6},
    {"Maximizer", createMaximizer, ModuleKindEffect, 6, 6},
    {"SafetyLimiter", createSafetyLimiter, ModuleKindEffect, 2, 2},
    {"Gate", createGate, ModuleKindEffect, 8, 8},
    {"AmpSimulator", createAmpSimulator, ModuleKindMidiEffect, 12, 24},
    {"TubeDrive", createTubeDrive, ModuleKindEffect, 4, 4},
    {"DiodeClip", createDiodeClip, ModuleKindEffect, 8, 8},
    {"Distortion", createDistortion, ModuleKindEffect, 9, 9},
    {"FuzzWah", createFuzzWah, ModuleKindEffect, 18, 18},
    {"Decimator", createDecimator, ModuleKindEffect, 16, 17},
    {"SaturationFilter", createSaturationFilter, ModuleKindEffect, 7, 7},
    {"Vinyl", createVinyl, ModuleKindEffect, 11, 11},
    {"PitchDetector", createPitchDetector, ModuleKindEffect, 1, 1},
    {"PitchShifter", createPitchShifter, ModuleKindEffect, 3, 3},
    {"AutoTune", createAutoTune, ModuleKindEffect, 6, 6},
    {"VocalHarmonizer", createVocalHarmonizer, ModuleKindEffect, 46, 46},
    {"TuningReference", createTuningReference, ModuleKindInstrument, 4, 4},
    {"Oscilloscope", createOscilloscope, ModuleKindEffect, 0, 0},
    {"AudioInput", createAudioInput, ModuleKindEffect, 1, 1},
    {"Spectral", createSpectral, ModuleKindEffect, 15, 15},
    {"Vocoder", createVocoder, ModuleKindEffect, 15, 15},
    {"MIDIVocoder", createMIDIVocoder, ModuleKindEffect, 15, 15},
    {"EconomyReverb", createEconomyReverb, ModuleKindEffect, 8, 8},
    {"NonLinearReverb", createNonLinearReverb, ModuleKindEffect, 9, 9},
    {"SpringReverb", createSpringReverb, ModuleKindEffect, 6, 6},
    {"SurroundReverb", createSurroundReverb, ModuleKindEffect, 8, 17},
    {"ConvolutionLeslie", createConvolutionLeslie, ModuleKindEffect, 1, 1},
};

} // namespace

// Returns the address of the static array itself, which lives for the whole program, so the
// pointer may be kept. The array has no end marker, so callers must read no more than the count it
// reports. The counts in a row must agree with the module's own table binding: Enhancer's 7 and 7
// and GraphicEQ's 11 and 11 match their bindParameterTable calls, so changing a module's table
// needs the same change in its row.
const EffectModuleRosterEntry* effectModuleRoster(int32_t* count) {
    // The count is optional: a null pointer skips the store and only the array comes back. The
    // length comes from sizeof at compile time, so adding or removing a row updates it with no
    // other edit.
    if (count) *count = static_cast<int32_t>(sizeof(kRoster) / sizeof(kRoster[0]));
    return kRoster;
}

} // namespace Rux::Vy

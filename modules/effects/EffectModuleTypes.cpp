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
    {"EconomyReverb", createEconomyReverb, ModuleKindEffect, 8, 8},
    {"NonLinearReverb", createNonLinearReverb, ModuleKindEffect, 9, 9},
    {"SpringReverb", createSpringReverb, ModuleKindEffect, 6, 6},
    {"SurroundReverb", createSurroundReverb, ModuleKindEffect, 8, 17},
    {"ConvolutionLeslie", createConvolutionLeslie, ModuleKindEffect, 1, 1},
};

} // namespace

const EffectModuleRosterEntry* effectModuleRoster(int32_t* count) {
    if (count) *count = static_cast<int32_t>(sizeof(kRoster) / sizeof(kRoster[0]));
    return kRoster;
}

void registerEffectModuleTypes() {
    for (const EffectModuleRosterEntry& e : kRoster) registerModuleType(e.name, e.create, e.kind);
}

} // namespace Rux::Vy

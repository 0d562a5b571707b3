/*
 * Registers the stereo delay module: three lists of values for its rows, one table of nine
 * parameter rows, a constructor that hands both time lists and the mix row to SyncedStereoDelay,
 * and a factory.
 */
#include "modules/effects/delays/Delay.h"

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"

namespace Rux::Vy {

namespace {

// Three modes, so the Mode row has three choices.
const zpParameterTypeString kDelayMode("Mono|Stereo|Cross");
// The Time row's free form, in whole milliseconds from 1 to 4000.
const zpParameterTypeDelayTime kDelayTimeMs("%.0f", "ms", 1.0f, 4000.0f);
// The Time row's synced form: 17 note values, the longest at the end.
const zpParameterTypeString kDelayTimeSynced("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4");

// Row numbers follow the array order, and kNumParameters sizes the table. The Sync row starts at
// 1.0, so the Time row begins with its synced list.
const ParameterInfo kDelayTable[Delay::kNumParameters] = {
    {0, "Mode", 0, 0.0f, "Mode", &kDelayMode, "", 2, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", &kDelayTimeSynced, "", 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Ratio", 0, 0.5f, "L/R Ratio", &zpTypes::Effects::leftRightRatio, "Balance of left and right delay times", 0,
     nullptr},
    {5, "Width", 0, 1.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

} // namespace

// The constructor passes both Time lists so the base can switch the Time row between them.
Delay::Delay(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : SyncedStereoDelay(parent, streamInfo, false, kMixRow, &kDelayTimeSynced, &kDelayTimeMs) {
    // Binds the table after the base is built; the same count is passed twice.
    bindParameterTable(kDelayTable, kNumParameters, kNumParameters);
}

// Factory called by the module registry.
zpDSP* createDelay(rux::Node* parent, zpStreamInfo* streamInfo) { return createModuleUnder<Delay>(parent, streamInfo); }

} // namespace Rux::Vy

/*
 * Defines the shared value types declared in the header, each with its display format, unit and
 * range; the dB types show "-Inf" at their lowest value.
 */
#include "modules/effects/kernels/EffectValueTypes.h"

namespace zpTypes::Effects {

const zpParameterTypeFloat widthPercent("%.0f", "%", 0.0f, 200.0f);
const zpParameterTypedB levelTo0dB("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const zpParameterTypedB levelTo12dB("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeCutBoost cutBoost("%+.1f", "dB", -20.0f, 20.0f);
const Rux::Vy::zpParameterTypeDelayRatio leftRightRatio("%.0f", nullptr, 0.0f, 1.0f);
const zpParameterTypeFloat phase("%+.0f", "deg", -180.0f, 180.0f);
const Rux::Vy::zpParameterTypeLfoRate lfoRate("%.2f", "Hz", 0.01f, 10.0f, 1.98f, 64.08f);
const zpParameterTypeExp lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zpParameterTypeExp highCut(nullptr, "Hz", 1000.0f, 20000.0f);
const zpParameterTypeFloat driveHeadroom("%+.1f", "dB", -30.0f, 0.0f);
// Both synced-rate rows use the same '|'-separated list of 16 note values, held as separate
// objects.
const zpParameterTypeString flangerSyncedRate("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
const zpParameterTypeString panSyncedRate("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");

} // namespace zpTypes::Effects

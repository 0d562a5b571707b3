#pragma once
// The value types that many effect tables share, built at load and never
// changed afterwards. Names declared as references are the engine's objects
// of the same range.

#include "framework/zpParameterType.h"
#include "framework/zpParameterTypes.h"

namespace zpTypes::Effects {

inline const zpParameterTypeOnOff& onOff = zpTypes::onOff;            // 0 or 1
inline const zpParameterTypePercent& percent = zpTypes::percent;      // 0..100 %
inline const zpParameterTypeBiPercent& biPercent = zpTypes::biPercent;  // -100..+100 %
extern const zpParameterTypeFloat widthPercent;       // 0..200 %
extern const zpParameterTypedB levelTo0dB;            // -100..0 dB
extern const zpParameterTypedB levelTo12dB;           // -100..+12 dB
extern const zpParameterTypeCutBoost cutBoost;        // -20..+20 dB
extern const Rux::Vy::zpParameterTypeDelayRatio leftRightRatio;
extern const zpParameterTypeFloat phase;              // -180..+180 deg
inline const zpParameterTypePan& pan = zpTypes::VyPatch::pan;  // "LCR", span 200
extern const Rux::Vy::zpParameterTypeLfoRate lfoRate;  // 0.01..10 Hz
extern const zpParameterTypeExp lowCut;               // 20..1000 Hz
extern const zpParameterTypeExp highCut;              // 1000..20000 Hz
inline const zpParameterTypePercent& grooveDepth = zpTypes::percent;
extern const zpParameterTypeFloat driveHeadroom;      // -30..0 dB
extern const zpParameterTypeString flangerSyncedRate;  // 16 note values
// The Rate row of the surround panners while Sync is on: 16 note values.
extern const zpParameterTypeString panSyncedRate;

} // namespace zpTypes::Effects

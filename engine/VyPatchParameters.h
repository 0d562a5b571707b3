#pragma once
// The patch's 129 parameters: indices and the shared default table.
//
// Indices 0..72 are the public part parameters (they can carry Relative
// assignments); 73..128 are patch-wide settings and data. The shared table is
// never written after load: it carries the patch's Mod1Rate default itself,
// and the rows whose value type changes at run time (Smart Knobs, LFO rates
// and depths) are answered from rows that each patch keeps of its own.

#include <cstdint>

#include "framework/ParameterInfo.h"
#include "framework/ruxTypes.h"

namespace Rux::Vy {

namespace PatchParam {
inline constexpr int32_t Mute = 0;
inline constexpr int32_t Solo = 1;
inline constexpr int32_t LevelTrim = 2;
inline constexpr int32_t Level = 3;
inline constexpr int32_t Pan = 4;
inline constexpr int32_t OutputBus = 5;
inline constexpr int32_t Send1On = 6;       // SendkOn = 6 + 3k, SendkPre = 7 + 3k, SendkLevel = 8 + 3k
inline constexpr int32_t Send4Level = 17;
inline constexpr int32_t PartSends = 18;
inline constexpr int32_t PartOutputs = 19;
inline constexpr int32_t MidiChannel = 20;
inline constexpr int32_t MidiBus = 21;
inline constexpr int32_t Octave = 22;
inline constexpr int32_t Transpose = 23;
inline constexpr int32_t LiveTranspose = 24;
inline constexpr int32_t FineTune = 25;
inline constexpr int32_t BendRangeUp = 26;
inline constexpr int32_t BendRangeDown = 27;
inline constexpr int32_t KeyLow = 28;
inline constexpr int32_t KeyLowFade = 29;
inline constexpr int32_t KeyHigh = 30;
inline constexpr int32_t KeyHighFade = 31;
inline constexpr int32_t VelLow = 32;
inline constexpr int32_t VelLowFade = 33;
inline constexpr int32_t VelHigh = 34;
inline constexpr int32_t VelHighFade = 35;
inline constexpr int32_t MonoMode = 36;
inline constexpr int32_t GlideMode = 37;
inline constexpr int32_t GlideTime = 38;
inline constexpr int32_t MaxPoly = 39;
inline constexpr int32_t Priority = 40;
inline constexpr int32_t Edit1 = 41;        // Edit1..Edit6 = 41..46
inline constexpr int32_t Edit6 = 46;
inline constexpr int32_t Mod1On = 47;       // LFO1 47..59, LFO2 60..72 (same order)
inline constexpr int32_t Mod1Sync = 49;
inline constexpr int32_t Mod1Rate = 50;
inline constexpr int32_t Mod1RandomStart = 56;
inline constexpr int32_t Mod1Source = 57;
inline constexpr int32_t Mod1Dest = 58;
inline constexpr int32_t Mod1Depth = 59;
inline constexpr int32_t Mod2On = 60;
inline constexpr int32_t Mod2Sync = 62;
inline constexpr int32_t Mod2Rate = 63;
inline constexpr int32_t Mod2RandomStart = 69;
inline constexpr int32_t Mod2Source = 70;
inline constexpr int32_t Mod2Dest = 71;
inline constexpr int32_t Mod2Depth = 72;
inline constexpr int32_t MasterVolume = 73;
inline constexpr int32_t MasterTranspose = 74;
inline constexpr int32_t MasterFineTune = 75;
inline constexpr int32_t AutomationChannel = 76;
inline constexpr int32_t SendAllCCsToParts = 77;
inline constexpr int32_t KeyswitchStartNote = 78;
inline constexpr int32_t KeyswitchMidiEnable = 79;
inline constexpr int32_t CurrentKeyswitch = 80;
inline constexpr int32_t SoloSafe = 81;
inline constexpr int32_t AuxEffectPatch = 82;
inline constexpr int32_t AuxMasterSend = 83;
inline constexpr int32_t BypassAllFX = 84;
inline constexpr int32_t Disabled = 85;
inline constexpr int32_t SoloActive = 86;
inline constexpr int32_t Edit1Display = 87;  // Edit1Display..Edit6Display = 87..92
inline constexpr int32_t MuteGroup1Poly = 93; // MuteGroup1Poly..MuteGroup8Poly = 93..100
inline constexpr int32_t Mod1Name = 101;
inline constexpr int32_t Mod1Data = 102;
inline constexpr int32_t Mod2Name = 103;
inline constexpr int32_t Mod2Data = 104;
inline constexpr int32_t Comment = 105;
inline constexpr int32_t Keywords = 106;
inline constexpr int32_t Author = 107;
inline constexpr int32_t Name = 108;
inline constexpr int32_t MetaData = 109;
inline constexpr int32_t LogoBitmap = 110;
inline constexpr int32_t UiRef = 111;
inline constexpr int32_t UiGroup = 112;
inline constexpr int32_t SFFiltMode = 113;
inline constexpr int32_t SFPartParamTable = 128;

inline constexpr int32_t Count = 129;
inline constexpr int32_t PublicCount = 73;
} // namespace PatchParam

// Group of the text rows.
inline constexpr int32_t kTextGroup = rux::fourCC("text");
// Group of the parameters whose own value a Smart Knob shows as a percentage.
inline constexpr int32_t kOffsetGroup = rux::fourCC("offs");

// The shared, read-only rows (129).
const ParameterInfo* patchParameterTable();

// The default of Mod1Rate (LFO2's rate keeps 0.5).
inline constexpr float kPatchMod1RateDefault = 0.8004f;

} // namespace Rux::Vy

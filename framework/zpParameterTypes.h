#pragma once
// The static value-type objects of the engine's and the modules' parameter
// tables, one sub-namespace per module. Each object is built at load and never
// changes afterwards; parameter rows point to them. A name stands for the
// keys listed in its comment. Names declared as references are the same
// object as the one they refer to.

#include "framework/zpParameterType.h"

namespace zpTypes {

// Shared by every on/off row (steps 0..1), the patch's Mute and the part
// switch records 'mute' and 'solo'.
extern const zpParameterTypeOnOff onOff;
// "%.0f", "%", 0..100.
extern const zpParameterTypePercent percent;
// "%+.0f", "%", -100..100.
extern const zpParameterTypeBiPercent biPercent;

namespace VyInstance {
extern const zpParameterTypedB masterVolume;
extern const zpParameterTypeFloat masterFineTune;
extern const zpParameterTypeInt masterTranspose;
extern const zpParameterTypeInt maxPolyphony;
inline const zpParameterTypeOnOff& bypassAllFX = onOff;
extern const zpParameterTypeInt knobDefaultCC;       // Knob1DefaultCC .. Knob6DefaultCC
extern const zpParameterTypeNote keyswitchStart;     // KeyswitchStart, KeyswitchDrums
extern const zpParameterTypeString octaveDisplay;
extern const zpParameterTypeFloat maxCPUUsage;
} // namespace VyInstance

namespace VyPatch {
// Mute, Solo, Send1On..Send4On, Send1Pre..Send4Pre, PartSends, PartOutputs,
// Mod1On, Mod1Sync, Mod2On, Mod2Sync, SendAllCCsToParts, KeyswitchMidiEnable,
// SoloSafe, BypassAllFX, Disabled
inline const zpParameterTypeOnOff& mute = onOff;
extern const zpParameterTypedB levelTrim;            // LevelTrim, MasterVolume
extern const zpParameterTypedB level;                // Level, AuxMasterSend
extern const zpParameterTypePan pan;
extern const zpParameterTypeString outputBus;
extern const zpParameterTypeOff123 midiChannel;
extern const zpParameterTypeString midiBus;
extern const zpParameterTypeFloat fineTune;          // FineTune, MasterFineTune
extern const zpParameterTypeString liveTranspose;
extern const zpParameterTypeInt bendRange;           // BendRangeUp, BendRangeDown
extern const zpParameterTypeNote keyLow;             // KeyLow, KeyHigh, KeyswitchStartNote
extern const zpParameterTypeInt keyLowFade;          // KeyLowFade, KeyHighFade, VelLowFade, VelHighFade
extern const zpParameterTypeInt velLow;              // VelLow, VelHigh
extern const zpParameterTypeString monoMode;
extern const zpParameterTypeString glideMode;
extern const zpParameterTypePower glideTime;
extern const zpParameterTypeOff123 maxPoly;
extern const zpParameterTypeString priority;
extern const zpParameterTypeString mod1Trig;         // Mod1Trig, Mod2Trig
extern const Rux::Vy::zpParameterTypeLfoRate mod1Delay;  // Mod1Delay, Mod1Fade, Mod2Delay, Mod2Fade
extern const zpParameterTypeString mod1Dest;         // Mod1Dest, Mod2Dest
extern const zpParameterTypeInt masterTranspose;
extern const zpParameterTypeInt currentKeyswitch;
extern const zpParameterTypeString automationChannel;
extern const zpParameterTypeString auxEffectPatch;
extern const zpParameterTypeString editDisplay;      // Edit1Display .. Edit6Display
extern const zpParameterTypeInt muteGroupPoly;       // MuteGroup1Poly .. MuteGroup8Poly
extern const zpParameterTypeString uiGroup;
extern const zpParameterTypeString sfFiltMode;
} // namespace VyPatch

namespace FilterGroup {
// Filtering, Active1..Active3, Send1On..Send4On, Send1Pre..Send4Pre
inline const zpParameterTypeOnOff& filtering = onOff;
inline const zpParameterTypeFloat& fineTune = VyPatch::fineTune;
inline const zpParameterTypedB& level = VyPatch::levelTrim;
inline const zpParameterTypePan& pan = VyPatch::pan;
extern const zpParameterTypeString outputBus;
} // namespace FilterGroup

namespace VySynth {
// MidiMute, DelaySync, PitchBend, FilterEnvInvert, FiltEnvOn, FiltSync, AmpSync,
// Redamper, OneShot, Mod3On, Mod3Sync, Mod4On, Mod4Sync
inline const zpParameterTypeOnOff& midiMute = onOff;
inline const zpParameterTypedB& level = VyPatch::levelTrim;
inline const zpParameterTypePan& pan = VyPatch::pan;
// KeyLow, KeyHigh, FilterRootKey, OneShotAbove
inline const zpParameterTypeNote& keyLow = VyPatch::keyLow;
inline const zpParameterTypeInt& velLow = VyPatch::velLow;          // VelLow, VelHigh
inline const zpParameterTypeInt& keyLowFade = VyPatch::keyLowFade;  // the four fades
inline const zpParameterTypeString& mod3Trig = VyPatch::mod1Trig;   // Mod3Trig, Mod4Trig
// Mod3Delay, Mod3Fade, Mod4Delay, Mod4Fade
inline const Rux::Vy::zpParameterTypeLfoRate& mod3Delay = VyPatch::mod1Delay;
} // namespace VySynth

namespace Sampler {
extern const zpParameterTypeString modDest;  // modulation destinations
} // namespace Sampler

namespace AudioInputSynth {
extern const zpParameterTypeInt pitch;
extern const zpParameterTypeFloat fine;
extern const zpParameterTypeInt polyphony;
extern const zpParameterTypeString input;
extern const zpParameterTypeString mode;
inline const zpParameterTypePercent& sustain = percent;  // Sustain, VelSens
extern const zpParameterTypeSquared hold;
extern const zpParameterTypedB thru;                     // Thru, Level
} // namespace AudioInputSynth

namespace DiffuserDelay {
extern const zpParameterTypeString delay;
inline const zpParameterTypePercent& mix = percent;  // Mix, Fdbk, HiDamp, Diffusion
} // namespace DiffuserDelay

namespace DravoDelay {
inline const zpParameterTypeOnOff& mode = onOff;  // Mode, Sync
} // namespace DravoDelay

namespace ElectricPianoModel {
// PickupKeytrack, VeloToLevel, VeloToCharacter, DecayKeytrack, AttackVelo,
// BellKey2Tune, NoiseRand, NoiseFreqKeytrack, TremoloDepth
inline const zpParameterTypePercent& pickupKeytrack = percent;
inline const zpParameterTypeBiPercent& bellPUMix = biPercent;  // BellPUMix, BellKeytrack
extern const zpParameterTypeExp tremoloRate;
extern const zpParameterTypeString tremoloMode;
// PickupOn, BellOn, NoiseOn, TremoloOn, TremoloSync
inline const zpParameterTypeOnOff& pickupOn = onOff;
extern const zpParameterTypeInt bellTune;
extern const zpParameterTypeSec decay;
extern const zpParameterTypeSec release;
extern const zpParameterTypeSec bellDecay;
extern const zpParameterTypeSec noiseDecay;
extern const zpParameterTypeSec attackMode;
extern const zpParameterTypedB bellMix;  // BellMix, NoiseMix
extern const zpParameterTypeInt noiseAttack;
extern const zpParameterTypeInt polyphony;
extern const zpParameterTypeExp noiseFreq;
extern const zpParameterTypeFloat pickupDistance;
extern const zpParameterTypeFloat pickupHeight;
} // namespace ElectricPianoModel

namespace Gate {
extern const zpParameterTypeFloat thresh;
extern const zpParameterTypeExp attack;
extern const zpParameterTypeExp hold;  // Hold, Release
extern const zpParameterTypeExp lowpass;
extern const zpParameterTypeExp highpass;
} // namespace Gate

namespace GrainCloud {
extern const zpParameterTypeExp rate;
extern const zpParameterTypeSquared length;
extern const zpParameterTypeString direction;
extern const zpParameterTypeFloat pitch;
extern const zpParameterTypeSquared randomPitch;
extern const zpParameterTypeString pitchQuantize;
extern const zpParameterTypeSquared delay;        // Delay, FeedbackDelay
extern const zpParameterTypeSquared randomDelay;  // RandomDelay, AltDelay
} // namespace GrainCloud

namespace GraphicEQ {
// Band31, Band63, Band125, Band250, Band500, Band1k, Band2k, Band4k, Band8k, Band16k
extern const zpParameterTypeCutBoost band;
extern const zpParameterTypeCutBoost output;
} // namespace GraphicEQ

namespace Harmonizer {
extern const zpParameterTypedB thru;
extern const zpParameterTypeString mode;
inline const zpParameterTypeOnOff& poly = onOff;
extern const zpParameterTypeFloat formant;
inline const zpParameterTypePercent& keyFormant = percent;  // KeyFormant, Test
} // namespace Harmonizer

namespace Maximizer {
extern const zpParameterTypeFloat threshold;
extern const zpParameterTypeFloat ceiling;
extern const zpParameterTypeSquared lookAhead;
extern const zpParameterTypeExp release;
} // namespace Maximizer

namespace Metronome {
extern const zpParameterTypeExp pitch;
extern const zpParameterTypeOff123 outputBus;
} // namespace Metronome

namespace MidiTransformer {
extern const zpParameterTypeString input;  // Input, Output
extern const zpParameterTypeSquared smooth;
extern const zpParameterTypeString convert;
inline const zpParameterTypePercent& random = percent;  // Random, X0, Y0 .. X3, Y3
} // namespace MidiTransformer

namespace MultiTapDelay {
extern const zpParameterTypeString preset;
extern const zpParameterTypeString from;
extern const zpParameterTypeString to;
} // namespace MultiTapDelay

namespace PhysicalModel {
inline const zpParameterTypePercent& formant = percent;  // Formant, Damping, Inharmonic
} // namespace PhysicalModel

namespace PitchShifter {
extern const zpParameterTypeString mode;
extern const zpParameterTypeFloat shift;
} // namespace PitchShifter

namespace PolyArp {
extern const zpParameterTypeString rate;
// Active, PolyMode, Add2..Add7, AddOctave1..AddOctave3
inline const zpParameterTypeOnOff& active = onOff;
extern const zpParameterTypeString mode;
extern const zpParameterTypeString resetEvery;
extern const zpParameterTypeString accentEvery;  // AccentEvery, BreakEvery, CombineEvery
extern const zpParameterTypeString scale;
inline const zpParameterTypePercent& swing = percent;  // Swing, Gate
} // namespace PolyArp

namespace Preview {
extern const zpParameterTypeString play;
extern const zpParameterTypeInt pitch;
extern const zpParameterTypedB level;
inline const zpParameterTypeOnOff& sync = onOff;  // Sync, Duck
extern const zpParameterTypeInt out;
} // namespace Preview

namespace SafetyLimiter {
extern const zpParameterTypeExp attack;
extern const zpParameterTypeExp release;
} // namespace SafetyLimiter

namespace Slicer {
extern const zpParameterTypeString stepLength;
extern const zpParameterTypeString pattern;
} // namespace Slicer

namespace StereoPanTrim {
extern const zpParameterTypeString phase;  // PhaseLL, PhaseLR, PhaseRL, PhaseRR
} // namespace StereoPanTrim

namespace SustainResonance {
extern const zpParameterTypeExp timeToLevel;
extern const zpParameterTypeExp timeToVelocity;
inline const zpParameterTypePercent& timeKeytrack = percent;  // TimeKeytrack, SlowDelay, SlowDecay
} // namespace SustainResonance

namespace TalkBox {
extern const zpParameterTypeFloat formant;
} // namespace TalkBox

namespace TestSynth {
extern const zpParameterTypedB level;
} // namespace TestSynth

namespace TonewheelOrgan {
extern const zpParameterTypeInt drawbar;  // Drawbar1 .. Drawbar9
inline const zpParameterTypePercent& leakage = percent;
inline const zpParameterTypeOnOff& keyClick = onOff;
} // namespace TonewheelOrgan

namespace Transient {
extern const zpParameterTypeExp fastEnv;  // FastEnv, SlowEnv, Smooth
extern const zpParameterTypeFloat hpFilterCutoff;
extern const zpParameterTypeCutBoost output;
} // namespace Transient

namespace VintageBassline {
inline const zpParameterTypeBiPercent& wave = biPercent;  // Wave, AccentDecay
// Sub, Reso, EnvMod, Decay, AccentLevel, Drive
inline const zpParameterTypePercent& sub = percent;
inline const zpParameterTypeOnOff& invert = onOff;
extern const zpParameterTypedB level;
extern const zpParameterTypeString driveType;
extern const zpParameterTypeExp glide;
extern const zpParameterTypeExp cutoff;
} // namespace VintageBassline

namespace VintagePhaser {
extern const zpParameterTypeExp rate;
} // namespace VintagePhaser

namespace Vinyl {
extern const zpParameterTypeExp freq;
extern const zpParameterTypeExp tone;
extern const zpParameterTypeExp hold;  // Hold, Release
} // namespace Vinyl

namespace Vocoder {
extern const zpParameterTypeString modulator;
extern const zpParameterTypeString mode;
} // namespace Vocoder

} // namespace zpTypes

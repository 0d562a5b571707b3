// The drum synthesizer's parameter table, value types and Instrument and
// Model lists.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/zpParameterTypes.h"
#include "modules/synths/drum/DrumSynth.h"

namespace Rux::Vy {

namespace {

// "Off" below 0.001, else the exponential milliseconds.
class DrumGlideType : public zpParameterTypeExp {
public:
    // Exponential type spanning 1 to 2000 ms with whole-millisecond text; the two overrides only
    // change what is shown for values below 0.001, so the value mapping itself stays the base
    // class's.
    DrumGlideType() : zpParameterTypeExp("%.0f", "ms", 1.0f, 2000.0f) {}
    // Below the 0.001 threshold the text is the word Off instead of a number; snprintf truncates
    // to fit and terminates the buffer, and a zero size skips writing entirely.
    void getValueText(char* buffer, size_t size, float x) const override {
        if (x < 0.001f) {
            if (size) std::snprintf(buffer, size, "Off");
            return;
        }
        // Values at or above 0.001 reuse the base class output unchanged, so they print as whole
        // milliseconds through the %.0f pattern.
        zpParameterTypeExp::getValueText(buffer, size, x);
    }
    // Uses the same 0.001 threshold as getValueText so that Off is never followed by an ms unit;
    // the two checks must stay in step, or the display would read Off ms, or a number with no
    // unit.
    void getUnitText(char* buffer, size_t size, float x) const override {
        if (x < 0.001f) {
            // The size guard keeps an empty caller buffer from being written at index 0.
            if (size) buffer[0] = '\0';
            return;
        }
        zpParameterTypeExp::getUnitText(buffer, size, x);
    }
};

// Eight instrument names whose order is the instrument index used by drumInstrumentName; it must
// match the row order of drumModelTypes, so index 0 Kick pairs with the first model list and index
// 7 Percussion with the last.
const zpParameterTypeString drumInstrumentType("Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion");
// Model lists; the names are the content folder's file names.
const zpParameterTypeString drumModelTypes[kDrumInstrumentCount] = {
    zpParameterTypeString("Hybrid|Trancy|Vintage|Classic|Hard 1|Hard 2|Clipped|Driven|Realish A|Realish B"),
    zpParameterTypeString("Vintage|Classic|Realish|Ringy|Comp A|Comp B|Bandpass"),
    zpParameterTypeString("Noisy|Clappy|Clicky"),
    zpParameterTypeString("Vintage|Noisy|Classic|Classic 2|Electric|Complex|Bandpass"),
    zpParameterTypeString("Classic|Vintage|Complex|Bandpass"),
    zpParameterTypeString("Vintage|Classic|Noisy|Complex|Bandpass"),
    zpParameterTypeString("Classic|Realish|Vintage|Pitchy"),
    zpParameterTypeString("Rim Shot|Stick|Rim|Cowbell|Clave|Conga Hi|Conga|Bongo|Tambourine|Shaker|Darbuka|Timpani|Tabla|FM-Synth"),
};
// Nine choices: index 0 is None, then Param 1 through Param 8 sit at indices 1 to 8; Velo2Target
// is the only table row that uses this type.
const zpParameterTypeString drumVeloTargetType("None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8");
// Single shared instance of the glide type above; GlideTime is its only user in the table.
const DrumGlideType drumGlideType;
// Level scale from -100 to +12 dB used by KLevel, MGnLevel, MGn2Level, MSm1Level to MSm3Level and
// MK9Level, while the other layer levels are plain percents; values print with a forced sign and
// one decimal, for example +3.5, and the extra -Inf string is handed to zpParameterTypedB along
// with the range.
const zpParameterTypedB drumLevelType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
// Linear 0 to 500 ms hold shared by KHold, MKtHold, MGnHold, MKt2Hold, MGn2Hold, the three MSm
// holds and MK9Hold, so changing this range changes all nine rows at once.
const zpParameterTypeFloat drumHoldType("%.0f", "ms", 0.0f, 500.0f);
// Narrow 30 to 80 Hz body range used by both KFreq and MK9Freq; both rows default to 0.3 on it.
const zpParameterTypeFloat drumBodyFreqType("%.0f", "Hz", 30.0f, 80.0f);
// Exponential 80 Hz to 14 kHz start pitch for KStartFreq and MK9StartFreq, both defaulting to 1.0,
// the top of the table's 0 to 1 default scale.
const zpParameterTypeExp drumStartFreqType("%.0f", "Hz", 80.0f, 14000.0f);
// Linear 0 to 100 ms, used only by KRumbleFadeIn.
const zpParameterTypeFloat drumRumbleFadeType("%.0f", "ms", 0.0f, 100.0f);
// Linear 0 to 50 ms, used only by KStartDec.
const zpParameterTypeFloat drumStartDecType("%.0f", "ms", 0.0f, 50.0f);
// Base modal frequency range, 30 to 1000 Hz, referenced by MKtFreq and MKt2Freq.
const zpParameterTypeFloat drumModalFreqType("%.0f", "Hz", 30.0f, 1000.0f);
// Exactly ten times the base range, 300 to 10000 Hz; no table row points here, and
// drumModalFrequencyType(true) is the only way it is handed out.
const zpParameterTypeFloat drumModalFreqX10Type("%.0f", "Hz", 300.0f, 10000.0f);
// Two decimals because the whole span is only 0 to 10 ms; used by MKtAttack and MKt2Attack.
const zpParameterTypeFloat drumModalAttackType("%.2f", "ms", 0.0f, 10.0f);
// Two spectra, Kettle and Conga, chosen by MKtSpectrum and MKt2Spectrum.
const zpParameterTypeString drumSpectrumType("Kettle|Conga");
// Exponential ratio from 0.125 to 100 shown with the unit *Freq and three decimals, so the
// smallest ratio prints in full as 0.125; shared by the four FM modulator frequency rows, two in
// each modal layer.
const zpParameterTypeExp drumModRatioType("%.3f", "*Freq", 0.125f, 100.0f);
// Exponential grain rate from 2 to 1000 Hz for MGnGrainSpeed and MGn2GrainSpeed, both defaulting
// to 1.0, the top of the scale.
const zpParameterTypeExp drumGrainRateType("%.2f", "Hz", 2.0f, 1000.0f);
// Six band sets; the first three carry descriptive names and the last three are labelled by
// number.
const zpParameterTypeString drumBandSetType("Noise|Open|Ride|4|5|6");
// Linear 0 to 200 ms for MGnStart and MGn2Start.
const zpParameterTypeFloat drumNoiseStartType("%.0f", "ms", 0.0f, 200.0f);
// Six bandpass variants chosen by MGnBandpass and MGn2Bandpass, both defaulting to 0.0.
const zpParameterTypeString drumBandpassType("24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix");
// Three grain modes; both noise layers' GrainMode rows default to 1.0.
const zpParameterTypeString drumGrainModeType("Count|Env-Rand|Env");
// Sample picker for the three MSm layers: seven named cymbal and crash recordings followed by
// entries numbered 8 to 15.
const zpParameterTypeString drumSampleChoiceType("Cym 1|Cym 2|Cym 3|Cym 4|Cym 5|Crash L|Crash R|8|9|10|11|12|13|14|15|");
// Exponential fade-in from 0.1 to 500 ms for the three MSm FadeIn rows; DrumSampleLayer::start
// treats a fadeInMs of zero or below as no fade at all.
const zpParameterTypeExp drumFadeInType("%.1f", "ms", 0.1f, 500.0f);
// Three treatments, Normal, Clip and Swing, for the three MSm Clip rows.
const zpParameterTypeString drumClipType("Normal|Clip|Swing");
// Four low-pass modes for the MSm ClipLPMode rows, all defaulting to 1.0.
const zpParameterTypeString drumClipModeType("24|18|12|LIN-DEC");
// MRmFreq1's 100 to 4000 Hz range; that row's default of 0.0305 is a position near the bottom of
// this scale, not a frequency in Hz.
const zpParameterTypeFloat drumToneFreqType("%.0f", "Hz", 100.0f, 4000.0f);
// Unitless 1 to 20 factor used by MRmFreq2 and MRmFreq3, shown with two decimals and an empty unit
// string, whereas MRmFreq1 uses the Hz type above.
const zpParameterTypeFloat drumToneRatioType("%.2f", "", 1.0f, 20.0f);
// Attack in microseconds, 0 to 5000 us, used only by MK9NoiseAtt.
const zpParameterTypeFloat drumNoiseAttackType("%.0f", "us", 0.0f, 5000.0f);
// Four modes for MK9NineMode, whose default is 1.0.
const zpParameterTypeString drumNineModeType("Soft Old|Soft|Tight|Tight Old");

// Master table with one row per parameter. The first field equals the row's array position,
// running 0 to 280, so inserting or removing a row shifts the index of every later row and of
// anything stored by index. The third field groups rows, rising from 0 for the shared rows to 10
// for the MK9 rows. Defaults sit on a 0 to 1 scale, not in display units: KStartFreq defaults to
// 1.0 though its type spans 80 to 14000 Hz. The Model row always points at the Kick list;
// drumModelListType supplies the other instruments' lists.
const ParameterInfo kDrumSynthTable[kDrumParameterCount] = {
    {0, "Instrument", 0, 0.0f, "Instrument", &drumInstrumentType, "", 0, nullptr},
    {1, "Model", 0, 0.0f, "Model", &drumModelTypes[0], "", 0, nullptr},
    {2, "Volume", 0, 0.7f, "Volume", &zpTypes::percent, "", 0, nullptr},
    {3, "Velo", 0, 1.0f, "Velo", &zpTypes::percent, "", 0, nullptr},
    {4, "Velo2", 0, 0.5f, "Velo2", &zpTypes::biPercent, "", 0, nullptr},
    {5, "Velo2Target", 0, 0.0f, "Velo2Target", &drumVeloTargetType, "", 0, nullptr},
    {6, "Oneshot", 0, 1.0f, "Oneshot", &zpTypes::onOff, "", 0, nullptr},
    {7, "GlideTime", 0, 0.3f, "GlideTime", &drumGlideType, "", 0, nullptr},
    {8, "Macro1", 0, 0.5f, "Macro1", &zpTypes::percent, "", 0, nullptr},
    {9, "Macro2", 0, 0.5f, "Macro2", &zpTypes::percent, "", 0, nullptr},
    {10, "Macro3", 0, 0.5f, "Macro3", &zpTypes::percent, "", 0, nullptr},
    {11, "Macro4", 0, 0.5f, "Macro4", &zpTypes::percent, "", 0, nullptr},
    {12, "Macro5", 0, 0.5f, "Macro5", &zpTypes::percent, "", 0, nullptr},
    {13, "Macro6", 0, 0.5f, "Macro6", &zpTypes::percent, "", 0, nullptr},
    {14, "Macro7", 0, 0.5f, "Macro7", &zpTypes::percent, "", 0, nullptr},
    {15, "Macro8", 0, 0.5f, "Macro8", &zpTypes::percent, "", 0, nullptr},
    {16, "KOn", 1, 1.0f, "Kick On", &zpTypes::onOff, "", 0, nullptr},
    {17, "KLevel", 1, 0.7f, "Kick Level", &drumLevelType, "", 0, nullptr},
    {18, "KHold", 1, 0.25f, "Kick Hold", &drumHoldType, "", 0, nullptr},
    {19, "KDecay", 1, 0.5f, "Kick Decay", &zpTypes::percent, "", 0, nullptr},
    {20, "KClick", 1, 0.0f, "KClick", &zpTypes::percent, "", 0, nullptr},
    {21, "KFreq", 1, 0.3f, "Kick Freq", &drumBodyFreqType, "", 0, nullptr},
    {22, "KStartFreq", 1, 1.0f, "Kick Start Pitch", &drumStartFreqType, "", 0, nullptr},
    {23, "KPitchSpeed", 1, 0.5f, "Kick Pitch Speed", &zpTypes::percent, "", 0, nullptr},
    {24, "KPitchSpeedTweak", 1, 1.0f, "KPitchSpeedTweak", &zpTypes::percent, "", 0, nullptr},
    {25, "KAttack", 1, 0.6f, "Kick Attach", &zpTypes::percent, "", 0, nullptr},
    {26, "KPunch", 1, 0.7f, "Kick Punch", &zpTypes::percent, "", 0, nullptr},
    {27, "KRumble", 1, 0.0f, "Kick Rumble", &zpTypes::percent, "", 0, nullptr},
    {28, "KDist", 1, 0.0f, "Kick Dist", &zpTypes::percent, "", 0, nullptr},
    {29, "KDistType", 1, 0.0f, "Kick Dist Alt", &zpTypes::onOff, "", 0, nullptr},
    {30, "KHarm", 1, 0.0f, "Kick Harm", &zpTypes::percent, "", 0, nullptr},
    {31, "KHarmTrack", 1, 0.0f, "Kick Harm Track", &zpTypes::onOff, "", 0, nullptr},
    {32, "KHarmDecay", 1, 0.3f, "Kick Harm Decay", &zpTypes::percent, "", 0, nullptr},
    {33, "KClickNoizLev", 1, 0.5f, "Kick Click-Noize Level", &zpTypes::percent, "", 0, nullptr},
    {34, "KClickNoizStyle", 1, 1.0f, "Kick Click-Noize Style", &zpTypes::percent, "", 0, nullptr},
    {35, "KClickNoizFilt", 1, 0.9f, "Kick Click-Noize Colour", &zpTypes::percent, "", 0, nullptr},
    {36, "KClickNoizDec", 1, 0.2f, "Kick Click-Noize Decay", &zpTypes::percent, "", 0, nullptr},
    {37, "KClickNoizFiltDec", 1, 0.5f, "Kick Click-Noize Filter Decay", &zpTypes::percent, "", 0, nullptr},
    {38, "KClickNoizPitch", 1, 0.5f, "Kick Click-Noize Tune", &zpTypes::percent, "", 0, nullptr},
    {39, "KHarm05", 1, 0.0f, "KHarm05", &zpTypes::percent, "", 0, nullptr},
    {40, "KRumbleFadeIn", 1, 0.0f, "KRumbleFadeIn", &drumRumbleFadeType, "", 0, nullptr},
    {41, "KStartDec", 1, 0.0f, "KStartDec", &drumStartDecType, "", 0, nullptr},
    {42, "KReserved4", 1, 0.5f, "KReserved4", &zpTypes::percent, "", 0, nullptr},
    {43, "KReserved5", 1, 1.0f, "KReserved5", &zpTypes::percent, "", 0, nullptr},
    {44, "MKtOn", 1, 0.0f, "MKtOn", &zpTypes::onOff, "", 0, nullptr},
    {45, "MKtLevel", 2, 0.5f, "MKtLevel", &zpTypes::percent, "", 0, nullptr},
    {46, "MKtFreq", 2, 0.1f, "MKtFreq", &drumModalFreqType, "", 0, nullptr},
    {47, "MKtFreqX10", 2, 0.0f, "MKtFreqX10", &zpTypes::onOff, "", 0, nullptr},
    {48, "MKtDecay", 2, 0.45f, "MKtDecay", &zpTypes::percent, "", 0, nullptr},
    {49, "MKtRelease", 2, 0.5f, "MKtRelease", &zpTypes::percent, "", 0, nullptr},
    {50, "MKtAttack", 2, 0.5f, "MKtAttack", &drumModalAttackType, "", 0, nullptr},
    {51, "MKtSpike", 2, 0.0f, "MKtSpike", &zpTypes::percent, "", 0, nullptr},
    {52, "MKtSpikeDecay", 2, 0.2f, "MKtSpikeDecay", &zpTypes::percent, "", 0, nullptr},
    {53, "MKtHarmLevel", 2, 0.8f, "MKtHarmLevel", &zpTypes::percent, "", 0, nullptr},
    {54, "MKtHarmDamp", 2, 0.7f, "MKtHarmDecay", &zpTypes::percent, "", 0, nullptr},
    {55, "MKtHarmHigh", 2, 0.7f, "MKtHarmHigh", &zpTypes::percent, "", 0, nullptr},
    {56, "MKtHarmWidth", 2, 0.5f, "MKtHarmWidth", &zpTypes::percent, "", 0, nullptr},
    {57, "MKtSpectrum", 2, 0.0f, "MKtSpectrum", &drumSpectrumType, "", 0, nullptr},
    {58, "MKtHarmonizeSpeed", 2, 0.0f, "Harmonize Speed", &zpTypes::percent, "", 0, nullptr},
    {59, "MKtPitch", 2, 0.15f, "MKtPitch", &zpTypes::percent, "", 0, nullptr},
    {60, "MKtPitchDecay", 2, 0.3f, "MKtPitchDecay", &zpTypes::percent, "", 0, nullptr},
    {61, "MKtFM", 2, 0.0f, "MKtFM", &zpTypes::percent, "", 0, nullptr},
    {62, "MKtFMModFreq", 2, 0.2f, "MKtFMModFreq", &drumModRatioType, "", 0, nullptr},
    {63, "MKtFMModShape", 2, 0.0f, "MKtFMModShape", &zpTypes::percent, "", 0, nullptr},
    {64, "MKtFMDecay", 2, 1.0f, "MKtFMDecay", &zpTypes::percent, "", 0, nullptr},
    {65, "MKtFMModPitchTrack", 2, 0.0f, "MKtFMModPitchTrack", &zpTypes::onOff, "", 0, nullptr},
    {66, "MKtFM2", 2, 0.0f, "MKtFM2", &zpTypes::percent, "", 0, nullptr},
    {67, "MKtFM2ModFreq", 2, 0.2f, "MKtFM2ModFreq", &drumModRatioType, "", 0, nullptr},
    {68, "MKtFM2ModShape", 2, 0.0f, "MKtFM2ModShape", &zpTypes::percent, "", 0, nullptr},
    {69, "MKtFM2Decay", 2, 1.0f, "MKtFM2Decay", &zpTypes::percent, "", 0, nullptr},
    {70, "MKtFM2ModPitchTrack", 2, 0.0f, "MKtFM2ModPitchTrack", &zpTypes::onOff, "", 0, nullptr},
    {71, "MKtFM2ToFM1", 2, 0.0f, "MKtFM2ToFM1", &zpTypes::onOff, "", 0, nullptr},
    {72, "MKtDist", 2, 0.0f, "MKtDist", &zpTypes::percent, "", 0, nullptr},
    {73, "MKtDistDecay", 2, 1.0f, "MKtDistDecay", &zpTypes::percent, "", 0, nullptr},
    {74, "MKtHold", 2, 0.0f, "MKtHold", &drumHoldType, "", 0, nullptr},
    {75, "MKtReserved2", 2, 0.0f, "MKtReserved2", &zpTypes::percent, "", 0, nullptr},
    {76, "MKtReserved3", 2, 0.0f, "MKtReserved3", &zpTypes::percent, "", 0, nullptr},
    {77, "MKtReserved4", 2, 0.5f, "MKtReserved4", &zpTypes::percent, "", 0, nullptr},
    {78, "MKtReserved5", 2, 1.0f, "MKtReserved5", &zpTypes::percent, "", 0, nullptr},
    {79, "MGnOn", 3, 0.0f, "MGnOn", &zpTypes::onOff, "", 0, nullptr},
    {80, "MGnLevel", 3, 0.5f, "MGnLevel", &drumLevelType, "", 0, nullptr},
    {81, "MGnWidth", 3, 1.0f, "MGnWidth", &zpTypes::percent, "", 0, nullptr},
    {82, "MGnHold", 3, 0.25f, "MGnHold", &drumHoldType, "", 0, nullptr},
    {83, "MGnDecay", 3, 0.5f, "MGnDecay", &zpTypes::percent, "", 0, nullptr},
    {84, "MGnRelease", 3, 0.5f, "MGnRelease", &zpTypes::percent, "", 0, nullptr},
    {85, "MGnMidFreq", 3, 0.5f, "MGnMidFreq", &zpTypes::percent, "", 0, nullptr},
    {86, "MGnBandWidth", 3, 1.0f, "MGnBandWidth", &zpTypes::percent, "", 0, nullptr},
    {87, "MGnFilterReso", 3, 0.0f, "MGnFilterReso", &zpTypes::percent, "", 0, nullptr},
    {88, "MGnFilterDecay", 3, 0.5f, "MGnFilterDecay", &zpTypes::percent, "", 0, nullptr},
    {89, "MGnFilterEnvDepth", 3, 0.0f, "MGnFilterEnvDepth", &zpTypes::percent, "", 0, nullptr},
    {90, "MGnGrainSmooth", 3, 0.0f, "MGnGrainSmooth", &zpTypes::percent, "", 0, nullptr},
    {91, "MGnGrainDecay", 3, 0.5f, "MGnGrainDecay", &zpTypes::percent, "", 0, nullptr},
    {92, "MGnGrainSpeed", 3, 1.0f, "MGnGrainSpeed", &drumGrainRateType, "", 0, nullptr},
    {93, "MGnGrainSpeedVari", 3, 0.5f, "MGnGrainSpeedVari", &zpTypes::percent, "", 0, nullptr},
    {94, "MGnGrainSpeedEnvDepth", 3, 0.0f, "MGnGrainSpeedEnvDepth", &zpTypes::percent, "", 0, nullptr},
    {95, "MGnGrainSpeedDecay", 3, 0.5f, "MGnGrainSpeedDecay", &zpTypes::percent, "", 0, nullptr},
    {96, "MGnDensity", 3, 1.0f, "MGnDensity", &zpTypes::percent, "", 0, nullptr},
    {97, "MGnDensityEnvDepth", 3, 0.0f, "MGnDensityEnvDepth", &zpTypes::percent, "", 0, nullptr},
    {98, "MGnDensityDecay", 3, 0.75f, "MGnDensityDecay", &zpTypes::percent, "", 0, nullptr},
    {99, "MGnTune", 3, 0.5f, "MGnTune", &zpTypes::biPercent, "", 0, nullptr},
    {100, "MGnAntiBoost", 3, 0.0f, "MGnAntiBoost", &zpTypes::percent, "", 0, nullptr},
    {101, "MGnUnused", 3, 0.3f, "MGnUnused", &zpTypes::percent, "", 0, nullptr},
    {102, "MGnSpike", 3, 0.5f, "MGnSpike", &zpTypes::percent, "", 0, nullptr},
    {103, "MGnSpikeLen", 3, 0.5f, "MGnSpikeLen", &zpTypes::percent, "", 0, nullptr},
    {104, "MGnSpektrum", 3, 0.0f, "MGnSpektrum", &drumBandSetType, "", 0, nullptr},
    {105, "MGnStart", 3, 0.0f, "MGnStart", &drumNoiseStartType, "", 0, nullptr},
    {106, "MGnBandpass", 3, 0.0f, "MGnBandpass", &drumBandpassType, "", 0, nullptr},
    {107, "MGnTweakVol", 3, 0.5f, "MGnTweakVol", &zpTypes::percent, "", 0, nullptr},
    {108, "MGnGrainMode", 3, 1.0f, "MGnGrainMode", &drumGrainModeType, "", 0, nullptr},
    {109, "MKt2On", 4, 0.0f, "MKt2On", &zpTypes::onOff, "", 0, nullptr},
    {110, "MKt2Level", 4, 0.5f, "MKt2Level", &zpTypes::percent, "", 0, nullptr},
    {111, "MKt2Freq", 4, 0.1f, "MKt2Freq", &drumModalFreqType, "", 0, nullptr},
    {112, "MKt2FreqX10", 4, 0.0f, "MKt2FreqX10", &zpTypes::onOff, "", 0, nullptr},
    {113, "MKt2Decay", 4, 0.45f, "MKt2Decay", &zpTypes::percent, "", 0, nullptr},
    {114, "MKt2Release", 4, 0.5f, "MKt2Release", &zpTypes::percent, "", 0, nullptr},
    {115, "MKt2Attack", 4, 0.5f, "MKt2Attack", &drumModalAttackType, "", 0, nullptr},
    {116, "MKt2Spike", 4, 0.0f, "MKt2Spike", &zpTypes::percent, "", 0, nullptr},
    {117, "MKt2SpikeDecay", 4, 0.2f, "MKt2SpikeDecay", &zpTypes::percent, "", 0, nullptr},
    {118, "MKt2HarmLevel", 4, 0.8f, "MKt2HarmLevel", &zpTypes::percent, "", 0, nullptr},
    {119, "MKt2HarmDamp", 4, 0.7f, "MKt2HarmDecay", &zpTypes::percent, "", 0, nullptr},
    {120, "MKt2HarmHigh", 4, 0.7f, "MKt2HarmHigh", &zpTypes::percent, "", 0, nullptr},
    {121, "MKt2HarmWidth", 4, 0.5f, "MKt2HarmWidth", &zpTypes::percent, "", 0, nullptr},
    {122, "MKt2Spectrum", 4, 0.0f, "MKt2Spectrum", &drumSpectrumType, "", 0, nullptr},
    {123, "MKt2HarmonizeSpeed", 4, 0.0f, "MKt2HarmonizeSpeed", &zpTypes::percent, "", 0, nullptr},
    {124, "MKt2Pitch", 4, 0.15f, "MKt2Pitch", &zpTypes::percent, "", 0, nullptr},
    {125, "MKt2PitchDecay", 4, 0.3f, "MKt2PitchDecay", &zpTypes::percent, "", 0, nullptr},
    {126, "MKt2FM", 4, 0.0f, "MKt2FM", &zpTypes::percent, "", 0, nullptr},
    {127, "MKt2FMModFreq", 4, 0.2f, "MKt2FMModFreq", &drumModRatioType, "", 0, nullptr},
    {128, "MKt2FMModShape", 4, 0.0f, "MKt2FMModShape", &zpTypes::percent, "", 0, nullptr},
    {129, "MKt2FMDecay", 4, 1.0f, "MKt2FMDecay", &zpTypes::percent, "", 0, nullptr},
    {130, "MKt2FMModPitchTrack", 4, 0.0f, "MKt2FMModPitchTrack", &zpTypes::onOff, "", 0, nullptr},
    {131, "MKt2FM2", 4, 0.0f, "MKt2FM2", &zpTypes::percent, "", 0, nullptr},
    {132, "MKt2FM2ModFreq", 4, 0.2f, "MKt2FM2ModFreq", &drumModRatioType, "", 0, nullptr},
    {133, "MKt2FM2ModShape", 4, 0.0f, "MKt2FM2ModShape", &zpTypes::percent, "", 0, nullptr},
    {134, "MKt2FM2Decay", 4, 1.0f, "MKt2FM2Decay", &zpTypes::percent, "", 0, nullptr},
    {135, "MKt2FM2ModPitchTrack", 4, 0.0f, "MKt2FM2ModPitchTrack", &zpTypes::onOff, "", 0, nullptr},
    {136, "MKt2FM2ToFM1", 4, 0.0f, "MKt2FM2ToFM1", &zpTypes::onOff, "", 0, nullptr},
    {137, "MKt2Dist", 4, 0.0f, "MKt2Dist", &zpTypes::percent, "", 0, nullptr},
    {138, "MKt2DistDecay", 4, 1.0f, "MKt2DistDecay", &zpTypes::percent, "", 0, nullptr},
    {139, "MKt2Hold", 4, 0.0f, "MKt2Hold", &drumHoldType, "", 0, nullptr},
    {140, "MKt2Reserved2", 4, 0.0f, "MKt2Reserved2", &zpTypes::percent, "", 0, nullptr},
    {141, "MKt2Reserved3", 4, 0.0f, "MKt2Reserved3", &zpTypes::percent, "", 0, nullptr},
    {142, "MKt2Reserved4", 4, 0.5f, "MKt2Reserved4", &zpTypes::percent, "", 0, nullptr},
    {143, "MKt2Reserved5", 4, 1.0f, "MKt2Reserved5", &zpTypes::percent, "", 0, nullptr},
    {144, "MGn2On", 5, 0.0f, "MGn2On", &zpTypes::onOff, "", 0, nullptr},
    {145, "MGn2Level", 5, 0.5f, "MGn2Level", &drumLevelType, "", 0, nullptr},
    {146, "MGn2Width", 5, 1.0f, "MGn2Width", &zpTypes::percent, "", 0, nullptr},
    {147, "MGn2Hold", 5, 0.25f, "MGn2Hold", &drumHoldType, "", 0, nullptr},
    {148, "MGn2Decay", 5, 0.5f, "MGn2Decay", &zpTypes::percent, "", 0, nullptr},
    {149, "MGn2Release", 5, 0.5f, "MGn2Release", &zpTypes::percent, "", 0, nullptr},
    {150, "MGn2MidFreq", 5, 0.5f, "MGn2MidFreq", &zpTypes::percent, "", 0, nullptr},
    {151, "MGn2BandWidth", 5, 1.0f, "MGn2BandWidth", &zpTypes::percent, "", 0, nullptr},
    {152, "MGn2FilterReso", 5, 0.0f, "MGn2FilterReso", &zpTypes::percent, "", 0, nullptr},
    {153, "MGn2FilterDecay", 5, 0.5f, "MGn2FilterDecay", &zpTypes::percent, "", 0, nullptr},
    {154, "MGn2FilterEnvDepth", 5, 0.0f, "MGn2FilterEnvDepth", &zpTypes::percent, "", 0, nullptr},
    {155, "MGn2GrainSmooth", 5, 0.0f, "MGn2GrainSmooth", &zpTypes::percent, "", 0, nullptr},
    {156, "MGn2GrainDecay", 5, 0.5f, "MGn2GrainDecay", &zpTypes::percent, "", 0, nullptr},
    {157, "MGn2GrainSpeed", 5, 1.0f, "MGn2GrainSpeed", &drumGrainRateType, "", 0, nullptr},
    {158, "MGn2GrainSpeedVari", 5, 0.5f, "MGn2GrainSpeedVari", &zpTypes::percent, "", 0, nullptr},
    {159, "MGn2GrainSpeedEnvDepth", 5, 0.0f, "MGn2GrainSpeedEnvDepth", &zpTypes::percent, "", 0, nullptr},
    {160, "MGn2GrainSpeedDecay", 5, 0.5f, "MGn2GrainSpeedDecay", &zpTypes::percent, "", 0, nullptr},
    {161, "MGn2Density", 5, 1.0f, "MGn2Density", &zpTypes::percent, "", 0, nullptr},
    {162, "MGn2DensityEnvDepth", 5, 0.0f, "MGn2DensityEnvDepth", &zpTypes::percent, "", 0, nullptr},
    {163, "MGn2DensityDecay", 5, 0.75f, "MGn2DensityDecay", &zpTypes::percent, "", 0, nullptr},
    {164, "MGn2Tune", 5, 0.5f, "MGn2Tune", &zpTypes::biPercent, "", 0, nullptr},
    {165, "MGn2AntiBoost", 5, 0.0f, "MGn2AntiBoost", &zpTypes::percent, "", 0, nullptr},
    {166, "MGn2Unused", 5, 0.3f, "MGn2Unused", &zpTypes::percent, "", 0, nullptr},
    {167, "MGn2Spike", 5, 0.5f, "MGn2Spike", &zpTypes::percent, "", 0, nullptr},
    {168, "MGn2SpikeLen", 5, 0.5f, "MGn2SpikeLen", &zpTypes::percent, "", 0, nullptr},
    {169, "MGn2Spektrum", 5, 0.0f, "MGn2Spektrum", &drumBandSetType, "", 0, nullptr},
    {170, "MGn2Start", 5, 0.0f, "MGn2Start", &drumNoiseStartType, "", 0, nullptr},
    {171, "MGn2Bandpass", 5, 0.0f, "MGn2Bandpass", &drumBandpassType, "", 0, nullptr},
    {172, "MGn2TweakVol", 5, 0.5f, "MGn2TweakVol", &zpTypes::percent, "", 0, nullptr},
    {173, "MGn2GrainMode", 5, 1.0f, "MGn2GrainMode", &drumGrainModeType, "", 0, nullptr},
    {174, "MSm1On", 6, 0.0f, "MSm1On", &zpTypes::onOff, "", 0, nullptr},
    {175, "MSm1Sample", 6, 0.0f, "MSm1Sample", &drumSampleChoiceType, "", 0, nullptr},
    {176, "MSm1Tune", 6, 0.5f, "MSm1Tune", &zpTypes::biPercent, "", 0, nullptr},
    {177, "MSm1Level", 6, 0.5f, "MSm1Level", &drumLevelType, "", 0, nullptr},
    {178, "MSm1FadeIn", 6, 0.0f, "MSm1FadeIn", &drumFadeInType, "", 0, nullptr},
    {179, "MSm1Spike", 6, 0.0f, "MSm1Spike", &zpTypes::percent, "", 0, nullptr},
    {180, "MSm1SpikeDec", 6, 0.5f, "MSm1SpikeDec", &zpTypes::percent, "", 0, nullptr},
    {181, "MSm1Hold", 6, 0.5f, "MSm1Hold", &drumHoldType, "", 0, nullptr},
    {182, "MSm1Decay", 6, 0.5f, "MSm1Decay", &zpTypes::percent, "", 0, nullptr},
    {183, "MSm1HoldDecay", 6, 0.5f, "MSm1HoldDecay", &zpTypes::percent, "", 0, nullptr},
    {184, "MSm1Release", 6, 0.5f, "MSm1Release", &zpTypes::percent, "", 0, nullptr},
    {185, "MSm1Width", 6, 1.0f, "MSm1Width", &zpTypes::percent, "", 0, nullptr},
    {186, "MSm1FilterFreq", 6, 0.0f, "MSm1FilterFreq", &zpTypes::percent, "", 0, nullptr},
    {187, "MSm1FilterReso", 6, 0.0f, "MSm1FilterReso", &zpTypes::percent, "", 0, nullptr},
    {188, "MSm1LevelTweak", 6, 0.5f, "MSm1LevelTweak", &zpTypes::percent, "", 0, nullptr},
    {189, "MSm1Clip", 6, 0.0f, "MSm1Clip", &drumClipType, "", 0, nullptr},
    {190, "MSm1ClipLPFreq", 6, 0.0f, "MSm1ClipLPFreq", &zpTypes::percent, "", 0, nullptr},
    {191, "MSm1ClipLPMode", 6, 1.0f, "MSm1ClipLPMode", &drumClipModeType, "", 0, nullptr},
    {192, "MSm1ClipLPReso", 6, 1.0f, "MSm1ClipLPReso", &zpTypes::percent, "", 0, nullptr},
    {193, "MSm2On", 7, 0.0f, "MSm2On", &zpTypes::onOff, "", 0, nullptr},
    {194, "MSm2Sample", 7, 0.0f, "MSm2Sample", &drumSampleChoiceType, "", 0, nullptr},
    {195, "MSm2Tune", 7, 0.5f, "MSm2Tune", &zpTypes::biPercent, "", 0, nullptr},
    {196, "MSm2Level", 7, 0.5f, "MSm2Level", &drumLevelType, "", 0, nullptr},
    {197, "MSm2FadeIn", 7, 0.0f, "MSm2FadeIn", &drumFadeInType, "", 0, nullptr},
    {198, "MSm2Spike", 7, 0.0f, "MSm2Spike", &zpTypes::percent, "", 0, nullptr},
    {199, "MSm2SpikeDec", 7, 0.5f, "MSm2SpikeDec", &zpTypes::percent, "", 0, nullptr},
    {200, "MSm2Hold", 7, 0.5f, "MSm2Hold", &drumHoldType, "", 0, nullptr},
    {201, "MSm2Decay", 7, 0.5f, "MSm2Decay", &zpTypes::percent, "", 0, nullptr},
    {202, "MSm2HoldDecay", 7, 0.5f, "MSm2HoldDecay", &zpTypes::percent, "", 0, nullptr},
    {203, "MSm2Release", 7, 0.5f, "MSm2Release", &zpTypes::percent, "", 0, nullptr},
    {204, "MSm2Width", 7, 1.0f, "MSm2Width", &zpTypes::percent, "", 0, nullptr},
    {205, "MSm2FilterFreq", 7, 0.0f, "MSm2FilterFreq", &zpTypes::percent, "", 0, nullptr},
    {206, "MSm2FilterReso", 7, 0.0f, "MSm2FilterReso", &zpTypes::percent, "", 0, nullptr},
    {207, "MSm2LevelTweak", 7, 0.5f, "MSm2LevelTweak", &zpTypes::percent, "", 0, nullptr},
    {208, "MSm2Clip", 7, 0.0f, "MSm2Clip", &drumClipType, "", 0, nullptr},
    {209, "MSm2ClipLPFreq", 7, 0.0f, "MSm2ClipLPFreq", &zpTypes::percent, "", 0, nullptr},
    {210, "MSm2ClipLPMode", 7, 1.0f, "MSm2ClipLPMode", &drumClipModeType, "", 0, nullptr},
    {211, "MSm2ClipLPReso", 7, 1.0f, "MSm2ClipLPReso", &zpTypes::percent, "", 0, nullptr},
    {212, "MSm3On", 8, 0.0f, "MSm3On", &zpTypes::onOff, "", 0, nullptr},
    {213, "MSm3Sample", 8, 0.0f, "MSm3Sample", &drumSampleChoiceType, "", 0, nullptr},
    {214, "MSm3Tune", 8, 0.5f, "MSm3Tune", &zpTypes::biPercent, "", 0, nullptr},
    {215, "MSm3Level", 8, 0.5f, "MSm3Level", &drumLevelType, "", 0, nullptr},
    {216, "MSm3FadeIn", 8, 0.0f, "MSm3FadeIn", &drumFadeInType, "", 0, nullptr},
    {217, "MSm3Spike", 8, 0.0f, "MSm3Spike", &zpTypes::percent, "", 0, nullptr},
    {218, "MSm3SpikeDec", 8, 0.5f, "MSm3SpikeDec", &zpTypes::percent, "", 0, nullptr},
    {219, "MSm3Hold", 8, 0.5f, "MSm3Hold", &drumHoldType, "", 0, nullptr},
    {220, "MSm3Decay", 8, 0.5f, "MSm3Decay", &zpTypes::percent, "", 0, nullptr},
    {221, "MSm3HoldDecay", 8, 0.5f, "MSm3HoldDecay", &zpTypes::percent, "", 0, nullptr},
    {222, "MSm3Release", 8, 0.5f, "MSm3Release", &zpTypes::percent, "", 0, nullptr},
    {223, "MSm3Width", 8, 1.0f, "MSm3Width", &zpTypes::percent, "", 0, nullptr},
    {224, "MSm3FilterFreq", 8, 0.0f, "MSm3FilterFreq", &zpTypes::percent, "", 0, nullptr},
    {225, "MSm3FilterReso", 8, 0.0f, "MSm3FilterReso", &zpTypes::percent, "", 0, nullptr},
    {226, "MSm3LevelTweak", 8, 0.5f, "MSm3LevelTweak", &zpTypes::percent, "", 0, nullptr},
    {227, "MSm3Clip", 8, 0.0f, "MSm3Clip", &drumClipType, "", 0, nullptr},
    {228, "MSm3ClipLPFreq", 8, 0.0f, "MSm3ClipLPFreq", &zpTypes::percent, "", 0, nullptr},
    {229, "MSm3ClipLPMode", 8, 1.0f, "MSm3ClipLPMode", &drumClipModeType, "", 0, nullptr},
    {230, "MSm3ClipLPReso", 8, 1.0f, "MSm31ClipLPReso", &zpTypes::percent, "", 0, nullptr},
    {231, "MRmOn", 9, 0.0f, "MRmOn", &zpTypes::onOff, "", 0, nullptr},
    {232, "MRmFreq1", 9, 0.0305f, "MRmFreq1", &drumToneFreqType, "", 0, nullptr},
    {233, "MRmFreq2", 9, 0.067f, "MRmFreq2", &drumToneRatioType, "", 0, nullptr},
    {234, "MRmFreq3", 9, 0.1865f, "MRmFreq3", &drumToneRatioType, "", 0, nullptr},
    {235, "MRmAtt", 9, 0.0f, "MRmAtt", &zpTypes::percent, "", 0, nullptr},
    {236, "MRmLev1", 9, 0.51f, "MRmLev1", &zpTypes::percent, "", 0, nullptr},
    {237, "MRmLev2", 9, 0.56f, "MRmLev2", &zpTypes::percent, "", 0, nullptr},
    {238, "MRmLev3", 9, 0.7f, "MRmLev3", &zpTypes::percent, "", 0, nullptr},
    {239, "MRmDec1", 9, 0.375f, "MRmDec1", &zpTypes::percent, "", 0, nullptr},
    {240, "MRmDec2", 9, 0.345f, "MRmDec2", &zpTypes::percent, "", 0, nullptr},
    {241, "MRmDec3", 9, 0.115f, "MRmDec3", &zpTypes::percent, "", 0, nullptr},
    {242, "MRmClip", 9, 0.185f, "MRmClip", &zpTypes::percent, "", 0, nullptr},
    {243, "MRmLP", 9, 0.67f, "MRmLP", &zpTypes::percent, "", 0, nullptr},
    {244, "MRmLinDec", 9, 0.215f, "MRmLinDec", &zpTypes::percent, "", 0, nullptr},
    {245, "MRmHP", 9, 0.5f, "MRmHP", &zpTypes::percent, "", 0, nullptr},
    {246, "MRmNoise", 9, 0.0f, "MRmNoise", &zpTypes::percent, "", 0, nullptr},
    {247, "MRmFadeIn", 9, 0.0f, "MRmFadeIn", &zpTypes::percent, "", 0, nullptr},
    {248, "MRmFlam", 9, 0.0f, "MRmFlam", &zpTypes::percent, "", 0, nullptr},
    {249, "MRmFreq05", 9, 0.0f, "MRmFreq05", &zpTypes::onOff, "", 0, nullptr},
    {250, "MRmReserved5", 9, 1.0f, "MRmReserved5", &zpTypes::percent, "", 0, nullptr},
    {251, "MRmReserved6", 9, 0.5f, "MRmReserved6", &zpTypes::percent, "", 0, nullptr},
    {252, "MRmReserved7", 9, 0.5f, "MRmReserved7", &zpTypes::percent, "", 0, nullptr},
    {253, "MK9On", 10, 1.0f, "MK9On", &zpTypes::onOff, "", 0, nullptr},
    {254, "MK9Level", 10, 0.7f, "MK9Level", &drumLevelType, "", 0, nullptr},
    {255, "MK9BodyLevel", 10, 0.7f, "MK9BodyLevel", &zpTypes::percent, "", 0, nullptr},
    {256, "MK9Hold", 10, 0.25f, "MK9Hold", &drumHoldType, "", 0, nullptr},
    {257, "MK9Decay", 10, 0.5f, "MK9Decay", &zpTypes::percent, "", 0, nullptr},
    {258, "MK9Freq", 10, 0.3f, "MK9Freq", &drumBodyFreqType, "", 0, nullptr},
    {259, "MK9PostSatSoft", 10, 0.1f, "MK9PostSatSoft", &zpTypes::percent, "", 0, nullptr},
    {260, "MK9StartFreq", 10, 1.0f, "MK9StartFreq", &drumStartFreqType, "", 0, nullptr},
    {261, "MK9PitchSpeed", 10, 0.5f, "MK9PitchSpeed", &zpTypes::percent, "", 0, nullptr},
    {262, "MK9PitchSpeedTweak", 10, 1.0f, "MK9PitchSpeedTweak", &zpTypes::percent, "", 0, nullptr},
    {263, "MK9HiLev", 10, 0.6f, "MK9HiLev", &zpTypes::percent, "", 0, nullptr},
    {264, "MK9MidLev", 10, 0.7f, "MK9MidLev", &zpTypes::percent, "", 0, nullptr},
    {265, "MK9Sat", 10, 0.5f, "MK9Sat", &zpTypes::percent, "", 0, nullptr},
    {266, "MK9SatShape", 10, 0.5f, "MK9SatShape", &zpTypes::percent, "", 0, nullptr},
    {267, "MK9NoiseLev", 10, 0.5f, "MK9NoiseLev", &zpTypes::percent, "", 0, nullptr},
    {268, "MK9NoiseLP", 10, 0.5f, "MK9NoiseLP", &zpTypes::percent, "", 0, nullptr},
    {269, "MK9NoiseReso", 10, 0.2f, "MK9NoiseReso", &zpTypes::percent, "", 0, nullptr},
    {270, "MK9PostSat", 10, 0.0f, "MK9PostSat", &zpTypes::percent, "", 0, nullptr},
    {271, "MK9NoiseDec", 10, 0.5f, "MK9NoiseDec", &zpTypes::percent, "", 0, nullptr},
    {272, "MK9NoiseAtt", 10, 0.4f, "MK9NoiseAtt", &drumNoiseAttackType, "", 0, nullptr},
    {273, "MK9PulseLev", 10, 0.5f, "MK9PulseLev", &zpTypes::percent, "", 0, nullptr},
    {274, "MK9PulseDec", 10, 0.5f, "MK9PulseDec", &zpTypes::percent, "", 0, nullptr},
    {275, "MK9AttackFromStartFreq", 10, 0.0f, "MK9AttackFromStartFreq", &zpTypes::percent, "", 0, nullptr},
    {276, "MK9StartPhase", 10, 0.0f, "MK9StartPhase", &zpTypes::percent, "", 0, nullptr},
    {277, "MK9Alpha", 10, 0.5f, "MK9Alpha", &zpTypes::percent, "", 0, nullptr},
    {278, "MK9AlphaDec", 10, 1.0f, "MK9AlphaDec", &zpTypes::percent, "", 0, nullptr},
    {279, "MK9NineMode", 10, 1.0f, "MK9NineMode", &drumNineModeType, "", 0, nullptr},
    {280, "MK9PostSatUnbalanced", 10, 0.0f, "MK9PostSatUnbalanced", &zpTypes::percent, "", 0, nullptr},
};

} // namespace

// Looks the name up in the parsed instrument list instead of a separate array, so it agrees with
// the Instrument parameter's choices; 3 gives Hi-Hat, while 8 or -1 give an empty string rather
// than null.
const char* drumInstrumentName(int32_t instrument) {
    // Starting at 0 means every index is rejected if getValueList leaves the count untouched.
    int32_t count = 0;
    const char* const* names = drumInstrumentType.getValueList(&count);
    return instrument >= 0 && instrument < count ? names[instrument] : "";
}

// Number of models the instrument offers, read from the same list the parameter displays: 0 Kick
// gives 10, 2 Clap gives 3, 7 Percussion gives 14, and an index outside 0 to
// kDrumInstrumentCount-1 gives 0.
int32_t drumModelCount(int32_t instrument) {
    // The instrument check comes first because drumModelTypes is indexed directly and has only
    // kDrumInstrumentCount entries.
    if (instrument < 0 || instrument >= kDrumInstrumentCount) return 0;
    int32_t count = 0;
    // Only the count output is wanted here; the returned name array is discarded.
    drumModelTypes[instrument].getValueList(&count);
    return count;
}

// Checks the instrument before indexing the array, then the model against that instrument's own
// count, so (7, 13) yields FM-Synth while (2, 3) yields an empty string because Clap has only
// three models.
const char* drumModelName(int32_t instrument, int32_t model) {
    if (instrument < 0 || instrument >= kDrumInstrumentCount) return "";
    int32_t count = 0;
    const char* const* names = drumModelTypes[instrument].getValueList(&count);
    return model >= 0 && model < count ? names[model] : "";
}

// Unlike the name lookups, an out-of-range instrument falls back to the Kick list instead of
// failing, so the result is never null and can be handed straight to a parameter display; for
// instrument 9 or -1 the caller receives the list at index 0.
const zpParameterType* drumModelListType(int32_t instrument) {
    return &drumModelTypes[instrument >= 0 && instrument < kDrumInstrumentCount ? instrument : 0];
}

// Picks between the 30 to 1000 Hz type and its tenfold 300 to 10000 Hz twin; both are file-level
// objects, so the returned pointer stays valid for the program's lifetime.
const zpParameterType* drumModalFrequencyType(bool tenfold) { return tenfold ? &drumModalFreqX10Type : &drumModalFreqType; }

// Gives outside code access to the table, which sits in the unnamed namespace; the pointer
// addresses row 0 of kDrumParameterCount rows, and a row can be found by its first field because
// that field equals its position.
const ParameterInfo* drumParameterTable() { return kDrumSynthTable; }

} // namespace Rux::Vy

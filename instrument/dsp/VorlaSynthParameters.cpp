// The rise synth's parameters: the 118-row table, the value types and choice
// lists of the rows, how each value reaches the channel blocks, the sync
// offset with its FromMidi link, and the randomizer.

#include "instrument/dsp/VorlaSynth.h"

#include <cmath>

#include "framework/zpParameterType.h"
#include "framework/zpParameterTypes.h"

namespace Rux::Vy {

namespace {

using zpTypes::biPercent;
using zpTypes::onOff;
using zpTypes::percent;

// Value types of the rows. Every gain row's gain is v^2 (the volume offsets
// directly, the gain curves at the LFO's rest), so its text shows
// 20 log10(v^2) dB: 0 dB at 1.
const zpParameterTypedB gain("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
// Rows 13 and 14 use this 25 Hz to 10000 Hz type only while SweepFreqNotes is off. While it is on,
// kNoteRows and sweepNote take their place, both in the row info and in the value written to the
// channel blocks.
const zpParameterTypeExp sweepHz(nullptr, "Hz", 25.0f, 10000.0f);
const zpParameterTypeExp filterHz(nullptr, "Hz", 15.0f, 20000.0f);
const zpParameterTypeExp rateHz(nullptr, "Hz", 0.1f, 30.0f);
const zpParameterTypeFloat semitones("%.2f Semi", nullptr, -24.0f, 12.0f);
const zpParameterTypeFloat lowCutHz("%.0f", "Hz", 10.0f, 800.0f);
// applyParameter passes the step index of this type straight to noteHz as a note number. Step 57
// therefore becomes 440 Hz, and step 45 becomes 220 Hz.
const zpParameterTypeNote sweepNote("%s%d", nullptr, 0, 120, 12);

// Choice lists.
const zpParameterTypeString lfoSelect("A|B");
// applyParameter writes the list position of the chosen entry into the oscillators' mode.
// Reordering the entries therefore changes which mode a stored value selects.
const zpParameterTypeString oscModes("SawSync|SawXMod|SawMulti|SquareSync|SquareXMod|SquarePWM|SquareMulti");
// The chosen position is kept in filterMode_ and reaches the filters later, so the entry order is
// the numbering the filters receive.
const zpParameterTypeString filterModes(
    "LP4|LP3|LP2|LP1|BP2|BP4|HP2+LP1|HP3+LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2+LP1|BR2+LP2|HP1+BR2|BP2+BR2|"
    "HP1+LP2|HP1+LP3|AP3|AP3+LP1|HP1+AP3");
// LFO B's list is LFO A's list plus Pump. applyParameter casts each step index to int16_t for the
// LFO's shape.
const zpParameterTypeString lfoBShapes("Sine|Tri|Saw|Square|Pump");
const zpParameterTypeString lfoAShapes("Sine|Tri|Saw|Square");
// These 14 entries pair index for index with kRateBeats, so the two lists must keep the same order
// and length. Both LFO2Rate and PumperRate read this list.
const zpParameterTypeString rates("2 Bars|1.5Bars|1 Bar|3/4|1/2|3/8|1/4|3/16|2/8T|1/8|1/8T|1/16|1/16T|1/32");
const zpParameterTypeString syncModes("Note On|Host Sync");
// These 18 entries pair with kOffsetBars. Entries 0 and 1 both give 0 bars. Step 1 is the FromMidi
// link that applySyncOffset shares between this row and the fine row.
const zpParameterTypeString barOffsets(
    "--|FromMidi(C-1)|-8 Bars|-7 Bars|-6 Bars|-5 Bars|-4 Bars|-3 Bars|-2 Bars|-1 Bars|+1 Bars|+2 Bars|"
    "+3 Bars|+4 Bars|+5 Bars|+6 Bars|+7 Bars|+8 Bars");
// These 18 entries pair with kOffsetFine. As in the bar list, entry 1 is the FromMidi link and
// entries 0 and 1 add no offset.
const zpParameterTypeString fineOffsets(
    "--|FromMidi(C-1)|-3/4|-2/4|-3/8|-1/4|-3/16|-1/8|-1/8T|-1/16|+1/16|+1/8T|+1/8|+3/16|+1/4|+3/8|+2/4|+3/4");
const zpParameterTypeString chordTypes("Major|Minor|No Third|Octaves|AsHeld(Ch.2)");
// ChordTranspose turns position p into (p - 2) * 12 semitones. Position 0 gives -24, position 2
// gives 0 and position 4 gives +24.
const zpParameterTypeString octaves("-2|-1|0|+1|+2");
// Position 4 is written as VorlaDistortion::Resample. Positions 0 to 3 are written into the
// distortion mode as they are.
const zpParameterTypeString distortionModes("Overdrive|Distortion|Hard Clip|Rectify|Resample");
const zpParameterTypeString followModes("Copy Sweep|As Played");
// TransposeUpSwitchNote keeps the step index in switchNote_, with 0 for "--" and 11 for B.
const zpParameterTypeString switchNotes("--|C#|D|D#|E|F|F#|G|G#|A|A#|B");

// Quarter-note beats per cycle of the rate list (LFO B and pumper).
constexpr float kRateBeats[] = {8.0f, 6.0f, 4.0f, 3.0f, 2.0f, 1.5f, 1.0f,
                                0.75f, 2.0f / 3.0f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f};
// Sync offset tables, in list order: bars, and fine offsets in beats.
constexpr float kOffsetBars[] = {0, 0, -8, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8};
// Each value is in quarter-note beats. For example, "-3/4" at index 2 is -3 beats and "-1/8T" at
// index 8 is -1/3 beat. recomputeSyncOffset adds this to the bar offset.
constexpr float kOffsetFine[] = {0.0f,  0.0f,  -3.0f,        -2.0f, -1.5f, -1.0f, -0.75f, -0.5f, -1.0f / 3.0f,
                                 -0.25f, 0.25f, 1.0f / 3.0f, 0.5f,  0.75f, 1.0f,  1.5f,   2.0f,  3.0f};

// Each row's position must equal its first field and its enum index, because applyParameter,
// kGroups and the switch cases all index by position. The third field is the group that picks the
// randomizer's draw; groups 0 and 12 are never drawn. Curve rows stay consecutive in the order
// begin, close, curve, then depth and LFO select when present.
const ParameterInfo kVorlaSynthParametersTable[VorlaSynth::kNumParameters] = {
    {0, "NoiseGain", 0, 0.707f, "Noise Volume Offset", &gain, "", 0, ""},
    {1, "SweepGain", 0, 0.707f, "Sweep Volume Offset", &gain, "", 0, ""},
    {2, "ChordGain", 0, 0.707f, "Chord Volume Offset", &gain, "", 0, ""},
    {3, "NoiseGainBegin", 4, 0.5f, "Noise Gain Start Value", &gain, "", 0, ""},
    {4, "NoiseGainClose", 6, 1.0f, "Noise Gain End Value", &gain, "", 0, ""},
    {5, "NoiseGainCurve", 7, 0.5f, "Noise Gain Curve Shape", &percent, "", 0, ""},
    {6, "NoiseGainDepth", 8, 0.5f, "Noise Gain LFO Depth Volume", &biPercent, "", 0, ""},
    {7, "NoiseGainLFO", 9, 0.0f, "Noise Gain LFO Select", &lfoSelect, "", 0, ""},
    {8, "SweepGainBegin", 4, 0.7f, "Sweep Gain Start Value", &gain, "", 0, ""},
    {9, "SweepGainClose", 6, 1.0f, "Sweep Gain End Value", &gain, "", 0, ""},
    {10, "SweepGainCurve", 7, 0.5f, "Sweep Gain Curve Shape", &percent, "", 0, ""},
    {11, "SweepGainDepth", 8, 0.5f, "Sweep Gain LFO Depth", &biPercent, "", 0, ""},
    {12, "SweepGainLFO", 9, 0.0f, "Sweep Gain LFO Select", &lfoSelect, "", 0, ""},
    {13, "SweepFreqBegin", 3, 0.0f, "Sweep Freq Start Value", &sweepHz, "", 0, ""},
    {14, "SweepFreqClose", 5, 0.9f, "Sweep Freq End Value", &sweepHz, "", 0, ""},
    {15, "SweepFreqCurve", 7, 0.5f, "Sweep Freq  Curve Shape", &percent, "", 0, ""},
    {16, "SweepFreqDepth", 8, 0.5f, "Sweep Freq LFO Depth", &biPercent, "", 0, ""},
    {17, "SweepFreqLFO", 9, 0.0f, "Sweep Freq LFO Select", &lfoSelect, "", 0, ""},
    {18, "SweepOscShapeBegin", 3, 0.0f, "SweepOsc Shape Start Value", &percent, "", 0, ""},
    {19, "SweepOscShapeClose", 5, 0.5f, "SweepOsc Shape End Value", &percent, "", 0, ""},
    {20, "SweepOscShapeCurve", 7, 0.5f, "SweepOsc Shape Curve Shape", &percent, "", 0, ""},
    {21, "SweepOscShapeDepth", 8, 0.5f, "SweepOsc Shape LFO Depth", &biPercent, "", 0, ""},
    {22, "SweepOscShapeLFO", 9, 0.0f, "SweepOsc Shape LFO Select", &lfoSelect, "", 0, ""},
    {23, "ChordGainBegin", 4, 0.2f, "Chord Gain Start Value", &gain, "", 0, ""},
    {24, "ChordGainClose", 6, 0.7f, "Chord Gain End Value", &gain, "", 0, ""},
    {25, "ChordGainCurve", 7, 0.5f, "Chord Gain Curve Shape", &percent, "", 0, ""},
    {26, "ChordGainDepth", 8, 0.5f, "Chord Gain LFO Depth", &biPercent, "", 0, ""},
    {27, "ChordGainLFO", 9, 0.0f, "Chord Gain LFO Select", &lfoSelect, "", 0, ""},
    {28, "FilterFreqBegin", 2, 0.4f, "Filter Freq Start Value", &filterHz, "", 0, ""},
    {29, "FilterFreqClose", 2, 1.0f, "Filter Freq End Value", &filterHz, "", 0, ""},
    {30, "FilterFreqCurve", 7, 0.5f, "Filter Freq Curve Shape", &percent, "", 0, ""},
    {31, "FilterFreqDepth", 8, 0.5f, "Filter Freq LFO Depth", &biPercent, "", 0, ""},
    {32, "FilterFreqLFO", 9, 0.0f, "Filter Freq LFO Select", &lfoSelect, "", 0, ""},
    {33, "FilterResoBegin", 3, 0.4f, "Filter Reso Start Value", &percent, "", 0, ""},
    {34, "FilterResoClose", 5, 0.7f, "Filter Reso End Value", &percent, "", 0, ""},
    {35, "FilterResoCurve", 7, 0.5f, "Filter Reso Curve Shape", &percent, "", 0, ""},
    {36, "FilterResoDepth", 8, 0.5f, "Filter Reso LFO Depth", &biPercent, "", 0, ""},
    {37, "FilterResoLFO", 9, 0.0f, "Filter Reso LFO Select", &lfoSelect, "", 0, ""},
    {38, "PanBegin", 3, 0.5f, "Pan Start Value", &biPercent, "", 0, ""},
    {39, "PanClose", 5, 0.5f, "Pan End Value", &biPercent, "", 0, ""},
    {40, "PanCurve", 7, 0.5f, "Pan Curve Shape", &percent, "", 0, ""},
    {41, "PanDepth", 8, 0.5f, "Pan LFO Depth", &biPercent, "", 0, ""},
    {42, "PanLFO", 9, 0.0f, "Pan LFO Select", &lfoSelect, "", 0, ""},
    {43, "ChordOscShapeBegin", 3, 0.4f, "Chord Shape Start Value", &percent, "", 0, ""},
    {44, "ChordOscShapeClose", 5, 0.6f, "Chord Shape End Value", &percent, "", 0, ""},
    {45, "ChordOscShapeCurve", 7, 0.5f, "Chord Shape Curve Shape", &percent, "", 0, ""},
    {46, "ChordOscShapeDepth", 8, 0.5f, "Chord Shape LFO Depth", &biPercent, "", 0, ""},
    {47, "ChordOscShapeLFO", 9, 0.0f, "Chord Shape LFO Select", &lfoSelect, "", 0, ""},
    {48, "ChordFilterFreqBegin", 3, 0.5f, "Chord Brightness Start Value", &filterHz, "", 0, ""},
    {49, "ChordFilterFreqClose", 5, 1.0f, "Chord Brightness End Value", &filterHz, "", 0, ""},
    {50, "ChordFilterFreqCurve", 7, 0.5f, "Chord Brightness Curve Shape", &percent, "", 0, ""},
    {51, "ChordFilterFreqDepth", 8, 0.5f, "Chord Brightness LFO Depth", &biPercent, "", 0, ""},
    {52, "ChordFilterFreqLFO", 9, 0.0f, "Chord Brightness LFO Select", &lfoSelect, "", 0, ""},
    {53, "MasterGainBegin", 1, 1.0f, "Master Gain Start Value", &gain, "", 0, ""},
    {54, "MasterGainClose", 1, 1.0f, "Master Gain End Value", &gain, "", 0, ""},
    {55, "MasterGainCurve", 7, 0.5f, "Master Gain Curve Shape", &percent, "", 0, ""},
    {56, "MasterGainDepth", 8, 0.5f, "Master Gain LFO Depth", &biPercent, "", 0, ""},
    {57, "MasterGainLFO", 9, 0.0f, "Master GainLFO Select", &lfoSelect, "", 0, ""},
    {58, "NoiseShapeBegin", 3, 1.0f, "Noise Shape Start Value", &percent, "", 0, ""},
    {59, "NoiseShapeClose", 5, 1.0f, "Noise Shape End Value", &percent, "", 0, ""},
    {60, "NoiseShapeCurve", 7, 0.5f, "Noise Shape Curve Shape", &percent, "", 0, ""},
    {61, "NoiseShapeDepth", 8, 0.5f, "Noise Shape LFO Depth", &biPercent, "", 0, ""},
    {62, "NoiseShapeLFO", 9, 0.0f, "Noise Shape LFO Select", &lfoSelect, "", 0, ""},
    {63, "NoiseTuneBegin", 3, 0.667f, "Noise Tune Start Value", &semitones, "", 0, ""},
    {64, "NoiseTuneClose", 5, 0.667f, "Noise Tune End Value", &semitones, "", 0, ""},
    {65, "NoiseTuneCurve", 7, 0.5f, "Noise Tune Curve Shape", &percent, "", 0, ""},
    {66, "NoiseTuneDepth", 8, 0.5f, "Noise Tune LFO Depth", &biPercent, "", 0, ""},
    {67, "NoiseTuneLFO", 9, 0.0f, "Noise Tune LFO Select", &lfoSelect, "", 0, ""},
    {68, "LFORateBegin", 3, 0.6f, "LFO A Rate Start Value", &rateHz, "", 0, ""},
    {69, "LFORateClose", 5, 0.9f, "LFO A Rate End Value", &rateHz, "", 0, ""},
    {70, "LFORateCurve", 7, 0.5f, "LFO A Rate Curve Shape", &percent, "", 0, ""},
    {71, "LFODepthBegin", 3, 1.0f, "LFO A Depth Start Value", &percent, "", 0, ""},
    {72, "LFODepthClose", 5, 1.0f, "LFO A Depth End Value", &percent, "", 0, ""},
    {73, "LFODepthCurve", 7, 0.5f, "LFO A Depth Curve Shape", &percent, "", 0, ""},
    {74, "LFO2DepthBegin", 3, 1.0f, "LFO B Depth Start Value", &percent, "", 0, ""},
    {75, "LFO2DepthClose", 5, 1.0f, "LFO B Depth End Value", &percent, "", 0, ""},
    {76, "LFO2DepthCurve", 7, 0.5f, "LFO B Depth Curve Shape", &percent, "", 0, ""},
    {77, "EffectMixBegin", 4, 0.5f, "Effect Mix Start Value", &percent, "", 0, ""},
    {78, "EffectMixClose", 5, 1.0f, "Effect Mix End Value", &percent, "", 0, ""},
    {79, "EffectMixCurve", 7, 0.5f, "Effect Mix Curve Shape", &percent, "", 0, ""},
    {80, "SweepOscMode", 10, 0.34f, "SweepOsc Mode", &oscModes, "", 0, ""},
    {81, "ChordOscMode", 10, 0.34f, "ChordOsc Mode", &oscModes, "", 0, ""},
    {82, "FilterMode", 10, 0.0f, "Filter Mode", &filterModes, "", 0, ""},
    {83, "FilterNoiseActive", 9, 1.0f, "Filter Noise Active", &onOff, "", 0, ""},
    {84, "FilterSweepActive", 9, 0.0f, "Filter Sweep Active", &onOff, "", 0, ""},
    {85, "FilterChordActive", 9, 0.0f, "Filter Chord Active", &onOff, "", 0, ""},
    {86, "LFOShape", 10, 0.0f, "LFO A Shape", &lfoAShapes, "", 0, ""},
    {87, "LFOReserved", 12, 1.0f, "Reserved", &percent, "", 0, ""},
    {88, "LFO2Shape", 10, 0.0f, "LFO B Shape", &lfoBShapes, "", 0, ""},
    {89, "LFO2Reserved", 12, 1.0f, "Reserved", &percent, "", 0, ""},
    {90, "LFO2Rate", 10, 0.5f, "LFO B Rate", &rates, "", 0, ""},
    {91, "SyncMode", 12, 0.0f, "Sync Mode", &syncModes, "", 0, ""},
    {92, "SyncOffsetBars", 12, 0.0f, "Sync Offset Bars", &barOffsets, "", 0, ""},
    {93, "SyncOffsetFine", 12, 0.0f, "Sync Offset Fine", &fineOffsets, "", 0, ""},
    {94, "ChordMode", 14, 0.0f, "Chord Type", &chordTypes, "", 0, ""},
    {95, "ChordTranspose", 10, 0.5f, "Chord Octave", &octaves, "", 0, ""},
    {96, "PumperRate", 10, 0.5f, "Pumper Rate", &rates, "", 0, ""},
    {97, "PumperDepth", 13, 0.0f, "Pumper Depth", &percent, "", 0, ""},
    {98, "FilterDistMode", 10, 0.0f, "Filter Dist Mode", &distortionModes, "", 0, ""},
    {99, "StereoWidth", 12, 0.8f, "Stereo Width", &percent, "", 0, ""},
    {100, "Inverted", 9, 0.0f, "Invert", &onOff, "Invert", 0, ""},
    {101, "SweepFreqNotes", 12, 0.0f, "Sweep Freqs Notes", &onOff, "", 0, ""},
    {102, "DistortionBegin", 3, 0.0f, "Distortion Start Value", &percent, "", 0, ""},
    {103, "DistortionClose", 5, 0.0f, "Distortion End Value", &percent, "", 0, ""},
    {104, "DistortionCurve", 7, 0.5f, "Distortion Curve Shape", &percent, "", 0, ""},
    {105, "DistortionDepth", 8, 0.5f, "Distortion LFO Depth", &biPercent, "", 0, ""},
    {106, "DistortionLFO", 9, 0.0f, "Distortion LFO Select", &lfoSelect, "", 0, ""},
    {107, "ChordFollowSweep", 10, 1.0f, "Chord Freq Follow Sweep", &followModes, "", 0, ""},
    {108, "MasterLowCut", 12, 0.0f, "Master Low Cut", &onOff, "", 0, ""},
    {109, "LowCutFrequency", 12, 0.1139f, "Low Cut Frequency", &lowCutHz, "", 0, ""},
    {110, "LockEffects", 12, 0.0f, "Lock Effects", &onOff, "", 0, ""},
    {111, "LockDecay", 12, 0.0f, "Lock Decay", &onOff, "", 0, ""},
    {112, "LockPumper", 12, 0.0f, "Lock Pumper", &onOff, "", 0, ""},
    {113, "TransposeUpSwitchNote", 12, 0.0f, "Transpose Up Switch-Note", &switchNotes, "", 0, ""},
    {114, "Unused1", 12, 1.0f, "Unused3", &percent, "", 0, ""},
    {115, "Unused2", 12, 1.0f, "Unused4", &percent, "", 0, ""},
    {116, "Unused3", 12, 0.5f, "Unused5", &percent, "", 0, ""},
    {117, "Unused4", 12, 0.5f, "Unused6", &percent, "", 0, ""},
};

// Rows 13 and 14 as they read while SweepFreqNotes is on.
const ParameterInfo kNoteRows[2] = {
    {13, "SweepFreqBegin", 3, 0.0f, "Sweep Freq Start Value", &sweepNote, "", 0, ""},
    {14, "SweepFreqClose", 5, 0.9f, "Sweep Freq End Value", &sweepNote, "", 0, ""},
};

// One curve group: its rows, its record in the channel blocks (-1: none in
// the synth) and whether it has LFO depth and select rows.
struct GroupRows {
    // This is the first of the group's consecutive rows. The group spans 5 rows when hasLfo is set
    // and 3 rows otherwise.
    int32_t beginRow;
    // This is the index into each channel block's curves array. A value of -1 means applyParameter
    // writes nothing to the blocks for the group.
    int32_t record;
    bool hasLfo;
};
// An entry's position here is its group number, which is the value compared with SweepFreqGroup
// and passed to raiseDisplayFlag. The entry at row 77 spans rows 77 to 79, and rows 80 to 101
// belong to no group.
constexpr GroupRows kGroups[VorlaSynth::kNumCurveGroups] = {
    {3, VorlaChannelBlock::NoiseGainCurve, true},
    {8, VorlaChannelBlock::SweepGainCurve, true},
    {13, VorlaChannelBlock::SweepFreqCurve, true},
    {18, VorlaChannelBlock::SweepOscShapeCurve, true},
    {23, VorlaChannelBlock::ChordGainCurve, true},
    {28, VorlaChannelBlock::FilterFreqCurve, true},
    {33, VorlaChannelBlock::FilterResoCurve, true},
    {38, VorlaChannelBlock::PanCurve, true},
    {43, VorlaChannelBlock::ChordOscShapeCurve, true},
    {48, VorlaChannelBlock::ChordFilterFreqCurve, true},
    {53, VorlaChannelBlock::MasterGainCurve, true},
    {58, VorlaChannelBlock::NoiseShapeCurve, true},
    {63, VorlaChannelBlock::NoiseTuneCurve, true},
    {68, VorlaChannelBlock::LfoRateCurve, false},
    {71, VorlaChannelBlock::LfoDepthCurve, false},
    {74, VorlaChannelBlock::Lfo2DepthCurve, false},
    {77, -1, false},
    {102, VorlaChannelBlock::DistortionCurve, true},
};

// The curve group and the role of a row (0 begin, 1 close, 2 curve, 3 depth,
// 4 LFO select); false for rows outside the groups.
bool findGroupRow(int32_t row, int32_t& group, int32_t& role) {
    // This is a linear scan that returns the first group whose span holds the row. Row 16 gives
    // group 2 with role 3, and row 70 gives group 13 with role 2. Row 80 matches nothing, because
    // group 16 ends before it and group 17 begins at 102.
    for (int32_t g = 0; g < VorlaSynth::kNumCurveGroups; ++g) {
        const int32_t span = kGroups[g].hasLfo ? 5 : 3;
        if (row >= kGroups[g].beginRow && row < kGroups[g].beginRow + span) {
            group = g;
            role = row - kGroups[g].beginRow;
            return true;
        }
    }
    return false;
}

// Out-of-range indexes are clamped to the table's ends rather than read past them. Index 20 into
// kRateBeats returns 0.125, and -1 returns 8.0.
template <size_t N>
float fromTable(const float (&table)[N], int32_t index) {
    if (index < 0) index = 0;
    if (index >= static_cast<int32_t>(N)) index = static_cast<int32_t>(N) - 1;
    return table[index];
}

// This is equal temperament with note 57 at 440 Hz, so note 69 gives 880 Hz and note 45 gives 220
// Hz.
double noteHz(int32_t note) { return 440.0 * std::pow(2.0, (note - 57) / 12.0); }

}  // namespace

// The static table always shows rows 13 and 14 in Hz. The note-mode variants are returned only by
// getParameterInfo and rowInfo.
const ParameterInfo* VorlaSynth::parameterTable() { return kVorlaSynthParametersTable; }

// This uses the note type whatever the current SweepFreqNotes value is.
int32_t VorlaSynth::sweepNoteStep(float normalised) { return sweepNote.toStepIndex(normalised); }

// The result depends on live state: rows 13 and 14 switch type while sweepNotes() is true. Every
// other index, including out-of-range ones, is left to the base class.
const ParameterInfo* VorlaSynth::getParameterInfo(int32_t index) {
    if ((index == SweepFreqBegin || index == SweepFreqClose) && sweepNotes())
        return &kNoteRows[index - SweepFreqBegin];
    return zpDSP::getParameterInfo(index);
}

// The caller passes the note-mode flag instead of reading the synth, so this can describe rows for
// any setting. Indexes outside 0 to kNumParameters - 1 give nullptr.
const ParameterInfo* VorlaSynth::rowInfo(int32_t index, bool sweepNotes) {
    if (index < 0 || index >= kNumParameters) return nullptr;
    if ((index == SweepFreqBegin || index == SweepFreqClose) && sweepNotes) return &kNoteRows[index - SweepFreqBegin];
    return &kVorlaSynthParametersTable[index];
}

// An index outside the table skips the owner and goes to applyValue.
void VorlaSynth::setParameter(int32_t index, float normalised) {
    // A widget bound to the synth's own row sets it on the GUI thread: the
    // owner decides when the synth gets it.
    if (owner_ && index >= 0 && index < kNumParameters) {
        // The owner's numbering is offset by ownerFirstIndex_, so row i of this synth is the
        // owner's row ownerFirstIndex_ + i.
        owner_->setParameter(ownerFirstIndex_ + index, normalised);
        return;
    }
    // This path is taken when there is no owner or the index is out of range.
    applyValue(index, normalised);
}

void VorlaSynth::applyValue(int32_t index, float normalised) {
    // The value is stored before it is applied. applySyncOffset, recomputeSyncOffset and the
    // SweepFreqNotes case read rows back through getParameter, and would see the old value if
    // these two steps were swapped.
    zpDSP::setParameter(index, normalised);
    // Out-of-range indexes are still handed to the base class but never reach applyParameter,
    // which indexes the table without a check.
    if (index >= 0 && index < kNumParameters) applyParameter(index, normalised);
}

void VorlaSynth::applyAllParameters() {
    // Rows are reapplied in index order from the stored values. When the FromMidi link flips at
    // row 92, applySyncOffset rewrites row 93 before its own turn, so row 93's check then already
    // finds the link matching.
    for (int32_t i = 0; i < kNumParameters; ++i) applyParameter(i, getParameter(i));
}

void VorlaSynth::applyParameter(int32_t index, float v) {
    // Every write below goes to both channel blocks with the same value.
    VorlaChannelBlock* blocks[2] = {&left_, &right_};
    const ParameterInfo& row = kVorlaSynthParametersTable[index];
    // A row without a type counts as step 0.
    auto step = [&]() { return row.type ? row.type->toStepIndex(v) : 0; };

    int32_t group = 0;
    int32_t role = 0;
    if (findGroupRow(index, group, role)) {
        const int32_t record = kGroups[group].record;
        // No block record exists for the effect mix rows. Only its begin and close rows raise the
        // display flag; its curve row only stays stored.
        if (record < 0) {
            // Effect mix: evaluated by the owner from the stored values.
            if (role < 2) raiseDisplayFlag(group);
            return;
        }
        switch (role) {
        case 0:
        case 1: {
            // Begin and close keep the normalised value, except that sweep frequency in note mode
            // stores Hz. For example, step 57 is stored as 440.0.
            double value = v;
            if (group == SweepFreqGroup && sweepNotes()) value = noteHz(sweepNote.toStepIndex(v));
            // The conditional picks which member receives the value: role 0 writes begin and role
            // 1 writes close.
            for (VorlaChannelBlock* b : blocks) (role == 0 ? b->curves[record].begin : b->curves[record].close) = value;
            // Only begin and close changes raise the display flag. Curve, depth and LFO select
            // changes do not.
            raiseDisplayFlag(group);
            break;
        }
        case 2:
            for (VorlaChannelBlock* b : blocks) b->curves[record].setShapeParameter(v);
            break;
        case 3: {
            // This maps 0..1 onto -1..1, so the 0.5 default gives 0. The sweep frequency depth is
            // then squared keeping its sign: v = 0.75 gives 0.5 and then 0.25, and v = 0 stays at
            // -1.
            double d = 2.0 * v - 1.0;
            if (index == SweepFreqDepth) d *= std::fabs(d);
            for (VorlaChannelBlock* b : blocks) b->curves[record].depth = d;
            break;
        }
        case 4:
            // A value above 0.5 selects LFO B (1); 0.5 or less selects LFO A (0).
            for (VorlaChannelBlock* b : blocks) b->curves[record].lfoSelect = v > 0.5f ? 1 : 0;
            break;
        default:
            break;
        }
        return;
    }

    switch (index) {
    case NoiseGainOffset:
        // The offset gain is v squared, so the 0.707 default gives about 0.4998, which the gain
        // type shows as -6.0 dB.
        for (VorlaChannelBlock* b : blocks) b->noiseGainOffset = v * v;
        break;
    case SweepGainOffset:
        for (VorlaChannelBlock* b : blocks) b->sweepGainOffset = v * v;
        break;
    case ChordGainOffset:
        for (VorlaChannelBlock* b : blocks) b->chordGainOffset = v * v;
        break;
    case SweepOscMode:
        // Only the oscillator slot kSweepOscillator takes this mode.
        for (VorlaChannelBlock* b : blocks) b->oscillators[VorlaChannelBlock::kSweepOscillator].mode = step();
        break;
    case ChordOscMode:
        // The chord mode is written to slots 0 to kNumChordNotes - 1 in each block.
        for (VorlaChannelBlock* b : blocks)
            for (int32_t i = 0; i < VorlaChannelBlock::kNumChordNotes; ++i) b->oscillators[i].mode = step();
        break;
    case FilterMode:
        filterMode_ = step();  // copied into the filters at the next rise start
        break;
    case FilterNoiseActive:
        for (VorlaChannelBlock* b : blocks) b->noiseToFilter = v > 0.5f ? 1 : 0;
        break;
    case FilterSweepActive:
        for (VorlaChannelBlock* b : blocks) b->sweepToFilter = v > 0.5f ? 1 : 0;
        break;
    case FilterChordActive:
        for (VorlaChannelBlock* b : blocks) b->chordToFilter = v > 0.5f ? 1 : 0;
        break;
    case LFOShape:
        for (VorlaChannelBlock* b : blocks) b->lfoA.shape = static_cast<int16_t>(step());
        break;
    case LFO2Shape:
        for (VorlaChannelBlock* b : blocks) b->lfoB.shape = static_cast<int16_t>(step());
        break;
    case LFO2Rate:
        // The period is stored in quarter-note beats; for example, step 6 ("1/4") gives 1.0.
        lfoBPeriod_ = fromTable(kRateBeats, step());
        break;
    case PumperRate:
        pumperPeriod_ = fromTable(kRateBeats, step());
        break;
    case SyncMode:
        hostSync_ = v > 0.5f ? 1 : 0;
        break;
    case SyncOffsetBars:
    case SyncOffsetFine:
        // Both offset rows recompute the combined offset and keep the FromMidi link in step.
        applySyncOffset(index);
        break;
    case ChordMode:
        chordMode_ = step();
        break;
    case ChordTranspose:
        // The octave step becomes semitones: step 3 gives +12 and step 0 gives -24.
        chordTranspose_ = (step() - 2) * 12;
        break;
    case PumperDepth:
        pumperDepth_ = v;
        break;
    case FilterDistMode: {
        const int32_t mode = step();
        for (VorlaChannelBlock* b : blocks) b->distortion.mode = mode == 4 ? VorlaDistortion::Resample : mode;
        break;
    }
    case StereoWidth:
        stereoWidth_ = v;
        break;
    case Inverted:
        for (VorlaChannelBlock* b : blocks)
            for (VorlaCurveRecord& c : b->curves) c.setInverted(v > 0.5f);
        break;
    case SweepFreqNotes:
        // The flag is stored before rows 13 and 14 are reapplied, so their begin and close values
        // are converted in the new unit. Without the reapply, the blocks would keep the old unit
        // until those rows were next set.
        sweepNotes_.store(v > 0.5f ? 1 : 0, std::memory_order_relaxed);
        applyParameter(SweepFreqBegin, getParameter(SweepFreqBegin));
        applyParameter(SweepFreqClose, getParameter(SweepFreqClose));
        break;
    case TransposeUpSwitchNote:
        switchNote_ = step();
        break;
    default:
        // Rows such as the locks, the low cut, ChordFollowSweep and the reserved rows stay only as
        // stored values. drawRandomValues reads the locks from those values.
        break;  // stored only
    }
}

void VorlaSynth::recomputeSyncOffset() {
    const int32_t bars = barOffsets.toStepIndex(getParameter(SyncOffsetBars));
    const int32_t fine = fineOffsets.toStepIndex(getParameter(SyncOffsetFine));
    // For example, "-2 Bars" (index 8) with 4 quarter notes per bar and "+1/8" (index 12) give -8
    // + 0.5 = -7.5 beats. "--" and FromMidi add 0.
    syncOffset_ = fromTable(kOffsetBars, bars) * quarterNotesPerBar_ + fromTable(kOffsetFine, fine);
}

void VorlaSynth::applySyncOffset(int32_t rowSet) {
    recomputeSyncOffset();
    // Both rows select FromMidi together: the row being set decides, and the
    // other row follows when the link changes.
    const bool on = kVorlaSynthParametersTable[rowSet].type->toStepIndex(getParameter(rowSet)) == 1;
    // Returning here ends the chain. Setting the other row below re-enters this method through
    // applyValue, and that call finds fromMidi_ already matching.
    if (on == (fromMidi_ != 0)) return;
    fromMidi_ = on ? 1 : 0;
    const int32_t other = rowSet == SyncOffsetBars ? SyncOffsetFine : SyncOffsetBars;
    // Turning the link off puts the other row at 0.0, which is "--", rather than back to any
    // earlier value.
    applyValue(other, on ? kVorlaSynthParametersTable[other].type->fromStepIndex(1) : 0.0f);
}

// Only rows that were drawn are written, and they go through setParameter, so an owner receives
// them when one is set.
void VorlaSynth::randomize() {
    float values[kNumParameters];
    bool drawn[kNumParameters];
    for (int32_t i = 0; i < kNumParameters; ++i) values[i] = getParameter(i);
    drawRandomValues(values, drawn);
    for (int32_t i = 0; i < kNumParameters; ++i)
        if (drawn[i]) setParameter(i, values[i]);
}

void VorlaSynth::drawRandomValues(float* values, bool* drawn) {
    // unit scales each next() by 1/32767.
    auto unit = [this]() { return static_cast<float>(random_.next()) / 32767.0f; };
    const float amountDraw = unit();
    // Squaring the amount makes small values more likely. Group 8 uses this as the chance that a
    // depth row leaves 0.5.
    const float a = amountDraw * amountDraw;
    // w is drawn once per call and is the weight of each row's default, from 0 up to 0.8 times
    // next()/32767. At w = 0 draws are fully random; near 0.8 they stay close to the defaults.
    const float w = static_cast<float>(random_.next()) * 0.8f / 32767.0f;

    // The locks guard rows below their own, so reading them from the values
    // given draws what setting each row in turn would.
    for (int32_t i = 0; i < kNumParameters; ++i) {
        drawn[i] = false;
        if ((i == PumperRate || i == PumperDepth) && values[LockPumper] > 0.5f) continue;
        if (i >= EffectMixBegin && i <= EffectMixCurve && values[LockEffects] > 0.5f) continue;
        // Every row the locks do not skip takes exactly two draws, including rows whose group
        // keeps its value.
        const float u = unit();
        const int32_t r = random_.next();

        const ParameterInfo& row = kVorlaSynthParametersTable[i];
        const float d = row.defaultValue;
        // g is linear in u, while h rises faster and leans toward high values. For example, with w
        // = 0.5, d = 0.7 and u = 0.5, g + w d = 0.6 and h + w d = 0.725.
        const float g = (1.0f - w) * u;
        const float h = (1.0f - (1.0f - u) * (1.0f - u)) * (1.0f - w);
        float value;
        switch (row.group) {
        // Groups 1 and 2 take the high-leaning draw.
        case 1:
        case 2:
            value = h + w * d;
            break;
        case 3:
        case 4:
        case 5:
        case 7:
        case 13:
            value = g + w * d;
            break;
        case 6:
            // About one draw in ten gives 0, which is -Inf on the gain rows. The next fifth uses
            // the linear draw and the rest use the high-leaning one.
            value = u < 0.1f ? 0.0f : (u < 0.3f ? g + w * d : h + w * d);
            break;
        case 8:
            // The row stays at 0.5 (no depth) unless r / 32767 falls below a. Otherwise the linear
            // draw is pulled toward the default a second time.
            value = a <= static_cast<float>(r) / 32767.0f ? 0.5f : (g + w * d) * (1.0f - w) + w * d;
            break;
        case 9:
            // On/off and LFO select rows become 0 or 1 at the 0.5 threshold.
            value = g + w * d > 0.5f ? 1.0f : 0.0f;
            break;
        case 10: {
            // The draw is spread over the choices and truncated. For example, with 6 steps and g +
            // w d = 0.99, int(6.9 * 0.99) = 6.
            const int32_t steps = row.type->getNumSteps();
            value = row.type->fromStepIndex(
                static_cast<int32_t>((static_cast<float>(steps) + 0.9f) * (g + w * d)));
            break;
        }
        case 14:
            // Major, Minor, No Third or Octaves; never AsHeld(Ch.2).
            value = row.type->fromStepIndex(static_cast<int32_t>(u * 3.9f));
            break;
        default:
            // These rows keep drawn[i] false, so randomize leaves them untouched.
            continue;  // groups 0 and 12 keep their values
        }
        // Only the local values array changes here; the synth's rows are written afterwards by
        // randomize.
        values[i] = value;
        drawn[i] = true;
    }
}

}  // namespace Rux::Vy

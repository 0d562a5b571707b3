// The play page: its 295 widgets (names, classes, parents, places, looks,
// tooltips and targets) against the page's published layout, the fader
// pairs, the picture-mode boxes, and the page bound to a real instrument
// root: every parameter reached, LFO buttons, tips.

#include <gtest/gtest.h>

#include <QFile>
#include <QPalette>
#include <QRect>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "instrument/gui/CurveAdjust.h"
#include "instrument/gui/FaderWith2ndParam.h"
#include "instrument/gui/NotificationFactory.h"
#include "instrument/gui/PlayPage.h"
#include "instrument/gui/PlayPageTable.h"
#include "instrument/gui/VorlaComboBox.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/RenderData.h"
#include "zpRTAS/zpQtGUI/widgets/zpFader.h"
#include "zpRTAS/zpQtGUI/widgets/zpPoti.h"
#include "zpRTAS/zpQtGUI/widgets/zpSoloMuteButton.h"
#include "tests/instrument/dsp/VorlaDSPPtr.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// One row per widget outside the curve groups, in the layout's own terms. The geometry holds x, y,
// width and height relative to the parent, in the order QRect takes them. A null target or tooltip
// means the widget must have none, since an absent property and an empty tooltip both read back as
// an empty string. A null title skips the look check. A title starting with "picture ", "plate "
// or "series " names a png that must appear in renderData. Any other title must appear as the text
// of one of three render layers.
struct OtherRow {
    const char* name;
    const char* className;
    const char* parent;
    // x, y, width, height; for example {400, 31, 54, 50} for MPKnob2 becomes QRect(400, 31, 54,
    // 50) inside Back.
    int geometry[4];
    const char* target;
    const char* tooltip;
    const char* title;
};

// One row per curve group. It gives the frame's name and title, its place on Back, the stem from
// which targets are built, the group's flat parameter indices, the data id used in the curve
// editor's target, and the stem from which tooltips are built.
struct GroupRow {
    const char* frame;
    const char* title;
    int position[2];
    const char* stem;
    // A -1 marks a missing member. The depth entry (index 3) decides whether the group has an LFO
    // row, and the LFO entry (index 4) is the parameter shared by the LFO buttons and LED.
    int indices[5];  // begin, close, curve, depth, LFO
    // Goes into the editor's target as "./patch/synth/user:<dataId>"; for example, 1001 gives
    // "./patch/synth/user:1001" for the SweepGain editor.
    int dataId;
    const char* tooltipStem;
};

// Names each group's widgets by role. The entries run parallel to kGroupRows by position, and the
// group test asserts that both tables give the same stem at each position. Groups without an LFO
// row have null for the depth fader, both LFO buttons, the LFO LED, the depth LED and the label.
struct GroupWidgets {
    const char* stem;
    const char *editor, *curveLed, *closeFader, *beginFader, *depthFader, *lfoA, *lfoB, *beginLed, *closeLed,
        *lfoLed, *depthLed, *lfoLabel;
};

// The member list, in creation order.
const char* const kMemberNames[] = {
    "Back", "MPFrame5", "TipDisplay", "MPPageTip", "MPPageTip_2", "LFOLabel_14", "MPGroupFrame2", "MPCurveAdjust2",
    "AutoLED_6", "MPFaderSGC", "MPFaderSGB", "MPFader5", "LFOButton1_3", "LFOButton1_8", "AutoLED_19", "AutoLED_20",
    "MPGroupFrame3", "MPCurveAdjust3", "AutoLED_7", "MPFaderSFC", "MPFaderSFB", "MPFader8", "LFOButton1_12",
    "LFOButton1_14", "AutoLED_21", "AutoLED_22", "MPGroupFrame10_2", "MPCurveAdjust10", "AutoLED_5", "MPFaderCCC",
    "MPFaderCCB", "MPFader30", "LFOButton1_17", "LFOButton1_23", "AutoLED_31", "AutoLED_32", "MPComboFrame1",
    "MPCombo2_10", "zpFrame_27", "LFOLabel", "MPGroupFrame1_2", "MPCurveAdjust1_2", "AutoLED", "MPFaderNSC",
    "MPFaderNSB", "MPFader3", "LFOButton1_6", "LFOButton1_27", "AutoLED_25", "AutoLED_26", "MPComboFrame1_4",
    "MPCombo2_7", "zpFrame_19", "LFOLabel_4", "LFOLabel_9", "zpFrame_3", "MPGroupFrame12", "MPCurveAdjust12",
    "AutoLED_2", "MPFaderNTC", "MPFaderNTB", "MPFader35", "LFOButton1_7", "LFOButton1_28", "AutoLED_27",
    "AutoLED_28", "LFOLabel_3", "MPGroupFrame5_2", "MPCurveAdjust5", "AutoLED_3", "MPFaderCGC", "MPFaderCGB",
    "MPFader14", "LFOButton1", "LFOButton1_25", "AutoLED_50", "AutoLED_51", "LFOLabel_8", "MPComboFrame1_3",
    "MPCombo2_5", "zpFrame_18", "zpFrame_2", "MPButton9", "LFOLabel_2", "LFOLabel_7", "LFOLabel_6", "MPKnob2",
    "MPGroupFrame4", "MPCurveAdjust4", "AutoLED_8", "MPFaderSSC", "MPFaderSSB", "MPFader11", "LFOButton1_13",
    "LFOButton1_15", "AutoLED_23", "AutoLED_24", "MPGroupFrame9_2", "MPCurveAdjust9", "AutoLED_4", "MPFaderCSC",
    "MPFaderCSB", "MPFader29", "LFOButton1_18", "LFOButton1_24", "AutoLED_29", "AutoLED_30", "MPComboFrame1_2",
    "MPCombo2_11", "zpFrame_11", "MPGroupFrame1", "MPCurveAdjust1", "zpFrame_9", "MPFaderNGC", "MPFaderNGB",
    "MPFader3_2", "LFOButton1_2", "LFOButton1_26", "zpFrame_13", "zpFrame_14", "zpFrame_4", "MPKnob1", "LFOLabel_5",
    "MPKnob3_2", "MPButton3_2", "MPButton2", "MPButton1", "MPComboFrame1_5", "MPCombo2_6", "zpFrame_20",
    "MPComboFrame1_6", "MPCombo2_8", "zpFrame_21", "MPGroupFrame7", "MPCurveAdjust8", "AutoLED_11", "MPFaderFRC",
    "MPFaderFRB", "MPFader23", "LFOButton1_9", "LFOButton1_20", "AutoLED_37", "AutoLED_38", "MPGroupFrame6",
    "MPCurveAdjust6", "AutoLED_9", "MPFaderFCC", "MPFaderFCB", "MPFader17", "LFOButton1_4", "LFOButton1_16",
    "AutoLED_33", "AutoLED_34", "MPKnob5", "MPComboFrame7_5", "MPBigCombo4", "zpFrame_25", "MPGroupFrame8",
    "MPCurveAdjust7", "AutoLED_12", "MPFaderPNC", "MPFaderPNB", "MPFader20", "LFOButton1_10", "LFOButton1_21",
    "AutoLED_39", "AutoLED_18", "MPLabel8", "MPGroupFrame11", "MPCurveAdjust11", "AutoLED_10", "MPFaderMGC",
    "MPFaderMGB", "MPFader33", "LFOButton1_5", "LFOButton1_19", "AutoLED_35", "AutoLED_36", "MPGroupFrame16",
    "MPCurveAdjust14", "AutoLED_17", "MPFaderEMC", "MPFaderEMB", "AutoLED_48", "AutoLED_49", "MPLabel6",
    "MPComboFrame7", "MPBigCombo5", "zpFrame_26", "MPLabel7", "MPComboFrame1_7", "MPCombo2_9", "zpFrame_22",
    "MPGroupFrame13", "MPCurveAdjust16", "AutoLED_14", "MPFaderLRC", "MPFaderLRB", "AutoLED_42", "AutoLED_43",
    "MPComboFrame7_2", "MPBigCombo1", "zpFrame_15", "MPGroupFrame14", "MPCurveAdjust13", "AutoLED_15", "MPFaderLDC",
    "MPFaderLDB", "AutoLED_44", "AutoLED_45", "MPGroupFrame15", "MPCurveAdjust15", "AutoLED_16", "MPFaderL2DC",
    "MPFaderL2DB", "AutoLED_46", "AutoLED_47", "MPComboFrame7_4", "MPBigCombo3", "zpFrame_24", "MPComboFrame7_3",
    "MPBigCombo2", "zpFrame_23", "LFOLabel_10", "LFOLabel_11", "LFOLabel_12", "LFOLabel_13", "zpFrame_1", "MPKnob9",
    "MPKnob11", "MPKnob10", "zpFrame_5", "MPKnob6", "MPKnob8", "MPKnob7", "zpFrame_6", "MPKnob12", "MPKnob14",
    "MPKnob13", "Line1", "Line1_2", "MPGroupFrame7_2", "MPCurveAdjust16_2", "AutoLED_13", "MPFaderDSC", "MPFaderDSB",
    "MPFader23_2", "LFOButton1_11", "LFOButton1_22", "AutoLED_40", "AutoLED_41", "zpFrame_7", "MPKnob16",
    "MPKnob16_2", "LFOLabel_15", "zpFrame_10", "zpFrame_12", "zpFrame_16", "zpFrame_17", "zpFrame_28", "AutoLED_52",
    "AutoLED_53", "AutoLED_54", "AutoLED_55", "AutoLED_56", "AutoLED_57", "AutoLED_58", "AutoLED_59", "AutoLED_60",
    "AutoLED_61", "AutoLED_62", "AutoLED_63", "AutoLED_64", "AutoLED_65", "AutoLED_66", "AutoLED_67", "AutoLED_68",
    "AutoLED_69", "AutoLED_70", "AutoLED_71", "AutoLED_72", "AutoLED_73", "AutoLED_74", "AutoLED_75", "AutoLED_76",
    "AutoLED_77", "AutoLED_78", "MPComboFrame1_8", "MPCombo2_12", "zpFrame_29", "MPButton3_3", "zpFrame_30", "Lock1",
    "Lock2", "Lock3",
};

// The widgets outside the curve groups: name, class, parent (null: the
// page), geometry, target, tooltip and title.
const OtherRow kOtherRows[] = {
    {"MPKnob2", "zpPoti", "Back", {400, 31, 54, 50}, "SweepGain", "Sweep Oscillator Level", "LEVEL"},
    {"MPButton2", "zpSoloMuteButton", "Back", {406, 87, 44, 15}, "FilterSweepActive", "Send Sweep Oscillator Into Filter", "FILTER"},
    {"zpFrame_10", "zpFrame", "Back", {451, 91, 11, 7}, "FilterSweepActive", nullptr, nullptr},
    {"MPComboFrame1", "zpFrame", "Back", {40, 116, 95, 26}, nullptr, "Sweep Oscillator Mode", "OSC MODE"},
    {"MPCombo2_10", "VorlaComboBox", "MPComboFrame1", {0, 0, 95, 15}, "SweepOscMode", "Sweep Oscillator Mode", nullptr},
    {"zpFrame_27", "zpFrame", "MPCombo2_10", {66, 4, 11, 7}, "SweepOscMode", nullptr, nullptr},
    {"MPButton9", "zpSoloMuteButton", "Back", {173, 120, 70, 15}, "SweepFreqNotes", "Frequency By Notes / Hertz \nHint: Use Modifier For Fineadjust (To Find The Right Note)!", "NOTES"},
    {"zpFrame_28", "zpFrame", "Back", {245, 125, 11, 7}, "SweepFreqNotes", nullptr, nullptr},
    {"MPKnob1", "zpPoti", "Back", {400, 158, 54, 50}, "NoiseGain", "Noise Level", "LEVEL"},
    {"MPButton1", "zpSoloMuteButton", "Back", {406, 214, 44, 15}, "FilterNoiseActive", "Send Noise Into Filter", "FILTER"},
    {"zpFrame_16", "zpFrame", "Back", {451, 219, 11, 7}, "FilterNoiseActive", nullptr, nullptr},
    {"MPKnob3_2", "zpPoti", "Back", {400, 267, 54, 50}, "ChordGain", "Chord Oscillators Level", "LEVEL"},
    {"MPButton3_2", "zpSoloMuteButton", "Back", {406, 323, 44, 15}, "FilterChordActive", "Send Chord Oscillators Into Filter", "FILTER"},
    {"zpFrame_17", "zpFrame", "Back", {451, 328, 11, 7}, "FilterChordActive", nullptr, nullptr},
    {"MPComboFrame1_2", "zpFrame", "Back", {20, 355, 98, 26}, nullptr, "Chord Oscillators Mode", "OSC MODE"},
    {"MPCombo2_11", "VorlaComboBox", "MPComboFrame1_2", {0, 0, 98, 15}, "ChordOscMode", "Chord Oscillators Mode", nullptr},
    {"zpFrame_11", "zpFrame", "MPCombo2_11", {70, 4, 11, 7}, "ChordOscMode", nullptr, nullptr},
    {"MPComboFrame1_3", "zpFrame", "Back", {126, 355, 55, 26}, nullptr, "Chord Transposition", "OCTAVE"},
    {"MPCombo2_5", "VorlaComboBox", "MPComboFrame1_3", {0, 0, 55, 15}, "ChordTranspose", "Chord Transposition", nullptr},
    {"zpFrame_18", "zpFrame", "MPCombo2_5", {27, 4, 11, 7}, "ChordTranspose", nullptr, nullptr},
    {"MPComboFrame1_4", "zpFrame", "Back", {188, 355, 97, 26}, nullptr, "Chord Oscillators Mode", "CHORD TYPE"},
    {"MPCombo2_7", "VorlaComboBox", "MPComboFrame1_4", {0, 0, 97, 15}, "ChordMode", "Chord Oscillators Mode", nullptr},
    {"zpFrame_19", "zpFrame", "MPCombo2_7", {69, 4, 11, 7}, "ChordMode", nullptr, nullptr},
    {"MPComboFrame1_8", "zpFrame", "Back", {291, 355, 98, 26}, nullptr, "Frequency Of Chord Like Key Held Or Following The Sweep", "PITCH MODE"},
    {"MPCombo2_12", "VorlaComboBox", "MPComboFrame1_8", {0, 0, 98, 15}, "ChordFollowSweep", "Frequency Of Chord Like Key Held Or Following The Sweep", nullptr},
    {"zpFrame_29", "zpFrame", "MPCombo2_12", {70, 4, 11, 7}, "ChordFollowSweep", nullptr, nullptr},
    {"MPComboFrame1_6", "zpFrame", "Back", {485, 221, 95, 26}, nullptr, "Filter(s) Mode", "FILTER MODE"},
    {"MPCombo2_8", "VorlaComboBox", "MPComboFrame1_6", {0, 0, 95, 15}, "FilterMode", "Filter(s) Mode", nullptr},
    {"zpFrame_21", "zpFrame", "MPCombo2_8", {66, 4, 11, 7}, "FilterMode", nullptr, nullptr},
    {"MPComboFrame1_5", "zpFrame", "Back", {485, 355, 95, 26}, nullptr, "Distortion Mode", "DISTORTION MODE"},
    {"MPCombo2_6", "VorlaComboBox", "MPComboFrame1_5", {0, 0, 95, 15}, "FilterDistMode", "Distortion Mode", nullptr},
    {"zpFrame_20", "zpFrame", "MPCombo2_6", {66, 4, 11, 7}, "FilterDistMode", nullptr, nullptr},
    {"MPLabel8", "zpFrame", "Back", {625, 244, 71, 16}, nullptr, nullptr, "picture Labels/PumperLabel.png"},
    {"Line1_2", "zpFrame", "Back", {604, 236, 110, 1}, nullptr, nullptr, "picture Elements/HorLine.png"},
    {"MPComboFrame7_5", "zpFrame", "Back", {632, 263, 49, 51}, nullptr, "Pumper Rate", "RATE"},
    {"MPBigCombo4", "VorlaComboBox", "MPComboFrame7_5", {0, 0, 49, 40}, "PumperRate", "Pumper Rate", nullptr},
    {"zpFrame_25", "zpFrame", "MPBigCombo4", {37, 30, 11, 7}, "PumperRate", nullptr, nullptr},
    {"MPKnob5", "zpPoti", "Back", {630, 327, 54, 50}, "PumperDepth", "Master Pumper Depth", "DEPTH"},
    {"Lock2", "zpSoloMuteButton", "Back", {699, 242, 17, 18}, "LockPumper", "Keep Pumper Settings When Loading Preset", nullptr},
    {"Lock1", "zpSoloMuteButton", "Back", {827, 14, 17, 18}, "LockEffects", "Keep Effect Settings When Loading Preset", nullptr},
    {"MPLabel6", "zpFrame", "Back", {760, 30, 58, 13}, nullptr, nullptr, "picture Labels/DelayLabel.png"},
    {"MPComboFrame7", "zpFrame", "Back", {761, 50, 49, 51}, nullptr, "Delay Time", "TIME"},
    {"MPBigCombo5", "VorlaComboBox", "MPComboFrame7", {0, 0, 49, 40}, "DelayTime", "Delay Time", nullptr},
    {"zpFrame_26", "zpFrame", "MPBigCombo5", {37, 30, 11, 7}, "DelayTime", nullptr, nullptr},
    {"zpFrame_1", "zpFrame", "Back", {725, 112, 121, 51}, nullptr, nullptr, "plate Elements/KnobGroup.png"},
    {"MPKnob9", "zpPoti", "zpFrame_1", {0, 0, 40, 52}, "DelayFeedback", "Delay Feedback", "FDBCK"},
    {"MPKnob10", "zpPoti", "zpFrame_1", {40, 0, 40, 52}, "DelayHighCut", "Delay High-Cut Filter Frequency ", "HI CUT"},
    {"MPKnob11", "zpPoti", "zpFrame_1", {80, 0, 40, 52}, "DelayMix", "Delay Mix", "MIX"},
    {"Line1", "zpFrame", "Back", {730, 175, 110, 1}, nullptr, nullptr, "picture Elements/HorLine.png"},
    {"MPLabel7", "zpFrame", "Back", {755, 185, 69, 12}, nullptr, nullptr, "picture Labels/ReverbLabel.png"},
    {"MPComboFrame1_7", "zpFrame", "Back", {738, 205, 95, 26}, nullptr, "Reverb Mode", "MODE"},
    {"MPCombo2_9", "VorlaComboBox", "MPComboFrame1_7", {0, 0, 95, 15}, "ReverbMode", "Reverb Mode", nullptr},
    {"zpFrame_22", "zpFrame", "MPCombo2_9", {66, 4, 11, 7}, "ReverbMode", nullptr, nullptr},
    {"zpFrame_6", "zpFrame", "Back", {725, 239, 121, 51}, nullptr, nullptr, "plate Elements/KnobGroup.png"},
    {"MPKnob12", "zpPoti", "zpFrame_6", {0, 0, 40, 52}, "ReverbTime", "Reverb Time", "TIME"},
    {"MPKnob13", "zpPoti", "zpFrame_6", {40, 0, 40, 52}, "ReverbHighCut", "Reverb High-Cut Filter Frequency ", "HI CUT"},
    {"MPKnob14", "zpPoti", "zpFrame_6", {80, 0, 40, 52}, "ReverbMix", "Reverb Mix", "MIX"},
    {"MPButton3_3", "zpSoloMuteButton", "Back", {745, 369, 83, 15}, "MasterLowCut", "Master Low Cut Filter To Avoid Messy Low End", "LOW CUT"},
    {"zpFrame_30", "zpFrame", "Back", {821, 415, 11, 7}, "MasterLowCut", nullptr, nullptr},
    {"MPFrame5", "zpFrame", "Back", {11, 398, 105, 82}, nullptr, nullptr, "picture Elements/TipFrame.png"},
    {"TipDisplay", "zpFrame", "MPFrame5", {1, 3, 102, 59}, "./user:133", nullptr, "series Tips/tip0000.png"},
    {"MPPageTip", "zpSoloMuteButton", "MPFrame5", {75, 64, 11, 13}, "./VorlaController/NextTip", nullptr, nullptr},
    {"MPPageTip_2", "zpSoloMuteButton", "MPFrame5", {21, 64, 11, 13}, "./VorlaController/PrevTip", nullptr, nullptr},
    {"LFOLabel_14", "zpFrame", "MPFrame5", {40, 63, 25, 16}, nullptr, nullptr, "TIPS"},
    {"MPComboFrame7_2", "zpFrame", "Back", {126, 419, 44, 51}, nullptr, "(Unsynced) LFO A Shape", "SHAPE"},
    {"MPBigCombo1", "VorlaComboBox", "MPComboFrame7_2", {0, 0, 44, 40}, "LFOShape", "(Unsynced) LFO A Shape", nullptr},
    {"zpFrame_15", "zpFrame", "MPBigCombo1", {32, 30, 11, 7}, "LFOShape", nullptr, nullptr},
    {"MPComboFrame7_3", "zpFrame", "Back", {412, 419, 44, 51}, nullptr, "(Synced) LFO B Shape", "SHAPE"},
    {"MPBigCombo2", "VorlaComboBox", "MPComboFrame7_3", {0, 0, 44, 40}, "LFO2Shape", "(Synced) LFO B Shape", nullptr},
    {"zpFrame_23", "zpFrame", "MPBigCombo2", {32, 30, 11, 7}, "LFO2Shape", nullptr, nullptr},
    {"MPComboFrame7_4", "zpFrame", "Back", {455, 419, 44, 51}, nullptr, "(Synced) LFO B Rate", "RATE"},
    {"MPBigCombo3", "VorlaComboBox", "MPComboFrame7_4", {0, 0, 44, 40}, "LFO2Rate", "(Synced) LFO B Rate", nullptr},
    {"zpFrame_24", "zpFrame", "MPBigCombo3", {32, 30, 11, 7}, "LFO2Rate", nullptr, nullptr},
    {"zpFrame_5", "zpFrame", "Back", {629, 421, 121, 51}, nullptr, nullptr, "plate Elements/KnobGroup.png"},
    {"MPKnob6", "zpPoti", "zpFrame_5", {0, 0, 40, 52}, "VolumeDropSpeed", "Volume Decay After Rise", "LEVEL"},
    {"MPKnob7", "zpPoti", "zpFrame_5", {40, 0, 40, 52}, "FilterDropSpeed", "LP-Filter Decay After Rise", "FILTER"},
    {"MPKnob8", "zpPoti", "zpFrame_5", {80, 0, 40, 52}, "PitchDropSpeed", "Pitch Decay After Rise", "PITCH"},
    {"Lock3", "zpSoloMuteButton", "Back", {731, 401, 17, 18}, "LockDecay", "Keep Decay Settings When Loading Preset", nullptr},
    {"zpFrame_7", "zpFrame", "Back", {758, 421, 87, 51}, nullptr, nullptr, "plate Elements/KnobGroup2.png"},
    {"MPKnob16_2", "zpPoti", "zpFrame_7", {7, 0, 38, 52}, "StereoWidth", "Master Stereo Width", "WIDTH"},
    {"MPKnob16", "zpPoti", "zpFrame_7", {44, 0, 40, 52}, "MasterVolume", "Master Volume", "VOL"},
    {"Back", "zpFrame", nullptr, {0, 0, 858, 489}, nullptr, nullptr, "picture PageBack.png"},
    {"zpFrame_3", "zpFrame", "Back", {14, 42, 16, 64}, nullptr, nullptr, "picture Labels/SweepVert.png"},
    {"zpFrame_2", "zpFrame", "Back", {14, 168, 16, 63}, nullptr, nullptr, "picture Labels/NoiseVert.png"},
    {"zpFrame_4", "zpFrame", "Back", {15, 276, 16, 64}, nullptr, nullptr, "picture Labels/ChordVert.png"},
};

// The curve groups: frame, title, position, stem, flat indices of begin,
// close, curve, depth and LFO (-1: none), data id, tooltip stem.
const GroupRow kGroupRows[] = {
    {"MPGroupFrame2", "VOLUME", {28, 30}, "SweepGain", {20, 21, 22, 23, 24}, 1001, "Sweep Oscillator Gain"},
    {"MPGroupFrame3", "FREQUENCY", {152, 30}, "SweepFreq", {25, 26, 27, 28, 29}, 1002, "Sweep Oscillator Frequency"},
    {"MPGroupFrame4", "OSC SHAPE", {275, 30}, "SweepOscShape", {30, 31, 32, 33, 34}, 1003, "Sweep Oscillator Waveshape"},
    {"MPGroupFrame1", "VOLUME", {28, 157}, "NoiseGain", {15, 16, 17, 18, 19}, 1000, "Noise Gain"},
    {"MPGroupFrame1_2", "SHAPE", {152, 157}, "NoiseShape", {70, 71, 72, 73, 74}, 1011, "Noise Shape"},
    {"MPGroupFrame12", "PITCH", {275, 157}, "NoiseTune", {75, 76, 77, 78, 79}, 1012, "Noise Tune"},
    {"MPGroupFrame5_2", "VOLUME", {28, 266}, "ChordGain", {35, 36, 37, 38, 39}, 1004, "Chord Oscillators Gain"},
    {"MPGroupFrame9_2", "OSC SHAPE", {152, 266}, "ChordOscShape", {55, 56, 57, 58, 59}, 1008, "Chord Oscillators Waveshape"},
    {"MPGroupFrame10_2", "BRIGHTNESS", {275, 266}, "ChordFilterFreq", {60, 61, 62, 63, 64}, 1009, "Chord Oscillators LP-Filter Cutoff"},
    {"MPGroupFrame6", "CUTOFF", {473, 30}, "FilterFreq", {40, 41, 42, 43, 44}, 1005, "Filter Cutoff"},
    {"MPGroupFrame7", "RESONANCE", {473, 130}, "FilterReso", {45, 46, 47, 48, 49}, 1006, "Filter Resonance"},
    {"MPGroupFrame7_2", "DISTORTION", {473, 266}, "Distortion", {114, 115, 116, 117, 118}, 1017, "Distortion"},
    {"MPGroupFrame11", "VOLUME", {600, 30}, "MasterGain", {65, 66, 67, 68, 69}, 1010, "Master Gain"},
    {"MPGroupFrame8", "PANNING", {600, 130}, "Pan", {50, 51, 52, 53, 54}, 1007, "Panning"},
    {"MPGroupFrame16", "EFFECT MIX", {728, 301}, "EffectMix", {89, 90, 91, -1, -1}, 1016, "Delay & Reverb Mix"},
    {"MPGroupFrame13", "RATE", {174, 411}, "LFORate", {80, 81, 82, -1, -1}, 1013, "(Unsynced) LFO A Rate"},
    {"MPGroupFrame14", "DEPTH", {289, 411}, "LFODepth", {83, 84, 85, -1, -1}, 1014, "(Unsynced) LFO A Depth"},
    {"MPGroupFrame15", "DEPTH", {503, 411}, "LFO2Depth", {86, 87, 88, -1, -1}, 1015, "(Synced) LFO B Depth"},
};

// Each group's widgets: stem, curve editor, curve LED, close fader, begin
// fader, depth fader, LFO A and B buttons, begin and close LEDs, LFO LED,
// depth LED and "LFO" label (null where the group has none).
const GroupWidgets kGroupWidgets[] = {
    {"SweepGain", "MPCurveAdjust2", "AutoLED_6", "MPFaderSGC", "MPFaderSGB", "MPFader5", "LFOButton1_3", "LFOButton1_8", "AutoLED_19", "AutoLED_20", "AutoLED_52", "AutoLED_66", "LFOLabel_3"},
    {"SweepFreq", "MPCurveAdjust3", "AutoLED_7", "MPFaderSFC", "MPFaderSFB", "MPFader8", "LFOButton1_12", "LFOButton1_14", "AutoLED_21", "AutoLED_22", "AutoLED_53", "AutoLED_67", "LFOLabel_2"},
    {"SweepOscShape", "MPCurveAdjust4", "AutoLED_8", "MPFaderSSC", "MPFaderSSB", "MPFader11", "LFOButton1_13", "LFOButton1_15", "AutoLED_23", "AutoLED_24", "AutoLED_54", "AutoLED_70", "LFOLabel"},
    {"NoiseGain", "MPCurveAdjust1", "zpFrame_9", "MPFaderNGC", "MPFaderNGB", "MPFader3_2", "LFOButton1_2", "LFOButton1_26", "zpFrame_13", "zpFrame_14", "AutoLED_58", "zpFrame_12", "LFOLabel_6"},
    {"NoiseShape", "MPCurveAdjust1_2", "AutoLED", "MPFaderNSC", "MPFaderNSB", "MPFader3", "LFOButton1_6", "LFOButton1_27", "AutoLED_25", "AutoLED_26", "AutoLED_59", "AutoLED_68", "LFOLabel_5"},
    {"NoiseTune", "MPCurveAdjust12", "AutoLED_2", "MPFaderNTC", "MPFaderNTB", "MPFader35", "LFOButton1_7", "LFOButton1_28", "AutoLED_27", "AutoLED_28", "AutoLED_60", "AutoLED_69", "LFOLabel_4"},
    {"ChordGain", "MPCurveAdjust5", "AutoLED_3", "MPFaderCGC", "MPFaderCGB", "MPFader14", "LFOButton1", "LFOButton1_25", "AutoLED_50", "AutoLED_51", "AutoLED_62", "AutoLED_75", "LFOLabel_7"},
    {"ChordOscShape", "MPCurveAdjust9", "AutoLED_4", "MPFaderCSC", "MPFaderCSB", "MPFader29", "LFOButton1_18", "LFOButton1_24", "AutoLED_29", "AutoLED_30", "AutoLED_63", "AutoLED_76", "LFOLabel_8"},
    {"ChordFilterFreq", "MPCurveAdjust10", "AutoLED_5", "MPFaderCCC", "MPFaderCCB", "MPFader30", "LFOButton1_17", "LFOButton1_23", "AutoLED_31", "AutoLED_32", "AutoLED_64", "AutoLED_77", "LFOLabel_9"},
    {"FilterFreq", "MPCurveAdjust6", "AutoLED_9", "MPFaderFCC", "MPFaderFCB", "MPFader17", "LFOButton1_4", "LFOButton1_16", "AutoLED_33", "AutoLED_34", "AutoLED_55", "AutoLED_71", "LFOLabel_10"},
    {"FilterReso", "MPCurveAdjust8", "AutoLED_11", "MPFaderFRC", "MPFaderFRB", "MPFader23", "LFOButton1_9", "LFOButton1_20", "AutoLED_37", "AutoLED_38", "AutoLED_61", "AutoLED_72", "LFOLabel_12"},
    {"Distortion", "MPCurveAdjust16_2", "AutoLED_13", "MPFaderDSC", "MPFaderDSB", "MPFader23_2", "LFOButton1_11", "LFOButton1_22", "AutoLED_40", "AutoLED_41", "AutoLED_65", "AutoLED_78", "LFOLabel_15"},
    {"MasterGain", "MPCurveAdjust11", "AutoLED_10", "MPFaderMGC", "MPFaderMGB", "MPFader33", "LFOButton1_5", "LFOButton1_19", "AutoLED_35", "AutoLED_36", "AutoLED_56", "AutoLED_73", "LFOLabel_11"},
    {"Pan", "MPCurveAdjust7", "AutoLED_12", "MPFaderPNC", "MPFaderPNB", "MPFader20", "LFOButton1_10", "LFOButton1_21", "AutoLED_39", "AutoLED_18", "AutoLED_57", "AutoLED_74", "LFOLabel_13"},
    {"EffectMix", "MPCurveAdjust14", "AutoLED_17", "MPFaderEMC", "MPFaderEMB", nullptr, nullptr, nullptr, "AutoLED_48", "AutoLED_49", nullptr, nullptr, nullptr},
    {"LFORate", "MPCurveAdjust16", "AutoLED_14", "MPFaderLRC", "MPFaderLRB", nullptr, nullptr, nullptr, "AutoLED_42", "AutoLED_43", nullptr, nullptr, nullptr},
    {"LFODepth", "MPCurveAdjust13", "AutoLED_15", "MPFaderLDC", "MPFaderLDB", nullptr, nullptr, nullptr, "AutoLED_44", "AutoLED_45", nullptr, nullptr, nullptr},
    {"LFO2Depth", "MPCurveAdjust15", "AutoLED_16", "MPFaderL2DC", "MPFaderL2DB", nullptr, nullptr, nullptr, "AutoLED_46", "AutoLED_47", nullptr, nullptr, nullptr},
};

// The prefix a serialized RenderData string starts with. The look test puts it in front of each
// expected look before parsing. It also drops this many leading characters from the actual
// property before searching it, so it expects every non-empty layer to start with exactly this
// text.
const std::string kLook = "#OBJECT#RenderData:";

// Converts table strings, which are plain UTF-8 literals, into the QString form that Qt
// comparisons and lookups need.
QString str(const char* s) { return QString::fromUtf8(s); }

// Finds a descendant by object name, searching recursively, and records a non-fatal failure naming
// the widget when nothing is found. Because findChild<T*> only matches objects of class T, a
// widget of the right name but the wrong class also shows up here as null. Callers still check the
// returned pointer before they use it.
template <typename T = QWidget>
T* child(QWidget* page, const char* name) {
    T* w = page->findChild<T*>(str(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Reads a property by name and converts it to a string. A property the widget does not have gives
// an invalid QVariant, whose string is empty, so it compares equal to QString() in the table
// checks.
QString prop(QObject* o, const char* name) { return o->property(name).toString(); }

// Fixture for the unbound form: a fresh PlayPage with no parent, no root and no dispatcher for
// each test. Only construction-time state is checked through it.
class PlayPageForm : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs an application object before any widget is constructed, so this comes before
        // the page is made.
        shelltest::ensureApplication();
        // The page has no parent, so the unique_ptr owns it, and deleting it at the end of the
        // test deletes all 295 child widgets with it.
        page = std::make_unique<PlayPage>(nullptr);
    }
    // Shorthand for child() on this page, returning a plain QWidget.
    QWidget* w(const char* name) { return child(page.get(), name); }
    std::unique_ptr<PlayPage> page;
};

}  // namespace

// Checks the page's identity and size, its class chain, and that the published widget table, the
// test's member list and the real children agree one for one and in order.
TEST_F(PlayPageForm, BuildsTheNamedWidgetsInCreationOrder) {
    EXPECT_EQ(page->objectName(), "PlayPage");
    EXPECT_EQ(page->size(), QSize(858, 489));
    EXPECT_EQ(page->windowTitle(), "Form");
    // The page inherits from more than one base class, so casting to Ui_PlayPage can give a
    // different address from the page pointer itself. The test requires qt_metacast to return
    // exactly the Ui_PlayPage subobject that a static_cast would give.
    EXPECT_EQ(page->qt_metacast("Ui_PlayPage"), static_cast<void*>(static_cast<Ui_PlayPage*>(page.get())));
    EXPECT_EQ(page->qt_metacast("PlayPage"), static_cast<void*>(page.get()));
    EXPECT_EQ(page->qt_metacast("zpFrame"), static_cast<void*>(static_cast<zpFrame*>(page.get())));

    // Both the test's list and the page's table must hold exactly 295 entries. These are ASSERTs,
    // so the loop below never reads past the end of either list.
    ASSERT_EQ(std::size(kMemberNames), 295u);
    // The page's published layout table. Each row gives a name and a load function that reads the
    // matching member pointer from a given page.
    const auto rows = playpage::widgets();
    ASSERT_EQ(rows.size(), 295u);
    std::vector<QWidget*> built;
    for (size_t i = 0; i < rows.size(); ++i) {
        const char* name = kMemberNames[i];
        EXPECT_STREQ(rows[i].name, name);
        // A recursive search by name. Requiring exactly one match also checks that no two widgets
        // on the page share a name.
        const auto found = page->findChildren<QWidget*>(str(name));
        ASSERT_EQ(found.size(), 1) << name;
        // The member of that name holds the widget (a wrong class would
        // leave it null).
        EXPECT_EQ(rows[i].load(*page), found[0]) << name;
        // The widgets are collected in member-list order, so built[0] is Back and built[294] is
        // Lock3, as the next two checks state.
        built.push_back(found[0]);
    }
    EXPECT_EQ(page->Back, built[0]);
    EXPECT_EQ(page->Lock3, built[294]);
    // The member pointer refers to a widget that carries the same object name as the member.
    EXPECT_EQ(page->MPFaderSGB->objectName(), "MPFaderSGB");

    // Creation order is sibling order: the children of every parent come in
    // member-list order, and the list names every widget of the page.
    std::map<QObject*, std::vector<QObject*>> byParent;
    // Groups the built widgets by their Qt parent. Within each group they keep member-list order,
    // so each vector is the sibling order the page is expected to have.
    for (QWidget* widget : built) byParent[widget->parent()].push_back(widget);
    for (const auto& [parent, expected] : byParent) {
        std::vector<QObject*> actual;
        // QObject::children() lists children in the order they were added. Only widgets from the
        // built list are kept, so non-widget children and unlisted helper objects cannot break the
        // comparison.
        for (QObject* o : parent->children())
            if (o->isWidgetType() && std::find(built.begin(), built.end(), o) != built.end()) actual.push_back(o);
        EXPECT_EQ(actual, expected) << parent->objectName().toStdString();
    }
    // Only Back hangs directly from the page; every other listed widget sits under Back or deeper.
    EXPECT_EQ(byParent[page.get()], std::vector<QObject*>{page->Back});
}

// Compares each widget outside the curve groups with its kOtherRows entry: class, parent,
// geometry, target, tooltip and, where given, its picture or title text.
TEST_F(PlayPageForm, WidgetsOutsideTheGroupsAsTabled) {
    for (const OtherRow& row : kOtherRows) {
        // Each failure inside the loop is tagged with the row's widget name.
        SCOPED_TRACE(row.name);
        QWidget* widget = w(row.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        // Nested parents are compared by name. A null parent in the table means the page itself,
        // which applies only to Back.
        if (row.parent)
            EXPECT_EQ(widget->parentWidget()->objectName(), str(row.parent));
        else
            EXPECT_EQ(widget->parentWidget(), page.get());
        // Geometry is relative to the direct parent. For example, MPCombo2_10 sits at (0, 0, 95,
        // 15) inside MPComboFrame1, and its marker frame zpFrame_27 sits at (66, 4) inside the
        // combo.
        EXPECT_EQ(widget->geometry(),
                  QRect(row.geometry[0], row.geometry[1], row.geometry[2], row.geometry[3]));
        // The routing target string. For example, TipDisplay's is "./user:133", while labels and
        // combo frames have none.
        EXPECT_EQ(prop(widget, "target"), row.target ? str(row.target) : QString());
        EXPECT_EQ(widget->toolTip(), row.tooltip ? str(row.tooltip) : QString());
        // Rows without a title have no look to check.
        if (!row.title) continue;
        // A picture, plate or series names the layer-1 picture; any other
        // title is the text of the widget's titled layer.
        const std::string title = row.title;
        std::string picture;
        // rfind with position 0 tests whether the title starts with the prefix. For example,
        // "plate Elements/KnobGroup.png" yields "Elements/KnobGroup.png", which is then searched
        // for as "=png/Elements/KnobGroup.png;" and matches
        // "pixmapAnimation[QString]=png/Elements/KnobGroup.png;" in zpFrame_1's renderData.
        for (const char* prefix : {"picture ", "plate ", "series "})
            if (title.rfind(prefix, 0) == 0) picture = title.substr(std::strlen(prefix));
        // Picture titles are looked for only in renderData. Text titles such as "OSC MODE" must
        // appear as "text[QString]=OSC MODE;" in any of the three layers joined together, because
        // buttons keep their text in renderOffData while frames and knobs keep it in renderData or
        // render3Data.
        if (!picture.empty()) {
            EXPECT_TRUE(prop(widget, "renderData").contains(str(("=png/" + picture + ";").c_str())))
                << prop(widget, "renderData").toStdString();
        } else {
            const QString looks =
                prop(widget, "renderData") + prop(widget, "render3Data") + prop(widget, "renderOffData");
            EXPECT_TRUE(looks.contains(str(("text[QString]=" + title + ";").c_str()))) << looks.toStdString();
        }
    }
}

// Checks every curve group against the shared pattern: frame look and size, the classes, parents,
// targets and tooltips of its members, and where each member sits relative to the frame.
TEST_F(PlayPageForm, CurveGroupsFollowTheGroupRule) {
    // The two group tables are read in parallel, so they must be the same length and, checked
    // below, have the same stem at each position.
    ASSERT_EQ(std::size(kGroupRows), std::size(kGroupWidgets));
    for (size_t g = 0; g < std::size(kGroupRows); ++g) {
        const GroupRow& row = kGroupRows[g];
        const GroupWidgets& gw = kGroupWidgets[g];
        SCOPED_TRACE(row.stem);
        ASSERT_STREQ(row.stem, gw.stem);
        // The depth index alone decides whether a group has an LFO row. The four groups with -1
        // there (EffectMix, LFORate, LFODepth, LFO2Depth) also have null LFO widgets in
        // kGroupWidgets.
        const bool lfo = row.indices[3] >= 0;
        // Targets are built from G and tooltips from S. For SweepGain, the close fader's target is
        // "SweepGainClose" and its tooltip is "Sweep Oscillator Gain End Value".
        const std::string G = row.stem, S = row.tooltipStem;
        QWidget* frame = w(row.frame);
        ASSERT_NE(frame, nullptr);
        EXPECT_STREQ(frame->metaObject()->className(), "zpFrame");
        // Every group frame sits directly on Back, not on the page.
        EXPECT_EQ(frame->parentWidget(), page->Back);
        // The frame is always 116 wide. It is 71 high with an LFO row and 62 without, so
        // MPGroupFrame2 is (28, 30, 116, 71) and MPGroupFrame13 is (174, 411, 116, 62).
        EXPECT_EQ(frame->geometry(), QRect(row.position[0], row.position[1], 116, lfo ? 71 : 62));
        EXPECT_EQ(frame->font().family(), "MS Shell Dlg 2");
        EXPECT_EQ(frame->font().pointSize(), 7);
        // 75 is the weight Qt 5 reports for a bold font.
        EXPECT_EQ(frame->font().weight(), 75);
        // The group title is drawn as text in renderData, for example "text[QString]=VOLUME;" for
        // MPGroupFrame2.
        EXPECT_TRUE(prop(frame, "renderData").contains(str(("text[QString]=" + std::string(row.title) + ";").c_str())));
        EXPECT_TRUE(frame->toolTip().isEmpty());

        // What one member of the group must be. parent is compared by pointer, and an empty target
        // or tooltip means none.
        struct Expect {
            const char* name;
            const char* className;
            QWidget* parent;
            std::string target;
            std::string tooltip;
        };
        QWidget* editor = w(gw.editor);
        ASSERT_NE(editor, nullptr);
        // The editor's target has three parts separated by '|': stem + "Curve", the group's user
        // data path and a shared idle path. For SweepGain it is
        // "SweepGainCurve|./patch/synth/user:1001|./patch/synth/idle:2001". The curve LED is a
        // child of the editor; the faders and the begin and close LEDs are children of the frame.
        std::vector<Expect> expected = {
            {gw.editor, "CurveAdjust", frame,
             G + "Curve|./patch/synth/user:" + std::to_string(row.dataId) + "|./patch/synth/idle:2001",
             S + " Curve Shape (Click & Drag)"},
            {gw.curveLed, "zpFrame", editor, G + "Curve", ""},
            {gw.closeFader, "FaderWith2ndParam", frame, G + "Close", S + " End Value"},
            {gw.beginFader, "FaderWith2ndParam", frame, G + "Begin", S + " Start Value"},
            {gw.beginLed, "zpFrame", frame, G + "Begin", ""},
            {gw.closeLed, "zpFrame", frame, G + "Close", ""},
        };
        // Both LFO buttons share the single target G + "LFO". The depth fader and the buttons sit
        // inside the frame, but the LFO LED, the depth LED and the "LFO" label are children of
        // Back, placed below the frame. The label has no target.
        if (lfo) {
            expected.push_back({gw.depthFader, "zpFader", frame, G + "Depth", S + " LFO Depth"});
            expected.push_back({gw.lfoA, "zpSoloMuteButton", frame, G + "LFO", "LFO Selection ( A or B)"});
            expected.push_back({gw.lfoB, "zpSoloMuteButton", frame, G + "LFO", "LFO Selection ( A or B)"});
            expected.push_back({gw.lfoLed, "zpFrame", page->Back, G + "LFO", ""});
            expected.push_back({gw.depthLed, "zpFrame", page->Back, G + "Depth", ""});
            expected.push_back({gw.lfoLabel, "zpFrame", page->Back, "", ""});
        }
        for (const Expect& e : expected) {
            QWidget* widget = w(e.name);
            ASSERT_NE(widget, nullptr);
            EXPECT_STREQ(widget->metaObject()->className(), e.className) << e.name;
            EXPECT_EQ(widget->parentWidget(), e.parent) << e.name;
            EXPECT_EQ(prop(widget, "target").toStdString(), e.target) << e.name;
            // The sweep frequency editor's tooltip is our own wording.
            if (std::strcmp(e.name, "MPCurveAdjust3") == 0)
                EXPECT_FALSE(widget->toolTip().isEmpty());
            else
                EXPECT_EQ(widget->toolTip().toStdString(), e.tooltip) << e.name;
        }
        // Places inside the group and below it.
        EXPECT_EQ(editor->geometry(), QRect(18, 16, 81, 38));
        // The curve LED starts two pixels above the editor's top edge, in the editor's own
        // coordinates.
        EXPECT_EQ(w(gw.curveLed)->pos(), QPoint(0, -2));
        EXPECT_EQ(w(gw.closeFader)->geometry(), QRect(98, 15, 14, 41));
        // ChordGain's begin fader is the one group whose begin fader sits at x = 4 rather than 3;
        // all other sizes and places are the same for every group.
        EXPECT_EQ(w(gw.beginFader)->geometry(), QRect(G == "ChordGain" ? 4 : 3, 15, 14, 41));
        EXPECT_EQ(w(gw.beginLed)->geometry(), QRect(5, 3, 11, 7));
        EXPECT_EQ(w(gw.closeLed)->geometry(), QRect(101, 3, 11, 7));
        // Groups without an LFO row have no further members to place.
        if (!lfo) continue;
        EXPECT_EQ(w(gw.depthFader)->geometry(), QRect(17, 58, 83, 10));
        EXPECT_EQ(w(gw.lfoA)->geometry(), QRect(6, 58, 10, 10));
        EXPECT_EQ(w(gw.lfoB)->geometry(), QRect(101, 58, 10, 10));
        // The LEDs and label on Back are placed relative to the frame's position. For SweepGain at
        // (28, 30), the LFO LED must be at (33, 103) with size 11x7.
        const QPoint origin(row.position[0], row.position[1]);
        EXPECT_EQ(w(gw.lfoLed)->geometry(), QRect(origin + QPoint(5, 73), QSize(11, 7)));
        const QPoint label = w(gw.lfoLabel)->pos() - origin, depth = w(gw.depthLed)->pos() - origin;
        // The label and the depth LED may sit at any of three x offsets (47–49 and 66–68), while
        // their y offsets must be exact, 73 and 75. For SweepGain this allows the label to start
        // at x 75–77, y 103.
        EXPECT_TRUE(label.x() >= 47 && label.x() <= 49 && label.y() == 73) << label.x() << "," << label.y();
        EXPECT_TRUE(depth.x() >= 66 && depth.x() <= 68 && depth.y() == 75) << depth.x() << "," << depth.y();
        EXPECT_EQ(w(gw.lfoLabel)->size(), QSize(21, 9));
        EXPECT_EQ(w(gw.depthLed)->size(), QSize(11, 7));
    }
}

// Look strings of a sample of each role, as the page's layout gives them.
TEST_F(PlayPageForm, RoleLooksOnASampleOfEachRole) {
    // One expected layer of one widget. The widget and property name the layer, and text lists the
    // fields that must be there.
    struct Look {
        const char* widget;
        const char* property;
        std::string text;  // empty: no such layer
    };
    // The shadow and alignment fields shared by every fader handle. They are appended both to the
    // horizontal handle of the begin fader and to the vertical handle of the depth fader.
    const std::string handle =
        "pixmapAlignment[Alignment]=Center;shadowOffset[QPoint]=-1 -1;shadowBlur[int]=3;shadowIntensity[int]=150;"
        "colorBR[QColor]=0xff000000;";
    // The first frame of the automation LED animation, shared by LED frames and by the extra
    // layers of knobs.
    const std::string led = "pixmapAnimation[QString]=png/AutomationLED/AutoLED1_00.png;";
    const std::string greenFull =
        "pixmapAnimation[QString]=png/Elements/BorderedFrameGreenFull.png;pixmapAlignment[Alignment]=BottomCenter;"
        "bumpLeft[int]=5;bumpRight[int]=5;";
    // One entry per sampled layer: group frames with and without LFO, editors, faders, LFO
    // buttons, LEDs, combos and their frames, knobs, switches, locks, plates and the tip widgets.
    const Look looks[] = {
        {"Back", "renderData", "pixmapAnimation[QString]=png/PageBack.png;"},
        {"Back", "render2Data", "bumpLeft[int]=1;bumpTop[int]=1;bumpRight[int]=1;bumpBottom[int]=1;bumpShrink[QSize]=1 0;"},
        {"MPGroupFrame2", "renderData",
         "pixmapAnimation[QString]=png/CurveFrame.png;pixmapOffset[QPoint]=1 1;pixmapAlignment[Alignment]=BottomCenter;"
         "text[QString]=VOLUME;textOffset[QPoint]=0 -2;textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffdcdcdc;"},
        {"MPGroupFrame13", "renderData",
         "pixmapAnimation[QString]=png/CurveFrameNoLFO.png;pixmapOffset[QPoint]=1 10;text[QString]=RATE;"
         "textOffset[QPoint]=0 -2;textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffdcdcdc;"},
        {"MPCurveAdjust2", "renderData", "pixmapAnimation[QString]=png/Elements/Dot.png;"},
        {"MPCurveAdjust2", "render2Data",
         "pixmapAnimation[QString]=png/CurveAdjustBack.png;bumpLeft[int]=4;bumpTop[int]=4;bumpRight[int]=4;"
         "bumpBottom[int]=4;"},
        {"MPCurveAdjust7", "render2Data", "pixmapAnimation[QString]=png/CurveAdjustPanBack.png;"},
        {"MPFaderSGB", "renderData", "pixmapAnimation[QString]=png/Fader/FaderHandle.png;" + handle},
        {"MPFaderDSC", "render8Data", "bumpShrink[QSize]=0 10;"},
        {"MPFader8", "renderData", "pixmapAnimation[QString]=png/Fader/FaderHandleVert.png;" + handle},
        {"MPFader8", "render8Data", "bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;bumpBottom[int]=2;"},
        {"MPFader5", "render8Data", ""},
        {"LFOButton1_3", "renderOffData",
         "pixmapAnimation[QString]=png/Buttons/A_ON.png;textOffset[QPoint]=1 0;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xffcc19e0;"},
        {"LFOButton1_3", "renderOnData",
         "pixmapAnimation[QString]=png/Buttons/A_OFF.png;textOffset[QPoint]=1 0;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xff000000;"},
        {"LFOButton1_8", "renderOffData",
         "pixmapAnimation[QString]=png/Buttons/B_OFF.png;textAlignment[Alignment]=Center;textColor[QColor]=0xff000000;"},
        {"LFOButton1_8", "renderOnData",
         "pixmapAnimation[QString]=png/Buttons/B_ON.png;textAlignment[Alignment]=Center;textColor[QColor]=0xffcc19e0;"},
        {"zpFrame_13", "renderData", led},
        {"AutoLED_78", "renderData", led},
        {"LFOLabel_15", "renderData", "text[QString]=LFO;textAlignment[Alignment]=Center;textColor[QColor]=0xffaaaaaa;"},
        {"MPComboFrame1", "renderData", "text[QString]=OSC MODE;textOffset[QPoint]=5 0;textAlignment[Alignment]=BottomLeft;"},
        {"MPComboFrame1_5", "render2Data", greenFull},
        {"MPComboFrame7_5", "renderData", "text[QString]=RATE;textAlignment[Alignment]=BottomCenter;"},
        {"MPComboFrame7_2", "render2Data", greenFull},
        {"MPCombo2_9", "renderData",
         "pixmapAnimation[QString]=png/Combo/ComboBack.png;bumpLeft[int]=6;bumpTop[int]=8;bumpRight[int]=20;"
         "bumpBottom[int]=2;text[QString]=%s;textOffset[QPoint]=5 0;textAlignment[Alignment]=CenterLeft;"
         "textColor[QColor]=0xff00ffe4;"},
        {"MPBigCombo4", "renderData", "text[QString]= ;"},
        {"MPBigCombo4", "render8Data", "text[QString]= ;"},
        {"MPBigCombo4", "render2Data",
         "pixmapAnimation[QString]=png/ComboLabels/PumperRate/PumperRate0000.png;pixmapOffset[QPoint]=0 1;"
         "pixmapAlignment[Alignment]=TopCenter;text[QString]= ;"},
        {"MPBigCombo5", "render3Data",
         "pixmapAnimation[QString]=png/Combo/BigComboBack.png;pixmapAlignment[Alignment]=TopCenter;text[QString]= ;"
         "textOffset[QPoint]=0 5;textAlignment[Alignment]=TopCenter;textColor[QColor]=0xff00ffe4;"},
        {"MPBigCombo1", "render3Data",
         "pixmapAnimation[QString]=png/Combo/BigComboNarrowBack.png;pixmapAlignment[Alignment]=TopCenter;"
         "text[QString]= ;textOffset[QPoint]=0 5;textAlignment[Alignment]=TopCenter;textColor[QColor]=0xff00ffe4;"},
        {"MPBigCombo1", "render2Data",
         "pixmapAnimation[QString]=png/ComboLabels/Lfo1Shape/Lfo1Shape0000.png;pixmapOffset[QPoint]=0 1;"
         "pixmapAlignment[Alignment]=TopCenter;text[QString]= ;"},
        {"MPBigCombo2", "render2Data",
         "pixmapAnimation[QString]=png/ComboLabels/Lfo2Shape/Lfo2Shape0000.png;pixmapOffset[QPoint]=0 1;"
         "pixmapAlignment[Alignment]=TopCenter;text[QString]= ;"},
        {"MPBigCombo3", "render2Data",
         "pixmapAnimation[QString]=png/ComboLabels/Lfo2Rate/Lfo2Rate0000.png;pixmapOffset[QPoint]=0 1;"
         "pixmapAlignment[Alignment]=TopCenter;text[QString]= ;"},
        {"MPBigCombo5", "render2Data",
         "pixmapAnimation[QString]=png/ComboLabels/DelayRate/DelayRate0000.png;pixmapOffset[QPoint]=0 1;"
         "pixmapAlignment[Alignment]=TopCenter;text[QString]= ;"},
        {"MPKnob2", "renderData",
         "pixmapAnimation[QString]=png/KnobUnidir/UniDirKnob_0000.png;pixmapOffset[QPoint]=0 5;"
         "pixmapAlignment[Alignment]=TopCenter;textAlignment[Alignment]=BottomCenter;"},
        {"MPKnob2", "render2Data", led + "pixmapOffset[QPoint]=1 -14;pixmapAlignment[Alignment]=BottomCenter;"},
        {"MPKnob2", "render5Data", led + "pixmapOffset[QPoint]=5 -13;pixmapAlignment[Alignment]=BottomCenter;"},
        {"MPKnob1", "render5Data", led + "pixmapOffset[QPoint]=5 -13;pixmapAlignment[Alignment]=BottomCenter;"},
        {"MPKnob3_2", "render5Data", ""},
        {"MPKnob5", "render5Data", ""},
        {"MPKnob5", "render3Data",
         "pixmapAnimation[QString]=png/KnobUnidir/KnobBack.png;pixmapAlignment[Alignment]=Center;text[QString]=DEPTH;"
         "textOffset[QPoint]=0 1;textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffc8c8c8;"},
        {"MPKnob9", "renderData",
         "pixmapAnimation[QString]=png/KnobUnidir/UniDirKnob_0000.png;pixmapOffset[QPoint]=4 8;"
         "pixmapAlignment[Alignment]=TopCenter;textAlignment[Alignment]=Center;"},
        {"MPKnob9", "render3Data",
         "pixmapAlignment[Alignment]=Center;text[QString]=FDBCK;textOffset[QPoint]=2 -1;"
         "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffc8c8c8;"},
        {"MPKnob9", "render5Data", led + "pixmapOffset[QPoint]=5 -13;pixmapAlignment[Alignment]=BottomCenter;"},
        {"MPKnob7", "renderData",
         "pixmapAnimation[QString]=png/KnobUnidir/UniDirKnob_0000.png;pixmapOffset[QPoint]=1 8;"
         "pixmapAlignment[Alignment]=TopCenter;textAlignment[Alignment]=Center;"},
        {"MPKnob7", "render3Data",
         "pixmapAlignment[Alignment]=Center;text[QString]=FILTER;textOffset[QPoint]=1 -1;"
         "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffc8c8c8;"},
        {"MPKnob14", "render5Data", led + "pixmapOffset[QPoint]=-2 -13;pixmapAlignment[Alignment]=BottomCenter;"},
        {"MPKnob16", "render3Data",
         "pixmapAlignment[Alignment]=Center;text[QString]=VOL;textOffset[QPoint]=-1 -1;"
         "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffc8c8c8;"},
        {"MPKnob16_2", "renderData",
         "pixmapAnimation[QString]=png/KnobUnidir/UniDirKnob_0000.png;pixmapOffset[QPoint]=-2 8;"
         "pixmapAlignment[Alignment]=TopCenter;textAlignment[Alignment]=Center;"},
        {"MPKnob16_2", "render5Data", led + "pixmapOffset[QPoint]=-1 -13;pixmapAlignment[Alignment]=BottomCenter;"},
        {"MPButton1", "renderOffData",
         "pixmapAnimation[QString]=png/Buttons/ButtonFrameOff.png;bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;"
         "bumpBottom[int]=2;text[QString]=FILTER;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xff00ffe4;"},
        {"MPButton3_3", "renderOnData",
         "pixmapAnimation[QString]=png/Buttons/ButtonFrameOn.png;bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;"
         "bumpBottom[int]=2;text[QString]=LOW CUT;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xff000000;"},
        {"MPButton9", "renderOffData",
         "pixmapAnimation[QString]=png/Elements/BorderedFrameGreen.png;bumpLeft[int]=2;bumpTop[int]=2;"
         "bumpRight[int]=2;bumpBottom[int]=2;text[QString]=NOTES;textOffset[QPoint]=0 1;"
         "textAlignment[Alignment]=Center;textColor[QColor]=0xff00ffe4;"},
        {"Lock2", "renderOffData",
         "pixmapAnimation[QString]=png/Buttons/LockOff.png;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xff00ffe4;"},
        {"Lock2", "renderOnData",
         "pixmapAnimation[QString]=png/Buttons/LockOn.png;textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xff000000;"},
        {"zpFrame_1", "renderData", "pixmapAnimation[QString]=png/Elements/KnobGroup.png;"},
        {"zpFrame_7", "renderData", "pixmapAnimation[QString]=png/Elements/KnobGroup2.png;"},
        {"Line1", "renderData", "pixmapAnimation[QString]=png/Elements/HorLine.png;bumpLeft[int]=5;bumpRight[int]=5;"},
        {"zpFrame_2", "renderData", "pixmapAnimation[QString]=png/Labels/NoiseVert.png;"},
        {"MPLabel7", "renderData",
         "pixmapAnimation[QString]=png/Labels/ReverbLabel.png;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xff00ffe4;"},
        {"MPFrame5", "renderData",
         "pixmapAnimation[QString]=png/Elements/TipFrame.png;bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;"
         "bumpBottom[int]=5;"},
        {"TipDisplay", "renderData", "pixmapAnimation[QString]=png/Tips/tip0000.png;"},
        {"MPPageTip", "renderOffData",
         "pixmapAnimation[QString]=png/Buttons/ButtonRightPinkOff.png;pixmapAlignment[Alignment]=Center;"
         "bumpLeft[int]=10;bumpTop[int]=10;bumpRight[int]=10;bumpBottom[int]=10;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xffcc19e0;"},
        {"MPPageTip", "renderOnData",
         "pixmapAnimation[QString]=png/Buttons/ButtonRightPinkOn.png;pixmapAlignment[Alignment]=Center;"
         "bumpLeft[int]=12;bumpTop[int]=12;bumpRight[int]=12;bumpBottom[int]=12;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xff000000;"},
        {"MPPageTip_2", "renderOffData",
         "pixmapAnimation[QString]=png/Buttons/ButtonLeftPinkOff.png;pixmapAlignment[Alignment]=Center;"
         "bumpLeft[int]=10;bumpTop[int]=10;bumpRight[int]=10;bumpBottom[int]=10;textAlignment[Alignment]=Center;"
         "textColor[QColor]=0xffcc19e0;"},
        {"LFOLabel_14", "renderData", "text[QString]=TIPS;textAlignment[Alignment]=Center;textColor[QColor]=0xffdcdcdc;"},
    };
    // For each sample, either the whole layer must be the default, or every named field must be
    // present with the given value.
    for (const Look& l : looks) {
        QWidget* widget = w(l.widget);
        ASSERT_NE(widget, nullptr);
        const std::string actual = prop(widget, l.property).toStdString();
        if (l.text.empty()) {
            // An empty expectation means the layer must serialize exactly like a
            // default-constructed RenderData. So MPFader5's render8Data and the render5Data of
            // MPKnob3_2 and MPKnob5 must carry no settings at all.
            EXPECT_EQ(actual, RenderData().toString().toStdString()) << l.widget << " " << l.property;
            continue;
        }
        // The layer writes every field back; each field the look names must
        // be there with its value (boxes keep their own defaults elsewhere).
        RenderData parsed;
        // Checks first that the expected text, once given the prefix, parses as RenderData with a
        // positive result, so a malformed line in the table fails here.
        EXPECT_GT(parsed.fromString(str((kLook + l.text).c_str()), true), 0);
        // Splits the expected text at each ';'; every text in the table ends with one, which the
        // split depends on. Each field is searched with a leading ';', so it can only match where
        // a field begins in the actual string. For example, "bumpShrink[QSize]=0 10;" becomes
        // ";bumpShrink[QSize]=0 10;" and is searched for in ";" plus the actual string after the
        // prefix. Field order is not checked.
        std::string::size_type at = 0;
        while (at < l.text.size()) {
            const auto end = l.text.find(';', at);
            const std::string field = ";" + l.text.substr(at, end - at + 1);
            EXPECT_NE((";" + actual.substr(kLook.size())).find(field), std::string::npos)
                << l.widget << " " << l.property << " lacks " << field << " in " << actual;
            at = end + 1;
        }
    }
}

// Fonts and start settings of a sample of each role, with the form's own
// departures.
TEST_F(PlayPageForm, RoleSettingsOnASampleOfEachRole) {
    // Expected font of one widget. A null family skips the family check. bold also requires weight
    // 75, and antialias is true exactly when the style strategy is PreferAntialias.
    struct Font {
        const char* widget;
        const char* family;
        int pointSize;
        bool bold;
        bool antialias;
    };
    const Font fonts[] = {
        {"MPGroupFrame16", "MS Shell Dlg 2", 7, true, false},   {"LFOLabel_14", "MS Shell Dlg 2", 7, true, false},
        {"MPKnob2", "MS Reference Sans Serif", 6, true, true}, {"MPKnob13", "Arial", 6, true, true},
        {"MPComboFrame7_3", "MS Reference Sans Serif", 6, false, false},
        {"LFOLabel_6", "MS Reference Sans Serif", 6, false, false},
        {"MPButton9", "Arial", 7, false, true},                {"Lock1", "Arial", 7, false, false},
        {"MPPageTip_2", "Arial", 8, false, true},
        // The pixel font names family and size only; the rest comes from the
        // (bold) group frame.
        {"LFOButton1_26", nullptr, 6, true, false},
    };
    // Each sample is checked for family (where given), point size, boldness and antialiasing.
    for (const Font& f : fonts) {
        SCOPED_TRACE(f.widget);
        const QFont font = w(f.widget)->font();
        if (f.family) {
            EXPECT_EQ(font.family(), f.family);
        }
        EXPECT_EQ(font.pointSize(), f.pointSize);
        EXPECT_EQ(font.bold(), f.bold);
        if (f.bold) {
            EXPECT_EQ(font.weight(), 75);
        }
        // Only an exact PreferAntialias strategy counts as antialiased; any other strategy,
        // including the default, must match false.
        EXPECT_EQ(font.styleStrategy() == QFont::PreferAntialias, f.antialias);
    }

    // One property read back by name and compared with a QVariant. The values are whatever the
    // page set at construction, before any root is bound.
    struct Setting {
        const char* widget;
        const char* property;
        QVariant value;
    };
    // Samples grouped by role. They include the begin/close fader settings (inverted close fader,
    // corona layer 3, handle offsets 1 and 3), the depth fader's horizontal layout, checked LFO
    // buttons, LED automation layers, knob angles 34–325, the start states of the switches and
    // locks, and the combo list lengths.
    const Setting settings[] = {
        {"Back", "automationLayer", 0},
        {"MPCurveAdjust9", "automationLayer", 6},
        {"MPCurveAdjust1", "automation", -1},
        // Begin and close faders.
        {"MPFaderFRC", "automationLayer", 6}, {"MPFaderFRC", "value", 0.0}, {"MPFaderFRC", "zeroValue", 0.0},
        {"MPFaderFRC", "defaultValue", 0.0}, {"MPFaderFRC", "coronaLayer", 3}, {"MPFaderFRC", "beginHandleOffset", 1},
        {"MPFaderFRC", "endHandleOffset", 3}, {"MPFaderFRC", "inverted", true}, {"MPFaderFRC", "morphEnableLayer", -1},
        {"MPFaderFRC", "morphDisableLayer", -1}, {"MPFaderFRB", "enableOffsetCorona", false},
        {"MPFaderSGB", "value", 1.0}, {"MPFaderNGB", "value", 0.5}, {"MPFaderNGB", "automation", -1},
        // Depth faders.
        {"MPFader29", "value", 0.5}, {"MPFader29", "horizontal", true}, {"MPFader29", "inverted", false},
        {"MPFader29", "beginHandleOffset", 2}, {"MPFader29", "endHandleOffset", 3}, {"MPFader29", "coronaLayer", 3},
        {"MPFader29", "defaultValue", 0.0}, {"MPFader29", "automationLayer", 6}, {"MPFader29", "morphEnableLayer", -1},
        // LFO buttons.
        {"LFOButton1_13", "checkable", true}, {"LFOButton1_13", "checked", true}, {"LFOButton1_13", "value", 1.0},
        {"LFOButton1_13", "automationLayer", 6}, {"LFOButton1_2", "automation", 0},
        // LEDs.
        {"AutoLED_60", "automation", -1}, {"AutoLED_60", "automationLayer", 1}, {"zpFrame_18", "automation", 1},
        {"zpFrame_30", "automationLayer", 1},
        // Knobs.
        {"MPKnob1", "automationLayer", 2}, {"MPKnob1", "knobMode", int(zpPoti::UpDown)},
        {"MPKnob1", "minAngle", 34}, {"MPKnob1", "maxAngle", 325}, {"MPKnob1", "value", 0.5},
        {"MPKnob1", "zeroValue", 0.0}, {"MPKnob1", "defaultValue", 0.5}, {"MPKnob1", "morphDisableLayer", -1},
        {"MPKnob1", "coronaLayer", -1}, {"MPKnob1", "coronaBackgroundLayer", -1}, {"MPKnob1", "automation", -1},
        {"MPKnob8", "automationLayer", 5}, {"MPKnob8", "morphDisableLayer", 2}, {"MPKnob8", "minAngle", 34},
        // Switches, locks, tip buttons.
        {"MPButton2", "checked", true}, {"MPButton2", "value", 1.0}, {"MPButton2", "automation", 0},
        {"MPButton1", "checked", true}, {"MPButton3_2", "checked", true}, {"MPButton3_2", "automationLayer", 6},
        {"MPButton9", "checkable", true}, {"MPButton9", "checked", false}, {"MPButton3_3", "checked", false},
        {"MPButton3_3", "value", 0.0}, {"Lock3", "checkable", true}, {"Lock3", "checked", false},
        {"Lock3", "automationLayer", 6}, {"MPPageTip", "checkable", false}, {"MPPageTip", "value", 0.0},
        // Combo boxes.
        {"MPCombo2_10", "maxVisibleItems", 16}, {"MPCombo2_8", "maxVisibleItems", 30},
        {"MPBigCombo5", "maxVisibleItems", 29}, {"MPBigCombo2", "maxVisibleItems", 16},
        {"MPCombo2_6", "automationLayer", 6}, {"MPCombo2_6", "focusLayer", 1}, {"MPCombo2_5", "automation", 0},
    };
    // A missing property reads back as an invalid QVariant, so a name not set on the widget fails
    // here.
    for (const Setting& s : settings)
        EXPECT_EQ(w(s.widget)->property(s.property), s.value) << s.widget << " " << s.property;

    // The ChordGain close fader and its depth fader both use an Ignored horizontal policy with a
    // Preferred vertical policy.
    EXPECT_EQ(w("MPFaderCGC")->sizePolicy(), QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred));
    EXPECT_EQ(w("MPFader14")->sizePolicy(), QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred));

    // All thirteen combo boxes on the page: eight small boxes and the five MPBigCombo boxes.
    const char* const boxes[] = {"MPCombo2_10", "MPCombo2_7", "MPCombo2_5",  "MPCombo2_12", "MPCombo2_11",
                                 "MPCombo2_8",  "MPCombo2_6", "MPCombo2_9", "MPBigCombo1", "MPBigCombo2",
                                 "MPBigCombo3", "MPBigCombo4", "MPBigCombo5"};
    // These three boxes have already set their own list font. All the others must still have one
    // pending.
    const QSet<QString> ownListFont{"MPCombo2_5", "MPCombo2_8", "MPCombo2_12"};
    // These two boxes use a black palette: black disabled text and black for ten further roles in
    // every colour group.
    const QSet<QString> black{"MPCombo2_11", "MPCombo2_12"};
    // Text, button text and highlight are teal in the active and inactive groups of every box,
    // with black highlighted text.
    const QColor teal(0, 223, 201);
    for (const char* name : boxes) {
        SCOPED_TRACE(name);
        auto* box = child<VorlaComboBox>(page.get(), name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
        EXPECT_EQ(box->minimumSize(), QSize(40, 0));
        EXPECT_EQ(box->layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_EQ(int(box->sizeAdjustPolicy()), 2);  // minimum contents length
        // True for the ten boxes outside ownListFont and false for the three inside it.
        EXPECT_EQ(box->hasPendingListBoxFont(), !ownListFont.contains(name));
        const QPalette p = box->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(p.color(g, QPalette::Text), teal);
            EXPECT_EQ(p.color(g, QPalette::ButtonText), teal);
            EXPECT_EQ(p.color(g, QPalette::Highlight), teal);
            EXPECT_EQ(p.color(g, QPalette::HighlightedText), QColor(Qt::black));
        }
        // Disabled text is black for the two black boxes and grey (120, 120, 120) for the other
        // eleven.
        const QColor disabledText = black.contains(name) ? QColor(Qt::black) : QColor(120, 120, 120);
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), disabledText);
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), disabledText);
        // The disabled highlight colour is the same blue for every box, whatever its other
        // colours.
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Highlight), QColor(51, 153, 255));
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::HighlightedText), QColor(Qt::black));
        if (black.contains(name)) {
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Button, QPalette::Light, QPalette::Midlight,
                                              QPalette::Dark, QPalette::Mid, QPalette::Base, QPalette::Window,
                                              QPalette::Shadow, QPalette::AlternateBase})
                    EXPECT_EQ(p.color(g, r), QColor(Qt::black)) << int(g) << " " << int(r);
        }
        // Exactly the five large boxes show pictures.
        EXPECT_EQ(box->pictureMode, std::strncmp(name, "MPBigCombo", 10) == 0);
    }
}

namespace {

// The page opened over a real instrument root, with a dispatcher above it
// and the router's part played by a direct set of the edited parameter.
class BoundPlayPage : public ::testing::Test {
protected:
    // The order matters. The application comes first, then module registration, then the root
    // built over the recording parent and stream info, whose synth must exist. Next comes the
    // dispatcher over that root, with a notification factory, and a direct connection so a value
    // change sets the parameter right away. Finally the host is made, carrying the dispatcher as a
    // property, and the page is created under it and bound to the root.
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
        // The root is held through its interface type and released by DSPDeleter when the fixture
        // is destroyed.
        root.reset(new VorlaDSP(&parent, &info));
        // A non-owning view of the same object, used to reach the synth.
        vorla = static_cast<VorlaDSP*>(root.get());
        ASSERT_NE(vorla->synth(), nullptr);
        dispatcher = std::make_unique<Dispatcher>(vorla);
        dispatcher->setNotificationFactory(new NotificationFactory);
        // qOverload picks the (IDSPInterface*, long, float) overload of valueChanged. The lambda
        // narrows the long index to int32_t and writes the value into the DSP that sent it, so a
        // control edit reaches the parameter synchronously, within the same call.
        QObject::connect(dispatcher.get(),
                         qOverload<ruxPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                         [](ruxPlugin::IDSPInterface* dsp, long index, float value) {
                             dsp->setParameter(static_cast<int32_t>(index), value);
                         });
        host = std::make_unique<QWidget>();
        // The dispatcher pointer is stored as a void* dynamic property on the host before the page
        // is created under it.
        host->setProperty("dispatcher", QVariant::fromValue<void*>(dispatcher.get()));
        // Raw pointer; the host is the page's Qt parent and deletes it.
        page = new PlayPage(host.get());
        page->setRootDSP(root.get());
    }
    // Resetting the host here deletes the page and all its widgets before the fixture's other
    // members are destroyed.
    void TearDown() override { host.reset(); }
    QWidget* w(const char* name) { return child(page, name); }

    // The flat index of a connection: the root's own, the drop's from 9,
    // the synth's from 12.
    int flatIndex(const zpDSP::zpParameter& p) const {
        // Maps a connection to one flat index space. The root's own parameters keep their index,
        // and the synth's are shifted by 12, so synth index 3 becomes 15, the NoiseGain begin
        // fader's index. Any other owner maps to -1000 minus its index, which lies outside 0..129
        // and so fails the range check in the parameter test.
        if (p.owner == root.get()) return p.index;
        if (p.owner == static_cast<ruxPlugin::IDSPInterface*>(vorla->synth())) return 12 + p.index;
        return -1000 - p.index;
    }
    // The flat indices of every parameter connected to the widget, without repeats; a widget with
    // no connections gives an empty set.
    std::set<int> boundIndices(QWidget* widget) const {
        std::set<int> out;
        for (const auto& p : dispatcher->connectionsOf(widget)) out.insert(flatIndex(p));
        return out;
    }

    // The stream info handed to the root's constructor.
    zpStreamInfo info;
    // The parent handed to the root's constructor.
    shelltest::RecordingParent parent;
    std::unique_ptr<ruxPlugin::IDSPInterface, DSPDeleter> root;
    // Non-owning; root owns the object.
    VorlaDSP* vorla = nullptr;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<QWidget> host;
    PlayPage* page = nullptr;  // owned by host
};

// The pairs, begin then close, in the order the page joins them.
struct Pair {
    const char* begin;
    const char* close;
    int beginIndex;
    int closeIndex;
};
// All eighteen groups, with indices matching the begin and close entries of kGroupRows. For
// example, NoiseGain is 15 and 16, and Distortion is 114 and 115.
const Pair kPairs[18] = {
    {"MPFaderNGB", "MPFaderNGC", 15, 16},   {"MPFaderNSB", "MPFaderNSC", 70, 71},
    {"MPFaderNTB", "MPFaderNTC", 75, 76},   {"MPFaderFCB", "MPFaderFCC", 40, 41},
    {"MPFaderMGB", "MPFaderMGC", 65, 66},   {"MPFaderSGB", "MPFaderSGC", 20, 21},
    {"MPFaderSFB", "MPFaderSFC", 25, 26},   {"MPFaderSSB", "MPFaderSSC", 30, 31},
    {"MPFaderFRB", "MPFaderFRC", 45, 46},   {"MPFaderPNB", "MPFaderPNC", 50, 51},
    {"MPFaderCGB", "MPFaderCGC", 35, 36},   {"MPFaderCSB", "MPFaderCSC", 55, 56},
    {"MPFaderCCB", "MPFaderCCC", 60, 61},   {"MPFaderLRB", "MPFaderLRC", 80, 81},
    {"MPFaderLDB", "MPFaderLDC", 83, 84},   {"MPFaderL2DB", "MPFaderL2DC", 86, 87},
    {"MPFaderEMB", "MPFaderEMC", 89, 90},   {"MPFaderDSB", "MPFaderDSC", 114, 115},
};

// The picture shown by a two-state button: the on look while checked.
QString shownPicture(zpSoloMuteButton* button) {
    // Uses the on look while the button is checked and the off look otherwise.
    const QString look = button->isChecked() ? button->renderOnData() : button->renderOffData();
    const int at = look.indexOf("pixmapAnimation[QString]=");
    // 25 is the length of "pixmapAnimation[QString]=", so the result is the text between that key
    // and the next ';'. For example, "pixmapAnimation[QString]=png/Buttons/A_ON.png;textOffset..."
    // gives "png/Buttons/A_ON.png". Both looks of the LFO buttons carry this key.
    return look.mid(at + 25, look.indexOf(';', at) - at - 25);
}

}  // namespace

// For every pair, checks that each fader names the other's index, and that its partner signal
// writes the partner's parameter on the root.
TEST_F(BoundPlayPage, FaderPairsCarryThePartnerAndReachTheRoot) {
    for (size_t i = 0; i < std::size(kPairs); ++i) {
        const Pair& pair = kPairs[i];
        SCOPED_TRACE(pair.begin);
        auto* begin = child<FaderWith2ndParam>(page, pair.begin);
        auto* close = child<FaderWith2ndParam>(page, pair.close);
        ASSERT_TRUE(begin && close);
        // Each fader's second parameter is its partner's index, in both directions.
        EXPECT_EQ(begin->secondParamIndex, pair.closeIndex);
        EXPECT_EQ(close->secondParamIndex, pair.beginIndex);
        // Each fader's partner signal arrives at the page, which sets the
        // partner's flat parameter on the root.
        const float a = 0.1f + 0.04f * float(i), b = 0.9f - 0.04f * float(i);
        // The root is read immediately after the emit, so this relies on the signal reaching the
        // page and the root within the emit call.
        emit begin->change2ndParam(pair.closeIndex, a);
        EXPECT_FLOAT_EQ(root->getParameter(pair.closeIndex), a);
        emit close->change2ndParam(pair.beginIndex, b);
        EXPECT_FLOAT_EQ(root->getParameter(pair.beginIndex), b);
    }
    // The slot can also be called directly; the double 0.3 is stored as the float 0.3.
    page->secondParamChanged(15, 0.3);
    EXPECT_FLOAT_EQ(root->getParameter(15), 0.3f);
    // Indices outside the instrument pass through to the root, which drops them.
    page->secondParamChanged(130, 0.5);
    // Neither out-of-range call is followed by a check; the test only requires that they return.
    page->secondParamChanged(-1, 0.5);
    // The root given in SetUp is the one the page reports.
    EXPECT_EQ(page->rootDSP(), root.get());
}

// A page that has never been given a root, and one explicitly given null, must leave the root's
// parameters alone when partners move.
TEST_F(BoundPlayPage, APageWithoutRootIgnoresPartnerMoves) {
    // Seeds the close parameter with 0.25, so that any write by the bare page would show as a
    // changed value.
    root->setParameter(16, 0.25f);
    // Built under the same host, so it sees the same dispatcher property, but setRootDSP is never
    // called on it.
    PlayPage bare(host.get());
    emit bare.MPFaderNGB->change2ndParam(16, 0.75);
    bare.secondParamChanged(16, 0.75);
    EXPECT_FLOAT_EQ(root->getParameter(16), 0.25f);
    // Explicitly binding null behaves the same as never binding.
    bare.setRootDSP(nullptr);
    bare.secondParamChanged(16, 0.75);
    EXPECT_FLOAT_EQ(root->getParameter(16), 0.25f);
}

// Every parameter from 0 to 129 has at least one control on the page, except the twelve listed.
// Each LFO parameter has exactly its two buttons and its LED, and a sample of other widgets is
// bound to the expected index.
TEST_F(BoundPlayPage, EveryParameterButTheTwelveHasAControl) {
    std::map<int, std::vector<QWidget*>> byIndex;
    // Walks every descendant widget, so controls nested in frames and combos are included.
    for (QWidget* widget : page->findChildren<QWidget*>())
        for (int index : boundIndices(widget)) byIndex[index].push_back(widget);
    // These twelve flat indices must have no control on this page.
    const std::set<int> without = {103, 104, 105, 121, 125,             // on the setup page
                                   99,  101, 112, 126, 127, 128, 129};  // nowhere
    // map::count is only 0 or 1, so this checks which indices have a control at all, not how many
    // controls each one has. For example, index 24 holds three widgets yet counts as 1.
    for (int index = 0; index < 130; ++index)
        EXPECT_EQ(byIndex.count(index), without.count(index) ? 0u : 1u) << "parameter " << index;
    // Every bound index must lie in 0..129; an index from an unknown owner maps far below zero and
    // fails here.
    for (const auto& [index, widgets] : byIndex) EXPECT_TRUE(index >= 0 && index < 130) << index;

    // Each LFO selection: its two buttons and its LED.
    for (const GroupRow& row : kGroupRows) {
        // Groups without an LFO row have no LFO parameter to check.
        if (row.indices[4] < 0) continue;
        SCOPED_TRACE(row.stem);
        int buttons = 0, leds = 0;
        // Buttons are counted by qobject_cast, which also accepts subclasses. LEDs are counted by
        // exact class name "zpFrame". For SweepGain, index 24 must hold LFOButton1_3, LFOButton1_8
        // and AutoLED_52, and nothing else.
        for (QWidget* widget : byIndex[row.indices[4]]) {
            if (qobject_cast<zpSoloMuteButton*>(widget)) ++buttons;
            if (std::strcmp(widget->metaObject()->className(), "zpFrame") == 0) ++leds;
        }
        EXPECT_EQ(buttons, 2);
        EXPECT_EQ(leds, 1);
        EXPECT_EQ(byIndex[row.indices[4]].size(), 3u);
    }
    // A sample of the other widgets reaches its parameter.
    EXPECT_EQ(boundIndices(w("MPKnob16")), std::set<int>{0});
    EXPECT_EQ(boundIndices(w("MPBigCombo5")), std::set<int>{5});
    EXPECT_EQ(boundIndices(w("MPKnob8")), std::set<int>{11});
    EXPECT_EQ(boundIndices(w("MPCurveAdjust2")), std::set<int>{22});
    EXPECT_EQ(boundIndices(w("MPFaderDSB")), std::set<int>{114});
    EXPECT_EQ(boundIndices(w("zpFrame_12")), std::set<int>{18});
}

// The two LFO buttons of a group share one selection, so every click must flip both buttons'
// checked state together. Because their looks are mirrored, exactly one of them must always show
// an "_ON." picture.
TEST_F(BoundPlayPage, TheTwoLfoButtonsOfAGroupAlwaysLookOpposite) {
    for (const GroupWidgets& gw : kGroupWidgets) {
        if (!gw.lfoA) continue;
        SCOPED_TRACE(gw.stem);
        auto* a = child<zpSoloMuteButton>(page, gw.lfoA);
        auto* b = child<zpSoloMuteButton>(page, gw.lfoB);
        ASSERT_TRUE(a && b);
        // Five clicks: first A, then B twice, then A twice. This covers clicks on each button and
        // repeated clicks on the same one.
        for (zpSoloMuteButton* clicked : {a, b, b, a, a}) {
            const bool before = a->isChecked();
            QTest::mouseClick(clicked, Qt::LeftButton);
            // One selection: the click flipped it for both buttons.
            EXPECT_NE(a->isChecked(), before);
            // Both buttons must now have the same checked state, whichever one was clicked.
            EXPECT_EQ(a->isChecked(), b->isChecked());
            const QString pa = shownPicture(a), pb = shownPicture(b);
            // A's off look shows A_ON and its on look shows A_OFF, while B's looks are the other
            // way round. With both buttons checked, A shows "png/Buttons/A_OFF.png" and B shows
            // "png/Buttons/B_ON.png", so exactly one contains "_ON.".
            EXPECT_NE(pa.contains("_ON."), pb.contains("_ON.")) << pa.toStdString() << " " << pb.toStdString();
        }
    }
}

// The root's tip index is written as data, the dispatcher delivers it on its idle pass, and the
// tip frame shows the matching picture.
TEST_F(BoundPlayPage, TipPictureWrapsTheRootsTipIndex) {
    auto* tip = child<zpFrame>(page, "TipDisplay");
    ASSERT_NE(tip, nullptr);
    const struct {
        int32_t index;
        int picture;
    } cases[] = {{3, 3}, {0, 0}, {-1, 11}, {12, 0}, {-13, 11}, {25, 1}};
    for (const auto& c : cases) {
        // Writes the raw int32_t bytes of the index, with their size, into the root's tip-index
        // data slot.
        root->setData(VorlaDSP::kDataTipIndex, &c.index, sizeof c.index);
        // The picture changes only after this idle pass, so each case is checked after one.
        dispatcher->idle();
        EXPECT_EQ(tip->position(), c.picture) << "index " << c.index;
    }
}

// Each large box shows pictures. For each box, a resource picture must exist for every choice and
// none for the index one past the last choice.
TEST_F(BoundPlayPage, LargeBoxesHaveAPicturePerChoice) {
    const struct {
        const char* box;
        const char* series;
    } boxes[] = {
        {"MPBigCombo1", ":/png/ComboLabels/Lfo1Shape/Lfo1Shape%1.png"},
        {"MPBigCombo2", ":/png/ComboLabels/Lfo2Shape/Lfo2Shape%1.png"},
        {"MPBigCombo3", ":/png/ComboLabels/Lfo2Rate/Lfo2Rate%1.png"},
        {"MPBigCombo4", ":/png/ComboLabels/PumperRate/PumperRate%1.png"},
        {"MPBigCombo5", ":/png/ComboLabels/DelayRate/DelayRate%1.png"},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.box);
        auto* box = child<VorlaComboBox>(page, b.box);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->pictureMode);
        const int choices = box->count();
        EXPECT_GT(choices, 1);
        // Runs one step past the last choice. Indices below count() must have a picture, and index
        // count() must not, so there is exactly one picture per choice. arg(i, 4, 10, '0') pads to
        // four digits: with 20 choices, DelayRate0000 to DelayRate0019 must exist and
        // DelayRate0020 must not.
        for (int i = 0; i <= choices; ++i)
            EXPECT_EQ(QFile::exists(str(b.series).arg(i, 4, 10, QChar('0'))), i < choices) << "picture " << i;
    }
    // The delay time box has exactly 20 choices.
    EXPECT_EQ(child<VorlaComboBox>(page, "MPBigCombo5")->count(), 20);
    // A small box for comparison, which stays in text mode.
    EXPECT_FALSE(child<VorlaComboBox>(page, "MPCombo2_9")->pictureMode);
}

// A parameter change made on the root, not through the page, moves the matching faders at once,
// and after the idle passes the curve editor draws with the new levels.
TEST_F(BoundPlayPage, HostChangeMovesTheFaderAndRedrawsTheCurve) {
    auto* begin = child<FaderWith2ndParam>(page, "MPFaderSGB");
    auto* close = child<FaderWith2ndParam>(page, "MPFaderSGC");
    auto* editor = child<CurveAdjust>(page, "MPCurveAdjust2");
    ASSERT_TRUE(begin && close && editor);
    // Writes the SweepGain begin and close parameters (flat 20 and 21) on the root directly. The
    // faders are read right afterwards, so this update arrives synchronously.
    root->setParameter(20, 0.7f);
    root->setParameter(21, 0.2f);
    EXPECT_NEAR(begin->value(), 0.7, 1e-6);
    EXPECT_NEAR(close->value(), 0.2, 1e-6);
    // The synth announces the group's display data; the editor draws from it.
    vorla->synth()->idle();
    // Runs after the synth's idle, so the display data the synth has just announced is ready to be
    // delivered to the editor.
    dispatcher->idle();
    // The editor's start level follows the begin value, 0.7, and its end level follows the close
    // value, 0.2.
    EXPECT_NEAR(editor->startLevel(), 0.7, 1e-6);
    EXPECT_NEAR(editor->endLevel(), 0.2, 1e-6);
}

// The rise synth's parameters: the 118 rows with their keys, names, types,
// defaults and groups, the choice lists, how values reach the channel blocks,
// the sync offset and its FromMidi link, the display notifications and the
// randomizer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/zpParameterTypes.h"
#include "instrument/dsp/VorlaSynth.h"
#include "tests/instrument/dsp/VorlaSynthTestRig.h"

using Rux::Vy::VorlaChannelBlock;
using Rux::Vy::VorlaSynth;
using rux::test::SynthRig;

namespace {

// ---------------------------------------------------------------------------
// The expected table, built the way the rows are described: eighteen curve
// groups of five (or three) rows, then the single rows.

enum class Kind { Gain, Percent, BiPercent, SweepHz, FilterHz, RateHz, Semitones, LowCutHz, OnOff, List };

// One expected row: the key, display name, group number and normalized default the parameter info
// must report, plus the kind that selects which checks expectKind runs on the row's type.
struct ExpectedRow {
    std::string key;
    std::string name;
    int group = -1;
    float defaultValue = 0.0f;
    Kind kind = Kind::Percent;
    std::string list;  // Kind::List
};

// Describes one curve group. Its Begin row sits at index begin and the Close and Curve rows follow
// directly. When lfo is set, a Depth row and an LFO Select row come after those, giving five rows
// instead of three.
struct GroupRowsExpected {
    const char* key;
    const char* label;
    int begin;
    Kind kind;
    float beginDefault;
    int beginGroup;
    float closeDefault;
    int closeGroup;
    bool lfo;
};

// Builds all 118 expectations in two passes: the curve groups first, then the single rows. Any
// index that neither pass fills keeps an empty key, and the first test treats an empty key as a
// failure, so a gap in the table cannot pass silently.
std::vector<ExpectedRow> expectedTable() {
    std::vector<ExpectedRow> rows(118);
    const GroupRowsExpected groups[] = {
        {"NoiseGain", "Noise Gain", 3, Kind::Gain, 0.5f, 4, 1.0f, 6, true},
        {"SweepGain", "Sweep Gain", 8, Kind::Gain, 0.7f, 4, 1.0f, 6, true},
        {"SweepFreq", "Sweep Freq", 13, Kind::SweepHz, 0.0f, 3, 0.9f, 5, true},
        {"SweepOscShape", "SweepOsc Shape", 18, Kind::Percent, 0.0f, 3, 0.5f, 5, true},
        {"ChordGain", "Chord Gain", 23, Kind::Gain, 0.2f, 4, 0.7f, 6, true},
        {"FilterFreq", "Filter Freq", 28, Kind::FilterHz, 0.4f, 2, 1.0f, 2, true},
        {"FilterReso", "Filter Reso", 33, Kind::Percent, 0.4f, 3, 0.7f, 5, true},
        {"Pan", "Pan", 38, Kind::BiPercent, 0.5f, 3, 0.5f, 5, true},
        {"ChordOscShape", "Chord Shape", 43, Kind::Percent, 0.4f, 3, 0.6f, 5, true},
        {"ChordFilterFreq", "Chord Brightness", 48, Kind::FilterHz, 0.5f, 3, 1.0f, 5, true},
        {"MasterGain", "Master Gain", 53, Kind::Gain, 1.0f, 1, 1.0f, 1, true},
        {"NoiseShape", "Noise Shape", 58, Kind::Percent, 1.0f, 3, 1.0f, 5, true},
        {"NoiseTune", "Noise Tune", 63, Kind::Semitones, 0.667f, 3, 0.667f, 5, true},
        {"LFORate", "LFO A Rate", 68, Kind::RateHz, 0.6f, 3, 0.9f, 5, false},
        {"LFODepth", "LFO A Depth", 71, Kind::Percent, 1.0f, 3, 1.0f, 5, false},
        {"LFO2Depth", "LFO B Depth", 74, Kind::Percent, 1.0f, 3, 1.0f, 5, false},
        {"EffectMix", "Effect Mix", 77, Kind::Percent, 0.5f, 4, 1.0f, 5, false},
        {"Distortion", "Distortion", 102, Kind::Percent, 0.0f, 3, 0.0f, 5, true},
    };
    // Group labels expand to "<label> Start Value", "End Value" and "Curve Shape". Every Curve row
    // lands in group 7 with default 0.5, every LFO Depth row in group 8, and every LFO Select row
    // in group 9.
    for (const GroupRowsExpected& g : groups) {
        const std::string key = g.key;
        const std::string label = g.label;
        rows[g.begin] = {key + "Begin", label + " Start Value", g.beginGroup, g.beginDefault, g.kind, ""};
        rows[g.begin + 1] = {key + "Close", label + " End Value", g.closeGroup, g.closeDefault, g.kind, ""};
        rows[g.begin + 2] = {key + "Curve", label + " Curve Shape", 7, 0.5f, Kind::Percent, ""};
        // The LFORate, LFODepth, LFO2Depth and EffectMix groups take only three rows. That is why
        // their begin indices step by 3 (68, 71, 74, 77).
        if (g.lfo) {
            rows[g.begin + 3] = {key + "Depth", label + " LFO Depth", 8, 0.5f, Kind::BiPercent, ""};
            rows[g.begin + 4] = {key + "LFO", label + " LFO Select", 9, 0.0f, Kind::List, "A|B"};
        }
    }
    // These three display names do not follow the generated pattern, so they are overwritten with
    // the exact strings the synth reports.
    rows[6].name = "Noise Gain LFO Depth Volume";
    rows[15].name = "Sweep Freq  Curve Shape";
    rows[57].name = "Master GainLFO Select";

    const std::string oscModes = "SawSync|SawXMod|SawMulti|SquareSync|SquareXMod|SquarePWM|SquareMulti";
    const std::string rates = "2 Bars|1.5Bars|1 Bar|3/4|1/2|3/8|1/4|3/16|2/8T|1/8|1/8T|1/16|1/16T|1/32";
    struct Single {
        int row;
        ExpectedRow expected;
    };
    // Rows 0–2, 80–101 and 107–117 are single rows. Rows 102–106 come from the Distortion curve
    // group.
    const Single singles[] = {
        {0, {"NoiseGain", "Noise Volume Offset", 0, 0.707f, Kind::Gain, ""}},
        {1, {"SweepGain", "Sweep Volume Offset", 0, 0.707f, Kind::Gain, ""}},
        {2, {"ChordGain", "Chord Volume Offset", 0, 0.707f, Kind::Gain, ""}},
        {80, {"SweepOscMode", "SweepOsc Mode", 10, 0.34f, Kind::List, oscModes}},
        {81, {"ChordOscMode", "ChordOsc Mode", 10, 0.34f, Kind::List, oscModes}},
        {82,
         {"FilterMode", "Filter Mode", 10, 0.0f, Kind::List,
          "LP4|LP3|LP2|LP1|BP2|BP4|HP2+LP1|HP3+LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2+LP1|BR2+LP2|HP1+BR2|BP2+BR2|"
          "HP1+LP2|HP1+LP3|AP3|AP3+LP1|HP1+AP3"}},
        {83, {"FilterNoiseActive", "Filter Noise Active", 9, 1.0f, Kind::OnOff, ""}},
        {84, {"FilterSweepActive", "Filter Sweep Active", 9, 0.0f, Kind::OnOff, ""}},
        {85, {"FilterChordActive", "Filter Chord Active", 9, 0.0f, Kind::OnOff, ""}},
        {86, {"LFOShape", "LFO A Shape", 10, 0.0f, Kind::List, "Sine|Tri|Saw|Square"}},
        {87, {"LFOReserved", "Reserved", 12, 1.0f, Kind::Percent, ""}},
        {88, {"LFO2Shape", "LFO B Shape", 10, 0.0f, Kind::List, "Sine|Tri|Saw|Square|Pump"}},
        {89, {"LFO2Reserved", "Reserved", 12, 1.0f, Kind::Percent, ""}},
        {90, {"LFO2Rate", "LFO B Rate", 10, 0.5f, Kind::List, rates}},
        {91, {"SyncMode", "Sync Mode", 12, 0.0f, Kind::List, "Note On|Host Sync"}},
        {92,
         {"SyncOffsetBars", "Sync Offset Bars", 12, 0.0f, Kind::List,
          "--|FromMidi(C-1)|-8 Bars|-7 Bars|-6 Bars|-5 Bars|-4 Bars|-3 Bars|-2 Bars|-1 Bars|+1 Bars|+2 Bars|"
          "+3 Bars|+4 Bars|+5 Bars|+6 Bars|+7 Bars|+8 Bars"}},
        {93,
         {"SyncOffsetFine", "Sync Offset Fine", 12, 0.0f, Kind::List,
          "--|FromMidi(C-1)|-3/4|-2/4|-3/8|-1/4|-3/16|-1/8|-1/8T|-1/16|+1/16|+1/8T|+1/8|+3/16|+1/4|+3/8|+2/4|"
          "+3/4"}},
        {94, {"ChordMode", "Chord Type", 14, 0.0f, Kind::List, "Major|Minor|No Third|Octaves|AsHeld(Ch.2)"}},
        {95, {"ChordTranspose", "Chord Octave", 10, 0.5f, Kind::List, "-2|-1|0|+1|+2"}},
        {96, {"PumperRate", "Pumper Rate", 10, 0.5f, Kind::List, rates}},
        {97, {"PumperDepth", "Pumper Depth", 13, 0.0f, Kind::Percent, ""}},
        {98,
         {"FilterDistMode", "Filter Dist Mode", 10, 0.0f, Kind::List,
          "Overdrive|Distortion|Hard Clip|Rectify|Resample"}},
        {99, {"StereoWidth", "Stereo Width", 12, 0.8f, Kind::Percent, ""}},
        {100, {"Inverted", "Invert", 9, 0.0f, Kind::OnOff, ""}},
        {101, {"SweepFreqNotes", "Sweep Freqs Notes", 12, 0.0f, Kind::OnOff, ""}},
        {107, {"ChordFollowSweep", "Chord Freq Follow Sweep", 10, 1.0f, Kind::List, "Copy Sweep|As Played"}},
        {108, {"MasterLowCut", "Master Low Cut", 12, 0.0f, Kind::OnOff, ""}},
        {109, {"LowCutFrequency", "Low Cut Frequency", 12, 0.1139f, Kind::LowCutHz, ""}},
        {110, {"LockEffects", "Lock Effects", 12, 0.0f, Kind::OnOff, ""}},
        {111, {"LockDecay", "Lock Decay", 12, 0.0f, Kind::OnOff, ""}},
        {112, {"LockPumper", "Lock Pumper", 12, 0.0f, Kind::OnOff, ""}},
        {113,
         {"TransposeUpSwitchNote", "Transpose Up Switch-Note", 12, 0.0f, Kind::List,
          "--|C#|D|D#|E|F|F#|G|G#|A|A#|B"}},
        {114, {"Unused1", "Unused3", 12, 1.0f, Kind::Percent, ""}},
        {115, {"Unused2", "Unused4", 12, 1.0f, Kind::Percent, ""}},
        {116, {"Unused3", "Unused5", 12, 0.5f, Kind::Percent, ""}},
        {117, {"Unused4", "Unused6", 12, 0.5f, Kind::Percent, ""}},
    };
    // Each single row replaces the whole entry, including its list text.
    for (const Single& s : singles) rows[s.row] = s.expected;
    return rows;
}

// Formats x with the type's unit into a buffer of the size the type declares, then returns it as a
// string for comparison.
std::string text(const zpParameterType* type, float x) {
    char buffer[zpParameterType::kTextBufferSize];
    type->getValueWithUnitText(buffer, sizeof buffer, x);
    return buffer;
}

// Joins the type's choice items with '|' so they can be compared against the list strings in the
// table. A type with no list gives an empty string.
std::string listOf(const zpParameterType* type) {
    int32_t count = 0;
    const char* const* items = type->getValueList(&count);
    std::string joined;
    for (int32_t i = 0; i < count; ++i) joined += (i ? "|" : "") + std::string(items[i]);
    return joined;
}

// The type of a row behaves as its kind says.
void expectKind(const ParameterInfo* row, const ExpectedRow& e) {
    // Every row must have a type; asserting this first keeps the checks below from dereferencing
    // null.
    const zpParameterType* t = row->type;
    ASSERT_NE(t, nullptr) << e.key;
    switch (e.kind) {
    case Kind::Gain:
        // The gain of every gain row is v^2: the text shows it.
        EXPECT_EQ(text(t, 1.0f), "0.0 dB") << e.key;
        // 0.70710678 squared is 0.5, and 20·log10(0.5) ≈ −6.02, which prints as "-6.0 dB".
        EXPECT_EQ(text(t, 0.70710678f), "-6.0 dB") << e.key;
        // 10^(−100/40) squared is 10^(−5), which is exactly −100 dB.
        EXPECT_NEAR(t->toPlain(std::pow(10.0f, -100.0f / 40.0f)), -100.0f, 0.01f) << e.key;
        for (float v : {0.1f, 0.35f, 0.8f}) {
            // Example: v = 0.1 gives v² = 0.01, and 20·log10(0.01) = −40 dB.
            EXPECT_NEAR(t->toPlain(v), 20.0f * std::log10(v * v), 1e-3f) << e.key;
            double parsed = 0.0;
            ASSERT_TRUE(t->valueOfText(text(t, v).c_str(), &parsed)) << e.key;
            EXPECT_NEAR(parsed, v, v * 0.006) << e.key;  // the text's 0.1 dB
        }
        break;
    case Kind::Percent:
        EXPECT_EQ(t, &zpTypes::percent) << e.key;
        break;
    case Kind::BiPercent:
        EXPECT_EQ(t, &zpTypes::biPercent) << e.key;
        break;
    case Kind::OnOff:
        EXPECT_EQ(t, &zpTypes::onOff) << e.key;
        break;
    case Kind::SweepHz:
    case Kind::FilterHz:
    case Kind::RateHz: {
        // All three frequency kinds map 0 and 1 to these bounds. Sweep covers 25 Hz to 10 kHz,
        // filter 15 Hz to 20 kHz, and LFO rate 0.1 to 30 Hz.
        const float lo = e.kind == Kind::SweepHz ? 25.0f : e.kind == Kind::FilterHz ? 15.0f : 0.1f;
        const float hi = e.kind == Kind::SweepHz ? 10000.0f : e.kind == Kind::FilterHz ? 20000.0f : 30.0f;
        EXPECT_NEAR(t->toPlain(0.0f), lo, lo * 1e-4f) << e.key;
        EXPECT_NEAR(t->toPlain(1.0f), hi, hi * 1e-4f) << e.key;
        // At the midpoint the plain value equals the geometric mean of the bounds, which shows the
        // mapping is exponential. For the sweep kind that is √(25·10000) = 500 Hz.
        EXPECT_NEAR(t->toPlain(0.5f), std::sqrt(lo * hi), std::sqrt(lo * hi) * 1e-4f) << e.key;
        EXPECT_NE(text(t, 0.5f).find("Hz"), std::string::npos) << e.key;
        break;
    }
    case Kind::Semitones:
        // The range is −24 to +12 semitones, so the Noise Tune default of 0.667 gives −24 +
        // 36·0.667 ≈ 0.01, roughly no transposition.
        EXPECT_FLOAT_EQ(t->toPlain(0.0f), -24.0f) << e.key;
        EXPECT_FLOAT_EQ(t->toPlain(1.0f), 12.0f) << e.key;
        EXPECT_EQ(text(t, 1.0f), "12.00 Semi ") << e.key;
        break;
    case Kind::LowCutHz:
        EXPECT_FLOAT_EQ(t->toPlain(0.0f), 10.0f);
        EXPECT_FLOAT_EQ(t->toPlain(1.0f), 800.0f);
        EXPECT_EQ(text(t, 0.1139f), "100 Hz");  // the default gives 100 Hz
        break;
    case Kind::List:
        EXPECT_EQ(listOf(t), e.list) << e.key;
        break;
    }
}

}  // namespace

// Checks every row against the expected table: its metadata, its type's behaviour, the synth's
// current value (which must equal the default) and the key-to-index lookup.
TEST(VorlaSynthParameters, EveryRowHasItsKeyNameGroupDefaultAndType) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    // The count is the same whichever flag getNumParameters is given.
    ASSERT_EQ(synth.getNumParameters(false), 118);
    ASSERT_EQ(synth.getNumParameters(true), 118);
    const std::vector<ExpectedRow> expected = expectedTable();
    for (int32_t i = 0; i < 118; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const ExpectedRow& e = expected[static_cast<size_t>(i)];
        const ParameterInfo* row = synth.getParameterInfo(i);
        ASSERT_NE(row, nullptr);
        ASSERT_FALSE(e.key.empty()) << "the expectation covers every row";
        EXPECT_EQ(row->id, i);
        EXPECT_STREQ(row->key, e.key.c_str());
        EXPECT_STREQ(row->displayName, e.name.c_str());
        EXPECT_EQ(row->group, e.group);
        EXPECT_FLOAT_EQ(row->defaultValue, e.defaultValue);
        // A freshly prepared synth holds each row at its declared default.
        EXPECT_FLOAT_EQ(synth.getParameter(i), e.defaultValue);
        EXPECT_EQ(row->flags, 0);
        EXPECT_STREQ(row->shortName, "");
        EXPECT_STREQ(row->description, i == 100 ? "Invert" : "");
        expectKind(row, e);
        // The key finds the row.
        EXPECT_EQ(synth.findParameterIndex(e.key.c_str(), 0), i);
    }
    // Row 118 is one past the last row, and asking for it returns null.
    EXPECT_EQ(synth.getParameterInfo(118), nullptr);
}

TEST(VorlaSynthParameters, DefaultsSelectTheDocumentedChoices) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    // Each default must select the named list item. Example: the osc-mode default 0.34 over seven
    // items gives 0.34·6 ≈ 2.04, which lands on step 2, SawMulti.
    const std::map<int, std::string> choices = {
        {80, "SawMulti"}, {81, "SawMulti"}, {82, "LP4"},    {86, "Sine"},      {88, "Sine"},
        {90, "3/16"},     {96, "3/16"},     {91, "Note On"}, {92, "--"},       {93, "--"},
        {94, "Major"},    {95, "0"},        {98, "Overdrive"}, {107, "As Played"}, {113, "--"},
    };
    for (const auto& [row, item] : choices) {
        char buffer[64];
        synth.getParameterInfo(row)->type->getValueText(buffer, sizeof buffer, synth.getParameter(row));
        EXPECT_EQ(std::string(buffer), item) << "row " << row;
    }
    // Applied defaults.
    VorlaChannelBlock& left = synth.channel(0);
    // Besides showing the right text, the defaults must already be applied to channel 0's block
    // when the rig is built.
    EXPECT_EQ(left.oscillators[VorlaChannelBlock::kSweepOscillator].mode, Rux::Vy::VorlaOscillator::SawMulti);
    EXPECT_EQ(left.oscillators[0].mode, Rux::Vy::VorlaOscillator::SawMulti);
    // The LFO B and pumper rate defaults select "3/16", which is 0.75 beats in the rate table
    // below.
    EXPECT_FLOAT_EQ(synth.lfoBPeriod(), 0.75f);
    EXPECT_FLOAT_EQ(synth.pumperPeriod(), 0.75f);
    EXPECT_EQ(synth.chordTranspose(), 0);
    EXPECT_FALSE(synth.hostSync());
    // The noise offset is applied as the square of its value: 0.707² ≈ 0.5.
    EXPECT_NEAR(left.noiseGainOffset, 0.707f * 0.707f, 1e-6f);
    EXPECT_EQ(left.noiseToFilter, 1);
    EXPECT_EQ(left.sweepToFilter, 0);
    EXPECT_EQ(left.chordToFilter, 0);
    EXPECT_DOUBLE_EQ(left.curves[VorlaChannelBlock::SweepGainCurve].begin, 0.7f);
    EXPECT_DOUBLE_EQ(left.curves[VorlaChannelBlock::MasterGainCurve].close, 1.0);
}

TEST(VorlaSynthParameters, ValuesReachBothChannelBlocksByRowKind) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    using C = VorlaChannelBlock;
    // Sets a mix of offset, begin/close, curve, depth and select rows, then expects both channel
    // blocks to hold the same converted values.
    rig.set(VorlaSynth::SweepGainOffset, 0.5f);
    rig.set(28, 0.25f);   // filter freq start
    rig.set(34, 0.75f);   // filter reso end
    rig.set(45, 0.9f);    // chord shape curve
    rig.set(11, 0.75f);   // sweep gain depth: 2v - 1
    rig.set(16, 0.25f);   // sweep freq depth: d |d|
    rig.set(62, 0.6f);    // noise shape LFO select: B
    rig.set(105, 0.0f);   // distortion depth
    rig.setStep(VorlaSynth::SweepOscMode, 5);
    rig.setStep(VorlaSynth::ChordOscMode, 1);
    rig.setStep(VorlaSynth::LFOShape, 2);
    rig.setStep(VorlaSynth::LFO2Shape, 4);
    rig.set(VorlaSynth::FilterSweepActive, 1.0f);
    rig.set(VorlaSynth::FilterNoiseActive, 0.4f);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        C& b = synth.channel(c);
        // A gain offset is squared: 0.5 becomes 0.25.
        EXPECT_FLOAT_EQ(b.sweepGainOffset, 0.25f);
        EXPECT_DOUBLE_EQ(b.curves[C::FilterFreqCurve].begin, 0.25);
        EXPECT_DOUBLE_EQ(b.curves[C::FilterResoCurve].close, 0.75);
        EXPECT_NEAR(b.curves[C::ChordOscShapeCurve].shapeParameter, 0.9, 1e-7);
        EXPECT_EQ(b.curves[C::ChordOscShapeCurve].shapeDirty, 1);
        EXPECT_DOUBLE_EQ(b.curves[C::SweepGainCurve].depth, 0.5);
        // Depth 0.25 gives d = 2·0.25 − 1 = −0.5, and d·|d| = −0.25.
        EXPECT_DOUBLE_EQ(b.curves[C::SweepFreqCurve].depth, -0.25);
        EXPECT_EQ(b.curves[C::NoiseShapeCurve].lfoSelect, 1);
        // The distortion depth row uses the linear 2v − 1 mapping, so 0.0 becomes −1.0.
        EXPECT_DOUBLE_EQ(b.curves[C::DistortionCurve].depth, -1.0);
        EXPECT_EQ(b.oscillators[C::kSweepOscillator].mode, Rux::Vy::VorlaOscillator::SquarePWM);
        // Oscillators 0 to 2 follow the chord osc mode; the sweep oscillator has its own mode.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.oscillators[i].mode, Rux::Vy::VorlaOscillator::SawXMod);
        EXPECT_EQ(b.lfoA.shape, Rux::Vy::VorlaLfo::Saw);
        EXPECT_EQ(b.lfoB.shape, Rux::Vy::VorlaLfo::Pump);
        EXPECT_EQ(b.sweepToFilter, 1);
        // The filter routing flag is set only for values above one half, so 0.4 reads as off.
        EXPECT_EQ(b.noiseToFilter, 0);
    }

    // Rate table, octaves, distortion modes (Resample is mode 5), width, depth.
    const float beats[] = {8, 6, 4, 3, 2, 1.5f, 1, 0.75f, 2.0f / 3, 0.5f, 1.0f / 3, 0.25f, 1.0f / 6, 0.125f};
    // Each LFO B rate step is checked against its beat count while the pumper runs the same table
    // in reverse. This shows both rows use one table, from 2 Bars = 8 beats down to 1/32 = 0.125
    // beats.
    for (int i = 0; i < 14; ++i) {
        rig.setStep(VorlaSynth::LFO2Rate, i);
        rig.setStep(VorlaSynth::PumperRate, 13 - i);
        EXPECT_FLOAT_EQ(synth.lfoBPeriod(), beats[i]) << i;
        EXPECT_FLOAT_EQ(synth.pumperPeriod(), beats[13 - i]) << i;
    }
    for (int i = 0; i < 5; ++i) {
        rig.setStep(VorlaSynth::ChordTranspose, i);
        // Octave steps 0 to 4 give transpositions of −24, −12, 0, +12 and +24 semitones.
        EXPECT_EQ(synth.chordTranspose(), (i - 2) * 12);
        rig.setStep(VorlaSynth::FilterDistMode, i);
        // Distortion list steps 0 to 3 pass straight through. Step 4, Resample, skips to block
        // mode 5.
        EXPECT_EQ(synth.channel(1).distortion.mode, i == 4 ? 5 : i);
    }
    rig.set(VorlaSynth::StereoWidth, 0.3f);
    rig.set(VorlaSynth::PumperDepth, 0.6f);
    rig.setStep(VorlaSynth::TransposeUpSwitchNote, 7);
    rig.setStep(VorlaSynth::ChordMode, 3);
    rig.set(VorlaSynth::SyncMode, 0.6f);
    EXPECT_FLOAT_EQ(synth.stereoWidth(), 0.3f);
    EXPECT_FLOAT_EQ(synth.pumperDepth(), 0.6f);
    EXPECT_EQ(synth.switchNote(), 7);
    EXPECT_EQ(synth.chordMode(), 3);
    EXPECT_TRUE(synth.hostSync());

    // Invert swaps start and end of every record in both blocks.
    rig.set(VorlaSynth::Inverted, 1.0f);
    // After Invert is set, each curve record in both blocks is flagged as inverted and as needing
    // its pointers rebuilt.
    for (int c = 0; c < 2; ++c)
        for (const Rux::Vy::VorlaCurveRecord& r : synth.channel(c).curves) {
            EXPECT_EQ(r.inverted, 1);
            EXPECT_EQ(r.pointersDirty, 1);
        }
}

// A gain typed as text is the gain the layer applies: with a constant noise
// (level 1.7 x the applied gains) the noise offset, the noise gain curve and
// the master gain curve, each set from a dB text, give the level their dB
// add up to.
TEST(VorlaSynthParameters, GainTextsAreTheGainsTheSoundGets) {
    // Each case gives the dB texts for the noise offset, for both ends of the noise gain curve and
    // for both ends of the master curve. Setting both ends of a curve to the same value keeps that
    // curve flat. The third case adds up as −12 − 6 − 3 = −21 dB.
    const struct {
        const char* offset;
        const char* curve;
        const char* master;
        double db;
    } cases[] = {{"0.0", "0.0", "0.0", 0.0}, {"-6.0", "0.0", "0.0", -6.0}, {"-12", "-6", "-3", -21.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        SynthRig rig;
        rig.useConstantNoise();
        // The text goes through the row type's parser, so this checks that parsing and the audio
        // path agree on the gain.
        auto setText = [&](int32_t row, const char* text) {
            double v = 0.0;
            ASSERT_TRUE(rig.synth->getParameterInfo(row)->type->valueOfText(text, &v)) << text;
            rig.set(row, static_cast<float>(v));
        };
        setText(VorlaSynth::NoiseGainOffset, c.offset);
        setText(3, c.curve);   // noise gain start
        setText(4, c.curve);   // noise gain end
        setText(53, c.master); // master gain start
        setText(54, c.master); // master gain end
        rig.noteOn(60);
        rig.render(4096, 512);
        // The sample is taken well after note-on. Dividing out the rig's constant noise level of
        // 1.7 leaves only the product of the applied gains.
        const double level = rig.left[2000] / 1.7;
        EXPECT_NEAR(20.0 * std::log10(level), c.db, 0.02);
    }
    // Text that names no gain is refused; "-Inf" is silence.
    const zpParameterType* gain = VorlaSynth::parameterTable()[0].type;
    // v starts at 0.5 so that the later check shows "-Inf" really wrote zero into it.
    double v = 0.5;
    EXPECT_FALSE(gain->valueOfText("garbage", &v));
    EXPECT_FALSE(gain->valueOfText("", &v));
    EXPECT_TRUE(gain->valueOfText("-Inf", &v));
    EXPECT_EQ(v, 0.0);
}

TEST(VorlaSynthParameters, SweepFrequencyRowsSwitchToNotesAndBack) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    using C = VorlaChannelBlock;
    // Before the switch, row 13 uses the exponential sweep range, whose top end is 10 kHz.
    EXPECT_NEAR(synth.getParameterInfo(13)->type->toPlain(1.0f), 10000.0f, 1.0f);

    rig.set(VorlaSynth::SweepFreqNotes, 1.0f);
    // The Note type is in force for rows 13 and 14, and the records hold Hz at once.
    for (int row : {13, 14}) {
        const zpParameterType* t = synth.getParameterInfo(row)->type;
        EXPECT_EQ(t->toStepIndex(0.0f), 0);
        // In note mode the rows have 121 steps, 0 to 120, so 0.9 truncates to step 108.
        EXPECT_EQ(t->toStepIndex(1.0f), 120);
        EXPECT_STREQ(synth.getParameterInfo(row)->key, row == 13 ? "SweepFreqBegin" : "SweepFreqClose");
    }
    EXPECT_EQ(synth.getParameterInfo(14)->type->toStepIndex(0.9f), 108);
    for (int c = 0; c < 2; ++c) {
        // With the switch set, the stored normalized values are converted at once. The begin
        // default of 0 becomes note 0 at about 16.35 Hz, and the close default of 0.9 becomes note
        // 108.
        EXPECT_NEAR(synth.channel(c).curves[C::SweepFreqCurve].begin, 16.3516, 1e-3);   // note 0
        EXPECT_NEAR(synth.channel(c).curves[C::SweepFreqCurve].close, 8372.018, 1e-2);  // note 108
    }
    // Step 57 gives exactly 440 Hz, matching the note scale above, where note 0 is about 16.35 Hz.
    rig.set(13, synth.getParameterInfo(13)->type->fromStepIndex(57));
    EXPECT_NEAR(synth.channel(1).curves[C::SweepFreqCurve].begin, 440.0, 1e-9);

    rig.set(VorlaSynth::SweepFreqNotes, 0.0f);
    EXPECT_NEAR(synth.getParameterInfo(13)->type->toPlain(0.0f), 25.0f, 1e-3f);
    // After switching back, the records hold the stored normalized values again: 57/120 from the
    // step set above, and the untouched 0.9.
    EXPECT_DOUBLE_EQ(synth.channel(0).curves[C::SweepFreqCurve].begin, 57.0f / 120.0f);
    EXPECT_DOUBLE_EQ(synth.channel(0).curves[C::SweepFreqCurve].close, 0.9f);
}

TEST(VorlaSynthParameters, SyncOffsetCountsBarsAndFineStepsAndLinksFromMidi) {
    // The rig runs at 120 BPM with 3 quarter notes per bar, so one bar is 3 beats.
    SynthRig rig(44100.0f, 120.0, 3.0);  // 3/4
    VorlaSynth& synth = *rig.synth;
    synth.transportChanged(0, 0.0);
    struct Case {
        int bars, fine;
        float beats;
    };
    // Bars step 2 is −8 bars, or −24 beats. Fine step 2 (−3/4) is −3 beats and step 8 (−1/8T) is
    // −1/3 beat. The last case adds −2 bars (−6 beats) to +1/4 (+1 beat).
    const Case cases[] = {
        {0, 0, 0.0f},  {2, 0, -24.0f}, {9, 0, -3.0f},   {10, 0, 3.0f},       {17, 0, 24.0f},
        {0, 2, -3.0f}, {0, 8, -1.0f / 3}, {0, 9, -0.25f}, {0, 11, 1.0f / 3}, {0, 17, 3.0f},
        {8, 14, -6.0f + 1.0f},
    };
    for (const Case& c : cases) {
        rig.setStep(VorlaSynth::SyncOffsetBars, c.bars);
        rig.setStep(VorlaSynth::SyncOffsetFine, c.fine);
        EXPECT_NEAR(synth.syncOffsetBeats(), c.beats, 1e-6f) << c.bars << " " << c.fine;
        EXPECT_FALSE(synth.fromMidi());
    }
    // A new bar length counts the bar offset in the new bars.
    rig.setStep(VorlaSynth::SyncOffsetBars, 8);  // -2 Bars
    rig.setStep(VorlaSynth::SyncOffsetFine, 0);
    // After the transport reports 4 quarter notes per bar, the same −2 Bars step must give −8
    // beats. This shows the offset is counted from the bar length, not stored in beats.
    const double four = 4.0;
    rig.stream.setQuarterNotesPerBar(&four);
    synth.transportChanged(0x40, 0.0);
    EXPECT_FLOAT_EQ(synth.syncOffsetBeats(), -8.0f);

    // FromMidi in either row selects it in both; another bar offset clears both.
    rig.setStep(VorlaSynth::SyncOffsetBars, 1);
    // Both offset lists have 18 items, so step 1 (FromMidi) is the value 1/17. Choosing it in one
    // row writes that value into the other row too.
    EXPECT_TRUE(synth.fromMidi());
    // The linked row now holds step 1 as well.
    EXPECT_FLOAT_EQ(synth.getParameter(VorlaSynth::SyncOffsetFine), 1.0f / 17.0f);
    rig.setStep(VorlaSynth::SyncOffsetBars, 5);
    EXPECT_FALSE(synth.fromMidi());
    // Choosing a plain bar step clears the linked fine row to step 0, "--".
    EXPECT_FLOAT_EQ(synth.getParameter(VorlaSynth::SyncOffsetFine), 0.0f);
    rig.setStep(VorlaSynth::SyncOffsetFine, 1);
    EXPECT_TRUE(synth.fromMidi());
    EXPECT_FLOAT_EQ(synth.getParameter(VorlaSynth::SyncOffsetBars), 1.0f / 17.0f);
    // The link works the same way from the fine row, both when setting FromMidi and when clearing
    // it.
    rig.setStep(VorlaSynth::SyncOffsetFine, 3);
    EXPECT_FALSE(synth.fromMidi());
    EXPECT_FLOAT_EQ(synth.getParameter(VorlaSynth::SyncOffsetBars), 0.0f);
}

namespace {

// Records user-data notifications and idle calls.
class NotificationProbe : public zpObserver {
public:
    // Only user-data notifications are recorded, by their index; every other kind is ignored.
    void notify(rux::Node*, int32_t what, int32_t index, float, void*, int32_t) override {
        if (what == NotifyUserData) userData.push_back(index);
    }
    void idle() override { ++idles; }
    std::vector<int32_t> userData;
    int idles = 0;
};

}  // namespace

TEST(VorlaSynthParameters, BeginAndCloseRowsRaiseDisplayNotificationsCurveRowsDoNot) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    // The probe is handed to the synth through setObserver. The test keeps the raw pointer so it
    // can read what the probe recorded.
    auto* probe = new NotificationProbe;
    synth.setObserver(probe);
    synth.idle();  // flags raised by prepare go out first
    probe->userData.clear();

    // begin/close rows of each group, in display order
    const int beginRows[] = {3, 8, 13, 18, 23, 28, 33, 38, 43, 48, 53, 58, 63, 68, 71, 74, 77, 102};
    // For each of the 18 groups in display order, a Curve row change must send nothing, and a
    // Begin or Close change must raise that group's flag. The next idle sends the flag as index
    // 1000 + group and clears it.
    for (int g = 0; g < 18; ++g) {
        rig.set(beginRows[g] + 2, 0.3f);  // curve row: no notification
        synth.idle();
        EXPECT_TRUE(probe->userData.empty()) << "curve row of group " << g;
        // g % 2 alternates between the Begin row and the Close row, so both kinds of row are
        // covered.
        rig.set(beginRows[g] + (g % 2), 0.3f);
        EXPECT_TRUE(synth.displayFlag(g));
        synth.idle();
        EXPECT_FALSE(synth.displayFlag(g));
        ASSERT_EQ(probe->userData.size(), 1u) << g;
        EXPECT_EQ(probe->userData[0], 1000 + g);
        probe->userData.clear();
    }
    // Several raised flags go out in display order, then the observer's idle runs.
    rig.set(102, 0.2f);
    // The rows are set out of order: Distortion (group 17), then noise close (group 0), then
    // effect mix close (group 16).
    rig.set(4, 0.2f);
    rig.set(78, 0.2f);
    const int idlesBefore = probe->idles;
    synth.idle();
    // One idle sends all raised flags in ascending group order, then calls the observer's idle
    // once.
    EXPECT_EQ(probe->userData, (std::vector<int32_t>{1000, 1016, 1017}));
    EXPECT_EQ(probe->idles, idlesBefore + 1);
}

// A filter mode change is stored at once but reaches the channel filters only when the next rise
// starts.
TEST(VorlaSynthParameters, FilterModeTakesEffectAtTheNextRiseStart) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    rig.noteOn(72);
    rig.render(256);
    rig.setStep(VorlaSynth::FilterMode, 10);  // HP2
    EXPECT_EQ(synth.filterMode(), 10);
    rig.render(256);
    // Mode 0 is LP4, the default, which the running rise keeps.
    EXPECT_EQ(synth.channel(0).mainFilter.mode, 0) << "not during the running rise";
    rig.noteOff(72);
    rig.noteOn(72);
    EXPECT_EQ(synth.channel(0).mainFilter.mode, 10);
    EXPECT_EQ(synth.channel(1).mainFilter.mode, 10);
}

// ---------------------------------------------------------------------------
// Randomizer

namespace {

// The randomizer's rule for one row, from the draws a, w, u, r.
float randomizedValue(const ParameterInfo& row, float a, float w, float u, int r, bool* changes) {
    // d is the row's default. Both g and h scale the draw u by (1 − w), so adding w·d pulls the
    // result toward the default as w grows. The largest possible value is (1 − w) + w·d, which is
    // at most 1.
    const float d = row.defaultValue;
    const float g = (1.0f - w) * u;
    // h bends u upward: u = 0.5 gives 0.75 before scaling. Example with w = 0.4 and d = 1: g + w·d
    // = 0.3 + 0.4 = 0.7, while h + w·d = 0.45 + 0.4 = 0.85.
    const float h = (1.0f - (1.0f - u) * (1.0f - u)) * (1.0f - w);
    *changes = true;
    // The group number picks the rule. Groups without a case keep their value, but they still use
    // up their two draws.
    switch (row.group) {
    case 1:
    case 2:
        return h + w * d;
    case 3:
    case 4:
    case 5:
    case 7:
    case 13:
        return g + w * d;
    case 6:
        // The close-gain rows in group 6 are set to zero when u < 0.1, take the linear rule when u
        // < 0.3, and take the upward-bent rule otherwise.
        if (u < 0.1f) return 0.0f;
        return u < 0.3f ? g + w * d : h + w * d;
    case 8:
        // When a is at most r/32767, the depth is set to 0.5, the middle of the bipolar range.
        // Otherwise the linear rule is pulled toward the default a second time.
        return a <= static_cast<float>(r) / 32767.0f ? 0.5f : (g + w * d) * (1.0f - w) + w * d;
    case 9:
        // On/off rows snap to 0 or 1 at the one-half threshold.
        return g + w * d > 0.5f ? 1.0f : 0.0f;
    case 10:
        return row.type->fromStepIndex(
            static_cast<int32_t>((static_cast<float>(row.type->getNumSteps()) + 0.9f) * (g + w * d)));
    case 14:
        // u·3.9 truncates to 0 through 3, so step 4, AsHeld(Ch.2), can never be drawn.
        return row.type->fromStepIndex(static_cast<int32_t>(u * 3.9f));
    default:
        *changes = false;
        return 0.0f;
    }
}

}  // namespace

// For each seed, with the locks on and off, this replays the synth's generator on a reference
// Random seeded the same way and checks every row against randomizedValue.
TEST(VorlaSynthParameters, RandomizerFollowsTheGroupRulesWithItsOwnGenerator) {
    for (uint32_t seed : {1u, 7u, 12345u, 99999u}) {
        for (bool locked : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (locked ? " locked" : ""));
            SynthRig rig;
            VorlaSynth& synth = *rig.synth;
            if (locked) {
                rig.set(VorlaSynth::LockEffects, 1.0f);
                rig.set(VorlaSynth::LockPumper, 1.0f);
            }
            // Distinct starting values show which rows were left alone.
            for (int i = 0; i < 118; ++i)
                if (i != VorlaSynth::LockEffects && i != VorlaSynth::LockPumper && i != 92 && i != 93)
                    rig.set(i, 0.123f);
            // The snapshot is taken after the 0.123 writes, because steps and on/off rows may
            // store those writes as different values.
            std::vector<float> before(118);
            for (int i = 0; i < 118; ++i) before[i] = synth.getParameter(i);

            // Reseeding the synth's own generator makes its draw sequence match the reference
            // instance.
            synth.randomGenerator().seed(seed);
            rux::platform::Random reference(seed);
            EXPECT_TRUE(synth.setData(VorlaSynth::kDataRandomize, nullptr, 0));

            // The two global draws come first: a is a squared fraction, and w is a default weight
            // from 0 to 0.8.
            const float first = static_cast<float>(reference.next()) / 32767.0f;
            const float a = first * first;
            const float w = static_cast<float>(reference.next()) * 0.8f / 32767.0f;
            for (int i = 0; i < 118; ++i) {
                SCOPED_TRACE(i);
                // When locked, the pumper rows (96, 97) and the effect mix rows (77–79) keep their
                // values. They take no draws, so the reference sequence must skip them as well.
                const bool skipped = (locked && (i == 96 || i == 97)) || (locked && i >= 77 && i <= 79);
                if (skipped) {
                    EXPECT_FLOAT_EQ(synth.getParameter(i), before[i]);
                    continue;
                }
                // Every other row takes two draws, u and then r, in row order.
                const float u = static_cast<float>(reference.next()) / 32767.0f;
                const int r = reference.next();
                bool changes = false;
                const float expected = randomizedValue(*synth.getParameterInfo(i), a, w, u, r, &changes);
                EXPECT_FLOAT_EQ(synth.getParameter(i), changes ? expected : before[i]);
            }
            // Never AsHeld(Ch.2); rows outside the random groups stay.
            EXPECT_LT(synth.chordMode(), 4);
            // These rows sit in groups 0 and 12, which the randomizer leaves alone.
            for (int row : {0, 1, 2, 87, 89, 91, 92, 93, 99, 101, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117})
                EXPECT_FLOAT_EQ(synth.getParameter(row), before[row]) << row;
        }
    }
}

// Runs the randomizer 300 times from one seed and checks the range and step invariants after every
// run, instead of exact values.
TEST(VorlaSynthParameters, RandomizerNeverPicksAsHeldAndKeepsChoicesOnTheirSteps) {
    SynthRig rig;
    VorlaSynth& synth = *rig.synth;
    synth.randomGenerator().seed(3);
    bool sawZeroGain = false;
    for (int run = 0; run < 300; ++run) {
        synth.setData(VorlaSynth::kDataRandomize, nullptr, 0);
        EXPECT_LT(synth.chordMode(), 4);
        for (int i = 0; i < 118; ++i) {
            const ParameterInfo* row = synth.getParameterInfo(i);
            const float v = synth.getParameter(i);
            ASSERT_GE(v, 0.0f) << i;
            ASSERT_LE(v, 1.0f) << i;
            // Rows in groups 10 and 14 must land exactly on a step, so converting to a step index
            // and back changes nothing.
            if (row->group == 10 || row->group == 14) {
                const float snapped = row->type->fromStepIndex(row->type->toStepIndex(v));
                EXPECT_FLOAT_EQ(v, snapped) << i;
            }
            if (row->group == 9) {
                EXPECT_TRUE(v == 0.0f || v == 1.0f) << i;
            }
        }
        // Row 4 is the noise gain end, in group 6, so the u < 0.1 branch should set it to zero in
        // some run.
        sawZeroGain = sawZeroGain || synth.getParameter(4) == 0.0f;
    }
    EXPECT_TRUE(sawZeroGain) << "a layer's end gain is sometimes switched off";
}

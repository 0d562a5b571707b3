// Value types: texts, units, parsing, steps and increments of the parameter
// value types and the static type objects of the parameter tables.

#include "framework/zpParameterType.h"
#include "framework/zpParameterTypes.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Normalised value of a plain value on an exponential range.
float expX(double plain, double minimum, double maximum) {
    // Maps a plain value onto the 0..1 position of an exponential range, log(plain/minimum) /
    // log(maximum/minimum). For example, 2500 on 20..20000 gives log(125) / log(1000), about
    // 0.699.
    return static_cast<float>(std::log(plain / minimum) / std::log(maximum / minimum));
}

// Restores the process-wide octave base after a test changes it.
class OctaveBase {
public:
    // Reads the current base before overwriting it. Each test case then runs with its own base,
    // and the next case starts from the restored value.
    explicit OctaveBase(int32_t base) : saved_(zpParameterTypeNote::noteOctaveBase.load()) {
        zpParameterTypeNote::noteOctaveBase = base;
    }
    // Restores the saved base when the object leaves scope, so a failing expectation inside the
    // loop cannot leave a changed base behind for later tests.
    ~OctaveBase() { zpParameterTypeNote::noteOctaveBase = saved_; }

private:
    int32_t saved_;
};

// Renders into a stack buffer of the standard size and copies it into a std::string. This relies
// on getValueText terminating the buffer. The allocation test below avoids these helpers, because
// the copy into a std::string allocates.
std::string valueText(const zpParameterType& type, float x) {
    char buffer[zpParameterType::kTextBufferSize];
    type.getValueText(buffer, sizeof buffer, x);
    return buffer;
}

std::string unitText(const zpParameterType& type, float x) {
    char buffer[zpParameterType::kTextBufferSize];
    type.getUnitText(buffer, sizeof buffer, x);
    return buffer;
}

// Test-local type objects, with ranges chosen for the cases below. kReversed runs from 100 down to
// 0, so "25" parses to (25 - 100) / (0 - 100) = 0.75. kHighNotes spans notes 120 to 135, which
// passes 127, so its top is expected to print "-".
const Rux::Vy::zpParameterTypeDelayRatio kRatio("%.2f", nullptr, 0.0f, 1.0f);
const Rux::Vy::ParameterInfoDelayTime kDelayTime("%.0f", "ms", 1.0f, 4000.0f);
const zpParameterTypeFloat kReversed("%.0f", nullptr, 100.0f, 0.0f);
const zpParameterTypeNote kHighNotes("%s%d", nullptr, 120, 135, 1);

// Holds a reference to its type. That is sound here only because every referenced type is a static
// object that outlives the table.
struct TextCase {
    const char* name;
    const zpParameterType& type;
    float x;
    const char* value;
    const char* unit;
};

// Each row gives a position x and the exact value and unit texts expected. For masterFineTune the
// rows imply a range of -100..100 cents: x = 0.75 gives -100 + 200 * 0.75 = 50, shown as "+50.0".
// For Gate::lowpass, expX(2500, 20, 20000) prints as "2.50" with the prefixed unit "kHz".
const TextCase kTextCases[] = {
    // Linear types: the sign of a zero is stripped, other signs stay.
    {"float middle", zpTypes::VyInstance::masterFineTune, 0.5f, "0.0", "cents"},
    {"float 0.75", zpTypes::VyInstance::masterFineTune, 0.75f, "+50.0", "cents"},
    {"float bottom", zpTypes::VyInstance::masterFineTune, 0.0f, "-100.0", "cents"},
    {"percent", zpTypes::percent, 0.5f, "50", "%"},
    {"bipercent middle", zpTypes::biPercent, 0.5f, "0", "%"},
    {"bipercent 0.75", zpTypes::biPercent, 0.75f, "+50", "%"},
    {"cutboost middle", zpTypes::GraphicEQ::band, 0.5f, "0.0", "dB"},
    {"squared", zpTypes::AudioInputSynth::hold, 0.5f, "125.0", "ms"},
    {"power", zpTypes::VyPatch::glideTime, 0.5f, "100", "%"},
    // Exponential, automatic prefixes.
    {"exp bottom", zpTypes::Gate::lowpass, 0.0f, "20.0", "Hz"},
    {"exp top", zpTypes::Gate::lowpass, 1.0f, "20.0", "kHz"},
    {"exp 2500 Hz", zpTypes::Gate::lowpass, expX(2500, 20, 20000), "2.50", "kHz"},
    {"exp 12.5 ms", zpTypes::Gate::attack, expX(0.0125, 0.00001, 1), "12.5", "ms"},
    {"exp 10 us", zpTypes::Gate::attack, 0.0f, "10.0", "us"},
    {"exp 200 Hz", zpTypes::ElectricPianoModel::noiseFreq, 0.0f, "200", "Hz"},
    {"exp formatted", zpTypes::VintagePhaser::rate, 0.0f, "0.10", "Hz"},
    // Seconds.
    {"sec 0.5 s", zpTypes::ElectricPianoModel::decay, expX(0.5, 0.1, 20), "500", "ms"},
    {"sec 2.5 s", zpTypes::ElectricPianoModel::decay, expX(2.5, 0.1, 20), "2.50", "s"},
    {"sec top", zpTypes::ElectricPianoModel::decay, 1.0f, "20.0", "s"},
    {"sec ms bottom", zpTypes::ElectricPianoModel::attackMode, 0.0f, "3", "ms"},
    // Decibels.
    {"dB bottom", zpTypes::VyInstance::masterVolume, 0.0f, "-Inf", "dB"},
    {"dB top", zpTypes::VyInstance::masterVolume, 1.0f, "+12.0", "dB"},
    {"dB middle", zpTypes::VyInstance::masterVolume, 0.5f, "0.0", "dB"},
    {"dB below minimum", zpTypes::VyInstance::masterVolume, 1e-4f, "-Inf", "dB"},
    // Integers and zero texts.
    {"int zero", zpTypes::VyInstance::masterTranspose, 0.5f, "0", "semi"},
    {"int top", zpTypes::VyInstance::masterTranspose, 1.0f, "+24", "semi"},
    {"int bottom", zpTypes::VyInstance::masterTranspose, 0.0f, "-24", "semi"},
    {"int first step", zpTypes::VyInstance::maxPolyphony, 0.0f, "32", ""},
    {"off123 omni", zpTypes::VyPatch::midiChannel, 0.0f, "OMNI", ""},
    {"off123 top", zpTypes::VyPatch::midiChannel, 1.0f, "16", ""},
    {"off123 any", zpTypes::VyPatch::maxPoly, 0.0f, "Any", ""},
    {"off123 patch", zpTypes::Metronome::outputBus, 0.0f, "Patch", ""},
    {"onoff off", zpTypes::onOff, 0.5f, "Off", ""},
    {"onoff on", zpTypes::onOff, 0.51f, "On", ""},
    {"note out of range", kHighNotes, 1.0f, "-", ""},
    // Pan.
    {"pan centre", zpTypes::VyPatch::pan, 0.5f, "<C>", ""},
    {"pan left", zpTypes::VyPatch::pan, 0.0f, "L 100", ""},
    {"pan right", zpTypes::VyPatch::pan, 1.0f, "R 100", ""},
    {"pan half left", zpTypes::VyPatch::pan, 0.25f, "L 50", ""},
    // Choice lists.
    {"list legato", zpTypes::VyPatch::glideMode, 2.0f / 3.0f, "Legato", ""},
    {"list E# below", zpTypes::VyPatch::liveTranspose, 4.0f / 24.0f, "-8  (E#)", ""},
    {"list E# above", zpTypes::VyPatch::liveTranspose, 16.0f / 24.0f, "+4  (E#)", ""},
    {"list middle", zpTypes::VyPatch::liveTranspose, 0.5f, "0  (C)", ""},
    {"list last", zpTypes::VyPatch::outputBus, 1.0f, "Out 32", ""},
    // Delay ratio and LFO rate.
    {"ratio bottom", kRatio, 0.0f, "50:100", ""},
    {"ratio 0.25", kRatio, 0.25f, "75:100", ""},
    {"ratio middle", kRatio, 0.5f, "100:100", ""},
    {"ratio 0.75", kRatio, 0.75f, "100:75", ""},
    {"ratio top", kRatio, 1.0f, "100:50", ""},
    // Delay times: the time in use, and the unit of the number shown (999.5 ms
    // is reached at x = 0.49969, just below the middle).
    {"delay time bottom", kDelayTime, 0.0f, "1", "ms"},
    {"delay time 775 ms", kDelayTime, 0.44f, "775", "ms"},
    {"delay time 999 ms", kDelayTime, 0.4996f, "999", "ms"},
    {"delay time 1 s below the middle", kDelayTime, 0.4998f, "1.00", "s"},
    {"delay time 0.6", kDelayTime, 0.6f, "1.44", "s"},
    {"delay time top", kDelayTime, 1.0f, "4.00", "s"},
    {"lfo middle", zpTypes::VyPatch::mod1Delay, 0.5f, "1.00", "s"},
    {"lfo top", zpTypes::VyPatch::mod1Delay, 1.0f, "10.0", "s"},
    {"lfo bottom", zpTypes::VyPatch::mod1Delay, 0.0f, "0.00", "s"},
};

// SCOPED_TRACE attaches the row name to any failure, so one loop can cover the whole table and
// still point to the failing row.
TEST(ParameterTypeTexts, ValueAndUnitTexts) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valueText(c.type, c.x), c.value);
        EXPECT_EQ(unitText(c.type, c.x), c.unit);
    }
}

// At 1.0, maxPolyphony shows 1024 with an empty unit. The expected "1024 " therefore keeps the
// joining blank at the end.
TEST(ParameterTypeTexts, ValueWithUnitJoinsWithOneBlank) {
    char buffer[zpParameterType::kTextBufferSize];
    zpTypes::Gate::attack.getValueWithUnitText(buffer, sizeof buffer, expX(0.0125, 0.00001, 1));
    EXPECT_STREQ(buffer, "12.5 ms");
    zpTypes::VyInstance::masterVolume.getValueWithUnitText(buffer, sizeof buffer, 0.0f);
    EXPECT_STREQ(buffer, "-Inf dB");
    // The blank is written even when the unit is empty.
    zpTypes::VyInstance::maxPolyphony.getValueWithUnitText(buffer, sizeof buffer, 1.0f);
    EXPECT_STREQ(buffer, "1024 ");
}

// With base 3, note 60 is "C3" and note 0 is five octaves lower, "C-2". With base 4, the same note
// 60 reads "C4". A base of 0 switches to plain note numbers.
TEST(ParameterTypeTexts, NoteNamesFollowTheOctaveBase) {
    struct Case {
        int32_t base;
        int32_t note;
        const char* text;
    };
    const Case cases[] = {
        {3, 60, "C3"}, {3, 61, "C#3"}, {3, 0, "C-2"}, {3, 127, "G8"},
        {4, 60, "C4"}, {4, 59, "B3"},  {0, 60, "60"}, {0, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "base " << c.base << " note " << c.note);
        OctaveBase base(c.base);
        // A note number becomes a position by dividing by 127, the top note. For example, 60 / 127
        // is about 0.472.
        EXPECT_EQ(valueText(zpTypes::VyPatch::keyLow, c.note / 127.0f), c.text);
    }
}

// The field current is what fromText is given as the present value, and the table expects it back
// whenever the text cannot be read. The field expected is a normalised position.
struct ParseCase {
    const char* name;
    const zpParameterType& type;
    const char* text;
    double current;
    double expected;
};

// Position of 2000 Hz on the 20..20000 Hz exponential range: 2000/20 = 100 over 20000/20 = 1000.
const double kInLowpass2k = std::log(100.0) / std::log(1000.0);

// Worked examples for these rows. "50" on the -100..100 fine tune gives 0.75. "2k5" reads k as the
// decimal point, 2500 Hz, so 2500/20 = 125. "5" lies below the range and is taken as 5 kHz, so
// 5000/20 = 250. "12.5ms" on attack is 0.0125 s over 1e-5 s, so 1250, on a ratio of 1e5. "250ms"
// on decay is 0.25 over 0.1, so 2.5, on a ratio of 200. Pan "30" gives 0.5 + 0.30/2 = 0.65. On
// glideMode the four items sit at 0, 1/3, 2/3 and 1.
const ParseCase kParseCases[] = {
    // Linear.
    {"float value", zpTypes::VyInstance::masterFineTune, "50", 0.1, 0.75},
    {"float clamped", zpTypes::VyInstance::masterFineTune, "-500", 0.1, 0.0},
    {"float unreadable", zpTypes::VyInstance::masterFineTune, "abc", 0.3, 0.3},
    {"float nan", zpTypes::VyInstance::masterFineTune, "nan", 0.3, 0.3},
    {"float null", zpTypes::VyInstance::masterFineTune, nullptr, 0.3, 0.3},
    {"float reversed", kReversed, "25", 0.0, 0.75},
    {"squared", zpTypes::AudioInputSynth::hold, "125", 0.0, 0.5},
    {"power", zpTypes::VyPatch::glideTime, "100", 0.0, 0.5},
    // Exponential: prefixes, and values one prefix off.
    {"exp 2000", zpTypes::Gate::lowpass, "2000", 0.0, kInLowpass2k},
    {"exp 2k", zpTypes::Gate::lowpass, "2k", 0.0, kInLowpass2k},
    {"exp 2 kHz", zpTypes::Gate::lowpass, "2 kHz", 0.0, kInLowpass2k},
    {"exp 2,0k", zpTypes::Gate::lowpass, "2,0k", 0.0, kInLowpass2k},
    {"exp k as point", zpTypes::Gate::lowpass, "2k5", 0.0, std::log(125.0) / std::log(1000.0)},
    {"exp 5 is 5000", zpTypes::Gate::lowpass, "5", 0.0, std::log(250.0) / std::log(1000.0)},
    {"exp far above", zpTypes::Gate::lowpass, "1G", 0.0, 1.0},
    {"exp far below", zpTypes::Gate::lowpass, "0.001", 0.5, 0.0},
    {"exp zero", zpTypes::Gate::lowpass, "0", 0.4, 0.4},
    {"exp empty", zpTypes::Gate::lowpass, "", 0.4, 0.4},
    {"exp ms", zpTypes::Gate::attack, "12.5ms", 0.0, std::log(1250.0) / std::log(100000.0)},
    {"exp formatted", zpTypes::VintagePhaser::rate, "1", 0.0, 0.5},
    // Seconds: 'm' anywhere means milliseconds.
    {"sec 250ms", zpTypes::ElectricPianoModel::decay, "250ms", 0.0, std::log(2.5) / std::log(200.0)},
    {"sec 250 m", zpTypes::ElectricPianoModel::decay, "250 m", 0.0, std::log(2.5) / std::log(200.0)},
    {"sec 2.5", zpTypes::ElectricPianoModel::decay, "2.5", 0.0, std::log(25.0) / std::log(200.0)},
    {"sec clamped", zpTypes::ElectricPianoModel::decay, "100", 0.0, 1.0},
    {"sec zero", zpTypes::ElectricPianoModel::decay, "0", 0.5, 0.0},
    {"sec no number", zpTypes::ElectricPianoModel::decay, "ms", 0.5, 0.5},
    // Decibels.
    {"dB -Inf", zpTypes::VyInstance::masterVolume, "-Inf", 0.5, 0.0},
    {"dB top", zpTypes::VyInstance::masterVolume, "12", 0.0, 1.0},
    {"dB above top", zpTypes::VyInstance::masterVolume, "40", 0.0, 1.0},
    {"dB zero", zpTypes::VyInstance::masterVolume, "0", 0.0, std::pow(10.0, -0.3)},
    {"dB below minimum", zpTypes::VyInstance::masterVolume, "-101", 0.5, 0.0},
    {"dB unreadable", zpTypes::VyInstance::masterVolume, "loud", 0.5, 0.5},
    // Integers.
    {"int zero", zpTypes::VyInstance::masterTranspose, "0", 0.0, 0.5},
    {"int signed", zpTypes::VyInstance::masterTranspose, "+12", 0.0, 0.75},
    {"int above", zpTypes::VyInstance::masterTranspose, "99", 0.0, 1.0},
    {"int below", zpTypes::VyInstance::masterTranspose, "-99", 1.0, 0.0},
    {"int overflow", zpTypes::VyInstance::masterTranspose, "99999999999", 0.0, 1.0},
    {"int unreadable", zpTypes::VyInstance::masterTranspose, "abc", 0.25, 0.25},
    {"off123 zero text", zpTypes::VyPatch::midiChannel, "OMNI", 0.5, 0.0},
    {"off123 number", zpTypes::VyPatch::midiChannel, "8", 0.0, 0.5},
    {"off123 top", zpTypes::VyPatch::midiChannel, "16", 0.0, 1.0},
    // On/off.
    {"onoff Off", zpTypes::onOff, "Off", 1.0, 0.0},
    {"onoff empty", zpTypes::onOff, "", 1.0, 1.0},
    {"onoff unreadable", zpTypes::onOff, "garbage", 0.3, 0.3},
    {"onoff off", zpTypes::onOff, "OFF", 1.0, 0.0},
    {"onoff null", zpTypes::onOff, nullptr, 1.0, 0.0},
    {"onoff On", zpTypes::onOff, "On", 0.0, 1.0},
    {"onoff ON", zpTypes::onOff, "ON", 0.0, 1.0},
    {"onoff on", zpTypes::onOff, "on", 0.0, 1.0},
    {"onoff 1", zpTypes::onOff, "1", 0.0, 1.0},
    {"onoff 0", zpTypes::onOff, "0", 1.0, 0.0},
    // Pan; a bare number is the right side.
    {"pan L 100", zpTypes::VyPatch::pan, "L 100", 0.5, 0.0},
    {"pan r50", zpTypes::VyPatch::pan, "r50", 0.5, 0.75},
    {"pan -50", zpTypes::VyPatch::pan, "-50", 0.5, 0.25},
    {"pan bare", zpTypes::VyPatch::pan, "30", 0.5, 0.65},
    {"pan bare blanks", zpTypes::VyPatch::pan, "  7", 0.5, 0.535},
    {"pan centre", zpTypes::VyPatch::pan, "C", 0.2, 0.5},
    {"pan clamped", zpTypes::VyPatch::pan, "R 500", 0.5, 1.0},
    // Choice lists: best prefix match, earlier item on ties.
    {"list leg", zpTypes::VyPatch::glideMode, "leg", 0.0, 2.0 / 3.0},
    {"list o", zpTypes::VyPatch::glideMode, "o", 0.0, 1.0 / 3.0},
    {"list on", zpTypes::VyPatch::glideMode, "on", 0.0, 1.0},
    {"list blanks", zpTypes::VyPatch::glideMode, "  Legato", 0.0, 2.0 / 3.0},
    {"list first", zpTypes::VyPatch::glideMode, "-", 1.0, 0.0},
    {"list no match", zpTypes::VyPatch::glideMode, "xyz", 0.42, 0.42},
    {"list text beyond an item", zpTypes::VyPatch::glideMode, "offset", 0.42, 0.42},
    {"list text beyond a prefix", zpTypes::VyPatch::glideMode, "lex", 0.42, 0.42},
    {"list trailing blanks", zpTypes::VyPatch::glideMode, "On  ", 0.0, 1.0},
    {"list inner blanks", zpTypes::VyPatch::auxEffectPatch, "send3", 0.0, 0.8},
    {"list E#", zpTypes::VyPatch::liveTranspose, "+4", 0.0, 16.0 / 24.0},
    // Delay ratio.
    {"ratio 100:75", kRatio, "100:75", 0.0, 0.75},
    {"ratio 75:100", kRatio, "75:100", 0.0, 0.25},
    {"ratio 50:100", kRatio, "50:100", 0.5, 0.0},
    {"ratio one number", kRatio, "100", 0.0, 0.5},
    {"ratio unreadable", kRatio, "wide", 0.3, 0.3},
    {"ratio infinite", kRatio, "inf:inf", 0.3, 0.3},
    // LFO rate: linear below 1, cubic above.
    {"lfo 0.5", zpTypes::VyPatch::mod1Delay, "0.5", 0.0, 0.25},
    {"lfo 0", zpTypes::VyPatch::mod1Delay, "0", 0.5, 0.0},
    {"lfo above maximum", zpTypes::VyPatch::mod1Delay, "20", 0.0, 1.0},
    {"lfo maximum", zpTypes::VyPatch::mod1Delay, "10", 0.0, 1.0},
    {"lfo unreadable", zpTypes::VyPatch::mod1Delay, "slow", 0.7, 0.7},
};

// Compares within 1e-5, since the expectations are logarithms and quotients computed in double
// while the types may work in float.
TEST(ParameterTypeParsing, TextToNormalised) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.type.fromText(c.text, c.current), c.expected, 1e-5);
    }
}

// A text that names no value is told apart from one that names the current
// value: valueOfText fails for it, whatever the type.
TEST(ParameterTypeParsing, TextsThatNameNoValueFail) {
    // One type of each parsing kind: on/off, decibels, integer, list, pan, seconds, LFO rate and
    // delay ratio.
    const zpParameterType* types[] = {&zpTypes::onOff, &zpTypes::VyInstance::masterVolume,
                                      &zpTypes::VyInstance::masterTranspose, &zpTypes::VyPatch::glideMode,
                                      &zpTypes::VyPatch::pan, &zpTypes::ElectricPianoModel::decay,
                                      &zpTypes::VyPatch::mod1Delay, &kRatio};
    for (const zpParameterType* type : types) {
        // v starts at a marker value. After the three failing calls it must still hold 0.25, so a
        // failing call leaves its output untouched.
        double v = 0.25;
        EXPECT_FALSE(type->valueOfText("garbage", &v));
        EXPECT_FALSE(type->valueOfText("", &v));
        // For onOff, fromText(nullptr, 1.0) gives 0.0 in the parse table, yet valueOfText reports
        // failure for the same null text here.
        EXPECT_FALSE(type->valueOfText(nullptr, &v));
        EXPECT_EQ(v, 0.25);
        // The text of a value names it.
        char text[zpParameterType::kTextBufferSize];
        // Renders 0.75 and parses it back. The test then compares texts rather than positions,
        // because a stepped type can map 0.75 to a nearby step.
        type->getValueText(text, sizeof text, 0.75f);
        ASSERT_TRUE(type->valueOfText(text, &v)) << text;
        char again[zpParameterType::kTextBufferSize];
        type->getValueText(again, sizeof again, static_cast<float>(v));
        EXPECT_STREQ(again, text);
    }
    // "Off" names position 0.0, so it must succeed and write 0.0. This separates it from the
    // failing texts above, which leave v unchanged.
    double v = 0.5;
    EXPECT_TRUE(zpTypes::onOff.valueOfText("Off", &v));
    EXPECT_EQ(v, 0.0);
}

// Exact equality, not a tolerance: the prefixed text and the plain number must produce the
// identical double. "5" counts as 5 kHz on this range, so it must match "5000".
TEST(ParameterTypeParsing, ExpPrefixAndPlainNumberAgree) {
    EXPECT_EQ(zpTypes::Gate::lowpass.fromText("2k", 0.0), zpTypes::Gate::lowpass.fromText("2000", 0.0));
    EXPECT_EQ(zpTypes::Gate::lowpass.fromText("5", 0.0), zpTypes::Gate::lowpass.fromText("5000", 0.0));
}

// Worked examples: with base 3, "Bb2" is one below B2 (59), so 58. "C9" would be note 132 and
// clamps to 1.0. "C" without an octave and "x" keep the current value. "-" gives the top. The
// overlong octave clamps to the top instead of wrapping.
TEST(ParameterTypeParsing, NoteNames) {
    struct Case {
        int32_t base;
        const char* text;
        double current;
        double expected;
    };
    const Case cases[] = {
        {3, "c#3", 0.0, 61 / 127.0},   {3, "Bb2", 0.0, 58 / 127.0}, {3, " C3", 0.0, 60 / 127.0},
        {3, "C-2", 0.5, 0.0},          {3, "C9", 0.0, 1.0},         {3, "60", 0.0, 60 / 127.0},
        {3, "C", 0.3, 0.3},            {3, "x", 0.3, 0.3},          {3, "-", 0.0, 1.0},
        {4, "C4", 0.0, 60 / 127.0},    {4, "c3", 0.0, 48 / 127.0},
        // While numbers are shown, names count from C3.
        {0, "C3", 0.0, 60 / 127.0},    {0, "61", 0.0, 61 / 127.0},
        {3, "C99999999999", 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "base " << c.base << " text " << c.text);
        OctaveBase base(c.base);
        EXPECT_NEAR(zpTypes::VyPatch::keyLow.fromText(c.text, c.current), c.expected, 1e-6);
    }
}

// A current value of -1.0 lies outside 0..1, so any text that failed to parse would show up as a
// miss of at least 1. The 101 points step by 0.01, matching the two decimals of the "%.2f" format.
TEST(ParameterTypeParsing, DelayRatioTextRoundTrips) {
    for (int i = 0; i <= 100; ++i) {
        const float x = i / 100.0f;
        const std::string text = valueText(kRatio, x);
        SCOPED_TRACE(text);
        EXPECT_NEAR(kRatio.fromText(text.c_str(), -1.0), x, 1e-6);
    }
    // The other direction also round-trips: parsing "100:75" and rendering the result must give
    // the same text.
    EXPECT_EQ(valueText(kRatio, static_cast<float>(kRatio.fromText("100:75", 0.0))), "100:75");
}

// Prints each plain value with six decimals and parses it back. The tolerance is 2e-3, and the
// result is checked to stay within 0..1 at both ends, where the cubic part meets the maximum of 10
// s.
TEST(ParameterTypeParsing, LfoRateInvertsThePlainValue) {
    const auto& type = zpTypes::VyPatch::mod1Delay;
    for (int i = 0; i <= 20; ++i) {
        const float x = i / 20.0f;
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", static_cast<double>(type.toPlain(x)));
        SCOPED_TRACE(text);
        const double back = type.fromText(text, -1.0);
        EXPECT_NEAR(back, x, 2e-3);
        EXPECT_LE(back, 1.0);
        EXPECT_GE(back, 0.0);
    }
}

// Transpose runs over 49 values from -24 to +24, which is 48 steps.
TEST(ParameterTypeSteps, StepIndexBounds) {
    const auto& transpose = zpTypes::VyInstance::masterTranspose;  // -24..24
    EXPECT_EQ(transpose.getNumSteps(), 48);
    EXPECT_EQ(transpose.toStepIndex(0.0f), -24);
    EXPECT_EQ(transpose.toStepIndex(0.5f), 0);
    EXPECT_EQ(transpose.toStepIndex(1.0f), 24);
    EXPECT_EQ(transpose.toStepIndex(1.5f), 24);
    EXPECT_EQ(transpose.toStepIndex(-0.5f), -24);
    // Positions outside 0..1 clamp to the end steps, and NaN maps to the bottom step, -24.
    EXPECT_EQ(transpose.toStepIndex(std::nanf("")), -24);
    // 0.51 * 48 - 24 = 0.48, which rounds to step 0 rather than truncating upward.
    EXPECT_EQ(transpose.toStepIndex(0.51f), 0);  // rounds to the nearest step
    EXPECT_FLOAT_EQ(transpose.toPlain(0.75f), 12.0f);

    // Step indices outside -24..24 clamp to positions 0 and 1. Index -23 is one step up, at 1/48.
    EXPECT_EQ(transpose.fromStepIndex(-30), 0.0f);
    EXPECT_EQ(transpose.fromStepIndex(-24), 0.0f);
    EXPECT_FLOAT_EQ(transpose.fromStepIndex(-23), 1.0f / 48.0f);
    EXPECT_FLOAT_EQ(transpose.fromStepIndex(0), 0.5f);
    EXPECT_EQ(transpose.fromStepIndex(24), 1.0f);
    EXPECT_EQ(transpose.fromStepIndex(1000), 1.0f);

    // Checks every polyphony step from 32 to 1024 for an exact round trip. ASSERT stops at the
    // first mismatch, so a wrong mapping cannot produce almost a thousand failures.
    for (int32_t i = 32; i <= 1024; ++i) {
        const auto& poly = zpTypes::VyInstance::maxPolyphony;
        ASSERT_EQ(poly.toStepIndex(poly.fromStepIndex(i)), i);
    }

    // Continuous types have no steps.
    EXPECT_EQ(zpTypes::percent.getNumSteps(), 0);
    // A continuous type has no steps: any position gives index 0, and indices 0 and 1 map to the
    // ends of the range.
    EXPECT_EQ(zpTypes::percent.toStepIndex(0.7f), 0);
    EXPECT_EQ(zpTypes::percent.fromStepIndex(0), 0.0f);
    EXPECT_EQ(zpTypes::percent.fromStepIndex(1), 1.0f);
}

// Modes 0 and 1 both move by the fine amount in these cases, and mode 2 moves by the coarse
// amount. Results clamp to 0..1.
TEST(ParameterTypeSteps, IncrementFineAndCoarse) {
    struct Case {
        const char* name;
        const zpParameterType& type;
        float x;
        int32_t count;
        int32_t mode;
        float expected;
    };
    // Worked examples: transpose coarse from 0.5 adds 12 of its 48 steps, giving 0.75. Three
    // coarse steps down would reach -36 semitones and clamp to 0. maxPoly coarse from 0 reaches
    // 10/256, and keyLow coarse moves 10 notes, from 60 to 70. A count of two billion clamps
    // without wrapping.
    const Case cases[] = {
        // Continuous: 0.005 per count, 0.05 in coarse mode, clamped.
        {"float fine", zpTypes::VyInstance::masterFineTune, 0.5f, 1, 0, 0.505f},
        {"float coarse", zpTypes::VyInstance::masterFineTune, 0.5f, 1, 2, 0.55f},
        {"float fine down", zpTypes::VyInstance::masterFineTune, 0.5f, -2, 1, 0.49f},
        {"float top", zpTypes::VyInstance::masterFineTune, 0.99f, 5, 0, 1.0f},
        {"float bottom", zpTypes::VyInstance::masterFineTune, 0.01f, -5, 2, 0.0f},
        // Integer-like: one step, or the coarse step in mode 2.
        {"int fine", zpTypes::VyInstance::masterTranspose, 0.5f, 1, 0, 25.0f / 48.0f},
        {"int coarse", zpTypes::VyInstance::masterTranspose, 0.5f, 1, 2, 0.75f},
        {"int coarse down", zpTypes::VyInstance::masterTranspose, 0.5f, -3, 2, 0.0f},
        {"int coarse top", zpTypes::VyInstance::masterTranspose, 0.9f, 1, 2, 1.0f},
        {"int huge count", zpTypes::VyInstance::masterTranspose, 0.5f, 2000000000, 2, 1.0f},
        {"off123 coarse", zpTypes::VyPatch::maxPoly, 0.0f, 1, 2, 10.0f / 256.0f},
        {"note coarse", zpTypes::VyPatch::keyLow, 60.0f / 127.0f, 1, 2, 70.0f / 127.0f},
        {"onoff up", zpTypes::onOff, 0.0f, 1, 0, 1.0f},
        {"onoff down", zpTypes::onOff, 1.0f, -1, 2, 0.0f},
        {"list fine", zpTypes::VyPatch::glideMode, 0.0f, 1, 0, 1.0f / 3.0f},
        {"list coarse", zpTypes::VyPatch::glideMode, 1.0f / 3.0f, 1, 2, 2.0f / 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.type.increment(c.x, c.count, c.mode), c.expected, 1e-6);
    }
}

// Each part fills the buffer with 'X' first. Checking the byte at the given size then shows that
// nothing was written past the stated size, while the text before it is cut short and terminated.
TEST(ParameterTypeTexts, BoundedBuffersTruncateAndTerminate) {
    char buffer[16];
    const auto fill = [&] { std::memset(buffer, 'X', sizeof buffer); };

    fill();
    zpTypes::VyInstance::masterVolume.getValueText(buffer, 4, 1.0f);  // "+12.0"
    EXPECT_STREQ(buffer, "+12");
    EXPECT_EQ(buffer[4], 'X');

    fill();
    zpTypes::VyPatch::sfFiltMode.getValueText(buffer, 4, 1.0f);  // "Multiple"
    EXPECT_STREQ(buffer, "Mul");
    EXPECT_EQ(buffer[4], 'X');

    fill();
    zpTypes::Gate::lowpass.getUnitText(buffer, 2, 1.0f);  // "kHz"
    EXPECT_STREQ(buffer, "k");
    EXPECT_EQ(buffer[2], 'X');

    // Value, blank and unit share the size.
    fill();
    // Size 8 holds "+12.0 d" plus the terminator. The value, the blank and the unit are cut
    // together, not each given its own room.
    zpTypes::VyInstance::masterVolume.getValueWithUnitText(buffer, 8, 1.0f);
    EXPECT_STREQ(buffer, "+12.0 d");
    EXPECT_EQ(buffer[8], 'X');
    fill();
    // With size 6 the value alone fills the space, so neither the blank nor the unit appears.
    zpTypes::VyInstance::masterVolume.getValueWithUnitText(buffer, 6, 1.0f);
    EXPECT_STREQ(buffer, "+12.0");
    EXPECT_EQ(buffer[6], 'X');
    fill();
    zpTypes::VyInstance::masterVolume.getValueWithUnitText(buffer, 1, 1.0f);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[1], 'X');

    // A zero size writes nothing.
    fill();
    // With a zero size even the terminator is skipped, so buffer[0] keeps its fill byte.
    zpTypes::VyPatch::pan.getValueWithUnitText(buffer, 0, 0.0f);
    zpTypes::VyPatch::pan.getUnitText(buffer, 0, 0.0f);
    EXPECT_EQ(buffer[0], 'X');
}

// Text and parsing calls must not touch the heap. The rendered text is written into a fixed buffer
// and parsed straight back, and "2k5" exercises the prefix path.
TEST(ParameterTypeTexts, TextOperationsAllocateNothing) {
    const zpParameterType* types[] = {
        &zpTypes::VyInstance::masterVolume, &zpTypes::Gate::lowpass,   &zpTypes::ElectricPianoModel::decay,
        &zpTypes::VyPatch::pan,             &zpTypes::VyPatch::keyLow, &zpTypes::VyPatch::liveTranspose,
        &zpTypes::VyPatch::mod1Delay,       &zpTypes::onOff,           &zpTypes::VyPatch::midiChannel,
    };
    char buffer[zpParameterType::kTextBufferSize];
    double sum = 0.0;
    // The scope counts allocations from here on, so the arrays above are not counted.
    rux::test::AllocationScope scope;
    for (const zpParameterType* type : types) {
        // x steps by 0.125, which float represents exactly, so the loop visits exactly nine
        // positions from 0 to 1.
        for (float x = 0.0f; x <= 1.0f; x += 0.125f) {
            type->getValueWithUnitText(buffer, sizeof buffer, x);
            sum += type->fromText(buffer, x);
            sum += type->fromText("2k5", x);
        }
    }
    EXPECT_EQ(scope.allocations(), 0u);
    // Sums the parsed results, so the checked calls feed an observable value. The sum is positive
    // since most positions are above 0.
    EXPECT_GT(sum, 0.0);
}

TEST(ParameterTypeObjects, SharedObjectsAndFlags) {
    // mute has a different declared type, so its address is converted to the base pointer before
    // it is compared with onOff. Equal addresses mean the two table entries are one shared object.
    EXPECT_EQ(static_cast<const zpParameterType*>(&zpTypes::VyPatch::mute), &zpTypes::onOff);
    EXPECT_EQ(&zpTypes::VyInstance::bypassAllFX, &zpTypes::onOff);
    EXPECT_EQ(&zpTypes::FilterGroup::level, &zpTypes::VyPatch::levelTrim);
    EXPECT_EQ(&zpTypes::FilterGroup::pan, &zpTypes::VyPatch::pan);
    EXPECT_EQ(&zpTypes::VySynth::keyLow, &zpTypes::VyPatch::keyLow);
    EXPECT_EQ(&zpTypes::VySynth::mod3Delay, &zpTypes::VyPatch::mod1Delay);
    EXPECT_NE(&zpTypes::Gate::lowpass, &zpTypes::Gate::highpass);

    // The flag values are checked as numbers: 0 for masterVolume and the EQ band, 1 for
    // masterFineTune and onOff.
    EXPECT_EQ(zpTypes::VyInstance::masterVolume.getFlag(), 0);
    EXPECT_EQ(zpTypes::GraphicEQ::band.getFlag(), 0);
    EXPECT_EQ(zpTypes::VyInstance::masterFineTune.getFlag(), 1);
    EXPECT_EQ(zpTypes::onOff.getFlag(), 1);
    EXPECT_EQ(zpTypes::onOff.getNormalisedMinimum(), 0.0f);
    EXPECT_EQ(zpTypes::onOff.getNormalisedMaximum(), 1.0f);
}

// Each list type splits its items into separate strings. A list of n items has n - 1 steps, and
// its plain value at the top is n - 1, the index of the last item.
TEST(ParameterTypeObjects, ChoiceListsAreSplitAtLoad) {
    struct Case {
        const zpParameterTypeString& type;
        int32_t count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {zpTypes::VyPatch::outputBus, 33, "None", "Out 32"},
        {zpTypes::FilterGroup::outputBus, 33, "Patch", "Out 32"},
        {zpTypes::VyPatch::automationChannel, 17, "-", "P"},
        {zpTypes::VyPatch::liveTranspose, 25, "-12  (C)", "+12  (C)"},
        {zpTypes::VyPatch::sfFiltMode, 22, "OFF", "Multiple"},
        {zpTypes::Sampler::modDest, 20, "-", "Detune"},
        {zpTypes::MultiTapDelay::preset, 17, "Init", "Three Swung"},
        {zpTypes::StereoPanTrim::phase, 2, "+", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        int32_t count = -1;
        // count starts at -1, so the test can tell whether getValueList wrote it. For percent,
        // which has no list, the call must return null and still set count to 0.
        const char* const* items = c.type.getValueList(&count);
        ASSERT_EQ(count, c.count);
        EXPECT_EQ(c.type.getNumSteps(), c.count - 1);
        EXPECT_STREQ(items[0], c.first);
        EXPECT_STREQ(items[count - 1], c.last);
        EXPECT_EQ(c.type.toPlain(1.0f), static_cast<float>(c.count - 1));
    }
    int32_t count = -1;
    EXPECT_EQ(zpTypes::percent.getValueList(&count), nullptr);
    EXPECT_EQ(count, 0);
}

// Sweeps 65 positions, 1/64 apart, for types with long texts, and requires every joined
// value-and-unit text to leave at least 8 bytes of the standard buffer unused.
TEST(ParameterTypeObjects, ValueTextsFitTheStandardBuffer) {
    const zpParameterType* types[] = {
        &zpTypes::VyPatch::liveTranspose, &zpTypes::MultiTapDelay::preset, &zpTypes::Gate::attack,
        &zpTypes::SustainResonance::timeToLevel, &zpTypes::Maximizer::ceiling, &zpTypes::PolyArp::rate,
    };
    char buffer[zpParameterType::kTextBufferSize];
    for (const zpParameterType* type : types) {
        for (float x = 0.0f; x <= 1.0f; x += 1.0f / 64.0f) {
            type->getValueWithUnitText(buffer, sizeof buffer, x);
            EXPECT_LT(std::strlen(buffer), sizeof buffer - 8) << buffer;
        }
    }
}

} // namespace

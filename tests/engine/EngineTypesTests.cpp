// The engine's value types: send levels as linear gains, the LFO source mix
// and the Smart Knob display with its per-object link.

#include "engine/VyEngineTypes.h"
#include "framework/ParameterInfo.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>

namespace Rux::Vy {
namespace {

// Formats x into a stack buffer of the type's own text size and returns it as a string, so cases
// can compare with EXPECT_EQ.
std::string valueText(const zpParameterType& type, float x) {
    char buffer[zpParameterType::kTextBufferSize];
    type.getValueText(buffer, sizeof(buffer), x);
    return buffer;
}

TEST(EngineTypes, SendLevelIsALinearGain) {
    // The display is 20·log10 of the linear gain: 0.5 reads -6.0 and 0.1 reads -20.0. Gains at or
    // below the minimum print "-Inf", and toPlain maps a gain of 0 to -200.
    const zpParameterTypeLin_dB& t = zpTypes::VyPatch::sendLevel;
    EXPECT_EQ(t.getFlag(), 0);
    EXPECT_EQ(valueText(t, 1.0f), "0.0");
    EXPECT_EQ(valueText(t, 0.5f), "-6.0");
    EXPECT_EQ(valueText(t, 0.1f), "-20.0");
    EXPECT_EQ(valueText(t, 1e-6f), "-Inf");  // -120 dB, below the minimum
    EXPECT_EQ(valueText(t, 0.0f), "-Inf");
    EXPECT_EQ(t.toPlain(0.0f), -200.0f);
    char buffer[zpParameterType::kTextBufferSize];
    t.getValueWithUnitText(buffer, sizeof(buffer), 0.5f);
    EXPECT_STREQ(buffer, "-6.0 dB");

    struct Case {
        const char* text;
        double current;
        double expected;
    };
    // Each text is parsed with current as the fallback. "-6.0206" returns to 0.5, and "-120" lies
    // below the minimum and gives 0. "+3" clips to 1.0 from 0.5, and the unparsable "level" keeps
    // the current 0.25.
    const Case cases[] = {
        {"-6.0206", 1.0, 0.5}, {"-20", 1.0, 0.1}, {"-Inf", 1.0, 0.0}, {"-120", 1.0, 0.0},
        {"+3", 0.5, 1.0},      {"level", 0.25, 0.25},
    };
    for (const Case& c : cases) EXPECT_NEAR(t.fromText(c.text, c.current), c.expected, 1e-5) << c.text;
    // A round trip through the plain dB value must return each gain within 1e-5.
    for (float x : {0.01f, 0.3f, 0.5f, 1.0f}) EXPECT_NEAR(t.fromPlain(t.toPlain(x)), x, 1e-5f) << x;
    // The filter group's send levels are the same object.
    EXPECT_EQ(&zpTypes::FilterGroup::sendLevel, &zpTypes::VyPatch::sendLevel);
}

TEST(EngineTypes, SourceMixShowsBothShares) {
    const auto& t = zpTypes::VyPatch::modSource;
    struct Case {
        float x;
        const char* text;
    };
    // The text is the left share, then the right share, in percent. 0.504 rounds to 50:50, while
    // 0.51 already gives 49:51.
    for (const Case& c : {Case{0.25f, "75:25"}, Case{0.0f, "100:0"}, Case{1.0f, "0:100"}, Case{0.504f, "50:50"},
                          Case{0.51f, "49:51"}}) {
        EXPECT_EQ(valueText(t, c.x), c.text);
    }
    // The unit is pre-filled with "x" to prove that getUnitText writes an empty string rather than
    // leaving the buffer untouched.
    char unit[8] = "x";
    t.getUnitText(unit, sizeof(unit), 0.3f);
    EXPECT_STREQ(unit, "");
}

// A module with one dB-typed row and one row without type.
class TwoRowModule : public zpDSP {
public:
    // Installs the two rows as the module's table; their ids 0 and 1 are what the knob link looks
    // up.
    TwoRowModule() : zpDSP(nullptr, nullptr) { setParameterTable(kRows, 2, 2); }

private:
    // Row 0 displays through sendLevel, so its 0.5 reads "-6.0 dB". Row 1 has no type, so the knob
    // falls back to its own texts.
    static constexpr ParameterInfo kRows[2] = {
        {0, "Level", 0, 0.5f, "Level", &zpTypes::VyPatch::sendLevel, "", 0, nullptr},
        {1, "Raw", 0, 0.0f, "Raw", nullptr, "", 0, nullptr},
    };
};

TEST(EngineTypes, MacroKnobDisplayShowsTheLinkedDestination) {
    // The shared knob object is const, so setLink cannot be called on it; the cases below link
    // their own instances.
    static_assert(std::is_const_v<decltype(zpTypes::VyPatch::macroKnobDisplay)>,
                  "the shared object cannot be linked");
    TwoRowModule module;
    const int32_t mute = rux::fourCC("mute");
    const int32_t solo = rux::fourCC("solo");
    struct Case {
        ruxPlugin::IDSPInterface* dsp;
        int32_t id;
        float value;
        const char* text;
    };
    // A typed row gives that row's text. An untyped row, an unknown id or a null module falls back
    // to the id and value: "mute" with a high value gives Mute, any other id with a high value
    // gives Solo, and a low value gives On.
    const Case cases[] = {
        {&module, 0, 0.5f, "-6.0 dB"}, {&module, 1, 0.7f, "Solo"}, {&module, 1, 0.2f, "On"},
        {&module, 9, 0.9f, "Solo"},    {&module, mute, 0.9f, "Mute"}, {&module, mute, 0.1f, "On"},
        {&module, solo, 0.9f, "Solo"}, {nullptr, mute, 0.9f, "Mute"}, {nullptr, 0, 0.3f, "On"},
    };
    zpParameterTypeMacroKnobDisplay knob;
    // Each text is read with x = 0, so the linked value, not x, decides it.
    for (const Case& c : cases) {
        knob.setLink(c.dsp, c.id, c.value);
        EXPECT_EQ(valueText(knob, 0.0f), c.text) << c.id << " " << c.value;
    }
    // The link serves one text only; unlinked, x decides.
    knob.setLink(&module, 0, 0.5f);
    // The first read uses the link and ignores x. The second finds no link left, so x = 0.9 gives
    // "Solo".
    EXPECT_EQ(valueText(knob, 0.9f), "-6.0 dB");
    EXPECT_EQ(valueText(knob, 0.9f), "Solo");
    // The unlinked shared object answers from x alone: 0.2 reads "On".
    EXPECT_EQ(valueText(zpTypes::VyPatch::macroKnobDisplay, 0.2f), "On");
}

TEST(EngineTypes, MacroKnobObjectsOfTwoPatchesDoNotInterfere) {
    TwoRowModule module;
    zpParameterTypeMacroKnobDisplay first;
    zpParameterTypeMacroKnobDisplay second;
    // Each thread links and reads back its own object 2000 times. Any mismatch means the other
    // object's link reached this one.
    auto run = [&module](zpParameterTypeMacroKnobDisplay* knob, int32_t id, const char* expected, int* failures) {
        for (int i = 0; i < 2000; ++i) {
            knob->setLink(&module, id, 0.5f);
            if (valueText(*knob, 0.0f) != expected) ++*failures;
        }
    };
    int failuresA = 0;
    int failuresB = 0;
    // The two threads use different ids and expected texts, so any cross-talk shows up as a
    // failure.
    std::thread a(run, &first, 0, "-6.0 dB", &failuresA);
    std::thread b(run, &second, rux::fourCC("mute"), "Mute", &failuresB);
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
}

} // namespace
} // namespace Rux::Vy

// Rows whose value type follows another row (a sync or offset switch): each
// instance reports its own type, and the class's table stays as loaded.

#include <gtest/gtest.h>

#include <string>

#include "framework/zpParameterType.h"
#include "tests/modules/effects/modulation/ModulationTestSupport.h"

namespace {

using namespace rux::test;
using namespace rux::test::modulation;

// A module by registered name, the index of its switch row, and the row whose value type that
// switch chooses.
struct SwitchedRow {
    const char* name;
    int32_t switchIndex;
    int32_t row;
};

TEST(ModulationRows, TwoInstancesReportTheirOwnSwitchedTypes) {
    const SwitchedRow cases[] = {{"Phaser", 0, 1},       {"VintageTremolo", 1, 2}, {"Flanger", 1, 2},
                                 {"TalkBox", 2, 3},      {"VintageFilter", 9, 8},  {"VintagePhaser", 4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three instances of one module: `on` and `off` get the switch set opposite ways, and
        // `fresh` is never switched, so its row type stands for the type as loaded.
        EffectRig on(createFunction(c.name), 48000.0f, 256);
        EffectRig off(createFunction(c.name), 48000.0f, 256);
        EffectRig fresh(createFunction(c.name), 48000.0f, 256);
        const zpParameterType* loaded = fresh.module->getParameterInfo(c.row)->type;
        on.module->setParameter(c.switchIndex, 1.0f);
        off.module->setParameter(c.switchIndex, 0.0f);
        const zpParameterType* switched = on.module->getParameterInfo(c.row)->type;
        // Type pointers are compared, so the switched row must report a different type object.
        EXPECT_NE(switched, loaded);
        EXPECT_EQ(off.module->getParameterInfo(c.row)->type, loaded);
        // Asked again in the other order, each keeps its own.
        EXPECT_EQ(off.module->getParameterInfo(c.row)->type, loaded);
        EXPECT_EQ(on.module->getParameterInfo(c.row)->type, switched);
        // An instance made after the others were switched still reports the loaded type, so
        // switching changed no table shared by the class.
        EXPECT_EQ(EffectRig(createFunction(c.name), 48000.0f, 256).module->getParameterInfo(c.row)->type, loaded);
        on.module->setParameter(c.switchIndex, 0.0f);
        EXPECT_EQ(on.module->getParameterInfo(c.row)->type, loaded);
    }
}

TEST(ModulationRows, ChoiceAndRatioTexts) {
    char text[32];
    // Each query builds its own instance; the text is copied out before the next call reuses the
    // buffer.
    auto textOf = [&](const char* name, int32_t row, float x) {
        EffectRig rig(createFunction(name), 48000.0f, 256);
        rig.module->getParameterInfo(row)->type->getValueText(text, sizeof text, x);
        return std::string(text);
    };
    // The ratio text puts the complement first: 0.75 gives 25 and 75.
    EXPECT_EQ(textOf("RotarySpeaker", 4, 0.5f), "50:50");
    EXPECT_EQ(textOf("RotarySpeaker", 4, 0.75f), "25:75");
    // Poles row: 0.666667 times 3 is choice 2, and 2 × (2 + 1) gives 6 poles.
    EXPECT_EQ(textOf("Phaser", 6, 0.666667f), "6");
    EXPECT_EQ(textOf("FrequencyShifter", 0, 2.0f / 3.0f), "Up & Down");
    EXPECT_EQ(textOf("VintagePhaser", 5, 0.67f), "Classic");
}

} // namespace

// Presets (".adss") and macro maps (".adsm") on small fixtures: the line
// forms, their bounds, and how a load changes the module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/modules/synths/drum/DrumTestSupport.h"

using namespace Rux::Vy;
using drumtest::DrumRig;

namespace {

// A content folder holding one Model's files (Kick/Trancy).
struct PresetFolder {
    std::filesystem::path root;
    PresetFolder(const std::string& preset, const std::string* macroMap) {
        char pattern[] = "/tmp/drumpresetXXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "Content" / "Kick");
        if (!preset.empty()) std::ofstream(root / "Content" / "Kick" / "Trancy.adss") << preset;
        if (macroMap) std::ofstream(root / "Content" / "Kick" / "Trancy.adsm") << *macroMap;
    }
    ~PresetFolder() { std::filesystem::remove_all(root); }
    // Loads Kick/Trancy into the module.
    void load(DrumRig& d) const {
        const std::string text = root.string() + "/";
        d.synth->setData(kDrumDataContentRoot, text.c_str(), static_cast<int32_t>(text.size()) + 1);
        d.select(0, 1);
    }
};

} // namespace

TEST(DrumPreset, LinesSetParameterSixteenPlusKClampedAndBounded) {
    DrumPresetRecord r;
    const std::string text =
        "Param 5: 0.25\nParam -1: 0.5\nParam 6: -1\nParam 7: 7.5\r\nParam 80: -0.3\nParam 999: 0.5\n"
        "Param x: 1\njunk\nParam 88: 1.7\n";
    parseDrumPreset(text.data(), text.size(), r);
    EXPECT_TRUE(r.presetOpened);
    EXPECT_TRUE(r.valueSet[21]);
    EXPECT_FLOAT_EQ(r.values[21], 0.25f);
    EXPECT_FALSE(r.valueSet[22]);     // value -1
    EXPECT_FLOAT_EQ(r.values[23], 1.0f);   // clamped
    EXPECT_FLOAT_EQ(r.values[96], 0.0f);   // a negative density is clamped to 0
    EXPECT_FLOAT_EQ(r.values[104], 1.0f);  // a band set past the list is clamped to its last entry
    int set = 0;
    for (bool b : r.valueSet) set += b;
    EXPECT_EQ(set, 4);
}

TEST(DrumPreset, MacroMapLinesOffsetsSlotsNamesAndPitch) {
    DrumPresetRecord r;
    const std::string name40(40, 'x');
    const std::string text = "ParamOffset\t16\n"
                             "Macro\t0\tParam\t5\t0.1\t0.9\t0\tDef\t0.5\tBody\n"
                             "Macro\t0\tParam\t6\t0.2\t0.4\t1\tDef\t0.3\tOther\n"
                             "Macro\t8\tParam\t5\t0.1\t0.9\t0\tDef\t0.5\tNine\n"
                             "Macro\t1\tParam\t-20\t0.1\t0.9\t0\tDef\t0.5\tNegative\n"
                             "Macro\t2\tParam\t7\t-1\t0.9\t0\tDef\t0.5\tNoMin\n"
                             "\n"
                             "Macro\t3\tParam\t30\t0\t1\t3\tDef\t0.2\t" + name40 + "\n"
                             "Pitch\t5\n";
    parseDrumMacroMap(text.data(), text.size(), r);
    ASSERT_EQ(r.targetCount, 3);
    EXPECT_EQ(r.targets[0].slot, 0);
    EXPECT_EQ(r.targets[0].param, 21);
    EXPECT_STREQ(r.targets[0].name, "Body");
    EXPECT_EQ(r.targets[1].param, 22);
    EXPECT_EQ(r.targets[2].slot, 3);
    EXPECT_EQ(r.targets[2].param, 30);  // the empty line set the offset back to 0
    EXPECT_EQ(std::string(r.targets[2].name), std::string(31, 'x'));
    EXPECT_EQ(r.pitchParameter, 5);
}

TEST(DrumPreset, LoadSwitchesLayersOffAppliesValuesAndMacros) {
    const std::string map = "ParamOffset\t16\nMacro\t0\tParam\t5\t0.1\t0.9\t0\tDef\t0.5\tBody\n"
                            "Macro\t0\tParam\t6\t0.2\t0.4\t0\tDef\t0.25\tOther\n"
                            "Macro\t1\tParam\t-8\t0\t1\t0\tDef\t1\tLoop\nPitch\t5\n";
    PresetFolder folder("Param 5: 0.25\nParam 28: 1\n", &map);  // the modal layer on, no kick line
    DrumRig d(false);
    folder.load(d);
    for (int32_t l = 0; l < kDrumLayerCount; ++l) EXPECT_EQ(d.synth->layerSwitch(l), l == kDrumModal1) << l;
    EXPECT_FLOAT_EQ(d.synth->getParameter(3), 1.0f);
    EXPECT_FLOAT_EQ(d.synth->getParameter(4), 0.5f);
    EXPECT_FLOAT_EQ(d.synth->getParameter(5), 0.0f);
    // Macro1 "Body" moves parameter 21 between 0.1 and 0.9; its value is the
    // last line's default.
    const DrumMacroSlot& body = d.synth->macroSlot(0);
    EXPECT_STREQ(body.name, "Body");
    EXPECT_EQ(body.count, 2);
    EXPECT_FLOAT_EQ(d.synth->getParameter(8), 0.25f);
    d.synth->setParameter(8, 0.5f);
    d.rig.render(16);
    EXPECT_NEAR(d.synth->getParameter(21), 0.5f, 1e-6f);
    d.synth->setParameter(8, 1.0f);
    d.rig.render(16);
    EXPECT_NEAR(d.synth->getParameter(21), 0.9f, 1e-6f);
    // A target on a macro row would feed back into itself: refused.
    EXPECT_EQ(d.synth->macroSlot(1).count, 0);
    EXPECT_EQ(d.synth->pitchParameter(), 21);
}

TEST(DrumPreset, MissingFilesLeaveTheLayersOrTheMacrosEmpty) {
    {
        PresetFolder folder("Param 28: 1\n", nullptr);  // no macro map
        DrumRig d(false);
        folder.load(d);
        EXPECT_TRUE(d.synth->layerSwitch(kDrumModal1));
        for (int32_t m = 0; m < kDrumMacroCount; ++m) EXPECT_EQ(d.synth->macroSlot(m).count, 0);
        EXPECT_EQ(d.synth->pitchParameter(), 0);
    }
    {
        PresetFolder folder("", nullptr);  // no preset: nothing changes
        DrumRig d(false);
        d.set("KDecay", 0.123f);
        folder.load(d);
        EXPECT_TRUE(d.synth->layerSwitch(kDrumKick));
        EXPECT_FLOAT_EQ(d.synth->getParameter(19), 0.123f);
        EXPECT_EQ(d.synth->macroSlot(0).count, 0);
    }
}

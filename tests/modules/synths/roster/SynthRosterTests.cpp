// Every line of the synth library's roster: registered under its name and
// kind with the parameter counts it reports, and through the realtime checks
// (no allocation on the audio thread, finite output for all settings at
// every block size and rate). A module that needs content or a switch to
// make sound gets it from the roster's set-ups (RosterSetups.h).
#include <gtest/gtest.h>

#include "engine/VyModuleRegistry.h"
#include "modules/synths/SynthModuleTypes.h"
#include "tests/modules/synths/roster/RosterSetups.h"

using namespace Rux::Vy;

using rostersetup::drumSetup;
using rostersetup::setupOf;

TEST(SynthRoster, EveryLineIsRegisteredWithItsKindAndCounts) {
    int32_t count = 0;
    const SynthModuleRosterEntry* roster = synthModuleRoster(&count);
    ASSERT_GE(count, 5);
    synthrig::InstrumentRig rig;
    registerBuiltInModuleTypes();  // as the first part made by name does
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(roster[i].name);
        ModuleTypeEntry entry{};
        ASSERT_TRUE(moduleTypeRegistry().find(roster[i].name, &entry));
        EXPECT_EQ(entry.create, roster[i].create);
        EXPECT_EQ(entry.kind, roster[i].kind);
        zpDSP* module = rig.add(roster[i].name);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getNumParameters(false), roster[i].publicParameters);
        EXPECT_EQ(module->getNumParameters(true), roster[i].totalParameters);
    }
}

TEST(SynthRoster, EveryLinePassesTheRealtimeChecks) {
    int32_t count = 0;
    const SynthModuleRosterEntry* roster = synthModuleRoster(&count);
    for (int32_t i = 0; i < count; ++i) {
        const synthrig::ModuleSetup setup = setupOf(roster[i].name);
        synthrig::expectNoAllocationAfterPrepare(roster[i].name, setup);
        synthrig::expectFiniteForAllSettings(roster[i].name, setup);
    }
}

TEST(SynthRoster, DrumSynthWithoutContentPassesTheRealtimeChecks) {
    synthrig::expectNoAllocationAfterPrepare("DrumSynth", drumSetup(false));
    synthrig::expectFiniteForAllSettings("DrumSynth", drumSetup(false));
}

// Every synth of the roster keeps its saved values: a part preset written
// and applied to a new part of the same kind gives every public row the
// value it had. The rows are set from the last to the first, so that a row
// whose write changes an earlier row (which a restore in index order sets
// first) is caught.
#include <gtest/gtest.h>

#include <string>

#include "engine/VyPatch.h"
#include "modules/synths/SynthModuleTypes.h"
#include "platform/Random.h"
#include "tests/modules/synths/roster/RosterSetups.h"

using namespace Rux::Vy;

namespace {

std::string partPreset(VyPatch& patch) {
    int32_t size = 0;
    char* text = patch.getPartPreset(0, &size, true);
    std::string result = text ? std::string(text, static_cast<size_t>(size)) : std::string();
    delete[] text;
    return result;
}

} // namespace

TEST(SynthStateRoundTrip, EveryRowOfEverySynthKeepsItsSavedValue) {
    int32_t count = 0;
    const SynthModuleRosterEntry* roster = synthModuleRoster(&count);
    rux::platform::Random random(53);
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(roster[i].name);
        const synthrig::ModuleSetup setup = rostersetup::setupOf(roster[i].name);
        synthrig::InstrumentRig source;
        if (setup.beforeAdd) setup.beforeAdd(source);
        zpDSP* module = source.add(roster[i].name);
        ASSERT_NE(module, nullptr);
        source.prepare();
        if (setup.afterParameters) setup.afterParameters(source, *module);
        for (int32_t row = module->getNumParameters(false) - 1; row >= 0; --row)
            source.patch().setPartParameterByIndex(0, row, random.nextUnit());
        const std::string saved = partPreset(source.patch());
        ASSERT_FALSE(saved.empty());

        synthrig::InstrumentRig target;
        if (setup.beforeAdd) setup.beforeAdd(target);
        ASSERT_NE(target.add(roster[i].name), nullptr);
        target.prepare();
        ASSERT_TRUE(target.patch().applyPartPreset(0, reinterpret_cast<const uint8_t*>(saved.data()),
                                                   static_cast<int32_t>(saved.size()), true, true, true));
        zpDSP* restored = target.module();
        for (int32_t row = 0; row < module->getNumParameters(false); ++row) {
            const ParameterInfo* info = module->getParameterInfo(row);
            const float want = module->getParameter(row), got = restored->getParameter(row);
            if (info && info->type && info->type->getNumSteps() > 0)
                EXPECT_EQ(info->type->toStepIndex(got), info->type->toStepIndex(want)) << "row " << row << " " << info->key;
            else
                EXPECT_NEAR(got, want, 1e-4) << "row " << row << " " << (info ? info->key : "");
        }
    }
}

// The MIDI module roster made by name in a patch, and the mono mix-down.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/VyMidiPart.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

TEST(MidiModuleRoster, EveryModuleMadeByNameReportsItsKindAndParameterCounts) {
    // Uses the real patch, so kind, MIDI routing and parameter counts come from the patch's own
    // records.
    MidiRig rig(48000.0f, false);
    int32_t count = 0;
    const MidiModuleRosterEntry* roster = midiModuleRoster(&count);
    ASSERT_GE(count, 1);
    for (int32_t i = 0; i < count; ++i) {
        const MidiModuleRosterEntry& e = roster[i];
        zpDSP* module = rig.add(e.name);
        ASSERT_NE(module, nullptr) << e.name;
        // The module just added owns the last part, so its record sits at index count - 1.
        PartRecord* r = rig.record(rig.patch().getPartCount() - 1);
        EXPECT_EQ(r->kind, e.kind) << e.name;
        EXPECT_EQ(r->receivesMidi, e.kind <= ModuleKindMidiEffect ? 1 : 0) << e.name;  // the chord display is an audio effect
        EXPECT_EQ(module->getNumParameters(false), e.publicParameters) << e.name;
        EXPECT_EQ(module->getNumParameters(true), e.totalParameters) << e.name;
        for (int32_t p = 0; p < e.totalParameters; ++p) {
            const ParameterInfo* info = module->getParameterInfo(p);
            ASSERT_NE(info, nullptr) << e.name << " " << p;
            // Only parameters with a non-empty key are looked up. The key must map back to this
            // same index, so two parameters sharing a key fail here.
            if (info->key && *info->key) {
                EXPECT_EQ(module->findParameterIndex(info->key, 0), p) << e.name;
            }
        }
    }
    // The registry makes each type with the roster's create function.
    ModuleTypeEntry found{};
    // The registry must return the roster's own create function for the name.
    ASSERT_TRUE(moduleTypeRegistry().find("TestArp", &found));
    EXPECT_EQ(found.create, &createTestArp);
}

TEST(MixDownToMonoFloat, SumsChannelsAsFloatsOrSixteenBitIntegers) {
    // Two stereo frames. The channels are summed, not averaged, after scaling by 1/32768: 0.5 +
    // 0.5 gives 1.0, and -1.0 + 0 gives -1.0.
    const int16_t pcm[] = {16384, 16384, -32768, 0};
    std::unique_ptr<float[]> a(mixDownToMonoFloat(pcm, 16, 2, 2));
    EXPECT_FLOAT_EQ(a[0], 1.0f);
    EXPECT_FLOAT_EQ(a[1], -1.0f);

    const float f[] = {0.5f, 0.25f, -1.0f, 2.0f};
    // At width 32 the samples are read as floats and summed: 0.5 + 0.25 = 0.75 and -1 + 2 = 1.0.
    std::unique_ptr<float[]> b(mixDownToMonoFloat(f, 32, 2, 2));
    EXPECT_FLOAT_EQ(b[0], 0.75f);
    EXPECT_FLOAT_EQ(b[1], 1.0f);

    // Any width other than 32 reads 16-bit integers.
    std::unique_ptr<float[]> c(mixDownToMonoFloat(pcm, 24, 1, 3));
    // One channel of 16-bit samples: 16384 reads as 0.5 and -32768 as -1.0.
    EXPECT_FLOAT_EQ(c[0], 0.5f);
    EXPECT_FLOAT_EQ(c[2], -1.0f);

    std::unique_ptr<float[]> empty(mixDownToMonoFloat(pcm, 16, 2, 0));
    EXPECT_NE(empty, nullptr) << "zero frames: an empty allocation";
    // A null input or a negative frame count returns null, while zero frames still returns an
    // allocation.
    EXPECT_EQ(mixDownToMonoFloat(nullptr, 16, 2, 4), nullptr);
    EXPECT_EQ(mixDownToMonoFloat(pcm, 16, 2, -1), nullptr);
}

} // namespace

// Sympathetic resonance: held keys answer a struck key at their shared partial.

#include "modules/midi/SympatheticResonance.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace midiprocessors;

struct SympCase {
    const char* name;
    std::vector<int> held;
    int played;
    std::vector<std::array<float, 3>> expected;  // (key, transpose, level) per resonance note
};

class SympatheticCases : public ::testing::TestWithParam<SympCase> {};

TEST_P(SympatheticCases, ResonateAtSharedPartials) {
    const SympCase& c = GetParam();
    ProcessorRig r("SympatheticResonance");
    r.start();
    for (int k : c.held) r.send(note(k, 80));
    r.recorder->clear();
    r.send(note(c.played, 100));
    ASSERT_EQ(r.recorder->log.size(), c.expected.size()) << describe(r.recorder->log);
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const LoggedEvent& e = r.recorder->log[i];
        EXPECT_EQ(e.bytes[0], 0x10);
        EXPECT_EQ(e.bytes[1], static_cast<int>(c.expected[i][0]));
        EXPECT_EQ(e.bytes[2], 100);
        EXPECT_EQ(semitonesOf(e), static_cast<int32_t>(c.expected[i][1]));
        EXPECT_NEAR(gainOf(e), c.expected[i][2], 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SympatheticCases,
    ::testing::Values(SympCase{"FifthAbove", {55}, 48, {{55, 12, 0.57f * 0.57f}}},
                      SympCase{"NoSharedPartial", {55}, 49, {}},
                      // Struck notes themselves are never passed on.
                      SympCase{"NothingHeld", {}, 48, {}},
                      SympCase{"AboveNinetyNeverResonates", {91, 103}, 79, {}},
                      // Held in order: 72 (an octave above 60) and 48 (an octave below).
                      SympCase{"HeldOrderAndBothDirections", {72, 48}, 60, {{72, 0, 1.0f}, {48, 12, 1.0f}}},
                      SympCase{"LowRangeHasNoDownwardPairs", {20}, 25, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SympatheticResonance, ReleasesAndResetsForgetHeldKeys) {
    ProcessorRig r("SympatheticResonance");
    r.start();
    r.send(note(55, 80));
    r.send(0x80, 55, 0);
    r.send(note(67, 80));
    r.send(0xB0, 123, 0);
    r.send(note(48, 100));
    EXPECT_EQ(r.heads(), (std::vector<std::vector<uint8_t>>{{0x80, 55, 0}, {0xB0, 123, 0}}));
    // 48 stays held from above; 55 resonates 48 (-7 below it), then 48 again
    // resonates 55 at the new -7 level.
    r.module->setParameter(3, 0.5f);  // -7: level 0.25
    r.send(note(55, 80));
    r.send(note(48, 90));
    ASSERT_EQ(r.recorder->log.size(), 4u);
    EXPECT_EQ(r.recorder->log[2].bytes[1], 48);
    EXPECT_EQ(r.recorder->log[3].bytes[1], 55);
    EXPECT_FLOAT_EQ(gainOf(r.recorder->log.back()), 0.25f);
}

} // namespace

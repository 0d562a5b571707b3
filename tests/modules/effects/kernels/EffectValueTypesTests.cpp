// Texts of the shared effect value types.

#include <gtest/gtest.h>

#include <string>

#include "modules/effects/kernels/EffectValueTypes.h"

namespace {

// Formats the value text of a type at normalized value x into a zero-filled buffer and returns it
// as a string.
std::string text(const zpParameterType& type, float x) {
    char buffer[64] = {};
    type.getValueText(buffer, sizeof buffer, x);
    return buffer;
}

TEST(EffectValueTypes, Texts) {
    using namespace zpTypes::Effects;
    struct Case {
        const zpParameterType* type;
        float x;
        const char* expected;
    };
    // Each case pairs a type with a normalized value and the text expected for it, mostly at the
    // ends and the middle; leftRightRatio, for example, reads 100:100 at 0.5 and lowers only the
    // other side at either end.
    const Case cases[] = {
        {&lfoRate, 0.5f, "1.00"},      {&lfoRate, 0.0f, "0.01"},      {&lfoRate, 1.0f, "10.0"},
        {&leftRightRatio, 0.5f, "100:100"}, {&leftRightRatio, 1.0f, "100:50"}, {&leftRightRatio, 0.0f, "50:100"},
        {&pan, 0.5f, "<C>"},           {&pan, 0.0f, "L 100"},         {&pan, 1.0f, "R 100"},
        {&cutBoost, 1.0f, "+20.0"},    {&phase, 0.0f, "-180"},        {&widthPercent, 1.0f, "200"},
    };
    // Streaming the expected text names the failing case.
    for (const Case& c : cases) EXPECT_EQ(text(*c.type, c.x), c.expected) << c.expected;
    EXPECT_EQ(flangerSyncedRate.getNumSteps(), 15);
    // Normalized ends map to the range limits: lowCut reaches 20 Hz at 0, and highCut reaches
    // 20000 Hz at 1.
    EXPECT_FLOAT_EQ(lowCut.toPlain(0.0f), 20.0f);
    EXPECT_FLOAT_EQ(highCut.toPlain(1.0f), 20000.0f);
    EXPECT_FLOAT_EQ(levelTo12dB.toPlain(1.0f), 12.0f);
}

} // namespace

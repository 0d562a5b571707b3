/*
 * Checks that DrumToneLayer::wrapPhases reduces each of a layer's first three partialPhases to its
 * fraction of a cycle in [0, 1). Whole-cycle, huge, infinite and NaN phases must come back as 0.
 */
#include "engine/analysis/DrumToneLayer.h"

#include <gtest/gtest.h>

#include <limits>

using Rux::Vy::DrumToneLayer;

TEST(DrumToneLayer, WrapPhasesKeepsTheFractionOfACycle) {
    struct Case {
        float phase, wrapped;
    };
    const Case cases[] = {
        {0.0f, 0.0f},          {0.75f, 0.75f},        {1.25f, 0.25f},    {-0.25f, 0.75f},
        {-3.5f, 0.5f},         {1000.125f, 0.125f},   {-1e-10f, 0.0f},  // rounds up to 1: the next cycle's start
        {2147483520.0f, 0.0f}, {2147483648.0f, 0.0f}, {-3e9f, 0.0f},    {1e30f, 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (size_t i = 0; i < std::size(cases); i += 3) {
        DrumToneLayer layer;
        // The 13 cases go in three at a time. The last group holds one case, so its two spare
        // slots get 0.5, which must come back unchanged.
        for (size_t k = 0; k < 3; ++k) layer.partialPhases[k] = i + k < std::size(cases) ? cases[i + k].phase : 0.5f;
        DrumToneLayer::wrapPhases(layer);
        for (size_t k = 0; k < 3; ++k) {
            const float expected = i + k < std::size(cases) ? cases[i + k].wrapped : 0.5f;
            EXPECT_EQ(layer.partialPhases[k], expected) << "phase " << cases[std::min(i + k, std::size(cases) - 1)].phase;
            EXPECT_GE(layer.partialPhases[k], 0.0f);
            EXPECT_LT(layer.partialPhases[k], 1.0f);
        }
    }
}

// Tuning of the state-variable filter: the warp of f, the damping bound
// above w = 0.75, the limit of f and the feedback term per mode.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "modules/effects/blocks/StateVariableTuning.h"

namespace {

using Rux::Vy::setStateVariableFrequency;
using Rux::Vy::StateVariableTuning;

TEST(StateVariableTuning, ModesAndRanges) {
    const float pi = std::numbers::pi_v<float>;
    struct Case {
        int32_t mode;
        float x;
        float f, f2, bound;
    };
    const float w1 = pi * 0.1f - 0.0416f * std::pow(pi * 0.1f, 3.0f);  // below 0.75
    const float w2 = pi * 0.3f - 0.0416f * std::pow(pi * 0.3f, 3.0f);  // above 0.75
    const float b2 = std::min(w2 - 0.75f, 1.0f);
    const float boundLow = 1.5f + (0.72f - 1.5f) * b2;   // modes 0 and 1
    const float boundHigh = 1.5f + (0.25f - 1.5f) * b2;  // modes 2 and above
    const float fLow = std::min(w2, 1.95f - 0.8f * boundLow);  // limited
    const float fHigh = std::min(w2, 1.95f - 0.8f * boundHigh);
    const Case cases[] = {
        {0, 0.1f, w1, (2.1f - 1.1f * 1.5f) * w1, 1.5f},
        {1, 0.1f, w1, 0.75f * w1, 1.5f},
        {2, 0.1f, w1, 0.75f * w1, 1.5f},
        {6, 0.1f, w1, w1, 1.5f},  // mode 6: feedback term equal to f
        {1, 0.3f, fLow, (1.5f - 0.5f * boundLow) * fLow, boundLow},
        {6, 0.3f, fHigh, fHigh, boundHigh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " x " << c.x);
        StateVariableTuning t;
        const float limited = setStateVariableFrequency(t, c.mode, c.x);
        EXPECT_NEAR(t.f, c.f, 1e-6f);
        EXPECT_NEAR(t.f2, c.f2, 1e-6f);
        EXPECT_NEAR(t.dampingBound, c.bound, 1e-6f);
        EXPECT_FLOAT_EQ(limited, std::min(c.f, 1.0f));
    }
}

TEST(StateVariableTuning, HighFrequenciesAreLimited) {
    for (int32_t mode : {0, 1, 2, 6}) {
        for (float x : {0.6f, 0.8f, 0.95f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " x " << x);
            StateVariableTuning t;
            const float limited = setStateVariableFrequency(t, mode, x);
            EXPECT_LE(t.f, 1.95f - 0.8f * t.dampingBound + 1e-6f);
            EXPECT_LE(limited, 1.0f);
            EXPECT_GT(t.f, 0.0f);
        }
    }
    // Past w = 2.5 the warp subtracts 0.65; the bound has reached its end.
    StateVariableTuning t;
    setStateVariableFrequency(t, 6, 0.9f);
    EXPECT_NEAR(t.dampingBound, 0.25f, 1e-6f);
    EXPECT_NEAR(t.f, 1.95f - 0.8f * 0.25f, 1e-6f);
}

} // namespace

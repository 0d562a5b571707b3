// The smoothed circular read: window weights, wrap-around with the guard
// values, and positions outside the buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modules/effects/blocks/CircularRead.h"

namespace {

using Rux::Vy::interpolateCircularSmoothed;

TEST(CircularRead, WindowWeightsSumToTwo) {
    // values[0..7] then the two guard copies of values[0] and values[1].
    const std::vector<float> v = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2};
    const int32_t last = 7;
    struct Case {
        float x, w;
        int32_t base;
        float expected;
    };
    const Case cases[] = {
        {2.25f, 0.5f, 0, 4 + 8},                            // f + w <= 1: y0 + y1
        {2.75f, 0.5f, 0, 0.25f * 4 + 1.5f * 8 + 0.25f * 16},  // f + w > 1
        {0.0f, 0.5f, 3, 1.5f * 8 + 0.5f * 16},              // delay 0: 1.5 newest + 0.5 older
        {3.0f, 0.0f, 0, 16},                                 // no window: twice the sample
        {2.0f, 1.0f, 0, 4 + 8},                              // full window: twice the mean
        {1.25f, 0.5f, 6, 128 + 1},                           // k = 7 = D: y1 is the guard copy
        {2.25f, 0.5f, 6, 1 + 2},                             // k = 8 wraps to 0
        {1.75f, 0.5f, 6, 0.25f * 128 + 1.5f * 1 + 0.25f * 2},  // reads into the guard values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " base " << c.base);
        EXPECT_NEAR(interpolateCircularSmoothed(c.x, c.w, c.base, v.data(), last), c.expected, 1e-5f);
    }
}

TEST(CircularRead, PositionsOutsideTheBufferStayInside) {
    std::vector<float> v(10, 1.0f);
    for (float x : {-3.5f, -1000.0f, 50.0f, 1.0e12f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(x);
        const float r = interpolateCircularSmoothed(x, 0.5f, 7, v.data(), 7);
        EXPECT_TRUE(std::isfinite(r));
        EXPECT_LE(std::fabs(r), 4.0f);
    }
}

} // namespace

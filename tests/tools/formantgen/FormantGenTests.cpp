// formantgen: the recursions between reflection coefficients, polynomials
// and poles, and the talk box's vowel circle: the given frame kept, stable
// frames, the named vowels' formants and small steps between neighbours.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/formantgen/Formants.h"

namespace {

using namespace formantgen;

std::vector<double> reflectionOf(const std::vector<double>& row, bool negated = false) {
    std::vector<double> k(row.begin() + 1, row.end());
    if (negated)
        for (double& v : k) v = -v;
    return k;
}

TEST(FormantGen, StepUpStepDownAndPolesRoundTrip) {
    const CircleSpec spec = talkBoxSpec(44100.0);
    std::vector<double> k;
    ASSERT_TRUE(stepDown(stepUp(spec.referenceK), k));
    ASSERT_EQ(k.size(), spec.referenceK.size());
    for (size_t i = 0; i < k.size(); ++i) EXPECT_NEAR(k[i], spec.referenceK[i], 1e-12) << i;
    // Through the roots and back.
    const PoleSet poles = polesOf(spec.referenceK, 44100.0);
    EXPECT_EQ(poles.order(), 20);
    ASSERT_TRUE(stepDown(polynomialOf(poles, 44100.0), k));
    for (size_t i = 0; i < k.size(); ++i) EXPECT_NEAR(k[i], spec.referenceK[i], 1e-8) << i;
    // A root outside the unit circle cannot step down.
    EXPECT_FALSE(stepDown({1.0, -2.5, 1.0}, k));
}

class TalkBoxCircle : public testing::Test {
protected:
    static void SetUpTestSuite() {
        spec_ = new CircleSpec(talkBoxSpec(44100.0));
        circle_ = new Circle;
        std::string error;
        ok_ = buildCircle(*spec_, *circle_, error);
    }
    static void TearDownTestSuite() {
        delete spec_;
        delete circle_;
    }
    static CircleSpec* spec_;
    static Circle* circle_;
    static bool ok_;
};

CircleSpec* TalkBoxCircle::spec_ = nullptr;
Circle* TalkBoxCircle::circle_ = nullptr;
bool TalkBoxCircle::ok_ = false;

TEST_F(TalkBoxCircle, KeepsFrameZeroAndTheGainsAndEveryFrameIsStable) {
    ASSERT_TRUE(ok_);
    ASSERT_EQ(circle_->frames.size(), 42u);
    const auto& first = circle_->frames[0];
    EXPECT_EQ(first[0], 0.101588);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(first[i + 1], spec_->referenceK[i]) << i;
    for (size_t f = 0; f < 42; ++f) {
        EXPECT_EQ(circle_->frames[f][0], spec_->gains[f]) << f;
        ASSERT_EQ(circle_->frames[f].size(), 21u);
        for (size_t i = 1; i <= 20; ++i) EXPECT_LT(std::fabs(circle_->frames[f][i]), 1.0) << f << ", " << i;
    }
}

TEST_F(TalkBoxCircle, NamedVowelsShowTheirFirstTwoFormants) {
    ASSERT_TRUE(ok_);
    for (size_t v = 0; v < spec_->vowels.size(); ++v) {
        const Vowel& vowel = spec_->vowels[v];
        const int frame = spec_->vowelFrames[v];
        SCOPED_TRACE(vowel.name);
        // The Vowel row names the frame after the vowel placed there.
        EXPECT_EQ(talkBoxNameIndex((frame + 0.5) / 42.0), static_cast<int>(v) + 1);
        const auto peaks = spectralPeaks(stepUp(reflectionOf(circle_->frames[static_cast<size_t>(frame)])), 44100.0);
        ASSERT_GE(peaks.size(), 2u);
        EXPECT_NEAR(peaks[0] / vowel.formants[0].frequency, 1.0, 0.1);
        EXPECT_NEAR(peaks[1] / vowel.formants[1].frequency, 1.0, 0.1);
    }
}

TEST_F(TalkBoxCircle, NeighbouringFramesDifferLittleAllAroundTheCircle) {
    ASSERT_TRUE(ok_);
    double largest = 0.0;
    for (size_t f = 0; f < 42; ++f) {
        const auto a = stepUp(reflectionOf(circle_->frames[f]));
        const auto b = stepUp(reflectionOf(circle_->frames[(f + 1) % 42]));
        const double d = spectralDistance(a, b, 44100.0);
        EXPECT_LT(d, 5.0) << f << " to " << (f + 1) % 42;
        largest = std::max(largest, d);
    }
    // A step between frames is smaller than the distance across the circle.
    const double across = spectralDistance(stepUp(reflectionOf(circle_->frames[0])),
                                           stepUp(reflectionOf(circle_->frames[24])), 44100.0);
    EXPECT_GT(across, largest);
}

TEST(FormantGen, NegatedSignAndOtherRatesAreOptions) {
    CircleSpec spec = talkBoxSpec(48000.0);
    spec.negated = true;
    Circle circle;
    std::string error;
    ASSERT_TRUE(buildCircle(spec, circle, error)) << error;
    EXPECT_EQ(circle.frames[0][1], -spec.referenceK[0]);
    const auto peaks = spectralPeaks(stepUp(reflectionOf(circle.frames[24], true)), 48000.0);
    ASSERT_GE(peaks.size(), 2u);
    EXPECT_NEAR(peaks[1] / 2290.0, 1.0, 0.1);  // EE at 48 kHz
    // A circle description whose sizes do not agree is refused with a reason.
    spec.gains.pop_back();
    EXPECT_FALSE(buildCircle(spec, circle, error));
    EXPECT_FALSE(error.empty());
}

} // namespace

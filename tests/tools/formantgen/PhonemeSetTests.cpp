// The vocal synthesizer's phoneme sets built from formant targets: every set
// stable with its first two peaks at its targets, and the builder fed the
// formants measured from the given "ah" and "ee" sets giving their peaks back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/formantgen/Formants.h"

namespace {

using namespace formantgen;

TEST(PhonemeSets, EverySetIsStableWithItsFirstTwoFormants) {
    ASSERT_EQ(phonemeTargets().size(), 15u);
    for (const PhonemeTarget& t : phonemeTargets()) {
        SCOPED_TRACE(t.name);
        std::vector<double> k;
        std::string error;
        ASSERT_TRUE(buildPhonemeSet(t.formants, k, error)) << error;
        ASSERT_EQ(k.size(), 20u);
        for (double v : k) EXPECT_LT(std::fabs(v), 1.0);
        const auto peaks = spectralPeaks(stepUp(k), kPhonemeRate);
        ASSERT_GE(peaks.size(), 2u);
        for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(peaks[i], t.formants[i].frequency, 0.1 * t.formants[i].frequency) << i;
    }
}

TEST(PhonemeSets, TheMeasuredFormantsOfTheGivenSetsGiveTheirPeaksBack) {
    const std::vector<double> ee = {-0.5125, 0.0210,  -0.2844, -0.4872, -0.1474, -0.0445, -0.4693,
                                    0.1559,  0.4939,  0.1710,  0.2479,  0.5340,  -0.1319, -0.3483,
                                    -0.1966, -0.0636, -0.0923, -0.0369, 0.0476,  0.0091};
    struct Given {
        const char* name;
        std::vector<double> k;
        double first, second;  // where the sets' lowest peaks lie at the tract rate
    };
    const Given given[] = {{"ah", phonemeReferenceK(), 750.0, 980.0}, {"ee", ee, 280.0, 2330.0}};
    for (const Given& g : given) {
        SCOPED_TRACE(g.name);
        const auto measured = spectralPeaks(stepUp(g.k), kPhonemeRate, 5.0, 5);
        ASSERT_GE(measured.size(), 3u);
        EXPECT_NEAR(measured[0], g.first, 0.1 * g.first);
        EXPECT_NEAR(measured[1], g.second, 0.1 * g.second);
        std::vector<Formant> formants;
        const double widths[5] = {70.0, 90.0, 140.0, 200.0, 250.0};
        for (size_t i = 0; i < measured.size() && i < 5; ++i) formants.push_back({measured[i], widths[i]});
        std::vector<double> k;
        std::string error;
        ASSERT_TRUE(buildPhonemeSet(formants, k, error)) << error;
        const auto rebuilt = spectralPeaks(stepUp(k), kPhonemeRate);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(rebuilt[i], measured[i], 0.1 * measured[i]) << i;
    }
}

} // namespace

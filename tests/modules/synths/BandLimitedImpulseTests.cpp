// The band-limited impulse accumulators: the generated tables (their
// symmetry, phase sums, shape and the telling values they were made to
// take), adding and taking impulses in both buffer sizes, the clamped
// entry, and the seven-saw ensemble oscillator built on the 32-slot form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "modules/synths/voice/BandLimitedImpulse.h"
#include "modules/synths/voice/EnsembleSawOscillator.h"
#include "tests/modules/synths/HarmonicMeasure.h"

using namespace Rux::Vy;

namespace {

// Values of the linear-phase impulse at phases 0 and 32 (taps 0..15), and of
// the minimum-phase impulse at phases 0 and 32 (taps 0..11).
constexpr double kImpulseLinearPhase0[16] = {0, -0.006548, -0.015417, 0.026560, -0.043300, 0.061997, -0.079669, 0.095150,
                                      0.908135, 0.080568, -0.073799, 0.059379, -0.042324, 0.026421, -0.015745, -0.006290};
constexpr double kImpulseLinearPhase32[16] = {-0.001110, -0.015700, 0.006154, 0.003890, -0.027171, 0.074059,
                                       -0.176901, 0.632411,  0.616601, -0.178449, 0.076433, -0.029198,
                                       0.005326,  0.005268,  -0.015459, -0.001029};
constexpr double kImpulseMinimumPhase0[12] = {0,         0.008204, 0.238293, 0.795313,  0.108429, -0.311639,
                                       0.292892,  -0.230550, 0.171595, -0.125157, 0.090634, -0.065512};
constexpr double kImpulseMinimumPhase32[12] = {0.000304, 0.062371,  0.548739, 0.657920,  -0.376484, 0.124426,
                                        0.007323, -0.065875, 0.086646, -0.088786, 0.082103,  -0.071632};

double impulsePhaseSum(const float* table, int taps, int phase) {
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) sum += table[64 * k + phase];
    return sum;
}

template <class Buffer>
Buffer clearedImpulseBuffer(int32_t position = 0) {
    Buffer b;
    b.clear();
    b.position = position;
    return b;
}

template <class Buffer>
double impulseReadOutSum(Buffer& b) {
    double sum = 0.0;
    for (int i = 0; i < Buffer::kSlots; ++i) sum += b.takeNextSample();
    return sum;
}

} // namespace

TEST(BandLimitedImpulseTables, LinearPhaseIsSymmetricZeroEndedAndSumsAlikeAtEveryPhase) {
    const float* t = kBandLimitedImpulseTable;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(t[i], t[1023 - i]) << i;
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1023], 0.0f);
    EXPECT_EQ(t[1024], 0.0f);
    for (int j = 0; j < 64; ++j) EXPECT_NEAR(impulsePhaseSum(t, 16, j), 0.97512, 4e-5) << "phase " << j;
    // The peak sits at entries 511 and 512.
    for (int i = 0; i < 1024; ++i) ASSERT_LE(t[i], t[512]) << i;
    EXPECT_NEAR(t[512], 0.908135, 0.001);
    // Zero crossings of the impulse from its centre (entry i is at (i - 511.5) / 64 samples).
    std::vector<double> crossings;
    for (int i = 512; i < 1023; ++i)
        if ((t[i] > 0.0f) != (t[i + 1] > 0.0f))
            crossings.push_back((i - 511.5 + t[i] / (t[i] - t[i + 1])) / 64.0);
    const double expected[5] = {1.11, 2.20, 3.33, 4.45, 5.61};
    ASSERT_EQ(crossings.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(crossings[i], expected[i], 0.02) << i;
}

TEST(BandLimitedImpulseTables, TellingValuesOfBothTables) {
    double linear = 0.0, minimum = 0.0;
    for (int k = 0; k < 16; ++k) {
        linear = std::max(linear, std::fabs(kBandLimitedImpulseTable[64 * k] - kImpulseLinearPhase0[k]));
        linear = std::max(linear, std::fabs(kBandLimitedImpulseTable[64 * k + 32] - kImpulseLinearPhase32[k]));
    }
    for (int k = 0; k < 12; ++k) {
        minimum = std::max(minimum, std::fabs(kMinimumPhaseImpulseTable[64 * k] - kImpulseMinimumPhase0[k]));
        minimum = std::max(minimum, std::fabs(kMinimumPhaseImpulseTable[64 * k + 32] - kImpulseMinimumPhase32[k]));
    }
    std::printf("[ figure   ] largest difference from the telling values: linear phase %.6f, minimum phase %.6f\n",
                linear, minimum);
    EXPECT_LT(linear, 0.005);
    EXPECT_LT(minimum, 0.02);
}

TEST(BandLimitedImpulseTables, MinimumPhaseSumsToOneWithItsEnergyInTheFirstTaps) {
    const float* t = kMinimumPhaseImpulseTable;
    for (int j = 0; j < 64; ++j) EXPECT_NEAR(impulsePhaseSum(t, 32, j), 1.0, 1e-5) << "phase " << j;
    EXPECT_EQ(t[2048], 0.0f);
    int peak = 0;
    double energy = 0.0, early = 0.0, moment = 0.0;
    for (int i = 0; i < 2048; ++i) {
        if (t[i] > t[peak]) peak = i;
        energy += double(t[i]) * t[i];
        moment += (i / 64.0) * t[i] * t[i];
        if (i < 6 * 64) early += double(t[i]) * t[i];
    }
    EXPECT_NEAR(peak, 199, 3);
    EXPECT_NEAR(t[peak], 0.807, 0.02);
    EXPECT_NEAR(moment / energy, 3.8, 0.1) << "energy centroid, samples";
    EXPECT_GT(early / energy, 0.75) << "most of the energy in the first six taps";
    // The ring: under 0.06 at the whole-sample taps from tap 12, under 1e-4 everywhere from tap 26.
    for (int k = 12; k < 32; ++k) EXPECT_LT(std::fabs(t[64 * k]), 0.06) << "tap " << k;
    for (int i = 26 * 64; i < 2048; ++i) ASSERT_LT(std::fabs(t[i]), 1e-4) << i;
}

TEST(BandLimitedImpulseTables, RowsHoldTheSameValuesPhaseByPhase) {
    for (int j = 0; j <= 64; ++j) {
        for (int k = 0; k < 16; ++k) ASSERT_EQ(kBandLimitedImpulseRows[j][k], kBandLimitedImpulseTable[64 * k + j]) << j;
        for (int k = 0; k < 32; ++k) {
            const float entry = 64 * k + j < 2049 ? kMinimumPhaseImpulseTable[64 * k + j] : 0.0f;
            ASSERT_EQ(kMinimumPhaseImpulseRows[j][k], entry) << j;
        }
    }
}

TEST(BandLimitedImpulseBuffer, UnitImpulseAtFractionZeroReadsBackThePhaseZeroTaps) {
    auto b = clearedImpulseBuffer<BandLimitedImpulseBuffer>();
    addBandLimitedImpulse(b, 0.0f, 1.0f);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b.takeNextSample(), kBandLimitedImpulseTable[64 * k]) << k;
    EXPECT_EQ(b.position, 0);
    for (float s : b.slots) EXPECT_EQ(s, 0.0f);

    // A fraction of 1 is the same impulse one whole sample later.
    addBandLimitedUnitImpulse(b, 1.0f);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b.takeNextSample(), k < 15 ? kBandLimitedImpulseTable[64 * (k + 1)] : 0.0f);
}

TEST(BandLimitedImpulseBuffer, TapsWrapFromTheLastSlotAndThePositionStays) {
    auto b = clearedImpulseBuffer<BandLimitedImpulseBuffer>(13);
    addBandLimitedImpulse(b, 0.25f, 2.0f);
    EXPECT_EQ(b.position, 13);
    auto reference = clearedImpulseBuffer<BandLimitedImpulseBuffer>();
    addBandLimitedImpulse(reference, 0.25f, 2.0f);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b.slots[(13 + k) % 16], reference.slots[k]) << "tap " << k;

    auto wide = clearedImpulseBuffer<BandLimitedImpulseBuffer32>(30);
    addBandLimitedImpulse32(wide, 0.6f, -0.5f);
    EXPECT_EQ(wide.position, 30);
    auto wideReference = clearedImpulseBuffer<BandLimitedImpulseBuffer32>();
    addBandLimitedImpulse32(wideReference, 0.6f, -0.5f);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(wide.slots[(30 + k) % 32], wideReference.slots[k]) << "tap " << k;
    // Taking reads from the position on and wraps too.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(wide.takeNextSample(), wideReference.slots[k]) << "tap " << k;
    EXPECT_EQ(wide.position, 30);
}

TEST(BandLimitedImpulseBuffer, ClampedFormDropsSmallImpulsesClampsTheFractionAndTakesTheUnitForm) {
    auto slotsOf = [](auto add) {
        auto b = clearedImpulseBuffer<BandLimitedImpulseBuffer>(5);
        add(b);
        return std::vector<float>(b.slots, b.slots + 16);
    };
    const std::vector<float> empty(16, 0.0f);
    EXPECT_EQ(slotsOf([](auto& b) { addClampedBandLimitedImpulse(b, 0.3f, 0.0009f); }), empty);
    EXPECT_EQ(slotsOf([](auto& b) { addClampedBandLimitedImpulse(b, 0.3f, -0.001f); }), empty);
    EXPECT_NE(slotsOf([](auto& b) { addClampedBandLimitedImpulse(b, 0.3f, -0.0011f); }), empty);
    EXPECT_EQ(slotsOf([](auto& b) { addClampedBandLimitedImpulse(b, 0.3f, 1.0f); }),
              slotsOf([](auto& b) { addBandLimitedImpulse(b, 0.3f, 1.0f); }));
    EXPECT_EQ(slotsOf([](auto& b) { addClampedBandLimitedImpulse(b, -0.3f, 0.7f); }),
              slotsOf([](auto& b) { addBandLimitedImpulse(b, 0.0f, 0.7f); }));
    EXPECT_EQ(slotsOf([](auto& b) { addClampedBandLimitedImpulse(b, 1.7f, 0.7f); }),
              slotsOf([](auto& b) { addBandLimitedImpulse(b, 1.0f, 0.7f); }));
    EXPECT_EQ(slotsOf([](auto& b) { addClampedBandLimitedImpulse(b, std::nanf(""), 0.7f); }),
              slotsOf([](auto& b) { addBandLimitedImpulse(b, 0.0f, 0.7f); }));
}

TEST(BandLimitedImpulseBuffer, OneUnitImpulseReadsOutToTheTableSumAtEveryFraction) {
    for (float fraction : {0.0f, 1.0f / 128.0f, 0.25f, 0.5f, 0.7731f, 0.999f, 1.0f}) {
        SCOPED_TRACE(fraction);
        auto b = clearedImpulseBuffer<BandLimitedImpulseBuffer>(7);
        addBandLimitedUnitImpulse(b, fraction);
        EXPECT_NEAR(impulseReadOutSum(b), 0.9751, 1e-4);
        auto wide = clearedImpulseBuffer<BandLimitedImpulseBuffer32>(19);
        addBandLimitedImpulse32(wide, fraction, 1.0f);
        EXPECT_NEAR(impulseReadOutSum(wide), 1.0, 1e-5);
    }
    // Out-of-range fractions read inside the tables (taken as the nearest end).
    auto b = clearedImpulseBuffer<BandLimitedImpulseBuffer>();
    addBandLimitedImpulse(b, 3.5f, 1.0f);
    addBandLimitedImpulse(b, -2.0f, 1.0f);
    EXPECT_NEAR(impulseReadOutSum(b), 2 * 0.97512, 1e-4);
}

TEST(BandLimitedImpulseBuffer, StepsEnteredAsImpulsesRiseByTheirHeightAboutEightSamplesLater) {
    // The effects' use: each new held value enters as an impulse of the step's
    // height and the running sum of the taken samples is the band-limited
    // staircase: half-way up about eight samples later (the impulse's centre
    // lies 7.992 - fraction taps after the position), fully up after 16.
    for (float fraction : {0.0f, 0.3f, 0.85f}) {
        SCOPED_TRACE(fraction);
        auto b = clearedImpulseBuffer<BandLimitedImpulseBuffer>(11);
        addBandLimitedImpulse(b, fraction, 2.0f);
        std::vector<double> sum(16);
        double running = 0.0;
        for (int i = 0; i < 16; ++i) sum[i] = running += b.takeNextSample();
        // Where the running sum crosses half its rise, interpolated between
        // samples: half a sample before the impulse's centre (a single tap at
        // sample c gives a crossing at c - 0.5).
        double halfway = -1.0;
        for (int i = 1; i < 16 && halfway < 0.0; ++i)
            if (sum[i] >= 0.97512) halfway = i - 1 + (0.97512 - sum[i - 1]) / (sum[i] - sum[i - 1]);
        EXPECT_NEAR(halfway, 7.992 - fraction - 0.5, 0.1);
        EXPECT_NEAR(sum[15], 2 * 0.97512, 1e-4);
        // A second step down cancels it: the sum returns to 0.
        addBandLimitedImpulse(b, fraction, -2.0f);
        for (int i = 0; i < 16; ++i) running += b.takeNextSample();
        EXPECT_NEAR(running, 0.0, 1e-5);
    }
}

TEST(EnsembleSawOscillator, EventsInOneSampleAreAddedEarliestFirstAtTheirOwnFractions) {
    EnsembleSawOscillator osc;
    const float starts[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    osc.start(starts);
    osc.spread = 0.5f;
    osc.baseHeight = 1.0f;
    osc.alternateScale = 0.0f;
    osc.dcTerm = 0.0f;
    // Side saw 0 is due at 0.995 and the centre wraps at 1; one sample of 0.02 passes both.
    osc.time = 0.99f;
    osc.nextIndex = 0;
    osc.nextTime = 0.995f;
    osc.sideTimes[0] = 0.995f + 1.0f + EnsembleSawOscillator::kDetune[0] * 0.5f;
    for (int k = 1; k < 6; ++k) osc.sideTimes[k] = 1.5f;
    const float inc = 0.02f;
    const float y0 = osc.output;
    const float v = osc.step(inc);

    const float t = 0.99f + inc;
    auto reference = clearedImpulseBuffer<BandLimitedImpulseBuffer32>();
    addBandLimitedImpulse32(reference, (t - 0.995f) / inc, 0.707f + 1.0f);
    addBandLimitedImpulse32(reference, (t - 1.0f) / inc, 1.0f + 1.0f);
    EXPECT_EQ(v, y0 + reference.slots[0] - y0 * inc);
    for (int k = 1; k < 32; ++k) EXPECT_EQ(osc.buffer.slots[k], reference.slots[k]) << k;
    EXPECT_FLOAT_EQ(osc.signs[0], -0.707f);
    EXPECT_FLOAT_EQ(osc.signs[6], -1.0f);
    EXPECT_NEAR(osc.time, t - 1.0f, 1e-6) << "the centre wrapped";
    // Next: side saw 1 (the lowest index of the tied side saws), its period added.
    EXPECT_EQ(osc.nextIndex, 1);
    EXPECT_NEAR(osc.nextTime, 0.5f, 1e-6);
    EXPECT_NEAR(osc.sideTimes[1], 0.5f + 1.0f + EnsembleSawOscillator::kDetune[1] * 0.5f, 1e-6);
}

TEST(EnsembleSawOscillator, SawOf3kHzAt44kHzKeepsEveryAliasFortyDbDown) {
    EnsembleSawOscillator osc;
    const float starts[6] = {0.13f, 0.71f, 0.42f, 0.05f, 0.88f, 0.57f};
    osc.start(starts);
    osc.spread = 0.0f;  // seven saws of one period
    osc.baseHeight = 1.0f;
    osc.alternateScale = 0.0f;
    osc.dcTerm = 7.0f;
    const float inc = 6000.0f / 44100.0f;  // events at 6 kHz: a saw of 3 kHz
    std::vector<float> out(4410 + 32768);
    for (float& s : out) s = osc.step(inc);
    const auto content = synthrig::harmonicContent(std::span<const float>(out).subspan(4410), 44100.0, 3000.0);
    std::printf("[ figure   ] ensemble saw 3 kHz at 44.1 kHz: worst non-harmonic %.1f dB (at %.0f Hz)\n",
                content.worstRelativeDb(), content.worstOtherHz);
    EXPECT_LT(content.worstRelativeDb(), -40.0);
}

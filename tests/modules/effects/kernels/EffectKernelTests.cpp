// The family base kernels: glides with their snap, the tempo guard, the
// per-instance random source, the coefficient forms and per-instance rows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/kernels/TempoGuard.h"

namespace {

using namespace Rux::Vy;

// The increment is the remaining distance times the step: 1 × 0.01 = 0.01, and ten steps reach
// 0.1. At a distance of 1e-5 the step is 1e-7, so beginBlock snaps to the target and returns
// false.
TEST(SmoothedValue, GlidesByTheStepAndSnapsBelowTheThreshold) {
    SmoothedValue v;
    v.snap();
    v.setTarget(1.0f);
    ASSERT_TRUE(v.beginBlock(0.01f));
    EXPECT_FLOAT_EQ(v.increment, 0.01f);
    for (int i = 0; i < 10; ++i) v.next();
    EXPECT_NEAR(v.current, 0.1f, 1e-6f);
    // Remaining distance 1e-5: a step of 1e-7 snaps.
    v.current = 1.0f - 1e-5f;
    EXPECT_FALSE(v.beginBlock(0.01f));
    EXPECT_EQ(v.current, 1.0f);
    EXPECT_EQ(v.increment, 0.0f);
}

// The invalid tempos 0, negative, NaN and infinity are ignored, so the last valid tempo of 90
// stays. A huge tempo is clamped to kMaxTempo, and a bar of 0 or NaN quarter notes falls back to
// 1.
TEST(TempoGuard, KeepsTheLastValidTempoAndABarOfAtLeastAQuarter) {
    TempoGuard guard;
    guard.setTempo(90.0);
    for (double bad : {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        guard.setTempo(bad);
        EXPECT_EQ(guard.tempo(), 90.0) << bad;
    }
    guard.setTempo(1e9);
    EXPECT_EQ(guard.tempo(), TempoGuard::kMaxTempo);
    guard.setQuarterNotesPerBar(0.0);
    EXPECT_EQ(guard.quarterNotesPerBar(), 1.0);
    guard.setQuarterNotesPerBar(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(guard.quarterNotesPerBar(), 1.0);
    EXPECT_TRUE(std::isfinite(guard.samplesPerBar(48000.0)));

    // Through the stream: a tempo of 0 there makes its own derived values
    // infinite, the guard keeps 120.
    zpStreamInfo info;
    TempoGuard fromStream;
    info.setTempo(0.0);
    fromStream.update(&info);
    // The guard's default of 120 BPM is kept: 48000 · 60 / 120 = 24000 samples per quarter.
    EXPECT_EQ(fromStream.samplesPerQuarter(48000.0), 24000.0);
}

// 1000 halves to 500 and then 250, the first value at or below 300. 200 already fits and stays.
// Infinity and NaN return the limit itself, and 1e300 must still terminate.
TEST(TempoGuard, HalvingEndsForAnyLength) {
    EXPECT_EQ(halveUntilFits(1000.0, 300.0), 250.0);
    EXPECT_EQ(halveUntilFits(200.0, 300.0), 200.0);
    EXPECT_EQ(halveUntilFits(std::numeric_limits<double>::infinity(), 300.0), 300.0);
    EXPECT_EQ(halveUntilFits(std::numeric_limits<double>::quiet_NaN(), 300.0), 300.0);
    EXPECT_LE(halveUntilFits(1e300, 300.0), 300.0);
}

TEST(FilterCoefficients, OnePoleAndBilinearForms) {
    for (double f : {10.0, 100.0, 1000.0, 5000.0}) {
        // The reference is the exact one-pole form, and the tested function must stay within 2 %
        // of it.
        const double exact = 1.0 - std::exp(-2.0 * std::numbers::pi * f / 48000.0);
        EXPECT_NEAR(onePoleCoefficient(static_cast<float>(f), 48000.0f), exact, 0.02 * exact) << f;
    }
    EXPECT_EQ(highCutCoefficient(0.995f, 1000.0f, 48000.0f), 1.0f);
    // At 0.5 the first-order coefficient k is near zero and the low gain is half. At 0.1 the low
    // and high gains must sum to 1 with a positive k.
    const BilinearFirstOrder half = bilinearFirstOrder(0.5f);
    EXPECT_NEAR(half.k, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(half.lowGain, 0.5f);
    const BilinearFirstOrder low = bilinearFirstOrder(0.1f);
    EXPECT_FLOAT_EQ(low.lowGain + low.highGain, 1.0f);
    EXPECT_GT(low.k, 0.0f);
}

// A bare family member to reach the base's own operations.
class Probe : public EffectModule {
public:
    using EffectModule::EffectModule;
    using EffectModule::bindParameterTable;
    using EffectModule::nextRandom;
    using EffectModule::scanOutputTail;
    using EffectModule::setRowType;
    using EffectModule::silenceGate;
    // Exposes tailCountdown so the tests can watch it reload and run down.
    int32_t countdown() const { return tailCountdown; }
};

const zpParameterTypeOnOff kOther;
// Both rows share one static table with a null type, so any per-instance change must not write
// into it.
const ParameterInfo kRows[] = {{0, "A", 0, 0.5f, "A", nullptr, "", 0, nullptr},
                               {1, "B", 0, 0.0f, "B", nullptr, "", 0, nullptr}};

// Changing a row's type on one instance is visible only through that instance; the other instance
// and the static table still see null.
TEST(EffectModule, RowTypeChangesStayWithTheInstance) {
    Probe a(nullptr, nullptr), b(nullptr, nullptr);
    a.bindParameterTable(kRows, 2, 2);
    b.bindParameterTable(kRows, 2, 2);
    a.setRowType(1, &kOther);
    EXPECT_EQ(a.getParameterInfo(1)->type, &kOther);
    EXPECT_EQ(b.getParameterInfo(1)->type, nullptr);
    EXPECT_EQ(kRows[1].type, nullptr);
}

// Unseeded instances may agree on fewer than 4 of 16 draws. After the same seed both produce
// identical sequences within 0..32767.
TEST(EffectModule, RandomSourcesDifferPerInstanceAndRepeatWithASeed) {
    Probe a(nullptr, nullptr), b(nullptr, nullptr);
    int same = 0;
    for (int i = 0; i < 16; ++i) same += a.nextRandom() == b.nextRandom();
    EXPECT_LT(same, 4);
    a.seedRandom(42);
    b.seedRandom(42);
    for (int i = 0; i < 16; ++i) {
        const int v = a.nextRandom();
        EXPECT_EQ(v, b.nextRandom());
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 32767);
    }
}

// The tail is 200 samples at 1000 Hz and the block is 100. A non-silent block reloads the
// countdown. Two silent blocks spend it while keeping OutputSilent cleared, and only the third
// reports silence.
TEST(EffectModule, SilenceGateVariantsAndOutputScan) {
    zpStreamInfo info;
    float rate = 1000.0f;
    int32_t block = 100;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    Probe m(nullptr, &info);
    m.prepare(&info);  // tail 0.2 s = 200 samples
    uint32_t flags = 0;
    EXPECT_FALSE(m.silenceGate(&flags, 100));
    EXPECT_EQ(m.countdown(), 200);
    for (int i = 0; i < 2; ++i) {
        flags = BlockFlags::InputSilent | BlockFlags::OutputSilent;
        EXPECT_FALSE(m.silenceGate(&flags, 100));
        EXPECT_FALSE(flags & BlockFlags::OutputSilent);
    }
    flags = BlockFlags::InputSilent;
    EXPECT_TRUE(m.silenceGate(&flags, 100));
    EXPECT_TRUE(flags & BlockFlags::OutputSilent);
    flags = BlockFlags::InputSilent;
    // Once the tail is spent, the extra arguments make the gate return false, and the InFlight
    // choice decides whether OutputSilent is cleared or kept.
    EXPECT_FALSE(m.silenceGate(&flags, 100, true, EffectModule::InFlight::ClearSilent));
    EXPECT_FALSE(flags & BlockFlags::OutputSilent);
    flags = BlockFlags::InputSilent;
    EXPECT_FALSE(m.silenceGate(&flags, 100, true, EffectModule::InFlight::KeepSilent));
    EXPECT_TRUE(flags & BlockFlags::OutputSilent);

    // A ringing output reloads the countdown; a quiet one, or sound in, does not.
    float quiet[4] = {1e-7f, -1e-7f, 0, 0};
    float loud[4] = {0, 0, -2e-6f, 0};
    float* outs[2] = {quiet, nullptr};
    m.scanOutputTail(outs, 0, 4, true);
    EXPECT_LE(m.countdown(), 0);
    outs[1] = loud;
    m.scanOutputTail(outs, 0, 4, false);
    EXPECT_LE(m.countdown(), 0);
    m.scanOutputTail(outs, 0, 4, true);
    EXPECT_EQ(m.countdown(), 200);
}

} // namespace

// DiffuserDelay and DiffusorDelayMKII on rendered audio: tap times at a
// tempo, synced times halved into the line, the line's size, the fade to
// dry that clears the line on a time change, the free time of the second
// version and its first change, and its balance.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "modules/effects/delays/DiffusingDelay.h"
#include "tests/modules/effects/delays/DelayTestSupport.h"

namespace diffusing_delay_tests {
namespace {

using namespace rux::test;
using namespace rux::test::delays;
using Rux::Vy::DiffusingDelay;

// The rows of the two tables.
struct Rows {
    const char* name;
    int32_t mix, delay, feedback, diffusion;
};
const Rows kRows[] = {{"DiffuserDelay", 0, 1, 2, 4}, {"DiffusorDelayMKII", 0, 2, 3, 8}};
constexpr int32_t kMk2Sync = 1;
constexpr int32_t kMk2Pan = 6;

const float kRates[] = {44100.0f, 48000.0f};

// The bar-fraction entry i of 17 as a normalised value.
float entry(int32_t i) { return static_cast<float>(i) / 16.0f; }

std::unique_ptr<EffectRig> diffusingRig(const Rows& rows, float rate, double tempo, float delay, float diffusion) {
    auto rig = std::make_unique<EffectRig>(createFunction(rows.name), rate, 512, tempo);
    rig->module->setParameter(rows.mix, 1.0f);
    rig->module->setParameter(rows.delay, delay);
    rig->module->setParameter(rows.diffusion, diffusion);
    rig->prepare();
    return rig;
}

TEST(DiffusingDelay, QuarterNoteTapsSpreadByTheDiffusion) {
    for (const Rows& rows : kRows) {
        for (float rate : kRates) {
            SCOPED_TRACE(testing::Message() << rows.name << " " << rate << " Hz");
            // 120 BPM, "1/4": half a second; Diffusion 0.4 spreads the taps by
            // (int)(0.16 x rate x 0.04) to either side.
            const auto owner = diffusingRig(rows, rate, 120.0, entry(10), 0.4f);
            auto& delay = moduleOf<DiffusingDelay>(*owner);
            const auto half = static_cast<int32_t>(0.5f * rate);
            const auto spread = static_cast<int32_t>(0.16f * rate * 0.04f);
            EXPECT_EQ(delay.tapA(), half - spread);
            EXPECT_EQ(delay.tapB(), half + spread);
            if (rate == 44100.0f) {
                EXPECT_EQ(delay.tapA(), 21768);
                EXPECT_EQ(delay.tapB(), 22332);
            }
            // Without diffusion both taps read half a second back, and the
            // echo of an impulse is heard there on both sides (the four
            // sections of one sample each smear it over a few samples).
            const auto plain = diffusingRig(rows, rate, 120.0, entry(10), 0.0f);
            EXPECT_EQ(moduleOf<DiffusingDelay>(*plain).tapA(), half);
            EXPECT_EQ(moduleOf<DiffusingDelay>(*plain).tapB(), half);
            settle(*plain);
            const StereoSignal out = plain->render(impulseSignal(static_cast<size_t>(0.7f * rate)));
            for (const auto& side : {out.left, out.right}) {
                EXPECT_GE(firstAbove(side), half - 4);
                EXPECT_LE(firstAbove(side), half);
                EXPECT_GE(peakFrame(side, 0, side.size()), static_cast<size_t>(half));
                EXPECT_LE(peakFrame(side, 0, side.size()), static_cast<size_t>(half + 12));
            }
        }
    }
}

TEST(DiffusingDelay, FourQuartersAtSixtyBpmAreHalvedUntilOneAndAHalfTimesFit) {
    for (const Rows& rows : kRows) {
        for (float rate : kRates) {
            SCOPED_TRACE(testing::Message() << rows.name << " " << rate << " Hz");
            // "4/4" at 60 BPM is 4 s; the line holds 1.51 s: 1 s remains.
            const auto owner = diffusingRig(rows, rate, 60.0, 1.0f, 0.0f);
            EXPECT_EQ(rowText(*owner->module, rows.delay), "4/4");
            EXPECT_EQ(moduleOf<DiffusingDelay>(*owner).tapA(), static_cast<int32_t>(rate));
        }
    }
}

TEST(DiffusingDelay, TheLineHoldsOnePointFiveOneSecondsAndAHundredFloats) {
    for (const Rows& rows : kRows) {
        SCOPED_TRACE(rows.name);
        EffectRig rig(createFunction(rows.name), 48000.0f, 512);
        rig.prepare();
        EXPECT_EQ(moduleOf<DiffusingDelay>(rig).bufferFloats(), 72580);
        rig.prepare(44100.0f, 512);
        EXPECT_EQ(moduleOf<DiffusingDelay>(rig).lineLength(), 66591);
    }
}

// A time change fades to the dry signal, clears the line and fades back in:
// the echoes of the old time are gone, and the output never steps further
// than the signals it blends.
TEST(DiffusingDelay, ADelayChangeFadesToDryClearsTheLineAndFadesBackIn) {
    for (const Rows& rows : kRows) {
        for (float rate : kRates) {
            SCOPED_TRACE(testing::Message() << rows.name << " " << rate << " Hz");
            {
                const auto owner = diffusingRig(rows, rate, 120.0, entry(10), 0.4f);
                EffectRig& rig = *owner;
                settle(rig);
                rig.render(impulseSignal(512));
                rig.module->setParameter(rows.delay, entry(7));  // "1/8"
                const StereoSignal out = rig.render(StereoSignal(static_cast<size_t>(1.5f * rate)));
                EXPECT_LT(peakWithin(out.left, 0, out.size()), 1e-4f);
                EXPECT_LT(peakWithin(out.right, 0, out.size()), 1e-4f);
            }
            const auto owner = diffusingRig(rows, rate, 120.0, entry(7), 0.4f);
            EffectRig& rig = *owner;
            const double hz = 330.0;
            const StereoSignal input = sineSignal(static_cast<size_t>(2.0f * rate), rate, hz, 0.25f);
            const auto change = static_cast<size_t>(rate) / 512 * 512;
            const StereoSignal out = rig.render(input, 0, nullptr, [&](size_t position) {
                if (position == change) rig.module->setParameter(rows.delay, entry(9));
            });
            const double steady = maxSampleStep(std::span(out.left).subspan(change - 4096, 4096));
            const double own = 2.0 * std::numbers::pi * hz / rate * 0.25;
            // The fade out and back in (rate / 32 samples each, then the line
            // stays empty until the new echoes arrive). The fade moves by
            // 32 / rate a sample between the echo and the input, which adds
            // at most that much of their distance.
            const auto fade = static_cast<size_t>(rate / 32.0f);
            const double across = maxSampleStep(std::span(out.left).subspan(change, 2 * fade + 1024));
            const double wetPeak = peakWithin(out.left, change - 4096, change);
            EXPECT_LT(across, std::max(steady, own) + 32.0 / rate * (wetPeak + 0.25));
            // Between the fade-out and the fade-in only the dry input is heard.
            EXPECT_NEAR(out.left[change + fade], input.left[change + fade], 0.01f);
        }
    }
}

TEST(DiffusorDelayMKII, FreeTimeAndItsFirstChangeApplyTheirOwnValues) {
    for (float rate : kRates) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("DiffusorDelayMKII"), rate, 512);
        rig.module->setParameter(kMk2Sync, 0.0f);
        rig.module->setParameter(kRows[1].diffusion, 0.0f);
        rig.prepare();
        auto& delay = moduleOf<DiffusingDelay>(rig);
        // 1 + 999 x 0.4^2 = 160.84 ms.
        EXPECT_EQ(rowText(*rig.module, kRows[1].delay), "161");
        EXPECT_EQ(delay.tapA(), static_cast<int32_t>(160.84f * 0.001f * rate));
        // The new value is the one applied, not the one stored before it.
        rig.module->setParameter(kRows[1].delay, 0.5f);
        EXPECT_EQ(delay.tapA(), static_cast<int32_t>(250.75f * 0.001f * rate));
        rig.module->setParameter(kRows[1].delay, 0.3f);
        EXPECT_EQ(delay.tapA(), static_cast<int32_t>(90.91f * 0.001f * rate));
    }
}

TEST(DiffusorDelayMKII, PanAtOneSilencesTheLeftWetPart) {
    for (float rate : kRates) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("DiffusorDelayMKII"), rate, 512);
        rig.module->setParameter(kRows[1].mix, 1.0f);  // wet only
        rig.module->setParameter(kMk2Pan, 1.0f);
        rig.prepare();
        const StereoSignal out = rig.render(noiseSignal(static_cast<size_t>(rate), 0.5f, 2));
        EXPECT_EQ(peakWithin(out.left, 0, out.size()), 0.0f);
        EXPECT_GT(peakWithin(out.right, 0, out.size()), 0.1f);
    }
}

} // namespace
} // namespace diffusing_delay_tests

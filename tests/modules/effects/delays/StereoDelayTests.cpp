// Delay and DynamicDelay on rendered audio at 44.1 and 48 kHz: default free
// and synced times, the ratio, equal decay per second in Stereo mode, Cross
// mode's alternating sides, a synced time halved into the line, the
// envelope's neutral middle and its default ducking, and "PTCC".

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/delays/Delay.h"
#include "modules/effects/delays/DynamicDelay.h"
#include "tests/modules/effects/delays/DelayTestSupport.h"

namespace stereo_delay_tests {
namespace {

using namespace rux::test;
using namespace rux::test::delays;
using Rux::Vy::SyncedStereoDelay;

// Parameter rows passed to setParameter. The first eight share their numbers in Delay and
// DynamicDelay, so one loop can drive either module by name.
enum StereoDelayRow : int32_t { kMode = 0, kSync, kTime, kFeedback, kRatio, kWidth, kLowCut, kHighCut };
// The Mix row is 8 in Delay but 11 in DynamicDelay, and DynamicDelay uses 8 for its feedback
// envelope. A row number therefore means something only together with the module's name.
constexpr int32_t kDelayMixRow = 8;
constexpr int32_t kDynamicMixRow = 11;
constexpr int32_t kEnvFbkRow = 8;
constexpr int32_t kEnvMixRow = 9;

const float kStereoDelayRates[] = {44100.0f, 48000.0f};
const char* const kStereoDelayNames[] = {"Delay", "DynamicDelay"};

// Any name other than "Delay" gets the DynamicDelay row.
int32_t stereoDelayMixRow(const char* name) { return std::strcmp(name, "Delay") == 0 ? kDelayMixRow : kDynamicMixRow; }

// Wet only; the dynamic delay's envelope neutral unless told otherwise.
std::unique_ptr<EffectRig> stereoDelayRig(const char* name, float rate, double tempo = 120.0) {
    auto rig = std::make_unique<EffectRig>(createFunction(name), rate, 512, tempo);
    // With Mix at 1, the first sample that firstAbove finds is the echo and not the impulse at
    // frame 0.
    rig->module->setParameter(stereoDelayMixRow(name), 1.0f);
    if (std::strcmp(name, "DynamicDelay") == 0) {
        // The middle of both envelope rows matches the plain Delay sample for sample, as
        // EnvelopeRowsAtTheMiddleMatchTheDelay checks.
        rig->module->setParameter(kEnvFbkRow, 0.5f);
        rig->module->setParameter(kEnvMixRow, 0.5f);
    }
    return rig;
}

// Two modules, two rates and sync off and on make eight cases. All of them keep the stored default
// Time and change only its reading.
TEST(StereoDelay, DefaultTimesAreFiveHundredMillisecondsFreeAndAQuarterNoteSynced) {
    for (const char* name : kStereoDelayNames) {
        for (float rate : kStereoDelayRates) {
            for (bool synced : {false, true}) {
                SCOPED_TRACE(testing::Message() << name << " " << rate << " Hz, synced " << synced);
                const auto owner = stereoDelayRig(name, rate);
                EffectRig& rig = *owner;
                // Sync is set before prepare, so the line length and the row text come from the
                // chosen mode.
                rig.module->setParameter(kSync, synced ? 1.0f : 0.0f);
                rig.prepare();
                EXPECT_EQ(rowText(*rig.module, kTime), synced ? "4" : "500");
                settle(rig);
                // 0.6 s of input leaves room after an echo near 0.5 s.
                const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(0.6f * rate)));
                // 1 + 3999 x 0.3532^2 = 499.9 ms; a quarter note at 120 BPM is 0.5 s.
                const double expected = synced ? 0.5 * rate : std::floor(0.4999 * rate);
                // The window of two frames covers the free length rounding down. At 44.1 kHz,
                // 0.4999 x 44100 = 22045.6 gives 22045, while synced it is 22050.
                EXPECT_NEAR(firstAbove(out.left), expected, 2.0);
                EXPECT_NEAR(firstAbove(out.right), expected, 2.0);
            }
        }
    }
}

TEST(StereoDelay, RatioZeroHalvesTheLeftTimeAndOneTheRight) {
    for (const char* name : kStereoDelayNames) {
        for (float rate : kStereoDelayRates) {
            for (float ratio : {0.0f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << name << " " << rate << " Hz, ratio " << ratio);
                const auto owner = stereoDelayRig(name, rate);
                EffectRig& rig = *owner;
                // 0.5 is the middle of the Mode row. Cross is 1 and the default test below leaves
                // Mode unset.
                rig.module->setParameter(kMode, 0.5f);  // Stereo
                rig.module->setParameter(kRatio, ratio);
                rig.prepare();
                settle(rig);
                const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(0.6f * rate)));
                // A quarter is 22050 frames at 44.1 kHz (half: 11025) and 24000 frames at 48 kHz
                // (half: 12000). Exact equality means the halved side is this integer divided by
                // two.
                const auto quarter = static_cast<long>(0.5f * rate);
                EXPECT_EQ(firstAbove(out.left), ratio == 0.0f ? quarter / 2 : quarter);
                EXPECT_EQ(firstAbove(out.right), ratio == 0.0f ? quarter : quarter / 2);
            }
        }
    }
}

// Ratio 0 in Stereo: the left side repeats twice as often with the feedback
// 0.475^0.5 = 0.689 against the right side's 0.475, so both echo trains fall
// by the same decibels per second.
TEST(StereoDelay, StereoFeedbacksLoseTheSameLevelPerSecondOnBothSides) {
    for (const char* name : kStereoDelayNames) {
        for (float rate : kStereoDelayRates) {
            SCOPED_TRACE(testing::Message() << name << " " << rate << " Hz");
            const auto owner = stereoDelayRig(name, rate);
            EffectRig& rig = *owner;
            rig.module->setParameter(kMode, 0.5f);
            rig.module->setParameter(kRatio, 0.0f);
            // At 120 BPM a quarter is 0.5 s and a sixteenth 0.125 s. Right echoes land every 8268
            // frames at 44.1 kHz.
            rig.module->setParameter(kTime, 2.0f / 16.0f);  // "16D": 0.1875 s at 120 BPM
            rig.prepare();
            auto& delay = moduleOf<SyncedStereoDelay>(rig);
            // Right side: 20 log10(0.475) = -6.47 dB every 0.1875 s, about -34.5 dB/s. Left side:
            // half of that every 0.09375 s, the same rate.
            EXPECT_NEAR(delay.rightFeedback(), 0.475f, 1e-6f);
            EXPECT_NEAR(delay.leftFeedback(), std::sqrt(0.475f), 1e-5f);
            settle(rig);
            // 2.5 s gives about 13 right echoes and 26 left ones to fit.
            const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(2.5f * rate)));
            // Least-squares slope of the echo peaks (dB against seconds).
            auto slope = [&](const std::vector<float>& x, int32_t time) {
                double st = 0, sy = 0, stt = 0, sty = 0;
                int n = 0;
                // k starts at 1 to skip the dry impulse, which is absent at Mix 1 anyway. The
                // bound keeps the window end k x time + 4 inside the buffer.
                for (int k = 1; k * time < static_cast<int32_t>(x.size()) - 8; ++k) {
                    const double t = static_cast<double>(k * time) / rate;
                    // A window of four frames each side allows for the echo landing a frame or two
                    // off its nominal position.
                    const double y = amplitudeToDb(peakWithin(x, static_cast<size_t>(k * time - 4),
                                                              static_cast<size_t>(k * time + 4)));
                    st += t;
                    sy += y;
                    stt += t * t;
                    sty += t * y;
                    ++n;
                }
                // This is the closed-form least-squares slope. It needs at least two distinct
                // times, which the echo counts above give.
                return (n * sty - st * sy) / (n * stt - st * st);
            };
            const double left = slope(out.left, delay.leftTime());
            const double right = slope(out.right, delay.rightTime());
            // The expected slope is about -34.5 dB/s, within 1 dB/s, and the two sides must agree
            // within 0.5 dB/s.
            EXPECT_NEAR(left, 20.0 * std::log10(0.475) / (0.1875), 1.0);
            EXPECT_NEAR(left, right, 0.5);
        }
    }
}

TEST(StereoDelay, CrossModeSendsALeftImpulseToTheRightThenBackToTheLeft) {
    for (const char* name : kStereoDelayNames) {
        for (float rate : kStereoDelayRates) {
            SCOPED_TRACE(testing::Message() << name << " " << rate << " Hz");
            const auto owner = stereoDelayRig(name, rate);
            EffectRig& rig = *owner;
            rig.module->setParameter(kMode, 1.0f);          // Cross
            rig.module->setParameter(kTime, 2.0f / 16.0f);  // 0.1875 s
            rig.prepare();
            settle(rig);
            // Impulse amplitudes 1 and 0 feed only one side, so anything on the other side has
            // crossed over.
            const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(1.0f * rate), 1.0f, 0.0f));
            // 8268 frames at 44.1 kHz and 9000 at 48 kHz. The fourth pass, at 0.75 s, still falls
            // inside the 1 s render.
            const auto t = static_cast<size_t>(0.1875f * rate);
            for (size_t k = 1; k <= 4; ++k) {
                SCOPED_TRACE(k);
                const float left = peakWithin(out.left, k * t - 2, k * t + 2);
                const float right = peakWithin(out.right, k * t - 2, k * t + 2);
                // Odd passes on the right, even ones on the left.
                EXPECT_GT(k % 2 ? right : left, 0.05f);
                // The silent side must stay 34 dB below the 0.05 floor demanded of the live side.
                EXPECT_LT(k % 2 ? left : right, 1e-3f);
            }
        }
    }
}

TEST(StereoDelay, EightQuartersAtSixtyBpmAreHalvedToFourSeconds) {
    for (const char* name : kStereoDelayNames) {
        for (float rate : kStereoDelayRates) {
            SCOPED_TRACE(testing::Message() << name << " " << rate << " Hz");
            // At 60 BPM a quarter lasts 1 s.
            const auto owner = stereoDelayRig(name, rate, 60.0);
            EffectRig& rig = *owner;
            // Time 1 is the top of the row, read as "8/4" below: 8 s, which the line holds as 4 s.
            rig.module->setParameter(kTime, 1.0f);
            rig.prepare();
            EXPECT_EQ(rowText(*rig.module, kTime), "8/4");
            settle(rig);
            const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(4.1f * rate)));
            // The equality is exact, 176400 frames at 44.1 kHz, and the 4.1 s render just covers
            // it.
            EXPECT_EQ(firstAbove(out.left), static_cast<long>(4.0f * rate));
        }
    }
}

TEST(DynamicDelay, EnvelopeRowsAtTheMiddleMatchTheDelay) {
    for (float rate : kStereoDelayRates) {
        for (float mode : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << mode);
            EffectRig plain(createFunction("Delay"), rate, 512);
            EffectRig dynamic(createFunction("DynamicDelay"), rate, 512);
            for (EffectRig* rig : {&plain, &dynamic}) {
                rig->module->setParameter(kMode, mode);
                // Time, Feedback, Ratio and Width are set away from their defaults, so agreement
                // cannot come from both sides sharing defaults.
                rig->module->setParameter(kTime, 0.2f);
                rig->module->setParameter(kFeedback, 0.8f);
                rig->module->setParameter(kRatio, 0.3f);
                rig->module->setParameter(kWidth, 0.6f);
            }
            plain.module->setParameter(kDelayMixRow, 0.7f);
            dynamic.module->setParameter(kDynamicMixRow, 0.7f);
            dynamic.module->setParameter(kEnvFbkRow, 0.5f);
            dynamic.module->setParameter(kEnvMixRow, 0.5f);
            plain.prepare();
            dynamic.prepare();
            // The same noise buffer goes to both rigs, so any difference comes from the modules.
            const StereoSignal input = noiseSignal(static_cast<size_t>(rate), 0.5f, 3);
            const StereoSignal a = plain.render(input);
            const StereoSignal b = dynamic.render(input);
            float largest = 0.0f;
            for (size_t i = 0; i < a.size(); ++i)
                largest = std::max({largest, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i])});
            // A bound of 1e-6 asks for the same output, not merely a similar one.
            EXPECT_LT(largest, 1e-6f);
        }
    }
}

// Defaults: the mix scale 1 - 10 e2 closes the wet path while the input's
// envelope is above 0.1; when the input stops the echoes come back.
TEST(DynamicDelay, DefaultEnvelopeSilencesTheWetPathWhileTheInputIsLoud) {
    for (float rate : kStereoDelayRates) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("DynamicDelay"), rate, 512);
        // Free time from 0.3: 1 + 3999 x 0.09 = 360.9 ms, the "361 ms" beside the Time row.
        rig.module->setParameter(kSync, 0.0f);
        rig.module->setParameter(kTime, 0.3f);  // 361 ms
        rig.prepare();
        const auto second = static_cast<size_t>(rate);
        StereoSignal input = noiseSignal(3 * second, 0.5f, 5);
        // The input falls silent from 2 s, so the last second tests the envelope releasing.
        std::fill(input.left.begin() + static_cast<long>(2 * second), input.left.end(), 0.0f);
        std::fill(input.right.begin() + static_cast<long>(2 * second), input.right.end(), 0.0f);
        const StereoSignal out = rig.render(input);
        // Mix 0.5: dry 0.75. From 0.2 s on only the dry path is heard.
        float wet = 0.0f;
        // The window starts at 0.2 s, giving the envelope time to rise. The first echo, at 361 ms,
        // falls well inside it.
        for (size_t i = second / 5; i < 2 * second; ++i)
            wet = std::max({wet, std::fabs(out.left[i] - 0.75f * input.left[i]),
                            std::fabs(out.right[i] - 0.75f * input.right[i])});
        EXPECT_LT(wet, 1e-6f);
        // After the input stops the echoes return.
        EXPECT_GT(peakWithin(out.left, 2 * second, 3 * second), 0.01f);
    }
}

// A change between two settings that both keep the echoes out must not let
// them through: one closes the wet path (or the loop) by its envelope law,
// the other by Mix (or Feedback) at 0. The input stops at the change and the
// envelope, at its slowest, stays high, so both settings held stay silent
// after it (after the last echo, for the loop).
TEST(DynamicDelay, AChangeBetweenSettingsThatBothCloseThePathKeepsItClosed) {
    // Row 10 at 1 is the slowest envelope, so the level stays high across the change.
    constexpr int32_t kEnvRateRow = 10;
    struct Case {
        const char* what;
        std::vector<RowMove> from, to;
        double after;  // the window starts this many delay times after the change
    };
    const Case cases[] = {
        {"wet closed by Env > Mix, then by Mix",
         {{0, kDynamicMixRow, 1.0f}, {0, kEnvMixRow, 0.0f}, {0, kFeedback, 0.5f}},
         {{0, kDynamicMixRow, 0.0f}, {0, kEnvMixRow, 1.0f}, {0, kFeedback, 0.5f}},
         0.0},
        {"loop closed by Env > Fbk, then by Feedback",
         {{0, kFeedback, 1.0f}, {0, kEnvFbkRow, 0.0f}, {0, kDynamicMixRow, 1.0f}, {0, kEnvMixRow, 0.5f}},
         {{0, kFeedback, 0.0f}, {0, kEnvFbkRow, 1.0f}, {0, kDynamicMixRow, 1.0f}, {0, kEnvMixRow, 0.5f}},
         1.2},
    };
    const RenderPace pace{48000.0f, 64};
    // The change and the input's end both fall at frame 24000, 0.5 s at 48 kHz.
    const auto change = static_cast<size_t>(0.5 * pace.rate);
    // 0.8 s of a 997 Hz sine at amplitude 0.5, the last 0.3 s of it zeroed below.
    StereoSignal input = sineSignal(change + static_cast<size_t>(0.3 * pace.rate), pace.rate, 997.0, 0.5f);
    std::fill(input.left.begin() + static_cast<long>(change), input.left.end(), 0.0f);
    std::fill(input.right.begin() + static_cast<long>(change), input.right.end(), 0.0f);
    for (const Case& c : cases) {
        for (float mode : {0.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << c.what << ", mode " << mode);
            // 1 + 3999 x 0.1^2 = 41 ms, free.
            std::vector<RowMove> from = {{0, kMode, mode}, {0, kSync, 0.0f}, {0, kTime, 0.1f}, {0, kEnvRateRow, 1.0f}};
            // The copy is taken before either list gets its case rows, so both share only the
            // mode, sync, time and rate rows.
            std::vector<RowMove> to = from;
            from.insert(from.end(), c.from.begin(), c.from.end());
            to.insert(to.end(), c.to.begin(), c.to.end());
            std::vector<RowMove> moves = to;
            // Every row of the target setting is stamped at the change frame and replayed on top
            // of the starting one.
            for (RowMove& m : moves) m.frame = change;
            const auto create = createFunction("DynamicDelay");
            // For the loop case: 1.2 x 0.041 x 48000 = 2361 frames, so the window starts at 26361,
            // just past the one echo that Feedback 0 still lets through.
            const size_t start = change + static_cast<size_t>(c.after * 0.041 * pace.rate);
            const auto peak = [&](const StereoSignal& s) {
                return std::max(peakWithin(s.left, start, s.size()), peakWithin(s.right, start, s.size()));
            };
            // held is the louder of the two settings kept unchanged from the start.
            const float held = std::max(peak(renderMoves(create, pace, input, from, {})),
                                        peak(renderMoves(create, pace, input, to, {})));
            EXPECT_LT(held, 0.01f);
            // Switching may add at most 0.01 to what either held setting lets through.
            EXPECT_LT(peak(renderMoves(create, pace, input, from, moves)), held + 0.01f);
        }
    }
}

// Records each notification's row index and value in arrival order.
struct PtccObserver : zpObserver {
    void notify(rux::Node*, int32_t, int32_t index, float value, void*, int32_t) override {
        seen.emplace_back(index, value);
    }
    std::vector<std::pair<int32_t, float>> seen;
};

TEST(DynamicDelay, PtccLeavesTempoSyncAndTellsTheObservers) {
    EffectRig rig(createFunction("DynamicDelay"), 44100.0f, 512);
    rig.prepare();
    auto& delay = moduleOf<SyncedStereoDelay>(rig);
    ASSERT_TRUE(delay.synced());
    // 22050 frames is 0.5 s at 44.1 kHz, the synced default quarter.
    EXPECT_EQ(delay.leftTime(), 22050);
    auto* observer = new PtccObserver;
    rig.module->setObserver(observer);
    // "PTCC" takes no payload and is accepted.
    EXPECT_TRUE(rig.module->setData(rux::fourCC("PTCC"), nullptr, 0));
    EXPECT_FALSE(delay.synced());
    // The Sync row itself reads 0 afterwards, not only the module's internal flag.
    EXPECT_EQ(rig.module->getParameter(kSync), 0.0f);
    ASSERT_FALSE(observer->seen.empty());
    // The first notification is the Sync row going to 0.
    EXPECT_EQ(observer->seen.front(), std::make_pair(int32_t{kSync}, 0.0f));
    // The free time of the stored Time value: 499.9 ms.
    EXPECT_NEAR(delay.leftTime(), 0.4999 * 44100.0, 2.0);
    EXPECT_EQ(rowText(*rig.module, kTime), "500");
    // The same call with "Vyzz", which TapeDelay accepts, returns false here.
    EXPECT_FALSE(rig.module->setData(rux::fourCC("Vyzz"), nullptr, 0));
}

} // namespace
} // namespace stereo_delay_tests

// FinalDelay on rendered audio at 44.1 and 48 kHz: ping-pong and ratio tap
// arrivals, the synced time halved into the line, the mix law, the line
// cleared by controller 120, the limited feedback loop, crossfaded time and
// tempo changes, and the tail kept alive by its echoes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "modules/effects/delays/FinalDelay.h"
#include "tests/modules/effects/delays/DelayTestSupport.h"

namespace final_delay_tests {
namespace {

using namespace rux::test;
using namespace rux::test::delays;
using Rux::Vy::FinalDelay;

enum FinalDelayRow : int32_t { kRatio = 0, kSync, kTime, kFeedback, kDamp, kReso, kResoFreq, kLowCut, kWidth, kMix };

const float kFinalDelayRates[] = {44100.0f, 48000.0f};

// A free Time of about 100 ms.
const float kFinalDelayTime100ms = std::sqrt(99.0f / 3999.0f);

std::unique_ptr<EffectRig> finalDelayRig(float rate, float ratio, float mix = 1.0f) {
    auto rig = std::make_unique<EffectRig>(createFunction("FinalDelay"), rate, 512);
    rig->module->setParameter(kSync, 0.0f);
    rig->module->setParameter(kTime, kFinalDelayTime100ms);
    rig->module->setParameter(kRatio, ratio);
    rig->module->setParameter(kMix, mix);
    rig->prepare();
    settle(*rig);
    return rig;
}

TEST(FinalDelay, PingPongAndRatioTapsArriveAtTheirLengths) {
    struct Case {
        float ratio;
        float leftIn, rightIn;
        // Expected first arrivals on each output from the delay a (frames).
        long (*left)(float a);
        long (*right)(float a);
    };
    const Case cases[] = {
        // Ping-pong: a left impulse crosses to the right after q - 1 frames and
        // comes back to the left after 2q - 1 (q = a at the centre).
        {0.5f, 1.0f, 0.0f, [](float a) { return 2 * static_cast<long>(a) - 1; },
         [](float a) { return static_cast<long>(a) - 1; }},
        // Within 0.01 of the centre it stays a ping-pong delay.
        {0.505f, 1.0f, 0.0f, [](float a) { return 2 * static_cast<long>(a) - 1; },
         [](float a) { return static_cast<long>(a) - 1; }},
        // Off centre: two taps, the shorter side (r + 0.5) a or (1.5 - r) a.
        {0.25f, 1.0f, 1.0f, [](float a) { return static_cast<long>((0.25 * 1.010101 + 0.5) * a); },
         [](float a) { return static_cast<long>(a); }},
        {0.75f, 1.0f, 1.0f, [](float a) { return static_cast<long>(a); },
         [](float a) { return static_cast<long>((1.5 - (1.0 - 0.25 * 1.010101)) * a); }},
    };
    for (float rate : kFinalDelayRates) {
        const float a = (1.0f + 3999.0f * kFinalDelayTime100ms * kFinalDelayTime100ms) * 0.001f * rate;
        ASSERT_NEAR(a, 0.1f * rate, 1.0f);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, ratio " << c.ratio);
            const std::unique_ptr<EffectRig> owner = finalDelayRig(rate, c.ratio);
            EffectRig& rig = *owner;
            const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(0.35f * rate), c.leftIn, c.rightIn));
            EXPECT_NEAR(firstAbove(out.left), c.left(a), 1);
            EXPECT_NEAR(firstAbove(out.right), c.right(a), 1);
            // The exact frames, from the offsets the module computed.
            auto& delay = moduleOf<FinalDelay>(rig);
            const long q = (delay.targetRightOffset() + 1) / 2;
            if (c.ratio == 0.5f || c.ratio == 0.505f) {
                EXPECT_EQ(firstAbove(out.right), q - 1);
                EXPECT_EQ(firstAbove(out.left), 2 * q - 1);
            } else {
                EXPECT_EQ(firstAbove(out.left), delay.targetLeftOffset() / 2);
                EXPECT_EQ(firstAbove(out.right), q);
            }
        }
    }
}

TEST(FinalDelay, SyncedEightQuartersAtSixtyBpmPlayFourSeconds) {
    for (float rate : kFinalDelayRates) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("FinalDelay"), rate, 512, 60.0);
        rig.module->setParameter(kTime, 1.0f);  // "8/4": 16 eighth notes, 8 s
        rig.module->setParameter(kMix, 1.0f);
        rig.prepare();
        EXPECT_EQ(rowText(*rig.module, kTime), "8/4");
        auto& delay = moduleOf<FinalDelay>(rig);
        const auto fourSeconds = static_cast<long>(4.0f * rate);
        EXPECT_EQ(delay.targetRightOffset(), 2 * fourSeconds - 1);
        settle(rig);
        const StereoSignal out = rig.render(impulseSignal(static_cast<size_t>(4.1f * rate), 1.0f, 0.0f));
        EXPECT_EQ(firstAbove(out.right), fourSeconds - 1);
    }
}

TEST(FinalDelay, MixZeroIsDryMixOneIsWetAndTheMiddleHasBothAtUnity) {
    for (float rate : kFinalDelayRates) {
        SCOPED_TRACE(rate);
        const StereoSignal input = impulseSignal(static_cast<size_t>(0.3f * rate), 1.0f, 0.0f);
        const StereoSignal outDry = finalDelayRig(rate, 0.5f, 0.0f)->render(input);
        const StereoSignal outHalf = finalDelayRig(rate, 0.5f, 0.5f)->render(input);
        const StereoSignal outWet = finalDelayRig(rate, 0.5f, 1.0f)->render(input);
        EXPECT_EQ(outDry.left, input.left);
        EXPECT_EQ(outDry.right, input.right);
        EXPECT_NEAR(outHalf.left[0], 1.0f, 1e-6f);
        EXPECT_LT(std::fabs(outWet.left[0]), 1e-6f);
        const auto echo = static_cast<size_t>(firstAbove(outWet.right));
        ASSERT_GT(echo, 0u);
        EXPECT_GT(outWet.right[echo], 0.5f);
        EXPECT_NEAR(outHalf.right[echo], outWet.right[echo], 1e-6f);
    }
}

TEST(FinalDelay, ControllerOneTwentyOnChannelOneOrDataElevenClearTheLine) {
    struct Case {
        const char* what;
        uint8_t status;  // 0: data id 11 instead
        bool clears;
    };
    const Case cases[] = {{"controller 120, channel 1", 0xB0, true},
                          {"controller 120, channel 2", 0xB1, false},
                          {"data id 11", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<EffectRig> owner = finalDelayRig(44100.0f, 0.5f);
        EffectRig& rig = *owner;
        rig.render(impulseSignal(2048, 1.0f, 0.0f));
        if (c.status) {
            const uint8_t message[3] = {c.status, 120, 0};
            EXPECT_TRUE(rig.module->midiEvent(message, 0, false));
        } else {
            EXPECT_TRUE(rig.module->setData(FinalDelay::kClearDataId, nullptr, 0));
        }
        // The echo (about 100 ms after the impulse) comes only from a line
        // that was not cleared.
        const StereoSignal out = rig.render(StereoSignal(44100));
        EXPECT_EQ(peakWithin(out.right, 0, out.size()) > 0.1f, !c.clears);
    }
}

TEST(FinalDelay, FullFeedbackWithFullResonanceKeepsTheFedBackPeakNearOne) {
    for (float rate : kFinalDelayRates) {
        SCOPED_TRACE(rate);
        EffectRig rig(createFunction("FinalDelay"), rate, 512);
        rig.module->setParameter(kSync, 0.0f);
        rig.module->setParameter(kTime, 0.1f);
        rig.module->setParameter(kFeedback, 1.0f);
        rig.module->setParameter(kReso, 1.0f);      // +12 dB peak
        rig.module->setParameter(kResoFreq, 0.5f);  // at 1 kHz
        rig.module->setParameter(kMix, 1.0f);
        rig.prepare();
        StereoSignal input = sineSignal(static_cast<size_t>(3.0f * rate), rate, 1000.0, 0.5f);
        std::fill(input.left.begin() + static_cast<long>(rate), input.left.end(), 0.0f);
        std::fill(input.right.begin() + static_cast<long>(rate), input.right.end(), 0.0f);
        const StereoSignal out = rig.render(input);
        ASSERT_TRUE(allFinite(out.left));
        ASSERT_TRUE(allFinite(out.right));
        const auto second = static_cast<size_t>(rate);
        // While the input plays, the limiter settles the peaked echoes at 1
        // (past the first echo, which the envelope meets from rest).
        EXPECT_LT(peakWithin(out.left, second / 5, second), 1.05f);
        EXPECT_LT(peakWithin(out.right, second / 5, second), 1.05f);
        // When the input stops the loop runs on its own, still at full level
        // at the end, and its peak stays below 1.1.
        EXPECT_GT(peakWithin(out.left, 5 * second / 2, out.size()), 0.5f);
        EXPECT_LT(peakWithin(out.left, second, out.size()), 1.1f);
        EXPECT_LT(peakWithin(out.right, second, out.size()), 1.1f);
    }
}

// A sine through the wet path: a free time change and, synced, a tempo
// change are crossfades whose output never steps further than the sine does.
TEST(FinalDelay, TimeAndTempoChangesCrossfadeWithoutAStep) {
    struct Case {
        const char* what;
        bool synced;
    };
    for (float rate : kFinalDelayRates) {
        for (const Case& c : {Case{"time", false}, Case{"tempo", true}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.what);
            EffectRig rig(createFunction("FinalDelay"), rate, 256);
            rig.module->setParameter(kSync, c.synced ? 1.0f : 0.0f);
            rig.module->setParameter(kTime, c.synced ? 6.0f / 19.0f : 0.2f);  // "8", or 161 ms
            rig.module->setParameter(kFeedback, 0.0f);
            rig.module->setParameter(kMix, 1.0f);
            rig.prepare();
            auto& delay = moduleOf<FinalDelay>(rig);
            const int32_t before = delay.targetRightOffset();
            const double hz = 220.0;
            const StereoSignal input = sineSignal(static_cast<size_t>(1.5f * rate), rate, hz, 0.5f);
            const auto change = static_cast<size_t>(0.8f * rate);
            const StereoSignal out = rig.render(input, 0, nullptr, [&](size_t position) {
                if (position != change / 256 * 256) return;
                if (c.synced) {
                    rig.setTempo(97.0);
                } else {
                    rig.module->setParameter(kTime, 0.23f);
                }
            });
            EXPECT_NE(delay.targetRightOffset(), before);
            // From 0.5 s on (the echoes sound), across the change.
            const double own = 2.0 * std::numbers::pi * hz / rate * 0.5;
            const auto from = static_cast<size_t>(0.5f * rate);
            EXPECT_LT(maxSampleStep(std::span(out.left).subspan(from)), 1.1 * own);
            EXPECT_LT(maxSampleStep(std::span(out.right).subspan(from)), 1.1 * own);
        }
    }
}

// From short synced taps with the damping closed, a preset's rows arrive
// one per block: Ratio as it is, then Time to 4 s, then the resonance up
// and the damping open. Ratio set to its value must not start a cross-fade
// between equal offsets that holds the Time change off: the short taps
// would go on playing through the opened damping and resonant peak up to
// the limiter near full scale, where both settings held are quiet.
TEST(FinalDelay, ARowSetToItsValueDoesNotHoldOffATimeChange) {
    const std::vector<RowMove> from = {{0, kRatio, 0.0f}, {0, kSync, 1.0f},    {0, kTime, 0.0f},     // "32"
                                       {0, kFeedback, 1.0f}, {0, kDamp, 0.0f},  {0, kReso, 0.33f},
                                       {0, kResoFreq, 1.0f}, {0, kWidth, 0.0f}, {0, kMix, 1.0f}};
    const size_t at = 9600;  // on a block start
    const std::vector<RowMove> moves = {{at, kRatio, 0.0f},
                                        {at + 64, kTime, 1.0f},
                                        {at + 128, kReso, 1.0f},
                                        {at + 192, kResoFreq, 0.63f},
                                        {at + 256, kDamp, 1.0f}};
    std::vector<RowMove> to = from;
    for (const RowMove& m : moves) to.push_back({0, m.row, m.value});
    const RenderPace pace{48000.0f, 64};
    const StereoSignal in = sineSignal(at + 4800, pace.rate, 997.0, 0.5f, 0.5);
    const StereoSignal moved = renderMoves(createFunction("FinalDelay"), pace, in, from, moves);
    const float held = std::max(signalPeak(renderMoves(createFunction("FinalDelay"), pace, in, from, {}), at),
                                signalPeak(renderMoves(createFunction("FinalDelay"), pace, in, to, {}), at));
    EXPECT_LT(held, 0.05f);
    EXPECT_LT(signalPeak(moved, at), 0.6f) << held << " held";
}

TEST(FinalDelay, SilentInputKeepsTheModuleAliveWhileEchoesSound) {
    EffectRig rig(createFunction("FinalDelay"), 44100.0f, 441);
    rig.module->setParameter(kSync, 0.0f);
    rig.module->setParameter(kTime, std::sqrt(49.0f / 3999.0f));  // 50 ms
    rig.module->setParameter(kFeedback, 0.9f);
    rig.module->setParameter(kMix, 1.0f);
    rig.prepare();
    settle(rig);
    rig.render(impulseSignal(441));
    std::vector<uint32_t> flags;
    const StereoSignal out = rig.render(StereoSignal(44100 * 12), BlockFlags::InputSilent, &flags);
    size_t lastSounding = 0;
    for (size_t b = 0; b < flags.size(); ++b) {
        const float peak = std::max(peakWithin(out.left, b * 441, (b + 1) * 441),
                                    peakWithin(out.right, b * 441, (b + 1) * 441));
        if (peak > 1e-6f) {
            lastSounding = b;
            EXPECT_FALSE(flags[b] & BlockFlags::OutputSilent) << "block " << b;
        }
    }
    // Echoes fed back at 0.9 every 50 ms (and softened by the damping on each
    // pass) stay above 1e-6 for more than 5 s, longer than the 4 s countdown
    // alone; 4 s after the last one the module rests.
    EXPECT_GT(lastSounding * 441, 44100u * 5);
    EXPECT_TRUE(flags.back() & BlockFlags::OutputSilent);
}

} // namespace
} // namespace final_delay_tests

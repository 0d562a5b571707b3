// MultiTapDelay and MultiTapSurround on rendered audio at 44.1 and 48 kHz:
// tap times from the master time, free and synced (halved into 4 s), the
// default gains, one crossfade per tap time change, the surround's rear and
// centre shares and its channel format, the time texts of two instances,
// the route answer and the presets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "modules/effects/delays/MultiTapDelay.h"
#include "modules/effects/delays/MultiTapSurround.h"
#include "tests/modules/effects/delays/DelayTestSupport.h"

namespace multi_tap_delay_tests {
namespace {

using namespace rux::test;
using namespace rux::test::delays;

enum Row : int32_t { kSync = 0, kDelay, kFeedback, kFrom, kTo, kLowCut, kHighCut };
enum TapField : int32_t { kTapOn = 0, kTapTime, kTapLevel, kTapPan, kTapRear };

// The table layout of one of the two modules.
struct Layout {
    const char* name;
    int32_t mix, firstTap, stride, preset, centre;
    int32_t tap(int32_t k, int32_t field) const { return firstTap + stride * k + field; }
    bool surround() const { return centre >= 0; }
};
const Layout kStereo{"MultiTapDelay", 7, 8, 4, 28, -1};
const Layout kSurround{"MultiTapSurround", 8, 9, 5, 34, 7};
const Layout kLayouts[] = {kStereo, kSurround};

const float kRates[] = {44100.0f, 48000.0f};
constexpr uint32_t kFiveChannels = 0x300000u;

// The engine's view of either module.
float timeUnit(zpDSP& m) {
    if (auto* s = dynamic_cast<Rux::Vy::MultiTapSurround*>(&m)) return s->timeUnit();
    return dynamic_cast<Rux::Vy::MultiTapDelay&>(m).timeUnit();
}

// Renders a stereo signal through either module: the surround gets five
// channels (the last three silent) with the five-channel flag word.
StereoSignal renderFront(EffectRig& rig, const Layout& layout, const StereoSignal& input) {
    if (!layout.surround()) return rig.render(input);
    MultiSignal in(5, input.size());
    in[0] = input.left;
    in[1] = input.right;
    const MultiSignal out = rig.renderChannels(in, kFiveChannels);
    StereoSignal front(input.size());
    front.left = out[0];
    front.right = out[1];
    return front;
}

// Only tap 1 on, the others off; feedback 0.
void soloTapOne(zpDSP& m, const Layout& layout) {
    for (int32_t k = 1; k < 5; ++k) m.setParameter(layout.tap(k, kTapOn), 0.0f);
    m.setParameter(kFeedback, 0.0f);
}

TEST(MultiTapDelay, FreeDelayHalfPutsTapOneAQuarterSecondLate) {
    for (const Layout& layout : kLayouts) {
        for (float rate : kRates) {
            SCOPED_TRACE(testing::Message() << layout.name << " " << rate << " Hz");
            EffectRig rig(createFunction(layout.name), rate, 512);
            rig.module->setParameter(kSync, 0.0f);
            rig.module->setParameter(kDelay, 0.5f);  // 0.25 x 4 s: one second
            rig.prepare();
            EXPECT_EQ(timeUnit(*rig.module), rate);
            settle(rig);
            const StereoSignal out = renderFront(rig, layout, impulseSignal(static_cast<size_t>(0.3f * rate), 1.0f, 0.0f));
            // Dry at frame 0, then tap 1 (time 0.25) first.
            EXPECT_EQ(firstAbove(out.left, 1), static_cast<long>(0.25f * rate));
        }
    }
}

TEST(MultiTapDelay, SyncedDelayOneIsABarAndIsHalvedBelowFourSeconds) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        EffectRig rig(createFunction(layout.name), 44100.0f, 512);
        rig.module->setParameter(kDelay, 1.0f);
        rig.prepare();
        EXPECT_EQ(timeUnit(*rig.module), 88200.0f);
        int32_t size = -1;
        EXPECT_NE(rig.module->getData(layout.preset + 3, &size), nullptr);
        EXPECT_EQ(size, 4);
        // At 50 BPM a bar is 4.8 s: halved once to 2.4 s, and the time-fits
        // answer is null.
        rig.setTempo(50.0);
        EXPECT_EQ(timeUnit(*rig.module), 105840.0f);
        EXPECT_EQ(rig.module->getData(layout.preset + 3, &size), nullptr);
        EXPECT_EQ(size, 0);
        settle(rig);
        const StereoSignal out = renderFront(rig, layout, impulseSignal(105840 / 4 + 4410, 1.0f, 0.0f));
        EXPECT_EQ(firstAbove(out.left, 1), 105840 / 4);
    }
}

// Mix 0.25: dry 1 - 0.0625, wet (0.5 - 0.0625) x 0.6675; Feedback 0.5 x 0.99.
// Tap 1 (centre) plays a left impulse at wet x 0.7071 on both sides, and the
// route from Tap 5 into the input brings it back one master time later.
TEST(MultiTapDelay, DefaultsGiveTheirDryWetAndFeedbackGains) {
    for (const Layout& layout : kLayouts) {
        for (float rate : kRates) {
            SCOPED_TRACE(testing::Message() << layout.name << " " << rate << " Hz");
            EffectRig rig(createFunction(layout.name), rate, 512);
            rig.prepare();
            const float wet = 0.4375f * 0.6675f;
            if (auto* m = dynamic_cast<Rux::Vy::MultiTapDelay*>(rig.module.get())) {
                EXPECT_FLOAT_EQ(m->dryTarget(), 0.9375f);
                EXPECT_FLOAT_EQ(m->wetGain(), wet);
                EXPECT_FLOAT_EQ(m->feedbackTarget(), 0.495f);
            }
            settle(rig);
            const auto unit = static_cast<size_t>(timeUnit(*rig.module));  // 0.5 x a bar: one second
            const StereoSignal out = renderFront(rig, layout, impulseSignal(unit * 5 / 4 + 64, 1.0f, 0.0f));
            EXPECT_NEAR(out.left[0], 0.9375f, 1e-6f);
            EXPECT_NEAR(out.left[unit / 4], wet * 0.7071f, 1e-3f);
            EXPECT_NEAR(out.right[unit / 4], wet * 0.7071f, 1e-3f);
            EXPECT_NEAR(out.left[unit + unit / 4], 0.495f * wet * 0.7071f, 1e-3f);
        }
    }
}

// Tap 1 moves from a time whose read finds silence to one that finds a sine:
// the level rises along one crossfade of rate / 32 samples, without a step.
TEST(MultiTapDelay, ATapTimeChangeIsOneCrossfadeOfAThirtySecondOfASecond) {
    for (const Layout& layout : kLayouts) {
        for (float rate : kRates) {
            SCOPED_TRACE(testing::Message() << layout.name << " " << rate << " Hz");
            EffectRig rig(createFunction(layout.name), rate, 256);
            rig.module->setParameter(kSync, 0.0f);
            rig.module->setParameter(kDelay, 0.5f);  // one second
            soloTapOne(*rig.module, layout);
            rig.module->setParameter(layout.tap(0, kTapTime), 1.0f);
            rig.module->setParameter(layout.mix, 1.0f);  // dry 0
            rig.prepare();
            settle(rig);
            // Before the change the tap reads one second back (silence),
            // after it 0.1 s back (the sine).
            const double hz = 2000.0;
            const size_t change = 256 * 40;
            const StereoSignal input = sineSignal(static_cast<size_t>(0.5f * rate), rate, hz, 0.5f);
            StereoSignal first(change), second(input.size() - change);
            std::copy(input.left.begin(), input.left.begin() + change, first.left.begin());
            std::copy(input.left.begin() + change, input.left.end(), second.left.begin());
            const StereoSignal a = renderFront(rig, layout, first);
            rig.module->setParameter(layout.tap(0, kTapTime), 0.1f);
            const StereoSignal b = renderFront(rig, layout, second);
            std::vector<float> changed(a.left);
            changed.insert(changed.end(), b.left.begin(), b.left.end());
            // The envelope: the peak of each cycle (22 samples or so).
            const auto cycle = static_cast<size_t>(rate / hz) + 1;
            const float full = 0.6675f * 0.7071f * 0.5f;
            long rise10 = -1, rise90 = -1;
            for (size_t at = change; at + cycle < changed.size(); ++at) {
                const float peak = peakWithin(changed, at, at + cycle);
                if (rise10 < 0 && peak > 0.1f * full) rise10 = static_cast<long>(at - change);
                if (rise90 < 0 && peak > 0.9f * full) rise90 = static_cast<long>(at - change);
            }
            const double fade = rate / 32.0;
            EXPECT_NEAR(static_cast<double>(rise90 - rise10), 0.8 * fade, 0.05 * fade);
            EXPECT_LT(rise10, static_cast<long>(0.15 * fade));
            EXPECT_NEAR(peakWithin(changed, change + static_cast<size_t>(2 * fade), changed.size()), full, 0.01f);
            // Never a jump: the sine's own step, plus what the rising weight adds.
            const double own = 2.0 * std::numbers::pi * hz / rate * full;
            EXPECT_LT(maxSampleStep(changed), own + full * 32.0 / rate + 1e-4);
        }
    }
}

TEST(MultiTapSurround, RearAndCentreMoveATapToTheirOutputs) {
    struct Case {
        const char* what;
        float pan, rear, centre;
        float front, rearPair, centreOut;  // echo heights per channel of the pair (and the centre)
    };
    const float wet = 0.4375f * 0.6675f;
    const Case cases[] = {
        {"centred, front", 0.5f, 0.0f, 0.0f, wet * 0.7071f, 0.0f, 0.0f},
        {"centred, rear 100 %", 0.5f, 1.0f, 0.0f, 0.0f, wet * 0.7071f, 0.0f},
        {"centred, centre output 1", 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, wet},
        {"centred, half to the centre", 0.5f, 0.0f, 0.5f, 0.5f * wet * 0.7071f, 0.0f, 0.5f * wet},
        // A tap at a side has no share of the phantom centre.
        {"left, centre output 1", 0.0f, 0.0f, 1.0f, wet, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectRig rig(createFunction("MultiTapSurround"), 44100.0f, 512);
        soloTapOne(*rig.module, kSurround);
        rig.module->setParameter(kSurround.tap(0, kTapPan), c.pan);
        rig.module->setParameter(kSurround.tap(0, kTapRear), c.rear);
        rig.module->setParameter(kSurround.centre, c.centre);
        rig.prepare();
        rig.renderChannels(MultiSignal(5, 44100), kFiveChannels);
        MultiSignal in(5, 12000);
        in[0][0] = 1.0f;
        const MultiSignal out = rig.renderChannels(in, kFiveChannels);
        const size_t at = 11025;  // tap 1: 0.25 of a one-second master time
        EXPECT_NEAR(out[0][at], c.front, 1e-3f);
        EXPECT_NEAR(out[1][at], c.pan == 0.5f ? c.front : 0.0f, 1e-3f);
        EXPECT_NEAR(out[2][at], c.rearPair, 1e-3f);
        EXPECT_NEAR(out[3][at], c.rearPair, 1e-3f);
        EXPECT_NEAR(out[4][at], c.centreOut, 1e-3f);
        // Before the tap only the dry impulse sounds, in output 0.
        for (int ch = 1; ch < 5; ++ch) EXPECT_LT(peakWithin(out[static_cast<size_t>(ch)], 0, at), 1e-6f) << ch;
    }
}

// With Center Output and every Rear at 0 the front pair plays exactly what
// the stereo five-tap delay plays.
TEST(MultiTapSurround, CentreOutputZeroKeepsTheStereoDelaysSound) {
    EffectRig stereo(createFunction("MultiTapDelay"), 48000.0f, 512);
    EffectRig surround(createFunction("MultiTapSurround"), 48000.0f, 512);
    const float shared[][2] = {{kSync, 0.0f}, {kDelay, 0.3f}, {kFeedback, 0.7f}, {kFrom, 0.5f}, {kTo, 0.2f}};
    for (const auto& [row, value] : shared) {
        stereo.module->setParameter(static_cast<int32_t>(row), value);
        surround.module->setParameter(static_cast<int32_t>(row), value);
    }
    const float taps[5][4] = {{1, 0.1f, 0.9f, 0.2f}, {1, 0.45f, 0.7f, 0.5f}, {0, 0.6f, 1, 0.8f},
                              {1, 0.8f, 0.5f, 1.0f}, {1, 0.95f, 1, 0.35f}};
    for (int32_t k = 0; k < 5; ++k)
        for (int32_t f = 0; f < 4; ++f) {
            stereo.module->setParameter(kStereo.tap(k, f), taps[k][f]);
            surround.module->setParameter(kSurround.tap(k, f), taps[k][f]);
        }
    stereo.module->setParameter(kStereo.mix, 0.6f);
    surround.module->setParameter(kSurround.mix, 0.6f);
    stereo.prepare();
    surround.prepare();
    const StereoSignal input = noiseSignal(48000, 0.5f, 9);
    const StereoSignal a = stereo.render(input);
    const StereoSignal b = renderFront(surround, kSurround, input);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// A stereo flag word: the dry path writes outputs 0 and 1 only, the outputs
// 2 to 4 start from silence before the taps add into them, and the word
// leaves with the five-channel bits.
TEST(MultiTapSurround, AStereoFlagWordClearsTheOtherOutputsAndLeavesFiveChannels) {
    EffectRig rig(createFunction("MultiTapSurround"), 44100.0f, 512);
    rig.module->setParameter(kSurround.tap(0, kTapRear), 1.0f);
    rig.prepare();
    // In place, as the part chain runs: channels 2 to 4 hold other sound.
    const MultiSignal in = multiNoise(5, 44100, 0.5f, 4);
    std::vector<uint32_t> flags;
    const MultiSignal out = rig.renderChannels(in, 0, &flags, true);
    for (uint32_t f : flags) EXPECT_EQ(f & kFiveChannels, kFiveChannels);
    // Before the first tap (0.25 s): nothing but silence in outputs 2 to 4.
    for (int ch = 2; ch < 5; ++ch) EXPECT_EQ(peakWithin(out[static_cast<size_t>(ch)], 0, 11025), 0.0f) << ch;
    // Then tap 1 alone in the rear pair, the centre still silent.
    EXPECT_GT(peakWithin(out[2], 11025, 44100), 0.05f);
    EXPECT_EQ(peakWithin(out[4], 0, 44100), 0.0f);
}

// Rows arriving one per block move the route first onto a 48-sample loop at
// 99 % feedback, in tune with a 997 Hz sine (To on Input while From still
// reads tap 1), and on to a 0.2 s loop (From on tap 2), all at Mix 0; Mix
// rises later. A route change lets the old loop go before the new one forms
// and the new loop's feedback glides in from 0, so the short loop does not
// ring up in the line on its way through: what Mix brings up is what the
// same change plays when both rows come at once (before: 5.48 against 1.05).
TEST(MultiTapSurround, AShortLoopOnTheWayBetweenRoutesDoesNotRingUpTheLine) {
    const RenderPace pace{48000.0f, 256};
    const size_t change = 12288, mixUp = change + 4800, length = mixUp + 14400;
    const std::vector<RowMove> held = {{0, kSync, 0.0f},       {0, kDelay, 1.0f},  // a 4 s master time
                                       {0, kFeedback, 1.0f},   {0, kFrom, 0.0f},   // tap 1
                                       {0, kTo, 0.2f},         {0, kSurround.mix, 0.0f},  // tap 1
                                       {0, kSurround.tap(0, kTapTime), 48.5f / 192000.0f},
                                       {0, kSurround.tap(1, kTapTime), 0.05f}};  // 0.2 s
    const RowMove toInput{change, kTo, 0.0f}, fromTapTwo{change, kFrom, 0.25f}, mix{mixUp, kSurround.mix, 0.5f};
    RowMove fromLater = fromTapTwo;
    fromLater.frame += 2 * 256;
    const StereoSignal input = sineSignal(length, pace.rate, 997.0, 0.5f);
    const StereoSignal oneByOne =
        renderMoves(createFunction("MultiTapSurround"), pace, input, held, {toInput, fromLater, mix});
    const StereoSignal atOnce =
        renderMoves(createFunction("MultiTapSurround"), pace, input, held, {toInput, fromTapTwo, mix});
    const float heard = std::max(peakWithin(oneByOne.left, mixUp, length), peakWithin(oneByOne.right, mixUp, length));
    const float direct = std::max(peakWithin(atOnce.left, mixUp, length), peakWithin(atOnce.right, mixUp, length));
    EXPECT_TRUE(std::isfinite(heard));
    EXPECT_LT(heard, 1.25f * direct) << "at once " << direct;
}

// A change at once from a two-sample loop at 99 % feedback behind a 1 kHz
// High Cut, heard at Mix 100 %, to a 0.2 s loop with the High Cut open at
// Mix 0. The High Cut glides open as the gains glide, so the short loop,
// still running while the route changes and the taps fade out, does not
// ring up through a cut opened at once (before: 5.33 against held 0.77 on
// the surround, 5.57 against 0.77 on the stereo delay).
TEST(MultiTapDelay, TheHighCutGlidesOpenSoAShortLoopDoesNotRingUpOnAChange) {
    const RenderPace pace{48000.0f, 64};
    const size_t change = 6720, length = change + 9600;
    const StereoSignal input = sineSignal(length, pace.rate, 997.0, 0.5f, 0.5);
    const auto peak = [&](const StereoSignal& s) {
        return std::max(peakWithin(s.left, change, length), peakWithin(s.right, change, length));
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<RowMove> before = {{0, kSync, 0.0f},    {0, kDelay, 0.0f},     // a 19-sample master time
                                             {0, kFeedback, 1.0f}, {0, kFrom, 0.0f},     // tap 1
                                             {0, kTo, 0.0f},       {0, kHighCut, 0.0f},  // Input, 1 kHz
                                             {0, layout.mix, 1.0f},
                                             {0, layout.tap(0, kTapTime), 0.123f},  // two samples
                                             {0, layout.tap(1, kTapTime), 0.05f}};
        const std::vector<RowMove> moves = {{change, kDelay, 1.0f},      // 4 s
                                            {change, kFrom, 0.25f},      // tap 2: 0.2 s
                                            {change, kHighCut, 1.0f},    // open
                                            {change, layout.mix, 0.0f}};
        std::vector<RowMove> after = before;
        for (const RowMove& m : moves) after.push_back({0, m.row, m.value});
        const auto create = createFunction(layout.name);
        const float moved = peak(renderMoves(create, pace, input, before, moves));
        const float held = std::max(peak(renderMoves(create, pace, input, before, {})),
                                    peak(renderMoves(create, pace, input, after, {})));
        EXPECT_TRUE(std::isfinite(moved));
        EXPECT_LT(moved, 2.0f * held) << "held " << held;
    }
}

// From and To on tap 1 at 99 % feedback: the feedback line at tap 1's
// position holds the input and the feedback added to it, and tap 1 (not
// later than To) plays the input line. A new master time moves the route and
// the tap together; at 22.05 kHz and block 1024 the route's fade ends within
// the block, before the tap has followed, and the tap must still play the
// input line over that block, not the feedback line's doubled sample
// (before: 0.89 against held 0.46).
TEST(MultiTapSurround, ATapMovingWithTheRouteKeepsItsLineOverTheBlock) {
    const RenderPace pace{22050.0f, 1024};
    const size_t change = 12 * 1024, length = change + 4 * 1024;
    std::vector<RowMove> held = {{0, kSync, 0.0f},     {0, kDelay, 0.5f},  // one second
                                 {0, kFeedback, 1.0f}, {0, kFrom, 0.0f},  // tap 1
                                 {0, kTo, 0.2f},       {0, kSurround.mix, 1.0f},  // tap 1
                                 {0, kSurround.tap(0, kTapTime), 0.25f}};
    for (int32_t k = 1; k < 5; ++k) held.push_back({0, kSurround.tap(k, kTapOn), 0.0f});
    const RowMove move{change, kDelay, 0.4f};  // tap 1, From and To from 5512 to 3528 samples
    std::vector<RowMove> after = held;
    after.push_back({0, move.row, move.value});
    const StereoSignal input = sineSignal(length, pace.rate, 997.0, 0.5f, 0.5);
    const auto peak = [&](const StereoSignal& s) {
        return std::max(peakWithin(s.left, change, length), peakWithin(s.right, change, length));
    };
    const auto create = createFunction("MultiTapSurround");
    const float moved = peak(renderMoves(create, pace, input, held, {move}));
    const float settled =
        std::max(peak(renderMoves(create, pace, input, held, {})), peak(renderMoves(create, pace, input, after, {})));
    EXPECT_TRUE(std::isfinite(moved));
    EXPECT_LT(moved, 1.25f * settled) << "held " << settled;
}

TEST(MultiTapDelay, TwoInstancesShowTheirOwnTimeTexts) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        EffectRig free(createFunction(layout.name), 44100.0f, 512);
        EffectRig synced(createFunction(layout.name), 44100.0f, 512);
        free.module->setParameter(kSync, 0.0f);
        free.module->setParameter(kDelay, 0.5f);    // 1 s (square law)
        synced.module->setParameter(kDelay, 0.75f);  // 12 sixteenths
        const int32_t tap = layout.tap(0, kTapTime);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(rowText(*free.module, kDelay, 0.5f), "1.00");
            EXPECT_EQ(rowUnit(*free.module, kDelay, 0.5f), "s");
            EXPECT_EQ(rowText(*synced.module, kDelay, 0.5f), "8.00");
            EXPECT_EQ(rowUnit(*synced.module, kDelay, 0.5f), "/16th");
            EXPECT_EQ(rowText(*free.module, tap, 0.5f), "500");
            EXPECT_EQ(rowUnit(*free.module, tap, 0.5f), "ms");
            EXPECT_EQ(rowText(*synced.module, tap, 0.5f), "6.00");
            EXPECT_EQ(rowUnit(*synced.module, tap, 0.5f), "/16th");
        }
        // Text entry: seconds, or milliseconds above the maximum.
        const zpParameterType* type = free.module->getParameterInfo(tap)->type;
        EXPECT_NEAR(type->fromText("0.25", 0.0), 0.25, 1e-6);
        EXPECT_NEAR(type->fromText("750", 0.0), 0.75, 1e-6);
    }
}

TEST(MultiTapDelay, TheRouteAnswerTellsAFeedbackFromALaterTap) {
    struct Case {
        float from, to;
        bool later;
    };
    // From: "Tap 1".."Tap 5" (0..1); To: "Input", "Tap 1".."Tap 5" (0..1).
    const Case cases[] = {{1.0f, 0.0f, true}, {1.0f, 0.4f, true}, {0.0f, 1.0f, false}, {0.5f, 0.6f, false}};
    for (const Layout& layout : kLayouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << layout.name << " from " << c.from << " to " << c.to);
            EffectRig rig(createFunction(layout.name), 44100.0f, 512);
            rig.prepare();
            rig.module->setParameter(kFrom, c.from);
            rig.module->setParameter(kTo, c.to);
            int32_t size = -1;
            const void* answer = rig.module->getData(layout.preset + 2, &size);
            EXPECT_EQ(answer != nullptr, c.later);
            EXPECT_EQ(size, c.later ? 4 : 0);
        }
    }
}

struct PresetObserver : zpObserver {
    void notify(rux::Node*, int32_t, int32_t, float, void*, int32_t) override { ++count; }
    int count = 0;
};

TEST(MultiTapDelay, PresetsAreOfferedAsTheirTapValues) {
    struct Case {
        const Layout* layout;
        float value;
        int32_t index;    // a value of the preset
        float expected;
    };
    const Case cases[] = {
        {&kStereo, 0.0f, 1, 0.25f},           // "Init": tap 1 time
        {&kStereo, 10.0f / 16.0f, 7, 1.0f},   // "Checkin' It Out": tap 2 pan
        {&kStereo, 1.0f, 5, 0.813f},          // "Three Swung": tap 2 time
        {&kSurround, 1.0f, 8, 1.1f},          // "Four Taps": tap 2 pan as stored
        {&kSurround, 0.6f, 1, 0.667f},        // "Shuffle": tap 1 time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout->name << " " << c.value);
        EffectRig rig(createFunction(c.layout->name), 44100.0f, 512);
        auto* observer = new PresetObserver;
        rig.module->setObserver(observer);
        rig.module->setParameter(c.layout->preset, c.value);
        // The surround's Preset row is stored without telling anyone.
        EXPECT_EQ(observer->count, c.layout->surround() ? 0 : 1);
        int32_t size = 0;
        const auto* values = static_cast<const float*>(rig.module->getData(c.layout->preset, &size));
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(size, 5 * c.layout->stride * 4);
        EXPECT_EQ(values[c.index], c.expected);
    }
}

} // namespace
} // namespace multi_tap_delay_tests

// VocalDoubler: the stereo layout of one voice, the steady copies without
// pitch and timing variation, the voice-count fade, the period detector and
// the per-instance random source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "modules/effects/VocalDoubler.h"
#include "tests/modules/effects/EffectRig.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

enum Row { kPitch = 0, kPitchSpeed, kTiming, kSpread, kVoiceNum, kLeadVol, kDoubVol };

constexpr float kRate = 48000.0f;
constexpr float kVol = 2.0f * 0.7071f * 0.7071f;  // LeadVol and DoubVol defaults

float voiceNum(int listIndex) { return static_cast<float>(listIndex) / 8.0f; }

// The smoothed read of a voice without pitch change, d samples behind:
// 1.5 x the sample d back plus 0.5 x the one before it.
float copyAt(const std::vector<float>& mono, size_t i, size_t d) {
    return 1.5f * mono[i - d] + 0.5f * mono[i - d - 1];
}

std::vector<float> monoOf(const StereoSignal& s) {
    std::vector<float> m(s.size());
    for (size_t i = 0; i < s.size(); ++i) m[i] = (s.left[i] + s.right[i]) * 0.5f;
    return m;
}

TEST(VocalDoubler, OneVoiceAtFullSpreadSitsOppositeTheLead) {
    EffectRig rig(createVocalDoubler, kRate, 512);
    for (auto [i, v] : std::vector<std::pair<int, float>>{{kPitch, 0.0f}, {kTiming, 0.0f}, {kSpread, 1.0f},
                                                          {kVoiceNum, voiceNum(0)}})
        rig.module->setParameter(i, v);
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(9600, 0.5f, 4);
    const std::vector<float> mono = monoOf(in);
    const StereoSignal out = rig.render(in);
    for (size_t i = 2000; i < in.size(); ++i) {
        // Lead on the left only; the double on the right at 0.75.
        ASSERT_NEAR(out.left[i], kVol * in.left[i], 1e-5f) << i;
        ASSERT_NEAR(out.right[i], kVol * 0.75f * copyAt(mono, i, 0), 1e-5f) << i;
    }
}

TEST(VocalDoubler, NoVariationGivesSteadyCopies) {
    // Two voices, no spread: the sharp voice reads the newest sample, the
    // flat one splices once to 2 ms and stays there.
    EffectRig rig(createVocalDoubler, kRate, 256);
    for (auto [i, v] : std::vector<std::pair<int, float>>{{kPitch, 0.0f}, {kTiming, 0.0f}, {kSpread, 0.0f},
                                                          {kVoiceNum, voiceNum(1)}})
        rig.module->setParameter(i, v);
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(24000, 0.5f, 6);
    const std::vector<float> mono = monoOf(in);
    const StereoSignal out = rig.render(in);
    const float g = 0.5f * 0.9f;  // half the voice gain factor x the two-voice gain
    for (size_t i = 8000; i < in.size(); ++i) {
        const float doubled = g * (copyAt(mono, i, 0) + copyAt(mono, i, 96));
        ASSERT_NEAR(out.left[i], kVol * (in.left[i] + doubled), 1e-5f) << i;
        ASSERT_NEAR(out.right[i], kVol * (in.right[i] + doubled), 1e-5f) << i;
    }
}

TEST(VocalDoubler, FewerVoicesFadeOutBeforeTheCountDrops) {
    // Without variation every voice is a steady copy (0 or 2 ms late).
    EffectRig rig(createVocalDoubler, kRate, 480);
    for (auto [i, v] : std::vector<std::pair<int, float>>{{kPitch, 0.0f}, {kTiming, 0.0f}, {kSpread, 0.0f},
                                                          {kVoiceNum, voiceNum(4)}})  // 8 voices
        rig.module->setParameter(i, v);
    rig.prepare();
    auto* doubler = static_cast<VocalDoubler*>(rig.module.get());
    ASSERT_EQ(doubler->activeVoiceCount(), 8);
    const StereoSignal block = rux::test::noiseSignal(480, 0.3f, 2);
    for (int b = 0; b < 6; ++b) rig.render(block);  // the voices after the first have faded in (58 ms)

    // 8 to 2: six voices fade out over 58 ms (2784 frames) while all 8 sound.
    rig.module->setParameter(kVoiceNum, voiceNum(1));
    std::vector<int32_t> counts;
    for (int b = 0; b < 7; ++b) {
        rig.render(block);
        counts.push_back(doubler->activeVoiceCount());
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{8, 8, 8, 8, 8, 2, 2}));

    // More voices start at once, with a fade-in.
    rig.module->setParameter(kVoiceNum, voiceNum(4));
    rig.render(block);
    EXPECT_EQ(doubler->activeVoiceCount(), 8);

    // A new count while voices fade out: the voices that stay fade back in
    // and the count settles on the last request.
    rig.module->setParameter(kVoiceNum, voiceNum(1));
    rig.render(block);
    rig.module->setParameter(kVoiceNum, voiceNum(2));  // 4 voices
    for (int b = 0; b < 8; ++b) rig.render(block);
    EXPECT_EQ(doubler->activeVoiceCount(), 4);
    // All four sound at full level: two on the newest sample, two 2 ms late.
    const StereoSignal in = rux::test::noiseSignal(2400, 0.3f, 8);
    const std::vector<float> mono = monoOf(in);
    const StereoSignal out = rig.render(in);
    const float g = 0.5f * 0.7f;
    for (size_t i = 200; i < in.size(); ++i) {
        const float doubled = 2.0f * g * (copyAt(mono, i, 0) + copyAt(mono, i, 96));
        ASSERT_NEAR(out.left[i], kVol * (in.left[i] + doubled), 1e-5f) << i;
    }
}

TEST(VocalDoubler, PeriodIsAWholeNumberOfCyclesBeyondTheMinimum) {
    struct Case {
        double frequency;
        float period;  // samples at 48 kHz
    };
    // The minimum period is 96 samples (2 ms): faster tones count several cycles.
    const Case cases[] = {{1200.0, 120.0f}, {200.0, 240.0f}, {440.0, 48000.0f / 440.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        EffectRig rig(createVocalDoubler, kRate, 256);
        rig.prepare();
        auto* doubler = static_cast<VocalDoubler*>(rig.module.get());
        EXPECT_EQ(doubler->measuredPeriod(), 500.0f);
        rig.render(rux::test::sineSignal(9600, kRate, c.frequency, 0.5f));
        EXPECT_NEAR(doubler->measuredPeriod(), c.period, 0.5f);
    }
}

TEST(VocalDoubler, EachInstanceDrawsItsOwnRandomValues) {
    const StereoSignal in = rux::test::noiseSignal(48000, 0.3f, 9);
    const auto renderSeeded = [&](uint32_t seed) {
        EffectRig rig(createVocalDoubler, kRate, 512);
        static_cast<VocalDoubler*>(rig.module.get())->seedRandom(seed);
        rig.prepare();
        return rig.render(in).left;
    };
    EXPECT_EQ(renderSeeded(5), renderSeeded(5));
    // Two instances made without a chosen seed wander differently.
    EffectRig a(createVocalDoubler, kRate, 512);
    EffectRig b(createVocalDoubler, kRate, 512);
    a.prepare();
    b.prepare();
    EXPECT_NE(a.render(in).left, b.render(in).left);
}

// The voice count set before a prepare (a session load, a new rate) starts
// as a count raised live does: the voices after the first fade in from the
// current input while they spread, instead of all sounding in phase on the
// newest input from gains of 1 (32 voices peaked at 36 in the first
// samples, 15 times their steady level). Full-scale noise; the first 0.25 s
// after each prepare peak no more than 1 dB above the rest of the second.
TEST(VocalDoubler, AFreshPrepareStartsNoLouderThanTheVoicesSettle) {
    for (int listIndex : {8, 6, 4, 1}) {  // 32, 16, 8 and 2 voices
        SCOPED_TRACE(testing::Message() << "list index " << listIndex);
        EffectRig rig(createVocalDoubler, kRate, 256);
        rig.module->setParameter(kVoiceNum, voiceNum(listIndex));
        for (const float rate : {48000.0f, 44100.0f}) {
            SCOPED_TRACE(rate);
            // The voices' wandering is seeded, so that the result does not
            // depend on what the instances made before this one drew.
            static_cast<VocalDoubler*>(rig.module.get())->seedRandom(1 + static_cast<uint32_t>(listIndex));
            rig.prepare(rate, 256);
            const StereoSignal in = rux::test::noiseSignal(static_cast<size_t>(rate), 1.0f, 12);
            const StereoSignal out = rig.render(in);
            const auto start = static_cast<size_t>(0.25f * rate);
            float first = 0.0f, settled = 0.0f;
            for (size_t i = 0; i < out.size(); ++i) {
                float& peak = i < start ? first : settled;
                peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
            }
            EXPECT_LE(first, 1.122f * settled) << "settled at " << settled;
        }
    }
}

// A preset change from 32 voices at Doubler Vol 0 to one voice with the
// doubler raised: the 31 voices leaving fade out over 58 ms, and they used
// to fade at the new Doubler Vol, all in phase (no pitch or timing
// variation in the setting before): 1.67 where the two settings held peak
// at 0.34 and 0.40 (a sine at half scale, 48 kHz, block 1024). Leaving
// voices keep the level they had when their fade began.
TEST(VocalDoubler, VoicesLeavingKeepTheirLevelWhenTheDoublerRises) {
    const std::vector<float> many = {0, 0.6574603f, 0, 0, 1, 0.5792413f, 0};
    const std::vector<float> one = {0.7341533f, 0, 1, 0, 0, 0, 0.6402478f};
    const size_t at = 7168, length = at + 4800;
    const StereoSignal in = rux::test::sineSignal(length, kRate, 997.0, 0.5f, 0.5);
    const auto render = [&](const std::vector<float>& held, const std::vector<float>* to) {
        EffectRig rig(createVocalDoubler, kRate, 1024);
        static_cast<VocalDoubler*>(rig.module.get())->seedRandom(1);
        for (size_t r = 0; r < held.size(); ++r) rig.module->setParameter(static_cast<int32_t>(r), held[r]);
        rig.prepare();
        const StereoSignal out = rig.render(in, 0, nullptr, [&](size_t position) {
            if (to && position == at)
                for (size_t r = 0; r < to->size(); ++r) rig.module->setParameter(static_cast<int32_t>(r), (*to)[r]);
        });
        float peak = 0.0f;
        for (size_t i = at; i < length; ++i) peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
        return peak;
    };
    const float held = std::max(render(many, nullptr), render(one, nullptr));
    EXPECT_LE(render(many, &one), 1.5f * held) << "held " << held;
}

} // namespace

// Transient: identity at 0 %, attack and sustain shaping in both
// directions, the hard limit, and the detector tuning on every prepare.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/effects/Transient.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// Parameter indices passed to setParameter; the values the tests pass are in the 0 to 1 range.
enum Row { kAttack = 0, kAttackShape, kSustain, kOutput, kLimit, kFastEnv, kSlowEnv, kSmooth, kHp, kCurve };

// Decaying noise bursts every 0.25 s: sharp onsets and a tail.
StereoSignal drumHits(size_t frames, float sampleRate, float amplitude) {
    // Seed 5 gives the same noise on every call, so renders of the same length can be compared
    // sample by sample.
    StereoSignal noise = rux::test::noiseSignal(frames, amplitude, 5);
    // At 48 kHz the period is 12000 frames, which is why the level windows below start at hit *
    // 12000.
    const auto period = static_cast<size_t>(0.25f * sampleRate);
    for (size_t i = 0; i < frames; ++i) {
        // The envelope restarts at 1 at each period start and falls with a 30 ms time constant: at
        // 48 kHz that is 1440 samples, so 100 ms (4800 samples) into a hit it is exp(-3.33), about
        // 0.036.
        const float env = std::exp(-static_cast<float>(i % period) / (0.03f * sampleRate));
        noise.left[i] *= env;
        noise.right[i] *= env;
    }
    return noise;
}

StereoSignal renderWith(const std::vector<std::pair<int, float>>& settings, const StereoSignal& in,
                        float rate = 48000.0f) {
    // A fresh rig per call, so no envelope or filter state carries from one render to the next.
    EffectRig rig(createTransient, rate, 256);
    // Parameters are set before prepare, so prepare already sees them.
    for (auto [i, v] : settings) rig.module->setParameter(i, v);
    rig.prepare();
    return rig.render(in);
}

TEST(Transient, NeutralSettingsAreIdentity) {
    // Attack and Sustain 0 %, Output 0 dB: the high-passed part is added back
    // at gain 1, whatever the detector settings.
    const std::vector<std::vector<std::pair<int, float>>> settings = {
        {},
        {{kLimit, 0.0f}, {kHp, 1.0f}, {kFastEnv, 0.0f}},
        {{kHp, 0.0f}, {kCurve, 1.0f}, {kAttackShape, 1.0f}},
    };
    // Two rates show that the identity does not depend on the sample rate.
    for (float rate : {44100.0f, 96000.0f}) {
        // frames equals the rate, so each input is one second long and holds four hits.
        const StereoSignal in = drumHits(static_cast<size_t>(rate), rate, 0.9f);
        for (size_t s = 0; s < settings.size(); ++s) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, setting " << s);
            const StereoSignal out = renderWith(settings[s], in, rate);
            // The 2e-6 tolerance leaves room for float rounding when the high-passed part is added
            // back.
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_NEAR(out.left[i], in.left[i], 2e-6f) << i;
                ASSERT_NEAR(out.right[i], in.right[i], 2e-6f) << i;
            }
        }
    }
}

TEST(Transient, AttackAndSustainShapeBothWays) {
    const float rate = 48000.0f;
    const StereoSignal in = drumHits(48000, rate, 0.25f);
    // 96 samples is 2 ms at 48 kHz, read at hits 1 to 3 (frames 12000, 24000 and 36000).
    const auto onsetLevel = [&](const StereoSignal& s) {
        // The first 2 ms of each hit after the first.
        double sum = 0.0;
        for (size_t hit = 1; hit < 4; ++hit)
            for (size_t i = hit * 12000; i < hit * 12000 + 96; ++i) sum += s.left[i] * s.left[i];
        return sum;
    };
    const auto tailLevel = [&](const StereoSignal& s) {
        // 100 to 200 ms into each hit.
        double sum = 0.0;
        for (size_t hit = 1; hit < 4; ++hit)
            for (size_t i = hit * 12000 + 4800; i < hit * 12000 + 9600; ++i) sum += s.left[i] * s.left[i];
        return sum;
    };
    // The limit is off in all five renders so that clipping cannot hide a level change; the 0.25
    // amplitude keeps the input well below 1.
    const StereoSignal neutral = renderWith({{kLimit, 0.0f}}, in);
    const StereoSignal attackUp = renderWith({{kLimit, 0.0f}, {kAttack, 1.0f}}, in);
    const StereoSignal attackDown = renderWith({{kLimit, 0.0f}, {kAttack, 0.0f}}, in);
    const StereoSignal sustainUp = renderWith({{kLimit, 0.0f}, {kSustain, 1.0f}}, in);
    const StereoSignal sustainDown = renderWith({{kLimit, 0.0f}, {kSustain, 0.0f}}, in);
    // An energy ratio of 1.5 is about 1.8 dB, and the sustain ratio of 2 is about 3 dB.
    EXPECT_GT(onsetLevel(attackUp), 1.5 * onsetLevel(neutral));
    EXPECT_LT(onsetLevel(attackDown), onsetLevel(neutral) / 1.5);
    EXPECT_GT(tailLevel(sustainUp), 2.0 * tailLevel(neutral));
    EXPECT_LT(tailLevel(sustainDown), tailLevel(neutral) / 2.0);
}

TEST(Transient, LimitHoldsPlusMinusOne) {
    // Amplitude 3 is far above full scale; 24000 frames is two hits.
    const StereoSignal in = drumHits(24000, 48000.0f, 3.0f);
    const std::vector<std::pair<int, float>> loud = {{kAttack, 1.0f}, {kOutput, 1.0f}};
    const StereoSignal limited = renderWith(loud, in);
    size_t atLimit = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_LE(std::fabs(limited.left[i]), 1.0f);
        ASSERT_LE(std::fabs(limited.right[i]), 1.0f);
        // Counting samples that sit exactly at magnitude 1 shows the output is held at the limit,
        // not merely kept below it.
        if (std::fabs(limited.left[i]) == 1.0f) ++atLimit;
    }
    EXPECT_GT(atLimit, 100u);
    auto unlimited = loud;
    unlimited.push_back({kLimit, 0.0f});
    // The same loud settings with the limit off peak above +10 dB, so the limit is what held the
    // first render.
    const StereoSignal free = renderWith(unlimited, in);
    EXPECT_GT(rux::test::peakDb(free.left), 10.0);
}

TEST(Transient, DetectorIsTunedInItsOwnModeOnEveryPrepare) {
    // The first prepare tunes like every later one: feedback term equal to f.
    EffectRig rig(createTransient, 48000.0f, 256);
    // Set before the first prepare, so that prepare tunes the detector from it.
    rig.module->setParameter(kHp, 0.8f);
    rig.prepare();
    // The cast assumes createTransient builds a Transient.
    auto* t = static_cast<Transient*>(rig.module.get());
    EXPECT_EQ(t->detectorMode(), 6);
    const StateVariableTuning first = t->detectorTuning();
    EXPECT_GT(first.f, 0.0f);
    EXPECT_EQ(first.f2, first.f);
    const StereoSignal in = drumHits(4800, 48000.0f, 0.5f);
    const StereoSignal a = rig.render(in);
    // A second prepare on the same rig must give the same tuning, and the render after it must
    // match the first one sample for sample.
    rig.prepare();
    EXPECT_EQ(t->detectorTuning().f2, first.f2);
    const StereoSignal b = rig.render(in);
    EXPECT_EQ(a.left, b.left);
}

} // namespace

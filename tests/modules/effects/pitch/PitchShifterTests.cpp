// PitchShifter: the window read at rest, transposition by an octave either
// way, the mix gains, the muted mode change with its three idle calls and
// the shift step of long blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "modules/effects/pitch/PitchShifter.h"
#include "tests/modules/effects/EffectRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using rux::test::EffectRig;
using rux::test::StereoSignal;

// Maps a transposition of -48 to +48 semitones onto the normalised range 0 to 1, so +12 gives 60 /
// 96 = 0.625 and -12 gives 0.375.
float shiftValue(float semitones) { return (semitones + 48.0f) / 96.0f; }
// Mode index over 6, so the choices run 0 to 6; index 3 is Beats in the tests below.
float modeValue(int mode) { return static_cast<float>(mode) / 6.0f; }

// At zero shift each output sample is 0.75 of the current input plus 0.25 of the previous one;
// only samples from 1024 on are checked.
TEST(PitchShifter, AtRestTheWindowReadGivesThreeQuartersAndAQuarter) {
    EffectRig rig(createPitchShifter, 44100.0f, 256);
    rig.prepare();
    const StereoSignal in = rux::test::noiseSignal(4096, 0.5f);
    const StereoSignal out = rig.render(in);
    for (size_t i = 1024; i < in.size(); ++i) {
        ASSERT_NEAR(out.left[i], 0.75f * in.left[i] + 0.25f * in.left[i - 1], 1e-6f) << i;
        ASSERT_NEAR(out.right[i], 0.75f * in.right[i] + 0.25f * in.right[i - 1], 1e-6f) << i;
    }
}

TEST(PitchShifter, OctaveUpAndDownMoveTheFundamental) {
    for (float rate : {44100.0f, 48000.0f}) {
        for (float semitones : {12.0f, -12.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << semitones);
            EffectRig rig(createPitchShifter, rate, 512);
            rig.module->setParameter(0, shiftValue(semitones));
            rig.prepare();
            const double f0 = 220.0;
            StereoSignal in(static_cast<size_t>(rate));
            for (size_t i = 0; i < in.size(); ++i) {
                const double t = static_cast<double>(i) / rate;
                // Partials at f0 and 2 f0 (220 and 440 Hz) give the estimator a harmonic tone
                // rather than a bare sine.
                in.left[i] = in.right[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * f0 * t) + 0.15 * std::sin(4 * M_PI * f0 * t));
            }
            const StereoSignal out = rig.render(in);
            // Measures only the second half of the render, leaving out the start of the output.
            const auto tail = std::span<const float>(out.left).subspan(out.size() / 2);
            const double f = rux::test::estimateFundamental(tail, rate, 50.0, 1000.0);
            // The octave down is held to a ratio within 0.0025 of 0.5, the octave up to 0.01 of
            // 2.0.
            EXPECT_NEAR(f / f0, semitones > 0 ? 2.0 : 0.5, semitones > 0 ? 0.01 : 0.0025) << f;
        }
    }
}

// Mix 0.5 gives dry 0.75 and wet 0.375; mix 1 gives no dry and a wet gain of 0.5.
TEST(PitchShifter, MixGains) {
    EffectRig rig(createPitchShifter, 44100.0f, 256);
    auto& s = dynamic_cast<PitchShifter&>(*rig.module);
    s.setParameter(2, 0.5f);
    EXPECT_FLOAT_EQ(s.dryTarget(), 0.75f);
    EXPECT_FLOAT_EQ(s.wetTarget(), 0.375f);
    s.setParameter(2, 1.0f);
    EXPECT_FLOAT_EQ(s.dryTarget(), 0.0f);
    EXPECT_FLOAT_EQ(s.wetTarget(), 0.5f);
}

TEST(PitchShifter, ModeChangeMutesForThreeIdleCallsBetweenFades) {
    const float rate = 44100.0f;
    // Blocks of 441 frames at 44.1 kHz are 10 ms each; four of them bring the shifter to Running.
    EffectRig rig(createPitchShifter, rate, 441);
    rig.prepare();
    auto& s = dynamic_cast<PitchShifter&>(*rig.module);
    const StereoSignal tone = rux::test::sineSignal(441, rate, 441.0, 0.5f);
    for (int i = 0; i < 4; ++i) rig.render(tone);
    EXPECT_EQ(s.modeState(), PitchShifter::Running);
    // Switching back before the switch starts changes nothing.
    s.setParameter(1, modeValue(3));
    s.setParameter(1, modeValue(0));
    rig.render(tone);
    EXPECT_EQ(s.modeState(), PitchShifter::Running);

    s.setParameter(1, modeValue(3));  // Beats
    const StereoSignal fadeOut = rig.render(tone);
    EXPECT_EQ(s.modeState(), PitchShifter::Muted);
    // The fade-out block still starts loud: the peak of its first 100 samples is above -20 dB.
    EXPECT_GT(rux::test::peakDb(std::span<const float>(fadeOut.left).subspan(0, 100)), -20.0);
    // Each muted block is all zeros, and the ring keeps the old mode's length of 1764 (0.04 x
    // 44100) until the third idle call.
    for (int idle = 0; idle < 3; ++idle) {
        const StereoSignal muted = rig.render(tone);
        for (float v : muted.left) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(s.ringLength(), 1764) << idle;  // Vocal: 0.04 s
        s.idle();
    }
    // After the third idle call the ring has the Beats length of 441, that is 0.01 x 44100.
    EXPECT_EQ(s.ringLength(), 441);  // Beats: 0.01 s
    EXPECT_EQ(s.modeState(), PitchShifter::ResetDone);
    s.idle();  // further idle calls change nothing
    EXPECT_EQ(s.modeState(), PitchShifter::ResetDone);
    const StereoSignal fadeIn = rig.render(tone);
    EXPECT_EQ(s.modeState(), PitchShifter::Running);
    // The fade-in starts below 0.01 and never steps by 0.1 or more between samples.
    EXPECT_LT(std::fabs(fadeIn.left[0]), 0.01f);
    EXPECT_LT(rux::test::maxSampleStep(fadeIn.left), 0.1);
}

// A 4096-frame block is far longer than the 441-sample Beats ring.
TEST(PitchShifter, LongBlocksNeverStepPastTheTarget) {
    EffectRig rig(createPitchShifter, 44100.0f, 4096);
    rig.module->setParameter(1, modeValue(3));  // Beats, N = 441
    rig.module->setParameter(0, shiftValue(12.0f));
    rig.prepare();
    auto& s = dynamic_cast<PitchShifter&>(*rig.module);
    const StereoSignal in = rux::test::noiseSignal(4096 * 4, 0.5f);
    rig.render(in);
    EXPECT_FLOAT_EQ(s.shift(), 1.0f);
    s.setParameter(0, shiftValue(7.0f));
    const float target = s.shiftTarget();
    const StereoSignal out = rig.render(in);
    // After the octave up, shift() reads 1.0; the move towards the 7-semitone target must end
    // between that target and 1.0.
    EXPECT_GE(s.shift(), target - 1e-6f);
    EXPECT_LE(s.shift(), 1.0f);
    // The output must stay below 4.0 in magnitude while the shift moves.
    for (float v : out.left) ASSERT_LT(std::fabs(v), 4.0f);
}

} // namespace

// The audio input synth: thru and noise, 'Vyzz', polyphony, the envelope's
// hold, the three modes on a live input, the display records and the
// realtime checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/VyStreamManager.h"
#include "modules/synths/generic/AudioInputSynth.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/RealtimeChecks.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using synthrig::InstrumentRig;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Runs the module on a host input of its own, block by block.
struct InputRun {
    InstrumentRig rig;
    AudioInputSynth* synth;
    std::vector<float> inLeft, inRight, outLeft, outRight;

    explicit InputRun(int64_t frames) : inLeft(frames), inRight(frames), outLeft(frames), outRight(frames) {
        synth = rig.add<AudioInputSynth>("AudioInputSynth");
        rig.prepare();
    }
    void set(int32_t row, float value) { synth->setParameter(row, value); }
    void event(uint8_t status, uint8_t data1, uint8_t data2) {
        const uint8_t m[3] = {status, data1, data2};
        synth->midiEvent(m, 0, false);
    }
    // Renders [from, to) in 256-frame blocks with numInputs host channels.
    void render(int64_t from, int64_t to, int numInputs = 2) {
        VyStreamManager& streams = *rig.patch().streamManager;
        for (int64_t pos = from; pos < to; pos += 256) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(256, to - pos));
            float* inputs[2] = {inLeft.data() + pos, inRight.data() + pos};
            streams.inputs = numInputs > 0 ? inputs : nullptr;
            streams.numInputs = numInputs;
            float* outputs[2] = {outLeft.data() + pos, outRight.data() + pos};
            uint32_t flags = BlockFlags::OutputSilent;
            synth->process(ProcessBlockArgs{nullptr, outputs, n, &flags, 0});
            streams.inputs = nullptr;
        }
    }
    std::span<const float> left(int64_t a, int64_t b) const { return {outLeft.data() + a, size_t(b - a)}; }
    std::span<const float> right(int64_t a, int64_t b) const { return {outRight.data() + a, size_t(b - a)}; }
};

float listValue(int step, int steps) { return static_cast<float>(step) / static_cast<float>(steps - 1); }

} // namespace

TEST(AudioInputSynth, NoiseThruAtUnityUntilThePartIsDisabled) {
    InputRun run(96000);
    run.set(AudioInputSynth::Input, listValue(3, 4));  // Noise
    run.render(0, 24000, 0);
    const auto x = run.left(0, 24000);
    EXPECT_LE(rux::test::peakDb(x), rux::test::amplitudeToDb(0.25));
    EXPECT_GT(rux::test::peakDb(x), rux::test::amplitudeToDb(0.24));
    EXPECT_NEAR(rux::test::rmsDb(x), rux::test::amplitudeToDb(0.25 / std::sqrt(3.0)), 0.2);
    EXPECT_TRUE(std::equal(x.begin(), x.end(), run.right(0, 24000).begin()));

    EXPECT_TRUE(run.synth->setData(kDataPartDisabled, nullptr, 0));
    run.set(AudioInputSynth::Thru, 1.0f);  // stays off
    run.render(24000, 96000, 0);
    EXPECT_LT(rux::test::peakDb(run.left(84000, 96000)), -120.0);
}

TEST(AudioInputSynth, DefaultPolyphonyAllowsFourVoices) {
    InputRun run(4800);
    for (int key = 60; key < 66; ++key) run.event(0x90, uint8_t(key), 100);
    run.render(0, 512);
    EXPECT_EQ(run.rig.activeVoices(), 4);
}

TEST(AudioInputSynth, HoldOfHalfLastsAnEighthOfASecond) {
    InputRun run(24000);
    run.set(AudioInputSynth::Input, listValue(3, 4));  // noise through the gate
    run.set(AudioInputSynth::Thru, 0.0f);
    run.set(AudioInputSynth::Hold, 0.5f);
    run.set(AudioInputSynth::Decay, 0.0f);
    run.set(AudioInputSynth::Sustain, 0.0f);
    run.event(0x90, 69, 127);
    run.render(0, 24000, 0);
    // The level holds, then falls by more than 20 dB within a few ticks (the
    // attack and decay ticks and the gain ramp follow the hold).
    const double held = rux::test::rmsDb(run.left(3000, 5900));
    int64_t drop = -1;
    for (int64_t i = 3000; i + 32 <= 24000 && drop < 0; i += 16)
        if (rux::test::rmsDb(run.left(i, i + 32)) < held - 20.0) drop = i;
    EXPECT_NEAR(static_cast<double>(drop), 0.125 * 48000.0 + 64.0, 64.0);
}

TEST(AudioInputSynth, RingModulatesTheInputWithTheNote) {
    InputRun run(48000);
    for (size_t i = 0; i < run.inLeft.size(); ++i)
        run.inLeft[i] = run.inRight[i] = 0.5f * static_cast<float>(std::sin(2.0 * kPi * 1000.0 * i / 48000.0));
    run.set(AudioInputSynth::Mode, listValue(1, 3));  // Ring
    run.set(AudioInputSynth::Thru, 0.0f);
    run.event(0x90, 69, 127);
    run.render(0, 48000);
    const auto x = run.left(8000, 48000);
    const double low = rux::test::magnitudeAtFrequency(x, 48000.0, 560.0);
    const double high = rux::test::magnitudeAtFrequency(x, 48000.0, 1440.0);
    const double input = rux::test::magnitudeAtFrequency(x, 48000.0, 1000.0);
    EXPECT_NEAR(low, high, 1.0);  // dB
    EXPECT_LT(input, low - 30.0);
}

TEST(AudioInputSynth, ResoRingsAtTheNoteAndKeepsStereoInputsApart) {
    InputRun run(48000);
    for (int i = 0; i < 48000; i += 4800) run.inLeft[i] = 1.0f;  // clicks on the left only
    run.set(AudioInputSynth::Mode, listValue(2, 3));  // Reso
    run.set(AudioInputSynth::Thru, 0.0f);
    run.event(0x90, 69, 127);
    run.render(0, 48000);
    EXPECT_NEAR(rux::test::estimateFundamental(run.left(0, 48000), 48000.0), 440.0, 4.0);
    EXPECT_GT(rux::test::peakDb(run.left(0, 48000)), -40.0);
    EXPECT_LT(rux::test::peakDb(run.right(0, 48000)), -100.0);

    // A mono host input feeds both sides.
    InputRun mono(9600);
    mono.inLeft[10] = 1.0f;
    mono.set(AudioInputSynth::Mode, listValue(2, 3));
    mono.set(AudioInputSynth::Thru, 0.0f);
    mono.event(0x90, 69, 127);
    mono.render(0, 9600, 1);
    EXPECT_GT(rux::test::peakDb(mono.right(0, 9600)), -40.0);
}

TEST(AudioInputSynth, ReleaseAndCut) {
    InputRun run(24000);
    run.set(AudioInputSynth::Input, listValue(3, 4));
    run.set(AudioInputSynth::Thru, 0.0f);
    run.event(0x90, 60, 100);
    run.event(0x90, 62, 100);
    run.render(0, 4800, 0);
    run.event(0x80, 60, 0x80);  // cut: fades over 0.05 s
    run.render(4800, 4800 + 2880, 0);
    EXPECT_EQ(run.rig.activeVoices(), 1);
    run.event(0xB0, 123, 0);  // releases the rest
    run.render(4800 + 2880, 24000, 0);
    EXPECT_EQ(run.rig.activeVoices(), 0);
}

TEST(AudioInputSynth, LevelRaisedReachesHeldVoicesButNotAReleasedOne) {
    // A gated noise voice at a low Level, held on or released with a long
    // release, then Level raised to its top: the held voice rises with it,
    // the released one keeps the level it was released at.
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "held");
        InputRun run(19200);
        run.set(AudioInputSynth::Input, listValue(3, 4));  // noise
        run.set(AudioInputSynth::Thru, 0.0f);
        run.set(AudioInputSynth::Sustain, 1.0f);
        run.set(AudioInputSynth::Release, 1.0f);
        run.set(AudioInputSynth::Level, 0.05f);
        run.event(0x90, 60, 100);
        run.render(0, 4800, 0);
        if (released) run.event(0x80, 60, 64);
        run.render(4800, 9600, 0);
        const double before = rux::test::peakDb(run.left(8600, 9600));
        run.set(AudioInputSynth::Level, 1.0f);
        run.render(9600, 19200, 0);
        const double after = rux::test::peakDb(run.left(12000, 19200));
        if (released) EXPECT_LT(after, before + 1.0);
        else EXPECT_GT(after, before + 20.0);
    }
}

TEST(AudioInputSynth, DisplayRecords) {
    InputRun run(4800);
    int32_t size = 0;
    const auto* info = static_cast<const int32_t*>(run.synth->getData(kDataCapabilities, &size));
    ASSERT_EQ(size, 20);
    const int32_t expected[5] = {0, 0, 1, 1, 1};
    EXPECT_EQ(std::memcmp(info, expected, sizeof(expected)), 0);
    run.set(AudioInputSynth::Input, listValue(3, 4));
    run.render(0, 4800, 0);
    const float level = *static_cast<const float*>(run.synth->getData(AudioInputSynth::kLevelDisplayId, &size));
    EXPECT_EQ(size, 4);
    EXPECT_NEAR(level, 0.1f * std::log(0.25f) + 1.0f, 0.01f);
    EXPECT_GT(*static_cast<const int32_t*>(run.synth->getData(kDataCapabilityDisplay, &size)), 0);
    EXPECT_EQ(run.synth->getData(rux::fourCC("xxxx"), &size), nullptr);
    EXPECT_FALSE(run.synth->setData(rux::fourCC("xxxx"), nullptr, 0));
}

TEST(AudioInputSynthRealtime, NoAllocationAfterPrepareAndFiniteForAllSettings) {
    synthrig::expectNoAllocationAfterPrepare("AudioInputSynth");
    synthrig::expectFiniteForAllSettings("AudioInputSynth");
}

// A voice's last block is played whole: the release of the gated noise ends
// at the same sample whatever the host's block size.
TEST(AudioInputSynth, ReleaseLengthIndependentOfBlockSize) {
    synthrig::ModuleSetup setup;
    setup.afterParameters = [](synthrig::InstrumentRig&, zpDSP& module) {
        module.setParameter(AudioInputSynth::Input, listValue(3, 4));  // Noise
        module.setParameter(AudioInputSynth::Thru, 0.0f);
    };
    setup.leadIn = 144000;  // until the thru gain has glided to 0
    EXPECT_GT(synthrig::expectReleaseLengthIndependentOfBlockSize("AudioInputSynth", setup), 100);
}

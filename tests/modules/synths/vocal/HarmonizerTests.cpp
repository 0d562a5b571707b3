// Harmonizer on a voice-like input (a 220 Hz pulse train through two
// formant resonators), driven block by block: pitch of the replayed voices,
// the formant following the key or not, the test tone, the silence flags,
// the period measurement, note-offs and low sample rates.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "engine/VyPatch.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/vocal/Harmonizer.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using synthrig::InstrumentRig;

// A pulse train at f0 through two resonators at the formants (a simple
// vowel); both channels alike.
std::vector<float> harmonizerVoiceInput(float rate, double f0, size_t frames, double f1 = 880.0, double f2 = 2640.0) {
    std::vector<float> out(frames, 0.0f);
    auto resonator = [rate](double f, double bandwidth, double& y1, double& y2, double x) {
        // Pole radius from the bandwidth. At 48 kHz with 250 Hz this gives r = exp(-pi * 250 /
        // 48000) ≈ 0.984.
        const double r = std::exp(-std::numbers::pi * bandwidth / rate);
        const double c = 2.0 * r * std::cos(2.0 * std::numbers::pi * f / rate);
        // A two-pole resonator with input gain (1 - r). y1 and y2 are passed by reference, so each
        // formant keeps its own history across frames (a1/a2 for f1, b1/b2 for f2).
        const double y = (1.0 - r) * x + c * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        return y;
    };
    double a1 = 0, a2 = 0, b1 = 0, b2 = 0, phase = 0;
    for (size_t i = 0; i < frames; ++i) {
        // The phase gains f0 / rate per frame and emits a unit impulse on each wrap. At 220 Hz and
        // 48 kHz that is one impulse every 218 or 219 frames (48000 / 220 ≈ 218.2).
        phase += f0 / rate;
        double x = 0.0;
        if (phase >= 1.0) {
            phase -= 1.0;
            x = 1.0;
        }
        // The second formant is mixed at half weight, then the sum is doubled.
        const double y = resonator(f1, 250.0, a1, a2, x) + 0.5 * resonator(f2, 300.0, b1, b2, x);
        out[i] = static_cast<float>(2.0 * y);
    }
    return out;
}

struct HarmonizerDrive {
    InstrumentRig rig;
    Harmonizer* module;
    uint32_t lastFlags = 0;

    explicit HarmonizerDrive(float rate) : rig(rate, 512) {
        module = rig.add<Harmonizer>("Harmonizer");
        module->prepare(&rig.info());
    }
    void note(uint8_t status, int key, int velocity = 127) {
        uint8_t event[16] = {status, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
        module->midiEvent(event, 0, false);
    }
    // Processes the input in 512-frame blocks in place; returns the output.
    std::vector<float> run(const std::vector<float>& input, uint32_t flags = 0) {
        // l and r are copies, so the caller's input is untouched; only the left channel is
        // returned.
        std::vector<float> l = input, r = input;
        for (size_t at = 0; at < l.size(); at += 512) {
            // The same pointer array is passed as input and output, so processing happens in
            // place. Only the first two of its eight entries are set.
            float* io[8] = {l.data(), r.data()};
            // Each block starts from the caller's flags; lastFlags keeps what the final block
            // left.
            uint32_t f = flags;
            // The final block may be short. 12000 frames give 23 blocks of 512 and one of 224.
            const auto n = static_cast<int32_t>(std::min<size_t>(512, l.size() - at));
            module->process({io, io, n, &f, static_cast<int32_t>(at)});
            lastFlags = f;
        }
        return l;
    }
};

TEST(Harmonizer, NotesReplayTheInputAtTheirPitch) {
    for (float rate : {44100.0f, 48000.0f}) {
        for (int key : {60, 72}) {
            SCOPED_TRACE(testing::Message() << rate << " note " << key);
            HarmonizerDrive drive(rate);
            const size_t frames = static_cast<size_t>(rate);
            const std::vector<float> input = harmonizerVoiceInput(rate, 220.0, frames);
            drive.run(std::vector<float>(input.begin(), input.begin() + static_cast<long>(frames / 4)));
            // A quarter second of input is enough to measure the period: 48000 / 220 ≈ 218.2
            // frames, within 2 %.
            EXPECT_NEAR(drive.module->period(), rate / 220.0, rate / 220.0 * 0.02);
            drive.note(0x10, key);
            const std::vector<float> out = drive.run(input);
            // The second half of the output is measured, so the onset does not count. Key 72 is
            // expected an octave above key 60's 220 Hz.
            const double f = rux::test::estimateFundamental(std::span<const float>(out.data() + frames / 2, frames / 2), rate);
            const double want = key == 60 ? 220.0 : 440.0;
            EXPECT_NEAR(f, want, want * 0.01);
        }
    }
}

TEST(Harmonizer, KeyToFormantZeroKeepsTheSpectralPeak) {
    const float rate = 48000.0f;
    const size_t frames = 48000;
    const std::vector<float> input = harmonizerVoiceInput(rate, 220.0, frames);
    const double inputPeak = rux::test::dominantFrequency(std::span<const float>(input.data() + frames / 2, frames / 2), rate, 300.0, 4000.0);
    auto peakOf = [&](float keyFormant) {
        // A fresh drive for each call keeps settings from carrying over. 12000 frames of input
        // precede the note.
        HarmonizerDrive drive(rate);
        drive.module->setParameter(4, keyFormant);
        drive.run(std::vector<float>(input.begin(), input.begin() + 12000));
        drive.note(0x10, 72);
        const std::vector<float> out = drive.run(input);
        return rux::test::dominantFrequency(std::span<const float>(out.data() + frames / 2, frames / 2), rate, 300.0, 4000.0);
    };
    EXPECT_NEAR(peakOf(0.0f), inputPeak, inputPeak * 0.1);
    // With the key at 100 % the formants move up the octave with the note.
    EXPECT_NEAR(peakOf(1.0f), 2.0 * inputPeak, 2.0 * inputPeak * 0.1);
}

TEST(Harmonizer, TestToneReplacesTheInputAndClearsTheInputSilentFlag) {
    HarmonizerDrive drive(48000.0f);
    drive.module->setParameter(0, 1.0f);  // Thru 0 dB
    drive.module->setParameter(5, 0.5f);  // 4000 x 0.25 = 1000 Hz
    drive.module->prepare(&drive.rig.info());
    const std::vector<float> out = drive.run(std::vector<float>(48000, 0.0f), BlockFlags::InputSilent);
    EXPECT_FALSE(drive.lastFlags & BlockFlags::InputSilent);
    EXPECT_FALSE(drive.lastFlags & BlockFlags::OutputSilent);
    const std::span<const float> tail(out.data() + 24000, 24000);
    EXPECT_NEAR(rux::test::dominantFrequency(tail, 48000.0), 1000.0, 1.0);
    // The tail's peak must be within 0.05 dB of an amplitude of 0.25.
    EXPECT_NEAR(rux::test::peakDb(tail), rux::test::amplitudeToDb(0.25), 0.05);
}

TEST(Harmonizer, WithoutVoicesAndThruTheOutputIsSilentAndTheFlagKeepsItsValue) {
    HarmonizerDrive drive(44100.0f);
    const std::vector<float> input = harmonizerVoiceInput(44100.0f, 220.0, 4096);
    // With no voice and thru at 0 the output is silent. OutputSilent comes back exactly as passed
    // in, whether set or clear.
    for (uint32_t flags : {0u, BlockFlags::OutputSilent}) {
        const std::vector<float> out = drive.run(input, flags);
        EXPECT_EQ(rux::test::peakDb(out), rux::test::kSilenceDb);
        EXPECT_EQ(drive.lastFlags & BlockFlags::OutputSilent, flags);
    }
    // Thru above 0 with the input present clears it.
    drive.module->setParameter(0, 0.5f);
    drive.run(input, BlockFlags::OutputSilent);
    EXPECT_FALSE(drive.lastFlags & BlockFlags::OutputSilent);
}

TEST(Harmonizer, ALowConfidenceMeasurementKeepsThePreviousPeriod) {
    HarmonizerDrive drive(44100.0f);
    // Before any measurement the period is 44100 / 1800 = 24.5 frames, and half a second of
    // silence does not change it.
    EXPECT_FLOAT_EQ(drive.module->period(), 44100.0f / 1800.0f);
    drive.run(std::vector<float>(22050, 0.0f));
    EXPECT_FLOAT_EQ(drive.module->period(), 44100.0f / 1800.0f);
    drive.run(harmonizerVoiceInput(44100.0f, 150.0, 22050));
    const float measured = drive.module->period();
    // 150 Hz at 44.1 kHz is 294 frames, so the tolerance is about 5.9.
    EXPECT_NEAR(measured, 44100.0f / 150.0f, 44100.0f / 150.0f * 0.02f);
    // Silence measures nothing (confidence 0) once the ringing has left the
    // analysis window: the period stays.
    drive.run(std::vector<float>(4410, 0.0f));
    const float held = drive.module->period();
    drive.run(std::vector<float>(22050, 0.0f));
    EXPECT_EQ(drive.module->period(), held);
}

TEST(Harmonizer, ANoteSoundingTwiceIsReleasedByOneNoteOff) {
    HarmonizerDrive drive(48000.0f);
    const std::vector<float> input = harmonizerVoiceInput(48000.0f, 220.0, 4800);
    drive.note(0x10, 64);
    drive.note(0x10, 64);
    drive.run(input);
    // Two note-ons for one key start two voices; the single note-off at 702 must end both.
    EXPECT_EQ(drive.rig.activeVoices(), 2);
    drive.note(0x80, 64, 0);
    drive.run(input);
    EXPECT_EQ(drive.rig.activeVoices(), 0);
}

TEST(Harmonizer, LowRatesKeepADecimationOfAtLeastOne) {
    for (float rate : {22050.0f, 7000.0f, 4000.0f}) {
        SCOPED_TRACE(rate);
        HarmonizerDrive drive(rate);
        EXPECT_GE(drive.module->decimation(), 1);
        drive.note(0x10, 67);
        // The second formant is lowered to 1500 Hz because 2640 Hz lies above half of 4000 Hz. An
        // RMS above -60 dB shows that the voice still sounds.
        const std::vector<float> out = drive.run(harmonizerVoiceInput(rate, 220.0, static_cast<size_t>(rate), 880.0, 1500.0));
        EXPECT_TRUE(rux::test::allFinite(out));
        EXPECT_GT(rux::test::rmsDb(out), -60.0);
    }
}

} // namespace

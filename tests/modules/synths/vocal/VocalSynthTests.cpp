// VocalSynth over nested parts in a patch (a noise source first, then the
// voiced sources): phonemes at their queued samples, the default sequence
// and its formants, the consonant rules, the phoneme notes, the glide of a
// velocity, the stereo branch, the sequence text and the debug lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/VyDebug.h"
#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "framework/zpDSP.h"
#include "modules/synths/SynthModuleTypes.h"
#include "modules/synths/vocal/VocalSynth.h"
#include "platform/Random.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace Rux::Vy;
using midiharness::MidiRig;

// White noise of 0.1 on both channels (independent), added to the outputs.
class VocalTestNoise : public zpDSP {
public:
    VocalTestNoise(zpDSP_Parent* parent, zpStreamInfo* info) : zpDSP(parent, info) {}
    // Adds to the outputs rather than overwriting them, so the noise mixes with whatever the block
    // already holds. A null output array or a non-positive frame count leaves everything
    // untouched.
    int32_t process(const ProcessBlockArgs& args) override {
        if (!args.outputs || args.numFrames <= 0) return 0;
        for (int32_t i = 0; i < args.numFrames; ++i)
            for (int c = 0; c < 2; ++c) {
                // Each sample of each channel takes its own draw, so the channels are independent,
                // within ±0.1 given nextUnit in [0, 1].
                const float v = 0.1f * (2.0f * random_.nextUnit() - 1.0f);
                if (args.outputs[c]) args.outputs[c][args.offset + i] += v;
            }
        // Clearing OutputSilent marks the block as carrying sound.
        if (args.flags) *args.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }

private:
    // A fixed seed gives every new setup the same noise. The block-size comparison in the first
    // test needs that to get bit-identical runs.
    rux::platform::Random random_{17};
};

// Factory for the type name registered by VocalSetup.
zpDSP* createVocalTestNoise(rux::Node* parent, zpStreamInfo* info) { return createModuleUnder<VocalTestNoise>(parent, info); }

struct VocalSetup {
    MidiRig rig;
    VocalSynth* vocal = nullptr;
    // Every frame rendered since construction, the 0.1 s warm-up included. Tests take left.size()
    // as the start of what they measure.
    std::vector<float> left, right;

    // voiced: the type of the second nested part ("VocalTestNoise" or "TestSynth").
    VocalSetup(float rate, const char* voiced, float fricatives = 0.0f) : rig(rate, false) {
        // Registered before the rig adds a part of that name.
        registerModuleType("VocalTestNoise", createVocalTestNoise, ModuleKindInstrument);
        vocal = rig.add<VocalSynth>("VocalSynth", 2);
        rig.add("VocalTestNoise");
        rig.add(voiced);
        // Nested: the two parts after it.
        rig.patch().setPartFlags(0, 2);
        // Parameter 3 gets the constructor's third argument, 0 by default, and is set before
        // prepare runs.
        vocal->setParameter(3, fricatives);
        rig.prepare();
        // The STOP of prepare and its 50 ms pass first.
        run(static_cast<int64_t>(rate * 0.1f), 512);
    }
    // Renders in chunks of at most block frames, with a shorter last chunk. For example, 3526
    // frames in blocks of 512 is six blocks of 512 and one of 454. Only the first n frames of each
    // rendered block are kept.
    void run(int64_t frames, int32_t block) {
        while (frames > 0) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(frames, block));
            rig.render(n);
            left.insert(left.end(), rig.left().begin(), rig.left().begin() + n);
            right.insert(right.end(), rig.right().begin(), rig.right().begin() + n);
            frames -= n;
        }
    }
    // True only if all 20 target coefficients lie within 1e-6 of the phoneme's stored set.
    bool targetIs(int32_t phoneme) const {
        const float* k = VocalSynth::phoneme(phoneme).k;
        for (int i = 0; i < 20; ++i)
            if (std::fabs(vocal->targetCoefficients()[i] - k[i]) > 1e-6f) return false;
        return true;
    }
};

// Phoneme indexes; a phoneme note is key 79 plus the index, e.g. 79 + kAh = 88.
constexpr int32_t kL = 17, kAh = 9, kOo = 2, kY = 14, kB = 20, kS = 31;

TEST(VocalSynth, PhonemesTakeEffectAtTheirQueuedSamples) {
    VocalSetup v(44100.0f, "VocalTestNoise");
    v.rig.sendMidi(0x90, 60, 100);
    v.run(1, 1);
    EXPECT_TRUE(v.targetIs(kL));
    // "ah" 80 ms later: 3528 samples after the note.
    v.run(3526, 512);
    EXPECT_TRUE(v.targetIs(kL));
    v.run(1, 1);
    EXPECT_TRUE(v.targetIs(kAh));

    // The same output whatever the host blocks.
    std::vector<float> reference;
    // The first block size fixes the reference; the other two must match it sample for sample.
    for (int32_t block : {4096, 64, 1}) {
        VocalSetup w(44100.0f, "VocalTestNoise");
        w.rig.sendMidi(0x90, 60, 100);
        const size_t start = w.left.size();
        w.run(8192, block);
        const std::vector<float> out(w.left.begin() + static_cast<long>(start), w.left.end());
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << "block " << block;
    }
}

// Magnitude spectrum of x averaged over segments, smoothed over a few bins.
std::vector<double> vocalAveragedSpectrum(const std::vector<float>& x, size_t from, double rate, size_t segment,
                                          double* binHz) {
    std::vector<double> sum;
    size_t count = 0;
    // Segments overlap by half (hop segment/2). If no segment fits, the result is empty and binHz
    // is left unchanged.
    for (size_t at = from; at + segment <= x.size(); at += segment / 2, ++count) {
        const auto s = rux::test::magnitudeSpectrum(std::span<const float>(x.data() + at, segment), rate);
        if (sum.empty()) sum.assign(s.magnitudes.size(), 0.0);
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += s.magnitudes[i];
        *binHz = s.binFrequency(1);
    }
    std::vector<double> smooth(sum.size(), 0.0);
    // A 7-bin moving sum; the three bins at each end stay 0.
    for (size_t i = 3; i + 3 < sum.size(); ++i)
        for (size_t j = i - 3; j <= i + 3; ++j) smooth[i] += sum[j];
    return smooth;
}

TEST(VocalSynth, TheDefaultSequenceSingsLThenAhWithItsFormants) {
    VocalSetup v(44100.0f, "VocalTestNoise");
    v.rig.sendMidi(0x90, 60, 100);
    v.run(44100, 512);
    EXPECT_TRUE(v.targetIs(kAh));
    EXPECT_FALSE(v.vocal->silent());
    double binHz = 0.0;
    // The last 32768 samples in 4096-sample segments give 15 segments of about 10.8 Hz bins.
    // Starting there skips the onset and the "l".
    const auto spectrum = vocalAveragedSpectrum(v.left, v.left.size() - 32768, 44100.0, 4096, &binHz);
    // The two strongest local maxima between 300 Hz and 1.5 kHz.
    std::vector<std::pair<double, double>> maxima;  // level, Hz
    // A local maximum must rise above the bin below and not fall below the bin above. The scan
    // stops at the first bin at or above 1500 Hz.
    for (size_t i = 1; i + 1 < spectrum.size() && i * binHz < 1500.0; ++i)
        if (i * binHz > 300.0 && spectrum[i] > spectrum[i - 1] && spectrum[i] >= spectrum[i + 1])
            maxima.push_back({spectrum[i], i * binHz});
    ASSERT_GE(maxima.size(), 2u);
    // Reverse iterators sort by level, strongest first; the two winners are then ordered by
    // frequency.
    std::sort(maxima.rbegin(), maxima.rend());
    std::vector<double> peaks = {maxima[0].second, maxima[1].second};
    std::sort(peaks.begin(), peaks.end());
    EXPECT_NEAR(peaks[0], 750.0, 75.0);
    EXPECT_NEAR(peaks[1], 980.0, 98.0);
}

TEST(VocalSynth, AConsonantAfterAVowelStopsWaitsAndPresetsTheTract) {
    struct Case {
        int32_t consonant;
        int32_t preset;
    };
    for (const Case& tc : {Case{kB, kOo}, Case{kS, kY}}) {
        SCOPED_TRACE(VocalSynth::phoneme(tc.consonant).name);
        VocalSetup v(44100.0f, "VocalTestNoise");
        // Key 88 starts with "ah" at velocity 127; 4410 samples is 100 ms.
        v.rig.sendMidi(0x90, 79 + kAh, 127);
        v.run(4410, 512);
        ASSERT_TRUE(v.targetIs(kAh));
        EXPECT_FALSE(v.vocal->silent());
        v.rig.sendMidi(0x90, static_cast<uint8_t>(79 + tc.consonant), 127);
        v.run(1, 1);
        EXPECT_TRUE(v.vocal->silent());  // "STOP" at once
        EXPECT_TRUE(v.targetIs(kAh));
        // 1 + 2203 = 2204 samples after the consonant note, just short of 50 ms (2205 samples).
        v.run(2205 - 2, 512);
        EXPECT_TRUE(v.targetIs(kAh));
        v.run(2, 1);  // 50 ms: the preset
        EXPECT_TRUE(v.targetIs(tc.preset));
        // The consonant itself stays queued after the preset.
        EXPECT_EQ(v.vocal->queuedPhoneme(), tc.consonant);
    }
}

// The second note comes 441 samples (10 ms) in. "ah" still arrives 3528 samples after the first
// note, not 3528 after the second, so the sequence was not restarted.
TEST(VocalSynth, ASecondHeldNoteKeepsTheSequenceAndTheLastReleaseStopsAtOnce) {
    VocalSetup v(44100.0f, "TestSynth");
    EXPECT_FLOAT_EQ(v.vocal->formantScale(), 1.0f);
    v.rig.sendMidi(0x90, 60, 100);
    v.run(441, 441);
    EXPECT_TRUE(v.targetIs(kL));
    v.rig.sendMidi(0x90, 64, 100);  // no new sequence
    v.run(3528 - 441, 512);
    EXPECT_TRUE(v.targetIs(kAh));
    v.run(4410, 512);
    EXPECT_TRUE(v.targetIs(kAh));
    // Releasing one of two held notes keeps the sound.
    v.rig.sendMidi(0x80, 60, 0);
    v.run(64, 64);
    EXPECT_FALSE(v.vocal->silent());
    v.rig.sendMidi(0x80, 64, 0);
    v.run(1, 1);
    EXPECT_TRUE(v.vocal->silent());

    // At 48 kHz the stored sets are read at compressed positions.
    VocalSetup w(48000.0f, "TestSynth");
    // 44100 / 48000 = 0.91875, matching 1.0 at 44100.
    EXPECT_FLOAT_EQ(w.vocal->formantScale(), 0.91875f);
}

TEST(VocalSynth, PhonemeNotesAndTheGlideOfAVelocity) {
    VocalSetup v(44100.0f, "VocalTestNoise");
    v.rig.sendMidi(0x90, 121, 100);
    v.run(64, 64);
    EXPECT_EQ(v.vocal->queuedPhoneme(), VocalSynth::kStart);
    v.rig.sendMidi(0x90, 79 + kAh, 100);
    v.rig.sendMidi(0x90, 79 + 13, 127);  // "ee", velocity 127: 6 ms
    v.run(64, 64);
    // Velocity 127 gives a 6 ms glide: coefficient 1 - exp(-1.7 / 6) ≈ 0.247.
    EXPECT_FLOAT_EQ(v.vocal->glideCoefficient(), 1.0f - std::exp(-1.7f / 6.0f));
    v.rig.sendMidi(0x90, 79 + kAh, 1);  // 290 ms
    v.run(64, 64);
    EXPECT_NEAR(v.vocal->glideCoefficient(), 1.0f - std::exp(-1.7f / 290.0f), 1e-6f);
    // Key 79 (index 0) queues kStop and silences the output.
    v.rig.sendMidi(0x90, 79, 100);
    v.run(64, 64);
    EXPECT_EQ(v.vocal->queuedPhoneme(), VocalSynth::kStop);
    EXPECT_TRUE(v.vocal->silent());
}

TEST(VocalSynth, StereoRunsTheRightLatticeAndOffKeepsTheMonoPath) {
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo);
        VocalSetup v(48000.0f, "VocalTestNoise");
        v.vocal->setParameter(0, stereo ? 1.0f : 0.0f);
        v.rig.sendMidi(0x90, 60, 100);
        const size_t from = v.left.size();
        v.run(9600, 512);
        double difference = 0.0;
        // 9600 samples is 200 ms at 48 kHz. The largest per-sample left/right difference must be
        // exactly 0 in mono, even though the noise part adds independent noise to each channel.
        for (size_t i = from; i < v.left.size(); ++i) difference = std::max(difference, static_cast<double>(std::fabs(v.left[i] - v.right[i])));
        if (stereo)
            EXPECT_GT(difference, 1e-3);
        else
            EXPECT_EQ(difference, 0.0);
    }
}

TEST(VocalSynth, SequenceTextsAndTheirLimits) {
    VocalSynth::Sequence s{};
    // Filling every field with 7 shows which fields the parser writes.
    for (auto& e : s.entries) e = {7, 7, 7};
    // The tokens run s, 0, 0, ee, 40. Entry 0 gets phoneme s and glide 0. Entry 1 gets delay 0,
    // phoneme ee (13) and glide 40. Entry 2 gets the end mark -1.
    const std::string text = "s 0 0 ee 40";
    VocalSynth::parseSequence(text.c_str(), text.size(), s);
    EXPECT_EQ(s.entries[0].phoneme, kS);
    EXPECT_EQ(s.entries[0].glide, 0);
    EXPECT_EQ(s.entries[0].delay, 7);  // never set by text
    EXPECT_EQ(s.entries[1].delay, 0);
    EXPECT_EQ(s.entries[1].phoneme, 13);
    EXPECT_EQ(s.entries[1].glide, 40);
    EXPECT_EQ(s.entries[2].phoneme, -1);
    const std::string unknown = "xyz 5";
    VocalSynth::parseSequence(unknown.c_str(), unknown.size(), s);
    // An unknown name becomes kStop.
    EXPECT_EQ(s.entries[0].phoneme, VocalSynth::kStop);

    // 200 entries: 63 of them and the end mark, read within the given size
    // (an exact-size copy without a terminating zero).
    std::string many;
    for (int i = 0; i < 200; ++i) many += "ah 10 20 ";
    // The copy has no terminating zero, so setData must stay within the given size.
    std::vector<char> exact(many.begin(), many.end());
    VocalSetup v(44100.0f, "VocalTestNoise");
    ASSERT_TRUE(v.vocal->setData(VocalSynth::kTextRow, exact.data(), static_cast<int32_t>(exact.size())));
    const VocalSynth::Sequence got = v.vocal->sequence();
    for (int i = 0; i < 63; ++i) EXPECT_EQ(got.entries[i].phoneme, kAh) << i;
    EXPECT_EQ(got.entries[63].phoneme, -1);
    int32_t size = 0;
    const auto* back = static_cast<const char*>(v.vocal->getData(VocalSynth::kTextRow, &size));
    ASSERT_NE(back, nullptr);
    // The stored text comes back with a terminating zero, one byte longer than the text.
    EXPECT_EQ(size, static_cast<int32_t>(many.size()) + 1);
    EXPECT_EQ(std::string(back), many);
    // A length of 1 clears the text.
    EXPECT_TRUE(v.vocal->setData(VocalSynth::kTextRow, "", 1));
    // After clearing, getData returns null and reports size 0.
    EXPECT_EQ(v.vocal->getData(VocalSynth::kTextRow, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(VocalSynth, IdlePrintsThePhonemeLinesAndProcessPrintsNone) {
    // The mask is cleared again at the end, before the expectations are checked.
    setVyDebugMask(128);
    VocalSetup v(44100.0f, "TestSynth");
    // An idle call before either capture lets anything pending from the setup print outside them.
    v.vocal->idle();
    testing::internal::CaptureStderr();
    v.rig.sendMidi(0x90, 60, 100);
    // 8820 samples (200 ms) reach past the "ah" at 3528, so both phonemes have been set.
    v.run(8820, 512);
    const std::string duringProcess = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    v.vocal->idle();
    const std::string fromIdle = testing::internal::GetCapturedStderr();
    setVyDebugMask(0);
    EXPECT_EQ(duringProcess.find("phoneme"), std::string::npos);
    EXPECT_NE(fromIdle.find("phoneme l"), std::string::npos) << fromIdle;
    EXPECT_NE(fromIdle.find("phoneme ah"), std::string::npos) << fromIdle;
}

} // namespace

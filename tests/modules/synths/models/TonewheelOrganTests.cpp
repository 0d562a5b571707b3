// TonewheelOrgan: the generated tonewheel content (header, record, loops and
// tuning), pitch and level of the drawbars on rendered audio, leakage, the
// pitch event, controllers, record checks at load, the ring at large steps
// and the same sound at every block size and rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/Sample.h"
#include "modules/synths/models/TonewheelOrgan.h"
#include "tests/modules/synths/models/ModelTestSupport.h"
#include "tests/support/AudioMeasure.h"

using namespace Rux::Vy;
using modeltest::cents;
using modeltest::ContentRig;
using modeltest::setText;

namespace {

constexpr double kOrganPi = 3.14159265358979323846;

// An organ with the generated content and only the drawbars given on (0..8).
struct OrganRig : ContentRig {
    TonewheelOrgan* organ = nullptr;
    explicit OrganRig(float rate = 48000.0f, int32_t block = 512) : ContentRig(rate, block) {
        organ = rig.add<TonewheelOrgan>("TonewheelOrgan");
        rig.prepare();
        EXPECT_TRUE(setText(*organ, TonewheelOrgan::Content, RUX_TONEWHEEL_FILE));
    }
    void drawbars(std::initializer_list<std::pair<int32_t, int32_t>> settings) {
        for (int32_t d = 0; d < 9; ++d) organ->setParameter(d, 0.0f);
        for (auto [d, p] : settings) organ->setParameter(d, static_cast<float>(p) / 8.0f);
    }
};

// A copy of the generated content's data as a sample of the store, with a
// changed record.
Sample* contentCopy(content& store, const char* name, const std::function<void(uint8_t*)>& change) {
    Sample* original = static_cast<Sample*>(store.load(RUX_TONEWHEEL_FILE, true, false));
    EXPECT_NE(original, nullptr);
    auto* s = new Sample(name, &store);
    auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(original->size)));
    std::memcpy(data, original->data, static_cast<size_t>(original->size));
    change(data);
    s->data = data;
    s->size = original->size;
    s->frames = original->frames;
    s->channels = original->channels;
    s->formatCode = 16;
    s->sampleRate = original->sampleRate;
    store.registerItem(s, true, false);
    original->release();
    return s;
}

std::string soxi(const char* option) {
    std::string command = std::string("soxi ") + option + " '" + RUX_TONEWHEEL_FILE + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return got ? std::string(line, strcspn(line, "\n")) : std::string();
}

} // namespace

// The content file must have 8 channels of 16-bit samples at 44100 Hz. Each of the 12 groups must
// loop in tune, and must wrap without a step larger than its own, for each of its 8 interleaved
// octave columns.
TEST(TonewheelContent, FileHeaderRecordLoopsAndTuning) {
    // soxi() returns an empty string when the tool cannot run, so the header checks are skipped
    // rather than failed.
    if (soxi("-c").empty()) GTEST_SKIP() << "soxi is not installed";
    EXPECT_EQ(soxi("-c"), "8");
    EXPECT_EQ(soxi("-b"), "16");
    EXPECT_EQ(soxi("-r"), "44100");

    content store;
    auto* sample = static_cast<Sample*>(store.load(RUX_TONEWHEEL_FILE, true, false));
    ASSERT_NE(sample, nullptr);
    TonewheelContent record;
    ASSERT_TRUE(record.read(sample->data, sample->size));
    // A logRate of 0 means the content plays at its own 44.1 kHz. The large-step test writes
    // log(4) here for content at four times that rate.
    EXPECT_EQ(record.logRate, 0.0f);
    for (int32_t k = 0; k < 12; ++k) {
        // A group's length counts int16 values over 8 interleaved columns, so frames is a quarter
        // of an eighth of the byte-free count. For example, a length of 4000 gives 500 frames.
        const int32_t frames = record.lengths[k] / 8;
        const int16_t* group = record.values + record.offsets[k];
        for (int32_t j = 0; j < 8; ++j) {
            SCOPED_TRACE(testing::Message() << "group " << k << " octave " << j);
            // The expected wheel is 32.7032 Hz raised by k semitones and j octaves. For example,
            // k=9 and j=3 give 32.7032 × 2^3.75 = 440 Hz.
            const double expected = 32.703195662574829 * std::pow(2.0, k / 12.0 + j);
            const double cycles = expected * frames / 44100.0;
            // The whole number of cycles in the loop with the strongest component.
            int32_t best = 0;
            double bestMagnitude = 0.0;
            // Only the whole cycle counts next to the expected one are tried. For example, 73.4
            // expected cycles try m = 72 to 75.
            for (auto m = static_cast<int32_t>(std::floor(cycles)) - 1; m <= static_cast<int32_t>(std::ceil(cycles)) + 1; ++m) {
                std::complex<double> sum = 0.0;
                for (int32_t i = 0; i < frames; ++i)
                    sum += static_cast<double>(group[i * 8 + j]) * std::polar(1.0, -2.0 * kOrganPi * m * i / frames);
                if (std::abs(sum) > bestMagnitude) bestMagnitude = std::abs(sum), best = m;
            }
            // Bin m of a loop of `frames` samples at 44100 Hz lies at m × 44100 / frames Hz. The
            // loop's whole cycle count must therefore land within a cent of the wheel.
            EXPECT_LT(std::fabs(cents(best * 44100.0 / frames, expected)), 1.0);
            // The wrap is no larger a step than the wheel's own steepest one.
            double steepest = 0.0;
            for (int32_t i = 1; i < frames; ++i)
                steepest = std::max(steepest, std::fabs(double(group[i * 8 + j]) - group[(i - 1) * 8 + j]));
            // The last-to-first step may exceed the steepest in-loop step by 5% plus 2 counts
            // before a click counts as one.
            EXPECT_LE(std::fabs(double(group[j]) - group[(frames - 1) * 8 + j]), steepest * 1.05 + 2.0);
        }
    }
    sample->release();
}

TEST(TonewheelOrgan, DrawbarsSoundTheirWheelsInTune) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        OrganRig r(rate);
        // Drawbar 2 alone at full sounds only the note's own wheel. The first 4800 frames are
        // skipped when measuring.
        r.drawbars({{2, 8}});
        r.rig.noteOn(0, 69);
        r.rig.render(static_cast<int64_t>(rate));
        EXPECT_LT(std::fabs(cents(r.rig.frequency(4800, static_cast<int64_t>(rate)), 440.0)), 1.0);
        const auto tone = r.rig.leftSpan(4800, static_cast<int64_t>(rate));
        const double at440 = rux::test::magnitudeAtFrequency(tone, rate, 440.0);
        // The octave below must stay at least 30 dB under the note, so drawbar 2 does not reach
        // the sub-octave wheel.
        EXPECT_LT(rux::test::magnitudeAtFrequency(tone, rate, 220.0), at440 - 30.0);

        // 16' adds the octave below, 5 1/3' the fifth above.
        r.drawbars({{2, 8}, {0, 8}, {1, 8}});
        r.rig.render(static_cast<int64_t>(rate) / 2);
        // Only the last third of a second is measured, after the new drawbars have settled.
        const auto chord = r.rig.leftSpan(r.rig.now() - static_cast<int64_t>(rate) / 3, r.rig.now());
        for (double f : {220.0, 440.0, 660.0})
            EXPECT_NEAR(rux::test::magnitudeAtFrequency(chord, rate, f), at440, 1.0) << f << " Hz";
    }
}

// A step of one drawbar position is expected to raise the level by 3 dB, within 0.2 dB.
TEST(TonewheelOrgan, EachDrawbarStepIsAboutThreeDecibels) {
    OrganRig r;
    r.rig.noteOn(0, 60);
    double previous = 0.0;
    for (int32_t p = 1; p <= 8; ++p) {
        r.drawbars({{2, p}});
        // Each position renders 9600 frames and measures only the last 4800.
        r.rig.render(9600);
        const double level = rux::test::rmsDb(r.rig.leftSpan(r.rig.now() - 4800, r.rig.now()));
        if (p > 1) {
            EXPECT_NEAR(level - previous, 3.0, 0.2) << "position " << p;
        }
        previous = level;
    }
    // At full 8' the level sits well below clipping.
    EXPECT_LT(previous, -20.0);
}

// With no content loaded, process() must leave the buffers' 0.25 and the caller's silence flags as
// they were. This holds even with a note held and leakage at full.
TEST(TonewheelOrgan, WithoutContentOutputAndFlagsAreUntouched) {
    synthrig::InstrumentRig rig;
    auto* organ = rig.add<TonewheelOrgan>("TonewheelOrgan");
    rig.prepare();
    organ->setParameter(TonewheelOrgan::Leakage, 1.0f);
    const uint8_t on[3] = {0x90, 60, 100};
    organ->midiEvent(on, 0, false);
    float left[64], right[64];
    std::fill(left, left + 64, 0.25f);
    std::fill(right, right + 64, 0.25f);
    float* outs[2] = {left, right};
    uint32_t flags = BlockFlags::InputSilent | BlockFlags::OutputSilent;
    organ->process(ProcessBlockArgs{nullptr, outs, 64, &flags, 0});
    EXPECT_EQ(flags, BlockFlags::InputSilent | BlockFlags::OutputSilent);
    EXPECT_EQ(left[0], 0.25f);
    EXPECT_EQ(right[63], 0.25f);
    // A file that does not exist is refused.
    EXPECT_FALSE(setText(*organ, TonewheelOrgan::Content, "nothing-here.wav"));
}

TEST(TonewheelOrgan, LeakageSoundsEveryWheelWithoutNotes) {
    OrganRig r;
    r.rig.render(4800);
    // Without notes the output is exactly zero.
    EXPECT_EQ(r.rig.peak(0, 4800), 0.0) << "no notes, no leakage";
    r.organ->setParameter(TonewheelOrgan::Leakage, 1.0f);
    // Full leakage maps to 50 and half to 13, so the parameter does not map linearly.
    EXPECT_EQ(r.organ->leakage(), 50);
    r.rig.render(48000);
    // The span runs from frame 24000 to the render's end at 4800 + 48000.
    const auto x = r.rig.leftSpan(24000, 48000 + 4800);
    EXPECT_GT(rux::test::rmsDb(x), -60.0);
    // Every pitch class sounds, in its middle octaves.
    for (int32_t k = 0; k < 12; ++k) {
        // Octave 3 of each pitch class is tested. For example, k=9 gives 440 Hz.
        const double f = 32.703195662574829 * std::pow(2.0, k / 12.0 + 3);
        EXPECT_GT(rux::test::magnitudeAtFrequency(x, 48000.0, f), -80.0) << "pitch class " << k;
    }
    r.organ->setParameter(TonewheelOrgan::Leakage, 0.5f);
    EXPECT_EQ(r.organ->leakage(), 13);
}

TEST(TonewheelOrgan, PitchEventControllersAndWeights) {
    OrganRig r;
    r.drawbars({{2, 8}, {0, 4}});
    r.rig.noteOn(0, 69);
    r.rig.noteOn(0, 57);  // its 8' and the 16' of 69 share one wheel
    r.rig.render(512);
    // Weights are indexed by pitch class and octave. Note 69's 8' at full gives 1120 on (9,3).
    // Drawbar 0 at position 4 gives 280, a quarter of 1120, as four 3 dB steps.
    EXPECT_EQ(r.organ->weight(9, 3), 1120);
    // Wheel (9,2) sums note 69's 16' (280) and note 57's 8' (1120).
    EXPECT_EQ(r.organ->weight(9, 2), 1120 + 280);
    EXPECT_EQ(r.organ->weight(9, 1), 280);
    const float rest = r.organ->step();
    // At rest, the ring advances by the content's 44100 over the output's 48000 per frame.
    EXPECT_NEAR(rest, 44100.0f / 48000.0f, 1e-6f);
    // A pitch event is timed at the current frame, so step() reflects it only after the following
    // render.
    r.rig.pitchEventAt(r.rig.now(), -1.0f, 12, 12, 0.0f);
    r.rig.render(512);
    EXPECT_NEAR(r.organ->step(), rest * std::pow(2.0f, -2.0f / 12.0f) * 0.01f, 1e-6f);
    r.rig.pitchEventAt(r.rig.now(), 1.0f, 12, 12, 0.0f);
    r.rig.render(512);
    EXPECT_NEAR(r.organ->step(), rest * std::pow(2.0f, 2.0f / 12.0f), 1e-5f);
    // Controllers 120 and 123 are MIDI's all-sound-off and all-notes-off. Each must clear the held
    // notes and all 12 × 8 weights.
    for (int cc : {120, 123}) {
        r.rig.noteOn(r.rig.now(), 60);
        r.rig.render(64);
        EXPECT_GT(r.organ->heldNotes(), 0);
        r.rig.controllerAt(r.rig.now(), cc, 0);
        r.rig.render(64);
        EXPECT_EQ(r.organ->heldNotes(), 0) << cc;
        for (int32_t k = 0; k < 12; ++k)
            for (int32_t j = 0; j < 8; ++j) EXPECT_EQ(r.organ->weight(k, j), 0);
    }
}

TEST(TonewheelOrgan, InvalidRecordsAreRefusedAndTheContentInUseStays) {
    OrganRig r;
    struct Case {
        const char* name;
        std::function<void(uint8_t*)> change;
    };
    // This writes a 4-byte int in host byte order at byte offset `at` of the record.
    auto setInt = [](uint8_t* d, int32_t at, int32_t v) { std::memcpy(d + at, &v, 4); };
    // The cases touch offsets from byte 16 (12 ints) and lengths from byte 64 (12 ints). They also
    // touch the float rate at byte 4. A length of 4004 is not a multiple of the 8 interleaved
    // columns.
    const Case cases[] = {
        {"offset-beyond", [&](uint8_t* d) { setInt(d, 16 + 4 * 3, 1 << 28); }},
        {"offset-negative", [&](uint8_t* d) { setInt(d, 16, -8); }},
        {"length-zero", [&](uint8_t* d) { setInt(d, 64 + 4 * 5, 0); }},
        {"length-partial-frame", [&](uint8_t* d) { setInt(d, 64, 4004); }},
        {"length-beyond", [&](uint8_t* d) { setInt(d, 64 + 4 * 11, 1 << 24); }},
        {"rate-nan", [&](uint8_t* d) { const float v = std::nanf(""); std::memcpy(d + 4, &v, 4); }},
    };
    r.drawbars({{2, 8}});
    r.rig.noteOn(0, 69);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is registered under the case's name and released at once. setText then finds it
        // through the store by that name.
        contentCopy(r.store, c.name, c.change)->release();
        EXPECT_FALSE(setText(*r.organ, TonewheelOrgan::Content, c.name));
        int32_t size = 0;
        // After each refusal, the content name still reads the original file.
        EXPECT_STREQ(static_cast<const char*>(r.organ->getData(TonewheelOrgan::Content, &size)), RUX_TONEWHEEL_FILE);
    }
    r.rig.render(24000);
    // After all six refusals, the held note still sounds at 440 Hz.
    EXPECT_LT(std::fabs(cents(r.rig.frequency(4800, 24000), 440.0)), 1.0);
}

TEST(TonewheelOrgan, LargeStepsStayInTuneAtEveryBlockSize) {
    // Content at four times 44.1 kHz played at 22.05 kHz with a full upward
    // bend: more than nine ring samples per output frame.
    for (int32_t block : {1, 64, 4096}) {
        SCOPED_TRACE(block);
        OrganRig r(22050.0f, block);
        // With log(4), the content counts as 176400 Hz. At 22050 Hz that gives 8 ring samples per
        // frame at rest, and 8 × 2^(2/12) ≈ 8.98 with the bend.
        contentCopy(r.store, "fast", [](uint8_t* d) { const float v = std::log(4.0f); std::memcpy(d + 4, &v, 4); })
            ->release();
        ASSERT_TRUE(setText(*r.organ, TonewheelOrgan::Content, "fast"));
        r.drawbars({{2, 8}});
        // The bend comes at frame 1, ahead of the note on the same frame. Its range of 2 makes a
        // full bend two semitones.
        r.rig.pitchEventAt(1, 1.0f, 2, 2, 0.0f);
        // Key 45's wheel sounds two octaves up from content at four times its rate.
        r.rig.noteOn(1, 45);  // 110 Hz content, sounding 440 Hz x 2^(2/12)
        r.rig.render(22050);
        EXPECT_GT(r.organ->step(), 8.9f);
        EXPECT_LT(std::fabs(cents(r.rig.frequency(2205, 22050), 440.0 * std::pow(2.0, 2.0 / 12.0))), 1.0);
    }
}

TEST(TonewheelOrgan, ReplacedContentIsReleasedOnceTheAudioSideMoved) {
    OrganRig r;
    contentCopy(r.store, "copy", [](uint8_t*) {})->release();
    r.drawbars({{2, 8}});
    r.rig.noteOn(0, 69);
    r.rig.render(1024);
    ASSERT_TRUE(setText(*r.organ, TonewheelOrgan::Content, "copy"));
    // Replacing the content holds the old one as retired.
    EXPECT_EQ(r.organ->retiredContent(), 1u);
    r.organ->idle();
    // idle() keeps it until the audio side has processed a block with the new content.
    EXPECT_EQ(r.organ->retiredContent(), 1u) << "not before the next block";
    r.rig.render(512);
    r.organ->idle();
    EXPECT_EQ(r.organ->retiredContent(), 0u);
    r.rig.render(24000);
    EXPECT_LT(std::fabs(cents(r.rig.frequency(4800, 24000), 440.0)), 1.0);
}

namespace {

// Level, fundamental and the share of energy above 20 kHz (dB against the
// whole) of a high note held a quarter second, measured after its first 50 ms.
struct HighNote {
    double rms = 0.0, fundamental = 0.0, above20k = 0.0;
};

// Key 100 at full velocity is switched on at frame 41, which lies off the grid of blocks 2, 3 and
// 64.
HighNote highNote(float rate, int32_t block) {
    OrganRig r(rate, block);
    constexpr int64_t kOn = 41;
    r.rig.noteOn(kOn, 100, 127);
    // For example, at 48 kHz the note is held 12000 frames and measured from frame 2441.
    const auto held = static_cast<int64_t>(rate * 0.25f);
    r.rig.render(kOn + held);
    const auto x = r.rig.leftSpan(kOn + static_cast<int64_t>(rate * 0.05f), kOn + held);
    HighNote n;
    n.rms = rux::test::rmsDb(x);
    // Key 100 lies 31 semitones above 440 Hz, about 2637 Hz.
    n.fundamental = rux::test::magnitudeAtFrequency(x, rate, 440.0 * std::pow(2.0, 31.0 / 12.0));
    const auto s = rux::test::magnitudeSpectrum(x, rate);
    double all = 0.0, high = 0.0;
    for (size_t k = 0; k < s.binCount(); ++k) {
        const double e = s.magnitudes[k] * s.magnitudes[k];
        all += e;
        if (s.binFrequency(k) > 20000.0) high += e;
    }
    // Both sums are floored at 1e-30, so a silent span gives a finite ratio rather than the log of
    // zero.
    n.above20k = 10.0 * std::log10(std::max(high, 1e-30) / std::max(all, 1e-30));
    return n;
}

} // namespace

TEST(TonewheelOrgan, SameLevelAndSpectrumAtEveryBlockSizeAndRate) {
    // Short calls read samples an earlier call wrote to the ring, while
    // the content's rate is below the output's: they sound all the same.
    for (float rate : {48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        // Block 64 is the reference. Its share above 20 kHz must stay under -40 dB before blocks
        // 1, 2 and 3 are held to it.
        const HighNote reference = highNote(rate, 64);
        EXPECT_LT(reference.above20k, -40.0) << rate;
        for (int32_t block : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
            const HighNote n = highNote(rate, block);
            EXPECT_NEAR(n.rms, reference.rms, 0.1);
            EXPECT_NEAR(n.fundamental, reference.fundamental, 0.1);
            // The ultrasonic share is allowed 1 dB. Level and fundamental are allowed 0.1 dB.
            EXPECT_NEAR(n.above20k, reference.above20k, 1.0);
        }
    }
}

/*
 * Tests for the Drop effect. A rig builds one through its create function, sends it note messages
 * and renders stereo buffers in place, block by block. Until a note-on the input passes untouched.
 * A note-on starts a drop: a recording of the passed sound plays back under a falling gain, a
 * slowing speed and a closing low-pass, until the state turns silent. A note-off returns to
 * pass-through. Parameters are set before prepare (setStreamInfo), which sizes the recording; the
 * cases check the parameter table, the factor formulas and the rendered audio.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "framework/ParameterInfo.h"
#include "framework/ruxPluginInterfaces.h"
#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/Drop.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace {

using Rux::Vy::Drop;

// Note 60 at velocity 100. The note tests show a note-on status with velocity 0 is also taken as a
// note-off.
const uint8_t kNoteOn[3] = {0x90, 60, 100};
const uint8_t kNoteOff[3] = {0x80, 60, 0};

// A drop made by its create function and prepared for a rate, rendered in
// place (as the rise synth runs it) in blocks at their offsets.
struct DropRig {
    // The module is made with no parent. The stream info keeps pointers to rate and block, so they
    // are members that live as long as the module.
    explicit DropRig(float rate, int32_t block = 512) : rate(rate), block(block) {
        // Because the stream holds pointers into this rig, copying is deleted below; a copy would
        // leave those pointers aimed at the old rig.
        stream.setSampleRate(&this->rate);
        stream.setBlockSize(&this->block);
        module = static_cast<Drop*>(Rux::Vy::createDrop(nullptr, &stream));
    }
    // The module is given back with release rather than delete.
    ~DropRig() { module->release(); }
    DropRig(const DropRig&) = delete;
    DropRig& operator=(const DropRig&) = delete;

    // Factors are read only after this call, so a parameter set before it shows up in gainFactor,
    // coefficientFactor and speedFactor.
    void prepare() { module->setStreamInfo(&stream); }
    // Offset 0 and a false last argument. The result tells whether the Drop took the message.
    bool midi(const uint8_t* m) { return module->midiEvent(m, 0, false); }
    // Reads the one-byte silent flag through getData. A null pointer counts as not silent.
    bool silentAnswer() {
        int32_t size = 0;
        const void* p = module->getData(Drop::kSilentDataId, &size);
        EXPECT_EQ(size, 1);
        return p && *static_cast<const uint8_t*>(p) != 0;
    }

    // Processes left/right in place from frame `from` on.
    void run(std::vector<float>& left, std::vector<float>& right, size_t from = 0) {
        // The same two pointers serve as inputs and outputs, so the Drop works in place.
        float* io[2] = {left.data(), right.data()};
        // Offsets are absolute frame positions. With 44100 frames and blocks of 512, the last
        // block holds 44100 - 86 x 512 = 68 frames.
        for (size_t pos = from; pos < left.size(); pos += static_cast<size_t>(block)) {
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), left.size() - pos));
            uint32_t flags = 0;
            module->process({io, io, n, &flags, static_cast<int32_t>(pos)});
        }
    }

    float rate;
    int32_t block;
    zpStreamInfo stream;
    Drop* module = nullptr;
};

// Computed in double and then cast, so two calls with the same arguments give equal vectors.
std::vector<float> sine(size_t frames, double rate, double frequency, float amplitude, double phase = 0.0) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = amplitude *
               static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
    return x;
}

TEST(Drop, ParameterTableAndFactorsFollowTheirFormulas) {
    DropRig rig(44100.0f);
    Drop& d = *rig.module;
    ASSERT_EQ(d.getNumParameters(true), 3);
    struct Row {
        const char* key;
        const char* name;
        float defaultValue;
    };
    const Row rows[] = {{"VolumeDropSpeed", "Volume Decay", 0.7f},
                        {"FilterDropSpeed", "Filter Decay", 1.0f},
                        {"PitchDropSpeed", "Pitch Decay", 1.0f}};
    for (int32_t i = 0; i < 3; ++i) {
        const ParameterInfo* info = d.getParameterInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->id, i);
        EXPECT_STREQ(info->key, rows[i].key);
        EXPECT_STREQ(info->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(info->defaultValue, rows[i].defaultValue);
        EXPECT_FLOAT_EQ(d.getParameter(i), rows[i].defaultValue);
        char text[32] = {};
        // A normalised 0.37 is shown as the text 37 by all three parameter types.
        info->type->getValueText(text, sizeof text, 0.37f);
        EXPECT_STREQ(text, "37");
    }

    struct Case {
        float rate;
        float volume, filter, pitch;
    };
    // The edges sit on both sides of 0.99: filter 0.99 still uses the formula, while pitch 0.995
    // gives a factor of exactly 1, so it never decays.
    const Case cases[] = {{44100.0f, 0.7f, 1.0f, 1.0f}, {48000.0f, 0.0f, 0.5f, 0.25f},
                          {96000.0f, 1.0f, 0.99f, 0.995f}, {44100.0f, 0.3f, 0.1f, 0.8f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        DropRig r(c.rate);
        r.module->setParameter(Drop::VolumeDropSpeed, c.volume);
        r.module->setParameter(Drop::FilterDropSpeed, c.filter);
        r.module->setParameter(Drop::PitchDropSpeed, c.pitch);
        r.prepare();
        const double rate = c.rate;
        // Per-sample gain is exp(-0.5 x e^(4 - 4v) / rate). At v 0.7 this is e^1.2 x 0.5 = 1.66
        // per second, a time constant near 0.6 s.
        EXPECT_NEAR(r.module->gainFactor(), std::exp(-0.5 * std::exp(4.0 - 4.0 * c.volume) / rate), 1e-7);
        // The coefficient halves every v^3 x 2.16 s. At 0.5 that is 0.125 x 2.16 = 0.27 s.
        const double filter = c.filter <= 0.99f ? std::pow(0.5, 1.0 / (std::pow(c.filter, 3.0) * 2.1600003 * rate)) : 1.0;
        // The speed halves every v^3 x 100 s. At 0.2 that is 0.008 x 100 = 0.8 s.
        const double pitch = c.pitch <= 0.99f ? std::pow(0.5, 1.0 / (std::pow(c.pitch, 3.0) * 100.0 * rate)) : 1.0;
        EXPECT_NEAR(r.module->coefficientFactor(), filter, 1e-7);
        EXPECT_NEAR(r.module->speedFactor(), pitch, 1e-7);
    }
}

TEST(Drop, PassesTheSignalUntouchedUntilANoteOn) {
    DropRig rig(44100.0f, 100);
    rig.prepare();
    auto left = sine(4410, 44100.0, 440.0, 0.5f);
    auto right = sine(4410, 44100.0, 660.0, 0.3f);
    const auto inLeft = left, inRight = right;
    rig.run(left, right);
    EXPECT_EQ(left, inLeft);
    EXPECT_EQ(right, inRight);
    EXPECT_EQ(rig.module->state(), Drop::Pass);
    EXPECT_FALSE(rig.silentAnswer());
    int32_t size = 7;
    // An unknown data id gives null and sets the size to 0.
    EXPECT_EQ(rig.module->getData(5, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// With the defaults the drop is a plain fade of the held end sound: time
// constant 0.6 s (-14.4 dB/s), silent when the gain falls below 1e-6.
TEST(Drop, DefaultsFadeTheHeldSoundAtTheVolumeDecayRateUntilSilent) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        DropRig rig(rate);
        rig.prepare();
        const double r = rate;
        const size_t total = static_cast<size_t>(10.0 * r);
        auto left = sine(total, r, 500.0, 0.5f);
        auto right = sine(total, r, 500.0, 0.5f, 1.0);
        const auto inLeft = left;
        // At 44100 this is 22050 = 43 x 512 + 34; at 48000 it is 24000 = 46 x 512 + 448.
        const size_t dropAt = static_cast<size_t>(r) / 2;  // a block boundary at neither rate
        {
            // The half second before the note-on is processed in copies. In pass mode the
            // originals would come out unchanged anyway.
            std::vector<float> l(left.begin(), left.begin() + static_cast<long>(dropAt));
            std::vector<float> rr(right.begin(), right.begin() + static_cast<long>(dropAt));
            rig.run(l, rr);
        }
        EXPECT_TRUE(rig.midi(kNoteOn));
        rig.run(left, right, dropAt);

        // The played recording is the input itself (speed 1, filter open),
        // delayed by one frame: entry 0 is the last sample passed through.
        for (size_t i = dropAt; i < dropAt + 2000; ++i) {
            // The gain is 1 on the first dropped frame and gainFactor^n n frames later.
            const double gain = std::pow(static_cast<double>(rig.module->gainFactor()), static_cast<double>(i - dropAt));
            ASSERT_NEAR(left[i], inLeft[i - 1] * gain, 1e-4) << i;
        }
        const std::span<const float> drop(left.data() + dropAt, total - dropAt);
        const double slope = rux::test::decayRateDbPerSecond(drop, r, 0.05, -110.0);
        // Per second the gain falls by a factor e^(-1.66). In dB that is -20 x 1.66 / ln 10 =
        // -14.42.
        const double expected = -20.0 * 0.5 * std::exp(4.0 - 4.0 * 0.7) / std::numbers::ln10;
        EXPECT_NEAR(expected, -14.42, 0.01);
        EXPECT_NEAR(slope, expected, 0.15);

        // 1e-6 is reached after 0.6 s x ln(1e6), about 8.3 s; the state turns
        // silent at the end of that block and the rest is zeros.
        const double silentAfter = 2.0 * std::exp(4.0 * 0.7 - 4.0) * std::log(1.0e6);
        EXPECT_NEAR(silentAfter, 8.3, 0.05);
        EXPECT_EQ(rig.module->state(), Drop::Silent);
        EXPECT_TRUE(rig.silentAnswer());
        const auto lastSound = static_cast<size_t>(
            std::find_if(left.rbegin(), left.rend(), [](float v) { return v != 0.0f; }).base() - left.begin());
        // The state only turns silent at the end of a block, so the tolerance is one block plus 1
        // ms.
        EXPECT_NEAR(static_cast<double>(lastSound - dropAt) / r, silentAfter, 512.0 / r + 1e-3);
        // The last sound is below the 1e-6 gain times the 0.5 amplitude, with 1% margin.
        EXPECT_LT(std::fabs(left[lastSound - 1]), 1.0e-6f * 0.5f * 1.01f);
    }
}

TEST(Drop, PitchDecayLowersThePlaybackPitchByHalvingTheSpeed) {
    // Pitch Decay 0.2: the speed halves every 100 x 0.008 = 0.8 s.
    const double rate = 44100.0;
    DropRig rig(44100.0f);
    // Volume Decay 1 gives a time constant of 2 / e^0 = 2 s.
    rig.module->setParameter(Drop::VolumeDropSpeed, 1.0f);  // slow fade: 2 s time constant
    rig.module->setParameter(Drop::PitchDropSpeed, 0.2f);
    rig.prepare();
    EXPECT_TRUE(rig.midi(kNoteOn));
    auto left = sine(static_cast<size_t>(2.5 * rate), rate, 1000.0, 0.5f);
    auto right = left;
    rig.run(left, right);
    for (double t : {0.4, 0.8, 1.6, 2.0}) {
        SCOPED_TRACE(t);
        const auto from = static_cast<size_t>((t - 0.025) * rate);
        const std::span<const float> window(left.data() + from, static_cast<size_t>(0.05 * rate));
        // At t 1.6 this is 1000 x 0.5^2 = 250 Hz, measured over a 50 ms window centred on t.
        const double expected = 1000.0 * std::pow(0.5, t / 0.8);
        EXPECT_NEAR(rux::test::dominantFrequency(window, rate, 50.0, 5000.0) / expected, 1.0, 0.03);
    }
}

TEST(Drop, FilterDecayClosesTheLowPass) {
    // Filter Decay 0.5: the coefficient halves every 0.27 s; after 2 s it is
    // about 0.006, a corner near 40 Hz. The gain alone accounts for
    // -8.7 dB at 2 s with Volume Decay 1.
    const double rate = 44100.0;
    DropRig rig(44100.0f);
    rig.module->setParameter(Drop::VolumeDropSpeed, 1.0f);
    rig.module->setParameter(Drop::FilterDropSpeed, 0.5f);
    rig.prepare();
    EXPECT_TRUE(rig.midi(kNoteOn));
    auto left = sine(static_cast<size_t>(2.1 * rate), rate, 2000.0, 0.5f);
    auto right = left;
    rig.run(left, right);
    const auto level = [&](double t) {
        const std::span<const float> w(left.data() + static_cast<size_t>(t * rate), 2205);
        // Adds back the gain's fade of 10 t / ln 10 = 4.34 dB per second, so only the filter's
        // loss remains.
        return rux::test::magnitudeAtFrequency(w, rate, 2000.0) + 20.0 * t / (2.0 * std::numbers::ln10);
    };
    // At 10 ms the low-pass is still nearly open, so the level is the input's 0.5.
    EXPECT_NEAR(level(0.01), rux::test::amplitudeToDb(0.5), 1.0);
    EXPECT_LT(level(2.0), rux::test::amplitudeToDb(0.5) - 25.0);
}

TEST(Drop, ZeroDecaysHoldOneRecordedSampleOrFreezeTheLowPass) {
    struct Case {
        const char* name;
        int parameter;
    };
    for (const Case c : {Case{"Pitch Decay 0", Drop::PitchDropSpeed}, Case{"Filter Decay 0", Drop::FilterDropSpeed}}) {
        SCOPED_TRACE(c.name);
        DropRig rig(44100.0f, 64);
        // By the first test's formula a value of 0 gives a factor of 0.5^(1/0), that is 0. After
        // the first frame the speed or the coefficient is 0.
        rig.module->setParameter(c.parameter, 0.0f);
        rig.prepare();
        // These constants, passed through, become entry 0 of the recording: 0.25 left and -0.25
        // right.
        std::vector<float> l(64, 0.25f), r(64, -0.25f);
        rig.run(l, r);  // the remembered last samples
        EXPECT_TRUE(rig.midi(kNoteOn));
        auto left = sine(4000, 44100.0, 300.0, 0.5f, 0.3);
        auto right = left;
        rig.run(left, right);
        // After the first frame the output is one held value under the gain.
        const float held = c.parameter == Drop::PitchDropSpeed ? sine(4000, 44100.0, 300.0, 0.5f, 0.3)[0] : 0.25f;
        // In both cases the first dropped frame is the last sample passed through.
        EXPECT_FLOAT_EQ(left[0], 0.25f);
        for (size_t i = 1; i < left.size(); i += 97) {
            const float gain = std::pow(rig.module->gainFactor(), static_cast<float>(i));
            ASSERT_NEAR(left[i], held * gain, 1e-4f) << i;
        }
        EXPECT_FLOAT_EQ(right[0], -0.25f);
    }
}

TEST(Drop, NoteMessagesSwitchTheStates) {
    DropRig rig(44100.0f, 64);
    rig.prepare();
    Drop& d = *rig.module;

    // Only the exact note statuses are taken.
    for (uint8_t status : {uint8_t{0x91}, uint8_t{0x81}, uint8_t{0xB0}, uint8_t{0x20}}) {
        const uint8_t m[3] = {status, 60, 100};
        EXPECT_FALSE(rig.midi(m)) << int(status);
        EXPECT_EQ(d.state(), Drop::Pass);
    }
    // 0x10 and 0x60 are taken just as 0x90 is. Velocity 1 starts a drop and velocity 0 ends it.
    for (uint8_t status : {uint8_t{0x10}, uint8_t{0x60}, uint8_t{0x90}}) {
        const uint8_t on[3] = {status, 60, 1};
        EXPECT_TRUE(rig.midi(on));
        EXPECT_EQ(d.state(), Drop::Dropping) << int(status);
        const uint8_t offByVelocity[3] = {status, 60, 0};
        EXPECT_TRUE(rig.midi(offByVelocity));
        EXPECT_EQ(d.state(), Drop::Pass);
    }

    // A second note-on while dropping changes nothing.
    const auto renderDrop = [](bool secondNoteOn) {
        DropRig r(44100.0f, 64);
        r.prepare();
        r.midi(kNoteOn);
        auto left = sine(2000, 44100.0, 700.0, 0.5f);
        auto right = left;
        // The split at frame 1000 is not a multiple of 64, so the second note-on arrives between
        // uneven blocks.
        std::vector<float> a(left.begin(), left.begin() + 1000), b(right.begin(), right.begin() + 1000);
        r.run(a, b);
        if (secondNoteOn) r.midi(kNoteOn);
        std::vector<float> c(left.begin() + 1000, left.end()), e(right.begin() + 1000, right.end());
        r.run(c, e);
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    EXPECT_EQ(renderDrop(false), renderDrop(true));

    // A note-off returns to pass-through at once, from dropping or silent;
    // a note-on does not leave the silent state.
    EXPECT_TRUE(rig.midi(kNoteOn));
    std::vector<float> l(640, 0.5f), r(640, 0.5f);
    rig.run(l, r);
    EXPECT_TRUE(rig.midi(kNoteOff));
    EXPECT_EQ(d.state(), Drop::Pass);
    // A note-off resets the write index to 0 and the gain to 1, so the next drop starts fresh.
    EXPECT_EQ(d.writeIndex(), 0);
    EXPECT_FLOAT_EQ(d.gain(), 1.0f);
    l.assign(64, 0.3f);
    r.assign(64, 0.3f);
    rig.run(l, r);
    EXPECT_EQ(l, std::vector<float>(64, 0.3f));

    d.setParameter(Drop::VolumeDropSpeed, 0.0f);  // time constant 2 / e^4 s: silent within 0.6 s
    EXPECT_TRUE(rig.midi(kNoteOn));
    l.assign(44100, 0.3f);
    r.assign(44100, 0.3f);
    rig.run(l, r);
    EXPECT_EQ(d.state(), Drop::Silent);
    // A note-on in the silent state is taken but changes nothing, and the output stays zeros.
    EXPECT_TRUE(rig.midi(kNoteOn));
    EXPECT_EQ(d.state(), Drop::Silent);
    l.assign(64, 0.3f);
    r.assign(64, 0.3f);
    rig.run(l, r);
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
    // Only a note-off leaves silence; the input then passes again.
    EXPECT_TRUE(rig.midi(kNoteOff));
    EXPECT_FALSE(rig.silentAnswer());
    l.assign(64, 0.3f);
    rig.run(l, r);
    EXPECT_EQ(l, std::vector<float>(64, 0.3f));
}

TEST(Drop, AFullRecordingEndsTheDropAtFortyEightKilohertz) {
    // Volume Decay 1 keeps the gain above 1e-6 for 27 s; the 20 s recording
    // (960,000 frames) fills first. The first frame writes two entries.
    DropRig rig(48000.0f, 4096);
    rig.module->setParameter(Drop::VolumeDropSpeed, 1.0f);
    rig.prepare();
    // 20 s x 48000 = 960000 entries.
    EXPECT_EQ(rig.module->recordingLength(), 960000);
    EXPECT_TRUE(rig.midi(kNoteOn));
    std::vector<float> left(970000, 0.5f), right(970000, -0.5f);
    rig.run(left, right);
    // At Volume Decay 1 the gain would need 2 x ln(1e6) = 27.6 s to reach 1e-6, so it is the full
    // recording that ends the drop here.
    EXPECT_EQ(rig.module->state(), Drop::Silent);
    EXPECT_EQ(rig.module->writeIndex(), 959996);
    EXPECT_NE(left[959994], 0.0f);
    // 959995 is not a multiple of 4096. Unlike a gain-ended drop, the zeros start inside a block.
    EXPECT_EQ(left[959995], 0.0f);
    EXPECT_TRUE(std::all_of(left.begin() + 959995, left.end(), [](float v) { return v == 0.0f; }));
}

TEST(Drop, ProcessingAllocatesNothingAndStaysBoundedForOutOfRangeValues) {
    // All three parameters get the same value below 0, above 1 or NaN.
    for (float v : {-1.0f, -0.2f, 1.5f, std::nanf("")}) {
        SCOPED_TRACE(v);
        DropRig rig(44100.0f, 512);
        for (int32_t p = 0; p < 3; ++p) rig.module->setParameter(p, v);
        rig.prepare();
        // The speed never exceeds 1, so the playback stays behind the recording.
        EXPECT_LE(rig.module->speedFactor(), 1.0f);
        EXPECT_LE(rig.module->coefficientFactor(), 1.0f);
        EXPECT_LE(rig.module->gainFactor(), 1.0f);
        auto left = sine(44100, 44100.0, 100.0, 0.9f);
        auto right = left;
        // The scope counts allocations made by the note messages and processing that follow.
        rux::test::AllocationScope scope;
        rig.midi(kNoteOn);
        rig.run(left, right);
        rig.midi(kNoteOff);
        // The already-dropped buffer is processed again in pass mode after the note-off.
        rig.run(left, right);
        EXPECT_EQ(scope.allocations(), 0u);
        EXPECT_TRUE(rux::test::allFinite(left));
        // The input peaks at 0.9, and the output must stay at or below 0 dB.
        EXPECT_LE(rux::test::peakDb(left), 0.0);
    }
}

// The recording is cleared only as far as a drop wrote it; a prepare after a
// drop leaves it all zero again, and a drop after that sounds as a fresh
// drop's does.
TEST(Drop, APrepareAfterADropLeavesTheRecordingSilent) {
    DropRig rig(48000.0f);
    rig.prepare();
    const size_t frames = 48000;
    std::vector<float> left = sine(frames, 48000.0, 440.0, 0.5f), right = sine(frames, 48000.0, 660.0, 0.5f);
    ASSERT_TRUE(rig.midi(kNoteOn));
    rig.run(left, right);
    const int32_t length = rig.module->recordingLength();
    ASSERT_GT(length, 0);
    bool recorded = false;
    // Checks that the drop really wrote into channel 0 of the recording.
    for (int32_t i = 0; i < 48000 && !recorded; ++i) recorded = rig.module->recordingChannel(0)[i] != 0.0f;
    EXPECT_TRUE(recorded);
    rig.prepare();
    // After the second prepare, every entry up to the recording length is zero in both channels.
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < length; ++i) ASSERT_EQ(rig.module->recordingChannel(c)[i], 0.0f) << c << " " << i;

    DropRig fresh(48000.0f);
    fresh.prepare();
    std::vector<float> a = sine(frames, 48000.0, 300.0, 0.5f), b = a;
    std::vector<float> a2 = sine(frames, 48000.0, 500.0, 0.5f), b2 = a2;
    ASSERT_TRUE(rig.midi(kNoteOn));
    ASSERT_TRUE(fresh.midi(kNoteOn));
    rig.run(a, a2);
    fresh.run(b, b2);
    // The prepared-again rig and a fresh one give equal output for the same input.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a2, b2);
}

TEST(Drop, UnpreparedDropFallsSilentInsteadOfWritingAnEmptyRecording) {
    DropRig rig(44100.0f, 64);
    // Before a prepare the recording has length 0. A note-on then goes straight to silence, and
    // the block comes out as zeros.
    EXPECT_EQ(rig.module->recordingLength(), 0);
    rig.midi(kNoteOn);
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    rig.run(l, r);
    EXPECT_EQ(rig.module->state(), Drop::Silent);
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
}

} // namespace

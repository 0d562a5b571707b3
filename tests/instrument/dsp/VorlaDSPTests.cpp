// The product's DSP root: the 130-parameter map over its own rows, the Drop
// and the rise synth; master gain, low cut, effect mix, reverb presets, swap,
// randomize, data ids, the MIDI ring, long blocks and the audio thread's
// allocation-free, finite chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaLanes.h"
#include "instrument/dsp/VorlaSynth.h"
#include "platform/Random.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"
#include "tests/instrument/dsp/VorlaDSPPtr.h"

namespace {

using Rux::Vy::VorlaSynth;

// Each test builds its own roots through make; info and parent are shared by every root a test
// makes, so parent.changed collects reports from all of them until it is cleared.
class VorlaDSPTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
    }

    // The defaults give a 512-frame block at 44100 Hz with generator seed 7; two roots given the
    // same seed are expected to render the same samples.
    DSPPtr make(float rate = 44100.0f, int32_t block = 512, uint32_t seed = 7) {
        return makeVorlaDSP(&parent, info, rate, block, seed);
    }

    // Renders frames in blocks of block frames; both channels interleaved as L then R per block.
    static void render(VorlaDSP& dsp, int32_t frames, int32_t block, std::vector<float>* left,
                       std::vector<float>* right = nullptr) {
        // The buffers hold one block; the last piece may be shorter, and only its first n samples
        // are appended, so left gains exactly frames samples.
        std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
        for (int32_t done = 0; done < frames; done += block) {
            const int32_t n = std::min(block, frames - done);
            float* outs[2] = {l.data(), r.data()};
            uint32_t flags = BlockFlags::ClearOutputs;
            dsp.process(ProcessBlockArgs{outs, outs, n, &flags, 0});
            left->insert(left->end(), l.begin(), l.begin() + n);
            if (right) right->insert(right->end(), r.begin(), r.begin() + n);
        }
    }

    static void note(VorlaDSP& dsp, uint8_t status, uint8_t key, uint8_t velocity = 100) {
        const uint8_t message[3] = {status, key, velocity};
        dsp.processMidi(message, 0, true);
    }

    zpStreamInfo info;
    shelltest::RecordingParent parent;
};

// Host indices 0..8 are the root's own rows, 9..11 the Drop's rows 0..2 and 12..129 the synth's
// rows 0..117, which makes 9 + 3 + 118 = 130; index 130 is one past the end.
TEST_F(VorlaDSPTest, MapsTheHostIndicesOntoItsRowsTheDropAndTheSynth) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    ASSERT_NE(dsp->synth(), nullptr);
    EXPECT_EQ(d->getNumParameters(false), 130);
    EXPECT_EQ(d->getNumParameters(true), 130);
    const char* keys[] = {"MasterVolume", "ReverbMode", "ReverbTime", "ReverbHighCut", "ReverbMix",
                          "DelayTime", "DelayFeedback", "DelayHighCut", "DelayMix"};
    const float defaults[] = {0.707f, 0.0f, 0.7f, 0.7f, 0.15f, 0.44f, 0.4f, 0.7f, 0.2f};
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(d->getParameterInfo(i)->key, keys[i]);
        EXPECT_FLOAT_EQ(d->getParameter(i), defaults[i]);
    }
    // Equal pointers show that the host sees the module's own info record, not a copy made by the
    // root.
    EXPECT_EQ(d->getParameterInfo(9), dsp->drop()->getParameterInfo(0));
    EXPECT_EQ(d->getParameterInfo(129), dsp->synth()->getParameterInfo(117));
    EXPECT_EQ(d->getParameterInfo(130), nullptr);

    d->setParameter(10, 0.25f);
    EXPECT_FLOAT_EQ(dsp->drop()->getParameter(1), 0.25f);
    // Synth row r sits at host index 12 + r, and reading it back through the host index gives the
    // same value.
    d->setParameter(12 + VorlaSynth::StereoWidth, 0.125f);
    EXPECT_FLOAT_EQ(dsp->synth()->getParameter(VorlaSynth::StereoWidth), 0.125f);
    EXPECT_FLOAT_EQ(d->getParameter(12 + VorlaSynth::StereoWidth), 0.125f);

    // The own rows 2..8 forward their value unchanged.
    const struct {
        int32_t own;
        zpDSP* module;
        int32_t row;
    } forwarded[] = {{2, dsp->reverb(), 3}, {3, dsp->reverb(), 6}, {4, dsp->reverb(), 7}, {5, dsp->delay(), 2},
                     {6, dsp->delay(), 3},  {7, dsp->delay(), 5},  {8, dsp->delay(), 6}};
    // Own row 1 is absent here because ReverbMode chooses a preset instead of forwarding one
    // value; own rows 2..4 land on reverb rows 3, 6 and 7, and rows 5..8 on delay rows 2, 3, 5 and
    // 6.
    for (const auto& f : forwarded) {
        d->setParameter(f.own, 0.3125f);
        EXPECT_FLOAT_EQ(f.module->getParameter(f.row), 0.3125f) << "own row " << f.own;
    }
    // Stream set-up puts the delay in synced mode with its low cut.
    EXPECT_FLOAT_EQ(dsp->delay()->getParameter(0), 0.0f);
    EXPECT_FLOAT_EQ(dsp->delay()->getParameter(1), 1.0f);
    EXPECT_FLOAT_EQ(dsp->delay()->getParameter(4), 0.2f);
}

TEST_F(VorlaDSPTest, MasterVolumeShowsAndParsesTheGainItApplies) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    // The applied gain is 2 v squared: the default 0.707 gives 2 x 0.49985 = 0.9997, just under
    // unity.
    EXPECT_NEAR(dsp->targetGain(), 0.9997f, 1e-4f);
    const zpParameterType* type = d->getParameterInfo(0)->type;
    char text[64];
    const struct {
        float v;
        const char* shown;
    } cases[] = {{1.0f, "+6.0"}, {0.5f, "-6.0"}, {std::sqrt(0.5f), "0.0"}};
    for (const auto& c : cases) {
        type->getValueText(text, sizeof text, c.v);
        // The shown dB value is 20 log10(2 v squared): v = 1 gives +6.02, v = 0.5 gives -6.02 and
        // v = sqrt(0.5) gives exactly 0; the 0.06 tolerance allows for one decimal of rounding.
        const double gainDb = 20.0 * std::log10(2.0 * c.v * c.v);
        EXPECT_NEAR(std::atof(text), gainDb, 0.06) << text;
        EXPECT_NE(std::string(text).find(c.shown), std::string::npos) << text;
    }
    // 0 dB typed in is the gain 1.
    EXPECT_NEAR(type->fromText("0", 0.3), std::sqrt(0.5), 1e-4);
    // Parsing inverts the same curve, because 0 dB means 2 v squared = 1, which gives v =
    // sqrt(0.5); setting v = 1 here gives 2 x 1 x 1 = 2.
    d->setParameter(0, 1.0f);
    EXPECT_FLOAT_EQ(dsp->targetGain(), 2.0f);
}

TEST_F(VorlaDSPTest, LowCutFollowsTheSynthsSwitchAndFrequency) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    // Host index 120 is synth row 108 and 121 is synth row 109; with the switch off the cut sits
    // at 10 Hz whatever the frequency row holds, as the last step shows with the frequency still
    // at 1.
    EXPECT_NEAR(dsp->lowCutHz(), 10.0, 1e-6);
    // Turning the switch on with the frequency row at its default gives 100 Hz; the frequency row
    // at 1 then gives 800 Hz.
    d->setParameter(120, 1.0f);
    EXPECT_NEAR(dsp->lowCutHz(), 100.0, 0.1);
    d->setParameter(121, 1.0f);
    EXPECT_NEAR(dsp->lowCutHz(), 800.0, 0.1);
    d->setParameter(120, 0.0f);
    EXPECT_NEAR(dsp->lowCutHz(), 10.0, 1e-6);
}

// Processors with and without AVX2 take different builds of the pair runs,
// the effect mix with the low cut and the reverb: the samples must be the
// same bits, with the low cut on, random rows, and a reverb change that
// fades the tank out and in while the rise plays.
TEST_F(VorlaDSPTest, WideAndPlainBuildsRenderTheSameBits) {
    struct Case {
        const char* name;
        uint32_t rows;  // 0: defaults; else the seed of random rows
    };
    const Case cases[] = {{"defaults with low cut", 0u}, {"random rows", 41u}, {"other random rows", 97u}};
    for (const Case& c : cases) {
        std::vector<float> outputs[2][2];
        for (int wide = 0; wide < 2; ++wide) {
            // Each build renders from a fresh root with seed 11 and the same rows, so the build is
            // the only difference between the two outputs.
            Rux::Vy::setWideLanesAllowed(wide == 1);
            DSPPtr dsp = make(48000.0f, 256, 11);
            auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
            if (c.rows != 0) {
                rux::platform::Random random(c.rows);
                for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i)
                    d->setParameter(i, random.nextUnit());
            } else {
                // The defaults case departs from the defaults only by the low cut switch, so the
                // filter is in the chain.
                d->setParameter(120, 1.0f);
            }
            note(*dsp, 0x90, 52);
            render(*dsp, 24000, 256, &outputs[wide][0], &outputs[wide][1]);
            // Halfway through, ReverbMode moves to 0.5, which switches the reverb preset while the
            // rise plays.
            d->setParameter(VorlaDSP::ReverbMode, 0.5f);
            render(*dsp, 24000, 256, &outputs[wide][0], &outputs[wide][1]);
        }
        // Wide lanes are allowed again before any ASSERT can return, so later tests do not inherit
        // the plain build.
        Rux::Vy::setWideLanesAllowed(true);
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(outputs[0][ch].size(), outputs[1][ch].size());
            EXPECT_EQ(0, std::memcmp(outputs[0][ch].data(), outputs[1][ch].data(), outputs[0][ch].size() * sizeof(float)))
                << c.name << " channel " << ch;
        }
        EXPECT_GT(rux::test::rmsDb(outputs[1][0]), -120.0) << c.name;
    }
}

TEST_F(VorlaDSPTest, ReverbPresetsSetTheirRows) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    // The values 0, 1/3, 2/3 and 1 pick presets 0 to 3; each preset writes kReverbPresetRows
    // values into the reverb rows listed in kReverbPresetTargets.
    const float choices[] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    for (int preset = 0; preset < 4; ++preset) {
        d->setParameter(1, choices[preset]);
        for (int i = 0; i < VorlaDSP::kReverbPresetRows; ++i)
            EXPECT_FLOAT_EQ(dsp->reverb()->getParameter(VorlaDSP::kReverbPresetTargets[i]),
                            VorlaDSP::kReverbPresets[preset][i])
                << "preset " << preset << " value " << i;
    }
    // Abstract's ER type differs from Hall's: the rows really moved.
    EXPECT_FLOAT_EQ(dsp->reverb()->getParameter(9), 0.14333333f);
}

TEST_F(VorlaDSPTest, SwapExchangesTheEighteenStartEndPairs) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    // Row i gets (i mod 17) / 16, so neighbours i and i + 1 always hold different values and a
    // swap is visible; rows 0..11 keep their defaults.
    for (int32_t i = 12; i < 130; ++i) d->setParameter(i, static_cast<float>(i % 17) / 16.0f);
    std::vector<float> before(130);
    for (int32_t i = 0; i < 130; ++i) before[static_cast<size_t>(i)] = d->getParameter(i);
    EXPECT_TRUE(d->setData(VorlaDSP::kDataSwapStartEnd, nullptr, 0));
    std::vector<bool> swapped(130, false);
    // Each entry of kSwapPairs is the first row of a pair k, k + 1; every row outside the pairs,
    // the own and Drop rows included, must stay put.
    for (int32_t k : VorlaDSP::kSwapPairs) {
        EXPECT_FLOAT_EQ(d->getParameter(k), before[static_cast<size_t>(k + 1)]) << k;
        EXPECT_FLOAT_EQ(d->getParameter(k + 1), before[static_cast<size_t>(k)]) << k;
        swapped[static_cast<size_t>(k)] = swapped[static_cast<size_t>(k + 1)] = true;
    }
    for (int32_t i = 0; i < 130; ++i) {
        if (!swapped[static_cast<size_t>(i)]) {
            EXPECT_FLOAT_EQ(d->getParameter(i), before[static_cast<size_t>(i)]) << i;
        }
    }
}

TEST_F(VorlaDSPTest, DataIdsAnswerAsDocumentedAndWrongSizesChangeNothing) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    const int32_t tip = 5;
    // The tip index takes exactly four bytes; three bytes or null data are still answered true,
    // but they leave the value at 5.
    EXPECT_TRUE(d->setData(VorlaDSP::kDataTipIndex, &tip, 4));
    EXPECT_EQ(dsp->tipIndex(), 5);
    const char three[3] = {9, 9, 9};
    EXPECT_TRUE(d->setData(VorlaDSP::kDataTipIndex, three, 3));
    EXPECT_TRUE(d->setData(VorlaDSP::kDataTipIndex, nullptr, 4));
    EXPECT_EQ(dsp->tipIndex(), 5);
    int32_t size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(d->getData(VorlaDSP::kDataTipIndex, &size)), 5);
    EXPECT_EQ(size, 4);

    const char path[] = "Rises/Big One";
    EXPECT_TRUE(d->setData(VorlaDSP::kDataPatchPath, path, sizeof path));
    EXPECT_STREQ(static_cast<const char*>(d->getData(VorlaDSP::kDataPatchPath, &size)), path);
    EXPECT_TRUE(d->setData(VorlaDSP::kDataSession, nullptr, 0));

    // The state record round-trips; a malformed one is refused and changes nothing.
    const void* record = d->getData(VorlaDSP::kDataChunkK, &size);
    // The state record is 260 bytes; one byte less is refused before anything changes.
    ASSERT_EQ(size, 260);
    // The bytes are copied out before the path changes, so the restore below uses the state read
    // here.
    std::vector<char> saved(static_cast<const char*>(record), static_cast<const char*>(record) + size);
    EXPECT_FALSE(d->setData(VorlaDSP::kDataChunkK, saved.data(), 259));
    const char other[] = "/Other";
    // After the path becomes "/Other", restoring the saved record brings back "Rises/Big One",
    // which shows that the record carries the patch path.
    d->setData(VorlaDSP::kDataPatchPath, other, sizeof other);
    EXPECT_TRUE(d->setData(VorlaDSP::kDataChunkK, saved.data(), size));
    EXPECT_STREQ(static_cast<const char*>(d->getData(VorlaDSP::kDataPatchPath, &size)), path);

    shelltest::RecordingAutomation automation;
    dsp->setProgramNameSink(&automation);
    // Reporting the preset name sends one call to the sink, carrying "Big One", the last component
    // of the restored path.
    EXPECT_TRUE(d->setData(VorlaDSP::DataIdReportPresetName, nullptr, 0));
    ASSERT_EQ(automation.calls.size(), 1u);
    EXPECT_EQ(automation.calls[0], "name Big One");
}

TEST_F(VorlaDSPTest, StateRecordsWithPathsOutsideThePresetsAreRefused) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    // A record is the 4-byte kChunkTag followed by the path bytes and zero-filled to 260, so any
    // path shorter than 256 bytes ends in a zero.
    auto record = [](const char* path) {
        std::vector<char> r(260, 0);
        const int32_t tag = VorlaSynth::kChunkTag;
        std::memcpy(r.data(), &tag, 4);
        std::memcpy(r.data() + 4, path, std::strlen(path));
        return r;
    };
    const char* refused[] = {"/../../etc/passwd", "User/..", "C:/Windows/x", "//server/share", "User\\..\\x",
                             "/abs/evil", "/home/user/Rise"};
    for (const char* path : refused) {
        // "/Kept" with its zero is 6 bytes; it is set again each round, so a refused record shows
        // as the path staying "/Kept".
        d->setData(VorlaDSP::kDataPatchPath, "/Kept", 6);
        const std::vector<char> r = record(path);
        EXPECT_FALSE(d->setData(VorlaDSP::kDataChunkK, r.data(), 260)) << path;
        int32_t size = 0;
        EXPECT_STREQ(static_cast<const char*>(d->getData(VorlaDSP::kDataPatchPath, &size)), "/Kept") << path;
    }
    // ".." inside a name, as in "..Rise..", is not a parent step, and the empty path is accepted
    // too; these records go through kDataChunkA.
    for (const char* path : {"User/..Rise../x", "/Default", "Rises/Dark Filter Rise", ""}) {
        const std::vector<char> fine = record(path);
        EXPECT_TRUE(d->setData(VorlaDSP::kDataChunkA, fine.data(), 260)) << path;
    }
}

TEST_F(VorlaDSPTest, RandomizeDrawsFromItsOwnGeneratorAndKeepsTheLockedDecay) {
    for (float lock : {0.0f, 1.0f}) {
        parent.changed.clear();
        DSPPtr dsp = make();
        auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
        // Host index 12 + LockDecay holds the lock; at 1 the Drop rows 9..11 must come through the
        // randomize untouched.
        d->setParameter(12 + VorlaSynth::LockDecay, lock);
        const float drop[3] = {d->getParameter(9), d->getParameter(10), d->getParameter(11)};
        EXPECT_TRUE(d->setData(VorlaDSP::kDataRandomize, nullptr, 0));
        int moved = 0;
        // A bool adds 0 or 1, so moved counts the Drop rows whose value changed; with the lock
        // off, at least two of the three must move.
        for (int i = 0; i < 3; ++i) moved += d->getParameter(9 + i) != drop[i];
        if (lock > 0.5f) {
            EXPECT_EQ(moved, 0);
        } else {
            EXPECT_GE(moved, 2);
        }
        // The host hears of every synth row that changed.
        EXPECT_FALSE(parent.changed.empty());
        // Every reported change is a synth row, at index 12 or above, and carries the value that
        // row now holds.
        for (const auto& c : parent.changed) {
            EXPECT_GE(c.index, 12);
            EXPECT_FLOAT_EQ(c.value, d->getParameter(c.index));
        }
    }
}

TEST_F(VorlaDSPTest, TheMidiRingHoldsThirtyOneMessages) {
    DSPPtr dsp = make();
    const uint8_t noteOn[3] = {0x90, 84, 100};
    // 31 posts fit and the 32nd is refused; rendering one block empties the ring, the note-on
    // starts the rise, and a post fits again.
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(dsp->postMidi(noteOn)) << i;
    EXPECT_FALSE(dsp->postMidi(noteOn));
    std::vector<float> out;
    render(*dsp, 512, 512, &out);
    EXPECT_EQ(dsp->synth()->riseState(), VorlaSynth::Running);
    EXPECT_TRUE(dsp->postMidi(noteOn));
}

TEST_F(VorlaDSPTest, MidiPostedFromAnotherThreadArrivesInOrder) {
    // A GUI thread posts while the audio thread renders: every accepted
    // message is delivered, the last one (a note-on after the note-offs)
    // starts the rise.
    DSPPtr dsp = make();
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::thread gui([&] {
        const uint8_t noteOff[3] = {0x80, 84, 0};
        const uint8_t noteOn[3] = {0x90, 84, 100};
        // A full ring refuses the post, so the poster yields and retries until the audio thread
        // drains it; accepted therefore reaches 200.
        for (int i = 0; i < 200; ++i) {
            while (!dsp->postMidi(i == 199 ? noteOn : noteOff)) std::this_thread::yield();
            accepted.fetch_add(1);
        }
        done.store(true);
    });
    std::vector<float> out;
    while (!done.load()) render(*dsp, 64, 64, &out);
    // After the join, one more block delivers whatever was posted after the loop's last render.
    gui.join();
    render(*dsp, 64, 64, &out);
    EXPECT_EQ(accepted.load(), 200);
    // The note-on is posted last, so a running rise shows that no note-off was delivered after it.
    EXPECT_EQ(dsp->synth()->riseState(), VorlaSynth::Running);
}

// Master volume by system exclusive sets Master Volume (full volume is its
// default level) from the bytes actually there, directly and through the
// ring; a message longer than a ring slot is refused whole, never cut.
TEST_F(VorlaDSPTest, SystemExclusiveMasterVolumeKeepsItsSize) {
    DSPPtr dsp = make();
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    const float full = 0.707f;
    // Bytes 5 and 6 are the 7-bit low and high parts of a 14-bit volume: 0x00, 0x40 gives 64 x 128
    // = 8192, so Master Volume becomes 0.707 x 8192 / 16383, and 0x7F, 0x7F gives 16383, which is
    // full volume.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool posted;  // through the ring, else processMidiMessage
        float expected;  // Master Volume afterwards
    } cases[] = {
        {"half", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, false, full * 8192.0f / 16383.0f},
        {"full", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, false, full},
        {"silence, posted", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0xF7}, true, 0.0f},
        {"quarter, posted", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20, 0xF7}, true, full * 4096.0f / 16383.0f},
        {"cut short: nothing", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F}, false, full * 4096.0f / 16383.0f},
        {"fine tuning: no row here", {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}, true, full * 4096.0f / 16383.0f},
        {"General MIDI on", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true, full * 4096.0f / 16383.0f},
    };
    // Synth rows 61..63 are read first, so a message that wrote the root's own index to the synth
    // row of the same number would show.
    const float synthBefore[3] = {dsp->synth()->getParameter(61), dsp->synth()->getParameter(62),
                                  dsp->synth()->getParameter(63)};
    std::vector<float> out;
    for (const auto& c : cases) {
        // Each message in a heap block of exactly its size.
        std::unique_ptr<uint8_t[]> m(new uint8_t[c.bytes.size()]);
        std::memcpy(m.get(), c.bytes.data(), c.bytes.size());
        const auto size = static_cast<int32_t>(c.bytes.size());
        if (c.posted) {
            EXPECT_TRUE(dsp->postMidiMessage(m.get(), size)) << c.name;
            render(*dsp, 64, 64, &out);
        } else {
            EXPECT_TRUE(dsp->processMidiMessage(m.get(), size, 0, true)) << c.name;
        }
        // Messages that change nothing leave the previous value, so each case after "quarter"
        // still expects 4096 / 16383 of full volume, although every call returns true.
        EXPECT_NEAR(d->getParameter(VorlaDSP::MasterVolume), c.expected, 1e-6) << c.name;
        // targetGain follows the row as 2 v squared: silence gives 0, and full volume gives 2 x
        // 0.707 x 0.707, about 1.
        EXPECT_NEAR(dsp->targetGain(), 2.0f * c.expected * c.expected, 1e-6) << c.name;
    }
    // The engine's own indices never land on the synth rows of the same numbers.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dsp->synth()->getParameter(61 + i), synthBefore[i]);

    // Three bytes are never a whole message: the three-byte path changes nothing.
    const uint8_t volume[3] = {0xF0, 0x7F, 0x7F};
    // A three-byte buffer starting with 0xF0 is not a complete system exclusive message, so the
    // value stays at a quarter.
    dsp->processMidi(volume, 0, true);
    EXPECT_NEAR(d->getParameter(VorlaDSP::MasterVolume), full * 4096.0f / 16383.0f, 1e-6);

    // A slot holds 64 bytes: 65 are refused, 64 taken; sized messages share the 31 places.
    std::vector<uint8_t> longest(VorlaDSP::kRingMessageBytes + 1, 0x11);
    longest.front() = 0xF0;
    // One byte over kRingMessageBytes, a zero size and null data are all refused; 31 messages of
    // exactly kRingMessageBytes then fill the ring, after which even a 3-byte message is refused.
    EXPECT_FALSE(dsp->postMidiMessage(longest.data(), VorlaDSP::kRingMessageBytes + 1));
    EXPECT_FALSE(dsp->postMidiMessage(longest.data(), 0));
    EXPECT_FALSE(dsp->postMidiMessage(nullptr, 3));
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(dsp->postMidiMessage(longest.data(), VorlaDSP::kRingMessageBytes)) << i;
    EXPECT_FALSE(dsp->postMidiMessage(longest.data(), 3));
    std::vector<float> l(64), r(64);
    float* outs[2] = {l.data(), r.data()};
    uint32_t flags = BlockFlags::ClearOutputs;
    // The scope opens after the buffers are made, so only the block that drains the 31 full slots
    // is counted.
    rux::test::AllocationScope scope;
    dsp->process(ProcessBlockArgs{outs, outs, 64, &flags, 0});
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_TRUE(dsp->postMidiMessage(longest.data(), 3));
}

TEST_F(VorlaDSPTest, ControlChangeOneNeverReachesThePatch) {
    DSPPtr dsp = make();
    // Status 0xB3 is a control change on channel 4; controller 1 at 127 is accepted but leaves the
    // synth's Inverted row at 0.
    const uint8_t cc1[3] = {0xB3, 1, 127};
    EXPECT_TRUE(dsp->processMidi(cc1, 0, true));
    EXPECT_FLOAT_EQ(dsp->synth()->getParameter(VorlaSynth::Inverted), 0.0f);
}

TEST_F(VorlaDSPTest, TwoInstancesDoNotRenderTheSameOscillatorPhases) {
    std::vector<float> a, b, c;
    // With seeds 1, 2 and 1, equal seeds must render equal samples and different seeds different
    // ones, even for the same note.
    for (auto [out, seed] : {std::pair{&a, 1u}, std::pair{&b, 2u}, std::pair{&c, 1u}}) {
        DSPPtr dsp = make(44100.0f, 512, seed);
        note(*dsp, 0x90, 84);
        render(*dsp, 8192, 512, out);
    }
    EXPECT_EQ(a, c) << "a fixed seed renders the same";
    EXPECT_NE(a, b);
}

// The effect mix, measured: with the wet signal W (mix fixed at 1) and the
// dry signal D (fixed at 0) of the same seed, a rise rendered along the curve
// is K W + (1 - K) D, K fitted per block.
TEST_F(VorlaDSPTest, EffectMixFollowsTheRisePosition) {
    // 441 frames is 10 ms at 44100 Hz, so the one-second render is exactly 100 blocks.
    const int32_t block = 441;
    const int32_t frames = 44100;
    auto renderWith = [&](float start, float end, std::vector<float>* positions) {
        // Every render uses seed 3, so dry, wet and mixed differ only in their mix rows; the
        // position is sampled at each block's middle frame.
        DSPPtr dsp = make(44100.0f, block, 3);
        auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
        d->setParameter(12 + VorlaSynth::EffectMixBegin, start);
        d->setParameter(12 + VorlaSynth::EffectMixClose, end);
        d->setParameter(12 + VorlaSynth::EffectMixCurve, 0.5f);
        d->setParameter(8, 1.0f);  // a loud delay, so wet and dry differ clearly
        note(*dsp, 0x90, 84);      // a rise of one second
        std::vector<float> out;
        std::vector<float> l(block), r(block);
        for (int32_t done = 0; done < frames; done += block) {
            float* outs[2] = {l.data(), r.data()};
            uint32_t flags = BlockFlags::ClearOutputs;
            dsp->process(ProcessBlockArgs{outs, outs, block, &flags, 0});
            out.insert(out.end(), l.begin(), l.end());
            if (positions) positions->push_back(dsp->synth()->positionBuffer()[block / 2]);
        }
        return out;
    };
    std::vector<float> positions;
    const std::vector<float> dry = renderWith(0.0f, 0.0f, nullptr);
    const std::vector<float> wet = renderWith(1.0f, 1.0f, nullptr);
    const std::vector<float> mixed = renderWith(0.5f, 1.0f, &positions);
    double firstK = -1.0, lastK = -1.0;
    for (size_t b = 5; b < positions.size(); b += 10) {
        double num = 0.0, den = 0.0;
        for (size_t i = b * block; i < (b + 1) * block; ++i) {
            // K is the least-squares fit of mixed - dry onto wet - dry, sum((m - d)(w - d)) /
            // sum((w - d) squared); blocks where wet and dry nearly match are skipped.
            const double w = wet[i] - dry[i];
            num += (mixed[i] - dry[i]) * w;
            den += w * w;
        }
        if (den < 1e-9) continue;
        const double k = num / den;
        const double x = positions[b];
        // Shape 0.5 on a rising curve: the mirrored bend with e = 0.2.
        const double e = 0.2;
        // With e = 0.2 the curve runs from 0 at x = 0, since 1.2 - 1 = e, to 1 at x = 1; the mix
        // 0.5 + 0.5 curve then goes from 0.5 to 1, and K, its square, from 0.25 to 1.
        const double curve = 1.0 - (std::exp(std::log(e + 1.0) * (1.0 - x)) - 1.0) / e;
        const double expected = std::pow(0.5 + 0.5 * curve, 2.0);
        EXPECT_NEAR(k, expected, 0.03) << "position " << x;
        if (firstK < 0.0) firstK = k;
        lastK = k;
    }
    EXPECT_LT(firstK, 0.3);
    EXPECT_GT(lastK, 0.93);
}

TEST_F(VorlaDSPTest, LongBlocksComeOutAsPiecesOfTheScratchLength) {
    std::vector<float> pieces, whole;
    {
        DSPPtr dsp = make();
        // The scratch length is 4410 frames, a tenth of a second at 44100 Hz; a 13230-frame block
        // must render the same samples as three pieces of that length rendered one by one.
        EXPECT_EQ(dsp->scratchLength(), 4410);
        note(*dsp, 0x90, 84);
        render(*dsp, 3 * 4410, 4410, &pieces);
    }
    {
        DSPPtr dsp = make();
        note(*dsp, 0x90, 84);
        render(*dsp, 3 * 4410, 3 * 4410, &whole);
    }
    ASSERT_EQ(pieces.size(), whole.size());
    EXPECT_EQ(pieces, whole);
    EXPECT_GT(rux::test::rmsDb(whole), -60.0);
}

// Hosts divide their blocks anywhere, and every event or parameter point
// cuts one: the whole chain renders the same samples whatever the block
// lengths, for instances of several seeds, from a note at the first frame
// (while the delay's input still fades in after the prepare), also while
// the master gain glides to a new value and the reverb fades to another
// preset and ramps to another mix.
TEST_F(VorlaDSPTest, WhereTheHostCutsItsBlocksChangesNoSample) {
    // The render is three seconds at 44100 Hz; the gain moves at 1 s and the reverb at 1.5 s.
    constexpr int32_t kFrames = 3 * 44100;
    constexpr int32_t kGainMove = 44100;
    constexpr int32_t kReverbMove = 66150;
    for (const uint32_t seed : {3u, 7u, 11u, 19u}) {
        std::vector<float> renders[2][2];
        for (int cut = 0; cut < 2; ++cut) {
            DSPPtr dsp = make(44100.0f, 4096, seed);
            auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
            rux::platform::Random lengths(seed);
            std::vector<float> l(4096), r(4096);
            for (int32_t done = 0; done < kFrames;) {
                // The whole render uses 512-frame blocks, and the cut render uses lengths from 1
                // to 700 drawn from a generator with the same seed.
                int32_t n = cut == 0 ? 512 : 1 + lengths.next() % 700;
                // n is clipped to the frames left, and a block that crosses a move is then
                // shortened to end there: done = 44000 with n = 300 becomes n = 100, so the change
                // lands at frame 44100 in both renders.
                n = std::min(n, kFrames - done);
                // The master gain and the reverb move at a block start in both.
                for (const int32_t move : {kGainMove, kReverbMove})
                    if (done < move && done + n > move) n = move - done;
                if (done == 0) note(*dsp, 0x90, 84);
                if (done == kGainMove) d->setParameter(0, 0.5f);
                if (done == kReverbMove) {
                    d->setParameter(VorlaDSP::ReverbMode, 0.7f);
                    d->setParameter(VorlaDSP::ReverbMix, 0.5f);
                }
                float* outs[2] = {l.data(), r.data()};
                uint32_t flags = BlockFlags::ClearOutputs;
                d->process(ProcessBlockArgs{outs, outs, n, &flags, 0});
                renders[cut][0].insert(renders[cut][0].end(), l.begin(), l.begin() + n);
                renders[cut][1].insert(renders[cut][1].end(), r.begin(), r.begin() + n);
                done += n;
            }
        }
        EXPECT_GT(rux::test::rmsDb(renders[0][0]), -60.0) << "seed " << seed;
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<float>& whole = renders[0][channel];
            const std::vector<float>& cut = renders[1][channel];
            ASSERT_EQ(cut.size(), whole.size());
            const auto differs = std::mismatch(whole.begin(), whole.end(), cut.begin());
            EXPECT_TRUE(differs.first == whole.end())
                << "seed " << seed << ", channel " << channel << ": first difference at frame "
                << (differs.first - whole.begin());
        }
    }
}

TEST_F(VorlaDSPTest, TheChainAllocatesNothingAndStaysFinite) {
    // Four rates and five block sizes make 20 roots, and the kind cycles through all 0, all 1 and
    // random across them.
    const float rates[] = {22050.0f, 44100.0f, 96000.0f, 192000.0f};
    const int32_t blocks[] = {1, 64, 512, 4096, 8192};
    rux::platform::Random values(11);
    int run = 0;
    for (float rate : rates) {
        for (int32_t block : blocks) {
            DSPPtr dsp = make(rate, block, 5);
            auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
            const int kind = run++ % 3;  // all 0, all 1, random
            for (int32_t i = 0; i < 130; ++i)
                d->setParameter(i, kind == 0 ? 0.0f : kind == 1 ? 1.0f : values.nextUnit());
            // Row 0 goes back to 0.707 after the sweep, so the all-0 kind does not render at zero
            // gain, where every sample would be trivially finite.
            d->setParameter(0, 0.707f);
            note(*dsp, 0x90, 96);
            std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
            // Each run renders at least one block and a quarter second: 22050 Hz with 8192-frame
            // blocks gives max(8192, 5512), which is one block.
            const int32_t total = std::max<int32_t>(block, static_cast<int32_t>(rate * 0.25f));
            bool finite = true;
            rux::test::AllocationScope scope;
            for (int32_t done = 0; done < total; done += block) {
                float* outs[2] = {l.data(), r.data()};
                uint32_t flags = BlockFlags::ClearOutputs;
                d->process(ProcessBlockArgs{outs, outs, block, &flags, 0});
                finite = finite && rux::test::allFinite(l) && rux::test::allFinite(r);
            }
            EXPECT_EQ(scope.allocations(), 0u) << rate << " Hz, block " << block;
            EXPECT_TRUE(finite) << rate << " Hz, block " << block << ", values kind " << kind;
        }
    }
}

} // namespace

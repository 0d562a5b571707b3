// Values set on other threads while the DSP root renders: they wait for the
// audio thread and apply at the start of its next block; without audio they
// apply at once. Run under ThreadSanitizer by scripts/test.sh.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "framework/zpStreamInfo.h"
#include "instrument/dsp/VorlaDSP.h"
#include "instrument/dsp/VorlaSynth.h"
#include "platform/Random.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/instrument/dsp/VorlaDSPPtr.h"

namespace {

using Rux::Vy::VorlaSynth;

constexpr int32_t kBlock = 256;
constexpr int32_t kNotesRow = VorlaDSP::kSynthFirst + VorlaSynth::SweepFreqNotes;

class VorlaDSPHandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
    }

    // An instance for which audio, once a block ran on another thread,
    // counts as running for an hour rather than kAudioQuietSeconds: a set
    // that must find audio running does so however late the test's thread
    // gets its turn. quietSeconds gives the instance another window.
    DSPPtr make(uint32_t seed = 7, double quietSeconds = 3600.0) {
        DSPPtr dsp = makeVorlaDSP(&parent, info, 44100.0f, kBlock, seed);
        dsp->setAudioQuietSeconds(quietSeconds);
        return dsp;
    }

    // One block on the calling thread, appended to out (left then right).
    static void block(VorlaDSP& dsp, std::vector<float>* out = nullptr) {
        std::array<float, kBlock> l{}, r{};
        float* outs[2] = {l.data(), r.data()};
        uint32_t flags = BlockFlags::ClearOutputs;
        dsp.process(ProcessBlockArgs{outs, outs, kBlock, &flags, 0});
        if (out) {
            out->insert(out->end(), l.begin(), l.end());
            out->insert(out->end(), r.begin(), r.end());
        }
    }

    // One block on a thread of its own: afterwards audio counts as running.
    static void blockElsewhere(VorlaDSP& dsp, std::vector<float>* out = nullptr) {
        std::thread audio([&] { block(dsp, out); });
        audio.join();
    }

    static void noteOn(VorlaDSP& dsp) {
        const uint8_t on[3] = {0x90, 84, 100};
        dsp.processMidi(on, 0, true);
    }

    // Waits until a set from another thread may apply at once again.
    static void letAudioGoQuiet() {
        std::this_thread::sleep_for(std::chrono::duration<double>(VorlaDSP::kAudioQuietSeconds + 0.05));
    }

    zpStreamInfo info;
    shelltest::RecordingParent parent;
};

// Rows of each kind and the module value that shows the set arrived.
struct RowCase {
    const char* name;
    int32_t index;
    float value;
};
const RowCase kRows[] = {
    {"own row to the delay", VorlaDSP::DelayMix, 0.9f},
    {"Drop row", VorlaDSP::kDropFirst + 1, 0.35f},
    {"synth row", VorlaDSP::kSynthFirst + VorlaSynth::PumperDepth, 0.6f},
};

float moduleValue(VorlaDSP& dsp, int32_t index) {
    if (index == VorlaDSP::DelayMix) return dsp.delay()->getParameter(6);
    if (index < VorlaDSP::kSynthFirst) return dsp.drop()->getParameter(index - VorlaDSP::kDropFirst);
    return dsp.synth()->getParameter(index - VorlaDSP::kSynthFirst);
}

// What the modules derived from their values: the same values set straight
// into a fresh instance must leave the same settings behind. (The sound of
// the two differs by what rendering left, e.g. oscillator phases.)
void expectSameDerivedState(VorlaDSP& a, VorlaDSP& b) {
    EXPECT_EQ(a.targetGain(), b.targetGain());
    EXPECT_EQ(a.lowCutHz(), b.lowCutHz());
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(a.drop()->getParameter(i), b.drop()->getParameter(i)) << "drop " << i;
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(a.delay()->getParameter(i), b.delay()->getParameter(i)) << "delay " << i;
    for (int32_t i = 0; i < 17; ++i)
        EXPECT_EQ(a.reverb()->getParameter(i), b.reverb()->getParameter(i)) << "reverb " << i;
    VorlaSynth& x = *a.synth();
    VorlaSynth& y = *b.synth();
    for (int32_t i = 0; i < VorlaSynth::kNumParameters; ++i) EXPECT_EQ(x.getParameter(i), y.getParameter(i)) << i;
    EXPECT_EQ(x.filterMode(), y.filterMode());
    EXPECT_EQ(x.chordMode(), y.chordMode());
    EXPECT_EQ(x.chordTranspose(), y.chordTranspose());
    EXPECT_EQ(x.lfoBPeriod(), y.lfoBPeriod());
    EXPECT_EQ(x.pumperPeriod(), y.pumperPeriod());
    EXPECT_EQ(x.pumperDepth(), y.pumperDepth());
    EXPECT_EQ(x.stereoWidth(), y.stereoWidth());
    EXPECT_EQ(x.switchNote(), y.switchNote());
    EXPECT_EQ(x.sweepNotes(), y.sweepNotes());
    EXPECT_EQ(x.syncOffsetBeats(), y.syncOffsetBeats());
    EXPECT_EQ(x.hostSync(), y.hostSync());
    EXPECT_EQ(x.fromMidi(), y.fromMidi());
    for (int32_t channel = 0; channel < 2; ++channel) {
        Rux::Vy::VorlaChannelBlock& p = x.channel(channel);
        Rux::Vy::VorlaChannelBlock& q = y.channel(channel);
        for (int32_t k = 0; k < Rux::Vy::VorlaChannelBlock::kNumCurves; ++k) {
            if (k == Rux::Vy::VorlaChannelBlock::SweepFreqCurve) continue;  // also moved by played notes
            EXPECT_EQ(p.curves[k].begin, q.curves[k].begin) << channel << " curve " << k;
            EXPECT_EQ(p.curves[k].close, q.curves[k].close) << channel << " curve " << k;
            EXPECT_EQ(p.curves[k].shapeParameter, q.curves[k].shapeParameter) << channel << " curve " << k;
            EXPECT_EQ(p.curves[k].depth, q.curves[k].depth) << channel << " curve " << k;
            EXPECT_EQ(p.curves[k].lfoSelect, q.curves[k].lfoSelect) << channel << " curve " << k;
            EXPECT_EQ(p.curves[k].inverted, q.curves[k].inverted) << channel << " curve " << k;
        }
        for (int32_t o = 0; o < 4; ++o)
            EXPECT_EQ(p.oscillators[o].mode, q.oscillators[o].mode) << channel << " oscillator " << o;
        EXPECT_EQ(p.noiseGainOffset, q.noiseGainOffset);
        EXPECT_EQ(p.distortion.mode, q.distortion.mode);
        EXPECT_EQ(p.lfoA.shape, q.lfoA.shape);
        EXPECT_EQ(p.lfoB.shape, q.lfoB.shape);
    }
}

TEST_F(VorlaDSPHandOverTest, WithoutAudioASetAppliesAtOnce) {
    DSPPtr dsp = make();
    for (const RowCase& c : kRows) {
        dsp->setParameter(c.index, c.value);
        EXPECT_FALSE(dsp->isPending(c.index)) << c.name;
        EXPECT_FLOAT_EQ(moduleValue(*dsp, c.index), c.value) << c.name;
    }
    dsp->setParameter(VorlaDSP::MasterVolume, 1.0f);
    EXPECT_FLOAT_EQ(dsp->targetGain(), 2.0f);
}

// A host's changes between the pieces of its block come on the thread that
// runs the blocks: they apply at once.
TEST_F(VorlaDSPHandOverTest, OnTheAudioThreadBetweenBlocksASetAppliesAtOnce) {
    DSPPtr dsp = make();
    std::thread audio([&] {
        block(*dsp);
        for (const RowCase& c : kRows) {
            dsp->setParameter(c.index, c.value);
            EXPECT_FALSE(dsp->isPending(c.index)) << c.name;
            EXPECT_FLOAT_EQ(moduleValue(*dsp, c.index), c.value) << c.name;
        }
    });
    audio.join();
}

TEST_F(VorlaDSPHandOverTest, WhileAudioRunsASetWaitsForTheNextBlockAndReadsBackAtOnce) {
    DSPPtr dsp = make();
    blockElsewhere(*dsp);
    for (const RowCase& c : kRows) {
        const float before = moduleValue(*dsp, c.index);
        dsp->setParameter(c.index, c.value);
        EXPECT_TRUE(dsp->isPending(c.index)) << c.name;
        EXPECT_FLOAT_EQ(dsp->getParameter(c.index), c.value) << c.name;
        EXPECT_FLOAT_EQ(moduleValue(*dsp, c.index), before) << c.name << ": the modules belong to the audio thread";
    }
    // The display rows follow a pending Sweep Freq Notes.
    dsp->setParameter(kNotesRow, 1.0f);
    const int32_t beginRow = VorlaDSP::kSynthFirst + VorlaSynth::SweepFreqBegin;
    EXPECT_EQ(dsp->getParameterInfo(beginRow), VorlaSynth::rowInfo(VorlaSynth::SweepFreqBegin, true));
    EXPECT_EQ(dsp->synth()->getParameterInfo(VorlaSynth::SweepFreqBegin),
              VorlaSynth::rowInfo(VorlaSynth::SweepFreqBegin, false));

    blockElsewhere(*dsp);
    for (const RowCase& c : kRows) {
        EXPECT_FALSE(dsp->isPending(c.index)) << c.name;
        EXPECT_FLOAT_EQ(moduleValue(*dsp, c.index), c.value) << c.name;
        EXPECT_FLOAT_EQ(dsp->getParameter(c.index), c.value) << c.name;
    }
    EXPECT_TRUE(dsp->synth()->sweepNotes());
    EXPECT_EQ(dsp->getParameterInfo(beginRow), VorlaSynth::rowInfo(VorlaSynth::SweepFreqBegin, true));
}

// The block after a pending set sounds as if the set had come straight
// before it: the values apply before anything renders.
TEST_F(VorlaDSPHandOverTest, PendingValuesApplyBeforeTheBlockRenders) {
    const struct {
        int32_t index;
        float value;
    } sets[] = {{VorlaDSP::MasterVolume, 0.2f},
                {VorlaDSP::ReverbMode, 1.0f},
                {VorlaDSP::kSynthFirst + VorlaSynth::MasterLowCut, 1.0f},
                {VorlaDSP::kSynthFirst + VorlaSynth::StereoWidth, 0.1f}};
    std::vector<float> waited, direct;
    for (bool wait : {true, false}) {
        // The instance that goes quiet keeps the window it is released with.
        DSPPtr dsp = wait ? make(11) : make(11, VorlaDSP::kAudioQuietSeconds);
        noteOn(*dsp);
        blockElsewhere(*dsp);
        if (!wait) letAudioGoQuiet();
        for (const auto& s : sets) dsp->setParameter(s.index, s.value);
        EXPECT_EQ(dsp->isPending(sets[0].index), wait);
        blockElsewhere(*dsp, wait ? &waited : &direct);
    }
    ASSERT_EQ(waited.size(), direct.size());
    EXPECT_EQ(waited, direct);
}

TEST_F(VorlaDSPHandOverTest, ApplyingPendingValuesAllocatesNothing) {
    DSPPtr dsp = make();
    noteOn(*dsp);
    blockElsewhere(*dsp);
    rux::platform::Random random(3);
    for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) dsp->setParameter(i, random.nextUnit());
    EXPECT_TRUE(dsp->isPending(VorlaDSP::ReverbMode));
    rux::test::AllocationScope scope;
    block(*dsp);
    EXPECT_EQ(scope.allocations(), 0u);
    for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) EXPECT_FALSE(dsp->isPending(i)) << i;
}

// Randomize while audio runs draws on the calling thread the same values as
// without audio and hands over only values; the host hears of them at once.
TEST_F(VorlaDSPHandOverTest, RandomizeAndSwapWhileAudioRunsHandOverTheSameValues) {
    std::array<std::array<float, VorlaDSP::kNumParameters>, 2> read{};
    for (bool running : {true, false}) {
        parent.changed.clear();
        DSPPtr dsp = make(5);
        if (running) blockElsewhere(*dsp);
        const float synthBefore = dsp->synth()->getParameter(VorlaSynth::NoiseGainOffset);
        EXPECT_TRUE(dsp->setData(VorlaDSP::kDataRandomize, nullptr, 0));
        EXPECT_TRUE(dsp->setData(VorlaDSP::kDataSwapStartEnd, nullptr, 0));
        EXPECT_FALSE(parent.changed.empty());
        if (running) {
            EXPECT_FLOAT_EQ(dsp->synth()->getParameter(VorlaSynth::NoiseGainOffset), synthBefore);
            blockElsewhere(*dsp);
        }
        for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) {
            read[running][i] = dsp->getParameter(i);
            EXPECT_FALSE(dsp->isPending(i)) << i;
        }
        EXPECT_FLOAT_EQ(dsp->synth()->getParameter(VorlaSynth::NoiseGainOffset),
                        dsp->getParameter(VorlaDSP::kSynthFirst + VorlaSynth::NoiseGainOffset));
    }
    EXPECT_EQ(read[0], read[1]);
}

TEST_F(VorlaDSPHandOverTest, PendingValuesApplyWhenTheStreamIsPreparedAgain) {
    DSPPtr dsp = make();
    blockElsewhere(*dsp);
    dsp->setParameter(VorlaDSP::MasterVolume, 1.0f);
    ASSERT_TRUE(dsp->isPending(VorlaDSP::MasterVolume));
    static_cast<ruxPlugin::IDSPInterface*>(dsp.get())->setStreamInfo(&info);
    EXPECT_FALSE(dsp->isPending(VorlaDSP::MasterVolume));
    EXPECT_FLOAT_EQ(dsp->targetGain(), 2.0f);
    EXPECT_FLOAT_EQ(dsp->currentGain(), 2.0f);
}

// A setter thread changes everything the DSP root takes from other threads
// while an audio thread renders; afterwards every value reads back as last
// set and the instance sounds like a fresh one given those values directly.
TEST_F(VorlaDSPHandOverTest, SetsFromAnotherThreadWhileRenderingLandWhole) {
    // The window as released: a setter that gets its turn while the audio
    // thread waits for its own may claim the instance and apply at once.
    DSPPtr dsp = make(7, VorlaDSP::kAudioQuietSeconds);
    auto* d = static_cast<ruxPlugin::IDSPInterface*>(dsp.get());
    int32_t recordSize = 0;
    const auto* recordBytes = static_cast<const uint8_t*>(d->getData(VorlaDSP::kDataChunkK, &recordSize));
    ASSERT_NE(recordBytes, nullptr);
    const std::vector<uint8_t> record(recordBytes, recordBytes + recordSize);
    noteOn(*dsp);

    // The blocks go on until one has started after the setter was done, so
    // that the values it set last are taken in whenever it finished.
    std::atomic<bool> setting{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        for (;;) {
            const bool setterDone = !setting.load();
            block(*dsp);
            blocks.fetch_add(1);
            if (setterDone && blocks.load() >= 8) break;
        }
    });

    std::array<float, VorlaDSP::kNumParameters> last{};
    std::thread setter([&] {
        rux::platform::Random random(1234);
        constexpr int kRounds = 24;
        for (int round = 0; round < kRounds; ++round) {
            for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) {
                last[i] = random.nextUnit();
                d->setParameter(i, last[i]);
            }
            if (round == kRounds - 1) break;  // the last round's values stay
            switch (round % 4) {
            case 0: d->setData(VorlaDSP::kDataRandomize, nullptr, 0); break;
            case 1: d->setData(VorlaDSP::kDataSwapStartEnd, nullptr, 0); break;
            case 2: {
                const int32_t tip = round;
                d->setData(VorlaDSP::kDataTipIndex, &tip, sizeof tip);
                break;
            }
            default: d->setData(VorlaDSP::kDataChunkK, record.data(), static_cast<int32_t>(record.size())); break;
            }
            std::this_thread::yield();
        }
        setting = false;
    });
    setter.join();
    audio.join();
    EXPECT_EQ(dsp->tipIndex(), 22);

    // The sync offset rows move each other when their link changes, a set
    // straight into the modules too: the fresh instance says what to expect.
    // (A block first: the bar offset counts in bars of the host's length.)
    DSPPtr fresh = make();
    block(*fresh);
    for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) fresh->setParameter(i, last[i]);
    block(*fresh);
    for (int32_t i = 0; i < VorlaDSP::kNumParameters; ++i) {
        EXPECT_FLOAT_EQ(dsp->getParameter(i), fresh->getParameter(i)) << i;
        const bool linked = i == VorlaDSP::kSynthFirst + VorlaSynth::SyncOffsetBars ||
                            i == VorlaDSP::kSynthFirst + VorlaSynth::SyncOffsetFine;
        if (!linked) {
            EXPECT_FLOAT_EQ(dsp->getParameter(i), last[i]) << i;
        }
    }

    expectSameDerivedState(*dsp, *fresh);
}

} // namespace

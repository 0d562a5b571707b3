// Output buses and the send/output stage: host channel mapping, surround
// folding, aux streams and their bounds, sends, pan law and gain ramps.

#include "engine/VySendAndOutput.h"
#include "engine/VyStreamManager.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Rux::Vy {
namespace {

constexpr int kBlock = 64;
constexpr float kTolerance = 1e-5f;

// Host output channels of exactly numOutputs block-sized buffers, so that a
// write past the host's channel array is caught by the sanitizer build.
struct Host {
    explicit Host(int numOutputs) : buffers(static_cast<size_t>(numOutputs), std::vector<float>(kBlock, 7.0f)) {
        for (auto& b : buffers) pointers.push_back(b.data());
    }
    float** out() { return pointers.data(); }
    float at(int channel, int frame = 0) const { return buffers[static_cast<size_t>(channel)][static_cast<size_t>(frame)]; }

    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
};

void fill(float** channels, int count, float value, int numFrames = kBlock) {
    for (int c = 0; c < count; ++c)
        for (int i = 0; i < numFrames; ++i) channels[c][i] += value;
}

// ---------------------------------------------------------------------------
// VyStreamManager

TEST(StreamManager, SurroundWidthsMapSlotsToHostChannels) {
    for (int width = 3; width <= 8; ++width) {
        SCOPED_TRACE(width);
        VyStreamManager sm;
        sm.configure(kBlock, width, width);
        Host host(width);
        sm.beginBlock(nullptr, host.out(), kBlock, 0);
        EXPECT_EQ(sm.getStream(0).writtenCount, width);
        float** main = sm.getStreamChannels(0, 8);
        for (int slot = 0; slot < 8; ++slot) {
            const int h = VyStreamManager::hostChannelOfSlot(width, slot);
            if (h >= 0) {
                EXPECT_EQ(main[slot], host.out()[h]) << "slot " << slot;
            } else {
                EXPECT_EQ(main[slot], slot == 4 ? sm.getStream(0).foldC.data : sm.getStream(0).foldLfe.data);
            }
        }
        // The host's main outputs were cleared over the block.
        for (int h = 0; h < width; ++h) EXPECT_EQ(host.at(h, kBlock - 1), 0.0f);
    }
}

TEST(StreamManager, StereoMainFoldsCentreAndLfeByWrittenCount) {
    struct Case {
        int channels;
        float expectedLeft;
    };
    const Case cases[] = {
        {2, 1.0f},
        {4, 1.0f},                       // C slot unwritten: folding adds nothing
        {5, 1.0f + 0.7071067f},          // C folded
        {6, 1.0f + 0.7071067f + 0.1f},   // C and LFE folded
        {8, 1.0f + 0.7071067f + 0.1f},   // Lc and Rc share host 0 and 1 (left at 0 here)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        VyStreamManager sm;
        sm.configure(kBlock, 2, 2);
        Host host(2);
        for (int block = 0; block < 2; ++block) {  // nothing piles up across blocks
            sm.beginBlock(nullptr, host.out(), kBlock, 0);
            float** ch = sm.getStreamChannels(0, c.channels);
            // Write 1 into each channel; slots sharing a host channel add up.
            for (int k = 0; k < c.channels; ++k) ch[k][3] += (k == 2 || k == 3 || k == 6 || k == 7) ? 0.0f : 1.0f;
            sm.endBlock(kBlock, 0);
            EXPECT_NEAR(host.at(0, 3), c.expectedLeft, kTolerance);
            EXPECT_NEAR(host.at(1, 3), c.expectedLeft, kTolerance);
        }
        EXPECT_EQ(sm.getStream(0).foldC.data[3], 0.0f);
        EXPECT_EQ(sm.getStream(0).foldLfe.data[3], 0.0f);
    }
}

TEST(StreamManager, SurroundFoldsOnlyWhatTheHostLacks) {
    struct Case {
        int width;
        float expectedLeft;  // L = 1, C = 1, LFE = 1 written
    };
    // 4: no C and no LFE on the host; 5: no LFE; 6: everything has a channel.
    const Case cases[] = {{4, 1.0f + 0.7071067f + 0.1f}, {5, 1.1f}, {6, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        VyStreamManager sm;
        sm.configure(kBlock, c.width, c.width);
        Host host(c.width);
        sm.beginBlock(nullptr, host.out(), kBlock, 0);
        float** ch = sm.getStreamChannels(0, 6);
        ch[0][0] += 1.0f;
        ch[4][0] += 1.0f;
        ch[5][0] += 1.0f;
        sm.endBlock(kBlock, 0);
        EXPECT_NEAR(host.at(0), c.expectedLeft, kTolerance);
    }
}

TEST(StreamManager, AuxStreamRouting) {
    struct Case {
        const char* name;
        int hostOutputs;
        bool enabled;
        bool auxToMain;
        bool rendersToOwnChannels;
    };
    const Case cases[] = {
        {"enabled", 6, true, false, true},
        {"disabled", 6, false, false, false},
        {"enabled with aux-to-main", 6, true, true, false},
        {"enabled, host lacks the channels", 3, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VyStreamManager sm;
        sm.configure(kBlock, 2, c.hostOutputs);
        ASSERT_TRUE(sm.setStreamEnabled(2, c.enabled));  // "Out 3": host channels 4 and 5
        sm.setAuxToMain(c.auxToMain);
        Host host(c.hostOutputs);
        sm.beginBlock(nullptr, host.out(), kBlock, 0);
        float** ch = sm.getStreamChannels(2, 2);
        ch[0][0] += 1.0f;
        ch[1][0] += 2.0f;
        sm.endBlock(kBlock, 0);
        if (c.rendersToOwnChannels) {
            EXPECT_EQ(host.at(4), 1.0f);
            EXPECT_EQ(host.at(5), 2.0f);
            EXPECT_EQ(host.at(0), 0.0f);
        } else {
            EXPECT_EQ(host.at(0), 1.0f);
            EXPECT_EQ(host.at(1), 2.0f);
        }
    }
}

TEST(StreamManager, StreamAndChannelIndexesAreBounded) {
    VyStreamManager sm;
    sm.configure(kBlock, 2, 64);
    EXPECT_FALSE(sm.setStreamEnabled(0, true));
    EXPECT_FALSE(sm.setStreamEnabled(32, true));
    EXPECT_FALSE(sm.setStreamEnabled(-1, true));
    EXPECT_TRUE(sm.setStreamEnabled(31, true));
    // Host-channel form: channels 2/3 switch stream 1, 62/63 stream 31.
    EXPECT_FALSE(sm.setHostChannelEnabled(1, true));
    EXPECT_TRUE(sm.setHostChannelEnabled(3, true));
    EXPECT_TRUE(sm.isStreamEnabled(1));
    EXPECT_FALSE(sm.setHostChannelEnabled(64, true));
    EXPECT_FALSE(sm.setHostChannelEnabled(0x7FFFFFFF, true));

    Host host(64);
    sm.beginBlock(nullptr, host.out(), kBlock, 0);
    // Streams outside 0..31 render into the main output.
    for (int stream : {32, 1000, -5}) EXPECT_EQ(sm.getStreamChannels(stream, 2)[0], host.out()[0]);
    EXPECT_EQ(sm.getStreamChannels(31, 2)[0], host.out()[62]);
    EXPECT_EQ(sm.getStreamChannels(31, 2)[1], host.out()[63]);
    // Channel counts are clamped to 8.
    sm.getStreamChannels(0, 99);
    EXPECT_EQ(sm.getStream(0).writtenCount, 8);
}

TEST(StreamManager, SurroundIntoDisabledStreamFoldsIntoStereoMain) {
    VyStreamManager sm;
    sm.configure(kBlock, 2, 2);
    Host host(2);
    for (int block = 0; block < 3; ++block) {
        sm.beginBlock(nullptr, host.out(), kBlock, 0);
        float** ch = sm.getStreamChannels(5, 6);  // off: renders into main
        ch[4][0] += 1.0f;
        sm.endBlock(kBlock, 0);
        EXPECT_NEAR(host.at(0), 0.7071067f, kTolerance) << block;
    }
}

TEST(StreamManager, AuxStreamLfeOfSixChannelsDoesNotPileUp) {
    VyStreamManager sm;
    sm.configure(kBlock, 2, 4);
    sm.setStreamEnabled(1, true);
    Host host(4);
    sm.beginBlock(nullptr, host.out(), kBlock, 0);
    float** ch = sm.getStreamChannels(1, 6);
    ch[4][0] += 1.0f;
    ch[5][0] += 1.0f;  // LFE: not heard on an aux stream of 6 channels
    sm.endBlock(kBlock, 0);
    EXPECT_NEAR(host.at(2), 0.7071067f, kTolerance);

    sm.beginBlock(nullptr, host.out(), kBlock, 0);
    sm.getStreamChannels(1, 8);  // 8 channels fold LFE: there is none left over
    sm.endBlock(kBlock, 0);
    EXPECT_EQ(host.at(2), 0.0f);
}

TEST(StreamManager, AuxMasterSetAndHostClearRange) {
    VyStreamManager sm;
    sm.configure(kBlock, 2, 2);
    sm.setUseAuxMasterSet(true);
    Host host(2);
    sm.beginBlock(nullptr, host.out(), 16, 8);
    EXPECT_EQ(host.at(0, 7), 7.0f);  // outside [offset, offset + frames): untouched
    EXPECT_EQ(host.at(0, 8), 0.0f);
    EXPECT_EQ(host.at(0, 23), 0.0f);
    EXPECT_EQ(host.at(0, 24), 7.0f);
    EXPECT_EQ(sm.getStreamChannels(0, 2), sm.getAuxMasterChannels());
    EXPECT_EQ(sm.getAuxMasterCount(), 2);
    EXPECT_EQ(sm.getStreamChannels(1, 2)[0], host.out()[0]);  // stream 1 off: main
}

TEST(StreamManager, MissingHostChannelsAreNeverWritten) {
    // A surround input layout on a stereo host, and a mono host.
    for (int outputs : {2, 1, 0}) {
        SCOPED_TRACE(outputs);
        VyStreamManager sm;
        sm.configure(kBlock, 8, outputs);
        Host host(outputs);
        sm.beginBlock(nullptr, outputs > 0 ? host.out() : nullptr, kBlock, 0);
        float** ch = sm.getStreamChannels(0, 8);
        fill(ch, 8, 1.0f);
        sm.endBlock(kBlock, 0);
        // L lands on host 0; C and LFE, without host channels, fold into it.
        if (outputs > 0) {
            EXPECT_NEAR(host.at(0), 1.0f + 0.7071067f + 0.1f, kTolerance);
        }
        EXPECT_EQ(sm.getStream(0).foldC.data[0], 0.0f);
    }
}

// ---------------------------------------------------------------------------
// VySendAndOutput

struct StageFixture : ::testing::Test {
    StageFixture() : host(2) {
        sm.configure(kBlock, 2, 2);
        stage.streamManager = &sm;
        for (int c = 0; c < 2; ++c) {
            input[c].assign(kBlock, 1.0f);
            in[c] = input[c].data();
        }
    }
    void run(int numChannels = 2) {
        sm.beginBlock(nullptr, host.out(), kBlock, 0);
        stage.process(in, kBlock, 0, numChannels);
        sm.endBlock(kBlock, 0);
    }

    VyStreamManager sm;
    VySendAndOutput stage;
    Host host;
    std::vector<float> input[2];
    float* in[2] = {};
};

TEST_F(StageFixture, PanLaw) {
    struct Case {
        float pan, left, right;
    };
    const float s = std::sqrt(2.0f);
    const Case cases[] = {{0.5f, 1.0f, 1.0f}, {0.0f, s, 0.0f}, {1.0f, 0.0f, s}};
    stage.setParameter(2, 1.0f / 32.0f);  // "Out 1": the main output
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        stage.setParameter(0, 0.5f);
        stage.setParameter(1, c.pan);
        stage.jumpToTargets();
        EXPECT_NEAR(stage.targetLeft.load(), 0.5f * c.left, kTolerance);
        EXPECT_NEAR(stage.targetRight.load(), 0.5f * c.right, kTolerance);
        EXPECT_NEAR(stage.targetCentre.load(), 0.5f, kTolerance);
        run();
        EXPECT_NEAR(host.at(0, 10), 0.5f * c.left, kTolerance);
        EXPECT_NEAR(host.at(1, 10), 0.5f * c.right, kTolerance);
    }
}

TEST_F(StageFixture, BusGainFactors) {
    struct Case {
        bool signal;
        bool busOneException;
        float busValue;  // normalised parameter 2
        float expected;  // level 1, scaleA 0.5, scaleB 0.25
    };
    const Case cases[] = {
        {false, false, 0.0f, 1.0f},          {false, false, 1.0f / 32, 1.0f},
        {false, true, 1.0f / 32, 0.125f},    {false, false, 2.0f / 32, 0.125f},
        {true, false, 1.0f / 32, 0.5f},      {true, false, 5.0f / 32, 0.125f},
        {true, false, 0.0f, 1.0f},
    };
    uint8_t signalByte = 0;
    for (const Case& c : cases) {
        stage.signal = c.signal ? &signalByte : nullptr;
        stage.busOneException = c.busOneException ? 1 : 0;
        stage.setParameter(17, 0.5f);
        stage.setParameter(18, 0.25f);
        stage.setParameter(2, c.busValue);
        EXPECT_NEAR(stage.targetCentre.load(), c.expected, kTolerance) << c.signal << c.busOneException << c.busValue;
    }
    // The bus list saturates at "Out 32"; -1 (fixed by the owner) ignores parameter 2.
    stage.setParameter(2, 1.0f);
    EXPECT_EQ(stage.outputBus.load(), 32);
    stage.outputBus = -1;
    stage.setParameter(2, 0.5f);
    EXPECT_EQ(stage.outputBus.load(), -1);
    stage.setParameter(16, 0.0f);
    EXPECT_EQ(stage.targetLeft.load(), 0.0f);
    EXPECT_EQ(stage.targetRight.load(), 0.0f);
}

TEST_F(StageFixture, SendTargets) {
    stage.setParameter(0, 0.5f);  // level
    stage.setParameter(3, 1.0f);  // Send 1 on, post-fader
    stage.setParameter(5, 0.8f);
    EXPECT_NEAR(stage.targetSend[0].load(), 0.4f, kTolerance);
    stage.setParameter(0, 0.25f);  // post-fader sends follow the level
    EXPECT_NEAR(stage.targetSend[0].load(), 0.2f, kTolerance);
    stage.setParameter(4, 1.0f);  // pre-fader
    EXPECT_NEAR(stage.targetSend[0].load(), 0.8f, kTolerance);
    stage.setParameter(15, 0.0f);  // all sends disabled
    EXPECT_EQ(stage.targetSend[0].load(), 0.0f);
    stage.setParameter(15, 1.0f);
    stage.setParameter(3, 0.0f);  // Send 1 off
    EXPECT_EQ(stage.targetSend[0].load(), 0.0f);
    stage.setParameter(12, 1.0f);  // Send 4 on, level 0 so far
    stage.setParameter(14, 1.0f);
    EXPECT_NEAR(stage.targetSend[3].load(), 0.25f, kTolerance);
}

TEST_F(StageFixture, SendRoutingIntoBuses) {
    stage.setParameter(6, 1.0f);  // Send 2 on
    stage.setParameter(7, 1.0f);  // pre
    stage.setParameter(8, 0.5f);
    stage.jumpToTargets();
    VyStreamManager::SendBus& bus = sm.getSendBus(1);
    run();
    EXPECT_EQ(bus.writtenCount, 2);
    EXPECT_NEAR(bus.channels[0][5], 0.5f, kTolerance);
    EXPECT_NEAR(bus.channels[1][5], 0.5f, kTolerance);
    EXPECT_EQ(sm.getSendBus(0).writtenCount, 0);
    EXPECT_EQ(sm.getSendBus(0).channels[0][5], 0.0f);
}

TEST_F(StageFixture, OutputDestinations) {
    uint8_t signalByte = 0;
    // Bus 0 without a signal byte: nothing is written anywhere.
    run();
    EXPECT_EQ(host.at(0), 0.0f);
    EXPECT_EQ(sm.getScratchChannels()[0][0], 0.0f);
    // Bus 0 with a signal byte: the scratch table, and the byte is set.
    stage.signal = &signalByte;
    run();
    EXPECT_EQ(signalByte, 1);
    EXPECT_NEAR(sm.getScratchChannels()[0][0], 1.0f, kTolerance);
    // "Out 3" on an enabled stream reaches host channels 4 and 5.
    Host wide(6);
    VyStreamManager sm6;
    sm6.configure(kBlock, 2, 6);
    sm6.setStreamEnabled(2, true);
    stage.streamManager = &sm6;
    stage.setParameter(2, 3.0f / 32.0f);
    sm6.beginBlock(nullptr, wide.out(), kBlock, 0);
    stage.process(in, kBlock, 0, 2);
    sm6.endBlock(kBlock, 0);
    EXPECT_NEAR(wide.at(4), 1.0f, kTolerance);
    EXPECT_NEAR(wide.at(5), 1.0f, kTolerance);
    EXPECT_EQ(wide.at(0), 0.0f);
}

// Largest change between neighbouring output frames over blocks of constant input.
float largestFrameStep(StageFixture& f, int blocks, float* last) {
    float largest = 0.0f;
    float previous = *last;
    for (int b = 0; b < blocks; ++b) {
        f.run();
        for (int i = 0; i < kBlock; ++i) {
            largest = std::max(largest, std::fabs(f.host.at(0, i) - previous));
            previous = f.host.at(0, i);
        }
    }
    *last = previous;
    return largest;
}

TEST_F(StageFixture, LevelAndPanChangesRampWithBoundedSteps) {
    stage.setParameter(2, 1.0f / 32.0f);
    stage.rampFactor = 1.0f / kBlock;
    stage.jumpToTargets();
    float last = 1.0f;
    run();
    EXPECT_NEAR(host.at(0, kBlock - 1), 1.0f, kTolerance);

    stage.setParameter(0, 0.0f);  // full level drop: ramped, never a jump
    const float step = largestFrameStep(*this, 40, &last);
    EXPECT_LE(step, 1.0f / kBlock + kTolerance);
    EXPECT_GT(step, 0.0f);
    EXPECT_NEAR(last, 0.0f, 1e-4f);

    stage.setParameter(0, 1.0f);
    stage.setParameter(1, 0.0f);  // hard left: left rises to sqrt 2
    const float panStep = largestFrameStep(*this, 40, &last);
    EXPECT_LE(panStep, std::sqrt(2.0f) / kBlock + kTolerance);
    EXPECT_NEAR(last, std::sqrt(2.0f), 1e-3f);
    // A factor too large for the block never overshoots the target.
    stage.rampFactor = 1.0f;
    stage.setParameter(1, 0.5f);
    float overshoot = last;
    largestFrameStep(*this, 1, &overshoot);
    EXPECT_NEAR(host.at(0, kBlock - 1), 1.0f, 1.0f / kBlock + kTolerance);
    EXPECT_GE(host.at(0, kBlock - 1), 1.0f - kTolerance);
}

TEST_F(StageFixture, BusChangeDoesNotRamp) {
    stage.setParameter(2, 1.0f / 32.0f);
    stage.rampFactor = 1.0f / 1024.0f;  // a slow ramp, if there were one
    stage.setParameter(16, 0.0f);       // output off
    stage.jumpToTargets();
    stage.setParameter(16, 1.0f);  // output on again, then a new bus
    stage.setParameter(2, 2.0f / 32.0f);
    stage.setParameter(2, 1.0f / 32.0f);
    run();
    EXPECT_NEAR(host.at(0, 0), 1.0f, kTolerance);
    EXPECT_NEAR(host.at(0, kBlock - 1), 1.0f, kTolerance);
}

TEST_F(StageFixture, NoChannelsLatchesTheGains) {
    stage.setParameter(2, 1.0f / 32.0f);
    stage.rampFactor = 1.0f / 1024.0f;
    stage.setParameter(0, 0.25f);
    stage.setParameter(3, 1.0f);
    stage.setParameter(5, 1.0f);
    run(0);
    EXPECT_EQ(stage.currentLeft, stage.targetLeft.load());
    EXPECT_EQ(stage.currentSend[0], stage.targetSend[0].load());
    EXPECT_EQ(host.at(0), 0.0f);
}

TEST_F(StageFixture, AudioPathAllocatesNothing) {
    Host wide(8);
    VyStreamManager sm8;
    sm8.configure(kBlock, 6, 8);
    sm8.setStreamEnabled(1, true);
    stage.streamManager = &sm8;
    stage.setParameter(3, 1.0f);
    stage.setParameter(5, 0.7f);
    stage.setParameter(2, 2.0f / 32.0f);
    rux::test::AllocationScope scope;
    for (int block = 0; block < 4; ++block) {
        stage.setParameter(0, block * 0.25f);
        sm8.beginBlock(nullptr, wide.out(), kBlock, 0);
        stage.process(in, kBlock, 0, 2);
        sm8.getStreamChannels(0, 8);
        sm8.endBlock(kBlock, 0);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

} // namespace
} // namespace Rux::Vy

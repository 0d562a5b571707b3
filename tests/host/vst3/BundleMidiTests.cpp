// The built plug-in played as hosts play it, through VST 3 and VST 2.4 (the
// bundle's library carries both entries): master volume by system exclusive
// changes the measured level from the host's event down to the engine;
// General MIDI on is taken and changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "host/client/InstrumentClient.h"
#include "tests/support/AudioMeasure.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;

// The product's "Inverted" switch, which the mod wheel moves through its
// default assignment.
constexpr int32_t kInverted = 112;

// The bundle through one interface, or null when it fails to load; with a
// state, loaded from it.
std::unique_ptr<rux::client::InstrumentClient> loadClient(bool vst2, const std::string& state = {}) {
    auto client = vst2 ? rux::client::makeVst2Client() : rux::client::makeVst3Client();
    const std::string path =
        vst2 ? std::string(RUX_VST3_BUNDLE) + "/Contents/x86_64-linux/theVorla.so" : std::string(RUX_VST3_BUNDLE);
    std::string error;
    if (!client->load(path, &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    if (!state.empty() && !client->loadState(state)) {
        ADD_FAILURE() << "the state does not load";
        return nullptr;
    }
    return client;
}

// Level (dB RMS, left channel) of note 84 from 0.5 s to 1.5 s, with the given
// system-exclusive message sent at the start, from the saved state (so that
// every render has its seed, the oscillators' start phases); NaN when the
// bundle fails to load.
double levelWith(bool vst2, const std::string& state, const std::vector<uint8_t>& sysEx) {
    auto client = loadClient(vst2, state);
    if (!client || !client->start(kRate, kBlock)) {
        ADD_FAILURE() << "the client does not start";
        return std::nan("");
    }
    if (!sysEx.empty()) {
        EXPECT_TRUE(client->addMidi(0, sysEx.data(), static_cast<int32_t>(sysEx.size())));
    }
    const uint8_t noteOn[3] = {0x90, 84, 100};
    EXPECT_TRUE(client->addMidi(10, noteOn, 3));
    rux::client::Transport transport;
    transport.sampleRate = kRate;
    std::vector<float> left(static_cast<size_t>(1.5 * kRate)), right(left.size());
    for (size_t done = 0; done + kBlock <= left.size(); done += kBlock) {
        transport.samplePosition = static_cast<int64_t>(done);
        client->process(left.data() + done, right.data() + done, kBlock, transport);
    }
    return rux::test::rmsDb(std::span<const float>(left).subspan(static_cast<size_t>(0.5 * kRate),
                                                                 static_cast<size_t>(0.9 * kRate)));
}

// 1.5 s of note 84 after the given MIDI messages at the start, with Inverted
// set to inverted first: the left channel followed by the right.
std::vector<float> renderWith(rux::client::InstrumentClient& client, const std::vector<std::vector<uint8_t>>& messages,
                              float inverted) {
    if (!client.start(kRate, kBlock)) {
        ADD_FAILURE() << "the client does not start";
        return {};
    }
    EXPECT_TRUE(client.setParameter(kInverted, inverted));
    for (const auto& m : messages) EXPECT_TRUE(client.addMidi(0, m.data(), static_cast<int32_t>(m.size())));
    const uint8_t noteOn[3] = {0x90, 84, 100};
    EXPECT_TRUE(client.addMidi(10, noteOn, 3));
    rux::client::Transport transport;
    transport.sampleRate = kRate;
    const size_t frames = static_cast<size_t>(1.5 * kRate) / kBlock * kBlock;
    std::vector<float> left(frames), right(frames);
    for (size_t done = 0; done < frames; done += kBlock) {
        transport.samplePosition = static_cast<int64_t>(done);
        client.process(left.data() + done, right.data() + done, kBlock, transport);
    }
    client.stop();
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The mod wheel at 64 moves Invert (the default assignment) through both
// interfaces: an instance renders with the wheel what one with Invert set by
// its parameter renders, sample for sample, and otherwise than one without
// either. Each starts from one saved state, so all three have its seed (the
// oscillators' start phases).
TEST(BundleMidiController, ModWheelMovesInvertThroughBothInterfaces) {
    const std::vector<uint8_t> wheel = {0xB0, 0x01, 64};
    for (const bool vst2 : {true, false}) {
        SCOPED_TRACE(vst2 ? "VST 2" : "VST 3");
        std::string state;
        {
            auto first = loadClient(vst2);
            ASSERT_NE(first, nullptr);
            state = first->saveState();
        }
        ASSERT_FALSE(state.empty());
        auto render = [&](const std::vector<std::vector<uint8_t>>& messages, float inverted) {
            auto client = loadClient(vst2, state);
            return client ? renderWith(*client, messages, inverted) : std::vector<float>();
        };
        const std::vector<float> inverted = render({}, 1.0f);
        const std::vector<float> plain = render({}, 0.0f);
        const std::vector<float> wheeled = render({wheel}, 0.0f);
        ASSERT_FALSE(inverted.empty());
        ASSERT_EQ(plain.size(), inverted.size());
        ASSERT_EQ(wheeled.size(), inverted.size());
        double toInverted = 0.0, toPlain = 0.0;
        for (size_t i = 0; i < wheeled.size(); ++i) {
            toInverted = std::max(toInverted, double(std::fabs(wheeled[i] - inverted[i])));
            toPlain = std::max(toPlain, double(std::fabs(wheeled[i] - plain[i])));
        }
        std::printf("[ figure   ] %s: with the mod wheel apart from Invert set by %.3g, from the plain render by %.3g\n",
                    vst2 ? "VST 2" : "VST 3", toInverted, toPlain);
        EXPECT_EQ(toInverted, 0.0);
        EXPECT_GT(toPlain, 1e-2);
        EXPECT_GT(rux::test::rmsDb(std::span<const float>(wheeled)), -40.0);
    }
}

class BundleMidi : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Interfaces, BundleMidi, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Vst2" : "Vst3"; });

TEST_P(BundleMidi, MasterVolumeBySystemExclusiveChangesTheLevel) {
    // One seed for every render: instances made anew each draw their own,
    // which moves the level of this note by tenths of a decibel.
    std::string state;
    {
        auto first = loadClient(GetParam());
        ASSERT_NE(first, nullptr);
        state = first->saveState();
    }
    ASSERT_FALSE(state.empty());
    const double plain = levelWith(GetParam(), state, {});
    const struct {
        const char* name;
        std::vector<uint8_t> message;
        double expectedDb;  // against the plain render
    } cases[] = {
        // Full volume is Master Volume's default level; the gain follows the
        // square of the volume: half is -12 dB, a quarter -24 dB.
        {"full", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, 0.0},
        {"half", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, -12.0},
        {"quarter", {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20, 0xF7}, -24.1},
        {"General MIDI on", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 0.0},
        {"cut short", {0xF0, 0x7F, 0x7F, 0x04, 0x01}, 0.0},
    };
    for (const auto& c : cases) {
        const double level = levelWith(GetParam(), state, c.message);
        std::printf("[ figure   ] %s %s: %+.2f dB\n", GetParam() ? "VST 2" : "VST 3", c.name, level - plain);
        EXPECT_NEAR(level - plain, c.expectedDb, 0.5) << c.name;
    }
}

} // namespace

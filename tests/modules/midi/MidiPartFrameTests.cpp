// The MIDI part frame in a real patch: downstream rendering with click-free
// muting, solo and bypass, MIDI forwarding, and the mirroring test module.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/VyModuleCreate.h"
#include "modules/midi/VyMidiPart.h"
#include "tests/modules/midi/harness/MidiTestHarness.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;

// An instrument that adds its level to the signal.
class FrameTone : public zpDSP {
public:
    using zpDSP::zpDSP;
    int32_t process(const ProcessBlockArgs& a) override {
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < a.numFrames; ++i) {
                float& y = a.outputs[k][a.offset + i];
                y = (*a.flags & BlockFlags::ClearOutputs ? 0.0f : y) + level;
            }
        *a.flags &= ~(BlockFlags::ClearOutputs | BlockFlags::OutputSilent);
        return 0;
    }
    bool midiEvent(const uint8_t*, int32_t, bool) override { return true; }
    float level = 0.25f;
};

// Keeps channel 0 of everything it renders, frame after frame.
class FrameProbe : public zpDSP {
public:
    using zpDSP::zpDSP;
    int32_t process(const ProcessBlockArgs& a) override {
        for (int i = 0; i < a.numFrames; ++i)
            samples.push_back(*a.flags & BlockFlags::InputSilent ? 0.0f : a.outputs[0][a.offset + i]);
        if (!(*a.flags & BlockFlags::InputSilent)) *a.flags &= ~BlockFlags::OutputSilent;
        return 0;
    }
    bool midiEvent(const uint8_t*, int32_t, bool) override { return true; }
    std::vector<float> samples;
};

void registerFrameModules() {
    registerModuleType("FrameTone", createModuleUnder<FrameTone>, ModuleKindInstrument);
    registerModuleType("FrameProbe", createModuleUnder<FrameProbe>, ModuleKindMidiEffect);
}

const uint8_t kNoteOn60[3] = {0x90, 60, 100};

struct FadeCase {
    float sampleRate;
    int32_t block;
};

class MidiPartFade : public ::testing::TestWithParam<FadeCase> {};

// [tone 0.5] [TestArp: tone 0.25, probe]. Muting the inner tone fades the
// probe from 0.75 (wet) to 0.5 (its dry input) at 32 / rate per frame, or over
// one block when that is longer; un-muting fades back the same way.
TEST_P(MidiPartFade, MutedInstrumentFadesIntoItsDryInput) {
    const FadeCase c = GetParam();
    registerFrameModules();
    MidiRig rig(c.sampleRate, false);  // the real patch
    rig.add<FrameTone>("FrameTone")->level = 0.5f;
    ASSERT_NE(rig.add<TestArp>("TestArp", 2), nullptr);
    ASSERT_NE(rig.add<FrameTone>("FrameTone"), nullptr);
    auto* probe = rig.add<FrameProbe>("FrameProbe");
    int32_t block = c.block;
    rig.info().setBlockSize(&block);
    rig.prepare();
    rig.render(c.block);
    ASSERT_FLOAT_EQ(probe->samples.back(), 0.75f);

    const double perFrame = std::min(32.0 / c.sampleRate, 1.0 / c.block);
    const int32_t fadeBlocks = std::max(1, static_cast<int32_t>(std::ceil(c.sampleRate / 32.0 / c.block - 1e-9)));
    auto fadeLength = [&](float from, float to) {
        probe->samples.clear();
        for (int b = 0; b < fadeBlocks + 2; ++b) rig.render(c.block);
        const std::vector<float>& s = probe->samples;
        EXPECT_NEAR((s[1] - s[0]) / (to - from), perFrame, perFrame * 0.01);
        size_t settled = 0;
        while (settled < s.size() && std::fabs(s[settled] - to) > 1e-6f) ++settled;
        for (size_t i = settled; i < s.size(); ++i) EXPECT_NEAR(s[i], to, 1e-6f) << i;
        return static_cast<int64_t>(settled);
    };

    rig.record(2)->mute = 1;
    const int64_t out = fadeLength(0.75f, 0.5f);
    EXPECT_EQ(out, static_cast<int64_t>(fadeBlocks) * c.block) << "frames of the fade-out";
    EXPECT_EQ(rig.record(2)->fadeState.load(), PartRecord::FadeBypassed);

    rig.patch().idle();  // resets the bypassed part for a fade-in
    rig.record(2)->mute = 0;
    const int64_t in = fadeLength(0.5f, 0.75f);
    EXPECT_EQ(in, static_cast<int64_t>(fadeBlocks) * c.block) << "frames of the fade-in";
    EXPECT_EQ(rig.record(2)->fadeState.load(), PartRecord::FadeRunning);
}

INSTANTIATE_TEST_SUITE_P(Rates, MidiPartFade,
                         ::testing::Values(FadeCase{44100.0f, 128}, FadeCase{48000.0f, 256},
                                           FadeCase{96000.0f, 512},
                                           // 1/32 s is shorter than the block: one block.
                                           FadeCase{48000.0f, 4096}));

// [TestArp outer: TestArp inner: recorder]. The inner processor, once muted,
// runs in the block that sees the mute and is bypassed from then on without
// a fade; the recorder keeps playing and gets the outer part's events.
TEST(MidiPartFrame, MutedProcessorIsBypassedButItsPartsPlayAndListen) {
    MidiRig rig(48000.0f, false);
    auto* outer = rig.add<TestArp>("TestArp", 2);
    auto* inner = rig.add<TestArp>("TestArp", 1);
    auto* recorder = rig.add<RecordingModule>("MidiRecorder");
    rig.prepare();
    rig.render(256);
    recorder->clear();

    outer->midiEvent(kNoteOn60, 0, false);
    ASSERT_EQ(recorder->events(), (std::vector<std::pair<int64_t, std::vector<uint8_t>>>{{256, {0x90, 60, 100}}}))
        << "mirrored twice";

    rig.record(1)->mute = 1;
    rig.render(256);
    EXPECT_EQ(rig.record(1)->fadeState.load(), PartRecord::FadeBypassed) << "no fade for a processor";
    recorder->clear();
    for (int b = 0; b < 3; ++b) rig.render(256);
    EXPECT_EQ(recorder->processCalls.size(), 3u) << "the bypassed processor's part keeps playing";
    outer->midiEvent(kNoteOn60, 0, false);
    EXPECT_EQ(recorder->events(), (std::vector<std::pair<int64_t, std::vector<uint8_t>>>{{1280, {0x90, 67, 100}}}))
        << "mirrored once: the inner part is passed by";
    (void)inner;
}

// Under an active solo only soloed instruments and kind-0 parts hear the MIDI
// part; audio effects never get MIDI.
TEST(MidiPartFrame, SoloGatingKeepsTheKindZeroExemptionAndEffectsGetNoMidi) {
    MidiRig rig(48000.0f, false);
    auto* arp = rig.add<TestArp>("TestArp", 4);
    auto* plain = rig.add<RecordingModule>("MidiRecorder");
    auto* soloed = rig.add<RecordingModule>("MidiRecorder");
    auto* player = rig.add<RecordingModule>("MidiRecorderPlayer");
    auto* effect = rig.add<RecordingModule>("MidiRecorderEffect");
    rig.prepare();
    rig.render(64);
    for (auto* r : {plain, soloed, player, effect}) r->clear();

    arp->midiEvent(kNoteOn60, 0, false);
    EXPECT_EQ(plain->log.size(), 1u);
    EXPECT_EQ(soloed->log.size(), 1u);
    EXPECT_EQ(player->log.size(), 1u);
    EXPECT_EQ(effect->log.size(), 0u) << "an effect never gets MIDI";

    rig.record(2)->solo = 1;
    rig.render(64);  // the patch sees the soloed instrument
    ASSERT_TRUE(arp->soloActive());
    for (auto* r : {plain, soloed, player, effect}) r->clear();
    const uint8_t engineNote[32] = {0x10, 60, 100};
    arp->midiEvent(engineNote, 0, false);
    EXPECT_EQ(plain->log.size(), 0u) << "out of solo";
    ASSERT_EQ(soloed->log.size(), 1u);
    EXPECT_EQ(soloed->log[0].bytes[0], 0x10);
    EXPECT_EQ(soloed->log[0].bytes[1], 67);
    EXPECT_EQ(player->log.size(), 1u) << "kind 0 hears the part under solo";
    EXPECT_EQ(effect->log.size(), 0u);
}

TEST(MidiPartFrame, PartWithoutNestedPartsLeavesBuffersAndFlagsAloneAndForwardsNothing) {
    MidiRig rig(48000.0f, false);
    auto* arp = rig.add<TestArp>("TestArp");
    rig.prepare();
    rig.render(32);  // delivers the chain entry
    std::vector<float> l(32, 0.3f), r(32, -0.3f);
    float* io[2] = {l.data(), r.data()};
    uint32_t flags = BlockFlags::InputSilent | BlockFlags::ClearOutputs;
    arp->process(ProcessBlockArgs{io, io, 32, &flags, 0});
    EXPECT_EQ(flags, BlockFlags::InputSilent | BlockFlags::ClearOutputs);
    EXPECT_EQ(l, std::vector<float>(32, 0.3f));
    EXPECT_EQ(r, std::vector<float>(32, -0.3f));
    EXPECT_TRUE(arp->forwardMidiEvent(kNoteOn60));

    // Before the patch delivered the chain entry nothing is forwarded.
    MidiRig fresh(48000.0f, false);
    auto* early = fresh.add<TestArp>("TestArp");
    EXPECT_FALSE(early->forwardMidiEvent(kNoteOn60));
}

TEST(TestArpModule, MirrorsNoteKeysOnlyAndLeavesTheCallersEventAlone) {
    MidiRig rig;
    auto* arp = rig.add<TestArp>("TestArp", 1);
    auto* recorder = rig.add<RecordingModule>("MidiRecorder");
    rig.prepare();
    rig.render(64);
    recorder->clear();  // the patch's tuning event

    uint8_t engineNote[32] = {0x10, 60, 90};
    engineNote[4] = 2;  // semitone offset
    const uint8_t events[][3] = {{0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 60, 5}, {0xE0, 0, 60}};
    for (const auto& e : events) arp->midiEvent(e, 0, false);
    arp->midiEvent(engineNote, 0, false);

    EXPECT_EQ(events[0][1], 60) << "the caller's event reads 60 afterwards";
    EXPECT_EQ(engineNote[1], 60);
    ASSERT_EQ(recorder->log.size(), 5u);
    EXPECT_EQ(recorder->log[0].head(), (std::vector<uint8_t>{0x90, 67, 100}));
    EXPECT_EQ(recorder->log[1].head(), (std::vector<uint8_t>{0x80, 67, 0}));
    EXPECT_EQ(recorder->log[2].head(), (std::vector<uint8_t>{0xB0, 60, 5})) << "controllers pass";
    EXPECT_EQ(recorder->log[3].head(), (std::vector<uint8_t>{0xE0, 0, 60})) << "pitch bend passes";
    EXPECT_EQ(recorder->log[4].head(5), (std::vector<uint8_t>{0x10, 67, 90, 0, 2})) << "engine fields kept";
}

} // namespace

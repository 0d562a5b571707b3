// The slice sequencer with the real SlicePlayer nested under it: the slices
// it orders sound on their beats, and the player's slice MIDI file ('dmf2')
// imports as a variation with the player's tags.

#include "modules/synths/SynthModuleTypes.h"
#include "modules/synths/sample/SlicePlayer.h"
#include "tests/modules/midi/slices/SliceTestSupport.h"
#include "modules/midi/MidiModuleRoster.h"
#include "tests/modules/synths/InstrumentRig.h"
#include "tests/modules/synths/SampleFixtures.h"
#include "tests/support/AudioMeasure.h"

namespace {

using namespace slicetests;

constexpr int32_t kPlayerBeat = 24000;  // 120 bpm at 48 kHz

TEST(SliceSequencerWithSlicePlayer, SlicesSoundOnTheirBeatsAndTheSlicePlayersFileImports) {
    content store;  // outlives the player that holds its loop
    synthrig::InstrumentRig rig(48000.0f, 500);
    rig.setTempo(120.0);
    rig.patch().contentStore = &store;
    // Eight beats; the frames of beat k hold a tone of 200 (k + 1) Hz.
    synthrig::addTestSample(store, {.name = "loop", .frames = 8 * kPlayerBeat, .rootKey = 60, .tempo = 120.0f,
                                    .value = [](int32_t f, int32_t) {
                                        const int32_t k = f / kPlayerBeat;
                                        return 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * (k + 1) * f / 48000.0));
                                    }});
    auto* seq = rig.add<SliceSequencer>("SliceSequencer");
    auto* player = rig.add<SlicePlayer>("SlicePlayer");
    ASSERT_NE(player, nullptr);
    rig.patch().setPartFlags(0, 1);
    rig.prepare();
    ASSERT_TRUE(player->setData(SlicePlayer::Content, "loop", 5));
    player->setParameter(SlicePlayer::FiltOn, 0.0f);
    // One slice a beat, with tags 0, 1, 2, 0.
    std::string text = "v30 4 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path";
    for (int k = 0; k < 4; ++k) {
        char line[160];
        std::snprintf(line, sizeof(line), "\r\n%8d %6d %6d %6d %6d %d %d %d %d\tloop", k * 1000000, k * kPlayerBeat,
                      k * kPlayerBeat, (k + 1) * kPlayerBeat, (k + 1) * kPlayerBeat, 0, k % 3, 500, 0);
        text += line;
    }
    ASSERT_TRUE(player->setData(SlicePlayer::SliceInfo, text.c_str(), static_cast<int32_t>(text.size()) + 1));
    rig.render(64);

    // The sequencer plays slices 3, 0, 2, 1 on beats 0..3.
    seq->setParameter(SliceSequencer::RowSync, 1.0f);
    const auto bytes = variationBytes({sliceEvent(0.0f, 3), sliceEvent(1.0f, 0), sliceEvent(2.0f, 2), sliceEvent(3.0f, 1)});
    ASSERT_TRUE(seq->setData(29, bytes.data(), static_cast<int32_t>(bytes.size())));
    rig.render(64);
    const int64_t start = rig.now();
    rig.midiAt(start, 0x90, 36, 100);
    rig.render(4 * kPlayerBeat);
    const double expected[4] = {800.0, 200.0, 600.0, 400.0};
    for (int b = 0; b < 4; ++b) {
        const std::span<const float> beat = rig.leftSpan(start + b * kPlayerBeat + 2000, start + b * kPlayerBeat + 18000);
        EXPECT_GT(rux::test::rmsDb(beat), -40.0) << "beat " << b;
        EXPECT_NEAR(rux::test::dominantFrequency(beat, 48000.0, 100.0), expected[b], 10.0) << "beat " << b;
    }

    // The player's 'dmf2' file imports as variation 1 in slice order, with the player's tags.
    int32_t size = 0;
    const auto* file = static_cast<const uint8_t*>(player->getData(rux::fourCC("dmf2"), &size));
    ASSERT_NE(file, nullptr);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> copy(file, file + size);
    ASSERT_TRUE(seq->setData(rux::fourCC("imai"), copy.data(), size));
    const SlicePattern& p = seq->variation(0);
    ASSERT_EQ(p.count, 4);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(p.events[k].slice, k);
        EXPECT_FLOAT_EQ(p.events[k].position, static_cast<float>(k));
    }
    EXPECT_FLOAT_EQ(p.loopEnd, 4.0f);
    // Tags 0, 1, 2 travel as different controller values: distinct slices, distinct tags.
    const uint8_t* tags = seq->sliceTags();
    EXPECT_NE(tags[0], tags[1]);
    EXPECT_NE(tags[1], tags[2]);
    EXPECT_EQ(p.events[3].tag, p.events[0].tag);
}

} // namespace

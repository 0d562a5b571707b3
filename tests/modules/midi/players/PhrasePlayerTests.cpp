// The phrase and drum players: loop lengths, transposition per held key,
// the polyphonic and single-key modes, latch, swing, controllers and pitch
// bend, the transport stop, pads, slot data and names, files written by mido,
// and the same events at every block size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/MidiFile.h"
#include "modules/midi/players/PhrasePlayers.h"
#include "tests/modules/midi/MidiProcessorTestSupport.h"

namespace {

using namespace Rux::Vy;
using namespace midiharness;
using midiprocessors::ProcessorRig;

constexpr int64_t kPhrasePlayerBeat = 24000;  // 120 BPM at 48 kHz

// One event of a test phrase: its position in beats and its three MIDI bytes.
struct FileEvent {
    double beats;
    uint8_t status, data1, data2;
};

// A format-0 file of the events (in time order), division 480.
std::vector<uint8_t> phraseFile(const std::vector<FileEvent>& events) {
    // Each delta is the distance from the previous event in ticks, rounded to the nearest; 0.75
    // beat after the last event gives llround(0.75 × 480) = 360. Events out of order would give a
    // negative delta, so callers list them in time order.
    MidiFileWriter writer(4096);
    writer.begin("phrase", "");
    double last = 0.0;
    for (const FileEvent& e : events) {
        writer.pendingTicks = static_cast<int32_t>(std::llround((e.beats - last) * 480.0));
        last = e.beats;
        writer.writeEvent(e.status, e.data1, e.data2);
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    return std::vector<uint8_t>(bytes, bytes + length);
}

// One logged event as the tests compare it: sample relative to the start, status and key, with the
// velocity left out.
struct Played {
    int64_t sample;
    uint8_t status;
    int32_t key;
    bool operator==(const Played& o) const { return sample == o.sample && status == o.status && key == o.key; }
};

std::string describePlayed(const std::vector<Played>& v) {
    std::string s;
    for (const Played& p : v)
        s += std::to_string(p.sample) + " " + std::to_string(p.status) + " " + std::to_string(p.key) + "\n";
    return s;
}

// Note-ons (engine notes), note-offs and controllers the recorder got, from sample `from` on.
std::vector<Played> played(const RecordingModule& r, int64_t from = 0) {
    std::vector<Played> out;
    for (const LoggedEvent& e : r.log) {
        if (e.sample < from) continue;
        const uint8_t s = e.bytes[0];
        // Pitch bends (0x30) and other statuses are skipped. 0x10 is the engine's note-on, which
        // tells notes the player produced apart from note-ons passed through as 0x90.
        if (s == 0x10 || s == 0x80 || s == 0x90 || s == 0xB0) out.push_back({e.sample - from, s, e.bytes[1]});
    }
    return out;
}

// The rig starts at construction. load and set each render 64 frames afterwards, so a test's start
// sample is taken after the change is in effect.
struct PlayerRig : ProcessorRig {
    explicit PlayerRig(const char* type) : ProcessorRig(type) { start(); }
    void load(int32_t id, const std::vector<uint8_t>& file) {
        EXPECT_TRUE(module->setData(id, file.data(), static_cast<int32_t>(file.size())));
        rig.render(64);
    }
    void set(int32_t index, float v) {
        module->setParameter(index, v);
        rig.render(64);
    }
    // Renders in blocks of at most 512 frames, with the last block cut so the clock lands exactly
    // on sample.
    void renderTo(int64_t sample) {
        while (rig.now() < sample) rig.render(static_cast<int32_t>(std::min<int64_t>(512, sample - rig.now())));
    }
    // Beats become samples at 24000 per beat, truncated toward zero.
    void renderBeats(double beats) { renderTo(rig.now() + static_cast<int64_t>(beats * kPhrasePlayerBeat)); }
};

// A one-beat note on key 60 at the start of the phrase.
const std::vector<uint8_t> kOneNote = phraseFile({{0.0, 0x90, 60, 100}, {1.0, 0x80, 60, 0}});

// The loop is the phrase rounded up to whole bars of four beats. A last event at 3.99 fits in one
// bar (96000 samples), while one exactly at 4.0 opens a second bar, giving 192000, as does 5.0.
TEST(PhrasePlayer, LoopLengthIsTheBarsHoldingTheLastEvent) {
    struct Case {
        double lastEvent;
        int64_t loop;
    };
    for (const Case c : {Case{3.99, 4 * kPhrasePlayerBeat}, Case{4.0, 8 * kPhrasePlayerBeat}, Case{5.0, 8 * kPhrasePlayerBeat}}) {
        PlayerRig r("PhrasePlayer");
        r.load(PhrasePlayer::kFirstPhraseId, phraseFile({{0.0, 0x90, 60, 100}, {c.lastEvent, 0x80, 60, 0}}));
        const int64_t start = r.rig.now();
        r.send(0x90, 36, 100);
        // 17 beats reach the second pass even with an eight-beat loop.
        r.renderBeats(17);
        std::vector<int64_t> ons;
        for (const Played& p : played(*r.recorder, start))
            if (p.status == 0x10) ons.push_back(p.sample);
        ASSERT_GE(ons.size(), 2u) << c.lastEvent;
        EXPECT_EQ(ons[0], 0) << c.lastEvent;
        EXPECT_EQ(ons[1], c.loop) << c.lastEvent;
    }
}

// Each held key plays its own copy, transposed by its distance from 36, so key 43 turns 60 into
// 67. Releasing 43 after one beat ends its 67 at once while 36 plays on. The loop restarts at beat
// 4 because the last event is at 3.5.
TEST(PhrasePlayer, PolyphonicCopiesPerKeyAndReleaseOfOneKey) {
    PlayerRig r("PhrasePlayer");
    r.load(PhrasePlayer::kFirstPhraseId,
           phraseFile({{0.0, 0x90, 60, 100}, {2.0, 0x80, 60, 0}, {3.0, 0x90, 62, 90}, {3.5, 0x80, 62, 0}}));
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.send(0x90, 43, 100);
    r.renderBeats(1);
    r.send(0x80, 43, 0);  // ends the 67 it started; 36 plays on
    r.renderTo(start + 5 * kPhrasePlayerBeat);
    const std::vector<Played> want = {
        {0, 0x10, 60},          {0, 0x10, 67},         {kPhrasePlayerBeat, 0x80, 67},      {2 * kPhrasePlayerBeat, 0x80, 60},
        {3 * kPhrasePlayerBeat, 0x10, 62},  {7 * kPhrasePlayerBeat / 2, 0x80, 62}, {4 * kPhrasePlayerBeat, 0x10, 60},
    };
    EXPECT_EQ(played(*r.recorder, start), want) << describePlayed(played(*r.recorder, start));
}

// With polyphony off, a second key does not restart the phrase. Key 38 transposes by +2, so from
// the pass at beat 4 the 60s become 62s.
TEST(PhrasePlayer, SingleKeyModeTakesTheNewKeyAtTheNextEvent) {
    PlayerRig r("PhrasePlayer");
    r.set(2, 0.0f);  // not polyphonic
    r.load(PhrasePlayer::kFirstPhraseId,
           phraseFile({{0.0, 0x90, 60, 100}, {1.0, 0x80, 60, 0}, {2.0, 0x90, 60, 100}, {3.0, 0x80, 60, 0}}));
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderBeats(1.5);
    r.send(0x90, 38, 100);  // position 1.5: no restart
    // The extra sample lets the note-off that falls exactly on beat 5 be rendered.
    r.renderTo(start + 5 * kPhrasePlayerBeat + 1);
    // The event at 2.0 was queued for 36 already; its note-off ends that note,
    // and the next pass plays for 38.
    const std::vector<Played> want = {{0, 0x10, 60},         {kPhrasePlayerBeat, 0x80, 60},     {2 * kPhrasePlayerBeat, 0x10, 60},
                                      {3 * kPhrasePlayerBeat, 0x80, 60}, {4 * kPhrasePlayerBeat, 0x10, 62}, {5 * kPhrasePlayerBeat, 0x80, 62}};
    EXPECT_EQ(played(*r.recorder, start), want) << describePlayed(played(*r.recorder, start));
}

// Parameter 0 is latch: the phrase keeps looping after the key is released at 0.5 beat, and its
// second pass at beat 4 is logged exactly once.
TEST(PhrasePlayer, LatchKeepsPlayingUntilSwitchedOff) {
    PlayerRig r("PhrasePlayer");
    r.set(0, 1.0f);
    r.load(PhrasePlayer::kFirstPhraseId, kOneNote);
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderBeats(0.5);
    r.send(0x80, 36, 0);
    r.renderTo(start + 5 * kPhrasePlayerBeat);
    EXPECT_TRUE(static_cast<PhrasePlayer*>(r.module)->playing());
    const std::vector<Played> latched = played(*r.recorder, start);
    EXPECT_EQ(std::count(latched.begin(), latched.end(), Played{4 * kPhrasePlayerBeat, 0x10, 60}), 1);
    r.recorder->clear();
    const int64_t switchedOff = r.rig.now();
    // Switching latch off stops the player at once, before any further block is rendered.
    r.set(0, 0.0f);
    EXPECT_FALSE(static_cast<PhrasePlayer*>(r.module)->playing());
    // The sounding note's own note-off, then the all-notes-off, and nothing more.
    r.renderBeats(5);
    EXPECT_EQ(played(*r.recorder, switchedOff), (std::vector<Played>{{0, 0x80, 60}, {0, 0xB0, 123}}));
}

// At full depth on a sixteenth grid, an odd sixteenth moves to one third of a beat: 0.25 beat
// becomes 24000 / 3 = 8000 samples. The eighth at 0.5 stays at 12000.
TEST(PhrasePlayer, SwingDelaysTheOffBeats) {
    PlayerRig r("PhrasePlayer");
    r.set(3, 1.0f);         // depth 100 %
    r.set(4, 1.0f / 3.0f);  // 1/16: step 0.25 beat
    r.load(PhrasePlayer::kFirstPhraseId,
           phraseFile({{0.25, 0x90, 60, 100}, {0.5, 0x90, 62, 100}, {1.0, 0x80, 60, 0}, {1.0, 0x80, 62, 0}}));
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderBeats(1);
    const std::vector<Played> p = played(*r.recorder, start);
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0], (Played{8000, 0x10, 60}));  // 0.25 -> 0.3333 beat
    EXPECT_EQ(p[1], (Played{12000, 0x10, 62}));
}

// The bytes 0x00, 0x60 give 0x60 × 128 = 12288, centred to 12288 − 8192 = 4096. The positive value
// is divided by 8064, and the lowest, −8192, gives exactly −1.
TEST(PhrasePlayer, ControllersAndPitchBendFollowThePhrase) {
    PlayerRig r("PhrasePlayer");
    r.load(PhrasePlayer::kFirstPhraseId, phraseFile({{0.0, 0xB0, 1, 64},
                                                      {0.5, 0xE0, 0x00, 0x60},  // g = 4096 -> 0.508
                                                      {1.0, 0xE0, 0x00, 0x00},  // g = -8192 -> -1
                                                      {3.5, 0x90, 60, 100}}));
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderBeats(1.5);
    std::vector<float> bends;
    bool controller = false;
    for (const LoggedEvent& e : r.recorder->log) {
        if (e.sample < start) continue;
        // The player sends bends as engine events 0x30, with the value as a float in bytes 4 to 7.
        if (e.bytes[0] == 0x30) {
            float v;
            std::memcpy(&v, e.bytes + 4, 4);
            bends.push_back(v);
        }
        // The controller must come out unchanged on the very sample the key started the phrase.
        controller |= e.bytes[0] == 0xB0 && e.bytes[1] == 1 && e.bytes[2] == 64 && e.sample == start;
    }
    EXPECT_TRUE(controller);
    // The note at 3.5 beats lies beyond the 1.5 beats rendered, so only the two bends are
    // expected.
    ASSERT_EQ(bends.size(), 2u);
    EXPECT_NEAR(bends[0], 4096.0f / 8064.0f, 1e-6);
    EXPECT_FLOAT_EQ(bends[1], -1.0f);
}

// At 2.5 beats the 64 begun at 2.0 is sounding. A transport stop ends it and sends all-notes-off
// at once, without a render, leaving nothing pending. A key pressed afterwards starts the phrase
// from its beginning.
TEST(PhrasePlayer, TransportStopEndsAndTheNextKeyStartsOver) {
    PlayerRig r("PhrasePlayer");
    r.load(PhrasePlayer::kFirstPhraseId,
           phraseFile({{0.0, 0x90, 60, 100}, {1.0, 0x80, 60, 0}, {2.0, 0x90, 64, 100}, {3.0, 0x80, 64, 0}}));
    r.send(0x90, 36, 100);
    r.renderBeats(2.5);
    r.recorder->clear();
    r.module->transportChanged(TransportFlags::Stopped, 0.0);
    // The sounding note ends by its note-off, then the all-notes-off follows.
    EXPECT_EQ(r.recorder->log.at(0).head(), (std::vector<uint8_t>{0x80, 64, 0}));
    EXPECT_EQ(r.recorder->log.at(1).head(), (std::vector<uint8_t>{0xB0, 123, 0}));
    EXPECT_EQ(static_cast<VyMidiPartArp*>(r.module)->pendingCount(), 0);
    r.renderBeats(1);
    r.send(0x80, 36, 0);
    r.recorder->clear();
    const int64_t again = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderBeats(0.5);
    EXPECT_EQ(played(*r.recorder, again).at(0), (Played{0, 0x10, 60}));
}

TEST(PhrasePlayer, SlotsNamesAndTheTopOfCurrentPhrase) {
    PlayerRig r("PhrasePlayer");
    // Slot 11 is loaded and its bytes read back unchanged, while slot 0, never loaded, gives null
    // and size 0.
    r.load(PhrasePlayer::kFirstPhraseId + 11, kOneNote);
    int32_t size = 0;
    const auto* stored = static_cast<const uint8_t*>(r.module->getData(PhrasePlayer::kFirstPhraseId + 11, &size));
    ASSERT_EQ(size, static_cast<int32_t>(kOneNote.size()));
    EXPECT_TRUE(std::equal(kOneNote.begin(), kOneNote.end(), stored));
    EXPECT_EQ(r.module->getData(PhrasePlayer::kFirstPhraseId, &size), nullptr);
    EXPECT_EQ(size, 0);

    // A name of 125 bytes is accepted and one of 127 bytes is refused. The stored name comes back
    // in a 128-byte block and reads as a C string.
    const std::string longest(125, 'n');
    EXPECT_TRUE(r.module->setData(PhrasePlayer::kFirstNameId, longest.c_str(), 126 - 1));
    EXPECT_FALSE(r.module->setData(PhrasePlayer::kFirstNameId + 1, std::string(126, 'x').c_str(), 127));
    const auto* name = static_cast<const char*>(r.module->getData(PhrasePlayer::kFirstNameId, &size));
    EXPECT_EQ(size, 128);
    EXPECT_EQ(std::string(name), longest);

    // The top of Current Phrase plays the last slot; an empty slot plays nothing.
    r.set(1, 1.0f);
    r.send(0x90, 36, 100);
    r.renderBeats(0.5);
    EXPECT_EQ(played(*r.recorder).at(0).key, 60);
    r.send(0x80, 36, 0);
    r.set(1, 0.0f);
    r.recorder->clear();
    r.send(0x90, 36, 100);
    r.renderBeats(1);
    EXPECT_FALSE(static_cast<PhrasePlayer*>(r.module)->playing());
    for (const Played& p : played(*r.recorder)) EXPECT_NE(p.status, 0x10);
}

TEST(PhrasePlayer, FilesWrittenByMido) {
    // Two tracks, running status, velocity-0 note-offs, tempo and time signature.
    const auto file = smfFromTable(
        "format 1\ntrack\ntempo 0 90\ntimesig 0 3 4\ntrack\non 0 60 100\non0 480 60\non 960 5 90\noff 1440 5\n");
    // The test is skipped, not failed, when the converter is missing.
    if (!file) GTEST_SKIP() << "mido is not installed";
    PlayerRig r("PhrasePlayer");
    r.load(PhrasePlayer::kFirstPhraseId, *file);
    const int64_t start = r.rig.now();
    r.send(0x90, 36, 100);
    r.renderBeats(3.5);
    // Timing follows the rig's 24000 samples per beat, not the file's tempo 90. Tick 480 lands one
    // beat in, and the velocity-0 note-on there is logged as a 0x80 for key 60.
    const std::vector<Played> want = {{0, 0x10, 60}, {kPhrasePlayerBeat, 0x80, 60}, {2 * kPhrasePlayerBeat, 0x10, 5}, {3 * kPhrasePlayerBeat, 0x80, 5}};
    EXPECT_EQ(played(*r.recorder, start), want) << describePlayed(played(*r.recorder, start));
    // A truncated file is refused; its slot stays empty.
    const auto cut = smfFromTable("on 0 60 100\noff 480 60\ntruncate 30\n");
    ASSERT_TRUE(cut);
    r.send(0x80, 36, 0);
    // The truncated file is refused, so slot 1 stays empty.
    EXPECT_FALSE(r.module->setData(PhrasePlayer::kFirstPhraseId + 1, cut->data(), static_cast<int32_t>(cut->size())));
    r.set(1, 1.0f / 12.0f);
    r.recorder->clear();
    r.send(0x90, 36, 100);
    r.renderBeats(1);
    for (const Played& p : played(*r.recorder)) EXPECT_NE(p.status, 0x10);
}

// The phrase plays with swing depth 0.6 on the sixteenth grid while keys come and go between
// samples 100 and 150000, one of them on an odd sample. The log must not depend on the block size,
// and more than 10 events show the phrase really played.
TEST(PhrasePlayer, SameEventsAtEveryBlockSize) {
    const std::vector<uint8_t> file =
        phraseFile({{0.0, 0x90, 60, 100}, {0.75, 0x80, 60, 0}, {1.25, 0x90, 63, 80}, {2.0, 0xB0, 7, 90},
                    {2.5, 0x80, 63, 0}, {3.0, 0x90, 67, 70}, {3.9, 0x80, 67, 0}});
    const ScenarioSetup setup = [&](MidiRig& rig) {
        zpDSP* player = rig.add("PhrasePlayer", 1);
        auto* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        player->setParameter(3, 0.6f);
        player->setParameter(4, 1.0f / 3.0f);
        player->setData(PhrasePlayer::kFirstPhraseId, file.data(), static_cast<int32_t>(file.size()));
        return recorder;
    };
    const std::vector<TimedInput> inputs = {
        {100, 0x90, 36, 100}, {30000, 0x90, 41, 90}, {70001, 0x80, 41, 0}, {150000, 0x80, 36, 0}};
    const std::vector<LoggedEvent> events = expectBlockSizeInvariant(setup, inputs, 200000);
    EXPECT_GT(events.size(), 10u);
}

// Pads sit on the octave from base key 36, so key 38 is pad 2 and plays slot 2. Key 50 lies
// outside the octave and passes through as a plain 0x90 note-on.
TEST(DrumPlayer, PadsOnTheTriggerOctave) {
    PlayerRig r("DrumPlayer");
    EXPECT_EQ(static_cast<DrumPlayer*>(r.module)->baseKey(), 36);
    r.load(DrumPlayer::kFirstPhraseId + 2,
           phraseFile({{0.0, 0x90, 38, 100}, {0.5, 0x80, 38, 0}, {1.0, 0x90, 42, 80}, {1.5, 0x80, 42, 0}}));
    r.set(0, 0.0f);  // latch off
    const int64_t start = r.rig.now();
    r.send(0x90, 38, 100);  // pad 2
    r.send(0x90, 50, 100);  // outside the octave: forwarded
    r.renderBeats(0.25);
    r.send(0x90, 38, 100);  // pad 2 plays already: nothing new
    // Renders to a quarter beat past the second pass at beat 4; the loop is four beats because the
    // last event is at 1.5. The release then ends the 38 that began at beat 4.
    r.renderTo(start + 4 * kPhrasePlayerBeat + kPhrasePlayerBeat / 4);
    r.send(0x80, 38, 0);  // ends the pad and its sounding note
    r.renderBeats(1);
    const std::vector<Played> want = {
        {0, 0x90, 50},         {0, 0x10, 38},        {kPhrasePlayerBeat / 2, 0x80, 38},
        {kPhrasePlayerBeat, 0x10, 42},     {3 * kPhrasePlayerBeat / 2, 0x80, 42}, {4 * kPhrasePlayerBeat, 0x10, 38},
        {4 * kPhrasePlayerBeat + kPhrasePlayerBeat / 4, 0x80, 38},
    };
    EXPECT_EQ(played(*r.recorder, start), want) << describePlayed(played(*r.recorder, start));
    EXPECT_FALSE(static_cast<DrumPlayer*>(r.module)->padPlaying(2));
}

// Latch is on unless set off, so both pads keep looping after their keys are released. Latch off
// stops them at once, and two more beats log nothing.
TEST(DrumPlayer, LatchedPadsStopWithLatchOffOrTransport) {
    PlayerRig r("DrumPlayer");
    r.load(DrumPlayer::kFirstPhraseId, phraseFile({{0.0, 0x90, 36, 100}, {0.5, 0x80, 36, 0}}));
    r.load(DrumPlayer::kFirstPhraseId + 1, phraseFile({{0.25, 0x90, 37, 100}, {0.75, 0x80, 37, 0}}));
    auto* drums = static_cast<DrumPlayer*>(r.module);
    r.send(0x90, 36, 100);
    r.send(0x90, 37, 100);
    r.send(0x80, 36, 0);
    r.send(0x80, 37, 0);
    r.renderBeats(6);
    EXPECT_TRUE(drums->padPlaying(0) && drums->padPlaying(1));
    r.set(0, 0.0f);
    EXPECT_FALSE(drums->padPlaying(0) || drums->padPlaying(1));
    r.recorder->clear();
    r.renderBeats(2);
    EXPECT_TRUE(played(*r.recorder).empty());

    // With latch back on, a transport stop ends pad 0 and clears the pending events.
    r.set(0, 1.0f);
    r.send(0x90, 36, 100);
    r.renderBeats(1);
    r.module->transportChanged(TransportFlags::Stopped, 0.0);
    EXPECT_FALSE(drums->padPlaying(0));
    EXPECT_EQ(drums->pendingCount(), 0);
}

} // namespace

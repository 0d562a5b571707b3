// Loops sliced from REX files (through test entry points of the REX
// renderer) into the slice sequencer and the REX player, and the REX
// player's playing: split keys, keytrack, swing, length, monophony, edit
// records and block-size invariance.

#include "tests/modules/midi/slices/SliceTestSupport.h"

namespace {

using namespace slicetests;

// Samples per beat, used to turn beat positions into sample offsets: half a beat is 12000 samples
// and a 1/12-beat swing delay is 2000.
constexpr int64_t kRexBeat = 24000;  // 120 bpm at 48 kHz

// Returns n starts spaced step beats apart from 0, then one extra start at last if last is not
// negative; the default of -1 adds none. For example, startsEvery(0.5f, 8, 4.25f) gives 0, 0.5,
// ..., 3.5 and then 4.25, which is nine values.
std::vector<float> startsEvery(float step, int n, float last = -1.0f) {
    std::vector<float> s;
    for (int i = 0; i < n; ++i) s.push_back(step * static_cast<float>(i));
    if (last >= 0.0f) s.push_back(last);
    return s;
}

TEST(RexLoops, SlicingALoopIntoTheSliceSequencer) {
    struct Case {
        const char* what;
        std::vector<float> starts;
        int32_t count;
        float loopEnd;
    };
    // The second case passes nine starts but expects 8 events and a loop end of 4, so the slice at
    // 4.25 is dropped. The third case keeps its ninth slice at 7.75, and the loop end becomes 8.
    const Case cases[] = {
        {"16 slices half a beat apart", startsEvery(0.5f, 16), 16, 8.0f},
        {"a last slice at 4.25 starts the next loop", startsEvery(0.5f, 8, 4.25f), 8, 4.0f},
        {"a last slice at 7.75 ends a 2-bar loop", startsEvery(0.5f, 8, 7.75f), 9, 8.0f},
    };
    for (const Case& c : cases) {
        FakeRex loop;
        loop.starts = c.starts;
        // The kinds repeat 0, 2, 1, 2 every four slices (index mod 4 equal to 0 gives 0, equal to
        // 2 gives 1, otherwise 2). The tag checks below expect kLow at kind 0, kMid at kind 1 and
        // kBright at kind 2.
        for (size_t i = 0; i < c.starts.size(); ++i) loop.kinds.push_back(static_cast<int>(i % 4 == 0 ? 0 : (i % 4 == 2 ? 1 : 2)));
        FakeRexLoop file(loop);
        SliceRig r("SliceSequencer");
        // The store is local to this iteration, so the owner's pointer to it is cleared again at
        // the end of the iteration, before the store is destroyed.
        content store;
        r.rig.owner()->contentStore = &store;
        const std::string& path = file.path();
        // The length passed is the path's size without its terminating zero.
        EXPECT_TRUE(r.module->setData(SliceSequencer::RowImportRex, path.c_str(), static_cast<int32_t>(path.size()))) << c.what;
        const SlicePattern& p = r.module_->variation(0);
        EXPECT_EQ(p.count, c.count) << c.what;
        EXPECT_FLOAT_EQ(p.loopEnd, c.loopEnd) << c.what;
        // Each imported event i plays slice i at the i-th start read from the file.
        for (int32_t i = 0; i < p.count; ++i) {
            EXPECT_EQ(p.events[i].slice, i) << c.what;
            EXPECT_FLOAT_EQ(p.events[i].position, c.starts[static_cast<size_t>(i)]) << c.what;
        }
        if (p.count == 16) {
            // Kick, snare and hat slices land in distinct classes of the beat analysis.
            const int32_t kick = p.events[0].tag;
            for (int32_t i = 0; i < 16; ++i) {
                const int32_t t = p.events[i].tag;
                if (i % 4 == 0) EXPECT_EQ(t, BeatAnalysis::kLow) << "kick " << i;
                else if (i % 4 == 2) EXPECT_EQ(t & (BeatAnalysis::kMid | BeatAnalysis::kBright), BeatAnalysis::kMid) << "snare " << i;
                else EXPECT_EQ(t, BeatAnalysis::kBright) << "hat " << i;
            }
            // The module's tag table entry for slice 0 has to agree with the tag the analysis put
            // on event 0.
            EXPECT_EQ(r.module_->sliceTags()[0], static_cast<uint8_t>(kick));
        }
        r.rig.owner()->contentStore = nullptr;
    }
    // An empty path, one without an end inside the bytes, or no store: refused with false.
    SliceRig r("SliceSequencer");
    // No store is set yet, and the single byte is only a terminator, so the path is empty.
    EXPECT_FALSE(r.module->setData(SliceSequencer::RowImportRex, "", 1));
    const std::string longPath(5000, 'a');
    content store;
    r.rig.owner()->contentStore = &store;
    // The 5000 bytes hold no terminating zero, so the path has no end inside the given length.
    EXPECT_FALSE(r.module->setData(SliceSequencer::RowImportRex, longPath.data(), static_cast<int32_t>(longPath.size())));
    // The 22 bytes are the 21 characters plus the terminator; the store is set, but the file does
    // not exist.
    EXPECT_FALSE(r.module->setData(SliceSequencer::RowImportRex, "/nonexistent/loop.rx2", 22));
    r.rig.owner()->contentStore = nullptr;
}

TEST(RexLoops, TheRexPlayerImportsALoop) {
    FakeRex loop;
    loop.starts = startsEvery(0.65f, 12);  // the last slice at 7.15, the loop ends at 8
    FakeRexLoop file(loop);
    RexRig r("RexPlayer");
    content store;
    r.rig.owner()->contentStore = &store;
    EXPECT_TRUE(r.module->setData(RexPlayer::RowImportRex, file.path().c_str(), static_cast<int32_t>(file.path().size())));
    // The import fills all four variations and their four backups with the same 12 slices and
    // 8-beat length.
    for (int32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(r.module_->variation(v).count, 12);
        EXPECT_FLOAT_EQ(r.module_->variation(v).length, 8.0f);
        EXPECT_EQ(r.module_->backup(v).count, 12);
    }
    // Slice keys start at 24, so the last of 12 slices gets key 24 + 11 = 35.
    EXPECT_EQ(r.module_->variation(0).events[11].key(), 35);
    EXPECT_FALSE(r.module->setData(RexPlayer::RowImportRex, "", 0));
    r.rig.owner()->contentStore = nullptr;
}

// Loads a default pattern with slices evenly spaced by step beats into variation 1. The size is an
// 8-byte header plus 32 bytes per event, for example 8 + 32 * 16 = 520 bytes. One 64-sample block
// is rendered and the recorder is cleared, so tests see only what follows their own note.
void loadRex(RexRig& r, int slices, float step, float length) {
    RexPattern p;
    RexPlayer::defaultPattern(p);
    p.count = slices;
    for (int k = 0; k < slices; ++k) p.events[k].position = step * static_cast<float>(k);
    p.length = length;
    ASSERT_TRUE(r.module->setData(RexPlayer::RowVariation1, &p, 8 + 32 * slices));
    r.rig.render(64);
    r.recorder->clear();
}

// One slice start: its sample offset from the test's start, its key and the fine tuning read from
// the event bytes.
struct RexNote {
    int64_t sample;
    int32_t key;
    float fine;
};
// Keeps only events whose first byte is 0x10, which are the slice starts these tests count;
// note-offs (0x80) are skipped.
std::vector<RexNote> rexNotes(const RecordingModule& rec, int64_t start) {
    std::vector<RexNote> out;
    for (const LoggedEvent& e : rec.log)
        if (e.bytes[0] == 0x10) out.push_back({e.sample - start, e.bytes[1], midi::readFloat(e.bytes, midi::kFineAt)});
    return out;
}

TEST(RexPlayer, SplitKeysKeytrackAndSingleSlices) {
    struct Case {
        const char* what;
        float split, keytrack;
        uint8_t key;
        int32_t firstKey;  // -1: nothing
        float fine;
    };
    // With split 0.3, keys from 48 play the loop (key 60 is untransposed, and fine is the semitone
    // offset scaled by keytrack: 2 * 0.5 = 1). Keys below 48 play the single slice key - 24, and
    // key 20 falls below slice 0. With split 1.0 only single slices play.
    const Case cases[] = {
        {"Loop from C1: key 60 untransposed", 0.3f, 1.0f, 60, 24, 0.0f},
        {"key 62 two semitones up", 0.3f, 1.0f, 62, 24, 2.0f},
        {"Keytrack 50 % halves it", 0.3f, 0.5f, 62, 24, 1.0f},
        {"key 30 plays slice 6 alone", 0.3f, 1.0f, 30, 30, 0.0f},
        {"key 20 does nothing", 0.3f, 1.0f, 20, -1, 0.0f},
        {"Slices Only: key 60 plays no loop", 1.0f, 1.0f, 60, -1, 0.0f},
        {"Slices Only: key 25 plays slice 1", 1.0f, 1.0f, 25, 25, 0.0f},
    };
    for (const Case& c : cases) {
        RexRig r("RexPlayer");
        r.module->setParameter(RexPlayer::RowSplitMode, c.split);
        r.module->setParameter(RexPlayer::RowKeytrack, c.keytrack);
        loadRex(r, 16, 0.25f, 4.0f);
        const int64_t start = r.rig.now();
        r.send(0x90, c.key, 100);
        // One beat covers the first four slices of the 0.25-beat loop.
        r.renderTo(start + kRexBeat);
        const auto notes = rexNotes(*r.recorder, start);
        if (c.firstKey < 0) {
            EXPECT_TRUE(notes.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(notes.empty()) << c.what;
        EXPECT_EQ(notes[0].key, c.firstKey) << c.what;
        EXPECT_FLOAT_EQ(notes[0].fine, c.fine) << c.what;
        // Single-slice keys give exactly one start, and releasing the key makes the last recorded
        // event a note-off for that same key.
        if (c.key < 48) {
            EXPECT_EQ(notes.size(), 1u) << c.what;
            r.send(0x80, c.key, 0);
            EXPECT_EQ(r.recorder->events().back().second, (std::vector<uint8_t>{0x80, c.key, 0})) << c.what;
        }
    }
}

TEST(RexPlayer, SwingLengthAndMonophony) {
    // Swing 1/16 at 100 %: the slice at 0.25 comes 0.0833333 beats late; each slice cuts the previous one.
    RexRig r("RexPlayer");
    r.module->setParameter(RexPlayer::RowSwingDepth, 1.0f);
    r.module->setParameter(RexPlayer::RowSwingMode, 0.33f);
    loadRex(r, 16, 0.25f, 4.0f);
    const int64_t start = r.rig.now();
    r.send(0x90, 60, 100);
    r.renderTo(start + kRexBeat);
    const auto notes = rexNotes(*r.recorder, start);
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[0].sample, 0);
    // 0.0833333 * 24000 is 2000 samples, so the second slice starts near 8000 instead of 6000. The
    // third slice, on the beat's half, stays at 12000.
    EXPECT_NEAR(static_cast<double>(notes[1].sample), (0.25 + 0.0833333) * kRexBeat, 2.0);
    EXPECT_EQ(notes[2].sample, kRexBeat / 2);
    const auto all = r.recorder->events();
    // Monophony: every slice start except the first comes right after a note-off at the same
    // sample.
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].second[0] == 0x10) {
            EXPECT_EQ(all[i - 1].second[0], 0x80) << "a note-off of the previous slice first";
            EXPECT_EQ(all[i - 1].first, all[i].first);
        }

    // Length "1 Bar" on a 2-bar loop plays the slices before 3.95 and wraps every 4 beats; "4 Bar" keeps 2 bars.
    struct Case {
        float length;
        int64_t wrap;
    };
    // With eight slices one beat apart, Length 0.25 wraps after 4 beats and expects starts at
    // beats 0 to 3 plus the wrap at 96000 (5 starts). Length 1.0 keeps 8 beats and expects 9
    // starts, the last at 192000.
    for (const Case c : {Case{0.25f, 4 * kRexBeat}, Case{1.0f, 8 * kRexBeat}}) {
        RexRig l("RexPlayer");
        l.module->setParameter(RexPlayer::RowLength, c.length);
        loadRex(l, 8, 1.0f, 8.0f);
        const int64_t t0 = l.rig.now();
        l.send(0x90, 60, 100);
        // The extra 100 samples let the start at the wrap point be rendered.
        l.renderTo(t0 + c.wrap + 100);
        std::vector<int64_t> times;
        for (const RexNote& n : rexNotes(*l.recorder, t0)) times.push_back(n.sample);
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.back(), c.wrap) << c.length;
        EXPECT_EQ(times.size(), static_cast<size_t>(c.wrap / kRexBeat + 1)) << c.length;
    }
}

TEST(RexPlayer, EditRecordsAndVariationBytes) {
    RexRig r("RexPlayer");
    loadRex(r, 4, 1.0f, 4.0f);
    // An edit record is four int32 words (index, command, value, 0), 16 bytes, sent to row 26.
    auto record = [&](int32_t index, int32_t command, int32_t value) {
        const int32_t words[4] = {index, command, value, 0};
        return r.module->setData(26, words, 16);
    };
    // With four events, only indexes 0 to 3 are accepted.
    EXPECT_FALSE(record(4, 0, 3)) << "an index past the events";
    EXPECT_FALSE(record(-1, 1, 0));
    EXPECT_FALSE(record(0, 0, 200)) << "no note above 127";
    // Command 0 with value 3 on event 1 sets key 27; command 1 sets bit 0 of the event's flags;
    // command 2 auditions an event.
    EXPECT_TRUE(record(1, 0, 3));
    EXPECT_EQ(r.module_->variation(0).events[1].key(), 27);
    EXPECT_TRUE(record(2, 1, 0));
    EXPECT_EQ(r.module_->variation(0).events[2].flags & 1u, 1u);
    // The audition sounds at the next block and ends after its slice.
    EXPECT_TRUE(record(0, 2, 0));
    EXPECT_TRUE(r.recorder->events().empty()) << "nothing from the calling thread";
    const int64_t start = r.rig.now();
    r.renderTo(start + 2 * kRexBeat);
    const auto ev = r.recorder->events();
    // The audition gives one start for event 0 (key 24, velocity 100) and one note-off about a
    // beat later, because event 0 spans one beat at step 1.0; the tolerance is 512 samples.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].second, (std::vector<uint8_t>{0x10, 24, 100}));
    EXPECT_EQ(ev[1].second, (std::vector<uint8_t>{0x80, 24, 0}));
    EXPECT_NEAR(static_cast<double>(ev[1].first - ev[0].first), kRexBeat, 512.0);
    // Untrusted variation bytes are refused.
    std::vector<uint8_t> bad(2952 + 4, 0);
    EXPECT_FALSE(r.module->setData(12, bad.data(), static_cast<int32_t>(bad.size())));
    const int32_t tooMany = 93;
    std::memcpy(bad.data(), &tooMany, 4);
    // A count of 93 is refused even though the size is 2952 bytes.
    EXPECT_FALSE(r.module->setData(13, bad.data(), 2952));
    const int32_t three = 3;
    std::memcpy(bad.data(), &three, 4);
    // A count of 3 with room for only 2 events is refused.
    EXPECT_FALSE(r.module->setData(13, bad.data(), 8 + 2 * 32));
    // After the refusals, variation 1 is still empty.
    EXPECT_EQ(r.module_->variation(1).count, 0);
    // Bytes given back load again as they were.
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(r.module->getData(12, &size));
    // The loaded four-event variation is returned as 8 + 4 * 32 = 136 bytes.
    ASSERT_EQ(size, 8 + 4 * 32);
    const std::vector<uint8_t> copy(bytes, bytes + size);
    EXPECT_TRUE(r.module->setData(14, copy.data(), size));
    const auto* again = static_cast<const uint8_t*>(r.module->getData(14, &size));
    EXPECT_EQ(std::vector<uint8_t>(again, again + size), copy);
}

TEST(RexPlayer, RandomizeEndsOnShortLoopsAndKeepsTheSlices) {
    RexRig r("RexPlayer");
    loadRex(r, 8, 0.25f, 2.0f);
    // The seed makes the ten randomizations repeatable.
    r.module_->editRandom().seed(5);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(r.module->setData(22, nullptr, 0));
    EXPECT_EQ(r.module_->variation(0).count, 8);
    // Randomizing keeps all 8 events, and each event's key stays within the keys of the 8 slices,
    // 24 to 31.
    for (int32_t k = 0; k < 8; ++k) {
        EXPECT_GE(r.module_->variation(0).events[k].key(), 24);
        EXPECT_LT(r.module_->variation(0).events[k].key(), 32);
    }
}

TEST(RexPlayer, EventsAreTheSameAtEveryBlockSize) {
    auto setup = [](MidiRig& rig) {
        // The recorder is added after the player, and part flags are set on part 0.
        auto* rex = rig.add<RexPlayer>("RexPlayer", 1);
        auto* recorder = rig.add<RecordingModule>("MidiRecorder");
        rig.patch().setPartFlags(0, 1);
        rex->setParameter(RexPlayer::RowSwingDepth, 0.7f);
        rex->setParameter(RexPlayer::RowQuantizeDepth, 0.5f);
        RexPattern p;
        RexPlayer::defaultPattern(p);
        // The steps of 0.23 beats sit off any grid, so swing and quantize both move the slices.
        for (int k = 0; k < 16; ++k) p.events[k].position = 0.23f * static_cast<float>(k);
        rex->setData(RexPlayer::RowVariation1, &p, 8 + 32 * 16);
        return recorder;
    };
    // Notes on and off at sample times; the second note is held over the first's loop.
    const std::vector<TimedInput> inputs = {{0, 0x90, 60, 100}, {40000, 0x90, 64, 90}, {90000, 0x80, 64, 0},
                                            {120000, 0x80, 60, 0}};
    ScenarioOptions options;
    // Events are compared by their first 32 bytes at each block size.
    options.compareBytes = 32;
    const auto events = expectBlockSizeInvariant(setup, inputs, 130000, options);
    EXPECT_GT(events.size(), 20u);
}

} // namespace

namespace {

TEST(RexPlayer, SlicesSharingOneTimeStillAdvanceTheLoop) {
    RexRig r("RexPlayer");
    RexPattern p;
    RexPlayer::defaultPattern(p);
    p.count = 3;
    for (int k = 0; k < 3; ++k) p.events[k].position = 0.0f;
    ASSERT_TRUE(r.module->setData(RexPlayer::RowVariation1, &p, 8 + 32 * 3));
    r.rig.render(64);
    r.recorder->clear();
    const int64_t start = r.rig.now();
    r.send(0x90, 60, 100);
    r.renderTo(start + 9 * kRexBeat);
    // Three slices at each loop start (2 bars by the Length default, the variation's 4 beats): beats 0, 4 and 8.
    std::vector<int64_t> times;
    for (const LoggedEvent& e : r.recorder->log)
        if (e.bytes[0] == 0x10) times.push_back(e.sample - start);
    // Each loop start gives three starts at the same sample: 0, 96000 and 192000. Rendering to 9
    // beats includes the third loop start.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 0, 0, 4 * kRexBeat, 4 * kRexBeat, 4 * kRexBeat, 8 * kRexBeat,
                                           8 * kRexBeat, 8 * kRexBeat}));
}

} // namespace

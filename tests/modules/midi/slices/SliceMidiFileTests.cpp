// The slice sequencer's Standard MIDI files: the export read by mido and
// midicsv, imports of files mido writes, the round trip with the event
// list, and the tags a slice player's 'dmf2' file carries.

#include "tests/modules/midi/slices/SliceTestSupport.h"

namespace {

using namespace slicetests;

// The bytes answered for row 88 are the exported Standard MIDI file.
std::vector<uint8_t> exported(SliceRig& r) { return r.answer(88); }

TEST(SliceMidiFiles, ExportReadsBackWithMidoAndMidicsv) {
    SliceRig r("SliceSequencer");
    ASSERT_TRUE(r.data(29, variationBytes({sliceEvent(0.0f, 0, 1.0f), sliceEvent(1.0f, 2, 0.5f)})));
    // The tag table has 208 entries; slice 0 gets tag 5 and slice 2 gets tag 9.
    std::vector<uint8_t> tags(208, 0);
    tags[0] = 5;
    tags[2] = 9;
    ASSERT_TRUE(r.data(SliceSequencer::RowSliceTags, tags));
    const auto file = exported(r);
    ASSERT_FALSE(file.empty());
    const auto mido = dumpWithMido(file.data(), static_cast<int32_t>(file.size()));
    const auto csv = dumpWithMidicsv(file.data(), static_cast<int32_t>(file.size()));
    // The skip comes after the export, so the export itself still runs without the tools.
    if (!mido || !csv) GTEST_SKIP() << "mido or midicsv is not installed";
    EXPECT_NE(mido->find("header 1 480 2"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("track_name name='Bexlorn'"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("1 0 track_name name='SliceSequencer exported MIDI'"), std::string::npos) << *mido;
    // Times are absolute ticks at 480 per beat, and controller 119 carries each slice's tag just
    // before its note. Note = 48 + slice, level 1 gives velocity 127 and level 0.5 gives 63. The
    // last note ends 5 ticks before the loop end at 1920.
    const std::string expected =
        "1 0 control_change channel=0 control=119 value=5\n"
        "1 0 note_on channel=0 note=48 velocity=127\n"
        "1 480 note_off channel=0 note=48 velocity=0\n"
        "1 480 control_change channel=0 control=119 value=9\n"
        "1 480 note_on channel=0 note=50 velocity=63\n"
        "1 1915 note_off channel=0 note=50 velocity=0\n";
    EXPECT_NE(mido->find(expected), std::string::npos) << *mido;
    EXPECT_NE(csv->find("Note_on_c, 0, 50, 63"), std::string::npos) << *csv;

    // Slices from 80 on would need notes above 127: they stay out, and no data byte reaches 0x80.
    SliceRig high("SliceSequencer");
    // 48 + 79 = 127 is the highest note, so slices 80 and 150 are left out, and the muted event is
    // left out as well, leaving one note-on.
    ASSERT_TRUE(high.data(29, variationBytes({sliceEvent(0.0f, 79), sliceEvent(1.0f, 80), sliceEvent(2.0f, 150),
                                             sliceEvent(3.0f, 1, 1.0f, SliceEvent::kMuted)})));
    const auto file2 = exported(high);
    const auto dump = dumpWithMido(file2.data(), static_cast<int32_t>(file2.size()));
    ASSERT_TRUE(dump);
    EXPECT_NE(dump->find("note_on channel=0 note=127 velocity=127"), std::string::npos) << *dump;
    size_t ons = 0;
    for (size_t at = dump->find("note_on"); at != std::string::npos; at = dump->find("note_on", at + 1)) ++ons;
    EXPECT_EQ(ons, 1u) << *dump;
}

// The edit variation after importing a file mido writes from the table.
const SlicePattern& imported(SliceRig& r, const std::string& table, int32_t id = 57) {
    const auto bytes = smfFromTable(table);
    EXPECT_TRUE(bytes.has_value());
    if (bytes) r.data(id, *bytes);
    return r.module_->variation(r.module_->editVariation());
}

std::vector<std::pair<float, int32_t>> eventsOf(const SlicePattern& p) {
    std::vector<std::pair<float, int32_t>> out;
    for (int32_t i = 0; i < p.count; ++i) out.push_back({p.events[i].position, p.events[i].slice});
    return out;
}

TEST(SliceMidiFiles, ImportsOfFilesMidoWrites) {
    // Probes whether mido can write a file at all.
    if (!smfFromTable("on 0 60 100\n")) GTEST_SKIP() << "mido is not installed";
    using Events = std::vector<std::pair<float, int32_t>>;
    struct Case {
        const char* what;
        std::string table;
        int32_t id;
        Events events;
        float loopEnd;
    };
    std::string many;
    // 300 notes 24 ticks apart; the import keeps 208 of them.
    for (int i = 0; i < 300; ++i) many += "on " + std::to_string(i * 24) + " 50 100\n";
    // Notes from 48 map to slice note - 48. 4560 ticks is 9.5 beats and 6720 ticks is 14 beats,
    // and both shift back 8. 485 ticks lies within 0.02 beats of 480, so that note is dropped.
    // With id 59, channel 2 adds 128 (52 gives 4 + 128 = 132).
    const Case cases[] = {
        {"type 0, running status, velocity-0 note-offs", "format 0\non 0 48 100\non0 240 48\non 480 52 100\non0 960 52\n",
         57, {{0.0f, 0}, {1.0f, 4}}, 4.0f},
        {"several tracks", "name 0 Meta\ntempo 0 90\ntrack\non 0 49 100\noff 240 49\ntrack\non 480 50 100\noff 720 50\n", 57,
         {{0.0f, 1}, {1.0f, 2}}, 4.0f},
        {"a chord keeps its first note; a note within 0.02 beats is dropped", "on 0 48 100\non 0 55 100\non 480 50 90\non 485 51 90\n",
         57, {{0.0f, 0}, {1.0f, 2}}, 4.0f},
        {"the first note at 9.5 moves the file back by 8 beats", "on 4560 48 100\non 6720 49 100\n", 57,
         {{1.5f, 0}, {6.0f, 1}}, 8.0f},
        {"controller 119 and a note at one tick make one slot", "cc 0 119 7\non 0 48 100\ncc 480 119 3\non 480 49 100\n", 57,
         {{0.0f, 0}, {1.0f, 1}}, 4.0f},
        {"slice-player mode: channel 2 adds 128, channel 3 is dropped", "on 0 48 100\non 480 52 100 1\non 960 53 100 2\n",
         59, {{0.0f, 0}, {1.0f, 132}}, 4.0f},
        {"more notes than a pattern holds", many, 57, {}, 16.0f},
        {"a truncated file", "on 0 48 100\non 480 50 100\ntruncate 30\n", 57, {}, 4.0f},
    };
    for (const Case& c : cases) {
        SliceRig r("SliceSequencer");
        const SlicePattern& p = imported(r, c.table, c.id);
        // These two cases are checked by count alone, not by their events.
        if (std::string(c.what) == "more notes than a pattern holds") {
            EXPECT_EQ(p.count, 208) << c.what;
        } else if (std::string(c.what) == "a truncated file") {
            EXPECT_LE(p.count, 2) << c.what;
        } else {
            EXPECT_EQ(eventsOf(p), c.events) << c.what;
        }
        EXPECT_FLOAT_EQ(p.loopEnd, c.loopEnd) << c.what;
        EXPECT_FLOAT_EQ(p.loopStart, 0.0f) << c.what;
    }
    // Slice-player imports store the tags of the slots and reach every variation.
    SliceRig sp("SliceSequencer");
    // The 'imai' import stores tag 4 for slot 0 and tag 6 for slot 1, and variation 11 also
    // receives the events.
    imported(sp, "cc 0 119 4\non 0 48 100\ncc 480 119 6\non 480 49 100\n", rux::fourCC("imai"));
    EXPECT_EQ(sp.module_->sliceTags()[0], 4);
    EXPECT_EQ(sp.module_->sliceTags()[1], 6);
    EXPECT_EQ(sp.module_->variation(11).count, 2);
}

TEST(SliceMidiFiles, ExportAndReimportWithTheEventListRestoresThePlayedEvents) {
    SliceRig r("SliceSequencer");
    SliceEvent a = sliceEvent(0.0f, 3, 100.0f / 127.0f), b = sliceEvent(1.5f, 1, 64.0f / 127.0f, SliceEvent::kReverse);
    b.pitch = -0.5f;
    b.pan = 0.25f;
    b.filter = 0.4f;
    b.decay = 0.7f;
    const SliceEvent muted = sliceEvent(2.0f, 2, 1.0f, SliceEvent::kMuted);
    ASSERT_TRUE(r.data(29, variationBytes({a, b, muted, sliceEvent(2.75f, 0, 0.5f)}, 4.0f)));
    std::vector<uint8_t> tags(208, 0);
    tags[3] = 2;
    tags[1] = 1;
    ASSERT_TRUE(r.data(41, tags));
    const auto list = r.answer(62);
    // Row 62 returns 44 bytes per event for 3 events; the muted event is not among them.
    ASSERT_EQ(list.size(), 3u * 44u);
    const auto file = exported(r);
    SliceRig back("SliceSequencer");
    // The event list is loaded before the file, and the reimported events then carry the pitch,
    // pan, filter, decay and reverse flag that the notes alone do not hold.
    ASSERT_TRUE(back.data(62, list));
    ASSERT_TRUE(back.data(57, file));
    const SlicePattern& p = back.module_->variation(0);
    ASSERT_EQ(p.count, 3);
    EXPECT_EQ(eventsOf(p), (std::vector<std::pair<float, int32_t>>{{0.0f, 3}, {1.5f, 1}, {2.75f, 0}}));
    EXPECT_NEAR(p.events[0].level, a.level, 1.0f / 127.0f);
    // Tags set for slices 3 and 1 come back on the events that play them.
    EXPECT_EQ(p.events[0].tag, 2);
    EXPECT_EQ(p.events[1].tag, 1);
    EXPECT_FLOAT_EQ(p.events[1].pitch, -0.5f);
    EXPECT_FLOAT_EQ(p.events[1].pan, 0.25f);
    EXPECT_FLOAT_EQ(p.events[1].filter, 0.4f);
    EXPECT_FLOAT_EQ(p.events[1].decay, 0.7f);
    EXPECT_TRUE(p.events[1].flags & SliceEvent::kReverse);
    EXPECT_FLOAT_EQ(p.loopEnd, 4.0f);
    EXPECT_EQ(patternBytes(back.module_->backup(0)), patternBytes(p)) << "the backup takes the import";
}

TEST(SliceMidiFiles, TheSlicePlayersFileGivesTheTags) {
    // A slice player double: its 'dmf2' file carries the tags as controller 119 before each slice's note.
    const auto dmf2 = smfFromTable("name 0 Slice Sequence\ncc 0 119 1\non 0 48 100\non0 240 48\ncc 240 119 2\n"
                                   "on 240 49 100\non0 480 49\ncc 480 119 4\non 480 50 100\non0 720 50\n");
    if (!dmf2) GTEST_SKIP() << "mido is not installed";
    SliceRig r("SliceSequencer");
    // The owner answers a 'dmf2' query with this file; exporting reads its controller 119 values
    // into the tags of slices 0, 1 and 2.
    r.rig.owner()->answer(rux::fourCC("dmf2"), dmf2->data(), static_cast<int32_t>(dmf2->size()));
    ASSERT_TRUE(r.data(29, variationBytes({sliceEvent(0.0f, 0), sliceEvent(1.0f, 1), sliceEvent(2.0f, 2)})));
    const auto file = exported(r);
    EXPECT_EQ(std::vector<uint8_t>(r.module_->sliceTags(), r.module_->sliceTags() + 3), (std::vector<uint8_t>{1, 2, 4}));
    const auto dump = dumpWithMido(file.data(), static_cast<int32_t>(file.size()));
    ASSERT_TRUE(dump);
    // Tag 4 comes right before slice 2's note at tick 960, which is 2 beats * 480.
    EXPECT_NE(dump->find("control=119 value=4\n1 960 note_on channel=0 note=50"), std::string::npos) << *dump;
    // 'dels' from the slice player removes the slice from the variations.
    const int32_t one = 1;
    // Deleting slice 1 drops its event, and slice 2 is renumbered to 1.
    EXPECT_TRUE(r.value(rux::fourCC("dels"), one));
    EXPECT_EQ(eventsOf(r.module_->variation(0)), (std::vector<std::pair<float, int32_t>>{{0.0f, 0}, {2.0f, 1}}));
}

} // namespace

// The polyphonic phrase sequencer's phrase data: the binary form, overlap
// resolution, the octave, triad and four-bar operations, and the Standard
// MIDI file import and export (files written and read by mido and midicsv).

#include "engine/MidiFile.h"
#include "modules/midi/phrases/PolyPhraseData.h"
#include "platform/Random.h"
#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

TEST(PolyPhraseData, PhraseDataOfTheWrongSizeEmptiesThePhrase) {
    // Each wrong form below is sent after a good phrase, so that the emptying can be seen.
    PolyRig r("PolyPhraseSeq");
    std::vector<uint8_t> good = phraseBytes<PhraseEvent>({polyEvent(0.5f, 1.0f, 3)}, 0.0f, 8.0f);
    std::vector<uint8_t> tooMany = good;
    // The count is raised to 1025, above the 1024 a phrase holds, while the bytes carry only one
    // event.
    const int32_t count = 1025;
    std::memcpy(tooMany.data(), &count, 4);
    std::vector<uint8_t> shortOfItsCount = phraseBytes<PhraseEvent>({polyEvent(0, 1, 1), polyEvent(1, 1, 2)}, 0, 8);
    // The record is one byte short of its two events.
    shortOfItsCount.resize(shortOfItsCount.size() - 1);
    // Forty zero bytes: the count field reads 0, yet the size is more than a bare 12-byte header.
    const std::vector<uint8_t> forty(40, 0);
    const std::vector<const std::vector<uint8_t>*> wrong = {&forty, &tooMany, &shortOfItsCount};
    for (const std::vector<uint8_t>* bytes : wrong) {
        EXPECT_TRUE(r.data(19, good));
        ASSERT_EQ(r.seq->phrase(0).count, 1);
        // The call still reports success, even though the content is thrown away.
        EXPECT_TRUE(r.data(19, *bytes));
        EXPECT_EQ(r.seq->phrase(0).count, 0) << bytes->size() << " bytes";
        EXPECT_EQ(r.seq->phrase(0).loopStart, 0.0f);
        // The emptied phrase gets a loop of 0..4, not the 0..8 of the good data.
        EXPECT_EQ(r.seq->phrase(0).loopEnd, 4.0f);
    }
    // A loop that ends before it starts arrives as a usable one.
    std::vector<uint8_t> backwards = phraseBytes<PhraseEvent>({polyEvent(0.5f, 1.0f, 3)}, 6.0f, 2.0f);
    // The loop arrives as 6..2; only the order of its ends is checked afterwards, not their
    // values.
    r.data(19, backwards);
    EXPECT_GT(r.seq->phrase(0).loopEnd, r.seq->phrase(0).loopStart);
    // Controller events are removed from phrases that arrive as data.
    r.data(20, phraseBytes<PhraseEvent>({polyEvent(0, 1, 3), polyEvent(1, 0, 128, 64.0f), polyEvent(2, 1, 5)}, 0, 4));
    EXPECT_EQ(notesOf(r.seq->phrase(1)), (std::vector<int32_t>{3, 5}));
}

TEST(PolyPhraseData, OverlapsOfOneNoteAreResolvedAndEndsCappedAtSixteen) {
    // Same start within 0.0001: one stays.
    auto a = polyPhrase({polyEvent(1.0f, 1.0f, 5), polyEvent(1.00005f, 1.0f, 5), polyEvent(1.0f, 1.0f, 6)});
    // -1 protects no event. Starts of 1.0 and 1.00005 lie within the 0.0001 tolerance, so one note
    // 5 is dropped while note 6 at the same time stays.
    polyphrase::resolveOverlaps(*a, -1);
    EXPECT_EQ(notesOf(*a), (std::vector<int32_t>{5, 6}));
    // The later, protected event cuts the earlier one at its start.
    auto b = polyPhrase({polyEvent(0.0f, 2.0f, 5), polyEvent(1.0f, 1.0f, 5)});
    // Protecting index 1 keeps the later event whole. The earlier one is cut from length 2 to end
    // at 1.0, and the return value is 1.
    EXPECT_EQ(polyphrase::resolveOverlaps(*b, 1), 1);
    EXPECT_FLOAT_EQ(b->events[0].length, 1.0f);
    // Unprotected, the earlier one covering the later one removes it.
    auto c = polyPhrase({polyEvent(0.0f, 2.0f, 5), polyEvent(1.0f, 1.0f, 5)});
    polyphrase::resolveOverlaps(*c, -1);
    EXPECT_EQ(c->count, 1);
    // An event reaching past 16 units ends at 16.
    auto d = polyPhrase({polyEvent(15.0f, 3.0f, 5)});
    polyphrase::resolveOverlaps(*d, -1);
    // The event starts at 15 with length 3, which would end at 18; capping its end at 16 leaves
    // length 1.
    EXPECT_FLOAT_EQ(d->events[0].length, 1.0f);
}

// The recorder's one-pass edits give what the full sort and overlap
// resolution give, on resolved phrases of every size up to a full one.
TEST(PolyPhraseData, RecordedEditsMatchTheFullSortAndResolution) {
    // A fixed seed makes every round repeatable.
    rux::platform::Random random(11);
    // Turns a random draw into a level by dividing by 32767.
    auto unit = [&] { return static_cast<float>(random.next()) / 32767.0f; };
    auto expectSame = [](const PhraseRecord& a, const PhraseRecord& b, const char* what, int round) {
        ASSERT_EQ(a.count, b.count) << what << " " << round;
        EXPECT_EQ(std::memcmp(&a, &b, static_cast<size_t>(phrase::storedSize(a))), 0) << what << " " << round;
    };
    for (int round = 0; round < 60; ++round) {
        // Sizes are 1, 8, 15, ... 407, and the last round is one short of a full phrase, so the
        // insert still fits.
        const int32_t size = round == 59 ? PhraseRecord::kMaxEvents - 1 : 1 + round * 7;
        auto base = polyPhrase({}, 0.0f, 16.0f);
        for (int32_t i = 0; i < size; ++i) {
            // Coarse times and few note values: many equal starts and overlaps.
            const uint32_t flags = random.next() % 5 == 0 ? kPhraseRecording : 0u;
            base->events[base->count++] = polyEvent(0.25f * static_cast<float>(random.next() % 64),
                                                    0.25f * static_cast<float>(1 + random.next() % 8),
                                                    static_cast<int32_t>(random.next() % 6), 0.7f, flags);
        }
        // The base is sorted and resolved first, because the one-pass edits assume such a phrase.
        polyphrase::sortEvents(*base, -1);
        polyphrase::resolveOverlaps(*base, -1);

        // Every third round (round % 3 == 0) adds 0.00005. That start falls within the equal-start
        // tolerance of a grid time.
        const float time = 0.25f * static_cast<float>(random.next() % 64) + (round % 3 ? 0.0f : 0.00005f);
        const int32_t note = static_cast<int32_t>(random.next() % 6);
        const float length = 0.125f * static_cast<float>(1 + random.next() % 16);
        auto fast = std::make_unique<PhraseRecord>(*base);
        auto full = std::make_unique<PhraseRecord>(*base);
        const int32_t at = polyphrase::insertRecorded(*fast, time, note, unit(), length, kPhraseRecording);
        // The full path uses the level the fast insert stored, so the two records differ only in
        // how they were ordered and resolved.
        const int32_t index = polyphrase::insertEvent(*full, time, note, fast->events[at].level, true, length);
        // The mark is set afterwards because insertEvent is not given the flags.
        full->events[index].flags |= kPhraseRecording;
        polyphrase::sortEvents(*full, -1);
        polyphrase::resolveOverlaps(*full, -1);
        expectSame(*fast, *full, "insert", round);

        // A recorded note grows, or ends (its marks cleared).
        const int32_t grown = at;
        // Lengthens the inserted note by 0 to 2.75 units, in steps of 0.25.
        const float newLength = fast->events[grown].length + 0.25f * static_cast<float>(random.next() % 12);
        const bool ends = round % 2 == 1;
        for (PhraseRecord* r : {fast.get(), full.get()}) {
            r->events[grown].length = newLength;
            // Odd rounds clear the flags, so the note ends as well as grows.
            if (ends) r->events[grown].flags = 0;
        }
        // Only the grown event's overlaps are resolved here; the full record resolves them all.
        polyphrase::resolveOverlapsOf(*fast, grown);
        polyphrase::resolveOverlaps(*full, -1);
        expectSame(*fast, *full, "length", round);
    }
}

TEST(PolyPhraseData, OctaveTriadAndTranspositionKeepNotesInRange) {
    auto r = polyPhrase({polyEvent(0, 1, 75), polyEvent(1, 1, 5), polyEvent(2, 1, 40)});
    // With false, notes move up an octave: 5 gives 17 and 40 gives 52. 75 would become 87, outside
    // 0..79, so it stays.
    polyphrase::shiftOctave(*r, false);
    EXPECT_EQ(notesOf(*r), (std::vector<int32_t>{75, 17, 52}));
    polyphrase::shiftOctave(*r, true);
    // Two steps down: 75 gives 63 then 51, and 52 gives 40 then 28. 17 gives 5 and then stays,
    // because -7 would leave the range.
    polyphrase::shiftOctave(*r, true);
    EXPECT_EQ(notesOf(*r), (std::vector<int32_t>{51, 5, 28}));

    auto t = polyPhrase({polyEvent(0, 1, 0), polyEvent(1, 1, 1), polyEvent(2, 1, 2), polyEvent(3, 1, 3)});
    polyphrase::snapToTriad(*t, false);
    // With false, 1 and 2 snap down to 0 and 3 snaps to 4, while 0 stays.
    EXPECT_EQ(notesOf(*t), (std::vector<int32_t>{0, 0, 0, 4}));

    // Writing a transposition keeps notes whose result would leave 0..79.
    auto u = polyPhrase({polyEvent(0, 1, 70), polyEvent(1, 1, 10)});
    // 70 + 12 = 82 would leave the range, so that note keeps 70, while 10 becomes 22.
    polyphrase::applyTransposition(*u, 12, 0, 0);
    EXPECT_EQ(notesOf(*u), (std::vector<int32_t>{70, 22}));
}

TEST(PolyPhraseData, CopyToFourBarsRepeatsTheLoopByItsPeriod) {
    struct Case {
        float loopEnd;
        int32_t period;
    };
    // The loop end and the period it repeats by: a loop of 3 repeats every 2 units (8 copies), a
    // loop of 5 every 8 units (2 copies).
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{5, 8}}) {
        auto r = polyPhrase({polyEvent(0.0f, 0.5f, 3)}, 0.0f, c.loopEnd);
        ASSERT_TRUE(polyphrase::copyToFourBars(*r));
        EXPECT_EQ(r->count, 16 / c.period) << c.loopEnd;
        // The second copy starts one period after the first event at 0.
        EXPECT_FLOAT_EQ(r->events[1].time, static_cast<float>(c.period)) << c.loopEnd;
        EXPECT_EQ(r->loopEnd, 16.0f);
    }
    // 100 events on a one-unit loop would make 1600: unchanged.
    auto big = std::make_unique<PhraseRecord>();
    phrase::clear(*big, 0.0f, 1.0f);
    // 100 events times the 16 copies a one-unit loop needs is 1600, more than a phrase holds.
    for (int32_t i = 0; i < 100; ++i) big->events[big->count++] = polyEvent(0.01f * i, 0.005f, i % 80);
    const auto before = recordBytes(*big);
    EXPECT_FALSE(polyphrase::copyToFourBars(*big));
    // Refusing leaves every byte as it was, header included.
    EXPECT_EQ(recordBytes(*big), before);
    // A loop from 2: the content moves to 0 first.
    auto shifted = polyPhrase({polyEvent(2.5f, 0.5f, 3), polyEvent(0.5f, 0.5f, 9)}, 2.0f, 4.0f);
    ASSERT_TRUE(polyphrase::copyToFourBars(*shifted));
    EXPECT_EQ(shifted->count, 8);
    EXPECT_FLOAT_EQ(shifted->events[0].time, 0.5f);
    EXPECT_EQ(shifted->events[0].note, 3);
}

// The phrase of a file mido writes from the table, through data id 'imai'.
const PhraseRecord& polyImported(PolyRig& r, const std::string& table) {
    const auto bytes = smfFromTable(table);
    // With no file written, the phrase is returned untouched, so any following check sees the old
    // content.
    if (!bytes) return r.seq->phrase(0);
    r.data(tag("imai"), *bytes);
    return r.seq->phrase(0);
}

TEST(PolyPhraseData, ImportReadsMidoFiles) {
    // A one-note table that cannot be written means the tool is missing, so the test is skipped
    // rather than failed.
    if (!smfFromTable("on 0 60 100\n")) GTEST_SKIP() << "mido is not installed";
    PolyRig r("PolyPhraseSeq");
    struct Case {
        const char* name;
        std::string table;
        float loopEnd;
        std::vector<int32_t> notes;
        std::vector<float> times;
        std::vector<float> lengths;
    };
    const float grid = 0.25f;
    // At 480 ticks a beat, keys are imported 48 lower: 60 gives 12 and 62 gives 14. 3072 ticks is
    // 6.4 and 3300 - 3072 = 228 ticks is 0.475. A note-off at 2064 ticks is 4.3, so the loop ends
    // at 4. A note at 7680 ticks is beat 16 and is left out. A file without notes gets a one-unit
    // loop.
    const Case cases[] = {
        {"no notes", "cc 0 7 100\n", 1.0f, {}, {}, {}},
        {"type 0, running status, velocity-0 note-offs, key below 48 dropped",
         "format 0\non 0 60 100\non0 480 60\non 960 40 90\non0 1440 40\non 3072 62 64\non0 3300 62\n",
         8.0f, {12, 14}, {0.0f, 6.4f}, {1.0f, 0.475f}},
        {"last note-off at 4.3: loop 0..4, the last note keeps the grid",
         "on 0 60 100\noff 480 60\non 960 64 100\noff 2064 64\n", 4.0f, {12, 16}, {0.0f, 2.0f}, {1.0f, grid}},
        {"notes at or after beat 16 are not imported; two tracks merged",
         "name 0 Conductor\ntempo 0 100\ntimesig 0 3 4\ntrack\non 0 60 100\noff 480 60\n"
         "on 7680 62 100\noff 7700 62\ntrack\non 240 72 80\noff 480 72\n",
         16.0f, {12, 24}, {0.0f, 0.5f}, {1.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        const PhraseRecord& p = polyImported(r, c.table);
        EXPECT_EQ(p.loopStart, 0.0f) << c.name;
        EXPECT_EQ(p.loopEnd, c.loopEnd) << c.name;
        EXPECT_EQ(notesOf(p), c.notes) << c.name;
        // The loop stops at the phrase's count, so too few events fail the notes check instead of
        // reading past the record.
        for (size_t i = 0; i < c.times.size() && static_cast<int32_t>(i) < p.count; ++i) {
            EXPECT_NEAR(p.events[i].time, c.times[i], 1e-4) << c.name << " " << i;
            EXPECT_NEAR(p.events[i].length, c.lengths[i], 1e-4) << c.name << " " << i;
        }
        EXPECT_EQ(recordBytes(r.seq->savedPhrase(0)), recordBytes(p)) << c.name << ": the saved copy follows";
    }
    // More notes than a phrase holds: the first 1024.
    std::string many;
    // 1100 notes 6 ticks apart, with keys cycling through 48..127.
    for (int i = 0; i < 1100; ++i) many += "on " + std::to_string(i * 6) + " " + std::to_string(48 + i % 80) + " 90\noff " + std::to_string(i * 6 + 3) + " " + std::to_string(48 + i % 80) + "\n";
    EXPECT_EQ(polyImported(r, many).count, 1024);
    // A file cut in the middle of a track is refused: the phrase stays as it was.
    const std::vector<uint8_t> before = recordBytes(r.seq->phrase(0));
    // The table truncates the file at 30 bytes, inside the track.
    const PhraseRecord& cut = polyImported(r, "on 0 60 100\noff 480 60\ntruncate 30\n");
    EXPECT_EQ(recordBytes(cut), before);
}

TEST(PolyPhraseData, ExportIsAFormatOneFileThatMidoAndMidicsvRead) {
    PolyRig r("PolyPhraseSeq");
    // Note 90 would be key 138, above 127, and the last event is muted; both are to be left out of
    // the file.
    r.data(19, phraseBytes<PhraseEvent>({polyEvent(0.0f, 1.0f, 12, 1.0f), polyEvent(0.0f, 0.5f, 16, 0.5f),
                                         polyEvent(2.0f, 0.5f, 14, 0.5f), polyEvent(3.0f, 1.0f, 90, 1.0f),
                                         polyEvent(3.5f, 0.5f, 2, 1.0f, kPhraseMuted)},
                                        0.0f, 4.0f));
    int32_t size = 0;
    const uint8_t* file = r.seq->multiPatternModel()->exportMidiFile(0, &size);
    ASSERT_NE(file, nullptr);
    const std::vector<uint8_t> bytes(file, file + size);
    // Tempo 120: FF 51 03 07 A1 20.
    const uint8_t tempo[] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(tempo), std::end(tempo)), bytes.end());
    const auto mido = dumpWithMido(file, size);
    const auto csv = dumpWithMidicsv(file, size);
    if (!mido || !csv) GTEST_SKIP() << "mido or midicsv is not installed";
    // mido lists format 1, 480 ticks per beat and 2 tracks.
    EXPECT_NE(mido->find("header 1 480 2"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("0 0 track_name name='Bexlorn'"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("1 0 track_name name='RivuzoVevidozir exported MIDI'"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("0 0 set_tempo tempo=500000"), std::string::npos) << *mido;
    // Note-ons and note-offs in time order; the key above 127 and the muted note are left out.
    const char* expected[] = {"1 0 note_on channel=0 note=60 velocity=127", "1 0 note_on channel=0 note=64 velocity=63",
                              "1 240 note_off channel=0 note=64 velocity=0", "1 480 note_off channel=0 note=60 velocity=0",
                              "1 960 note_on channel=0 note=62 velocity=63", "1 1200 note_off channel=0 note=62 velocity=0"};
    // Each line is searched from where the previous one was found, so the order is checked too.
    size_t at = 0;
    for (const char* line : expected) {
        const size_t found = mido->find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << *mido;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(mido->find("note=138"), std::string::npos);
    // midicsv writes the same header with the track count before the division.
    EXPECT_NE(csv->find("0, 0, Header, 1, 2, 480"), std::string::npos) << *csv;
    // midicsv numbers this track 2 where mido numbers it 1. 960 ticks is beat 2.
    EXPECT_NE(csv->find("2, 960, Note_on_c, 0, 62, 63"), std::string::npos) << *csv;
    // Running status: the second note-on of the first pair carries no status byte.
    const uint8_t running[] = {0x00, 0x90, 60, 127, 0x00, 64, 63};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(running), std::end(running)), bytes.end());

    // A phrase whose events are all muted gives the meta events only.
    r.data(20, phraseBytes<PhraseEvent>({polyEvent(0, 1, 12, 1.0f, kPhraseMuted)}, 0.0f, 4.0f));
    const uint8_t* muted = r.seq->multiPatternModel()->exportMidiFile(1, &size);
    ASSERT_NE(muted, nullptr);
    const auto dump = dumpWithMido(muted, size);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->find("note_"), std::string::npos) << *dump;
    EXPECT_NE(dump->find("set_tempo"), std::string::npos) << *dump;
}

TEST(PolyPhraseData, AnExportReimportedWithItsEventListKeepsItsLanes) {
    PolyRig r("PolyPhraseSeq");
    PhraseEvent a = polyEvent(0.0f, 1.0f, 12, 1.0f), b = polyEvent(2.0f, 0.5f, 14, 0.5f);
    // Pan, cutoff and decay have no place in the file, so they can only come back through the
    // event list.
    a.pan = 0.2f, a.cutoff = 0.3f, a.decay = 0.4f;
    b.pan = 0.9f, b.cutoff = 0.1f, b.decay = 0.6f;
    r.data(19, phraseBytes<PhraseEvent>({a, b}, 0.0f, 4.0f));
    auto* multi = r.seq->multiPatternModel();
    int32_t size = 0;
    const uint8_t* file = multi->exportMidiFile(0, &size);
    const std::vector<uint8_t> bytes(file, file + size);
    const uint8_t* list = multi->getEventList(0, &size);
    // The list holds 44 bytes for each of the two events.
    ASSERT_EQ(size, 2 * 44);
    const std::vector<uint8_t> records(list, list + size);
    // The list must be set before the import that is to use it.
    multi->setEventList(records.data(), size);
    multi->importMidiData(3, bytes.data(), static_cast<int32_t>(bytes.size()));
    const PhraseRecord& back = r.seq->phrase(3);
    ASSERT_EQ(back.count, 2);
    EXPECT_FLOAT_EQ(back.events[0].pan, 0.2f);
    EXPECT_FLOAT_EQ(back.events[0].cutoff, 0.3f);
    EXPECT_FLOAT_EQ(back.events[1].decay, 0.6f);
    EXPECT_TRUE(r.seq->eventList().empty()) << "the import discards the list";
    // Without the list the lanes are the template's.
    multi->importMidiData(4, bytes.data(), static_cast<int32_t>(bytes.size()));
    // polyEvent's default pan is 0.5, so the lanes set above are lost.
    EXPECT_FLOAT_EQ(r.seq->phrase(4).events[0].pan, 0.5f);
}

} // namespace

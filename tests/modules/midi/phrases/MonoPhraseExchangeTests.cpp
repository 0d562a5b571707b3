// The piano roll's MIDI file exchange (export read by mido and midicsv,
// imports of files mido writes) and its randomizer (pattern choice, mixing,
// bounds and golden results).

#include "modules/midi/phrases/MonoPhraseData.h"
#include "tests/modules/midi/phrases/PhraseTestSupport.h"

namespace {

using namespace phrasetests;

void loadExchange(MonoRig& r, const std::vector<MonoPhraseEvent>& events, float loopStart = 0.0f, float loopEnd = 4.0f) {
    r.data(MonoPianoRoll::RowPhrase1, phraseBytes(events, loopStart, loopEnd));
}

TEST(MonoPhraseExchange, ExportWritesTheNotesAsPairsOnChannelOne) {
    MonoRig r("MonoPianoRoll");
    loadExchange(r, {monoEvent(0.0f, 1.0f, 12, 1.0f), monoEvent(2.0f, 0.5f, 14, 0.5f), monoEvent(3.0f, 0.5f, 90),
                     monoEvent(3.5f, 0.25f, 16, 1.0f, 1u)});
    int32_t size = 0;
    // Data id 85 returns the exported Standard MIDI file; size receives its length in bytes.
    const auto* file = static_cast<const uint8_t*>(r.module->getData(85, &size));
    ASSERT_NE(file, nullptr);
    const std::vector<uint8_t> bytes(file, file + size);
    // Scanning starts at byte 22, past the 14-byte header chunk and the 8-byte header of the first
    // track chunk, so only event bytes are checked.
    for (size_t i = 22; i + 1 < bytes.size(); ++i) {
        // The data bytes after a note status are never 0x80 or above.
        if (bytes[i] == 0x90 || bytes[i] == 0x80) {
            EXPECT_LT(bytes[i + 1], 0x80);
        }
    }
    const auto mido = dumpWithMido(file, size);
    const auto csv = dumpWithMidicsv(file, size);
    // Both dumps are needed below, so the test skips instead of failing when either tool is
    // missing.
    if (!mido || !csv) GTEST_SKIP() << "mido or midicsv is not installed";
    // The header reads format 1, division 480 and two tracks; one phrase unit is 480 ticks, as the
    // note times below show.
    EXPECT_NE(mido->find("header 1 480 2"), std::string::npos) << *mido;
    EXPECT_NE(mido->find("track_name name='Bexlorn'"), std::string::npos);
    EXPECT_NE(mido->find("1 0 track_name name='RivuzoVevidozir exported MIDI'"), std::string::npos);
    // 500000 microseconds per quarter note is 120 bpm.
    EXPECT_NE(mido->find("set_tempo tempo=500000"), std::string::npos);
    // Worked: note 12 at time 0, length 1, velocity 1.0 gives key 60 (12 + 48) from tick 0 to 480
    // at velocity 127; note 14 at time 2, length 0.5, velocity 0.5 gives key 62 from 960 to 1200
    // at velocity 63.
    const std::string expected =
        "1 0 note_on channel=0 note=60 velocity=127\n"
        "1 480 note_off channel=0 note=60 velocity=0\n"
        "1 960 note_on channel=0 note=62 velocity=63\n"
        "1 1200 note_off channel=0 note=62 velocity=0\n";
    EXPECT_NE(mido->find(expected), std::string::npos) << *mido;
    // Note 90 plus 48 is 138, which does not fit in a data byte, so that event is dropped rather
    // than written.
    EXPECT_EQ(mido->find("note=138"), std::string::npos) << "a key above 127 is not written";
    // midicsv numbers tracks from 1, so the notes mido lists in track 1 appear here in track 2.
    EXPECT_NE(csv->find("2, 0, Note_on_c, 0, 60, 127"), std::string::npos) << *csv;
    EXPECT_NE(csv->find("2, 480, Note_off_c, 0, 60, 0"), std::string::npos) << *csv;
    EXPECT_NE(csv->find("2, 960, Note_on_c, 0, 62, 63"), std::string::npos) << *csv;
    EXPECT_NE(csv->find("2, 1200, Note_off_c, 0, 62, 0"), std::string::npos) << *csv;

    // All muted: the meta events only.
    loadExchange(r, {monoEvent(0.0f, 1.0f, 12, 1.0f, 1u)});
    // The only event carries the mute flag (1u), so the export must hold no note events at all.
    const auto* muted = static_cast<const uint8_t*>(r.module->getData(85, &size));
    ASSERT_NE(muted, nullptr);
    const auto dump = dumpWithMido(muted, size);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->find("note_"), std::string::npos) << *dump;
}

// The edited phrase after importing a file mido writes from the table.
const MonoPhraseRecord& monoImported(MonoRig& r, const std::string& table, int32_t id = 65) {
    // Without mido nothing is sent, and the edited phrase is returned unchanged.
    const auto bytes = smfFromTable(table);
    // Id 65 imports into the edited phrase; other ids choose other targets, such as id 70 below.
    if (bytes) r.data(id, *bytes);
    // The result is a reference into the sequencer, so each case must read it before the next
    // import overwrites it.
    return r.seq->phrase(r.seq->editedPhrase());
}

TEST(MonoPhraseExchange, ImportVotesForTheGridAndShiftsToTheBar) {
    // A one-note table probes for mido; without it every import below would be empty.
    if (!smfFromTable("on 0 60 100\n")) GTEST_SKIP() << "mido is not installed";
    MonoRig r("MonoPianoRoll");
    // Each note lasts 60 ticks, and its key cycles through 60..71 by position.
    auto notesAt = [](const std::vector<int>& ticks) {
        std::string t;
        for (size_t i = 0; i < ticks.size(); ++i)
            t += "on " + std::to_string(ticks[i]) + " " + std::to_string(60 + static_cast<int>(i) % 12) + " 100\noff " +
                 std::to_string(ticks[i] + 60) + " " + std::to_string(60 + static_cast<int>(i) % 12) + "\n";
        return t;
    };
    struct Case {
        const char* name;
        std::string table;
        std::vector<float> times;
        float loopEnd;
    };
    // Worked at 480 ticks per unit: 80 ticks is 1/6, so triplet starts 0..320 land on multiples of
    // 1/6. Ticks 2400 and 6240 are units 5 and 13; the phrase is shifted to start at unit 4,
    // giving 1 and 9, with a loop of 12.
    const Case cases[] = {
        {"sixteenth-note triplets: grid 1/6", notesAt({0, 80, 160, 240, 320}), {0.0f, 1.0f / 6, 2.0f / 6, 0.5f, 4.0f / 6}, 4.0f},
        {"sixteenths: grid 0.125", notesAt({0, 120, 240, 360}), {0.0f, 0.25f, 0.5f, 0.75f}, 4.0f},
        {"eighths vote 0: grid 0.125", notesAt({0, 240, 480, 720}), {0.0f, 0.5f, 1.0f, 1.5f}, 4.0f},
        {"notes at 5 and 13: start at beat 4, three bars", notesAt({2400, 6240}), {1.0f, 9.0f}, 12.0f},
    };
    for (const Case& c : cases) {
        const MonoPhraseRecord& p = monoImported(r, c.table);
        ASSERT_EQ(p.count, static_cast<int32_t>(c.times.size())) << c.name;
        for (int32_t i = 0; i < p.count; ++i) EXPECT_NEAR(p.events[i].time, c.times[static_cast<size_t>(i)], 1e-4) << c.name;
        // The loop end shows how many four-unit bars the import kept.
        EXPECT_EQ(p.loopEnd, c.loopEnd) << c.name;
    }
}

TEST(MonoPhraseExchange, ImportReadsAnyMidoFileWithinTheBounds) {
    if (!smfFromTable("on 0 60 100\n")) GTEST_SKIP() << "mido is not installed";
    MonoRig r("MonoPianoRoll");
    // Type 0, running status, note-ons of velocity 0, a key below 48.
    const MonoPhraseRecord& a = monoImported(r, "format 0\non 0 36 100\non0 240 36\non 480 64 100\non0 960 64\n");
    EXPECT_EQ(notesOf(a), (std::vector<int32_t>{-12, 16})) << "keys below 48 are kept as notes below 0";
    EXPECT_FLOAT_EQ(a.events[1].length, 1.0f);
    // Several tracks, notes from beat 16 on not imported.
    const MonoPhraseRecord& b = monoImported(r, "name 0 Meta\ntempo 0 90\ntrack\non 0 60 100\noff 240 60\ntrack\n"
                                                "on 480 62 100\noff 720 62\non 7680 64 100\noff 7800 64\n");
    EXPECT_EQ(notesOf(b), (std::vector<int32_t>{12, 14}));
    EXPECT_EQ(b.loopEnd, 16.0f);
    // More notes than a phrase holds: 64, the rest refused.
    std::string many;
    // 90 notes start 80 ticks apart, the last at tick 7120 (under unit 16), so only the 64-event
    // capacity limits the count.
    for (int i = 0; i < 90; ++i)
        many += "on " + std::to_string(i * 80) + " " + std::to_string(60 + i % 5) + " 100\noff " + std::to_string(i * 80 + 60) +
                " " + std::to_string(60 + i % 5) + "\n";
    EXPECT_EQ(monoImported(r, many).count, 64);
    // Into every phrase: ids 66, 70 and 'imai'.
    monoImported(r, "on 0 67 90\noff 480 67\n", 70);
    for (int32_t p = 0; p < 12; ++p) {
        EXPECT_EQ(notesOf(r.seq->phrase(p)), (std::vector<int32_t>{19})) << p;
        EXPECT_EQ(recordBytes(r.seq->savedPhrase(p)), recordBytes(r.seq->phrase(p))) << p;
    }
    // A file cut short is refused and leaves the phrase as it was.
    const std::vector<uint8_t> before = recordBytes(r.seq->phrase(r.seq->editedPhrase()));
    // The table's truncate line cuts the written file short; a refused import must leave every
    // byte of the phrase as it was.
    const MonoPhraseRecord& cut = monoImported(r, "on 0 60 100\noff 480 60\ntruncate 30\n");
    EXPECT_EQ(recordBytes(cut), before);
}

TEST(MonoPhraseExchange, AnExportReimportedWithItsEventListGivesBackLanesAndGrid) {
    MonoRig r("MonoPianoRoll");
    // Worked: on the 1/16T grid one step is 1/6 unit, so event b at 7/6 sits exactly on step 7.
    r.module->setParameter(MonoPianoRoll::RowGrid, 1.0f / 3.0f);  // 1/16T: 1/6 unit
    MonoPhraseEvent a = monoEvent(0.0f, 1.0f, 12), b = monoEvent(1.0f / 6.0f * 7.0f, 0.5f, 19, 0.6f, 2u);
    a.pan = -0.5f, a.filter = 0.25f, a.decay = 0.75f;
    b.pan = 0.5f, b.filter = 0.9f, b.decay = 0.1f;
    loadExchange(r, {a, b});
    int32_t size = 0;
    const auto* file = static_cast<const uint8_t*>(r.module->getData(85, &size));
    const std::vector<uint8_t> bytes(file, file + size);
    // Id 71 returns the event list at 44 bytes per event; it keeps pan, filter, decay and the
    // glide flag.
    const auto* list = static_cast<const uint8_t*>(r.module->getData(71, &size));
    ASSERT_EQ(size, 2 * 44);
    const std::vector<uint8_t> records(list, list + size);
    // The view parameter 5/11 selects phrase 5 of the twelve, which becomes the import target.
    r.module->setParameter(MonoPianoRoll::RowViewPhrase, 5.0f / 11.0f);
    // The event list is sent before the file, so the file import can take back the lanes from it.
    r.data(71, records);
    r.data(65, bytes);
    const MonoPhraseRecord& back = r.seq->phrase(5);
    ASSERT_EQ(back.count, 2);
    EXPECT_FLOAT_EQ(back.events[0].pan, -0.5f);
    EXPECT_FLOAT_EQ(back.events[0].filter, 0.25f);
    EXPECT_FLOAT_EQ(back.events[0].decay, 0.75f);
    EXPECT_FLOAT_EQ(back.events[1].pan, 0.5f);
    EXPECT_TRUE(back.events[1].flags & 2u) << "the glide";
    // Time 7/6 survives only if the import votes for the triplet grid the export used.
    EXPECT_NEAR(back.events[1].time, 7.0f / 6.0f, 1e-4) << "on the export's grid";
}

TEST(MonoPhraseRandomize, PatternChoiceMixingAndBounds) {
    MonoPhraseRandomize randomizer;
    // Four notes of one unit on a four-unit loop: rhythm pattern 5 lies at
    // distance 0, pattern 1 at 0.125.
    const float* s5 = randomizer.statistics(5);
    const float* s1 = randomizer.statistics(1);
    EXPECT_FLOAT_EQ(s5[0], 0.25f);
    EXPECT_FLOAT_EQ(s5[1], 0.5f);
    // The squared distance of pattern 1's two statistics from the source's (0.25, 0.5) is 0.125.
    EXPECT_FLOAT_EQ((0.25f - s1[0]) * (0.25f - s1[0]) + (0.5f - s1[1]) * (0.5f - s1[1]), 0.125f);
    auto source = monoPhrase({monoEvent(0, 1, 0), monoEvent(1, 1, 4), monoEvent(2, 1, 7), monoEvent(3, 1, 12)}, 0, 4);
    randomizer.random.seed(1);
    // Counts the picks over the 22 patterns, returns how many distinct patterns were chosen, and
    // reports pattern 5's count through nearest.
    auto spreadOf = [&](float x, int rounds, int* nearest) {
        int counts[22] = {};
        for (int i = 0; i < rounds; ++i) ++counts[randomizer.pickRhythmPattern(*source, x)];
        *nearest = counts[5];
        int distinct = 0;
        for (int c : counts) distinct += c > 0;
        return distinct;
    };
    int nearest = 0;
    EXPECT_LE(spreadOf(0.1f, 300, &nearest), 3) << "class 0.1 keeps to the few nearest patterns";
    // More than a third of the 300 picks at class 0.1 go to pattern 5, at distance 0.
    EXPECT_GT(nearest, 100);
    EXPECT_GT(spreadOf(1.0f, 300, &nearest), 8) << "class 1.0 reaches far ones";

    // Mixing counts what overlap resolution leaves.
    auto base = monoPhrase({monoEvent(0, 1, 0), monoEvent(1, 1, 2), monoEvent(2, 1, 4)}, 0, 4);
    // The other phrase's note covers 0.5..2.5 and overlaps every base note, so mixing must resolve
    // the overlaps into one voice.
    auto other = monoPhrase({monoEvent(0.5f, 2.0f, 7)}, 0, 4);
    auto out = std::make_unique<MonoPhraseRecord>();
    randomizer.random.seed(9);
    randomizer.mixPhrases(*out, *base, *other, 0.5f);
    for (int32_t i = 0; i + 1 < out->count; ++i)
        EXPECT_LE(out->events[i].time + out->events[i].length, out->events[i + 1].time + 1e-6f) << "monophonic";
    // Slots past count must be cleared to length 0, so no stale event remains after the result.
    for (int32_t i = out->count; i < MonoPhraseRecord::kMaxEvents; ++i) EXPECT_EQ(out->events[i].length, 0.0f);

    // Every result keeps 64 events at most, within 0..16, keys 0..127; seeds give golden phrases.
    const bool all[6] = {true, true, true, true, true, true};
    uint64_t fingerprints[3] = {};
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        auto p = monoPhrase({monoEvent(0.0f, 0.5f, 12), monoEvent(0.75f, 0.25f, 15), monoEvent(1.5f, 1.0f, 19),
                             monoEvent(3.0f, 0.5f, 24), monoEvent(5.0f, 2.0f, 10)},
                            0.0f, 8.0f);
        randomizer.random.seed(seed);
        // seed % 3 × 0.45 cycles the first argument through 0, 0.45 and 0.9, with all six flags
        // on.
        randomizer.configure(static_cast<float>(seed % 3) * 0.45f, all, 0.25f);
        randomizer.randomizePhrase(*p);
        ASSERT_LE(p->count, MonoPhraseRecord::kMaxEvents);
        for (int32_t i = 0; i < p->count; ++i) {
            EXPECT_GE(p->events[i].time, 0.0f);
            EXPECT_LT(p->events[i].time, 8.0f);
            // Notes are stored 48 below the MIDI key, so the key range 0..127 is note + 48.
            EXPECT_GE(p->events[i].note + 48, 0);
            EXPECT_LE(p->events[i].note + 48, 127);
        }
        if (seed <= 3) fingerprints[seed - 1] = fingerprint(*p);
    }
    // These golden values fix the results of seeds 1..3, so any change in the randomizer's order
    // of draws changes them.
    EXPECT_EQ(fingerprints[0], 1879135760249317596ull);
    EXPECT_EQ(fingerprints[1], 2377882544709912577ull);
    EXPECT_EQ(fingerprints[2], 10101825473018061797ull);
}

} // namespace

// The chord sequencer's phrase record: the saved form and its bounds, step
// lookup, the stable sort, the note form and overlap resolution.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modules/midi/chords/ChordPhraseData.h"

namespace {

using namespace Rux::Vy;

// Ends always get velocity 0 whatever is passed, so a start and an end built from the same
// arguments differ only in status, velocity and role; the variant byte is left 0.
ChordPhraseEntry chordEntry(uint8_t status, uint8_t command, float time, uint8_t velocity = 100, int32_t flags = 0) {
    return ChordPhraseEntry{status, command, status == kChordStepStart ? velocity : uint8_t{0}, 0, time, flags};
}

// Builds the saved form by hand: a 12-byte header of count, loopStart and loopEnd, then each entry
// copied raw as 12 bytes. The count is written apart from the entries, so a header can claim more
// or fewer entries than the bytes hold.
std::vector<uint8_t> chordRecordBytes(int32_t count, float loopStart, float loopEnd,
                                      const std::vector<ChordPhraseEntry>& entries) {
    std::vector<uint8_t> b(12 + entries.size() * 12);
    std::memcpy(b.data(), &count, 4);
    std::memcpy(b.data() + 4, &loopStart, 4);
    std::memcpy(b.data() + 8, &loopEnd, 4);
    // Skipped when there are no entries, so nothing is copied from an empty vector's data pointer.
    if (!entries.empty()) std::memcpy(b.data() + 12, entries.data(), entries.size() * 12);
    return b;
}

TEST(ChordPhraseData, RecordLayoutAndEmptyPhrase) {
    EXPECT_EQ(offsetof(ChordPhrase, entries), 12u);
    EXPECT_EQ(offsetof(ChordPhraseEntry, time), 4u);
    EXPECT_EQ(offsetof(ChordPhraseEntry, flags), 8u);
    ChordPhrase p;
    EXPECT_EQ(p.count, 0);
    // A fresh phrase loops over 4 units.
    EXPECT_EQ(p.loopEnd, 4.0f);
    EXPECT_EQ(chordPhraseBytes(p), 12);  // an empty phrase saves as its header
}

TEST(ChordPhraseData, LoadKeepsOnlyWholeEntriesAndRefusesBadCounts) {
    const std::vector<ChordPhraseEntry> two = {chordEntry(0x90, 8, 0.0f), chordEntry(0x80, 8, 0.25f)};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t count;
        float loopEnd;
    };
    // Traces: count 40 over 12 + 24 bytes keeps the 2 whole entries; 36 - 6 = 30 bytes hold 18
    // bytes of entries, so 1 whole entry; 21 bytes hold 9, so none, but the header's loopEnd of 8
    // is still taken. A count of 513 or below zero refuses the header too, giving loopEnd 4.
    std::vector<Case> cases = {
        {"whole record", chordRecordBytes(2, 0.0f, 8.0f, two), 2, 8.0f},
        {"20 bytes, count 0", std::vector<uint8_t>(20, 0), 0, 4.0f},
        {"513 entries", chordRecordBytes(513, 0.0f, 8.0f, two), 0, 4.0f},
        {"negative count", chordRecordBytes(-1, 0.0f, 8.0f, two), 0, 4.0f},
        // A count larger than the bytes hold: only the whole entries there.
        {"count 40, two entries", chordRecordBytes(40, 0.0f, 8.0f, two), 2, 8.0f},
        {"count 2, one and a half", [&] {
             auto b = chordRecordBytes(2, 0.0f, 8.0f, two);
             b.resize(b.size() - 6);
             return b;
         }(), 1, 8.0f},
        {"21 bytes, count 1", [&] {
             auto b = chordRecordBytes(1, 0.0f, 8.0f, two);
             b.resize(21);
             return b;
         }(), 0, 8.0f},
    };
    for (const Case& c : cases) {
        ChordPhrase p;
        // The phrase is dirtied first, at an index beyond every case's loaded count, so each case
        // shows that loading clears what was there.
        p.count = 7;
        p.entries[5] = chordEntry(0x90, 3, 1.0f);
        loadChordPhrase(p, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(p.count, c.count) << c.what;
        EXPECT_EQ(p.loopEnd, c.loopEnd) << c.what;
        EXPECT_EQ(p.entries[5].status, 0) << c.what << ": nothing of the old phrase stays";
        if (c.count > 0) {
            EXPECT_EQ(p.entries[0].command, 8) << c.what;
        }
    }
}

TEST(ChordPhraseData, StepsFirstPlayableAndSort) {
    ChordPhrase p;
    const ChordPhraseEntry e[] = {
        chordEntry(0x90, 0, 0.0f),    // a start of command 0 never plays
        chordEntry(0x80, 0, 0.2f),
        chordEntry(0x90, 14, 1.0f),
        chordEntry(0x90, 8, 1.0f),
        chordEntry(0x80, 8, 1.5f),
        chordEntry(0x80, 14, 1.9f),
        chordEntry(0x90, 10, 3.0f),   // no end
    };
    p.count = 7;
    std::memcpy(static_cast<void*>(p.entries), e, sizeof(e));
    // Index 0 is skipped for its command 0, so the first playable is index 2.
    EXPECT_EQ(findFirstPlayable(p), 2);
    // The matching end is the next end of the same command: from index 2 (command 14) it passes
    // the end of command 8 at index 4 and finds index 5.
    EXPECT_EQ(findNoteOff(p, 2), 5);
    EXPECT_EQ(findNoteOff(p, 3), 4);
    EXPECT_EQ(findNoteOff(p, 6), -1);
    // Starts are at indices 0, 2, 3 and 6; the never-playing start at index 0 still counts as a
    // step.
    EXPECT_EQ(countSteps(p), 4);
    // Zero-based step 2 is the third start, at index 3; there is no step 4, so -1.
    EXPECT_EQ(findStepStart(p, 2), 3);
    EXPECT_EQ(findStepStart(p, 4), -1);
    p.loopStart = 1.5f;
    // With the loop starting at 1.5, both starts at 1.0 fall before it, leaving index 6 at 3.0.
    EXPECT_EQ(findFirstPlayable(p), 6);
    // 3.04 - 3.0 = 0.04, under the 0.05 margin, so the start at 3.0 no longer plays.
    p.loopEnd = 3.04f;  // within 0.05 of the loop end: none
    EXPECT_EQ(findFirstPlayable(p), -1);

    // Equal times keep their order; the tracked entry is followed.
    ChordPhrase s;
    const ChordPhraseEntry u[] = {chordEntry(0x90, 1, 2.0f), chordEntry(0x90, 2, 2.0f), chordEntry(0x90, 3, 1.0f),
                                  chordEntry(0x90, 4, 2.0f), chordEntry(0x90, 5, 0.5f)};
    s.count = 5;
    std::memcpy(static_cast<void*>(s.entries), u, sizeof(u));
    // Times 2, 2, 1, 2, 0.5 sort to 0.5, 1, 2, 2, 2 with the three entries at 2 in their given
    // order; the tracked command 2 moves from index 1 to 3.
    EXPECT_EQ(sortPhraseEntries(s, 1), 3);
    const uint8_t order[] = {5, 3, 1, 2, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.entries[i].command, order[i]) << i;
    EXPECT_EQ(sortPhraseEntries(s, -1), -1);
}

TEST(ChordPhraseData, NotesRoundTripAndOverlaps) {
    ChordPhrase p;
    PhraseNote in[] = {{1.0f, 0.5f, 14, 90, 2, 1}, {0.0f, 0.25f, 8, 100, 0, 0}};
    // The notes are given out of time order; the phrase comes back sorted, so the note at 0.0 with
    // command 8 leads and the end at 1.5 is last.
    notesToPhrase(p, in, 2);
    ASSERT_EQ(p.count, 4);
    EXPECT_EQ(p.entries[0].command, 8);
    EXPECT_EQ(p.entries[3].status, kChordStepEnd);
    EXPECT_EQ(p.entries[3].flags, 0);  // ends are rebuilt without flags
    PhraseNote out[4];
    // Notes come back in time order, so out[1] is the note passed first, with its variant and
    // flags intact.
    ASSERT_EQ(phraseToNotes(p, out, 4), 2);
    EXPECT_EQ(out[1].start, 1.0f);
    EXPECT_EQ(out[1].length, 0.5f);
    EXPECT_EQ(out[1].variant, 2);
    EXPECT_EQ(out[1].flags, 1);

    struct Case {
        const char* what;
        std::vector<PhraseNote> notes;
        int32_t protectedIndex;
        std::vector<float> starts;  // of the remaining notes
        int32_t protectedAfter;
        float firstLength;
    };
    // Only notes of the same command interact. Starts 0.00005 apart count as one note and the
    // later goes, unless it is protected; then the other goes and the protected index drops to 0.
    // A start inside an earlier note removes it, unless protected; then the earlier note ends just
    // before it, 0.25 - 0.0001 = 0.2499.
    const std::vector<Case> cases = {
        {"starts 0.00005 apart collapse", {{1.0f, 0.25f, 8}, {1.00005f, 0.25f, 8}}, -1, {1.0f}, -1, 0.25f},
        {"protected twin stays", {{1.0f, 0.25f, 8}, {1.00005f, 0.25f, 8}}, 1, {1.00005f}, 0, 0.25f},
        {"start inside removed", {{1.0f, 0.5f, 8}, {1.25f, 0.5f, 8}}, -1, {1.0f}, -1, 0.5f},
        {"protected inside shortens", {{1.0f, 0.5f, 8}, {1.25f, 0.5f, 8}}, 1, {1.0f, 1.25f}, 1, 0.2499f},
        {"other commands stay", {{1.0f, 0.5f, 8}, {1.25f, 0.5f, 10}}, -1, {1.0f, 1.25f}, -1, 0.5f},
    };
    for (const Case& c : cases) {
        std::vector<PhraseNote> n = c.notes;
        int32_t count = static_cast<int32_t>(n.size());
        EXPECT_EQ(resolveNoteOverlaps(n.data(), count, c.protectedIndex), c.protectedAfter) << c.what;
        ASSERT_EQ(count, static_cast<int32_t>(c.starts.size())) << c.what;
        for (int32_t i = 0; i < count; ++i) EXPECT_FLOAT_EQ(n[i].start, c.starts[i]) << c.what;
        EXPECT_NEAR(n[0].length, c.firstLength, 1e-6f) << c.what;
    }
}

} // namespace

#pragma once
// The chord sequencer's phrases: lists of chord steps, each a step start
// (0x90) and a step end (0x80) whose note number is a play command on the
// chord pool rather than a pitch. The record is at once the in-memory form,
// the form exchanged through the phrase data ids (so the saved form) and the
// form the editor works on. The operations here are plain functions that
// never allocate, so the audio thread and the editor share them.

#include <cstdint>

namespace Rux::Vy {

inline constexpr int32_t kChordPhraseCount = 12;
inline constexpr int32_t kChordPhraseMaxEntries = 512;
inline constexpr int32_t kChordPhraseMaxNotes = kChordPhraseMaxEntries / 2;
inline constexpr int32_t kBarClipboardNotes = 128;
inline constexpr uint8_t kChordStepStart = 0x90;
inline constexpr uint8_t kChordStepEnd = 0x80;
inline constexpr int32_t kChordStepMuted = 1;  // flags bit 0

struct ChordPhraseEntry {
    uint8_t status = 0;     // 0x90 step start, 0x80 step end, others play nothing
    uint8_t command = 0;    // play command; also pairs a start with its end
    uint8_t velocity = 0;   // 0..127 (0 in step ends)
    uint8_t variant = 0;    // 0..2 strum direction and timing (0 in step ends)
    float time = 0.0f;      // phrase units
    int32_t flags = 0;      // bit 0: muted
};

struct ChordPhrase {
    int32_t count = 0;        // entries in use, 0..512
    float loopStart = 0.0f;   // phrase units
    float loopEnd = 4.0f;
    ChordPhraseEntry entries[kChordPhraseMaxEntries];
};

static_assert(sizeof(ChordPhraseEntry) == 12);
static_assert(sizeof(ChordPhrase) == 6156);

// The note form of a chord step used while editing.
struct PhraseNote {
    float start = 0.0f;
    float length = 0.0f;
    uint8_t command = 0;
    uint8_t velocity = 0;
    uint8_t variant = 0;
    int32_t flags = 0;      // taken from the step start
};
static_assert(sizeof(PhraseNote) == 16);

// "Copy bar" / "Paste bar" notes.
struct BarClipboard {
    int32_t count = 0;
    PhraseNote notes[kBarClipboardNotes];
};

// A scratch list of a whole phrase's notes.
struct PhraseNoteList {
    int32_t count = 0;
    PhraseNote notes[kChordPhraseMaxNotes];
};

// The empty phrase: no entries, loop 0 to 4.
void clearChordPhrase(ChordPhrase& p);

// Entries in use, limited to 0..512 (a record never trusts its count).
inline int32_t chordPhraseCount(const ChordPhrase& p) {
    return p.count < 0 ? 0 : (p.count > kChordPhraseMaxEntries ? kChordPhraseMaxEntries : p.count);
}

// Bytes of the saved form: (count + 1) x 12.
inline int32_t chordPhraseBytes(const ChordPhrase& p) { return (chordPhraseCount(p) + 1) * 12; }

// Loads a saved record. Shorter than 21 bytes or a count outside 0..512:
// the empty phrase. Otherwise the header and the whole entries the bytes
// hold, at most count of them (count becomes the number read).
void loadChordPhrase(ChordPhrase& p, const void* bytes, int32_t size);

// Not a step end, and not a step start of command 0.
inline bool isPlayableEntry(const ChordPhraseEntry& e) {
    return e.status != kChordStepEnd && !(e.status == kChordStepStart && e.command == 0);
}

// The step end of the step start at index: the first later 0x80 entry with
// the same command, or -1.
int32_t findNoteOff(const ChordPhrase& p, int32_t index);

// The first playable entry with time >= loopStart, or -1 (also when that
// entry lies at or after loopEnd - 0.05).
int32_t findFirstPlayable(const ChordPhrase& p);

// Entry index of step (item) k: the k-th step start; -1 when none.
int32_t findStepStart(const ChordPhrase& p, int32_t k);
// Number of step starts.
int32_t countSteps(const ChordPhrase& p);

// Sorts the entries by time (exchange sort, equal times keep their order);
// returns the new index of tracked (tracked < 0: -1).
int32_t sortPhraseEntries(ChordPhrase& p, int32_t tracked);

// The playable step starts with their ends as notes (length = end - start);
// steps without an end are left out. Returns the count.
int32_t phraseToNotes(const ChordPhrase& p, PhraseNote* notes, int32_t capacity);

// Rebuilds the entries from notes (a start and an end {command, 0, 0} per
// note, at most 256 notes) and sorts them; the loop is kept.
void notesToPhrase(ChordPhrase& p, const PhraseNote* notes, int32_t count);

// Removes same-command notes that start together (within 0.0001) or start
// inside an earlier one; with a protected note, that one stays and a note
// it starts inside is shortened to end 0.0001 before it. Returns the
// protected note's new index (-1 when none).
int32_t resolveNoteOverlaps(PhraseNote* notes, int32_t& count, int32_t protectedIndex);

} // namespace Rux::Vy

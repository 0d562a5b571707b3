/*
 * Plain functions over the fixed-size phrase record and its note form. loadChordPhrase reads saved
 * bytes laid out like the record itself: count, loop start, loop end, then 12-byte entries.
 * findNoteOff looks only forward, so pairing starts with ends depends on time order, which
 * notesToPhrase restores by sorting. Editing turns entries into notes with phraseToNotes, cleans
 * them with resolveNoteOverlaps and writes them back with notesToPhrase.
 */
#include "modules/midi/chords/ChordPhraseData.h"

#include <cmath>
#include <cstring>

namespace Rux::Vy {

void clearChordPhrase(ChordPhrase& p) {
    p.count = 0;
    p.loopStart = 0.0f;
    p.loopEnd = 4.0f;
    std::memset(static_cast<void*>(p.entries), 0, sizeof(p.entries));
}

void loadChordPhrase(ChordPhrase& p, const void* bytes, int32_t size) {
    int32_t count = -1;
    // Null or short bytes leave count at -1, which takes the empty-phrase branch below.
    if (bytes && size >= 21) std::memcpy(&count, bytes, sizeof(count));
    if (count < 0 || count > kChordPhraseMaxEntries) {
        clearChordPhrase(p);
        return;
    }
    // Only whole entries the bytes really hold are read.
    const int32_t whole = (size - 12) / 12;
    // Example: 40 bytes hold the header and (40 - 12) / 12 = 2 whole entries, so a stored count of
    // 5 becomes 2.
    if (count > whole) count = whole;
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::memcpy(&p.loopStart, b + 4, sizeof(float));
    std::memcpy(&p.loopEnd, b + 8, sizeof(float));
    p.count = count;
    std::memcpy(static_cast<void*>(p.entries), b + 12, static_cast<size_t>(count) * sizeof(ChordPhraseEntry));
    // Entries past count are zeroed so that nothing from the previous phrase survives in the
    // record.
    std::memset(static_cast<void*>(p.entries + count), 0,
                static_cast<size_t>(kChordPhraseMaxEntries - count) * sizeof(ChordPhraseEntry));
}

int32_t findNoteOff(const ChordPhrase& p, int32_t index) {
    const int32_t n = chordPhraseCount(p);
    if (index < 0 || index >= n) return -1;
    const uint8_t command = p.entries[index].command;
    // Only later entries are searched, so two starts of one command before a single end both pair
    // with that end. Starts at 0 and 1 with an end at 2 give notes of length 2 and 1 in
    // phraseToNotes.
    for (int32_t i = index + 1; i < n; ++i)
        if (p.entries[i].status == kChordStepEnd && p.entries[i].command == command) return i;
    return -1;
}

int32_t findFirstPlayable(const ChordPhrase& p) {
    const int32_t n = chordPhraseCount(p);
    for (int32_t i = 0; i < n; ++i) {
        const ChordPhraseEntry& e = p.entries[i];
        // The negated comparison also skips a NaN time. The first playable entry inside the loop
        // decides alone: with loop 0..4 and that entry at 3.96 the result is -1, whatever follows.
        if (!isPlayableEntry(e) || !(e.time >= p.loopStart)) continue;
        return e.time >= p.loopEnd - 0.05f ? -1 : i;
    }
    return -1;
}

int32_t findStepStart(const ChordPhrase& p, int32_t k) {
    if (k < 0) return -1;
    const int32_t n = chordPhraseCount(p);
    for (int32_t i = 0; i < n; ++i)
        if (p.entries[i].status == kChordStepStart && k-- == 0) return i;
    return -1;
}

int32_t countSteps(const ChordPhrase& p) {
    const int32_t n = chordPhraseCount(p);
    int32_t steps = 0;
    for (int32_t i = 0; i < n; ++i)
        if (p.entries[i].status == kChordStepStart) ++steps;
    return steps;
}

int32_t sortPhraseEntries(ChordPhrase& p, int32_t tracked) {
    // Each entry moves before the earlier entries whose time is larger, so
    // entries of equal time keep their order.
    const int32_t n = chordPhraseCount(p);
    for (int32_t i = 1; i < n; ++i) {
        const ChordPhraseEntry e = p.entries[i];
        const bool movesTracked = tracked == i;
        int32_t j = i;
        // Strict < stops at equal times, which keeps a note's start ahead of its zero-length end.
        // Each shifted entry carries tracked along: times {2, 1} with tracked 0 return 1.
        while (j > 0 && e.time < p.entries[j - 1].time) {
            p.entries[j] = p.entries[j - 1];
            if (tracked == j - 1) tracked = j;
            --j;
        }
        if (j != i) {
            p.entries[j] = e;
            if (movesTracked) tracked = j;
        }
    }
    return tracked < 0 || tracked >= n ? -1 : tracked;
}

int32_t phraseToNotes(const ChordPhrase& p, PhraseNote* notes, int32_t capacity) {
    const int32_t n = chordPhraseCount(p);
    int32_t count = 0;
    for (int32_t i = 0; i < n && count < capacity; ++i) {
        const ChordPhraseEntry& e = p.entries[i];
        if (e.status != kChordStepStart || !isPlayableEntry(e)) continue;
        const int32_t end = findNoteOff(p, i);
        if (end < 0) continue;
        PhraseNote& note = notes[count++];
        note.start = e.time;
        note.length = p.entries[end].time - e.time;
        note.command = e.command;
        note.velocity = e.velocity;
        note.variant = e.variant;
        note.flags = e.flags;
    }
    return count;
}

void notesToPhrase(ChordPhrase& p, const PhraseNote* notes, int32_t count) {
    // At most 256 notes, so two entries per note fit the 512 slots; entries past the new count
    // keep their old contents.
    if (count > kChordPhraseMaxNotes) count = kChordPhraseMaxNotes;
    if (count < 0) count = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PhraseNote& note = notes[i];
        p.entries[n++] = ChordPhraseEntry{kChordStepStart, note.command, note.velocity, note.variant, note.start,
                                          note.flags};
        p.entries[n++] = ChordPhraseEntry{kChordStepEnd, note.command, 0, 0, note.start + note.length, 0};
    }
    p.count = n;
    sortPhraseEntries(p, -1);
}

namespace {

// at must be below count; the tail shifts down one place.
void removePhraseNote(PhraseNote* notes, int32_t& count, int32_t at) {
    for (int32_t k = at; k + 1 < count; ++k) notes[k] = notes[k + 1];
    --count;
}

} // namespace

// Each i is compared with every other note of the same command. Removing j steps j back (and i too
// when j came before it) so that the note shifted into that slot is examined. When i itself is
// removed, restart re-runs the same index. Example: {start 0, length 2} and {start 1, length 1}
// keep only the first; with the second protected, the first shrinks to length 0.9999.
int32_t resolveNoteOverlaps(PhraseNote* notes, int32_t& count, int32_t protectedIndex) {
    if (protectedIndex >= count) protectedIndex = -1;
    for (int32_t i = 0; i < count; ++i) {
        bool restart = false;
        for (int32_t j = 0; j < count; ++j) {
            if (i == j || notes[i].command != notes[j].command) continue;
            const PhraseNote& a = notes[i];
            const PhraseNote& b = notes[j];
            if (std::fabs(a.start - b.start) < 0.0001f) {
                if (j == protectedIndex) {
                    // The protected note stays; the other one goes.
                    removePhraseNote(notes, count, i);
                    if (i < protectedIndex) --protectedIndex;
                    restart = true;
                    break;
                }
                removePhraseNote(notes, count, j);
                if (j < protectedIndex) --protectedIndex;
                if (j < i) --i;
                --j;
            } else if (a.start <= b.start && b.start < a.start + a.length) {
                if (j == protectedIndex) {
                    notes[i].length = b.start - 0.0001f - a.start;
                } else {
                    removePhraseNote(notes, count, j);
                    if (j < protectedIndex) --protectedIndex;
                    if (j < i) --i;
                    --j;
                }
            }
        }
        if (restart) --i;
    }
    return protectedIndex;
}

} // namespace Rux::Vy

#pragma once
// The operations on the monophonic piano roll's phrases, as plain functions
// of a MonoPhraseRecord: they keep a phrase sorted and monophonic (at most
// one note at any time) and never hold more than 64 events. The module runs
// them on its store (control side) and the recorder on the phrase it plays
// (audio thread): none of them allocates.

#include <cstdint>
#include <vector>

#include "modules/midi/phrases/PhraseRecords.h"

namespace Rux::Vy {

class MidiFileReader;
class MidiFileWriter;

namespace monophrase {

inline constexpr MonoPhraseEvent kTemplateEvent{0.0f, 0.25f, 0, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0};

// Sorts by time (the exchange sort); returns the new index of tracked.
int32_t sortEvents(MonoPhraseRecord& r, int32_t tracked);

// Makes event k the only note over its span: notes that start under it go,
// the note sounding when it starts is cut at its start (or goes, when less
// than grid would remain). Returns k's index after deletions (k < 0: k).
// lastInserted (may be null) follows deletions before it.
int32_t resolveOverlaps(MonoPhraseRecord& r, int32_t k, float grid, int32_t* lastInserted = nullptr);

// Appends a template event (time, note, velocity; length = grid), sorts it
// in and resolves overlaps around it. -1 (nothing added) when the phrase
// already holds 64 events.
int32_t insertEvent(MonoPhraseRecord& r, float time, int32_t note, float velocity, float grid,
                    int32_t* lastInserted = nullptr);

// Appends a copy of an event as it is, sorts it in and resolves overlaps
// around it; -1 when full.
int32_t addEventCopy(MonoPhraseRecord& r, const MonoPhraseEvent& e, float grid, int32_t* lastInserted = nullptr);

// The bytes of a data row (a record cut after its count events, or a whole
// one) over an empty phrase: never more than the bytes given, at most 64
// events, loop and times made usable for playback.
void readData(MonoPhraseRecord& r, const void* bytes, int32_t size);

void clearRecordingMarks(MonoPhraseRecord& r);
// Notes moved by semitones, limited to 0..127.
void shiftNotes(MonoPhraseRecord& r, int32_t semitones);
void snapToTriad(MonoPhraseRecord& r, bool minor);
void fixEventLengths(MonoPhraseRecord& r, float grid);

// Whether an event is exported: not muted, within the loop, a key 0..127.
bool isExported(const MonoPhraseRecord& r, const MonoPhraseEvent& e);
void buildEventList(const MonoPhraseRecord& r, float grid, std::vector<EventListRecord>& list);
const uint8_t* exportMidi(const MonoPhraseRecord& r, MidiFileWriter& writer, double tempo, int32_t* size);
// The file in reader (tracks merged) as a phrase; list carries the lanes and
// grid of an earlier export when it holds one record per note-on.
void convertMidi(MonoPhraseRecord& r, MidiFileReader& reader, float grid, float barLength,
                 const std::vector<EventListRecord>& list);

} // namespace monophrase
} // namespace Rux::Vy

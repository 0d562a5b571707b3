#pragma once
// The edit operations on the polyphonic phrase sequencer's phrases, as plain
// functions of a PhraseRecord: the module runs them on its store (control
// side) and the recorder on the phrase it plays (audio thread), so none of
// them allocates, and none relocates or notifies (the module does that).

#include <cstdint>
#include <vector>

#include "modules/midi/phrases/PhraseRecords.h"

namespace Rux::Vy {

class MidiFileReader;
class MidiFileWriter;

namespace polyphrase {

// Sorts by time (the exchange sort); returns the new index of tracked.
int32_t sortEvents(PhraseRecord& r, int32_t tracked);

// Removes or shortens overlapping events of the same note value, caps event
// ends at 16 and clears the order-pending marks. Events being recorded or
// with a pending order, and the protected one, are not deleted in favour of
// another (with flagExceptions off only the protected one is spared).
// Returns the protected event's new index (-1 when none).
int32_t resolveOverlaps(PhraseRecord& r, int32_t protectedIndex, bool flagExceptions = true);

// Appends an event made from the template (pan 0.5, cutoff 1, decay 1) with
// the given fields. With sort it is sorted in and overlaps are resolved
// around it; without, it is marked order-pending. Returns its index, or -1
// when the phrase already holds 1024 events.
int32_t insertEvent(PhraseRecord& r, float time, int32_t note, float level, bool sort, float length,
                    uint32_t flags = 0);

// The recorder's edits, made on the audio thread, cost one pass over the
// phrase each: a phrase of 1024 events never takes the full sort and overlap
// resolution per recorded note or block.
//
// Sorts a phrase after an event was appended at its end. With the other
// events in order this gives the exchange sort's result in one pass; else it
// runs the full sort. Returns the appended event's new index.
int32_t sortAppended(PhraseRecord& r);
// The overlap rule of resolveOverlaps, for the pairs that event k makes with
// the events of its note value (an edit of k cannot make others overlap each
// other); k's end is capped at 16. Returns k's new index, -1 when k went.
int32_t resolveOverlapsOf(PhraseRecord& r, int32_t k, bool flagExceptions = true);
// A recorded note: appended (pan 0.5, cutoff 1, decay 1, flags), sorted in and
// its overlaps resolved. Returns its index, -1 when the phrase is full.
int32_t insertRecorded(PhraseRecord& r, float time, int32_t note, float level, float length, uint32_t flags);

// Deletes every controller event (note values 128 and above).
void stripControllerEvents(PhraseRecord& r);

// Notes (below 128) move an octave where the result stays within 0..79.
void shiftOctave(PhraseRecord& r, bool down);

// Every note (below 128) moves to the nearest root, third or fifth above the
// phrase's lowest note.
void snapToTriad(PhraseRecord& r, bool minor);

// Writes transposition and scale fitting into the notes (results within 0..79).
void applyTransposition(PhraseRecord& r, int32_t transposition, int32_t scaleType, int32_t scaleRoot);

// Starts and ends moved to the nearest multiple of grid (halves up).
void quantize(PhraseRecord& r, float grid);

// Repeats the loop's content to fill 16 units; false (nothing changes) when
// the result would exceed 1024 events.
bool copyToFourBars(PhraseRecord& r);

// Loads the binary phrase form (header and count events). False, with the
// phrase untouched, when size is 40 bytes or less, the count is outside
// 0..1024 or the bytes are fewer than the count announces. With
// emptyHeader, a record of no events and a valid loop loads from its 12
// header bytes (the form the module answers for an empty phrase). Loaded
// loops and times are made usable for playback.
bool readBinary(PhraseRecord& r, const void* bytes, int32_t size, bool emptyHeader = false);

// The Standard MIDI file in reader (tracks merged) as a phrase. Lanes come
// from list when it holds exactly one record per note-on. Keys below 48 are
// dropped; notes at or after the computed loop end are not imported.
void convertMidi(PhraseRecord& r, MidiFileReader& reader, float grid, const std::vector<EventListRecord>& list,
                 bool resolve);

// Whether an event is exported as a note: not muted, within the loop, a key
// within 0..127.
bool isExported(const PhraseRecord& r, const PhraseEvent& e);

// Writes the phrase as a format-1 file (tempo, two tracks); null when the
// writer returns nothing.
const uint8_t* exportMidi(const PhraseRecord& r, MidiFileWriter& writer, double tempo, int32_t* size);

// One record per exported event, in array order.
void buildEventList(const PhraseRecord& r, float grid, std::vector<EventListRecord>& list);

} // namespace polyphrase
} // namespace Rux::Vy

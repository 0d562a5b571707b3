/*
 * Edits, imports and exports a mono phrase record, which holds up to kMaxEvents events with a
 * count and a loop range. Insertion appends an event, sorts it into place and lets resolveOverlaps
 * cut or remove the neighbours it overlaps, so the inserted event keeps its place and length.
 * readData loads raw bytes with the count and loop limited to what arrived. exportMidi writes the
 * exported events as note pairs through a MidiFileWriter. convertMidi rebuilds a record from a
 * MidiFileReader, quantizing to a step guessed from the notes or taken from an event list that
 * buildEventList made.
 */
#include "modules/midi/phrases/MonoPhraseData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiFile.h"

namespace Rux::Vy::monophrase {

int32_t sortEvents(MonoPhraseRecord& r, int32_t tracked) { return phrase::sortEvents(r, tracked); }

int32_t resolveOverlaps(MonoPhraseRecord& r, int32_t k, float grid, int32_t* lastInserted) {
    if (k < 0 || k >= r.count) return k;
    const float a = r.events[k].time;
    const float b = r.events[k].length;
    int32_t j = 0;
    while (j < r.count) {
        if (j == k) {
            ++j;
            continue;
        }
        const float d = r.events[j].time;
        const float c = r.events[j].length;
        bool remove = false;
        if (a <= d && a + b > d + 0.001f) {
            remove = true;
        } else if ((a + 0.001f <= d + c && a + b >= d + c) || (a + b > d && a + 0.001f < d + c)) {
            // Example: k at 2.0 and j from 1.0 to 2.5 give a - d = 1.0, so with grid 0.25 j is cut
            // to length 1.0; a j at 1.9 would be removed.
            if (a - d >= grid) r.events[j].length = a - d;
            else remove = true;
        }
        if (!remove) {
            ++j;
            continue;
        }
        // j is not advanced after a removal, and k and *lastInserted drop by one when they lay
        // above it.
        phrase::removeEvent(r, j);
        if (j < k) --k;
        if (lastInserted && *lastInserted > j) --*lastInserted;
    }
    return k;
}

int32_t addEventCopy(MonoPhraseRecord& r, const MonoPhraseEvent& e, float grid, int32_t* lastInserted) {
    // When the record is full or its count is negative, nothing is added and -1 is returned.
    if (r.count >= MonoPhraseRecord::kMaxEvents || r.count < 0) return -1;
    r.events[r.count] = e;
    // sortEvents takes the new event's index and returns where the event ended up; *lastInserted
    // gets that index before overlaps may shift it.
    int32_t index = sortEvents(r, r.count++);
    if (lastInserted) *lastInserted = index;
    return resolveOverlaps(r, index, grid, lastInserted);
}

int32_t insertEvent(MonoPhraseRecord& r, float time, int32_t note, float velocity, float grid,
                    int32_t* lastInserted) {
    MonoPhraseEvent e = kTemplateEvent;
    e.time = time;
    e.note = note;
    e.velocity = velocity;
    // A new note lasts one grid step.
    e.length = grid;
    return addEventCopy(r, e, grid, lastInserted);
}

void readData(MonoPhraseRecord& r, const void* bytes, int32_t size) {
    // The record is cleared first, with loop bounds 0 and 8, so anything the bytes do not cover
    // keeps those cleared values.
    phrase::clear(r, 0.0f, 8.0f);
    if (!bytes || size <= 0) return;
    const size_t n = std::min(static_cast<size_t>(size), sizeof(MonoPhraseRecord));
    std::memcpy(static_cast<void*>(&r), bytes, n);
    // Only events that came with the bytes count, and at most 64.
    const int32_t given = n >= 12 ? static_cast<int32_t>((n - 12) / sizeof(MonoPhraseEvent)) : 0;
    r.count = std::clamp(r.count, 0, std::min(given, MonoPhraseRecord::kMaxEvents));
    // A short copy may have overwritten part of these loop fields; this restores their cleared
    // values.
    if (n < 12) r.loopStart = 0.0f;
    if (n < 8) r.loopEnd = 8.0f;
    // Events past the count are zeroed, so leftover bytes beyond it are not kept.
    for (int32_t i = r.count; i < MonoPhraseRecord::kMaxEvents; ++i) r.events[i] = MonoPhraseEvent{};
    phrase::sanitizeLoop(r);
    phrase::sanitizeTimes(r);
}

void clearRecordingMarks(MonoPhraseRecord& r) {
    for (int32_t i = 0; i < r.count; ++i) r.events[i].flags &= ~4u;
}

void shiftNotes(MonoPhraseRecord& r, int32_t semitones) {
    // Each note is clamped to 0..127, so a shift that clips changes the spacing between notes.
    for (int32_t i = 0; i < r.count; ++i) r.events[i].note = std::clamp(r.events[i].note + semitones, 0, 127);
}

void snapToTriad(MonoPhraseRecord& r, bool minor) {
    // The lowest note serves as the root; an empty record leaves the loops with nothing to do.
    int32_t lowest = 127;
    for (int32_t i = 0; i < r.count; ++i) lowest = std::min(lowest, r.events[i].note);
    const int32_t third = minor ? 3 : 4;
    auto distance = [](int32_t e, int32_t x) {
        const int32_t m = phrase::positiveMod(e - x, 12);
        return std::min(m, 12 - m);
    };
    // Each note moves to the nearest of root, third or fifth by pitch class, with ties going to
    // the root and then the third. Example, minor: lowest 40 and note 46 give e 6, with distances
    // 6, 3 and 1, so the note moves to 47.
    for (int32_t i = 0; i < r.count; ++i) {
        MonoPhraseEvent& ev = r.events[i];
        const int32_t e = phrase::positiveMod(ev.note - lowest, 12);
        int32_t target = 0;
        int32_t best = distance(e, 0);
        if (distance(e, third) < best) {
            target = third;
            best = distance(e, third);
        }
        if (distance(e, 7) < best) target = 7;
        int32_t move = target - e;
        // Keeps the move within -6..6: e 11 with target 0 gives -11, which wraps to +1.
        if (move > 6) move -= 12;
        else if (move < -6) move += 12;
        ev.note += move;
    }
}

void fixEventLengths(MonoPhraseRecord& r, float grid) {
    for (int32_t i = 0; i < r.count; ++i) {
        r.events[i].length = grid;
        // i takes the event's new index, since removals before it shift it down.
        i = resolveOverlaps(r, i, grid);
    }
}

bool isExported(const MonoPhraseRecord& r, const MonoPhraseEvent& e) {
    // Bit 1 hides an event. Only events starting in [loopStart, loopEnd) with notes -48..79 are
    // exported, which after the +48 in exportMidi is keys 0..127.
    if (e.flags & 1u) return false;
    if (!(e.time >= r.loopStart && e.time < r.loopEnd)) return false;
    return e.note >= -48 && e.note <= 79;
}

void buildEventList(const MonoPhraseRecord& r, float grid, std::vector<EventListRecord>& list) {
    // Adds one record per exported event, in record order, so that convertMidi can pair them with
    // note-ons when the counts match.
    list.clear();
    for (int32_t i = 0; i < r.count; ++i) {
        const MonoPhraseEvent& e = r.events[i];
        if (!isExported(r, e)) continue;
        EventListRecord l;
        l.decay = e.decay;
        l.cutoff = e.filter;
        l.pan = e.pan;
        l.grid = grid;
        l.glide = (e.flags & 2u) ? 1.0f : 0.0f;
        list.push_back(l);
    }
}

const uint8_t* exportMidi(const MonoPhraseRecord& r, MidiFileWriter& writer, double tempo, int32_t* size) {
    if (size) *size = 0;
    writer.begin("Bexlorn", "Exported phrase");
    writer.writeTempo(tempo);
    writer.newTrack("RivuzoVevidozir exported MIDI");
    float end = 0.0f;
    const int32_t n = std::clamp(r.count, 0, MonoPhraseRecord::kMaxEvents);
    for (int32_t i = 0; i < n; ++i) {
        const MonoPhraseEvent& e = r.events[i];
        if (!isExported(r, e)) continue;
        const float length = std::max(0.0f, phrase::finiteOr(e.length, 0.0f));
        // Gaps become delta ticks at 480 per unit: a previous end of 1.0 and a next start of 1.5
        // add 240 ticks, while an overlapping next note adds no gap.
        if (e.time > end) writer.tickAccumulator += static_cast<double>(e.time - end) * 480.0;
        const int32_t key = e.note + 48;
        // Velocity 0..1 scales to 0..127, with out-of-range values clamped.
        const int32_t velocity = phrase::clampToInt(e.velocity * 127.0f, 0, 127);
        writer.writeEvent(0x90, key, velocity);
        writer.tickAccumulator += static_cast<double>(length) * 480.0;
        writer.writeEvent(0x80, key, 0);
        end = e.time + length;
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    // A failed finish returns null and leaves *size at 0.
    if (!bytes || length <= 0) return nullptr;
    if (size) *size = length;
    return bytes;
}

void convertMidi(MonoPhraseRecord& r, MidiFileReader& reader, float grid, float barLength,
                 const std::vector<EventListRecord>& list) {
    reader.mergeTracks();
    const int32_t total = reader.trackCount() > 0 ? reader.eventCount(0) : 0;
    const MidiFileEvent* events = total > 0 ? reader.events(0) : nullptr;
    auto isNoteOn = [](const MidiFileEvent& m) { return m.status >= 0x90 && m.status <= 0x9F; };
    auto isNoteOff = [](const MidiFileEvent& m) { return m.status >= 0x80 && m.status <= 0x8F; };

    double earliest = 0.0, latest = 0.0;
    int32_t noteOns = 0;
    int32_t vote = 0;
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        if (!isNoteOn(m)) continue;
        if (noteOns == 0 || m.time < earliest) earliest = m.time;
        if (noteOns == 0 || m.time > latest) latest = m.time;
        ++noteOns;
        // Notes within 0.1 of a multiple of 0.5 do not vote. Others vote -1 when nearer the 1/8
        // grid and +1 when nearer the 1/6 grid. Time 0.33 has distances 0.17, 0.045 and 0.003, so
        // it votes +1.
        const double half = std::fabs(m.time - 0.5 * std::round(m.time / 0.5));
        if (half <= 0.1) continue;
        const double eighth = std::fabs(m.time - 0.125 * std::round(m.time / 0.125));
        const double triplet = std::fabs(m.time - std::round(m.time * 6.0) / 6.0);
        vote += eighth <= triplet ? -1 : 1;
    }
    // When the list has one entry per note-on, time zero is the origin and the notes take the
    // list's values in order.
    const bool matched = noteOns > 0 && static_cast<int32_t>(list.size()) == noteOns;
    const float bar = barLength > 0.0f ? barLength : 4.0f;
    // Otherwise the origin is the earliest note-on, rounded down to a multiple of bar.
    const double start = (matched || noteOns == 0) ? 0.0 : earliest - std::fmod(earliest, static_cast<double>(bar));
    const double span = latest - start;
    // Whole 4-unit bars, rounding up only past 0.5: span 8.3 gives 2 bars (8.0), and span 9 gives
    // 1 - trunc(-2.25) = 3 bars (12.0). No notes give 0 bars, and so a loop end of 4.
    double bars = std::fmod(span, 4.0) <= 0.5 ? std::trunc(span / 4.0) : 1.0 - std::trunc(-span / 4.0);
    float loopEnd = static_cast<float>(4.0 * bars);
    if (loopEnd <= 0.0f) loopEnd = 4.0f;
    if (loopEnd > kPhraseSpan) loopEnd = kPhraseSpan;
    phrase::clear(r, 0.0f, loopEnd);
    // The step h is 1/6 when the vote favoured it and 1/8 otherwise, unless a matching list
    // supplies a valid grid.
    float h = vote > 0 ? 1.0f / 6.0f : 0.125f;
    if (matched && list[0].grid > 0.0f && std::isfinite(list[0].grid)) h = list[0].grid;

    // Holds, per MIDI key, the index and start of its open note, or -1 when none is open.
    int32_t placedEvent[128];
    float placedStart[128];
    std::fill(std::begin(placedEvent), std::end(placedEvent), -1);
    std::fill(std::begin(placedStart), std::end(placedStart), -1.0f);
    int32_t placed = 0;
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        const int32_t key = m.data1 & 0x7F;
        if (isNoteOn(m) && m.data2 > 0) {
            // Rounds to the nearest multiple of h from the origin: h 0.125 and time 0.3 give
            // floor(2.9) = 2, so 0.25.
            const float at = static_cast<float>(std::floor((m.time - start + h * 0.5) / h)) * h;
            if (at >= loopEnd || r.count >= MonoPhraseRecord::kMaxEvents) {
                // A note left out: its note-off must not end an earlier note of the key.
                placedEvent[key] = -1;
                continue;
            }
            MonoPhraseEvent e = kTemplateEvent;
            e.time = at;
            // The length stays grid unless a note-off on this key sets it; a repeated note-on
            // before its note-off leaves the earlier note at grid.
            e.length = grid;
            e.note = key - 48;
            e.velocity = static_cast<float>(m.data2) / 127.0f;
            // List entries go to placed notes in order of placement.
            if (matched && placed < static_cast<int32_t>(list.size())) {
                const EventListRecord& l = list[static_cast<size_t>(placed)];
                e.decay = l.decay;
                e.filter = l.cutoff;
                e.pan = l.pan;
                if (l.glide > 0.0f) e.flags |= 2u;
            }
            placedEvent[key] = r.count;
            placedStart[key] = at;
            r.events[r.count++] = e;
            ++placed;
        } else if (isNoteOff(m) || (isNoteOn(m) && m.data2 == 0)) {
            const double steps = std::floor((m.time - start + h * 0.5) / h);
            // A note-off past the loop end leaves its note at length grid.
            if (steps * h > loopEnd) continue;
            if (placedEvent[key] >= 0 && placedStart[key] >= 0.0f) {
                r.events[placedEvent[key]].length = static_cast<float>(steps * h) - placedStart[key];
                placedEvent[key] = -1;  // a note-off ends one note
            }
        }
    }
    // Notes shorter than half a step are dropped, walking from the end.
    for (int32_t i = r.count - 1; i >= 0; --i)
        if (r.events[i].length < h * 0.5f) phrase::removeEvent(r, i);
    // Overlaps are settled from the last event down; removals can shrink the count below i, so i
    // is pulled back to the count before the next step.
    for (int32_t i = r.count - 1; i >= 0; --i) {
        resolveOverlaps(r, i, grid);
        if (i > r.count) i = r.count;
    }
}

} // namespace Rux::Vy::monophrase

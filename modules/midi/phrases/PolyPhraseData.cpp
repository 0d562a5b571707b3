/*
 * Edits a PhraseRecord's fixed event array in place: sorting, overlap resolution, insertion, pitch
 * and timing edits, loop tiling, and conversion from the binary form and to and from Standard
 * MIDI. Insertions append at count, then either sort and resolve overlaps around the new index or
 * mark it order-pending, leaving the full sort and resolve for later; resolveOverlaps clears those
 * marks. Indices are tracked through each sort and removal so callers keep hold of the event they
 * edited. MIDI import clears the record, fills it from the reader's merged track and can resolve
 * overlaps. Export walks note-ons and note-offs in time order, and buildEventList produces the
 * per-note lanes that convertMidi can read back.
 */
#include "modules/midi/phrases/PolyPhraseData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiFile.h"

namespace Rux::Vy::polyphrase {

// tracked is an index into the unsorted array; the return is where that same event ends up, so
// callers can follow one event through the sort.
int32_t sortEvents(PhraseRecord& r, int32_t tracked) { return phrase::sortEvents(r, tracked); }

int32_t resolveOverlaps(PhraseRecord& r, int32_t protectedIndex, bool flagExceptions) {
    int32_t prot = protectedIndex;
    int32_t j = 0;
    while (j < r.count) {
        bool jDeleted = false;
        int32_t n = 0;
        // n restarts at 0 for every j, so events before j are checked as well as those after it.
        while (n < r.count) {
            if (n == j || r.events[n].note != r.events[j].note) {
                ++n;
                continue;
            }
            const float c = r.events[j].time;
            const float e = r.events[j].length;
            const float g = r.events[n].time;
            const bool sameStart = std::fabs(c - g) < 0.0001f;
            const bool covers = c <= g && c + e > g;
            if (!sameStart && !covers) {
                ++n;
                continue;
            }
            // The protected event is always spared; recording and order-pending events are spared
            // only while flagExceptions is on.
            const bool spared = n == prot || (flagExceptions && (r.events[n].flags & (kPhraseRecording | kPhraseOrderPending)));
            if (!spared) {
                phrase::removeEvent(r, n);
                // Removal shifts later events down one, so prot and j are decremented when past n
                // to keep naming the same events, and n stays put because the next event now sits
                // there.
                if (prot > n) --prot;
                if (j > n) --j;
                continue;  // the next event moved into n
            }
            // j itself gives way here; if j was the protected event its index is lost and -1 is
            // returned.
            if (sameStart) {
                phrase::removeEvent(r, j);
                if (prot > j) --prot;
                else if (prot == j) prot = -1;
                jDeleted = true;
                // j is not advanced after the break, because the event that followed j has moved
                // into slot j.
                break;
            }
            r.events[j].length = g - c;
            ++n;
        }
        if (!jDeleted) ++j;
    }
    // Final pass caps every end at kPhraseSpan (an event at 15 with length 2 gets length 1) and
    // drops the order-pending marks, since all overlaps are now settled.
    for (int32_t i = 0; i < r.count; ++i) {
        PhraseEvent& ev = r.events[i];
        if (ev.time + ev.length > kPhraseSpan) ev.length = kPhraseSpan - ev.time;
        ev.flags &= ~kPhraseOrderPending;
    }
    return prot;
}

int32_t insertEvent(PhraseRecord& r, float time, int32_t note, float level, bool sort, float length,
                    uint32_t flags) {
    // A negative count is rejected too, so r.events is never indexed with it.
    if (r.count >= PhraseRecord::kMaxEvents || r.count < 0) return -1;
    PhraseEvent& e = r.events[r.count];
    e = PhraseEvent{time, length, note, level, 0.5f, 1.0f, 1.0f, flags};
    int32_t index = r.count++;
    // The new event is the protected index through both steps, so another event of the same note
    // that it overlaps gives way. The return is -1 only when a spared event sharing its start
    // removes it.
    if (sort) {
        index = sortEvents(r, index);
        index = resolveOverlaps(r, index);
    } else {
        // Left unsorted at the end; the pending mark also spares it from deletion in
        // resolveOverlaps until a later full sort and resolve.
        e.flags |= kPhraseOrderPending;
    }
    return index;
}

// The check below covers only the pairs among the first last events. If all are ascending, each
// event later than the appended one is swapped with the end slot in turn. Example: times [1, 2, 3]
// plus 1.5 appended: i=1 swaps to [1, 1.5, 3, 2], i=2 swaps to [1, 1.5, 2, 3], and 1 is returned.
int32_t sortAppended(PhraseRecord& r) {
    const int32_t last = r.count - 1;
    // With no events this returns -1, with one it returns 0.
    if (last <= 0) return last;
    for (int32_t i = 0; i + 1 < last; ++i)
        if (r.events[i + 1].time < r.events[i].time) return sortEvents(r, last);
    // With the others in order, only the event at the end is ever smaller than
    // the one at i: the exchange sort swaps the two, and goes on with the
    // displaced event at the end.
    int32_t tracked = last;
    for (int32_t i = 0; i < last; ++i) {
        if (!(r.events[last].time < r.events[i].time)) continue;
        std::swap(r.events[i], r.events[last]);
        // The first swap moves the appended event to i, and later swaps only move larger events
        // behind it.
        if (tracked == last) tracked = i;
        else if (tracked == i) tracked = last;
    }
    return tracked;
}

// Visits the pairs in the order resolveOverlaps would meet them, but ignores any protected index
// and never clears order-pending marks. When another event covers or shares k's start, an unspared
// k is deleted. A spared k deletes the other event if both start together, and otherwise cuts it
// off at k's start.
int32_t resolveOverlapsOf(PhraseRecord& r, int32_t k, bool flagExceptions) {
    if (k < 0 || k >= r.count) return -1;
    auto spared = [&](int32_t i) {
        return flagExceptions && (r.events[i].flags & (kPhraseRecording | kPhraseOrderPending)) != 0;
    };
    // The pairs in the order the full scan meets them: (j, k) for the events
    // before k, then (k, n) for all n, then (j, k) for the events after k.
    int32_t j = 0;
    while (j < r.count) {
        if (j != k) {
            const PhraseEvent& a = r.events[j];
            const PhraseEvent& b = r.events[k];
            const bool sameStart = std::fabs(a.time - b.time) < 0.0001f;
            if (a.note == b.note && (sameStart || (a.time <= b.time && a.time + a.length > b.time))) {
                if (!spared(k)) {
                    phrase::removeEvent(r, k);
                    return -1;
                }
                if (sameStart) {
                    phrase::removeEvent(r, j);
                    if (k > j) --k;
                    // j is not advanced: the event after j has slid into j's slot, and k was
                    // shifted to keep naming the same event.
                    continue;
                }
                r.events[j].length = b.time - a.time;
            }
            ++j;
            continue;
        }
        // k's own turn as the covering event: every event of its note that starts with k or inside
        // k's span is checked against k.
        int32_t n = 0;
        while (n < r.count) {
            const PhraseEvent& a = r.events[k];
            const PhraseEvent& b = r.events[n];
            const bool sameStart = std::fabs(a.time - b.time) < 0.0001f;
            if (n == k || a.note != b.note || !(sameStart || (a.time <= b.time && a.time + a.length > b.time))) {
                ++n;
                continue;
            }
            if (!spared(n)) {
                phrase::removeEvent(r, n);
                if (k > n) --k;
                // n stays put after the removal, because the next event has moved into slot n.
                continue;
            }
            if (sameStart) {
                phrase::removeEvent(r, k);
                return -1;
            }
            r.events[k].length = b.time - a.time;
            ++n;
        }
        // The events after k are next checked against k, in the branch above.
        j = k + 1;
    }
    // Only k's end is capped at kPhraseSpan; other events keep their lengths.
    PhraseEvent& e = r.events[k];
    if (e.time + e.length > kPhraseSpan) e.length = kPhraseSpan - e.time;
    return k;
}

// Costs one pass for the sort and one scan per pair with k, with no full sort. The return is -1
// when the phrase is full or when the new note lost an overlap.
int32_t insertRecorded(PhraseRecord& r, float time, int32_t note, float level, float length, uint32_t flags) {
    if (r.count >= PhraseRecord::kMaxEvents || r.count < 0) return -1;
    r.events[r.count++] = PhraseEvent{time, length, note, level, 0.5f, 1.0f, 1.0f, flags};
    return resolveOverlapsOf(r, sortAppended(r));
}

void stripControllerEvents(PhraseRecord& r) {
    // Walks from the end, so a removal never shifts an event that has not been visited yet.
    for (int32_t i = r.count - 1; i >= 0; --i)
        if (r.events[i].note >= 128) phrase::removeEvent(r, i);
}

void shiftOctave(PhraseRecord& r, bool down) {
    for (int32_t i = 0; i < r.count; ++i) {
        const int32_t n = r.events[i].note + (down ? -12 : 12);
        // Events of 128 and above are never moved, and a move leaving 0..79 is skipped: note 75
        // shifted up would be 87, so it stays 75.
        if (r.events[i].note < 128 && n >= 0 && n < 80) r.events[i].note = n;
    }
}

void snapToTriad(PhraseRecord& r, bool minor) {
    // With no note events, lowest stays 127 and the loop below changes nothing.
    int32_t lowest = 127;
    for (int32_t i = 0; i < r.count; ++i)
        if (r.events[i].note < 128) lowest = std::min(lowest, r.events[i].note);
    const int32_t third = minor ? 3 : 4;
    // Folds a shift of 7..11 or -11..-7 semitones into the other direction, so each note moves by
    // at most 6 semitones.
    auto bring = [](int32_t s) {
        if (s >= 7 && s <= 11) return s - 12;
        if (s >= -11 && s <= -7) return s + 12;
        return s;
    };
    for (int32_t i = 0; i < r.count; ++i) {
        PhraseEvent& e = r.events[i];
        if (e.note >= 128) continue;
        const int32_t d = phrase::positiveMod(e.note - lowest, 12);
        const int32_t targets[3] = {0, third, 7};
        int32_t best = 0;
        int32_t bestDistance = 100;
        // The distance is taken around the circle of 12; on a tie the earlier target wins (root,
        // then third, then fifth). Example, minor with lowest 40 and note 46: d=6, distances 6, 3,
        // 1, so the fifth wins and the note moves to 47.
        for (int32_t k = 0; k < 3; ++k) {
            int32_t x = phrase::positiveMod(d - targets[k], 12);
            x = std::min(x, 12 - x);
            if (x < bestDistance) {
                bestDistance = x;
                best = targets[k];
            }
        }
        const int32_t shift = best == 0 ? bring(-d) : bring(best - d);
        int32_t n = e.note + shift;
        // Results outside 0..79 are moved back by an octave.
        if (n < 0) n += 12;
        else if (n > 79) n -= 12;
        e.note = n;
    }
}

void applyTransposition(PhraseRecord& r, int32_t transposition, int32_t scaleType, int32_t scaleRoot) {
    for (int32_t i = 0; i < r.count; ++i) {
        PhraseEvent& e = r.events[i];
        if (e.note >= 128) continue;
        const int32_t m = phrase::fitToScale(e.note, transposition, scaleType, scaleRoot);
        // A fitted result outside 0..79 leaves the note unchanged.
        if (m >= 0 && m < 80) e.note = m;
    }
}

void quantize(PhraseRecord& r, float grid) {
    // Zero, negative and NaN grids all fail this test, so nothing is quantized.
    if (!(grid > 0.0f)) return;
    for (int32_t i = 0; i < r.count; ++i) {
        PhraseEvent& e = r.events[i];
        // Start and end are rounded separately, so an event shorter than half a grid can end up
        // with zero length.
        const float start = phrase::roundToGrid(e.time, grid);
        const float end = phrase::roundToGrid(e.time + e.length, grid);
        e.time = start;
        e.length = end - start;
    }
}

bool copyToFourBars(PhraseRecord& r) {
    // The 0.01 absorbs float error before truncation. The repeat step d is 1 for an empty loop, 2
    // for a 3-unit loop, 8 for loops over 4 units, and the span itself for 1, 2 or 4. Example:
    // loop 0..4 gives d=4 and 4 copies, at offsets 0, 4, 8 and 12.
    const int32_t span = static_cast<int32_t>(r.loopEnd - r.loopStart + 0.01f);
    int32_t d = span;
    if (span <= 0) d = 1;
    else if (span == 3) d = 2;
    else if (span > 4) d = 8;
    const int32_t copies = 16 / d;
    // The limit is checked against the count before events outside the loop are dropped. The
    // product is taken in 64 bits.
    if (static_cast<int64_t>(r.count) * copies > PhraseRecord::kMaxEvents) return false;
    for (int32_t i = r.count - 1; i >= 0; --i)
        if (r.events[i].time < r.loopStart || r.events[i].time >= r.loopEnd) phrase::removeEvent(r, i);
    // Only a loop starting at 1 or later is moved to 0; a start between 0 and 1 stays, and copies
    // are offset from the original times.
    if (r.loopStart >= 1.0f) {
        const float shift = r.loopStart;
        for (int32_t i = 0; i < r.count; ++i) r.events[i].time -= shift;
        r.loopEnd -= shift;
        r.loopStart = 0.0f;
    }
    const int32_t originals = r.count;
    for (int32_t i = 0; i < originals; ++i) {
        for (int32_t k = 1; k < copies && r.count < PhraseRecord::kMaxEvents; ++k) {
            PhraseEvent copy = r.events[i];
            copy.time += static_cast<float>(k * d);
            // A copy that would start at or after 16 units could never play.
            if (copy.time >= kPhraseSpan) break;
            r.events[r.count++] = copy;
        }
    }
    r.loopStart = 0.0f;
    r.loopEnd = kPhraseSpan;
    // No event is protected: every overlap between copies and originals is settled by the plain
    // rule.
    sortEvents(r, -1);
    resolveOverlaps(r, -1);
    return true;
}

bool readBinary(PhraseRecord& r, const void* bytes, int32_t size, bool emptyHeader) {
    if (!bytes || size < PhraseRecord::kHeaderBytes) return false;
    int32_t count = 0;
    // The first four bytes of the record hold the event count.
    std::memcpy(&count, bytes, 4);
    // In the empty-header form, loopEnd is read from byte offset 4 and loopStart from offset 8.
    if (emptyHeader && count == 0 && size <= 40) {
        // An empty phrase keeps its loop through the patch state.
        float loopEnd = 0.0f, loopStart = 0.0f;
        std::memcpy(&loopEnd, static_cast<const uint8_t*>(bytes) + 4, 4);
        std::memcpy(&loopStart, static_cast<const uint8_t*>(bytes) + 8, 4);
        if (!(std::isfinite(loopStart) && std::isfinite(loopEnd) && loopStart >= 0.0f && loopEnd > loopStart &&
              loopEnd - loopStart <= kPhraseSpan && loopStart <= kPhraseSpan))
            return false;
        phrase::clear(r, loopStart, loopEnd);
        return true;
    }
    if (size <= 40) return false;
    if (count < 0 || count > PhraseRecord::kMaxEvents) return false;
    // Computed in 64 bits so that the header plus count events cannot overflow before the size
    // check.
    const int64_t needed = PhraseRecord::kHeaderBytes + static_cast<int64_t>(count) * sizeof(PhraseEvent);
    if (size < needed) return false;
    // The record is cleared first, so every field past the copied bytes keeps the cleared state.
    phrase::clear(r, 0.0f, 4.0f);
    std::memcpy(static_cast<void*>(&r), bytes, static_cast<size_t>(needed));
    // The copied loop and times come straight from the bytes, so they are sanitized before use.
    phrase::sanitizeLoop(r);
    phrase::sanitizeTimes(r);
    return true;
}

void convertMidi(PhraseRecord& r, MidiFileReader& reader, float grid, const std::vector<EventListRecord>& list,
                 bool resolve) {
    reader.mergeTracks();
    const int32_t total = reader.trackCount() > 0 ? reader.eventCount(0) : 0;
    const MidiFileEvent* events = total > 0 ? reader.events(0) : nullptr;
    int32_t noteOns = 0;
    double last = -1.0;
    // First pass: counts note-ons and finds the latest note time at or before 16, which sets the
    // loop end.
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        const int32_t kind = m.status & 0xF0;
        if (m.status < 0x80 || (kind != 0x80 && kind != 0x90)) continue;
        if (kind == 0x90) ++noteOns;
        if (m.time <= 16.0) last = std::max(last, m.time);
        else if (kind == 0x90 && m.data2 == 0 && m.time < 16.01) last = std::max(last, 15.999);
    }
    // Rounds last to a multiple of 4, rounding up when more than 0.5 past one. Example: 5.0 gives
    // 4 + 4 = 8, 4.3 gives 4. With no notes last is -1, which gives 0 and becomes 1 below.
    float loopEnd = static_cast<float>(4.0 * std::trunc(last / 4.0) + (std::fmod(last, 4.0) > 0.5 ? 4.0 : 0.0));
    if (loopEnd == 0.0f) loopEnd = 1.0f;
    if (loopEnd > kPhraseSpan) loopEnd = kPhraseSpan;
    phrase::clear(r, 0.0f, loopEnd);

    // nth counts every note-on, including ones dropped below, so list[index] stays aligned with
    // the file's note-ons.
    const bool useList = noteOns > 0 && static_cast<int32_t>(list.size()) == noteOns;
    // Per-key index of the event still waiting for its note-off, and the time it started.
    int32_t openEvent[128];
    double openStart[128];
    std::fill(std::begin(openEvent), std::end(openEvent), -1);
    std::fill(std::begin(openStart), std::end(openStart), 0.0);
    int32_t nth = 0;
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        const int32_t kind = m.status & 0xF0;
        if (m.status < 0x80 || (kind != 0x80 && kind != 0x90)) continue;
        const int32_t key = m.data1 & 0x7F;
        double t = m.time;
        // A note-on with velocity 0 falls through to the note-off handling.
        if (kind == 0x90 && m.data2 > 0) {
            const int32_t index = nth++;
            // Keys below 48 are dropped; key 48 becomes note value 0.
            if (t >= loopEnd || r.count >= PhraseRecord::kMaxEvents || key < 48) continue;
            PhraseEvent& e = r.events[r.count];
            // The length defaults to grid and is replaced when a matching note-off arrives.
            e = PhraseEvent{static_cast<float>(t), grid, key - 48, m.data2 / 127.0f, 0.5f, 1.0f, 1.0f, 0};
            if (useList) {
                const EventListRecord& l = list[static_cast<size_t>(index)];
                e.decay = l.decay;
                e.cutoff = l.cutoff;
                e.pan = l.pan;
            }
            // A second note-on of the same key replaces the open entry, so the earlier note keeps
            // the grid length.
            openEvent[key] = r.count++;
            openStart[key] = t;
            continue;
        }
        // A note-off within 0.01 past the loop end is pulled just inside, so the note still gets
        // its length.
        if (t >= loopEnd && t <= loopEnd + 0.01 && m.data2 == 0) t = loopEnd - 0.001;
        if (t <= loopEnd && openEvent[key] >= 0) {
            r.events[openEvent[key]].length = static_cast<float>(t - openStart[key]);
            openEvent[key] = -1;
        }
    }
    if (resolve) resolveOverlaps(r, -1);
}

bool isExported(const PhraseRecord& r, const PhraseEvent& e) {
    if (e.flags & kPhraseMuted) return false;
    // Note values -48..79 map to keys 0..127 once 48 is added.
    if (!(e.time >= r.loopStart && e.time < r.loopEnd)) return false;
    return e.note >= -48 && e.note <= 79;
}

const uint8_t* exportMidi(const PhraseRecord& r, MidiFileWriter& writer, double tempo, int32_t* size) {
    if (size) *size = 0;
    writer.begin("Bexlorn", "Exported phrase");
    writer.writeTempo(tempo);
    writer.newTrack("RivuzoVevidozir exported MIDI");
    const int32_t n = std::clamp(r.count, 0, PhraseRecord::kMaxEvents);
    // Written marks: bit 0 note-on, bit 1 note-off.
    uint8_t written[PhraseRecord::kMaxEvents] = {};
    float previous = 0.0f;
    for (;;) {
        int32_t best = -1;
        bool bestOff = false;
        float bestTime = 10000.0f;
        // The earliest unwritten note-on or note-off is picked each round. Ties go to the lower
        // index, and an event's own note-on goes before a note-off at the same time.
        for (int32_t i = 0; i < n; ++i) {
            const PhraseEvent& e = r.events[i];
            if (!(written[i] & 1) && e.time < bestTime) {
                best = i;
                bestOff = false;
                bestTime = e.time;
            }
            const float off = e.time + e.length;
            if (!(written[i] & 2) && off < bestTime) {
                best = i;
                bestOff = true;
                bestTime = off;
            }
        }
        if (best < 0) break;
        written[best] |= bestOff ? 2 : 1;
        const PhraseEvent& e = r.events[best];
        if (!isExported(r, e)) continue;
        // 480 ticks per unit: an event 0.5 units after the previous one adds 240 ticks. previous
        // only moves forward, so an earlier time adds no delay.
        if (bestTime > previous) {
            writer.tickAccumulator += static_cast<double>(bestTime - previous) * 480.0;
            previous = bestTime;
        }
        const int32_t key = e.note + 48;
        if (bestOff) {
            writer.writeEvent(0x80, key, 0);
        } else {
            // The level is scaled to 0..127 and clamped to give the note-on velocity.
            const int32_t velocity = phrase::clampToInt(e.level * 127.0f, 0, 127);
            writer.writeEvent(0x90, key, velocity);
        }
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    // On failure the result is null and *size stays 0.
    if (!bytes || length <= 0) return nullptr;
    if (size) *size = length;
    return bytes;
}

void buildEventList(const PhraseRecord& r, float grid, std::vector<EventListRecord>& list) {
    list.clear();
    for (int32_t i = 0; i < r.count; ++i) {
        const PhraseEvent& e = r.events[i];
        if (!isExported(r, e)) continue;
        EventListRecord l;
        l.decay = e.decay;
        l.cutoff = e.cutoff;
        l.pan = e.pan;
        l.grid = grid;
        // Every record gets the grid passed in and a zero glide; the other lanes come from the
        // event.
        l.glide = 0.0f;
        list.push_back(l);
    }
}

} // namespace Rux::Vy::polyphrase

// Standard MIDI file exchange of the slice sequencer: every slice event is a
// note 48 + slice, preceded by controller 119 with the slice's tag.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiFile.h"
#include "modules/midi/slices/SliceSequencer.h"

namespace Rux::Vy {

namespace {

constexpr const char* kSliceCopyright = "Exported slice pattern";

// Masks the stored tag to 7 bits so it fits a controller data byte. A null table, or a slice
// outside 0..207, gives tag 0.
int32_t sliceTagOf(const uint8_t* tags, int32_t slice) {
    return tags && slice >= 0 && slice < SlicePattern::kMaxEvents ? tags[slice] & 0x7F : 0;
}

} // namespace

// Returns the writer's finished bytes, which stay owned by the writer, with their length in *size.
// Returns nullptr with *size 0 when the writer yields nothing. Time runs at 480 ticks per beat, so
// an event at beat 1.5 lies 720 ticks after one at beat 0.
const uint8_t* exportSliceMidi(const SlicePattern& p, const uint8_t* tags, MidiFileWriter& writer, double tempo,
                               int32_t* size) {
    if (size) *size = 0;
    writer.begin("Bexlorn", kSliceCopyright);
    // A tempo that is zero, negative, NaN or infinite is written as 120.
    writer.writeTempo(tempo > 0.0 && std::isfinite(tempo) ? tempo : 120.0);
    writer.newTrack("SliceSequencer exported MIDI");
    // Time only moves forward. A zero, negative or non-finite gap adds no ticks, so an event at
    // the same or an earlier position shares the tick of the one before it.
    auto advance = [&](double beats) {
        if (beats > 0.0 && std::isfinite(beats)) writer.tickAccumulator += beats * 480.0;
    };
    const int32_t count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
    // f is the position already written, sounding says whether the last note-on still needs its
    // note-off, and note is the key that note-off uses.
    double f = 0.0;
    bool sounding = false;
    int32_t note = 48;
    for (int32_t i = 0; i < count; ++i) {
        const SliceEvent& e = p.events[i];
        const double g = e.position;
        // The sounding note is closed at the next event's position before that event is tested, so
        // even a muted or out-of-loop event ends it.
        if (g > 0.0 && sounding) {
            advance(g - f);
            writer.writeEvent(0x80, note, 0);
            sounding = false;
            f = g;
        }
        // Muted events and events outside loopStart..loopEnd (end excluded) write nothing.
        if ((e.flags & SliceEvent::kMuted) || !(p.loopStart <= e.position && e.position < p.loopEnd)) continue;
        // A note above 127 would make a data byte of 0x80 or more: such slices stay out of the file.
        if (e.slice < 0 || e.slice + 48 > 127) continue;
        // After a note-off at this position f already equals g, so no second gap is added.
        if (f < g) advance(g - f);
        // Controller 119 carries the slice's tag on the same tick, just before the note-on;
        // importSliceMidi reads it back as the event's tag.
        writer.writeEvent(0xB0, 119, sliceTagOf(tags, e.slice));
        note = e.slice + 48;
        // The level 0..1 becomes a velocity by truncation: 0.78 gives 99.
        writer.writeEvent(0x90, note, std::clamp(static_cast<int32_t>(e.level * 127.0f), 0, 127));
        // Only the last stored event closes itself, a hundredth of a beat before loopEnd. With
        // loopEnd 4 and the event at 3.5, that is 0.49 beats, about 235 ticks later.
        if (i == count - 1) {
            advance(static_cast<double>(p.loopEnd) - g - 0.01);
            writer.writeEvent(0x80, note, 0);
        }
        sounding = true;
        f = g;
    }
    int length = 0;
    const uint8_t* bytes = writer.finish(&length);
    if (!bytes || length <= 0) return nullptr;
    if (size) *size = length;
    return bytes;
}

// Replaces p with the notes of the file's merged first track; an unreadable or empty file leaves p
// cleared. The extras in list are used only when their number equals the number of note-ons.
// currentTag keeps the last controller-119 value across calls.
void importSliceMidi(SlicePattern& p, MidiFileReader& reader, const std::vector<SliceEventExtras>& list,
                     const SliceImportOptions& options, int32_t& currentTag, uint8_t* tags) {
    slices::clear(p);
    reader.mergeTracks();
    const int32_t total = reader.valid() && reader.trackCount() > 0 ? reader.eventCount(0) : 0;
    const MidiFileEvent* events = total > 0 ? reader.events(0) : nullptr;
    if (!events) return;
    auto isNote = [](const MidiFileEvent& m) { return m.status >= 0x80 && m.status <= 0x9F; };
    auto isNoteOn = [](const MidiFileEvent& m) { return m.status >= 0x90 && m.status <= 0x9F && m.data2 > 0; };
    // First pass: c and d end as the earliest and latest note time, and n counts note-ons with
    // nonzero velocity. c keeps its start of 1000 when no note comes earlier.
    double c = 1000.0, d = 0.0;
    int32_t n = 0;
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        if (!isNote(m) || !std::isfinite(m.time)) continue;
        c = std::min(c, m.time);
        d = std::max(d, m.time);
        if (isNoteOn(m)) ++n;
    }
    const bool matched = n > 0 && static_cast<size_t>(n) == list.size();
    const double bar = options.barLength > 0.0f ? options.barLength : 4.0;
    // Matched extras keep absolute times. Otherwise times shift so that the bar holding the first
    // note starts at 0: a first note at 9.5 with 4-beat bars gives c = 8.
    if (matched || c >= 1000.0) c = 0.0;
    else c -= std::fmod(c, bar);
    const double spanNotes = std::max(0.0, d - c);
    // Whole bars of the span, plus one when more than half a beat is left over. A span of 7.75
    // gives 1 + 1 = 2 bars, an 8-beat loop, kept within 4..16 beats.
    int32_t bars = static_cast<int32_t>(std::min(spanNotes / bar, 100.0));
    if (std::fmod(spanNotes, bar) > 0.5) ++bars;
    float loopEnd = static_cast<float>(bars) * 4.0f;
    if (loopEnd <= 0.0f) loopEnd = 4.0f;
    loopEnd = std::min(loopEnd, slices::kMaxSpan);
    p.loopEnd = loopEnd;
    p.loopStart = 0.0f;

    int32_t l = -1;
    double o = -1.0;
    bool hasNote = false;
    int32_t record = 0;
    // newSlot opens the next event as a default SliceEvent and records its time in o.
    auto newSlot = [&](double t) {
        ++l;
        p.events[l] = SliceEvent();
        hasNote = false;
        o = t;
    };
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        if (!std::isfinite(m.time)) continue;
        const double t = m.time - c;
        // A controller more than a hundredth of a beat from the current slot opens a slot of its
        // own, and only then does controller 119 set the tag. A note-on within 0.02 beats of it
        // then fills that slot.
        if (m.status >= 0xB0 && m.status <= 0xBF) {
            if (loopEnd <= t + 0.05) continue;
            if (std::fabs(t - o) > 0.01) {
                if (l + 1 >= SlicePattern::kMaxEvents) continue;
                newSlot(t);
                if (m.data1 == 119) currentTag = m.data2;
            }
            continue;
        }
        if (!isNoteOn(m)) continue;
        const int32_t channel = (m.status & 0x0F) + 1;
        // Drops note-ons in the last tenth of a beat before loopEnd, and channels above 2 in
        // slice-player mode. At most 208 slots are filled.
        if (loopEnd <= t + 0.1 || (options.slicePlayerMode && channel > 2) || l > SlicePattern::kMaxEvents - 2) {
            continue;
        }
        const SliceEventExtras* x = nullptr;
        // Extras are taken in note-on order. record counts every note-on that passes the tests
        // above, including a second note on an occupied slot, which is then dropped.
        if (matched && record < static_cast<int32_t>(list.size())) x = &list[static_cast<size_t>(record)];
        ++record;
        // Notes within 0.02 beats of the current slot share it, and only the first is kept.
        if (std::fabs(t - o) > 0.02) newSlot(t);
        else if (hasNote) continue;
        else if (l < 0) newSlot(t);
        SliceEvent& e = p.events[l];
        // Note 48 gives slice 0, and in slice-player mode channel 2 adds 128. Notes below 48 give
        // negative slices, which sanitize moves to slice 0 and mutes.
        e.slice = m.data1 - 48 + (options.slicePlayerMode && channel == 2 ? 128 : 0);
        e.position = static_cast<float>(t);
        e.tag = currentTag;
        if (options.storeTags && tags && l < SlicePattern::kMaxEvents) tags[l] = static_cast<uint8_t>(currentTag & 0xFF);
        e.flags = 0;
        // Velocity divided by 127: 127 gives 1.0.
        e.level = static_cast<float>(m.data2) * 0.007874016f;
        if (x) {
            e.pitch = x->pitch;
            e.decay = x->decay;
            e.filter = x->filter;
            e.pan = x->pan;
            if (x->reverse > 0.0f) e.flags |= SliceEvent::kReverse;
        }
        hasNote = true;
        o = t;
    }
    p.count = l + 1;
    slices::sanitize(p);
}

} // namespace Rux::Vy

// The chord sequencer's Standard MIDI files: a file read into a phrase, and a
// phrase rendered on the current chord into a file. Control side: the export
// reads the edit copy and what the player last published of its chord.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/MidiFile.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordProcessor.h"

namespace Rux::Vy {

namespace {

// Pool positions used by the export's arpeggio commands (A sets 2 and 3).
constexpr int8_t kChordExportArpSets[10][2][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 1, 1, 1}, {1, 1, 1, 1}}, {{1, 1, 1, 1}, {2, 2, 2, 2}},
    {{1, 2, 1, 2}, {3, 3, 3, 3}}, {{1, 2, 1, 2}, {3, 4, 3, 4}}, {{2, 3, 2, 3}, {4, 5, 4, 5}},
    {{2, 3, 4, 3}, {5, 6, 5, 6}}, {{2, 3, 4, 3}, {5, 6, 7, 6}}, {{3, 4, 5, 4}, {6, 7, 8, 7}},
    {{3, 4, 5, 6}, {7, 8, 9, 8}},
};

// A note-on on any channel, with a velocity above 0.
bool chordImportIsNoteOn(const MidiFileEvent& m) { return m.status >= 0x90 && m.status <= 0x9F && m.data2 > 0; }
// A note-off, or a note-on with velocity 0.
bool chordImportIsNoteOff(const MidiFileEvent& m) {
    return (m.status >= 0x80 && m.status <= 0x8F) || (m.status >= 0x90 && m.status <= 0x9F && m.data2 == 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Import

bool ChordProcessor::importMidi(int32_t p, const uint8_t* bytes, int32_t size) {
    // An unreadable file returns false and leaves the edit copy unchanged. Events are read from
    // track 0 after mergeTracks.
    p = clampChordPhrase(p);
    MidiFileReader reader(bytes, size);
    if (!reader.valid()) return false;
    reader.mergeTracks();
    const int32_t total = reader.trackCount() > 0 ? reader.eventCount(0) : 0;
    const MidiFileEvent* events = total > 0 ? reader.events(0) : nullptr;
    // The first pass finds whether any note number is below 14 and the time of the last note
    // event.
    bool lowNotes = false;
    double lastNoteTime = 0.0;
    for (int32_t i = 0; i < total; ++i) {
        const MidiFileEvent& m = events[i];
        if (!chordImportIsNoteOn(m) && !chordImportIsNoteOff(m)) continue;
        lowNotes = lowNotes || m.data1 < 14;
        lastNoteTime = m.time;
    }
    ChordPhrase& r = edit_[p];
    int32_t count = 0;
    // Each note event becomes a step. Its note number is stored as the entry's command, which the
    // next loop and the player read. Events beyond kChordPhraseMaxEntries are dropped.
    for (int32_t i = 0; i < total && count < kChordPhraseMaxEntries; ++i) {
        const MidiFileEvent& m = events[i];
        const bool on = chordImportIsNoteOn(m);
        if (!on && !chordImportIsNoteOff(m)) continue;
        // With notes below 14 in the file their note-offs are dropped (those
        // steps have no end), except a first entry that lies before the last
        // note event.
        if (!on && lowNotes && m.data1 < 14 && !(count == 0 && m.time < lastNoteTime)) continue;
        r.entries[count++] = ChordPhraseEntry{on ? kChordStepStart : kChordStepEnd, m.data1, on ? m.data2 : uint8_t{0},
                                              0, static_cast<float>(m.time), 0};
    }
    // A start of command 6, 7, 19 or 20 that is directly followed by its own end gets that end
    // 0.03 after the start and a third of its velocity. For example, velocity 90 at 2.0 becomes
    // 30, ending at 2.03.
    for (int32_t i = 0; i + 1 < count; ++i) {
        ChordPhraseEntry& e = r.entries[i];
        const ChordPhraseEntry& next = r.entries[i + 1];
        const bool shortStep = e.command == 6 || e.command == 7 || e.command == 19 || e.command == 20;
        if (e.status != kChordStepStart || !shortStep || next.status != kChordStepEnd || next.command != e.command)
            continue;
        r.entries[i + 1].time = e.time + 0.03f;
        e.velocity = static_cast<uint8_t>(e.velocity / 3);
    }
    // The loop end is the next bar line above the last entry. With bar 4, a last time of 7.5 gives
    // trunc(7.49 / 4) + 1 = 2 bars, so 8. A last time of 8.02 gives 12. An empty file gives
    // trunc(-0.01 / 4) = 0, so one bar.
    const double bar = std::max(1.0f, barBeatsMirror_.load(std::memory_order_relaxed));
    const double last = count > 0 ? r.entries[count - 1].time : 0.0;
    r.count = count;
    r.loopStart = 0.0f;
    r.loopEnd = static_cast<float>((std::trunc((last - 0.01) / bar) + 1.0) * bar);
    // Zeroes the unused tail so that no earlier entries stay behind the new count.
    std::memset(static_cast<void*>(r.entries + count), 0,
                static_cast<size_t>(kChordPhraseMaxEntries - count) * sizeof(ChordPhraseEntry));
    // Only the edit copy changes; a running sequence takes it without re-planning.
    phraseChanged(p, false);
    return true;
}

// ---------------------------------------------------------------------------
// Export

const uint8_t* ChordProcessor::exportMidi(int32_t p, int32_t* size) {
    // size is zeroed first, so every early return leaves 0.
    if (size) *size = 0;
    // The edit copy is exported from a member copy.
    exportPhrase_ = edit_[clampChordPhrase(p)];
    const ChordPhrase& r = exportPhrase_;

    // A local pool of the current voicing.
    Pool local;
    // Rebuilds the pool from the voice slots the player last published, in ascending pitch. The
    // velocity 100 is never read, because addNote takes its velocity from the entry.
    for (int32_t s = 0; s < kVoiceSlots; ++s) {
        const int32_t v = voiceNote(s);
        if (v > 0) local.insert(v, 100);
    }
    const int32_t n = local.count;
    const int32_t root = chordRoot();
    const int32_t shift = octaveShiftMirror_.load(std::memory_order_relaxed);
    const int32_t inputVelocity = inputVelocityMirror_.load(std::memory_order_relaxed);
    const float sampleRate = sampleRateMirror_.load(std::memory_order_relaxed);
    const double samplesPerBeat = std::max(1.0, samplesPerBeatMirror_.load(std::memory_order_relaxed));
    // The chord time parameter t maps to 0.002 * 100^t. For example, t = 0 gives 0.002, t = 0.5
    // gives 0.02 and t = 1 gives 0.2.
    const float strumStep = 0.01f * std::pow(100.0f, std::clamp(getParameter(RowChordTime), 0.0f, 1.0f)) * 0.2f;
    const float d = std::clamp(getParameter(RowHumanizeDepth), 0.0f, 1.0f);
    // Humanize mode step 1 turns it off. Otherwise the depth d enters as d^1.5, so d = 0.25 gives
    // 0.125.
    const float humanize = midi::stepOf(getParameter(RowHumanizeMode), 2) == 1 ? 0.0f : d * std::sqrt(d);

    int32_t notes = 0;
    // addNote drops pool positions outside the local pool and any note past kExportNoteCapacity.
    // Pitches are moved by the published octave shift.
    auto addNote = [&](double start, double length, int32_t poolIndex, int32_t entryVelocity) {
        if (poolIndex < 0 || poolIndex >= n || notes >= kExportNoteCapacity) return;
        exportNotes_[notes++] = ExportNote{start, length, local.sorted[poolIndex].note + 12 * shift,
                                           velocityOf(entryVelocity, inputVelocity, humanize, exportRandom_)};
    };
    // The arpeggio counters start at 0 on every export and do not share state with the player's
    // counters.
    int32_t counter2 = 0, counter3 = 0;
    const int32_t count = chordPhraseCount(r);
    // With an empty voicing no note is added, and the export returns nullptr.
    for (int32_t i = 0; i < count && n > 0; ++i) {
        const ChordPhraseEntry& e = r.entries[i];
        if (e.status != kChordStepStart || !isPlayableEntry(e) || (e.flags & kChordStepMuted)) continue;
        // The negated test also skips NaN times.
        if (!(e.time >= r.loopStart)) continue;
        const int32_t end = findNoteOff(r, i);
        if (end < 0) continue;
        // The loop stops at the first playable start at or past the loop end. Steps without an end
        // are skipped before this test.
        if (e.time >= r.loopEnd) break;
        // Times are in beats relative to the loop start.
        const double on = static_cast<double>(e.time) - r.loopStart;
        const double len = static_cast<double>(r.entries[end].time) - e.time;
        switch (e.command) {
        // Command 5 strums from pool position 1 and command 14 from position 0. Variant 2 runs
        // downwards: with 4 notes and command 5, positions 3, 2, 1. The sample offset becomes
        // beats, and each note is shortened so that it still ends with the step.
        case 5:
        case 14: {
            const int32_t from = e.command == 5 ? 1 : 0;
            bool rootSeen = false;
            int32_t accumulator = 0;
            for (int32_t j = from, k = 0; j < n; ++j, ++k) {
                const int32_t position = e.variant == 2 ? n - 1 - (j - from) : j;
                const int32_t pitch = local.sorted[position].note + 12 * shift;
                const double offset = strumOffsetOf(e.variant, k, pitch, root, sampleRate, strumStep, exportRandom_,
                                                    rootSeen, accumulator) /
                                      samplesPerBeat;
                addNote(on + offset, len - offset, position, e.velocity);
            }
            break;
        }
        case 8: addNote(on, len, 0, e.velocity); break;
        case 10:
            // The table row is the pool size minus one, and each counter wraps after four steps.
            addNote(on, len, kChordExportArpSets[n - 1][0][counter2], e.velocity);
            counter2 = (counter2 + 1) & 3;
            break;
        case 12:
            addNote(on, len, kChordExportArpSets[n - 1][1][counter3], e.velocity);
            counter3 = (counter3 + 1) & 3;
            break;
        default: break;
        }
    }

    // Overlapping notes of one pitch: a later start cuts the earlier note;
    // notes that start together keep the one that ends first.
    for (int32_t i = 0; i < notes; ++i) {
        for (int32_t j = i + 1; j < notes; ++j) {
            ExportNote& a = exportNotes_[i];
            const ExportNote& b = exportNotes_[j];
            if (a.pitch != b.pitch || b.start > a.start + a.length) continue;
            if (b.start > a.start + 0.05) {
                a.length = b.start - 0.0001 - a.start;
                continue;
            }
            const int32_t gone = a.start + a.length > b.start + b.length ? i : j;
            for (int32_t k = gone; k + 1 < notes; ++k) exportNotes_[k] = exportNotes_[k + 1];
            --notes;
            if (gone == i) {
                --i;
                break;
            }
            --j;
        }
    }
    // With no notes there is no file, and size stays 0.
    if (notes == 0) return nullptr;

    // Events in time order; equal times in note order, a note's on before its off.
    for (int32_t i = 0; i < notes; ++i) {
        exportEvents_[2 * i] = ExportEvent{exportNotes_[i].start, 2 * i};
        exportEvents_[2 * i + 1] = ExportEvent{exportNotes_[i].start + std::max(exportNotes_[i].length, 0.0), 2 * i + 1};
    }
    std::sort(exportEvents_, exportEvents_ + 2 * notes, [](const ExportEvent& a, const ExportEvent& b) {
        return a.time < b.time || (a.time == b.time && a.order < b.order);
    });

    double tempo = tempoMirror_.load(std::memory_order_relaxed);
    // A non-finite tempo is written as 0.
    if (!std::isfinite(tempo)) tempo = 0.0;
    writer_.begin("Bexlorn", "Chord phrase export");
    writer_.writeTempo(tempo);
    writer_.newTrack("Chord-Sequencer exported MIDI");
    // The gap in beats since the last event is added to the writer's tick accumulator at 480 ticks
    // per beat before each event.
    double last = 0.0;
    for (int32_t k = 0; k < 2 * notes; ++k) {
        const ExportEvent& ev = exportEvents_[k];
        if (ev.time > last) {
            writer_.tickAccumulator += (ev.time - last) * 480.0;
            last = ev.time;
        }
        const ExportNote& note = exportNotes_[ev.order / 2];
        const int32_t pitch = std::clamp(note.pitch, 0, 127);
        // Note-offs carry velocity 0. Note-on velocity is at least 1, so it never reads as a
        // note-off.
        if (ev.order & 1) writer_.writeEvent(0x80, pitch, 0);
        else writer_.writeEvent(0x90, pitch, std::clamp(note.velocity, 1, 127));
    }
    int length = 0;
    const uint8_t* bytes = writer_.finish(&length);
    if (!bytes || length <= 0) return nullptr;
    if (size) *size = length;
    return bytes;
}

} // namespace Rux::Vy

// The chord sequencer's chord: recognition from the held keys, the chord
// name, voicing into the ten voice slots and the pool, the held-note policy
// and the gesture timing behind its delays. Audio thread.
//
// Recognition and voicing here cover what the player needs: detection by
// the shape table, Create on the last chord key, and the "Wide" voicing in
// root position. The full harmonic core (correction, the diatonic and
// voicing tables, inversions and the reference voicing) replaces these
// bodies with the same entry points.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/midi/chords/ChordProcessor.h"
#include "modules/midi/chords/ChordTables.h"

namespace Rux::Vy {

// ---------------------------------------------------------------------------
// The pool

void ChordProcessor::Pool::purge() {
    // Compacts the live entries of both arrays, each keeping its own order. The count follows the
    // sorted array. Insert and markAllDead always set the alive flag on both arrays together, so
    // both compactions keep the same number of entries.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (sorted[i].alive) sorted[kept++] = sorted[i];
    int32_t keptArrival = 0;
    for (int32_t i = 0; i < count; ++i)
        if (arrival[i].alive) arrival[keptArrival++] = arrival[i];
    count = kept;
    purgePending = false;
}

// Marks the entries dead without removing them. The next insert purges first, so a release
// followed by new notes starts from an empty pool.
void ChordProcessor::Pool::markAllDead() {
    for (int32_t i = 0; i < count; ++i) sorted[i].alive = arrival[i].alive = false;
    purgePending = true;
}

// Keeps sorted in ascending pitch and arrival in insertion order. For example, with sorted {48,
// 60}, inserting 55 stops at index 1, moves 60 to index 2 and writes 55 at index 1, while arrival
// gets 55 at index 2.
void ChordProcessor::Pool::insert(int32_t note, int32_t velocity) {
    if (purgePending) purge();
    // A full pool drops the note without notice.
    if (count >= kVoiceSlots) return;
    int32_t at = 0;
    while (at < count && sorted[at].note < note) ++at;
    // A pitch already in the pool is ignored in both arrays, so arrival never holds a note twice.
    if (at < count && sorted[at].note == note) return;
    for (int32_t i = count; i > at; --i) sorted[i] = sorted[i - 1];
    sorted[at] = Note{note, velocity, true};
    arrival[count] = Note{note, velocity, true};
    ++count;
}

// ---------------------------------------------------------------------------
// Recognition

void ChordProcessor::detectChord() {
    // Only keys at or above kChordKeyBase count. distinct counts those keys, so two octaves of one
    // pitch count twice, while classes keeps one bit per pitch class.
    int32_t distinct = 0;
    uint32_t classes = 0;
    int32_t lowestKey = 128;
    for (int32_t i = 0; i < heldKeys_.count; ++i) {
        const int32_t key = heldKeys_.keys[i];
        if (key < kChordKeyBase) continue;
        ++distinct;
        classes |= 1u << (key % 12);
        lowestKey = std::min(lowestKey, key);
    }
    // With no chord key held, root_ and type_ keep their previous values.
    if (distinct == 0) return;
    // m is the lowest pitch class held. The mask is rotated so that m lands on bit 0, which makes
    // it the same for every transposition of a shape. For example, D F A gives classes {2, 5, 9},
    // m = 2 and mask {0, 3, 7}.
    int32_t m = 0;
    while (!(classes & (1u << m))) ++m;
    uint32_t mask = 0;
    for (int32_t pc = 0; pc < 12; ++pc)
        if (classes & (1u << pc)) mask |= 1u << ((pc - m + 12) % 12);
    int32_t firstType = -1, firstRoot = 0;
    // A shape matches when its rotated mask equals the mask and it needs no more members than
    // distinct keys are held. Its root is rootOffset + m. The first match whose root is the lowest
    // key's pitch class wins at once. Failing that, the first match in table order is used.
    // Failing that, type 0 on the lowest key's pitch class is used.
    for (int32_t t = 0; t < kChordTypeCount; ++t) {
        for (int32_t s = 0; s < kMaxChordShapes; ++s) {
            const ChordShape& shape = kChordShapeTable[t][s];
            if (shape.memberCount == 0 || chordShapeMask(shape) != mask || shape.memberCount > distinct) continue;
            const int32_t r = (shape.rootOffset + m) % 12;
            if (r == lowestKey % 12) {
                root_ = r;
                type_ = t;
                return;
            }
            if (firstType < 0) {
                firstType = t;
                firstRoot = r;
            }
        }
    }
    if (firstType >= 0) {
        root_ = firstRoot;
        type_ = firstType;
        return;
    }
    root_ = lowestKey % 12;
    type_ = 0;
}

// The key is the most recently added held key, or the remembered lastChordKey_ when revoicing.
// Only a chord key, at or above kChordKeyBase, sets a new root. Anything else, including -1 with
// no keys, keeps the previous create root and type. The type is always 0 here.
void ChordProcessor::createChord(bool reuseLastKey) {
    int32_t key = heldKeys_.count > 0 ? heldKeys_.keys[heldKeys_.count - 1] : -1;
    if (reuseLastKey) key = lastChordKey_;
    lastChordKey_ = key;
    if (key >= kChordKeyBase) {
        createRoot_ = key % 12;
        createType_ = 0;
    }
    root_ = createRoot_;
    type_ = createType_;
}

// The name is not built here. The flag is stored with release ordering so that a reader that sees
// it also sees the chord fields written before it.
void ChordProcessor::writeChordName() { chordNameChanged_.store(true, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Voicing

void ChordProcessor::releaseChord() {
    // Cancels the queued chord notes of group 0 first, so none of them reach the pool after the
    // release. Note-offs for the slots go out only while the sequence is not playing. While it
    // plays, the slots are only cleared, and the notes the steps sounded are ended through
    // releaseCommand.
    runCommand(SchedulerCommand::CancelTag, 0);
    pool_.purge();
    for (int32_t s = 0; s < kVoiceSlots; ++s) {
        if (voices_[s] <= 0) continue;
        if (!playing_) forward3(0x80, static_cast<uint8_t>(std::clamp(voices_[s], 0, 127)), 0);
        voices_[s] = 0;
    }
}

// voiceChord restarts the reference hold count (0) and stops any forget count (-1). It cancels the
// queued steps of group 1 and empties the pool. The seven notes are queued with no delay under
// group 0, and handleScheduledEvent puts them into the pool as they arrive.
void ChordProcessor::voiceChord() {
    chordChangePending_ = false;
    releaseChord();
    referenceHold_ = 0;
    referenceForget_ = -1;
    runCommand(SchedulerCommand::CancelTag, 1);
    pool_.clear();
    const ChordTypeInfo& info = kChordTypeTable[std::clamp(type_, 0, kChordTypeCount - 1)];
    // Types with fewer intervals fall back to 4 and 7 semitones.
    const int32_t third = info.intervalCount > 1 ? info.intervals[1] : 4;
    const int32_t fifth = info.intervalCount > 2 ? info.intervals[2] : 7;
    // Root position spread over five octaves above the root class. For example, root 2 with third
    // 4 and fifth 7 gives 38, 45, 54, 62, 69, 78 and 86. Slots 7 to 9 are emptied.
    const int32_t wide[7] = {36, 36 + fifth, 48 + third, 60, 60 + fifth, 72 + third, 84};
    for (int32_t s = 0; s < kVoiceSlots; ++s) {
        if (s >= 7) {
            voices_[s] = 0;
            continue;
        }
        const int32_t note = root_ + wide[s];
        const float h = humanizeVelocity_;
        // Blends the input velocity with a random value scaled to 0..127 by the humanize amount h.
        // With h = 0 the input velocity is used as is. With h = 0.5, input 100 and a random value
        // of 16383, the result is 50 + 31 = 81.
        const int32_t velocity = std::clamp(
            static_cast<int32_t>((1.0f - h) * static_cast<float>(inputVelocity_) +
                                 (h > 0.0f ? h * static_cast<float>(random.next()) * 127.0f / 32767.0f : 0.0f)),
            0, 127);
        midi::makeNoteOn(noteEvent_, note, velocity);
        sendEvent(ScheduledEvent::note(noteEvent_, 0, 0));
        voices_[s] = note;
    }
}

// Compares what each slot sounds (sounding_, -1 for nothing) with its new voice. Output keys
// include transpose_. In choked mode, and in retuned mode for a slot left empty, a note-off is
// sent and the slot is cleared. In retuned mode a retune message by now - old is sent on the
// sounding key, for example +2 for 60 going to 62, and sounding_ keeps the old note. In kept mode
// nothing is sent.
void ChordProcessor::handleChangedVoices() {
    for (int32_t s = 0; s < kVoiceSlots; ++s) {
        const int32_t old = sounding_[s];
        const int32_t now = voices_[s];
        if (old == -1 || now < 0 || now == old) continue;
        const int32_t out = std::clamp(old + transpose_, 0, 127);
        if (correctMode_ == CorrectChoked || (correctMode_ == CorrectRetuned && now == 0)) {
            // A slot the new chord leaves empty is choked: a retune would
            // slide the note down to key 0.
            forward3(0x80, static_cast<uint8_t>(out), 0);
            sounding_[s] = -1;
        } else if (correctMode_ == CorrectRetuned) {
            uint8_t retune[12];
            phrase::retuneMessage(retune, now - old);
            retune[1] = static_cast<uint8_t>(out);
            forwardMidiEvent(retune);
        }
    }
}

// ---------------------------------------------------------------------------
// Held-note policy and gesture timing

void ChordProcessor::applyCorrectMode() {
    // The delays are counted in samples, like the spread values. Create mode never delays.
    if (chordMode_ == ModeCreate) {
        chordChangeDelay_ = firstChordDelay_ = 0;
        return;
    }
    switch (correctMode_) {
    case CorrectKept:
        chordChangeDelay_ = 0;
        firstChordDelay_ = spreadAverage_;
        break;
    case CorrectChoked:
        // For example, a maximum spread of 600 samples gives a chord change delay of 800.
        chordChangeDelay_ = spreadMax_ * 4 / 3;
        firstChordDelay_ = spreadAverage_;
        break;
    default:
        chordChangeDelay_ = spreadAverage_;
        firstChordDelay_ = 0;
        break;
    }
}

// updateGestureStats runs on every note-on, after applyChord, so the new delays apply from the
// next chord. The counter runs from the first note of a gesture. Only a note that comes once it
// has passed 5000 samples ends the gesture. A gesture of one note records nothing.
void ChordProcessor::updateGestureStats() {
    if (spreadCounter_ > 5000) {
        if (gestureNotes_ > 1) {
            spreadRing_[spreadIndex_] = spreadCounter_;
            spreadIndex_ = (spreadIndex_ + 1) % 3;
            int32_t sum = 0, count = 0, most = 0;
            // The ring holds the last three spreads, and negative entries are unused. Each value
            // is capped at 1200. For example, {1200, 900, -1} gives a maximum of 1200 and an
            // average of 2100 / 2 = 1050.
            for (int32_t v : spreadRing_) {
                if (v < 0) continue;
                const int32_t c = std::min(v, 1200);
                sum += c;
                most = std::max(most, c);
                ++count;
            }
            spreadMax_ = most;
            spreadAverage_ = count ? sum / count : 0;
            applyCorrectMode();
        }
        spreadCounter_ = 0;
        gestureNotes_ = 0;
    } else {
        ++gestureNotes_;
    }
    // lastSpread_ is 0 right after a gesture ends, and otherwise the samples since the gesture's
    // first note.
    lastSpread_ = spreadCounter_;
}

void ChordProcessor::advanceChordTimers(int32_t frames) {
    // The spread counter stops advancing once it reaches 5000, so it can exceed that value by at
    // most one block.
    if (spreadCounter_ < 5000) spreadCounter_ += frames;
    // 5000 samples after a voicing, the voices are copied as the reference, unless one is already
    // held. The hold count then stops at -1.
    if (referenceHold_ >= 0) {
        referenceHold_ += frames;
        if (referenceHold_ > 5000 && !hasReference_) {
            std::copy(std::begin(voices_), std::end(voices_), std::begin(reference_));
            hasReference_ = true;
            referenceHold_ = -1;
        }
    }
    // The forget count is started by releases and by a stop. After 70000 samples it clears the
    // reference and disables both counts.
    if (referenceForget_ >= 0) {
        referenceForget_ += frames;
        if (referenceForget_ > 70000) {
            std::fill(std::begin(reference_), std::end(reference_), -1);
            hasReference_ = false;
            referenceHold_ = referenceForget_ = -1;
        }
    }
}

} // namespace Rux::Vy

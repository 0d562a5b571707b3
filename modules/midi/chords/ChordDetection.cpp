/*
 * Detects a chord from the held keys and shows its name as text, which crosses threads as two
 * atomic 64-bit words read by getData. With the sequencer off, each chord change sends one delayed
 * note carrying the chord type. With it on, the current phrase slot plays with every key remapped
 * onto the detected root and type. Phrase playback keeps one event in the scheduler queue:
 * handleScheduledEvent forwards it and, once the queue is empty, schedules the next one from the
 * cursor that process advances. prepare sets the rates, reapplies parameters and acquires the bank
 * before playback.
 */
#include "modules/midi/chords/ChordDetection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/chords/ChordTables.h"
#include "modules/midi/players/PhrasePlayerRows.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString chordDetectionTriggerType("NoteOn|NoteOn/NoteOff");
const zpParameterTypeInt chordDetectionLatencyType("%.0f", " ms", 0, 200, 10);
const zpParameterTypeInt chordDetectionPhraseType("%.0f", "", 0, 12, 1);
const zpParameterTypeString chordDetectionSwingModeType("1/32|1/16/|1/8|1/4");

// Rows 0..6 are the player controls. The macros expand the phrase and phrase-name rows from 7 and
// 19.
const ParameterInfo kChordDetectionTable[ChordDetection::kParameterCount] = {
    {0, "TriggerMode", 0, 0.0f, "Trigger Mode", &chordDetectionTriggerType, "", 0, nullptr},
    {1, "Latency", 0, 0.0f, "Trigger Window", &chordDetectionLatencyType, "", 0, nullptr},
    {2, "SequencerOn", 0, 1.0f, "Sequencer On/Off", &zpTypes::onOff, "", 0, nullptr},
    {3, "CurPhrase", 0, 0.0f, "Current Phrase", &chordDetectionPhraseType, "", 0, nullptr},
    {4, "Latch", 0, 0.0f, "Trigger Window", &zpTypes::onOff, "", 0, nullptr},
    {5, "SwingDepth", 0, 0.0f, "Swing", &zpTypes::percent, "", 0, nullptr},
    {6, "SwingMode", 0, 0.0f, "Swing Mode", &chordDetectionSwingModeType, "", 0, nullptr},
    RUX_PHRASE_SLOT_ROWS(7, "Phrase", "Phrase "),
    RUX_PHRASE_SLOT_ROWS(19, "PhraseName", "PhraseName "),
};

} // namespace

ChordDetection::ChordDetection(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : PhraseSlotModule(parent, streamInfo,
                       Layout{kParameterCount, kPublicParameterCount, kFirstPhraseId, kFirstNameId, false}, 22050.0) {
    // The first 16 bytes of display_ are mirrored in displayWords_, so the text can be read from
    // another thread.
    std::strncpy(display_, "Display 1", sizeof(display_) - 1);
    uint64_t words[2];
    std::memcpy(words, display_, sizeof(words));
    displayWords_[0].store(words[0], std::memory_order_relaxed);
    displayWords_[1].store(words[1], std::memory_order_relaxed);
    // The default sample rate stays unless the stream reports a positive one.
    if (streamInfo && streamInfo->getSampleRate() > 0.0f) sampleRate_ = streamInfo->getSampleRate();
    setUpParameters(kChordDetectionTable);
}

void ChordDetection::applyParameter(int32_t index, float v) {
    switch (index) {
    case RowTriggerMode: noteOffMode_ = midi::stepOf(v, 1) != 0; break;
    case RowLatency: {
        // The latency becomes a window in samples: 10 ms at 48000 gives 480.
        const int32_t ms = midi::stepOf(v, 200);
        window_ = static_cast<int32_t>(std::trunc(static_cast<double>(ms) * sampleRate_ * 0.001));
        break;
    }
    case RowSequencerOn: {
        const bool on = v > 0.5f;
        // Switching the sequencer off while it plays stops it. Switching it on while a trigger
        // note is pending releases that note.
        if (playing_ && sequencerOn_ && !on) stop();
        sequencerOn_ = on;
        if (lastTrigger_ >= 0 && sequencerOn_) releaseTrigger();
        break;
    }
    case RowCurPhrase: {
        // The top of the range plays the last slot: there are twelve.
        const int32_t slot = std::min(midi::stepOf(v, 12), PhraseBank::kSlots - 1);
        const bool changed = slot != slot_;
        slot_ = slot;
        if (changed && sequencerOn_ && playing_) resync(cursor_.position, false);
        break;
    }
    case RowLatch: {
        const bool latch = v > 0.5f;
        // Releasing the latch with no keys held stops playback.
        if (playing_ && latch_ && !latch && held_.count == 0) stop();
        latch_ = latch;
        break;
    }
    case RowSwingDepth: swingDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case RowSwingMode: swingStep_ = kPhraseSwingSteps[midi::stepOf(v, 3)]; break;
    default: break;
    }
}

void ChordDetection::takeRates() {
    zpStreamInfo* info = getStreamInfo();
    if (!info) return;
    if (info->getSampleRate() > 0.0f) sampleRate_ = info->getSampleRate();
    takeRatesFrom(*info, true);
}

// Rates are taken before parameters are reapplied, so the window is recomputed at the new sample
// rate.
bool ChordDetection::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    takeRates();
    reapplyParameters();
    bank_ = &store_.bank.acquire();
    return true;
}

void ChordDetection::stopPhrases() { stop(); }

const void* ChordDetection::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // size may be null. Its target reports 0 for any id other than the display.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == kDataDisplay) {
        const uint64_t words[2] = {displayWords_[0].load(std::memory_order_acquire),
                                   displayWords_[1].load(std::memory_order_acquire)};
        std::memcpy(displayOut_, words, sizeof(displayOut_));
        // The last byte is forced to 0, so the text is always terminated.
        displayOut_[kDisplayBytes - 1] = 0;
        n = kDisplayBytes;
        return displayOut_;
    }
    return nullptr;
}

int32_t ChordDetection::process(const ProcessBlockArgs& args) {
    takeBlockRequests();
    processScheduled(args);
    if (args.numFrames > 0) {
        // counted_ saturates at INT32_MAX, so trigger's narrowing of it stays in range.
        counted_ = std::min<int64_t>(counted_ + args.numFrames, INT32_MAX);
        cursor_.position += static_cast<double>(args.numFrames) * beatsPerSample_;
    }
    return 0;
}

void ChordDetection::detectChord() {
    if (held_.count == 0) {
        chordType_ = -1;
        root_ = -1;
        octave_ = 0;
        return;
    }
    int32_t lowestKey = 127;
    // m is the lowest pitch class held. The mask holds pitch classes relative to m: keys 60, 64
    // and 67 give m = 0 and bits 0, 4 and 7, which is 0x91.
    int32_t m = 11;
    for (int32_t i = 0; i < held_.count; ++i) {
        lowestKey = std::min<int32_t>(lowestKey, held_.keys[i]);
        m = std::min<int32_t>(m, held_.keys[i] % 12);
    }
    octave_ = lowestKey / 12;
    uint32_t mask = 0;
    for (int32_t i = 0; i < held_.count; ++i) mask |= 1u << (held_.keys[i] % 12 - m);
    const int32_t bass = lowestKey % 12;
    const ChordShapeMatch match = matchChordShape(mask, m, bass, held_.count);
    if (match.type >= 0) {
        chordType_ = match.type;
        root_ = match.root;
    } else {
        // Without a shape match, the root is the bass with type 0. Two keys within 2 semitones
        // give type 1 or 2, depending on whether the bass is a black key, rooted on the top key.
        // Three such keys give type 3.
        chordType_ = 0;
        root_ = bass;
        int32_t highestKey = 0;
        for (int32_t i = 0; i < held_.count; ++i) highestKey = std::max<int32_t>(highestKey, held_.keys[i]);
        if (held_.count == 2 && highestKey - lowestKey <= 2) {
            root_ = highestKey % 12;
            chordType_ = chordBlackKey(bass) ? 1 : 2;
        } else if (held_.count == 3 && highestKey - lowestKey <= 2) {
            chordType_ = 3;
            root_ = highestKey % 12;
        }
    }
    // The phrase mapping follows the last detected chord. Releasing all keys leaves it unchanged.
    mapType_ = chordType_;
    mapRoot_ = root_;
}

void ChordDetection::makeChordText() {
    std::memset(display_, 0, sizeof(display_));
    // An unknown root or type prints blanks. The release stores pair with the acquire loads in
    // getData.
    const char* rootName = root_ >= 0 && root_ < 12 ? kChordRootNames[root_] : " ";
    const char* suffix = chordType_ >= 0 && chordType_ < kChordTypeCount ? kDetectionChordSuffixes[chordType_] : "         ";
    std::snprintf(display_, sizeof(display_), "%s%s", rootName, suffix);
    uint64_t words[2];
    std::memcpy(words, display_, sizeof(words));
    displayWords_[0].store(words[0], std::memory_order_release);
    displayWords_[1].store(words[1], std::memory_order_release);
}

int32_t ChordDetection::mapPhraseKey(int32_t key) const {
    // Keys outside 0..119 pass through. Inside that range the octave is kept and the pitch class
    // is replaced, so a mapped key never exceeds 119.
    if (key > 119 || key < 0) return key;
    const int32_t octave = key / 12;
    const int32_t pc = key % 12;
    return octave * 12 + (kChordNoteMap[mapType_][pc] + mapRoot_) % 12;
}

void ChordDetection::stop() {
    playing_ = false;
    // The queue is emptied, then All Notes Off goes out on channel 1.
    sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::EmptyQueue, 0});
    const uint8_t allNotesOff[3] = {0xB0, 123, 0};
    forwardMidiEvent(allNotesOff);
    // A centred pitch bend.
    uint8_t bend[12] = {ScheduledEvent::kPitchBend, bendBytes_[0], bendBytes_[1], 0};
    midi::writeFloat(bend, 4, 0.0f);
    midi::writeFloat(bend, 8, 0.0f);
    forwardMidiEvent(bend);
}

void ChordDetection::releaseTrigger() {
    if (lastTrigger_ >= 0) {
        const uint8_t off[3] = {0x80, static_cast<uint8_t>(lastTrigger_), 0};
        forwardMidiEvent(off);
    }
    sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::EmptyQueue, 0});
}

void ChordDetection::trigger() {
    // A previous trigger is released first. No chord means nothing is sent.
    if (lastTrigger_ >= 0) releaseTrigger();
    if (chordType_ < 0) return;
    int32_t delay;
    // Within the window since the count last restarted, the note waits for the rest of it, so keys
    // arriving together share one trigger time: a window of 480 with 100 counted waits 380.
    // Otherwise the count restarts and the full window is waited.
    if (counted_ < window_) {
        delay = window_ - static_cast<int32_t>(counted_);
    } else {
        counted_ = 0;
        delay = window_;
    }
    int32_t key = octave_ * 12 + root_;
    while (key > 127) key -= 12;  // stays a key
    uint8_t note[midi::kNoteEventSize];
    midi::makeNoteOn(note, key, std::clamp(highestVelocity_, 0, 127));
    note[kChordTypeAt] = static_cast<uint8_t>(chordType_);
    sendEvent(ScheduledEvent::note(note, delay, 0));
    lastTrigger_ = key;
}

void ChordDetection::resync(double position, bool keepNoteOffs) {
    const PhraseSlotEvents& slot = currentSlot();
    const int32_t count = static_cast<int32_t>(slot.events.size());
    // An empty slot or a non-positive length stops playback instead.
    if (count == 0 || !(slot.length > 0.0f)) {
        stop();
        return;
    }
    // keepNoteOffs keeps queued note-offs, so notes already sounding still end.
    sendEvent(SchedulerCommand{ScheduledEvent::kCommand,
                               keepNoteOffs ? SchedulerCommand::CancelAllButNoteOffs : SchedulerCommand::EmptyQueue, 0});
    cursor_.place(slot, position);
    scheduleNextPhraseEvent(0);
}

void ChordDetection::scheduleNextPhraseEvent(int32_t offset) {
    if (!playing_) return;
    const PhraseSlotEvents& slot = currentSlot();
    const int32_t count = static_cast<int32_t>(slot.events.size());
    if (count == 0) {
        stop();
        return;
    }
    // The first event after the last one always starts the next pass. An
    // event that a resync placed at the position itself (within the same
    // thousandth of a beat) is due at once, mapped onto the new chord.
    int32_t due = 0;
    const PhrasePlayerEvent& e = nextPhraseEvent(cursor_, slot, offset, 0.001, &due);
    if (e.record[0] == ScheduledEvent::kNote) {
        uint8_t note[midi::kNoteEventSize];
        std::memcpy(note, e.record, sizeof(note));
        note[1] = static_cast<uint8_t>(mapPhraseKey(note[1]));
        sendEvent(ScheduledEvent::note(note, due, 0));
    } else {
        // Any record that is not a note goes out as a note-off with the remapped key from byte 2
        // and the velocity from byte 3.
        sendEvent(ScheduledEvent::raw(0x80, static_cast<uint8_t>(mapPhraseKey(e.record[2])), e.record[3], due, 0));
    }
    cursor_.advance(count);
}

void ChordDetection::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    if (head->kind() == ScheduledEvent::kNote) {
        uint8_t note[midi::kNoteEventSize];
        std::memcpy(note, head->bytes, sizeof(note));
        forwardMidiEvent(note);
    } else if (head->kind() == ScheduledEvent::kRaw) {
        const uint8_t message[3] = {head->bytes[1], head->bytes[2], head->bytes[3]};
        forwardMidiEvent(message);
    }
    popHead();
    // The next event is scheduled only once the queue is empty, which keeps one phrase event
    // pending at a time.
    if (sequencerOn_ && playing_ && pendingCount() == 0) scheduleNextPhraseEvent(sampleOffset);
}

bool ChordDetection::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    if (!message) return false;
    const uint8_t status = message[0];
    // Other statuses pass through. Pitch bend bytes are kept for the centred bend that stop sends.
    if (status != 0x10 && status != 0x80 && status != 0x90) {
        if (status == ScheduledEvent::kPitchBend) std::memcpy(bendBytes_, message + 1, 2);
        forwardMidiEvent(message, bus, external);
        return true;
    }
    // Status 0x10 adds its semitone offset to the key. A velocity of 0 counts as a release. Keys
    // outside 0..127 are ignored.
    const bool on = (status == 0x10 || status == 0x90) && message[2] > 0;
    if (on) {
        const int32_t key = message[1] + (status == 0x10 ? midi::readInt(message, midi::kSemitoneAt) : 0);
        if (key < 0 || key > 127) return true;
        held_.addNote(key);
        highestVelocity_ = std::max<int32_t>(highestVelocity_, message[2]);
        detectChord();
        makeChordText();
        if (sequencerOn_) {
            // The first key after a stop restarts the phrase at beat 0. Later keys resync in place
            // and keep note-offs.
            if (!playing_) cursor_.position = 0.0;
            playing_ = true;
            resync(cursor_.position, true);
        } else {
            playing_ = false;
            trigger();
        }
        return true;
    }
    held_.removeNote(message[1]);
    // The chord is re-detected on release only in note-off mode. The text is rebuilt either way.
    if (noteOffMode_) detectChord();
    makeChordText();
    // When the last key is released, the sequencer stops unless latched, and the velocity peak
    // resets.
    if (held_.count == 0) {
        if (sequencerOn_ && !latch_) stop();
        else if (lastTrigger_ >= 0) releaseTrigger();
        lastTrigger_ = -1;
        highestVelocity_ = 0;
    } else if (noteOffMode_) {
        if (sequencerOn_) resync(cursor_.position, true);
        else trigger();
    }
    return true;
}

zpDSP* createChordDetection(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ChordDetection>(parent, streamInfo);
}

} // namespace Rux::Vy

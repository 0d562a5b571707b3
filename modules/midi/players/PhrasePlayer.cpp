/*
 * Loops the selected phrase slot, transposed onto the held keys. midiEvent keeps the held and
 * active key sets and starts the phrase. scheduleNext queues one phrase event, with one copy per
 * active key. handleScheduledEvent forwards the event when it is due and, once the queue is empty,
 * schedules the next one, so only one phrase event is ever pending. process applies the
 * control-side requests, runs the scheduler and moves the cursor. stop empties the queue, silences
 * the output and sends the live bend again.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/players/PhrasePlayerRows.h"
#include "modules/midi/players/PhrasePlayers.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeInt phrasePlayerSlotType("%.0f", "", 0, 12, 1);
// The four choices index kPhraseSwingSteps in applyParameter.
const zpParameterTypeString phrasePlayerSwingModeType("1/32|1/16/|1/8|1/4");

// Rows 0 to 4 are the public parameters, 5 to 16 the phrase files and 17 to 28 the names, which
// matches kFirstPhraseId, kFirstNameId and the 29 of kParameterCount.
const ParameterInfo kPhrasePlayerTable[PhrasePlayer::kParameterCount] = {
    {0, "Latch", 0, 0.0f, "Latch On/Off", &zpTypes::onOff, "", 0, nullptr},
    {1, "CurPhrase", 0, 0.0f, "Current Phrase", &phrasePlayerSlotType, "", 0, nullptr},
    {2, "Polyphonic", 0, 1.0f, "Polyphonic On/Off", &zpTypes::onOff, "", 0, nullptr},
    {3, "SwingDepth", 0, 0.0f, "Swing", &zpTypes::percent, "", 0, nullptr},
    {4, "SwingMode", 0, 0.0f, "Swing Mode", &phrasePlayerSwingModeType, "", 0, nullptr},
    RUX_PHRASE_SLOT_ROWS(5, "Phrase", "Phrase "),
    RUX_PHRASE_SLOT_ROWS(17, "PhraseName", "PhraseName "),
};

} // namespace

// The layout keeps controllers and pitch bend in converted phrases; 24000.0 is the starting
// samples per beat.
PhrasePlayer::PhrasePlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : PhraseSlotModule(parent, streamInfo,
                       Layout{kParameterCount, kPublicParameterCount, kFirstPhraseId, kFirstNameId, true}, 24000.0) {
    setUpParameters(kPhrasePlayerTable);
    // Until a live pitch bend arrives, liveBend_ is a pitch-bend record whose value at byte 4
    // reads as zero, and stop() sends it to undo a phrase bend.
    liveBend_[0] = ScheduledEvent::kPitchBend;
    liveBend_[1] = liveBend_[2] = 12;
}

// A transport stop ends playback but leaves the held and active keys as they are.
void PhrasePlayer::stopPhrases() { stop(); }

void PhrasePlayer::applyParameter(int32_t index, float v) {
    switch (index) {
    case 0: {
        const bool latch = midi::stepOf(v, 1) != 0;
        // Turning latch off while nothing is held would leave the phrase running with no key
        // release to stop it, so it stops here.
        if (latch_ && !latch && playing_ && held_.count == 0) {
            active_.clear();
            stop();
        }
        latch_ = latch;
        break;
    }
    case 1: {
        // The top of the range plays the last slot: there are twelve.
        const int32_t slot = std::min(midi::stepOf(v, 12), PhraseBank::kSlots - 1);
        const bool changed = slot != slot_;
        slot_ = slot;
        // A new slot chosen while playing restarts at the current cursor position, so the new
        // phrase carries on in time rather than from its start.
        if (changed && playing_) startPhrase(cursor_.position);
        break;
    }
    case 2: polyphonic_ = midi::stepOf(v, 1) != 0; break;
    case 3: swingDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    // For example, the third choice (1/8) gives 0.5 beats per swing step.
    case 4: swingStep_ = kPhraseSwingSteps[midi::stepOf(v, 3)]; break;
    default: break;
    }
}

bool PhrasePlayer::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    reapplyParameters();
    takeRates();
    // The bank must be taken before anything calls currentSlot, which dereferences bank_.
    bank_ = &store_.bank.acquire();
    held_.clear();
    active_.clear();
    stop();
    return true;
}

// slot_ stays within 0 to 11 because case 1 clamps it.
const PhraseSlotEvents& PhrasePlayer::currentSlot() const { return bank_->slot[slot_]; }

int32_t PhrasePlayer::process(const ProcessBlockArgs& args) {
    // Requests are taken first, so that scheduled events in this block see the newest bank and
    // parameters.
    takeBlockRequests();
    processScheduled(args);
    // The position moves in beats; for example, 480 frames at 0.0005 beats per sample add 0.24
    // beats.
    if (args.numFrames > 0) cursor_.position += static_cast<double>(args.numFrames) * beatsPerSample_;
    return 0;
}

void PhrasePlayer::stop() {
    playing_ = false;
    // The queue is emptied first, so no event still pending can sound after the all-notes-off
    // (controller 123).
    sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::EmptyQueue, 0});
    const uint8_t allNotesOff[3] = {0xB0, 123, 0};
    forwardMidiEvent(allNotesOff);
    sounding_.clear();
    // Takes back a pitch bend the phrase added.
    forwardMidiEvent(liveBend_);
}

void PhrasePlayer::startPhrase(double position) {
    const PhraseSlotEvents& slot = currentSlot();
    const int32_t count = static_cast<int32_t>(slot.events.size());
    // An empty slot, or a length that is zero, negative or NaN, cannot loop, so the player stops.
    if (count == 0 || !(slot.length > 0.0f)) {
        stop();
        return;
    }
    // Events pending from the previous slot or position are dropped before the cursor is placed
    // again.
    sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::EmptyQueue, 0});
    cursor_.place(slot, position);
    scheduleNext(0);
}

void PhrasePlayer::scheduleNext(int32_t offset) {
    const PhraseSlotEvents& slot = currentSlot();
    const int32_t count = static_cast<int32_t>(slot.events.size());
    if (count == 0) {
        stop();
        return;
    }
    // The first event after the last one always starts the next pass, even
    // when it falls on the position itself.
    int32_t due = 0;
    // A tolerance of 0.0 sends even a slightly earlier event a loop length back.
    const PhrasePlayerEvent& e = nextPhraseEvent(cursor_, slot, offset, 0.0, &due);

    int32_t sent = 0;
    const uint8_t kind = e.record[0];
    if (kind == ScheduledEvent::kNote) {
        for (int32_t i = 0; i < active_.count; ++i) {
            const int32_t c = active_.keys[i];
            // The phrase is written relative to key 36; for example, trigger 48 and recorded note
            // 40 give key 52. Copies outside 0 to 127 are dropped.
            const int32_t key = c - 36 + e.record[1];
            if (key < 0 || key > 127) continue;
            uint8_t note[midi::kNoteEventSize];
            std::memcpy(note, e.record, sizeof(note));
            note[1] = static_cast<uint8_t>(key);
            // The tag is the trigger key, which CancelTag and triggerOf_ use to find this note.
            sendEvent(ScheduledEvent::note(note, due, c));
            ++sent;
        }
    } else if (kind == ScheduledEvent::kRaw && e.record[1] == 0x80) {
        for (int32_t i = 0; i < active_.count; ++i) {
            const int32_t key = active_.keys[i] - 36 + e.record[2];
            if (key < 0 || key > 127) continue;
            // Tagged with its trigger key, so that releasing the key cancels it too.
            sendEvent(ScheduledEvent::raw(0x80, static_cast<uint8_t>(key), e.record[3], due, active_.keys[i]));
            ++sent;
        }
    } else if (kind == ScheduledEvent::kRaw) {
        // Controllers and other raw messages are sent once, untransposed and untagged.
        sendEvent(ScheduledEvent::raw(e.record[1], e.record[2], e.record[3], due, 0));
        ++sent;
    } else if (kind == ScheduledEvent::kPitchBend) {
        ScheduledEvent bend = ScheduledEvent::pitchBend(midi::readFloat(e.record, 4), due, 0);
        bend.bytes[1] = e.record[1];
        bend.bytes[2] = e.record[2];
        sendEvent(bend);
        ++sent;
    }
    if (sent == 0) {
        // Every copy fell outside the keyboard: a silent entry keeps the
        // phrase's timing going.
        sendEvent(ScheduledEvent::raw(0, 0, 0, due, 0));
    }
    // The cursor advances only after the event is queued, and wraps to the first event after the
    // last one.
    cursor_.advance(count);
}

void PhrasePlayer::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    const uint8_t kind = head->kind();
    if (kind == ScheduledEvent::kNote) {
        uint8_t note[midi::kNoteEventSize];
        std::memcpy(note, head->bytes, sizeof(note));
        const int32_t tag = head->tag();
        forwardMidiEvent(note);
        sounding_.addNote(note[1]);
        // The trigger key is recorded per sounding note, for key releases and for endPhraseNote.
        triggerOf_[note[1] & 0x7F] = tag;
    } else if (kind == ScheduledEvent::kPitchBend) {
        uint8_t bend[12];
        std::memcpy(bend, liveBend_, sizeof(bend));
        const float value =
            std::clamp(midi::readFloat(liveBend_, 4) + midi::readFloat(head->bytes, 4), -1.0f, 1.0f);
        midi::writeFloat(bend, 4, value);
        forwardMidiEvent(bend);
    } else if (kind == ScheduledEvent::kRaw && head->bytes[1] == 0x80) {
        endPhraseNote(head->bytes[2], head->bytes[3], head->tag());
    } else if (kind == ScheduledEvent::kRaw && head->bytes[1] > 0x80) {
        const uint8_t message[3] = {head->bytes[1], head->bytes[2], head->bytes[3]};
        forwardMidiEvent(message);
    }
    popHead();
    // All copies of one phrase event are pending together, so the next event is scheduled only
    // after the last of them has played.
    if (pendingCount() == 0 && playing_) scheduleNext(sampleOffset);
}

void PhrasePlayer::endPhraseNote(uint8_t note, uint8_t velocity, int32_t trigger) {
    const bool sounding = std::find(sounding_.keys, sounding_.keys + sounding_.count, note) !=
                          sounding_.keys + sounding_.count;
    if (!sounding) {
        // The note was started for another key (the single-key mode moved on
        // to a new key in between): end the notes this phrase note started.
        const int32_t recorded = note - trigger + 36;
        for (int32_t i = sounding_.count - 1; i >= 0; --i) {
            const uint8_t n = sounding_.keys[i];
            if (n - triggerOf_[n & 0x7F] + 36 != recorded) continue;
            const uint8_t off[3] = {0x80, n, velocity};
            forwardMidiEvent(off);
            sounding_.removeNote(n);
        }
        return;
    }
    const uint8_t off[3] = {0x80, note, velocity};
    forwardMidiEvent(off);
    sounding_.removeNote(note);
}

bool PhrasePlayer::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    if (!message) return false;
    const uint8_t status = message[0];
    if (status == ScheduledEvent::kPitchBend) {
        // The whole 12-byte pitch-bend record is kept as the live bend, which playback adds to and
        // stop() sends again.
        std::memcpy(liveBend_, message, sizeof(liveBend_));
        return forwardMidiEvent(message, bus, external);
    }
    // An internal note-on (0x10) carries a semitone offset that is added to the key. A raw note-on
    // with velocity 0 counts as a note-off.
    const bool internalOn = (status & 0xF0) == 0x10;
    const bool rawOn = (status & 0xF0) == 0x90 && message[2] > 0;
    const bool rawOff = (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && message[2] == 0);
    if (internalOn || rawOn) {
        const int32_t key = message[1] + (internalOn ? midi::readInt(message, midi::kSemitoneAt) : 0);
        if (key < 0 || key > 127) return forwardMidiEvent(message, bus, external);
        // In monophonic mode a new key replaces the whole active set.
        if (!polyphonic_) active_.clear();
        held_.addNote(key);
        active_.addNote(key);
        // Once the phrase is 0.05 beats in, a new key joins the running loop. Before that, the
        // phrase restarts from 0 so that keys pressed together start together.
        if (playing_ && cursor_.position >= 0.05f) return true;
        playing_ = true;
        cursor_.next = 0;
        cursor_.position = 0.0f;
        startPhrase(0.0f);
        return true;
    }
    if (rawOff) {
        const int32_t key = message[1];
        held_.removeNote(key);
        // With latch on, a released key keeps playing its transposed copy.
        if (!latch_) active_.removeNote(key);
        if (held_.count == 0 && !latch_) {
            active_.clear();
            stop();
        } else if (held_.count > 0 && !latch_) {
            // Other keys are still held, so only this key's pending copies are cancelled and its
            // sounding notes ended.
            sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::CancelTag,
                                       static_cast<uint8_t>(key)});
            for (int32_t i = sounding_.count - 1; i >= 0; --i) {
                const uint8_t note = sounding_.keys[i];
                if (triggerOf_[note & 0x7F] != key) continue;
                const uint8_t off[3] = {0x80, note, 0};
                forwardMidiEvent(off);
                sounding_.removeNote(note);
            }
        }
        return true;
    }
    return forwardMidiEvent(message, bus, external);
}

zpDSP* createPhrasePlayer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<PhrasePlayer>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Plays one looping phrase per pad. A key in the twelve-key window above the trigger octave starts
 * the pad whose slot in the current bank matches that key. The scheduler keeps a chain of events
 * tagged with the pad index: each handled event schedules the pad's next one. The notes each pad
 * sends are tracked, so stopping a pad can send matching note-offs. Latch decides whether
 * releasing a key stops its pad.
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

const zpParameterTypeString drumPlayerOctaveType("C-2|C-1|C0|C1|C2|C3|C4|C5|6|C7");
const zpParameterTypeString drumPlayerSwingModeType("1/32|1/16/|1/8|1/4");

// Rows 4 and 16 each open a run of per-phrase rows built by the macro. applyParameter below acts
// on rows 0..3 only.
const ParameterInfo kDrumPlayerTable[DrumPlayer::kParameterCount] = {
    {0, "Latch", 0, 1.0f, "Latch On/Off", &zpTypes::onOff, "", 0, nullptr},
    {1, "TriggerOctave", 0, 0.3f, "Trigger Octave", &drumPlayerOctaveType, "", 0, nullptr},
    {2, "SwingDepth", 0, 0.0f, "Swing", &zpTypes::percent, "", 0, nullptr},
    {3, "SwingMode", 0, 0.0f, "Swing Mode", &drumPlayerSwingModeType, "", 0, nullptr},
    RUX_PHRASE_SLOT_ROWS(4, "Phrase", "Phrase "),
    RUX_PHRASE_SLOT_ROWS(16, "PhraseName", "PhraseName "),
};

} // namespace

DrumPlayer::DrumPlayer(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : PhraseSlotModule(parent, streamInfo,
                       Layout{kParameterCount, kPublicParameterCount, kFirstPhraseId, kFirstNameId, false}, 24000.0) {
    setUpParameters(kDrumPlayerTable);
}

void DrumPlayer::stopPhrases() { stopPad(-1); }

void DrumPlayer::applyParameter(int32_t index, float v) {
    switch (index) {
    case 0: {
        const bool latch = midi::stepOf(v, 1) != 0;
        // Only a key release stops an unlatched pad. Switching latch off while no key is held
        // would otherwise leave latched pads running with no release to come, so every pad is
        // stopped here.
        if (latch_ && !latch && held_.count == 0 &&
            std::any_of(std::begin(pads_), std::end(pads_), [](const PadState& s) { return s.playing; }))
            stopPad(-1);
        latch_ = latch;
        break;
    }
    // Octave step n puts the window at key 12n; step 3, for example, gives keys 36..47.
    case 1: baseKey_ = 12 * midi::stepOf(v, 9); break;
    case 2: swingDepth_ = std::clamp(v, 0.0f, 1.0f); break;
    case 3: swingStep_ = kPhraseSwingSteps[midi::stepOf(v, 3)]; break;
    default: break;
    }
}

// Re-reads parameters and rates for the new stream, takes the current bank and drops all held
// state. stopPad(-1) also empties the scheduler queue and sends all-notes-off.
bool DrumPlayer::prepare(zpStreamInfo* streamInfo) {
    VyMidiPartArp::prepare(streamInfo);
    reapplyParameters();
    takeRates();
    bank_ = &store_.bank.acquire();
    held_.clear();
    for (HeldNotes& notes : padNotes_) notes.clear();
    stopPad(-1);
    return true;
}

int32_t DrumPlayer::process(const ProcessBlockArgs& args) {
    takeBlockRequests();
    processScheduled(args);
    if (args.numFrames > 0) {
        // Every pad's position moves by frames times beats per sample, whether or not it is
        // playing; a trigger resets it to 0.
        const double advance = static_cast<double>(args.numFrames) * beatsPerSample_;
        for (PadState& pad : pads_) pad.position += advance;
    }
    return 0;
}

void DrumPlayer::releasePad(int32_t pad) {
    if (pad < 0 || pad >= kPads) return;
    HeldNotes& notes = padNotes_[pad];
    for (int32_t i = 0; i < notes.count; ++i) {
        const uint8_t off[3] = {0x80, notes.keys[i], 0};
        forwardMidiEvent(off);
    }
    notes.clear();
}

void DrumPlayer::stopPad(int32_t pad) {
    if (pad >= 0 && pad < kPads) {
        pads_[pad].playing = false;
        // Only events tagged with this pad are cancelled; other pads' pending events stay queued.
        sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::CancelTag, static_cast<uint8_t>(pad)});
        releasePad(pad);
        return;
    }
    for (PadState& s : pads_) s.playing = false;
    sendEvent(SchedulerCommand{ScheduledEvent::kCommand, SchedulerCommand::EmptyQueue, 0});
    // Controller 123 silences every pad at once, so no per-pad note-offs are sent and the lists
    // are just cleared.
    const uint8_t allNotesOff[3] = {0xB0, 123, 0};
    forwardMidiEvent(allNotesOff);
    for (HeldNotes& notes : padNotes_) notes.clear();
}

void DrumPlayer::scheduleNext(int32_t offset, int32_t pad) {
    if (pad < 0 || pad >= kPads) return;
    const PhraseSlotEvents& slot = bank_->slot[pad];
    const int32_t count = static_cast<int32_t>(slot.events.size());
    // An empty slot schedules nothing, which ends the chain: the pad stays marked playing but
    // sends nothing until it is stopped.
    if (count == 0) return;
    PadState& s = pads_[pad];
    // The first event after the last one always starts the next pass.
    int32_t due = 0;
    const PhrasePlayerEvent& e = nextPhraseEvent(s, slot, offset, 0.0, &due);
    if (e.record[0] == ScheduledEvent::kNote)
        sendEvent(ScheduledEvent::note(e.record, due, pad));
    else
        sendEvent(ScheduledEvent::raw(e.record[1], e.record[2], e.record[3], due, pad));
    s.advance(count);
}

void DrumPlayer::handleScheduledEvent(int32_t sampleOffset) {
    ScheduledEvent* head = headEvent();
    if (!head) return;
    const uint8_t kind = head->kind();
    const int32_t pad = head->tag();
    const bool padValid = pad >= 0 && pad < kPads;
    if (kind == ScheduledEvent::kNote) {
        uint8_t note[midi::kNoteEventSize];
        std::memcpy(note, head->bytes, sizeof(note));
        forwardMidiEvent(note);
        if (padValid) padNotes_[pad].addNote(note[1]);
    } else if (kind == ScheduledEvent::kRaw && head->bytes[1] == 0x80) {
        const uint8_t message[3] = {head->bytes[1], head->bytes[2], head->bytes[3]};
        forwardMidiEvent(message);
        if (padValid) padNotes_[pad].removeNote(message[1]);
    }
    const bool cancelled = kind == ScheduledEvent::kCancelled;
    popHead();
    // Cancelled events, and events of a pad no longer playing, are dropped without rescheduling,
    // so the chain stops there.
    if (!cancelled && padValid && pads_[pad].playing) scheduleNext(sampleOffset, pad);
}

bool DrumPlayer::midiEvent(const uint8_t* message, int32_t bus, bool external) {
    if (!message) return false;
    const uint8_t status = message[0];
    // Status 0x1n is the internal note-on, whose key is shifted by its semitone field; raw 0x8n
    // and 0x9n are plain note-off and note-on.
    const bool internalOn = (status & 0xF0) == 0x10;
    const bool raw = status >= 0x80 && status <= 0x9F;
    if (!internalOn && !raw) return forwardMidiEvent(message, bus, external);
    const int32_t key = message[1] + (internalOn ? midi::readInt(message, midi::kSemitoneAt) : 0);
    if (key < baseKey_ || key > baseKey_ + 11) return forwardMidiEvent(message, bus, external);
    // The window starts on a multiple of 12, so key % 12 is the offset into it; with base 36, key
    // 40 is pad 4.
    const int32_t pad = key % 12;
    // A note-on with velocity 0 counts as a release.
    const bool press = internalOn || ((status & 0xF0) == 0x90 && message[2] > 0);
    if (press) {
        held_.addNote(key);
        PadState& s = pads_[pad];
        // A press on a pad that is already playing only adds the key to held_; it does not restart
        // the phrase.
        if (!s.playing) {
            s.playing = true;
            s.next = 0;
            s.position = 0.0f;
            s.wrapped = false;
            scheduleNext(0, pad);
        }
        return true;
    }
    held_.removeNote(key);
    if (!latch_ && pads_[pad].playing) stopPad(pad);
    return true;
}

zpDSP* createDrumPlayer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DrumPlayer>(parent, streamInfo);
}

} // namespace Rux::Vy

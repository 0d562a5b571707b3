// The chord sequencer's chord: recognition from the held keys, voicing into
// the ten voice slots and the pool, the held-note policy and the gesture
// timing behind its delays. ChordRecognition does the work; these entry
// points hand it the module's settings and send the events it returns.
// Audio thread.

#include <algorithm>

#include "modules/midi/chords/ChordProcessor.h"

namespace Rux::Vy {

namespace {
// Scheduler groups of the chord's own events.
constexpr int32_t kChordNotesGroup = 0;
constexpr int32_t kChordStepsGroup = 1;
} // namespace

void ChordProcessor::takeChordSettings() {
    ChordSettings& s = chords_.settings;
    s.mode = static_cast<Rux::Vy::ChordMode>(std::clamp(chordMode_, 0, 2));
    s.scale = scale_;
    s.keyRoot = keyRoot_;
    s.combination = combination_;
    s.layout = layout_;
    s.lowestBassKey = bassLimit_;
    s.autoInversion = autoInversion_;
    s.policy = static_cast<HeldNotePolicy>(std::clamp(correctMode_, 0, 2));
}

// ---------------------------------------------------------------------------
// Recognition

void ChordProcessor::detectChord() {
    takeChordSettings();
    chords_.detectChord(heldKeys_.keys, heldKeys_.count);
}

void ChordProcessor::createChord(bool reuseLastKey) {
    takeChordSettings();
    chords_.createChord(heldKeys_.keys, heldKeys_.count, reuseLastKey);
}

void ChordProcessor::writeChordName() { chordNameChanged_.store(true, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Voicing

void ChordProcessor::releaseChord() {
    runCommand(SchedulerCommand::CancelTag, kChordNotesGroup);
    ChordEventList offs;
    chords_.releaseChord(playing_, offs);
    for (int32_t i = 0; i < offs.count; ++i) forward3(0x80, offs.events[i].note, 0);
}

void ChordProcessor::voiceChord() {
    chordChangePending_ = false;
    takeChordSettings();
    runCommand(SchedulerCommand::CancelTag, kChordNotesGroup);
    runCommand(SchedulerCommand::CancelTag, kChordStepsGroup);
    ChordEventList offs, ons;
    chords_.voiceChord(inputVelocity_, humanizeVelocity_, random, playing_, offs, ons);
    for (int32_t i = 0; i < offs.count; ++i) forward3(0x80, offs.events[i].note, 0);
    for (int32_t i = 0; i < ons.count; ++i) {
        ons.events[i].write(noteEvent_);
        sendEvent(ScheduledEvent::note(noteEvent_, 0, kChordNotesGroup));
    }
}

void ChordProcessor::handleChangedVoices() {
    takeChordSettings();
    ChordEventList out;
    chords_.handleChangedVoices(transpose_, out);
    for (int32_t i = 0; i < out.count; ++i) {
        uint8_t message[midi::kNoteEventSize] = {};
        out.events[i].write(message);
        forwardMidiEvent(message);
    }
}

// ---------------------------------------------------------------------------
// Held-note policy and gesture timing

void ChordProcessor::applyCorrectMode() {
    takeChordSettings();
    chordChangeDelay_ = chords_.chordChangeDelay();
    firstChordDelay_ = chords_.firstChordDelay();
}

void ChordProcessor::updateGestureStats() {
    chords_.updateGestureStats();
    applyCorrectMode();
}

void ChordProcessor::advanceChordTimers(int32_t frames) { chords_.advance(frames); }

} // namespace Rux::Vy

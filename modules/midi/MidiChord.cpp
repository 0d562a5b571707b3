/*
 * Expands engine note-ons into chords. setParameter marks changes, and midiEvent decodes them
 * before it handles each event, so notes_ is rewritten only there or in prepare. Each active chord
 * note gets a copy of the incoming event with its offsets applied, and every other event passes
 * through once.
 */
#include "modules/midi/MidiChord.h"

#include <algorithm>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeInt semiType("%+.0f", "semi", -24, 24, 12);
const zpParameterTypeFloat centType("%+.0f", "cents", -100.0f, 100.0f);
const zpParameterTypeInt velType("%+.0f", "", -64, 64, 8);

// Four rows per chord note, in the order On, Semi, Cents, Vel, so that in applyParameter index / 4
// picks the note and index % 4 the field.
#define RUX_CHORD_ROWS(n, on, semi)                                                              \
    {4 * (n - 1), "On" #n, 0, on, "Note " #n, &zpTypes::onOff, "", 0, nullptr},                   \
        {4 * (n - 1) + 1, "Semi" #n, 0, semi, "Note " #n " Semi", &semiType, "", 0, nullptr},     \
        {4 * (n - 1) + 2, "Cent" #n, 0, 0.5f, "Note " #n " Cents", &centType, "", 0, nullptr},    \
        {4 * (n - 1) + 3, "Vel" #n, 0, 0.5f, "Note " #n " Vel", &velType, "", 0, nullptr}

const ParameterInfo kMidiChordTable[MidiChord::kParameterCount] = {
    RUX_CHORD_ROWS(1, 1.0f, 0.5f),  RUX_CHORD_ROWS(2, 1.0f, 0.56f), RUX_CHORD_ROWS(3, 1.0f, 0.65f),
    RUX_CHORD_ROWS(4, 0.0f, 0.5f),  RUX_CHORD_ROWS(5, 0.0f, 0.5f),  RUX_CHORD_ROWS(6, 0.0f, 0.5f),
};

#undef RUX_CHORD_ROWS

} // namespace

MidiChord::MidiChord(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPart(parent, streamInfo) {
    setParameterTable(kMidiChordTable, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i) applyParameter(i, kMidiChordTable[i].defaultValue);
}

void MidiChord::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameterCount) return;
    zpDSP::setParameter(index, normalised);
    requests_.mark(index);
}

void MidiChord::applyParameter(int32_t index, float v) {
    ChordNote& note = notes_[index / 4];
    switch (index % 4) {
    case 0: note.on = midi::stepOf(v, 1) != 0; break;
    // Semitones span -24..+24, velocity offsets span -64..+64, and fine maps 0..1 onto -1..1.
    case 1: note.semitones = -24 + midi::stepOf(v, 48); break;
    case 2: note.fine = 2.0f * v - 1.0f; break;
    default: note.velocityOffset = -64 + midi::stepOf(v, 128); break;
    }
}

void MidiChord::applyMarked() {
    requests_.drain(kParameterCount, [this](int32_t i) { applyParameter(i, getParameter(i)); });
}

bool MidiChord::prepare(zpStreamInfo* streamInfo) {
    VyMidiPart::prepare(streamInfo);
    requests_.discard();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        zpDSP::setParameter(i, getParameter(i));
        applyParameter(i, getParameter(i));
    }
    return true;
}

bool MidiChord::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    applyMarked();
    if (!midi::isInternalNoteOn(message[0])) {
        forwardMidiEvent(message);
        return true;
    }
    uint8_t event[midi::kNoteEventSize];
    // The copy keeps every field of the incoming event. Only semitone, fine and velocity are
    // rewritten per note, always from the original message, so offsets never accumulate across
    // chord notes.
    std::memcpy(event, message, sizeof(event));
    const int32_t semitones = midi::readInt(message, midi::kSemitoneAt);
    const float fine = midi::readFloat(message, midi::kFineAt);
    const int32_t velocity = message[2];
    // With no chord note switched on, the note-on is dropped.
    for (const ChordNote& note : notes_) {
        if (!note.on) continue;
        midi::writeInt(event, midi::kSemitoneAt, midi::addClamped(semitones, note.semitones));
        midi::writeFloat(event, midi::kFineAt, fine + note.fine);
        // Velocity is clamped to 1..127: 100 with +40 gives 127, and 20 with -64 gives 1.
        event[2] = static_cast<uint8_t>(std::clamp(velocity + note.velocityOffset, 1, 127));
        forwardMidiEvent(event);
    }
    return true;
}

zpDSP* createMidiChord(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MidiChord>(parent, streamInfo);
}

} // namespace Rux::Vy

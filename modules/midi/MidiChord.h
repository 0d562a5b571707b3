#pragma once
// A MIDI processor that turns each engine note-on into a chord of up to six
// notes, each with its own semitone, fine and velocity offset.

#include <cstdint>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class MidiChord : public VyMidiPart {
public:
    static constexpr int32_t kNotes = 6;
    static constexpr int32_t kParameterCount = 24;

    struct ChordNote {
        bool on = false;
        int32_t semitones = 0;
        float fine = 0.0f;
        int32_t velocityOffset = 0;
    };

    MidiChord(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    // Engine note-ons become one event per active chord note; everything else
    // is forwarded once, unchanged.
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    // Audio thread: the decoded chord notes.
    const ChordNote& chordNote(int32_t n) const { return notes_[n]; }

private:
    void applyParameter(int32_t index, float v);
    void applyMarked();

    ChordNote notes_[kNotes];
    midi::ParameterRequests requests_;
};

zpDSP* createMidiChord(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// Sympathetic resonance: when a key is struck, every held key whose string
// shares a partial with the new note gets a note-on at that shared partial.
// Struck notes themselves are not passed on.

#include <cstdint>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class SympatheticResonance : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 10;

    SympatheticResonance(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    // Level factor for the interval new key - held key (-24..+23).
    float gainFor(int32_t interval) const { return gains_[interval + 24]; }

private:
    void applyParameter(int32_t index, float v);

    HeldNotes held_;
    float gains_[48] = {};
    midi::ParameterRequests requests_;
};

zpDSP* createSympatheticResonance(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

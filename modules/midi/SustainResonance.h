#pragma once
// Sustain resonance: remembers when and how hard each key was struck;
// pressing the sustain pedal sends a note-on for every held key, decayed by
// the time since the strike; releasing it sends all notes off. While the
// pedal is down, struck notes pass through.

#include <cstdint>

#include "engine/HeldNotes.h"
#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class SustainResonance : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 5;

    SustainResonance(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

private:
    struct KeyRecord {
        uint32_t time = 0;
        int32_t velocity = 0;
        int32_t transpose = 0;
        uint8_t word[4] = {};
        float level = 1.0f;
    };

    void applyParameter(int32_t index, float v);
    void applyRequests();
    void pedalDown();

    float inverseRate_ = 1.0f / 44100.0f;
    float levelRate_ = 0.0f;
    float velocityRate_ = 0.0f;
    float keytrack_ = 0.0f;
    float slowDelay_ = 0.0f;
    float slowFactor_ = 0.0f;
    KeyRecord keys_[128];
    uint32_t counter_ = 0;
    HeldNotes held_;
    bool pedal_ = false;
    midi::ParameterRequests requests_;
};

zpDSP* createSustainResonance(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// Turns the sustain, sostenuto and soft pedals and one user-chosen controller
// into notes (one when the pedal goes down, another when it comes up, with a
// velocity from the pedal speed), and plays a user note pair from a trigger
// button.

#include <atomic>
#include <cstdint>

#include "modules/midi/MidiModuleSupport.h"
#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class ControllerToNote : public VyMidiPart {
public:
    static constexpr int32_t kParameterCount = 10;

    ControllerToNote(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    void setParameter(int32_t index, float normalised) override;
    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    // The decoded note of parameter index 0..8 (-1 none; index 6 the controller).
    int32_t plainValue(int32_t index) const { return plain_[index]; }

private:
    void applyParameter(int32_t index, float v);
    void applyRequests();
    void noteOn(int32_t key, int32_t velocity, bool released);
    void noteOff(int32_t key);

    int32_t plain_[kParameterCount] = {};
    std::atomic<bool> assignmentChanged_{false};
    int32_t pedalValue_[4] = {};
    uint32_t pedalTime_[4] = {};
    uint32_t clock_ = 0;  // wraps
    bool lastTrigger_ = false;
    midi::ParameterRequests requests_;
};

zpDSP* createControllerToNote(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

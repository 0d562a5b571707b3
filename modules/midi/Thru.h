#pragma once
// A MIDI processor that passes every event on unchanged and keeps a MIDI
// activity counter for an activity display.

#include <atomic>
#include <cstdint>

#include "modules/midi/VyMidiPart.h"

namespace Rux::Vy {

class Thru : public VyMidiPart {
public:
    Thru(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    // Channel-mode controllers (120 and above) reset the counter; any other
    // event starts it. The event is forwarded.
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
    // 'CADi': the display descriptor; 'CADs': the counter before this read,
    // which then advances (1..30, then back to 0 = idle).
    const void* getData(int32_t id, int32_t* size) override;

private:
    std::atomic<int32_t> counter_{0};
    int32_t readOut_ = 0;
    int32_t descriptor_[5] = {0, 0, 1, 1, 3};
};

zpDSP* createThru(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

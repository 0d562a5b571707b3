#pragma once
// The neutral part: a module without parameters or state that leaves the
// audio untouched and only passes the silence flags on. Registered as "VyPart".

#include "framework/zpDSP.h"

namespace Rux::Vy {

class VyPart : public zpDSP {
public:
    VyPart(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    // Output non-silent exactly when the input is non-silent; audio untouched.
    int32_t process(const ProcessBlockArgs& args) override;
    // MIDI is ignored.
    bool processMidi(const uint8_t* message, int32_t bus, bool external) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;
};

zpDSP* createVyPart(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

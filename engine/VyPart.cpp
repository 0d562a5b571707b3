/*
 * Implements the neutral part: it touches no audio, clears OutputSilent only for non-silent input,
 * ignores MIDI and is built through createModuleUnder.
 */
#include "engine/VyPart.h"
#include "engine/VyModuleCreate.h"

namespace Rux::Vy {

VyPart::VyPart(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {}

int32_t VyPart::process(const ProcessBlockArgs& args) {
    // Without flags nothing happens; a silent input leaves OutputSilent as the caller set it.
    if (args.flags && !(*args.flags & BlockFlags::InputSilent)) *args.flags &= ~BlockFlags::OutputSilent;
    return 0;
}

bool VyPart::processMidi(const uint8_t* message, int32_t bus, bool external) {
    return midiEvent(message, bus, external);
}

bool VyPart::midiEvent(const uint8_t*, int32_t, bool) { return false; }

zpDSP* createVyPart(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VyPart>(parent, streamInfo);
}

} // namespace Rux::Vy

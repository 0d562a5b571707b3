/*
 * Forwards every MIDI event and keeps an atomic activity counter that the display polls. Events
 * start the counter, channel-mode controllers and prepare stop it, and each poll advances it until
 * it wraps back to idle.
 */
#include "modules/midi/Thru.h"

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"

namespace Rux::Vy {

Thru::Thru(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyMidiPart(parent, streamInfo) {}

bool Thru::prepare(zpStreamInfo* streamInfo) {
    counter_.store(0, std::memory_order_relaxed);
    return VyMidiPart::prepare(streamInfo);
}

bool Thru::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    if ((message[0] & 0xF0) == 0xB0 && message[1] >= 120) {
        counter_.store(0, std::memory_order_relaxed);
    } else {
        int32_t idle = 0;
        // Only an idle counter (0) is set to 1, so further events do not restart a running count.
        counter_.compare_exchange_strong(idle, 1, std::memory_order_relaxed);
    }
    return forwardMidiEvent(message);
}

const void* Thru::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // A null size is written into a local instead.
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == rux::fourCC("CADi")) {
        n = static_cast<int32_t>(sizeof(descriptor_));
        return descriptor_;
    }
    if (id == rux::fourCC("CADs")) {
        int32_t value = counter_.load(std::memory_order_relaxed);
        for (;;) {
            if (value == 0) break;
            const int32_t next = value + 1 > 30 ? 0 : value + 1;
            // On failure value is reloaded and the step retried. Example: a read at 30 returns 30
            // and leaves 0.
            if (counter_.compare_exchange_weak(value, next, std::memory_order_relaxed)) break;
        }
        readOut_ = value;
        n = 4;
        return &readOut_;
    }
    return nullptr;
}

zpDSP* createThru(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Thru>(parent, streamInfo);
}

} // namespace Rux::Vy

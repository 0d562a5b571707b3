/*
 * Implements the fixed-size event list: events go into a preallocated array and sysex bytes are
 * copied into one preallocated pool, and clear resets both. A sysex event points into that pool,
 * so its bytes stay valid until the next clear.
 */
#include "host/vst2/Vst2ProcessBuffers.h"

#include "sdk/vst3/FObject.h"

#include <cstring>

namespace Steinberg::Vst {

// --- Events ------------------------------------------------------------------

Vst2EventList::Vst2EventList(int32 capacity, int32 sysexBytes)
    : events_(static_cast<size_t>(capacity > 0 ? capacity : 0)), sysex_(static_cast<size_t>(sysexBytes > 0 ? sysexBytes : 0)) {}

tresult Vst2EventList::queryInterface(const TUID iid, void** obj) { return answerOnly<IEventList>(this, iid, obj); }

tresult Vst2EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    e = events_[static_cast<size_t>(index)];
    return kResultOk;
}

tresult Vst2EventList::addEvent(Event& e) {
    // A full list refuses the event with kOutOfMemory; nothing grows.
    if (static_cast<size_t>(count_) >= events_.size()) return kOutOfMemory;
    events_[static_cast<size_t>(count_++)] = e;
    return kResultOk;
}

bool Vst2EventList::addSysex(int32 sampleOffset, const uint8* bytes, int32 size) {
    // Event room is checked before copying, so the addEvent call below cannot fail after bytes are
    // used.
    if (bytes == nullptr || size <= 0 || static_cast<size_t>(count_) >= events_.size()) return false;
    // Remaining room, e.g. 65536 bytes with 65500 used leaves 36, refusing a 40-byte message.
    if (static_cast<size_t>(size) > sysex_.size() - sysexUsed_) return false;
    uint8* copy = sysex_.data() + sysexUsed_;
    std::memcpy(copy, bytes, static_cast<size_t>(size));
    sysexUsed_ += static_cast<size_t>(size);
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.type = Event::kDataEvent;
    e.data.type = DataEvent::kMidiSysEx;
    e.data.size = static_cast<uint32>(size);
    e.data.bytes = copy;
    return addEvent(e) == kResultOk;
}

void Vst2EventList::clear() {
    // Only the counters reset; later sysex copies overwrite earlier bytes.
    count_ = 0;
    sysexUsed_ = 0;
}

// --- Parameter changes ---------------------------------------------------------

} // namespace Steinberg::Vst

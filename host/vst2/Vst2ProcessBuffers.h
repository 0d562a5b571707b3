#pragma once
// The VST 3 event list and parameter changes that the VST 2 wrapper hands to
// the processor with each block. Both have a fixed capacity set at
// construction and allocate nothing afterwards: what does not fit in a block
// is dropped. They live inside the wrapper and are never reference-counted
// by their users.
//
// Threads: filled and read on the host's audio thread.

#include <cstdint>
#include <vector>

#include "sdk/vst3/ParameterChangesBuffer.h"
#include "sdk/vst3/VstInterfaces.h"

namespace Steinberg::Vst {

class Vst2EventList : public IEventList {
public:
    explicit Vst2EventList(int32 capacity, int32 sysexBytes);

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    int32 getEventCount() override { return count_; }
    tresult getEvent(int32 index, Event& e) override;
    tresult addEvent(Event& e) override;

    // Adds a system-exclusive data event over a copy of the bytes (kept until
    // clear); false when the event or its bytes do not fit.
    bool addSysex(int32 sampleOffset, const uint8* bytes, int32 size);
    void clear();

private:
    std::vector<Event> events_;
    std::vector<uint8> sysex_;
    int32 count_ = 0;
    size_t sysexUsed_ = 0;
};

// Points of one parameter stay in offset order; a point at or before the
// last one's offset replaces its value.
class Vst2ParameterChanges : public FixedParameterChanges {
public:
    Vst2ParameterChanges(int32 queues, int32 pointsPerQueue) : FixedParameterChanges(queues, pointsPerQueue, true) {}
};

} // namespace Steinberg::Vst

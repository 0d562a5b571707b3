#pragma once
// The groove record that tempo-synced modules embed. Several readers share it:
// some use the 16 offsets per bar, others read offsets j and j + 1 around a
// step boundary, which is why the first offset is repeated as a 17th.
//
// The module refreshes it from its idle call (control side); the audio thread
// only reads the offsets.

#include <cstdint>

namespace Rux::Vy {

// The groove record of the tempo-synced modules: the host's groove ('grve':
// 16 floats of offsets in quarter notes per sixteenth of the bar) with the
// first offset repeated as a 17th, so that offsets j and j + 1 bound step j.
class GrooveOffset {
public:
    static constexpr int32_t kOffsetCount = 16;
    static constexpr int32_t kRecordBytes = 64;

    GrooveOffset() { reset(); }
    virtual ~GrooveOffset() { reset(); }

    void reset();
    // Steps per bar for a bar of that many quarter notes: int(q x 4 + 0.1),
    // at least 1.
    void setQuarterNotesPerBar(double quarterNotes);
    // Takes a 'grve' answer: at least 64 bytes, else nothing changes (false).
    // Non-finite offsets read as 0.
    bool assign(const void* data, int32_t size);
    // Every tenth call asks parent for 'grve'; true when new offsets came.
    template <class Parent>
    bool idleRefresh(Parent* parent) {
        if (--idleCountdown > 0) return false;
        idleCountdown = 10;
        if (!parent) return false;
        int32_t size = 0;
        const void* data = parent->getData(kGrooveDataId, &size);
        return data && assign(data, size);
    }

    static constexpr int32_t kGrooveDataId = ('g' << 24) | ('r' << 16) | ('v' << 8) | 'e';

    int32_t stepsPerBar = 16;
    float offsets[kOffsetCount + 1];  // quarter notes; entry 16 repeats entry 0
    uint32_t firstWord = 0;           // the record's first 32-bit word as received
    int32_t idleCountdown = 10;
};

} // namespace Rux::Vy

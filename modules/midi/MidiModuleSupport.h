#pragma once
// Small helpers shared by the MIDI processors: field access to the engine's
// note event, the step decoding of list and integer parameters, and the queue
// by which a parameter set on another thread is decoded on the audio thread.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/VyPatch.h"
#include "modules/midi/MidiThreadTools.h"

namespace Rux::Vy::midi {

// The engine's note event (status 0x10..0x1F) is 32 bytes, the long form
// (0x60..0x6F) 52; raw messages are 3.
inline constexpr int32_t kNoteEventSize = 32;
inline constexpr int32_t kLongNoteEventSize = 52;

inline bool isInternalNoteOn(uint8_t status) { return (status & 0xF0) == 0x10; }
inline bool isLongNoteOn(uint8_t status) { return (status & 0xF0) == 0x60; }

// Bytes of an event as far as its status tells.
inline int32_t eventSize(uint8_t status) {
    switch (status & 0xF0) {
    case 0x10: return kNoteEventSize;
    case 0x60: return kLongNoteEventSize;
    case 0x20: return 8;
    case 0x30: return 12;
    default: return 3;
    }
}

inline int32_t readInt(const uint8_t* e, int32_t at) {
    int32_t v;
    std::memcpy(&v, e + at, 4);
    return v;
}
inline float readFloat(const uint8_t* e, int32_t at) {
    float v;
    std::memcpy(&v, e + at, 4);
    return v;
}
inline void writeInt(uint8_t* e, int32_t at, int32_t v) { std::memcpy(e + at, &v, 4); }
inline void writeFloat(uint8_t* e, int32_t at, float v) { std::memcpy(e + at, &v, 4); }

// Field offsets of the note event.
inline constexpr int32_t kSemitoneAt = 4;     // int32 added to the key by receivers
inline constexpr int32_t kFineAt = 8;         // float semitones
inline constexpr int32_t kGainAt = 12;        // float level factor
inline constexpr int32_t kTrailingAt = 16;    // flag byte
inline constexpr int32_t kAlternationAt = 28; // int32, 1-based, 0 none

// A fresh note event: status 0x10, level factor 1.0, every other field zero.
inline void makeNoteOn(uint8_t* e, int32_t key, int32_t velocity) {
    std::memset(e, 0, kNoteEventSize);
    e[0] = 0x10;
    e[1] = static_cast<uint8_t>(key);
    e[2] = static_cast<uint8_t>(velocity);
    writeFloat(e, kGainAt, 1.0f);
}

// min(steps, trunc(steps x v + 0.5)), never below 0 (a NaN counts as 0).
inline int32_t stepOf(float v, int32_t steps) {
    const double x = static_cast<double>(steps) * static_cast<double>(v) + 0.5;
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(steps)) return steps;
    return std::min(steps, static_cast<int32_t>(x));
}

// Parameters set from any thread are stored by zpDSP::setParameter and their
// index is queued here; the audio thread decodes the queued ones (reading the
// newest stored value) before it next uses them. Should the ring ever be
// full, every parameter is decoded again instead, so no change is lost.
class ParameterRequests {
public:
    struct Request {
        int32_t index;
    };

    void mark(int32_t index) {
        if (!ring_.push(Request{index})) overflow_.store(true, std::memory_order_release);
    }
    // Audio thread: calls apply(index) for every queued index, or for
    // 0..count-1 after an overflow.
    template <class F>
    void drain(int32_t count, F&& apply) {
        ring_.drain([&](const Request& r) {
            if (r.index >= 0 && r.index < count) apply(r.index);
        });
        if (overflow_.load(std::memory_order_relaxed) && overflow_.exchange(false, std::memory_order_acquire))
            for (int32_t i = 0; i < count; ++i) apply(i);
    }
    // Forgets every queued request (prepare decodes everything itself).
    void discard() {
        ring_.drain([](const Request&) {});
        overflow_.store(false, std::memory_order_relaxed);
    }

private:
    ControlRequestRing<Request, 64> ring_;
    std::atomic<bool> overflow_{false};
};

} // namespace Rux::Vy::midi

namespace Rux::Vy::midi {

// a + b without overflow (clamped to the int32 range).
inline int32_t addClamped(int32_t a, int32_t b) {
    const int64_t s = static_cast<int64_t>(a) + static_cast<int64_t>(b);
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

} // namespace Rux::Vy::midi

namespace Rux::Vy::midi {

// The parts nested directly under a chain entry: the first follows it, each
// next one follows the previous one's own nested entries.
inline int32_t countDirectChildren(const PartChainEntry* entry) {
    if (!entry) return 0;
    const int32_t nested = entry->nestedCount.load(std::memory_order_relaxed);
    int32_t count = 0;
    for (int32_t i = 1; i <= nested;) {
        const PartChainEntry& c = entry[i];
        if (!c.record) break;
        ++count;
        i += std::max(0, c.nestedCount.load(std::memory_order_relaxed)) + 1;
    }
    return count;
}

// Direct child n (0-based) of entry, or null.
inline PartChainEntry* directChild(PartChainEntry* entry, int32_t n) {
    if (!entry || n < 0) return nullptr;
    const int32_t nested = entry->nestedCount.load(std::memory_order_relaxed);
    for (int32_t i = 1, k = 0; i <= nested; ++k) {
        PartChainEntry& c = entry[i];
        if (!c.record) break;
        if (k == n) return &c;
        i += std::max(0, c.nestedCount.load(std::memory_order_relaxed)) + 1;
    }
    return nullptr;
}

// Hands event to the MIDI input of direct child n when it exists, has a
// module and is not muted. True when it was delivered.
inline bool sendToDirectChild(PartChainEntry* entry, int32_t n, const uint8_t* event) {
    PartChainEntry* c = directChild(entry, n);
    if (!c || !c->record || !c->record->module || c->record->mute.load(std::memory_order_relaxed)) return false;
    c->record->module->midiEvent(event, 0, false);
    return true;
}

} // namespace Rux::Vy::midi

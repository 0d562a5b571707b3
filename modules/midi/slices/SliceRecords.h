#pragma once
// The stored records of the slice sequencer and the REX loop player: slice
// patterns and their events, the editor's view of a pattern, the long note
// event that plays one slice, the per-step values that travel beside an
// exported MIDI file, and the REX player's patterns. All little-endian,
// fixed size, copied whole; bytes that come from outside (the patch state,
// the editor, the slice player) are bounded by the sizes here before use.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Rux::Vy {

struct SliceEvent {
    float position = 0.0f;   // beats from the pattern start
    int32_t slice = 0;       // note 48 + slice (128 + n: slice-player notes on channel 2)
    int32_t tag = 0;         // the slice's class as imported
    uint32_t flags = 0;      // bit 0 muted, bit 2 reverse, bit 3 audition request
    float level = 0.78f;
    float pitch = 0.0f;      // -1..1, x 24 semitones
    float pan = 0.0f;        // -1..1
    float filter = 1.0f;
    float decay = 1.0f;
    uint8_t reserved[12] = {};

    static constexpr uint32_t kMuted = 1u;
    static constexpr uint32_t kReverse = 4u;
    static constexpr uint32_t kAudition = 8u;
};
static_assert(sizeof(SliceEvent) == 48);

struct SlicePattern {
    static constexpr int32_t kMaxEvents = 208;
    int32_t count = 0;
    float loopEnd = 4.0f;
    SliceEvent events[kMaxEvents];
    float loopStart = 0.0f;
};
static_assert(sizeof(SlicePattern) == 9996);
static_assert(offsetof(SlicePattern, events) == 8 && offsetof(SlicePattern, loopStart) == 9992);

struct SliceDisplayData {
    int32_t unused = 0;
    int32_t count = 0;
    int32_t sliceRange = 0;
    float loopEnd = 4.0f;
    float loopStart = 0.0f;
    float position[208] = {};
    float length[208] = {};
    int32_t slice[208] = {};
    int32_t value[208] = {};
    int32_t flags[208] = {};
};
static_assert(sizeof(SliceDisplayData) == 4180);

// The long note event (kind 0x60) by which a slice player plays one slice.
struct SliceTriggerEvent {
    uint8_t kind = 0x60;
    uint8_t note = 48;
    uint8_t velocity = 0;
    uint8_t zero[5] = {};
    float pitch = 0.0f;        // semitones
    float one = 1.0f;
    int32_t intOne = 1;
    int32_t intZero = 0;
    uint8_t zero2[8] = {};
    float pan = 0.5f;          // 0 left .. 1 right
    float filter = 1.0f;
    float decay = 1.0f;
    float reverseLength = 0.0f;  // beats until the next event's trigger; 0 forward
    float tail = 1.0f;
};
static_assert(sizeof(SliceTriggerEvent) == 52);

struct SliceEventExtras {
    float pitch = 0.0f;
    float decay = 1.0f;
    float filter = 1.0f;
    float one = 1.0f;
    float pan = 0.0f;
    float reverse = 0.0f;
    float zero = 0.0f;
    uint8_t unused[4] = {};
    float grid = 0.25f;
    float zero2 = 0.0f;
    float zero3 = 0.0f;
};
static_assert(sizeof(SliceEventExtras) == 44);

struct RexEvent {
    uint8_t note[16] = {};   // engine note event: kind, note, velocity, float 1.0 at 12
    uint8_t spare[4] = {};
    uint8_t slice = 0;
    uint8_t spare2[3] = {};
    float position = 0.0f;
    uint32_t flags = 0;      // bit 0 muted

    uint8_t kind() const { return note[0]; }
    uint8_t key() const { return note[1]; }
};
static_assert(sizeof(RexEvent) == 32);

struct RexPattern {
    static constexpr int32_t kMaxEvents = 92;
    int32_t count = 0;
    float length = 4.0f;
    RexEvent events[kMaxEvents];
};
static_assert(sizeof(RexPattern) == 2952);

namespace slices {

inline constexpr int32_t kVariations = 12;
inline constexpr float kMaxSpan = 16.0f;

inline float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// x mod m in [0, m) for m > 0; 0 otherwise.
inline double wrapInto(double x, double m) {
    if (!(m > 0.0) || !std::isfinite(x)) return 0.0;
    double r = std::fmod(x, m);
    if (r < 0.0) r += m;
    return r >= m ? 0.0 : r;
}

// The empty pattern: no events, loop 0..4.
inline void clear(SlicePattern& p) {
    p.count = 0;
    p.loopEnd = 4.0f;
    p.loopStart = 0.0f;
    for (SliceEvent& e : p.events) e = SliceEvent();
}

// Makes a pattern that came from outside safe to play: the count within
// 0..208, finite values, a loop range inside 0..16 with a span of at least a
// sixteenth (a span of 0 or less would never wrap), slice numbers within
// 0..207. An event naming a slice outside that range names no slice of the
// loop: it is kept, muted, on the nearest slice number, so that it never
// sounds another slice's note.
inline void sanitize(SlicePattern& p) {
    p.count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
    p.loopEnd = std::clamp(finiteOr(p.loopEnd, 4.0f), 0.25f, kMaxSpan);
    p.loopStart = std::clamp(finiteOr(p.loopStart, 0.0f), 0.0f, kMaxSpan);
    if (p.loopEnd - p.loopStart < 0.25f) p.loopStart = std::max(0.0f, p.loopEnd - 0.25f);
    for (int32_t i = 0; i < p.count; ++i) {
        SliceEvent& e = p.events[i];
        if (e.slice < 0 || e.slice >= SlicePattern::kMaxEvents) {
            e.slice = std::clamp(e.slice, 0, SlicePattern::kMaxEvents - 1);
            e.flags |= SliceEvent::kMuted;
        }
        e.position = std::clamp(finiteOr(e.position, 0.0f), -kMaxSpan, 2.0f * kMaxSpan);
        e.level = std::clamp(finiteOr(e.level, 0.0f), 0.0f, 1.0f);
        e.pitch = std::clamp(finiteOr(e.pitch, 0.0f), -1.0f, 1.0f);
        e.pan = std::clamp(finiteOr(e.pan, 0.0f), -1.0f, 1.0f);
        e.filter = std::clamp(finiteOr(e.filter, 1.0f), 0.0f, 1.0f);
        e.decay = std::clamp(finiteOr(e.decay, 1.0f), 0.0f, 1.0f);
    }
}

inline void sanitize(RexPattern& p) {
    p.count = std::clamp(p.count, 0, RexPattern::kMaxEvents);
    p.length = std::clamp(finiteOr(p.length, 4.0f), 0.25f, 64.0f);
    for (int32_t i = 0; i < p.count; ++i)
        p.events[i].position = std::clamp(finiteOr(p.events[i].position, 0.0f), 0.0f, 64.0f);
}

// Bytes of a stored variation: count x 48 + 8, then the loop start.
inline int32_t storedSize(const SlicePattern& p) { return std::clamp(p.count, 0, 208) * 48 + 12; }

// Reads variation bytes: count, loop end, count events; the loop start is the
// float after the events when the size is exactly count x 48 + 12 and it lies
// in 0.1..16, else 0. False (p unchanged) when the bytes cannot hold a
// pattern: fewer than 8 bytes, more than 9996, a count outside 0..208 or
// fewer bytes than the count's events.
inline bool readPattern(SlicePattern& p, const void* data, int32_t size) {
    if (!data || size < 8 || size > static_cast<int32_t>(sizeof(SlicePattern))) return false;
    const auto* b = static_cast<const uint8_t*>(data);
    int32_t count = 0;
    std::memcpy(&count, b, 4);
    if (count < 0 || count > SlicePattern::kMaxEvents || size < 8 + count * 48) return false;
    SlicePattern r;
    clear(r);
    r.count = count;
    std::memcpy(&r.loopEnd, b + 4, 4);
    if (count) std::memcpy(static_cast<void*>(r.events), b + 8, static_cast<size_t>(count) * 48);
    r.loopStart = 0.0f;
    if (size == count * 48 + 12) {
        float s = 0.0f;
        std::memcpy(&s, b + 8 + count * 48, 4);
        if (s >= 0.1f && s <= 16.0f) r.loopStart = s;
    }
    sanitize(r);
    p = r;
    return true;
}

// REX variation bytes: count (0..92), length, count events; false when the
// bytes cannot hold that.
inline bool readRexPattern(RexPattern& p, const void* data, int32_t size) {
    if (!data || size < 8 || size > static_cast<int32_t>(sizeof(RexPattern))) return false;
    const auto* b = static_cast<const uint8_t*>(data);
    int32_t count = 0;
    std::memcpy(&count, b, 4);
    if (count < 0 || count > RexPattern::kMaxEvents || size < 8 + count * 32) return false;
    RexPattern r;
    r.count = count;
    std::memcpy(&r.length, b + 4, 4);
    if (count) std::memcpy(static_cast<void*>(r.events), b + 8, static_cast<size_t>(count) * 32);
    sanitize(r);
    p = r;
    return true;
}

// The first event at or after the loop start that begins inside the loop, or -1.
inline int32_t loopStartIndex(const SlicePattern& p) {
    for (int32_t i = 0; i < std::min(p.count, SlicePattern::kMaxEvents); ++i)
        if (p.events[i].position >= p.loopStart - 0.01f) return p.events[i].position < p.loopEnd - 0.05f ? i : -1;
    return -1;
}

// The first event beyond the loop end, or the count.
inline int32_t loopEndIndex(const SlicePattern& p) {
    const int32_t count = std::clamp(p.count, 0, SlicePattern::kMaxEvents);
    for (int32_t i = 0; i < count; ++i)
        if (p.events[i].position > p.loopEnd - 0.05f) return i;
    return count;
}

// Exchange sort by position; returns the new index of the tracked event.
template <class Pattern>
int32_t sortEvents(Pattern& p, int32_t tracked, int32_t n = -1) {
    constexpr int32_t capacity = static_cast<int32_t>(sizeof(p.events) / sizeof(p.events[0]));
    const int32_t count = std::clamp(n < 0 ? p.count : std::min(n, p.count), 0, capacity);
    for (int32_t i = 0; i + 1 < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (p.events[j].position < p.events[i].position) {
                std::swap(p.events[i], p.events[j]);
                if (tracked == i) tracked = j;
                else if (tracked == j) tracked = i;
            }
    return tracked;
}

// The shift that moves t to the nearest grid line (ties to the earlier one);
// 0 for grids below 0.1 beats.
inline float quantizeShift(float t, float grid) {
    if (!(grid >= 0.1f)) return 0.0f;
    const float k = std::trunc(t / grid);
    const float lo = t - k * grid;
    const float hi = (k + 1.0f) * grid - t;
    return lo <= hi ? -lo : hi;
}

} // namespace slices
} // namespace Rux::Vy

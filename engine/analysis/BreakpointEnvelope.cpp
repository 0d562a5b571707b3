/*
 * Keeps an envelope of (frame, value) breakpoints as a heap array whose first pair holds the pair
 * count, with a hidden header before it carrying an edit number. setData and reset build a new
 * array and install swaps it in atomically; the array it replaces is kept as previous for one more
 * install, then retired and freed (or handed to releaseQueue_) once readers_ is zero. A cursor
 * reads the current array under a ReadGuard, walks from its last segment to x and interpolates
 * linearly with a cached slope.
 */
#include "engine/analysis/BreakpointEnvelope.h"

#include "engine/VyContent.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Rux::Vy {

namespace {

// Reverses the byte order of a word, e.g. 0x11223344 becomes 0x44332211.
uint32_t swapWord(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// A null array counts as zero pairs.
int32_t pairCountOf(const BreakpointPair* array) { return array ? array[0].frame : 0; }

// It has the same size as a pair, so the pairs after it keep a pair's alignment.
struct ArrayHeader {
    uint32_t edit;
    uint32_t unused;
};
static_assert(sizeof(ArrayHeader) == sizeof(BreakpointPair));

} // namespace

BreakpointEnvelope::BreakpointEnvelope() { current.store(singlePair(defaultValue), std::memory_order_release); }

BreakpointEnvelope::~BreakpointEnvelope() {
    freeArray(current.load(std::memory_order_acquire));
    freeArray(previous);
    for (BreakpointPair* array : retired_) freeArray(array);
}

// Header and pairs share one malloc block and the caller gets the address just past the header;
// each allocation takes a new edit number, so two arrays never share one.
BreakpointPair* BreakpointEnvelope::allocateArray(int32_t pairs) {
    auto* header = static_cast<ArrayHeader*>(std::malloc(sizeof(ArrayHeader) + sizeof(BreakpointPair) * pairs));
    if (!header) return nullptr;
    *header = ArrayHeader{++edits_, 0};
    return reinterpret_cast<BreakpointPair*>(header + 1);
}

// Only pointers from allocateArray may be passed, since the header in front is what gets freed.
void BreakpointEnvelope::freeArray(BreakpointPair* array) {
    if (array) std::free(reinterpret_cast<ArrayHeader*>(array) - 1);
}

uint32_t BreakpointEnvelope::editOf(const BreakpointPair* array) {
    return (reinterpret_cast<const ArrayHeader*>(array) - 1)->edit;
}

BreakpointPair* BreakpointEnvelope::singlePair(float value) {
    BreakpointPair* array = allocateArray(1);
    if (array) *array = BreakpointPair{1, value};
    return array;
}

// Empty input installs one point at defaultValue. Otherwise each pair is 8 bytes: 24 bytes make 3
// pairs, and array[0].frame must then read 3.
bool BreakpointEnvelope::setData(const void* bytes, int32_t length) {
    if (!bytes || length == 0) {
        BreakpointPair* array = singlePair(defaultValue);
        if (!array) return false;
        install(array);
        return true;
    }
    if (length < 8 || length > kMaxBytes || length % 8 != 0) return false;

    const int32_t count = length / 8;
    BreakpointPair* array = allocateArray(count);
    if (!array) return false;
    std::memcpy(array, bytes, static_cast<size_t>(length));
    // A count that does not match is taken as the other byte order: a count of 3 stored big-endian
    // reads 0x03000000 here, and swapping all 2 * count words gives 3.
    if (array[0].frame != count) {
        auto* words = reinterpret_cast<uint32_t*>(array);
        for (int32_t i = 0; i < 2 * count; ++i) words[i] = swapWord(words[i]);
    }
    bool accepted = array[0].frame == count;
    // Every value must be finite, the first pair's one included.
    for (int32_t i = 0; accepted && i < count; ++i) accepted = std::isfinite(array[i].value);
    if (!accepted) {
        freeArray(array);
        return false;
    }
    install(array);
    return true;
}

void BreakpointEnvelope::reset() {
    defaultValue = 0.5f;
    if (BreakpointPair* array = singlePair(defaultValue)) install(array);
}

// A failed check leaves current untouched, so readers never see a rejected array.
void BreakpointEnvelope::install(BreakpointPair* array) {
    BreakpointPair* replaced = current.exchange(array, std::memory_order_seq_cst);
    // A cursor may still be inside the old previous array: it waits among the
    // retired ones until no reader can see it.
    if (previous) retired_.push_back(previous);
    previous = replaced;
    collectRetired();
}

void BreakpointEnvelope::collectRetired() {
    if (retired_.empty()) return;
    // Every retired array was unlinked before this load; a reader that comes
    // in after it finds a newer array, so with no reader inside now none of
    // the retired arrays can be read any more.
    if (readers_.load(std::memory_order_seq_cst) != 0) return;
    for (BreakpointPair* array : retired_) {
        if (releaseQueue_) {
            // An unshared, unnamed item: releasing it frees the block.
            const int32_t bytes = static_cast<int32_t>(sizeof(ArrayHeader)) + pairCountOf(array) * 8;
            // The block size is the header plus 8 bytes per pair.
            releaseQueue_->push(new VyContentItem(nullptr, reinterpret_cast<ArrayHeader*>(array) - 1, bytes, nullptr));
        } else {
            freeArray(array);
        }
    }
    retired_.clear();
}

void BreakpointEnvelopeCursor::attach(const BreakpointEnvelope* newEnvelope) {
    envelope = newEnvelope;
    segment = INT32_MAX;
    slope = 0.0f;
    slopeEdit_ = 0;
}

float BreakpointEnvelopeCursor::valueAt(double x) {
    if (!envelope) return 0.5f;
    BreakpointEnvelope::ReadGuard guard(*envelope);
    const BreakpointPair* p = envelope->readable();
    if (!p) return 0.5f;
    // NaN is the only value unequal to itself.
    if (!(x == x)) x = 0.0;  // NaN
    x = std::clamp(x, -1e300, 1e300);
    // A count below 1 is treated as 1, so last is never negative.
    const int32_t last = std::max(pairCountOf(p), 1) - 1;
    // Pair 0's frame field holds the count, so the first point always sits at frame 0.
    auto frameOf = [p](int32_t i) { return i == 0 ? 0.0 : static_cast<double>(p[i].frame); };

    // After attach segment is INT32_MAX, and a shorter new array can also leave it out of range;
    // both land on a valid index.
    if (segment > last || segment < 0) {
        segment = std::clamp(segment, 0, last);
        slope = 0.0f;
    }
    const int32_t before = segment;
    if (x < frameOf(segment)) {
        x = std::max(x, 0.0);
        for (int32_t steps = segment; steps > 0 && x < frameOf(segment); --steps) --segment;
    } else {
        while (segment < last && x > frameOf(segment + 1)) ++segment;
    }
    // A new array (an edit since the last call) gets its own slope too.
    const uint32_t edit = BreakpointEnvelope::editOf(p);
    // The slope is computed only on a segment change or a new array, and stays 0 on the last point
    // or a zero-length span.
    if (segment != before || edit != slopeEdit_) {
        slope = 0.0f;
        if (segment < last) {
            const double span = frameOf(segment + 1) - frameOf(segment);
            if (span > 0.0) {
                // Extreme values over a short span stay a finite slope.
                const double maxSlope = std::numeric_limits<float>::max();
                slope = static_cast<float>(
                    std::clamp((static_cast<double>(p[segment + 1].value) - p[segment].value) / span, -maxSlope, maxSlope));
            }
        }
        slopeEdit_ = edit;
    }
    const double v = p[segment].value + (x - frameOf(segment)) * static_cast<double>(slope);
    // From the last point on, its value is held.
    if (segment >= last) return p[segment].value;
    // Between two points the curve never leaves their range.
    const double low = std::min<double>(p[segment].value, p[segment + 1].value);
    const double high = std::max<double>(p[segment].value, p[segment + 1].value);
    return static_cast<float>(std::clamp(v, low, high));
}

} // namespace Rux::Vy

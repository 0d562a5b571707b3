#include "engine/analysis/BreakpointEnvelope.h"

#include "engine/VyContent.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Rux::Vy {

namespace {

uint32_t swapWord(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

int32_t pairCountOf(const BreakpointPair* array) { return array ? array[0].frame : 0; }

} // namespace

BreakpointEnvelope::BreakpointEnvelope() { current.store(singlePair(defaultValue), std::memory_order_release); }

BreakpointEnvelope::~BreakpointEnvelope() {
    std::free(current.load(std::memory_order_acquire));
    std::free(previous);
    for (BreakpointPair* array : retired_) std::free(array);
}

BreakpointPair* BreakpointEnvelope::singlePair(float value) {
    auto* array = static_cast<BreakpointPair*>(std::malloc(sizeof(BreakpointPair)));
    if (array) *array = BreakpointPair{1, value};
    return array;
}

bool BreakpointEnvelope::setData(const void* bytes, int32_t length) {
    if (!bytes || length == 0) {
        BreakpointPair* array = singlePair(defaultValue);
        if (!array) return false;
        install(array);
        return true;
    }
    if (length < 8 || length > kMaxBytes || length % 8 != 0) return false;

    const int32_t count = length / 8;
    auto* array = static_cast<BreakpointPair*>(std::malloc(static_cast<size_t>(length)));
    if (!array) return false;
    std::memcpy(array, bytes, static_cast<size_t>(length));
    if (array[0].frame != count) {
        auto* words = reinterpret_cast<uint32_t*>(array);
        for (int32_t i = 0; i < 2 * count; ++i) words[i] = swapWord(words[i]);
    }
    bool accepted = array[0].frame == count;
    for (int32_t i = 0; accepted && i < count; ++i) accepted = std::isfinite(array[i].value);
    if (!accepted) {
        std::free(array);
        return false;
    }
    install(array);
    return true;
}

void BreakpointEnvelope::reset() {
    defaultValue = 0.5f;
    if (BreakpointPair* array = singlePair(defaultValue)) install(array);
}

void BreakpointEnvelope::install(BreakpointPair* array) {
    BreakpointPair* replaced = current.exchange(array, std::memory_order_seq_cst);
    edits_.fetch_add(1, std::memory_order_seq_cst);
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
            releaseQueue_->push(new VyContentItem(nullptr, array, pairCountOf(array) * 8, nullptr));
        } else {
            std::free(array);
        }
    }
    retired_.clear();
}

void BreakpointEnvelopeCursor::attach(const BreakpointEnvelope* newEnvelope) {
    envelope = newEnvelope;
    segment = INT32_MAX;
    slope = 0.0f;
    slopeEdits_ = 0;
}

float BreakpointEnvelopeCursor::valueAt(double x) {
    if (!envelope) return 0.5f;
    BreakpointEnvelope::ReadGuard guard(*envelope);
    const uint32_t edits = envelope->edits();
    const BreakpointPair* p = envelope->readable();
    if (!p) return 0.5f;
    if (!(x == x)) x = 0.0;  // NaN
    const int32_t last = std::max(pairCountOf(p), 1) - 1;
    auto frameOf = [p](int32_t i) { return i == 0 ? 0.0 : static_cast<double>(p[i].frame); };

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
    if (segment != before || edits != slopeEdits_) {
        slope = 0.0f;
        if (segment < last) {
            const double span = frameOf(segment + 1) - frameOf(segment);
            if (span > 0.0) slope = static_cast<float>((p[segment + 1].value - p[segment].value) / span);
        }
        slopeEdits_ = edits;
    }
    return static_cast<float>(p[segment].value + (x - frameOf(segment)) * slope);
}

} // namespace Rux::Vy

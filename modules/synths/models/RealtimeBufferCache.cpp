/*
 * Keeps a pool of equal-size float buffers. all_ chains every allocated buffer so it can be freed,
 * freeList_ is the audio thread's stack, and pending_ passes freshly allocated chains across.
 * refill builds a chain and publishes it. take pops from freeList_, adopting the pending chain
 * only once freeList_ is empty, and give pushes back. configure rebuilds the free list from all_.
 */
#include "modules/synths/models/RealtimeBufferCache.h"

#include <new>

#include "engine/VyDebug.h"

namespace Rux::Vy {

RealtimeBufferCache::~RealtimeBufferCache() { freeAll(); }

void RealtimeBufferCache::freeAll() {
    while (Buffer* b = all_) {
        all_ = b->nextInAll;
        // This also frees buffers a user still holds. PhysicalModel frees its voices before
        // calling prepare, which configures the cache.
        delete[] b->data;
        delete b;
    }
    pending_.store(nullptr, std::memory_order_relaxed);
    freeList_ = nullptr;
    allocated_.store(0, std::memory_order_relaxed);
    free_.store(0, std::memory_order_relaxed);
}

void RealtimeBufferCache::configure(int32_t size, int32_t reserve) {
    // The same size keeps the existing buffers. A negative size becomes 0, which allocates
    // nothing.
    if (size != size_) {
        freeAll();
        size_ = size > 0 ? size : 0;
    }
    reserve_.store(reserve, std::memory_order_relaxed);
    if (size_ > 0) refill();
    // Every buffer becomes free.
    pending_.store(nullptr, std::memory_order_relaxed);
    freeList_ = nullptr;
    int32_t n = 0;
    for (Buffer* b = all_; b; b = b->nextInAll, ++n) {
        b->nextFree = freeList_;
        freeList_ = b;
    }
    free_.store(n, std::memory_order_relaxed);
}

int32_t RealtimeBufferCache::refill() {
    if (pending_.load(std::memory_order_acquire) || size_ <= 0) return 0;
    const int32_t reserve = reserve_.load(std::memory_order_relaxed);
    // For example, a reserve of 9 with 8 allocated makes one buffer. A failed allocation stops the
    // loop but keeps the buffers already made.
    const int32_t missing = reserve - allocated_.load(std::memory_order_relaxed);
    if (missing <= 0) return 0;
    Buffer* chain = nullptr;
    int32_t made = 0;
    for (; made < missing; ++made) {
        auto* b = new (std::nothrow) Buffer{nullptr, nullptr, nullptr, size_};
        if (!b) break;
        b->data = new (std::nothrow) float[static_cast<size_t>(size_)]();
        if (!b->data) {
            delete b;
            break;
        }
        b->nextInAll = all_;
        all_ = b;
        b->nextFree = chain;
        chain = b;
    }
    if (made == 0) return 0;
    allocated_.fetch_add(made, std::memory_order_relaxed);
    free_.fetch_add(made, std::memory_order_relaxed);
    vyDebugPrintf(1, "RealtimeBufferCache assigned %d new buffers", made);
    // The counters are raised before the release store, so an audio thread that adopts the chain
    // sees them counted.
    pending_.store(chain, std::memory_order_release);
    return made;
}

RealtimeBufferCache::Buffer* RealtimeBufferCache::take() {
    // The reserve grows by one on each take that finds fewer than 8 free, up to 1024, and the next
    // refill allocates the difference.
    if (free_.load(std::memory_order_relaxed) < kLowWater && reserve_.load(std::memory_order_relaxed) < kMaxReserve)
        reserve_.fetch_add(1, std::memory_order_relaxed);
    if (!freeList_ && pending_.load(std::memory_order_relaxed))
        freeList_ = pending_.exchange(nullptr, std::memory_order_acquire);
    Buffer* b = freeList_;
    if (!b) return nullptr;
    freeList_ = b->nextFree;
    b->nextFree = nullptr;
    free_.fetch_sub(1, std::memory_order_relaxed);
    return b;
}

void RealtimeBufferCache::give(Buffer* buffer) {
    // A null buffer is ignored.
    if (!buffer) return;
    buffer->nextFree = freeList_;
    freeList_ = buffer;
    free_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace Rux::Vy

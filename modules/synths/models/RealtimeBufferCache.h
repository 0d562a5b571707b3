#pragma once
// A pool of equal-size float buffers for the audio thread: it takes buffers
// from and gives them back to its free list without allocating; new buffers
// are allocated only by refill, off the audio thread, and handed over as a
// pending chain that the audio thread adopts once its free list is empty.
// Whenever a take leaves fewer than 8 buffers free, the reserve grows by one,
// so that the next refill allocates one more.
//
// Threads: configure and the destructor run while no audio thread uses the
// cache; refill on the control (idle) thread; take and give on the audio
// thread. The counters are atomics; the pending chain is published with a
// release store and adopted with an acquire exchange, and each side walks
// only its own list.

#include <atomic>
#include <cstdint>

namespace Rux::Vy {

class RealtimeBufferCache {
public:
    struct Buffer {
        Buffer* nextInAll;
        Buffer* nextFree;
        float* data;
        int32_t size;
    };
    static constexpr int32_t kLowWater = 8;
    // The reserve stops growing here (one buffer per pool voice).
    static constexpr int32_t kMaxReserve = 1024;

    RealtimeBufferCache() = default;
    virtual ~RealtimeBufferCache();
    RealtimeBufferCache(const RealtimeBufferCache&) = delete;
    RealtimeBufferCache& operator=(const RealtimeBufferCache&) = delete;

    // A new buffer size frees every buffer; then the reserve is set, the cache
    // topped up and every buffer made free.
    void configure(int32_t size, int32_t reserve);
    // Allocates the missing buffers (reserve - allocated) as the pending chain;
    // nothing while a chain is pending, the size is 0 or nothing is missing.
    // Returns the number of new buffers.
    int32_t refill();

    // Audio thread: a free buffer or null.
    Buffer* take();
    void give(Buffer* buffer);

    int32_t bufferSize() const { return size_; }
    int32_t allocatedCount() const { return allocated_.load(std::memory_order_relaxed); }
    int32_t freeCount() const { return free_.load(std::memory_order_relaxed); }
    int32_t reserve() const { return reserve_.load(std::memory_order_relaxed); }
    bool chainPending() const { return pending_.load(std::memory_order_acquire) != nullptr; }

private:
    void freeAll();

    int32_t size_ = 0;
    std::atomic<int32_t> allocated_{0};
    std::atomic<int32_t> free_{0};
    std::atomic<int32_t> reserve_{0};
    Buffer* all_ = nullptr;                // control side
    std::atomic<Buffer*> pending_{nullptr};  // control side fills, audio side adopts
    Buffer* freeList_ = nullptr;           // audio side
};

} // namespace Rux::Vy

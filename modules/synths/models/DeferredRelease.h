#pragma once
// Deferred release of data the audio thread may still be reading (content
// items, curves): the control thread retires a replaced object with the
// generation of its replacement; the audio thread acknowledges, at the start
// of each block, the newest generation it has seen together with the objects
// it still holds across blocks; the control thread frees a retired object
// once its generation is acknowledged and the audio thread no longer holds
// it.
//
// Audio thread, per block:
//   const uint32_t g = release.published();  // first
//   ... load the current pointers, keep the ones held across blocks ...
//   release.hold(0, heldA); release.hold(1, heldB);
//   release.acknowledge(g);
// Control thread: retire(old, freeFunction) after publishing the new
// pointer; collect() from idle and setData; releaseAll() in the destructor.

#include <atomic>
#include <cstdint>
#include <vector>

namespace Rux::Vy {

class DeferredRelease {
public:
    using Releaser = void (*)(void*);
    static constexpr int32_t kHeldSlots = 2;

    DeferredRelease() = default;
    ~DeferredRelease() { releaseAll(); }
    DeferredRelease(const DeferredRelease&) = delete;
    DeferredRelease& operator=(const DeferredRelease&) = delete;

    // Control thread.
    void retire(void* object, Releaser releaser) {
        if (!object) return;
        const uint32_t generation = published_.load(std::memory_order_relaxed) + 1;
        entries_.push_back({object, releaser, generation});
        published_.store(generation, std::memory_order_release);
    }
    void collect() {
        const uint32_t seen = seen_.load(std::memory_order_acquire);
        const void* held[kHeldSlots];
        for (int32_t i = 0; i < kHeldSlots; ++i) held[i] = held_[i].load(std::memory_order_relaxed);
        size_t kept = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            Entry& e = entries_[i];
            bool inUse = static_cast<int32_t>(seen - e.generation) < 0;
            for (int32_t k = 0; k < kHeldSlots && !inUse; ++k) inUse = held[k] == e.object;
            if (inUse)
                entries_[kept++] = e;
            else
                e.releaser(e.object);
        }
        entries_.resize(kept);
    }
    // Frees every retired object: only when the audio thread is gone.
    void releaseAll() {
        for (Entry& e : entries_) e.releaser(e.object);
        entries_.clear();
    }
    size_t pending() const { return entries_.size(); }

    // Audio thread.
    uint32_t published() const { return published_.load(std::memory_order_acquire); }
    void hold(int32_t slot, const void* object) { held_[slot].store(object, std::memory_order_relaxed); }
    void acknowledge(uint32_t generation) { seen_.store(generation, std::memory_order_release); }

private:
    struct Entry {
        void* object;
        Releaser releaser;
        uint32_t generation;
    };
    std::vector<Entry> entries_;
    std::atomic<uint32_t> published_{0};
    std::atomic<uint32_t> seen_{0};
    std::atomic<const void*> held_[kHeldSlots] = {};
};

} // namespace Rux::Vy

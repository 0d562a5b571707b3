#pragma once
// The patch's queue of MIDI messages written by the control side (a GUI
// keyboard, the mute switch, automation) and played by the audio thread at the
// start of the next block.
//
// A bounded multi-producer, single-consumer ring of 32 four-byte entries
// (status, data 1, data 2, one unused byte). Each slot carries a sequence
// number, so producers on several threads claim slots with a compare-and-swap
// on the write position and publish an entry by storing its sequence number;
// the consumer never waits and takes no lock. A message pushed while the ring
// is full is dropped (push returns false).

#include <atomic>
#include <cstdint>

namespace Rux::Vy {

class PatchMidiRing {
public:
    static constexpr uint32_t kSize = 32;  // entries; every one of them can hold a message

    PatchMidiRing() {
        for (uint32_t i = 0; i < kSize; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    PatchMidiRing(const PatchMidiRing&) = delete;
    PatchMidiRing& operator=(const PatchMidiRing&) = delete;

    // Any thread. Queues the three bytes of message; false (and nothing
    // queued) when the ring is full.
    bool push(const uint8_t* message) {
        uint32_t position = writePosition_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position % kSize];
            const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
            const int32_t difference = static_cast<int32_t>(sequence - position);
            if (difference == 0) {
                if (writePosition_.compare_exchange_weak(position, position + 1,
                                                         std::memory_order_relaxed)) {
                    slot.bytes[0] = message[0];
                    slot.bytes[1] = message[1];
                    slot.bytes[2] = message[2];
                    slot.bytes[3] = 0;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
                // position was reloaded by the failed exchange
            } else if (difference < 0) {
                return false;  // the consumer has not freed this slot yet: full
            } else {
                position = writePosition_.load(std::memory_order_relaxed);
            }
        }
    }

    // Consumer only (the audio thread). Copies the oldest complete entry into
    // entry (4 bytes) and frees its slot; false when nothing is ready. An
    // entry whose producer is still writing it ends the read; it is taken by
    // a later call.
    bool pop(uint8_t* entry) {
        Slot& slot = slots_[readPosition_ % kSize];
        const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (static_cast<int32_t>(sequence - (readPosition_ + 1)) != 0) return false;
        entry[0] = slot.bytes[0];
        entry[1] = slot.bytes[1];
        entry[2] = slot.bytes[2];
        entry[3] = slot.bytes[3];
        slot.sequence.store(readPosition_ + kSize, std::memory_order_release);
        ++readPosition_;
        return true;
    }

    // Consumer only: drops every waiting message (the patch's prepare).
    void clear() {
        uint8_t entry[4];
        while (pop(entry)) {
        }
    }

    // A snapshot for tests and diagnostics; exact only while nobody pushes.
    uint32_t waiting() const {
        return writePosition_.load(std::memory_order_acquire) - readPosition_;
    }

private:
    struct Slot {
        std::atomic<uint32_t> sequence;
        uint8_t bytes[4];
    };

    Slot slots_[kSize];
    alignas(64) std::atomic<uint32_t> writePosition_{0};
    alignas(64) uint32_t readPosition_ = 0;
};

} // namespace Rux::Vy

#pragma once
// Hand-over tools between the control side (parameters, setData, editors,
// GUI) and the audio thread of the MIDI modules. None of them takes a lock or
// allocates on the audio thread.
//
// - ControlRequestRing<Request, N>: a bounded multi-producer, single-consumer
//   ring of small fixed records. Any thread pushes a request; the audio
//   thread drains the ring at the start of its block. A push into a full ring
//   is refused (false). Built like the patch's MIDI ring (VyPatchMidiRing.h):
//   every slot carries a sequence number, producers claim slots with a
//   compare-and-swap on the write position.
// - PublishedRecord<T>: a record that several fields make up (a scale table,
//   a monitor text). The control side edits a copy and publishes it; the
//   audio thread takes the newest copy at the start of its block and keeps
//   reading it until the next block; the control side frees the copies the
//   audio thread has let go, as the patch's part chain does.
// - AudioDebugRing: a fixed single-producer, single-consumer ring of text
//   lines written on the audio thread and printed by the module's idle
//   through vyDebugPrintf at its level (128 unless given).

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace Rux::Vy {

template <class Request, uint32_t N>
class ControlRequestRing {
    static_assert(std::is_trivially_copyable_v<Request>, "requests are copied as bytes");
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the capacity is a power of two");

public:
    static constexpr uint32_t kCapacity = N;

    ControlRequestRing() {
        for (uint32_t i = 0; i < N; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
    ControlRequestRing(const ControlRequestRing&) = delete;
    ControlRequestRing& operator=(const ControlRequestRing&) = delete;

    // Any thread. False (nothing queued) when the ring is full.
    bool push(const Request& request) {
        uint32_t position = writePosition_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position % N];
            const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
            const int32_t difference = static_cast<int32_t>(sequence - position);
            if (difference == 0) {
                if (writePosition_.compare_exchange_weak(position, position + 1,
                                                         std::memory_order_relaxed)) {
                    slot.request = request;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = writePosition_.load(std::memory_order_relaxed);
            }
        }
    }

    // Consumer only (the audio thread): takes the oldest complete request;
    // false when none is ready.
    bool pop(Request& out) {
        Slot& slot = slots_[readPosition_ % N];
        const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (static_cast<int32_t>(sequence - (readPosition_ + 1)) != 0) return false;
        out = slot.request;
        slot.sequence.store(readPosition_ + N, std::memory_order_release);
        ++readPosition_;
        return true;
    }

    // Consumer only: hands every ready request to f in order; returns how many.
    template <class F>
    int drain(F&& f) {
        Request r;
        int n = 0;
        while (pop(r)) {
            f(r);
            ++n;
        }
        return n;
    }

private:
    struct Slot {
        std::atomic<uint32_t> sequence;
        Request request;
    };

    Slot slots_[N];
    alignas(64) std::atomic<uint32_t> writePosition_{0};
    alignas(64) uint32_t readPosition_ = 0;
};

template <class T>
class PublishedRecord {
public:
    // The audio thread starts with a copy of initial.
    explicit PublishedRecord(const T& initial = T()) : latest_(initial) {
        current_ = new Node{initial, nullptr};
    }
    ~PublishedRecord() {
        freeList(pending_.exchange(nullptr, std::memory_order_acq_rel));
        freeList(retired_.exchange(nullptr, std::memory_order_acq_rel));
        delete current_;
    }
    PublishedRecord(const PublishedRecord&) = delete;
    PublishedRecord& operator=(const PublishedRecord&) = delete;

    // Control side: a copy of the newest published record, to edit.
    T copyLatest() const {
        std::lock_guard<std::mutex> lock(controlMutex_);
        return latest_;
    }

    // Control side: makes value the newest record. A copy the audio thread
    // never took is freed at once; copies it let go are freed here too.
    void publish(const T& value) {
        auto* node = new Node{value, nullptr};
        std::lock_guard<std::mutex> lock(controlMutex_);
        latest_ = value;
        Node* untaken = pending_.exchange(node, std::memory_order_acq_rel);
        delete untaken;
        freeList(retired_.exchange(nullptr, std::memory_order_acquire));
    }

    // Control side: publishes a record that fill writes in place, for records
    // too large to build on the stack (fill gets a value-initialised T).
    template <class F>
    void publishInPlace(F&& fill) {
        auto* node = new Node{T(), nullptr};
        fill(node->value);
        std::lock_guard<std::mutex> lock(controlMutex_);
        latest_ = node->value;
        Node* untaken = pending_.exchange(node, std::memory_order_acq_rel);
        delete untaken;
        freeList(retired_.exchange(nullptr, std::memory_order_acquire));
    }

    // Control side: an edit of the newest record, published.
    template <class F>
    void edit(F&& f) {
        T copy = copyLatest();
        f(copy);
        publish(copy);
    }

    // Control side (idle): frees the copies the audio thread has let go.
    void collect() {
        std::lock_guard<std::mutex> lock(controlMutex_);
        freeList(retired_.exchange(nullptr, std::memory_order_acquire));
    }

    // Audio thread, at block start: takes the newest published copy, if any.
    // The reference stays valid until the next call of acquire.
    const T& acquire() {
        if (Node* taken = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
            Node* replaced = current_;
            current_ = taken;
            Node* head = retired_.load(std::memory_order_relaxed);
            do {
                replaced->next = head;
            } while (!retired_.compare_exchange_weak(head, replaced, std::memory_order_release,
                                                     std::memory_order_relaxed));
        }
        return current_->value;
    }

    // Audio thread: the copy taken by the last acquire.
    const T& current() const { return current_->value; }

private:
    struct Node {
        T value;
        Node* next;
    };
    static void freeList(Node* list) {
        while (list) {
            Node* next = list->next;
            delete list;
            list = next;
        }
    }

    Node* current_ = nullptr;               // audio thread
    std::atomic<Node*> pending_{nullptr};   // newest published, not yet taken
    std::atomic<Node*> retired_{nullptr};   // let go by the audio thread
    mutable std::mutex controlMutex_;       // control side only
    T latest_;                              // control side, under controlMutex_
};

class AudioDebugRing {
public:
    static constexpr uint32_t kLines = 16;
    static constexpr uint32_t kLineBytes = 120;

    // Lines are printed at debug level `level` (128 by default; 0 for a
    // module's own display line, which is printed whatever the mask).
    explicit AudioDebugRing(int level = 128) : level_(level) {}

    // Audio thread. Formats into a free line (nothing is formatted while the
    // debug mask lacks a level other than 0); a line that finds the ring full is counted
    // as dropped. Use plain numeric and text conversions only.
    void post(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Control side (idle): prints every waiting line at level 128, and a note
    // of the lines dropped since the last drain. Returns the lines printed.
    int drain();

    // Lines dropped because the ring was full (since construction).
    uint32_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

private:
    char lines_[kLines][kLineBytes] = {};
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
    std::atomic<uint32_t> dropped_{0};
    uint32_t droppedReported_ = 0;
    int level_ = 128;
};

} // namespace Rux::Vy

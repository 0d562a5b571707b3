#pragma once
// A drawn piecewise-linear curve over a sample (the stretching players keep
// two) and the per-voice cursor that reads it.
//
// A point array is a sequence of pairs {int32 frame, float value}: pair 0
// holds the pair count in its frame field and the value at frame 0; pairs
// 1 .. count-1 hold ascending frames. The curve holds the first value before
// frame 0 and the last value after the last frame.
//
// Threads: setData and reset run on the engine's control thread while voices
// read through cursors on the audio thread, without a lock. A replaced array
// is kept as the previous one until the next replacement and then retired:
// it is freed only once no cursor can still be reading it, through the
// release queue given by setReleaseQueue (emptied by the engine's
// housekeeping, content::upkeep) or, without one, directly by the control
// side. The queue is not thread-safe, so setData and reset must run on the
// thread that empties it.

#include <atomic>
#include <cstdint>
#include <vector>

namespace Rux::Vy {

class ContentReleaseQueue;

struct BreakpointPair {
    int32_t frame;
    float value;
};

class BreakpointEnvelope {
public:
    static constexpr int32_t kMaxBytes = 8000;

    // Starts as reset leaves it: default value 0.5, the single pair {1, 0.5}.
    BreakpointEnvelope();
    // Frees every array; no cursor may read the envelope any more.
    ~BreakpointEnvelope();
    BreakpointEnvelope(const BreakpointEnvelope&) = delete;
    BreakpointEnvelope& operator=(const BreakpointEnvelope&) = delete;

    // Takes a point array of 8 .. 8000 bytes (a multiple of 8) in either byte
    // order; no bytes or length 0 give the single pair {1, default value}.
    // False (the curve unchanged) for a malformed block: a bad length, a pair
    // count that does not match the length in either byte order, or a value
    // that is not finite.
    bool setData(const void* bytes, int32_t length);
    // Default value 0.5 and the single pair {1, 0.5}.
    void reset();

    // Control side: retired arrays are handed to this queue (not owned;
    // without one they are freed directly).
    void setReleaseQueue(ContentReleaseQueue* queue) { releaseQueue_ = queue; }
    // Control side: hands on the retired arrays no cursor can still read.
    // setData and reset do it too.
    void collectRetired();
    // Arrays retired but still waiting for readers to leave.
    size_t retiredCount() const { return retired_.size(); }

    // Holds off the freeing of every array while a reader looks at one taken
    // from readable(). Lock-free; allowed on the audio thread.
    class ReadGuard {
    public:
        explicit ReadGuard(const BreakpointEnvelope& envelope) : envelope_(envelope) {
            envelope_.readers_.fetch_add(1, std::memory_order_seq_cst);
        }
        ~ReadGuard() { envelope_.readers_.fetch_sub(1, std::memory_order_release); }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

    private:
        const BreakpointEnvelope& envelope_;
    };
    // The current point array (null only when the first one could not be
    // allocated). Use under a ReadGuard.
    const BreakpointPair* readable() const { return current.load(std::memory_order_seq_cst); }
    // The number of the edit that installed an array taken from readable().
    static uint32_t editOf(const BreakpointPair* array);

    std::atomic<BreakpointPair*> current{nullptr};
    BreakpointPair* previous = nullptr;
    float defaultValue = 0.5f;

private:
    // Makes array current; the old current becomes previous, the old
    // previous is retired.
    void install(BreakpointPair* array);
    // Point arrays sit behind an 8-byte header holding the edit number.
    BreakpointPair* allocateArray(int32_t pairs);
    static void freeArray(BreakpointPair* array);
    BreakpointPair* singlePair(float value);

    std::vector<BreakpointPair*> retired_;
    ContentReleaseQueue* releaseQueue_ = nullptr;
    mutable std::atomic<int32_t> readers_{0};
    uint32_t edits_ = 0;
};

// A voice's reader of an envelope. It remembers the segment it stands on, so
// that reading along increasing frames costs a comparison per call.
class BreakpointEnvelopeCursor {
public:
    explicit BreakpointEnvelopeCursor(const BreakpointEnvelope* envelope = nullptr) : envelope(envelope) {}

    // Reads another envelope (or none) from the start.
    void attach(const BreakpointEnvelope* newEnvelope);
    // The curve's value at frame x; 0.5 without an array to read.
    float valueAt(double x);

    const BreakpointEnvelope* envelope = nullptr;
    // A segment beyond every array: the first call searches from the end.
    int32_t segment = INT32_MAX;
    float slope = 0.0f;  // value per frame

private:
    uint32_t slopeEdit_ = 0;  // the edit of the array the slope belongs to
};

} // namespace Rux::Vy

#pragma once
// The per-pattern undo history of the pattern models, with time-based
// coalescing, and the browse history of a randomize series. Both keep whole
// pattern records as snapshots in 30 slots allocated on first use (zero
// filled) and reused. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace Rux::Vy {

// Wall-clock seconds; tests inject their own clock.
using WallClock = std::function<double()>;
double systemWallClockSeconds();

class UndoHistory {
public:
    static constexpr int32_t kCapacity = 30;

    explicit UndoHistory(int32_t recordSize, WallClock clock = systemWallClockSeconds);
    ~UndoHistory();
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    // Frees every snapshot and starts over.
    void clear();
    // Stores state as a new snapshot, or folds it into the newest one when it
    // belongs to the same group or comes less than 2 s after the newest was
    // appended. fresh marks a pre-edit snapshot (time stamp 0), after which
    // the next edit always appends. Nothing happens without a state, or when
    // the state equals the newest snapshot. After undo or redo the newest
    // snapshot is first replaced by the restored state.
    void push(const void* state, int32_t group, int32_t tag, bool fresh);
    // Copies the snapshot one step further back into destination; false
    // (nothing changes) when no older snapshot is held.
    bool undo(void* destination);
    // Copies the snapshot one step forward; false when none is ahead.
    bool redo(void* destination);
    // The snapshot buffer of a slot, allocated (zero filled) when empty.
    uint8_t* ensureSlot(int32_t slot);
    // Compares two records of this history's size.
    bool sameContent(const void* a, const void* b) const;

    bool canUndo() const { return count_ >= stepsBack_ + 2; }
    bool canRedo() const { return stepsBack_ > 0; }

    int32_t recordSize() const { return recordSize_; }
    int32_t count() const { return count_; }
    int32_t stepsBack() const { return stepsBack_; }
    int32_t writePosition() const { return writePosition_; }
    int32_t tagOf(int32_t slot) const { return tags_[slot % kCapacity]; }
    bool reloadPending() const { return reloadPending_; }

private:
    int32_t recordSize_;
    WallClock clock_;
    std::unique_ptr<uint8_t[]> slots_[kCapacity];
    std::unique_ptr<uint8_t[]> lastRestored_;
    bool reloadPending_ = false;
    int32_t tags_[kCapacity] = {};
    int32_t writePosition_ = 0;
    int32_t count_ = 0;
    int32_t lastGroup_ = -1;
    double lastTime_ = 0.0;
    int32_t stepsBack_ = 0;
};

class RandomizeHistory {
public:
    RandomizeHistory(int32_t capacity, int32_t recordSize);
    ~RandomizeHistory();
    RandomizeHistory(const RandomizeHistory&) = delete;
    RandomizeHistory& operator=(const RandomizeHistory&) = delete;

    // Starts a series when none runs (state, when given, becomes the series
    // start), then stores state as the newest entry and drops the entries
    // ahead. Returns the steps available back.
    int32_t push(const void* state);
    // Browses one entry back / forward into destination; false (nothing
    // changes) when the series is not started or no entry is there.
    bool back(void* destination);
    bool forward(void* destination);
    // Ends the series: the next push starts a new one.
    void reset() { started_ = false; }

    bool started() const { return started_; }
    int32_t backSteps() const { return backSteps_; }
    int32_t forwardSteps() const { return forwardSteps_; }
    const uint8_t* seriesStart() const { return seriesStart_.get(); }
    int32_t recordSize() const { return recordSize_; }

private:
    uint8_t* ensureSlot(int32_t slot);

    int32_t capacity_;
    int32_t recordSize_;
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> slots_;
    std::unique_ptr<uint8_t[]> seriesStart_;
    int32_t current_ = 0;
    int32_t next_ = 0;
    int32_t backSteps_ = -1;
    int32_t forwardSteps_ = 0;
    bool started_ = false;
};

} // namespace Rux::Vy

/*
 * Stores fixed-size byte snapshots for two histories, in slots allocated on first use. UndoHistory
 * writes snapshots into a 30-slot ring at writePosition_. It folds a push into the newest slot
 * when the push shares the newest's group or comes within 2 s of it, and it walks back from the
 * newest using stepsBack_. Undo and redo copy the restored state into lastRestored_, so that the
 * next push first writes it into the newest slot. RandomizeHistory keeps a series in a ring of
 * capacity_ slots: current_ and next_ mark the browsed and next write positions, and backSteps_
 * and forwardSteps_ are capped at capacity_ - 1.
 */
#include "modules/midi/editing/UndoHistory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Rux::Vy {

double systemWallClockSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {
// Positive modulo: wrap(-1, 30) is 29 and wrap(31, 30) is 1, so indices computed below zero still
// land in the ring.
int32_t wrap(int32_t slot, int32_t capacity) { return ((slot % capacity) + capacity) % capacity; }
} // namespace

// ---------------------------------------------------------------------------
// UndoHistory

UndoHistory::UndoHistory(int32_t recordSize, WallClock clock)
    : recordSize_(std::max(recordSize, 0)), clock_(std::move(clock)) {
    // A null clock falls back to the system clock, so push can always call clock_.
    if (!clock_) clock_ = systemWallClockSeconds;
    lastRestored_ = std::make_unique<uint8_t[]>(static_cast<size_t>(recordSize_) + 1);
}

UndoHistory::~UndoHistory() = default;

void UndoHistory::clear() {
    // Frees the snapshot buffers; lastRestored_ keeps its buffer, but with reloadPending_ false
    // push ignores it.
    for (auto& slot : slots_) slot.reset();
    std::fill(std::begin(tags_), std::end(tags_), 0);
    lastGroup_ = -1;
    writePosition_ = 0;
    count_ = 0;
    lastTime_ = 0.0;
    stepsBack_ = 0;
    reloadPending_ = false;
}

uint8_t* UndoHistory::ensureSlot(int32_t slot) {
    auto& buffer = slots_[wrap(slot, kCapacity)];
    // An array from make_unique is value-initialized, so a new slot reads as zeros.
    if (!buffer) buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(recordSize_) + 1);
    return buffer.get();
}

bool UndoHistory::sameContent(const void* a, const void* b) const {
    return std::memcmp(a, b, static_cast<size_t>(recordSize_)) == 0;
}

void UndoHistory::push(const void* state, int32_t group, int32_t tag, bool fresh) {
    if (!state) return;
    // This is the newest snapshot's slot; with writePosition_ 0 it is slot 29.
    const int32_t newest = wrap(writePosition_ - 1, kCapacity);
    // After undo or redo the newest snapshot is overwritten by the last restored state; if it
    // already equals that state, this push returns without storing state.
    if (reloadPending_) {
        reloadPending_ = false;
        uint8_t* slot = ensureSlot(newest);
        if (sameContent(lastRestored_.get(), slot)) return;
        std::memcpy(slot, lastRestored_.get(), static_cast<size_t>(recordSize_));
    }
    // Any push that gets here ends redo, even one that stores nothing below.
    stepsBack_ = 0;
    if (count_ > 0 && sameContent(state, ensureSlot(newest))) return;

    // Time counts in whole seconds: if the newest was appended at 100 s, a push at 101.9 s floors
    // to 101 and folds, while one at 102.0 s appends.
    const double now = std::floor(clock_());
    // A different group appends only after the gap or after a fresh push (lastTime_ 0); a push of
    // the same group always folds. Once 30 snapshots are held, appending overwrites the oldest.
    if (count_ == 0 || (group != lastGroup_ && (now >= lastTime_ + 2.0 || lastTime_ <= 0.0))) {
        lastTime_ = fresh ? 0.0 : now;
        lastGroup_ = group;
        tags_[writePosition_] = tag;
        std::memcpy(ensureSlot(writePosition_), state, static_cast<size_t>(recordSize_));
        writePosition_ = (writePosition_ + 1) % kCapacity;
        count_ = std::min(count_ + 1, kCapacity);
    } else {
        tags_[newest] = tag;
        std::memcpy(ensureSlot(newest), state, static_cast<size_t>(recordSize_));
    }
}

bool UndoHistory::undo(void* destination) {
    // The oldest snapshot held is as far back as undo goes.
    if (stepsBack_ + 1 >= count_) return false;
    const uint8_t* slot = ensureSlot(writePosition_ - stepsBack_ - 2);
    ++stepsBack_;
    if (destination) std::memcpy(destination, slot, static_cast<size_t>(recordSize_));
    std::memcpy(lastRestored_.get(), slot, static_cast<size_t>(recordSize_));
    reloadPending_ = true;
    return true;
}

bool UndoHistory::redo(void* destination) {
    if (stepsBack_ <= 0) return false;
    // With stepsBack_ 1 this reads writePosition_ - 1, the newest snapshot.
    const uint8_t* slot = ensureSlot(writePosition_ - stepsBack_);
    --stepsBack_;
    if (destination) std::memcpy(destination, slot, static_cast<size_t>(recordSize_));
    std::memcpy(lastRestored_.get(), slot, static_cast<size_t>(recordSize_));
    reloadPending_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// RandomizeHistory

RandomizeHistory::RandomizeHistory(int32_t capacity, int32_t recordSize)
    : capacity_(std::max(capacity, 1)), recordSize_(std::max(recordSize, 0)) {
    // Entry buffers start null and are allocated on first write; back and forward refuse a null
    // slot.
    slots_ = std::make_unique<std::unique_ptr<uint8_t[]>[]>(static_cast<size_t>(capacity_));
    seriesStart_ = std::make_unique<uint8_t[]>(static_cast<size_t>(recordSize_) + 1);
}

RandomizeHistory::~RandomizeHistory() = default;

uint8_t* RandomizeHistory::ensureSlot(int32_t slot) {
    auto& buffer = slots_[static_cast<size_t>(wrap(slot, capacity_))];
    if (!buffer) buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(recordSize_) + 1);
    return buffer.get();
}

int32_t RandomizeHistory::push(const void* state) {
    // The first push of a series rewinds to slot 0 and sets backSteps_ to -1, so it ends with 0
    // steps back. A null state leaves the series unstarted, so the next push rewinds again.
    if (!started_) {
        current_ = next_ = 0;
        backSteps_ = -1;
        forwardSteps_ = 0;
        if (state) {
            started_ = true;
            std::memcpy(seriesStart_.get(), state, static_cast<size_t>(recordSize_));
        }
    }
    const int32_t slot = next_;
    // A null state still advances the positions, leaving that slot's old contents or zeros.
    if (state) std::memcpy(ensureSlot(slot), state, static_cast<size_t>(recordSize_));
    ++backSteps_;
    current_ = slot;
    forwardSteps_ = 0;
    next_ = (slot + 1) % capacity_;
    // capacity - 1 entries lie behind the newest one: one step further would
    // land on the newest entry again.
    backSteps_ = std::min(capacity_ - 1, backSteps_);
    return backSteps_;
}

bool RandomizeHistory::back(void* destination) {
    if (!started_ || backSteps_ <= 0) return false;
    // Moves to the previous slot around the ring; with capacity 30 and current_ 0 that is slot 29.
    const int32_t slot = wrap(current_ - 1, capacity_);
    const auto& buffer = slots_[static_cast<size_t>(slot)];
    if (!buffer) return false;
    if (destination) std::memcpy(destination, buffer.get(), static_cast<size_t>(recordSize_));
    current_ = slot;
    // next_ follows current_, so a push after browsing back overwrites the entries ahead.
    next_ = (slot + 1) % capacity_;
    forwardSteps_ = std::min(capacity_ - 1, forwardSteps_ + 1);
    backSteps_ = std::max(0, backSteps_ - 1);
    return true;
}

bool RandomizeHistory::forward(void* destination) {
    if (!started_ || forwardSteps_ <= 0) return false;
    const int32_t slot = wrap(current_ + 1, capacity_);
    const auto& buffer = slots_[static_cast<size_t>(slot)];
    if (!buffer) return false;
    if (destination) std::memcpy(destination, buffer.get(), static_cast<size_t>(recordSize_));
    current_ = slot;
    next_ = (slot + 1) % capacity_;
    backSteps_ = std::min(capacity_ - 1, backSteps_ + 1);
    forwardSteps_ = std::max(0, forwardSteps_ - 1);
    return true;
}

} // namespace Rux::Vy

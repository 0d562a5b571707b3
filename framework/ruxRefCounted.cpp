/*
 * The counted object and each weak holder own one hold on a shared control block, and whoever
 * drops the last hold frees it. Destroying the object clears alive and owner before dropping its
 * own hold, so weak holders read null from then on.
 */
#include "framework/ruxRefCounted.h"

namespace rux {

namespace {

// Frees the block only when the hold being dropped was the last one; a null block is ignored.
void dropHold(RefControlBlock* block) {
    if (block != nullptr && block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

} // namespace

refcounted::refcounted() : block_(new RefControlBlock) { block_->owner.store(this); }

// The source's count and block are not shared: the copy gets its own block, and its count starts
// at 0.
refcounted::refcounted(const refcounted&) : Irefcounted(), block_(new RefControlBlock) {
    block_->owner.store(this);
}

refcounted::~refcounted() {
    int32_t expected = 1;
    block_->alive.compare_exchange_strong(expected, 0);
    block_->owner.store(nullptr);
    dropHold(block_);
}

int refcounted::addRef() { return refCount_.fetch_add(1, std::memory_order_relaxed); }

int refcounted::release() {
    const int previous = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (previous == 1) delete this;
    return previous;
}

refcounted_weak::refcounted_weak(refcounted* object) {
    if (object != nullptr) {
        block_ = object->block_;
        block_->holders.fetch_add(1, std::memory_order_relaxed);
    }
}

refcounted_weak::refcounted_weak(const refcounted_weak& other) : block_(other.block_) {
    if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

refcounted_weak& refcounted_weak::operator=(const refcounted_weak& other) {
    // Assigning a holder of the same block changes nothing; otherwise the new hold is taken before
    // the old one is dropped.
    if (block_ != other.block_) {
        if (other.block_ != nullptr) other.block_->holders.fetch_add(1, std::memory_order_relaxed);
        drop();
        block_ = other.block_;
    }
    return *this;
}

refcounted_weak::~refcounted_weak() { drop(); }

bool refcounted_weak::isAlive() const { return block_ != nullptr && block_->alive.load() == 1; }

refcounted* refcounted_weak::get() const { return isAlive() ? block_->owner.load() : nullptr; }

void refcounted_weak::drop() {
    dropHold(block_);
    block_ = nullptr;
}

} // namespace rux

#pragma once
// Intrusive reference counting with a separately allocated control block, so
// that a holder that keeps only the block can see whether the object still
// exists.

#include <atomic>
#include <cstdint>

namespace rux {

class Irefcounted {
public:
    virtual ~Irefcounted() = default;
    virtual int addRef() = 0;
    virtual int release() = 0;
};

class refcounted;

// Shared by the object and its weak holders; freed by whichever drops the
// last hold.
struct RefControlBlock {
    std::atomic<int32_t> holders{1};  // the object's own hold counts as one
    std::atomic<int32_t> alive{1};    // 1 while the object lives
    std::atomic<refcounted*> owner{nullptr};
};

class refcounted : public virtual Irefcounted {
public:
    refcounted();
    // A copy is a new object: fresh count and control block.
    refcounted(const refcounted&);
    // Count and control block belong to the object, not to its value.
    refcounted& operator=(const refcounted&) { return *this; }
    ~refcounted() override;

    // Both return the count before the change. A fresh object has count 0, so
    // its first holder calls addRef; release deletes the object when the
    // previous count was 1.
    int addRef() override;
    int release() override;

private:
    friend class refcounted_weak;
    std::atomic<int32_t> refCount_{0};
    RefControlBlock* block_;
};

// A holder that keeps only the control block. It does not keep the object
// alive; it only tells whether the object still exists.
class refcounted_weak {
public:
    refcounted_weak() = default;
    explicit refcounted_weak(refcounted* object);
    refcounted_weak(const refcounted_weak& other);
    refcounted_weak& operator=(const refcounted_weak& other);
    ~refcounted_weak();

    bool isAlive() const;
    // The object while it lives, else null. Not a guarantee against another
    // thread destroying it right after: take a reference through the object's
    // own holders for that.
    refcounted* get() const;

private:
    void drop();
    RefControlBlock* block_ = nullptr;
};

} // namespace rux

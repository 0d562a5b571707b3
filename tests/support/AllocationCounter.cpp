#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/Sanitizers.h"
#if RUX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Under the thread sanitizer a block's allocation is made to happen before
// its release: whoever frees a block got it from its maker somehow. Qt hands
// blocks between threads under locks the tool cannot see (its thread pool
// frees the tasks the GUI thread queued), which would otherwise read as the
// free racing with the allocation. Accesses to a block's contents from other
// threads are still checked.
#if RUX_THREAD_SANITIZER
void* madeBlock(void* p) {
    if (p) __tsan_release(p);
    return p;
}
void freeBlock(void* p) {
    if (p) __tsan_acquire(p);
    std::free(p);
}
#else
void* madeBlock(void* p) { return p; }
void freeBlock(void* p) { std::free(p); }
#endif

std::atomic<size_t> totalCount{0};
thread_local size_t threadCount = 0;

void* countedAlloc(std::size_t size) {
    ++threadCount;
    totalCount.fetch_add(1, std::memory_order_relaxed);
    return madeBlock(std::malloc(size == 0 ? 1 : size));
}

void* countedAlignedAlloc(std::size_t size, std::align_val_t align) {
    ++threadCount;
    totalCount.fetch_add(1, std::memory_order_relaxed);
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*)) a = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) return nullptr;
    return madeBlock(p);
}

} // namespace

namespace rux::test {
size_t threadAllocationCount() { return threadCount; }
size_t totalAllocationCount() { return totalCount.load(std::memory_order_relaxed); }
} // namespace rux::test

void* operator new(std::size_t size) {
    if (void* p = countedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void* operator new(std::size_t size, std::align_val_t al) {
    if (void* p = countedAlignedAlloc(size, al)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) {
    if (void* p = countedAlignedAlloc(size, al)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return countedAlignedAlloc(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return countedAlignedAlloc(size, al);
}

void operator delete(void* p) noexcept { freeBlock(p); }
void operator delete[](void* p) noexcept { freeBlock(p); }
void operator delete(void* p, std::size_t) noexcept { freeBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { freeBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { freeBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { freeBlock(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { freeBlock(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { freeBlock(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeBlock(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeBlock(p); }

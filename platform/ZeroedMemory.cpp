/*
 * Picks the source by size, calloc below kPageBlockBytes and anonymous mmap at or above it, and
 * frees by the same test.
 */
#include "platform/ZeroedMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace rux::platform {

void* allocateZeroed(size_t bytes) {
    // Zero becomes 1 here and in freeZeroed, so both take the same branch.
    if (bytes == 0) bytes = 1;
    if (bytes < kPageBlockBytes) return std::calloc(bytes, 1);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void freeZeroed(void* block, size_t bytes) {
    if (block == nullptr) return;
    if (bytes == 0) bytes = 1;
    if (bytes < kPageBlockBytes) {
        std::free(block);
        return;
    }
    munmap(block, bytes);
}

} // namespace rux::platform

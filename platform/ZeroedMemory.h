#pragma once
// Zeroed memory for large work buffers (delay lines, recordings). A block of
// at least kPageBlockBytes comes straight from the system as fresh zero
// pages, which cost nothing until written and stay out of the resident set
// until then; a smaller one comes from calloc. A buffer that an instance
// never uses (a delay that never sounds) thus costs it neither the time to
// clear it nor the memory.

#include <cstddef>

namespace rux::platform {

inline constexpr size_t kPageBlockBytes = size_t(256) * 1024;

// A zeroed block of bytes (at least 1), or null when there is no memory.
void* allocateZeroed(size_t bytes);
// Frees a block of allocateZeroed; bytes must be the size it was made with.
// Null does nothing.
void freeZeroed(void* block, size_t bytes);

} // namespace rux::platform

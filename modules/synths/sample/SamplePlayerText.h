#pragma once
// The sample players' handling of the texts they are given as data: content
// names and information texts, copied into blocks of their own.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Rux::Vy {

// A text of at most limit bytes from a block of size bytes: up to the first
// NUL inside the block.
inline int32_t samplePlayerTextLength(const void* data, int32_t size, int32_t limit) {
    if (!data || size <= 0) return 0;
    return static_cast<int32_t>(strnlen(static_cast<const char*>(data), static_cast<size_t>(std::min(size, limit))));
}

// Frees *text and stores a NUL-terminated copy of length bytes of source
// (std::malloc) or, for no source or length <= 0, null.
inline void samplePlayerReplaceText(char** text, const char* source, int32_t length) {
    std::free(*text);
    *text = nullptr;
    if (!source || length <= 0) return;
    *text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!*text) return;
    std::memcpy(*text, source, static_cast<size_t>(length));
    (*text)[length] = '\0';
}

} // namespace Rux::Vy

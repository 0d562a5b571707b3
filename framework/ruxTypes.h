#pragma once
// Small shared definitions of the framework.

#include <cstdint>

namespace rux {

// Four-character code with the first character in the most significant byte:
// fourCC("mute") == 0x6D757465.
constexpr int32_t fourCC(const char (&code)[5]) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[3])));
}

static_assert(fourCC("mute") == 0x6D757465);
static_assert(fourCC("solo") == 0x736F6C6F);

} // namespace rux

#pragma once
// The scratcher's built-in scratches: key, name and the position and fade
// curve texts. The table is written at build time by tools/scratchgen.

namespace Rux::Vy {

struct ScratcherBuiltIn {
    int key;
    const char* name;
    const char* position;
    const char* fade;
};

inline constexpr int kScratcherBuiltInCount = 3;
extern const ScratcherBuiltIn kScratcherBuiltIns[kScratcherBuiltInCount];

} // namespace Rux::Vy

#pragma once
#include <cstdint>

namespace rux::platform {

// Monotonic high-resolution counter and its ticks per second.
int64_t highResolutionCounter();
int64_t highResolutionFrequency();

} // namespace rux::platform

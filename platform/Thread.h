#pragma once
#include <cstdint>

namespace rux::platform {

// Identity of the calling thread, unique among the live threads of the process.
int32_t currentThreadId();

} // namespace rux::platform

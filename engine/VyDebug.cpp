#include "engine/VyDebug.h"

#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Rux::Vy {
namespace {
std::atomic<int> debugMask{0};
} // namespace

int vyDebugMask() { return debugMask.load(std::memory_order_relaxed); }

void setVyDebugMask(int mask) { debugMask.store(mask, std::memory_order_relaxed); }

void vyDebugPrintf(int level, const char* format, ...) {
    if (level != 0 && (level & vyDebugMask()) == 0) return;
    if (!format) return;
    // Both buffers live on the caller's stack, so concurrent callers never
    // share state; over-long messages are cut.
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    char line[1030];
    std::snprintf(line, sizeof(line), "[Vy] %s\n", message);
    rux::platform::debugOutput(line);
}

} // namespace Rux::Vy

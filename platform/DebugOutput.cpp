#include "platform/DebugOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace rux::platform {
namespace {

struct SinkRecord {
    DebugOutputSink sink;
    void* context;
};

// The sink is swapped as a whole record so a writer never sees a sink with
// another sink's context. Records are static storage: no allocation.
SinkRecord records[2];
std::atomic<int> current{-1};

void writeStandardError(const char* text) {
    // One write call per line keeps lines of different threads apart.
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = ::write(2, text, len);
        if (n < 0 && errno == EINTR) continue; // interrupted by a signal before writing
        if (n <= 0) break;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

} // namespace

void debugOutput(const char* text) {
    if (!text) return;
    int slot = current.load(std::memory_order_acquire);
    if (slot >= 0 && records[slot].sink) {
        records[slot].sink(text, records[slot].context);
        return;
    }
    writeStandardError(text);
}

DebugOutputSink setDebugOutputSink(DebugOutputSink sink, void* context, void** previousContext) {
    int old = current.load(std::memory_order_acquire);
    DebugOutputSink previous = old >= 0 ? records[old].sink : nullptr;
    if (previousContext) *previousContext = old >= 0 ? records[old].context : nullptr;
    if (!sink) {
        current.store(-1, std::memory_order_release);
        return previous;
    }
    int next = old == 0 ? 1 : 0;
    records[next] = {sink, context};
    current.store(next, std::memory_order_release);
    return previous;
}

} // namespace rux::platform

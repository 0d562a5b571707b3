// libFuzzer target: breakpoint envelope point blocks from arbitrary bytes,
// read back through a cursor at frames spread over and around the curve.

#include "engine/VyContent.h"
#include "engine/analysis/BreakpointEnvelope.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rux::Vy::ContentReleaseQueue queue;
    Rux::Vy::BreakpointEnvelope envelope;
    envelope.setReleaseQueue(&queue);
    Rux::Vy::BreakpointEnvelopeCursor cursor(&envelope);
    const int32_t length = size > 1000000 ? 1000000 : static_cast<int32_t>(size);
    const bool accepted = envelope.setData(data, length);
    // A second block from the tail: the replaced array goes through the queue.
    if (size > 16) envelope.setData(data + 8, length - 8);
    const double frames[] = {0.0, 1.0, 1e3, -5.0, 1e9, 77.5, 3e5, -1e12, 42.0};
    for (double x : frames) {
        const float v = cursor.valueAt(x);
        if (accepted && !std::isfinite(v)) __builtin_trap();
    }
    queue.drain();
    return 0;
}

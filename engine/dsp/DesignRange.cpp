/*
 * Holds one process-wide atomic count of design requests at or beyond the Nyquist frequency, with
 * relaxed ordering since no other data is published with it.
 */
#include "engine/dsp/DesignRange.h"

#include <atomic>

namespace Rux::Vy {

namespace {
std::atomic<uint32_t> beyondNyquist{0};
} // namespace

void countDesignBeyondNyquist() { beyondNyquist.fetch_add(1, std::memory_order_relaxed); }

uint32_t designsBeyondNyquist() { return beyondNyquist.load(std::memory_order_relaxed); }

} // namespace Rux::Vy

/*
 * Carries text lines from the audio thread to the idle side without locks. post formats into the
 * slot at the write count and publishes it by advancing write_; drain prints the slots up to that
 * count at level_ and advances read_, so each slot has one writer at a time.
 */
#include "modules/midi/MidiThreadTools.h"

#include "engine/VyDebug.h"

namespace Rux::Vy {

void AudioDebugRing::post(const char* format, ...) {
    if (!format || (level_ != 0 && !(vyDebugMask() & level_))) return;
    const uint32_t w = write_.load(std::memory_order_relaxed);
    // The unsigned difference stays correct across counter wraparound; 16 unread lines means the
    // ring is full.
    if (w - read_.load(std::memory_order_acquire) >= kLines) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    char* line = lines_[w % kLines];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, kLineBytes, format, args);
    va_end(args);
    write_.store(w + 1, std::memory_order_release);
}

int AudioDebugRing::drain() {
    int printed = 0;
    uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t w = write_.load(std::memory_order_acquire);
    for (; r != w; ++r, ++printed) {
        vyDebugPrintf(level_, "%s", lines_[r % kLines]);
        // Advancing read_ after each line frees that slot as soon as it has been printed.
        read_.store(r + 1, std::memory_order_release);
    }
    const uint32_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != droppedReported_) {
        vyDebugPrintf(level_, "%u debug lines dropped", dropped - droppedReported_);
        droppedReported_ = dropped;
    }
    return printed;
}

} // namespace Rux::Vy

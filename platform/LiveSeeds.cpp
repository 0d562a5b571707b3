/*
 * Tracks held seeds in a multiset under one mutex, so loaded states may bring in duplicates and
 * each release removes just one copy.
 */
#include "platform/LiveSeeds.h"

#include "platform/Random.h"

namespace rux::platform {

uint32_t LiveSeeds::claim(uint32_t preferred) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t seed = preferred;
    while (held_.count(seed) != 0) seed = nextInstanceSeed();
    held_.insert(seed);
    return seed;
}

void LiveSeeds::replace(uint32_t held, uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(held);
    if (it != held_.end()) held_.erase(it);
    // The new seed is counted even when held was not.
    held_.insert(seed);
}

void LiveSeeds::release(uint32_t held) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(held);
    if (it != held_.end()) held_.erase(it);
}

size_t LiveSeeds::holders(uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.count(seed);
}

} // namespace rux::platform

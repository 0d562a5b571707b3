#include "platform/Random.h"

#include <atomic>

namespace rux::platform {

uint32_t nextInstanceSeed() {
    static std::atomic<uint32_t> counter{0};
    // splitmix32 of the instance's place in the process: distinct for every
    // instance, the same sequence in every run of a host.
    uint32_t z = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B9u + 0x7F4A7C15u;
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return z ^ (z >> 16);
}

} // namespace rux::platform

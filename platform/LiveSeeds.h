#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace rux::platform {

// The seeds that the live instances of one kind of owner hold, for owners
// whose seed is part of their saved state: a seed loaded from a state is
// taken as it is, and a fresh instance's seed is one that no live instance
// holds, so that a new instance never starts as another live one does,
// whatever seeds the states loaded so far brought along. Not for an audio
// thread (it locks and allocates).
class LiveSeeds {
public:
    // preferred, when no live instance holds it, else the next
    // nextInstanceSeed() that none holds; now held.
    uint32_t claim(uint32_t preferred);
    // One holder of held now holds seed instead.
    void replace(uint32_t held, uint32_t seed);
    // One holder of held is gone.
    void release(uint32_t held);
    // How many live instances hold seed.
    size_t holders(uint32_t seed);

private:
    std::mutex mutex_;
    std::multiset<uint32_t> held_;
};

} // namespace rux::platform

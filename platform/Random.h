#pragma once
#include <cstdint>

namespace rux::platform {

// The classic C library generator with results 0..32767. Each owner keeps its
// own state, so no lock is needed and sequences are reproducible per seed.
class Random {
public:
    static constexpr int kMax = 32767;

    explicit Random(uint32_t seed = 1) : state_(seed) {}

    void seed(uint32_t s) { state_ = s; }

    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

    // Moves on as if next() had been called count times.
    void skip(uint32_t count) {
        uint32_t a = 214013u, c = 2531011u, totalA = 1u, totalC = 0u;
        for (; count; count >>= 1) {
            if (count & 1u) {
                totalA *= a;
                totalC = totalC * a + c;
            }
            c *= a + 1u;
            a *= a;
        }
        state_ = state_ * totalA + totalC;
    }

    // A value in [0, 1].
    float nextUnit() { return static_cast<float>(next()) / static_cast<float>(kMax); }

private:
    uint32_t state_;
};

// A seed for one more instance of a generator's owner: each call in a process
// gives a different seed, and a process that makes its instances in the same
// order gets the same seeds (a reloaded project renders the same audio, two
// instances in one project never start alike).
uint32_t nextInstanceSeed();

} // namespace rux::platform

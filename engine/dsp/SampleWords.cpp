/*
 * Converts packed 24-bit integer samples to floats, either overwriting or adding, and reverses the
 * byte order of 32-bit words in place.
 */
#include "engine/dsp/SampleWords.h"

#include <cstring>

namespace Rux::Vy {
namespace {

constexpr float kInt24Scale = 1.1920929e-7f;  // 2^-23

float int24(uint32_t high, uint32_t middle, uint32_t low) {
    int32_t v = static_cast<int32_t>((high << 16) | (middle << 8) | low);
    // Sign-extends bit 23; scaled by 2^-23, 0x800000 gives -1.0 and 0x7FFFFF gives 1 - 2^-23.
    if (v & 0x800000) v -= 0x1000000;
    return static_cast<float>(v) * kInt24Scale;
}

} // namespace

void swapBytes32(void* words, int32_t count) {
    auto* p = static_cast<uint8_t*>(words);
    for (int32_t i = 0; p && i < count; ++i, p += 4) {
        uint32_t w;
        // memcpy lets the words sit at any alignment.
        std::memcpy(&w, p, 4);
        w = __builtin_bswap32(w);
        std::memcpy(p, &w, 4);
    }
}

void convertInt24LE(float* out, const uint8_t* packed, int32_t count) {
    if (!out || !packed) return;
    for (int32_t i = 0; i < count; ++i, packed += 3) out[i] = int24(packed[2], packed[1], packed[0]);
}

void accumulateInt24(float* out, const uint8_t* packed, int32_t count, bool bigEndian, int32_t stride) {
    if (!out || !packed) return;
    // out advances by stride floats per sample while packed stays contiguous, so each sum lands in
    // every stride-th float.
    for (int32_t i = 0; i < count; ++i, packed += 3, out += stride)
        *out += bigEndian ? int24(packed[0], packed[1], packed[2]) : int24(packed[2], packed[1], packed[0]);
}

} // namespace Rux::Vy

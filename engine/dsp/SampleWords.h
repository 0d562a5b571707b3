#pragma once
// Sample-word helpers of the sample readers and the breakpoint envelope.

#include <cstdint>

namespace Rux::Vy {

// Reverses the byte order of `count` consecutive 32-bit words in place.
void swapBytes32(void* words, int32_t count);

// `count` packed 3-byte little-endian two's-complement samples to floats
// (x 2^-23), written contiguously.
void convertInt24LE(float* out, const uint8_t* packed, int32_t count);

// Adds `count` packed 3-byte samples (big-endian when bigEndian is set), each
// x 2^-23, to out[0], out[stride], out[2 stride], ... : one channel of a
// 24-bit frame stream de-interleaved into a float channel.
void accumulateInt24(float* out, const uint8_t* packed, int32_t count, bool bigEndian, int32_t stride);

} // namespace Rux::Vy

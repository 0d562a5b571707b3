/*
 * Implements the 16-byte id helpers: a raw comparison of two ids, and an id value that can be
 * built from four 32-bit words or from raw bytes, tested for being all zero, copied out, and
 * converted to and from 32 hex digits.
 */
#include "sdk/vst3/VstTypes.h"

#include <cstring>

namespace Steinberg {

bool iidEqual(const void* a, const void* b) {
    // Either pointer being null compares unequal, even when both are null.
    if (!a || !b) return false;
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

FUID::FUID() { std::memset(bytes_, 0, sizeof(bytes_)); }

FUID::FUID(uint32 a, uint32 b, uint32 c, uint32 d) {
    const TUID bytes = RUX_VST_IID(a, b, c, d);
    std::memcpy(bytes_, bytes, sizeof(bytes_));
}

FUID FUID::fromTUID(const TUID bytes) {
    FUID id;
    // A null source leaves the id all zero.
    if (bytes) std::memcpy(id.bytes_, bytes, sizeof(id.bytes_));
    return id;
}

bool FUID::isValid() const {
    for (char c : bytes_)
        if (c != 0) return true;
    return false;
}

void FUID::toTUID(TUID out) const { std::memcpy(out, bytes_, sizeof(bytes_)); }

void FUID::toString(char out[33]) const {
    static const char digits[] = "0123456789abcdef";
    // Each byte gives its high nibble first, so byte 0x3A becomes "3a".
    for (int i = 0; i < 16; ++i) {
        const auto b = static_cast<unsigned char>(bytes_[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    out[32] = '\0';
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

bool FUID::fromString(const char* text) {
    // The length is checked first, so the loop never reads past the terminator.
    if (!text || std::strlen(text) != 32) return false;
    TUID bytes;
    for (int i = 0; i < 16; ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    // The bytes are copied in only after all 16 digit pairs have parsed.
    std::memcpy(bytes_, bytes, sizeof(bytes_));
    return true;
}

bool FUID::operator==(const FUID& other) const { return std::memcmp(bytes_, other.bytes_, sizeof(bytes_)) == 0; }

} // namespace Steinberg

#pragma once
// Basic types, result codes and 16-byte ids of the VST 3 binary interface
// (Linux x86_64, Itanium C++ ABI).

#include <cstddef>
#include <cstdint>

namespace Steinberg {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8_t;
using char8 = char;
using char16 = char16_t;
using tchar = char16_t;
using TChar = char16_t;
using FIDString = const char*;
using tresult = int32_t;
using TSize = int64_t;

// Result codes as Linux and macOS hosts expect them.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

using TUID = char[16];

// The 16 bytes of an id written as four 32-bit words: each word most
// significant byte first, so the bytes read as the 32 hex digits in order.
#define RUX_VST_IID_BYTE(w, s) static_cast<char>((static_cast<uint32_t>(w) >> (s)) & 0xFFu)
#define RUX_VST_IID_WORD(w) \
    RUX_VST_IID_BYTE(w, 24), RUX_VST_IID_BYTE(w, 16), RUX_VST_IID_BYTE(w, 8), RUX_VST_IID_BYTE(w, 0)
#define RUX_VST_IID(a, b, c, d) \
    { RUX_VST_IID_WORD(a), RUX_VST_IID_WORD(b), RUX_VST_IID_WORD(c), RUX_VST_IID_WORD(d) }

// Declares an interface's id as a class constant.
#define RUX_VST_INTERFACE_ID(a, b, c, d) static constexpr ::Steinberg::TUID iid = RUX_VST_IID(a, b, c, d)

bool iidEqual(const void* a, const void* b);

// A class or interface id as a value.
class FUID {
public:
    FUID();
    FUID(uint32 a, uint32 b, uint32 c, uint32 d);
    static FUID fromTUID(const TUID bytes);

    bool isValid() const; // not all zero
    void toTUID(TUID out) const;
    const char* data() const { return bytes_; }

    // 32 lower-case hex digits in byte order, plus the terminating zero.
    void toString(char out[33]) const;
    // Reads 32 hex digits in byte order; false (and the id unchanged) for
    // any other text.
    bool fromString(const char* text);

    bool operator==(const FUID& other) const;
    bool operator!=(const FUID& other) const { return !(*this == other); }

private:
    TUID bytes_;
};

} // namespace Steinberg

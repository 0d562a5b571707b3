#pragma once
// UTF-16 text helpers for the interface's char16 fields and the 8-bit fields
// of the class records. Every copy is cut to fit its field and ends with a
// terminating zero.

#include <string>
#include <string_view>

#include "sdk/vst3/VstTypes.h"

namespace Steinberg {

// Length in code units of a zero-terminated UTF-16 text (0 for null).
size_t strlen16(const char16* text);

// UTF-8 to UTF-16 and back; malformed bytes become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
std::string utf16ToUtf8(const char16* text); // null gives ""

// Copies into a field of destUnits code units (String128: 128).
void copyString16(char16* dest, int32 destUnits, std::u16string_view text);
void copyUtf8ToString16(char16* dest, int32 destUnits, std::string_view utf8);
// Copies into an 8-bit field of destBytes bytes, never cutting a UTF-8
// sequence in half.
void copyString8(char8* dest, int32 destBytes, std::string_view text);

} // namespace Steinberg

/*
 * Converts text between UTF-8 and UTF-16, and copies text into fixed-size fields that end with a
 * zero, cutting only at code-point boundaries.
 */
#include "sdk/vst3/VstStrings.h"

#include <algorithm>

namespace Steinberg {

size_t strlen16(const char16* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            // need is the length of the sequence, read from the lead byte: 0xC3 gives 2, 0xE2
            // gives 3 and 0xF0 gives 4. A stray continuation byte, or 0xF8 and above, gives 0,
            // which yields U+FFFD and consumes one byte.
            const size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            if (need && i + need <= text.size()) {
                // Keeps the lead byte's payload bits. For C3 A9: 0xC3 & 0x1F = 0x03, then (0x03 <<
                // 6) | 0x29 = 0xE9.
                char32_t value = c & (0x7F >> need);
                bool ok = true;
                for (size_t k = 1; k < need; ++k) {
                    const auto t = static_cast<unsigned char>(text[i + k]);
                    if ((t & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    value = (value << 6) | (t & 0x3F);
                }
                // Rejects overlong forms: C0 80 decodes to 0, which is below the minimum of 0x80,
                // so it becomes U+FFFD and only one byte is skipped. A sequence cut short by the
                // end of the text is handled the same way.
                static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
                if (ok && value >= minimum[need] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                    cp = value;
                    length = need;
                }
            }
        }
        // Splits the code point into a surrogate pair: U+1F600 - 0x10000 = 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16>(cp));
        }
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one is joined into one code point; any other
        // surrogate unit becomes U+FFFD, which is written as three bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string utf16ToUtf8(const char16* text) {
    if (!text) return {};
    return utf16ToUtf8(std::u16string_view(text, strlen16(text)));
}

void copyString16(char16* dest, int32 destUnits, std::u16string_view text) {
    if (!dest || destUnits <= 0) return;
    // With destUnits 128, at most 127 units are copied, which leaves room for the zero.
    size_t n = std::min(text.size(), static_cast<size_t>(destUnits - 1));
    // Don't leave the first half of a surrogate pair at the end.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::copy_n(text.data(), n, dest);
    dest[n] = 0;
}

void copyUtf8ToString16(char16* dest, int32 destUnits, std::string_view utf8) {
    copyString16(dest, destUnits, utf8ToUtf16(utf8));
}

void copyString8(char8* dest, int32 destBytes, std::string_view text) {
    if (!dest || destBytes <= 0) return;
    size_t n = std::min(text.size(), static_cast<size_t>(destBytes - 1));
    // When the text is cut, n backs up to a lead byte. With 4 bytes of room and the text "ab"
    // followed by C3 A9, n is 3 and text[3] is a continuation byte, so n becomes 2 and only "ab"
    // is copied.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::copy_n(text.data(), n, dest);
    dest[n] = '\0';
}

} // namespace Steinberg

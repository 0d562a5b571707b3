#include "host/vst2/Vst2HostInfo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Steinberg::Vst {

namespace {

bool containsIgnoringCase(const char* text, const char* word) {
    const size_t n = std::strlen(word);
    for (const char* at = text; *at != 0; ++at) {
        if (strncasecmp(at, word, n) == 0) return true;
    }
    return false;
}

std::string trimmedVst2Text(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool isVst2Digit(char c) { return c >= '0' && c <= '9'; }

// The length of a leading decimal number ([+-]digits[.digits]), 0 when the
// text does not begin with one; decimals receives the digits after the point.
size_t vst2LeadingNumberLength(const std::string& text, int* decimals) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digitsAt = i;
    while (i < text.size() && isVst2Digit(text[i])) ++i;
    if (i == digitsAt) return 0;
    *decimals = 0;
    if (i + 1 < text.size() && text[i] == '.' && isVst2Digit(text[i + 1])) {
        ++i;
        while (i < text.size() && isVst2Digit(text[i])) {
            ++i;
            ++*decimals;
        }
    }
    return i;
}

// The text cut to at most `budget` bytes, never inside a UTF-8 sequence.
std::string cutVst2Text(const std::string& text, size_t budget) {
    size_t n = std::min(text.size(), budget);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

bool isVst2LowerVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

std::string fitVst2Words(std::string text, size_t budget) {
    // Words run together, each keeping its capital.
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') joined += text[i];
    }
    if (joined.size() <= budget) return joined;
    // A tail in brackets ("FromMidi(C-1)") goes whole.
    const size_t bracket = joined.find('(');
    if (bracket != std::string::npos && bracket > 0) joined.erase(bracket);
    // Lower-case vowels from the end, never a word's first letter.
    for (size_t i = joined.size(); joined.size() > budget && i-- > 1;) {
        const char before = joined[i - 1];
        if (isVst2LowerVowel(joined[i]) && std::isalpha(static_cast<unsigned char>(before)) != 0) joined.erase(i, 1);
    }
    return cutVst2Text(joined, budget);
}

} // namespace

std::string fitVst2ParameterText(const std::string& text, size_t bytes) {
    if (bytes == 0) return {};
    const size_t budget = bytes - 1;
    std::string t = trimmedVst2Text(text);
    if (t.size() <= budget) return t;
    int decimals = 0;
    const size_t numberLength = vst2LeadingNumberLength(t, &decimals);
    if (numberLength == 0) return fitVst2Words(t, budget);
    const double value = std::strtod(t.substr(0, numberLength).c_str(), nullptr);
    const bool plus = t[0] == '+';
    const std::string unit = trimmedVst2Text(t.substr(numberLength));
    auto number = [&](int places) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, plus ? "%+.*f" : "%.*f", places, value);
        return std::string(buffer);
    };
    // The unit right after the number, with as few as one decimal left.
    for (int places = decimals; places >= std::min(decimals, 1); --places) {
        const std::string candidate = number(places) + unit;
        if (candidate.size() <= budget) return candidate;
    }
    // The number alone (the unit is the smaller loss than a rounder number).
    for (int places = decimals; places >= 0; --places) {
        const std::string candidate = number(places);
        if (candidate.size() <= budget) return candidate;
    }
    // A number too long for the field in significant digits.
    for (int digits = static_cast<int>(budget); digits > 0; --digits) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (std::strlen(buffer) <= budget) return buffer;
    }
    return cutVst2Text(number(0), budget);
}

int32_t classifyVst2Host(const char* product) {
    const char* p = product != nullptr ? product : "";
    if (strcasecmp(p, "Qor") == 0 || strcasecmp(p, "Orvanel") == 0) return kVst2HostQor;
    if (strcasecmp(p, "KVD") == 0) return kVst2HostKvd;
    if (containsIgnoringCase(p, "cubase")) return kVst2HostCubase;
    if (std::strcmp(p, "WaveLab") == 0 || std::strcmp(p, "WaveLab Elements") == 0) return kVst2HostWaveLab;
    if (std::strcmp(p, "Symbiosis") == 0) return kVst2HostSymbiosis;
    return kVst2HostOther;
}

int32_t vst2VendorVersion(const char* text) {
    long major = 1, minor = 0, sub = 0, build = 0;
    if (text != nullptr) {
        long parts[4] = {0, 0, 0, 0};
        const int read = std::sscanf(text, "%ld.%ld.%ld.%ld", &parts[0], &parts[1], &parts[2], &parts[3]);
        if (read >= 1) major = parts[0];
        if (read >= 2) minor = parts[1];
        if (read >= 3) sub = parts[2];
        if (read >= 4) build = parts[3];
    }
    const uint32_t value = (static_cast<uint32_t>(major) << 24) | ((static_cast<uint32_t>(minor) & 0xFFu) << 16) |
                           ((static_cast<uint32_t>(sub) & 0xFFu) << 8) | (static_cast<uint32_t>(build) & 0xFFu);
    return static_cast<int32_t>(value);
}

int32_t vst2EffectVersion(const char* text) {
    if (text == nullptr) return 0;
    static constexpr int32_t weights[4] = {1000, 100, 10, 1};
    int32_t version = 0;
    const char* part = text;
    for (int i = 0; i < 4 && part != nullptr; ++i) {
        // The leading decimal number of the part, as a C conversion reads it;
        // an out-of-range number counts as too large.
        char* end = nullptr;
        const long number = std::strtol(part, &end, 10);
        if (number < 1000 && number > -1000) version += static_cast<int32_t>(number) * weights[i];
        const char* dot = std::strchr(part, '.');
        part = dot != nullptr ? dot + 1 : nullptr;
    }
    return version;
}

} // namespace Steinberg::Vst

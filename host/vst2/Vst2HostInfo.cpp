#include "host/vst2/Vst2HostInfo.h"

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

} // namespace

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

/*
 * Looks a parameter up by decimal index first and by a name folded to lower case without spaces
 * second.
 */
#include "host/client/InstrumentClient.h"

#include <cctype>
#include <cstdlib>

namespace rux::client {

int32_t findParameter(InstrumentClient& client, const std::string& name) {
    const int32_t count = client.parameterCount();
    char* end = nullptr;
    const long index = std::strtol(name.c_str(), &end, 10);
    // Only a string that strtol consumes entirely counts as an index: "7" gives 7 when in range,
    // an out-of-range number gives -1 without trying names, and "7a" goes on to name matching.
    if (!name.empty() && end != name.c_str() && *end == '\0') return index >= 0 && index < count ? int32_t(index) : -1;
    auto folded = [](const std::string& s) {
        std::string out;
        for (const char c : s) {
            if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return out;
    };
    const std::string wanted = folded(name);
    if (wanted.empty()) return -1;
    // The first folded match wins when names repeat.
    for (int32_t i = 0; i < count; ++i) {
        if (folded(client.parameterName(i)) == wanted) return i;
    }
    return -1;
}

} // namespace rux::client

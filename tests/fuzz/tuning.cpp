// libFuzzer target: Scala and ".tun" tunings from arbitrary text.

#include "engine/Tuning.h"

#include <cstddef>
#include <cstring>

namespace {

// A description with no zero byte anywhere in its buffer has no end for string reads, so it traps.
void check(const Rux::Vy::TuningTable& table) {
    if (std::memchr(table.description, 0, sizeof(table.description)) == nullptr) __builtin_trap();
    // The count may be 0 to 128 inclusive, and the reserved field must stay zero.
    if (table.count < 0 || table.count > 128 || table.reserved != 0) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    check(Rux::Vy::parseScalaTuning(text, static_cast<int>(size)));
    check(Rux::Vy::parseTunTuning(text, static_cast<int>(size)));
    return 0;
}

// Sized MIDI messages as hosts hand them to the engine (system-exclusive
// data events of any length): each message is read only from the bytes
// actually there. The input is a sequence of {length byte, bytes}; every
// message lies in a heap block of exactly its size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/VyInstance.h"
#include "framework/zpStreamInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zpStreamInfo info;
    static Rux::Vy::VyInstance* instance = new Rux::Vy::VyInstance(nullptr, &info);
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        std::unique_ptr<uint8_t[]> message(new uint8_t[length == 0 ? 1 : length]);
        if (length > 0) std::memcpy(message.get(), data + at, length);
        instance->processMidiMessage(length == 0 ? nullptr : message.get(), static_cast<int32_t>(length), 0, true);
        static_cast<ruxPlugin::IMIDIInterface*>(instance)->processMidiMessage(message.get(), static_cast<int32_t>(length),
                                                                              0, (at & 1) != 0);
        at += length;
    }
    instance->idle();
    return 0;
}

// libFuzzer target: encoded groove templates decoded in place.

#include "engine/dsp/GrooveTemplate.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exactly sized copy, so that ASan sees every read beyond the image.
    std::vector<uint8_t> image(data, data + size);
    const auto result = Rux::Vy::parseGrooveTemplate(image.data(), static_cast<int32_t>(image.size()));
    if (result != Rux::Vy::GrooveTemplateResult::Ok) {
        if (size > 0 && std::memcmp(image.data(), data, size) != 0) __builtin_trap();  // refused images stay untouched
        return 0;
    }
    Rux::Vy::GrooveTemplateHeader header;
    std::memcpy(&header, image.data(), sizeof(header));
    if (header.count < 0 || header.count > 255 || !(header.length > 0.0f)) __builtin_trap();
    if (sizeof(header) + sizeof(Rux::Vy::GrooveEvent) * static_cast<size_t>(header.count) > size) __builtin_trap();
    for (int32_t i = 0; i < header.count; ++i) {
        Rux::Vy::GrooveEvent e;
        std::memcpy(&e, image.data() + sizeof(header) + sizeof(e) * static_cast<size_t>(i), sizeof(e));
        if (!std::isfinite(e.firstTime) || !(e.velocity >= 0.0f && e.velocity <= 255.0f / 127.0f)) __builtin_trap();
    }
    return 0;
}

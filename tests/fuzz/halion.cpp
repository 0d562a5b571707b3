// libFuzzer target: HALion programs from arbitrary bytes.

#include "FuzzContent.h"
#include "engine/SampleMaps.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rux::Vy::content store(new rux::fuzz::MemoryPathHandler);
    // An exact-size copy, so that any read beyond the program is seen.
    std::vector<uint8_t> program(data, data + size);
    {
        Rux::Vy::SampleMapHalion map("/fuzz/programs/prog.fxp", program.data(), static_cast<int>(program.size()),
                                     &store);
        for (int key = 0; key < 128; key += 7) map.findZone(key, 100);
    }
    store.upkeep();
    return 0;
}

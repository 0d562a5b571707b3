// libFuzzer target: SFZ sample maps from arbitrary text.

#include "FuzzContent.h"
#include "engine/SampleMaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One store serves every input, since it is static; its path handler keeps paths in memory.
    static Rux::Vy::content store(new rux::fuzz::MemoryPathHandler);
    {
        // The braces end the map's life before the store's upkeep runs.
        Rux::Vy::SampleMapSFZ map("/fuzz/maps/map.sfz", reinterpret_cast<const char*>(data), static_cast<int>(size),
                                  &store);
        // Looks up keys 0, 7, … 126, which is 19 lookups at velocity 100.
        for (int key = 0; key < 128; key += 7) map.findZone(key, 100);
    }
    store.upkeep();
    return 0;
}

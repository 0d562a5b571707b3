// The tonewheel organ's content record: any bytes are accepted only when
// every group's loop lies inside them, and every frame of an accepted loop
// is read (AddressSanitizer checks the bounds). Nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/synths/models/TonewheelOrgan.h"

using namespace Rux::Vy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // The loader's data: a block of its own, 16-bit aligned.
    std::vector<int16_t> block((size + 1) / 2);
    if (size) std::memcpy(block.data(), data, size);
    TonewheelContent record;
    if (!record.read(block.data(), static_cast<int32_t>(size))) return 0;
    int64_t sum = 0;
    for (int32_t k = 0; k < TonewheelContent::kGroups; ++k) {
        const int16_t* group = record.values + record.offsets[k];
        for (int32_t p = 0; p < record.lengths[k]; p += 8)
            for (int32_t j = 0; j < 8; ++j) sum += group[p + j];
    }
    if (sum == INT64_MIN) std::abort();
    return 0;
}

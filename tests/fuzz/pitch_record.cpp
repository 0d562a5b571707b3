// libFuzzer target: stored pitch tracks ("PitA" records) handed to a sample,
// then looked up at arbitrary positions.

#include "engine/Sample.h"
#include "engine/analysis/PitchAnalysis.h"
#include "framework/ruxTypes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > (1u << 20)) return 0;
    // Header: frame count of the sample, the swap flag and a lookup position.
    int32_t frames;
    std::memcpy(&frames, data, 4);
    const bool swap = data[4] & 1;
    const double position = static_cast<double>(static_cast<int16_t>(data[5] | (data[6] << 8))) * 37.0;
    // An exactly sized copy of the record, so that ASan sees every read beyond it.
    const std::vector<uint8_t> record(data + 8, data + size);

    Rux::Vy::Sample sample("fuzz", nullptr);
    sample.frames = frames;
    sample.addMetadata(rux::fourCC("PitA"), static_cast<int>(record.size()), record.data(), swap);
    auto* track = dynamic_cast<Rux::Vy::PitchAnalysis*>(sample.findMetadata(rux::fourCC("PitA")));
    if (!track) return 0;
    if (frames < 0 || track->lastIndex() != frames / 256 + 1) __builtin_trap();
    int id = 0, recordSize = 0;
    if (!track->getRecord(&id, &recordSize) || recordSize != (track->lastIndex() + 1) * 8) __builtin_trap();
    for (double at : {position, -position, 256.0 * track->lastIndex(), 1e18}) {
        const float period = track->periodAt(at);
        if (!std::isfinite(period)) __builtin_trap();
    }
    return 0;
}

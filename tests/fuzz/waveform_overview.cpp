// libFuzzer target: waveform overviews and their peak columns over arbitrary
// sample data. Input: format byte (even: 16-bit, odd: float), channel count,
// a claimed frame count (which may exceed the data), column count, start and
// length bytes, then the sample data.

#include "engine/Sample.h"
#include "engine/analysis/WaveformOverview.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    Rux::Vy::Sample* sample = new Rux::Vy::Sample("fuzz", nullptr);
    sample->formatCode = (data[0] & 1) ? 32 : 16;
    sample->channels = data[1] % 9;  // 0 included
    int32_t claimed;
    std::memcpy(&claimed, data + 2, 4);
    const int32_t columns = data[6];
    const double start = data[7] / 200.0;  // up to 1.275: also beyond the end
    const double length = data[8] / 200.0;
    const size_t bytes = size - 9;
    sample->data = std::malloc(bytes ? bytes : 1);
    if (bytes) std::memcpy(sample->data, data + 9, bytes);
    sample->size = static_cast<int32_t>(bytes);
    sample->frames = claimed;

    {
        Rux::Vy::WaveformOverview overview(sample, nullptr);
        const int64_t values = sample->channels > 0 ? static_cast<int64_t>(bytes) / (sample->formatCode / 8) : 0;
        if (overview.pairCount < 0 || overview.pairCount > values / 40 + 1) __builtin_trap();
        std::vector<Rux::Vy::WaveformOverview::Pair> out(static_cast<size_t>(columns) + 1);
        overview.getPeaks(start, length, 256.0f, columns, out.data());
        overview.getPeaks(0.0, 1.0, 65536.0f, columns, out.data());
    }
    sample->release();
    return 0;
}

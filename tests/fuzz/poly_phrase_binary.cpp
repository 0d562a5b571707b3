// The polyphonic phrase sequencer's binary phrase input (the multi-pattern
// model's loadPatternBinary) over arbitrary bytes: a pattern index, a key
// offset, a level scale, a name and the record. Nothing may crash, nothing
// is read past the record, and the phrase keeps its bounds.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/zpStreamInfo.h"
#include "modules/midi/phrases/PolyPhraseModels.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Rux::Vy;
    static zpStreamInfo info;
    static PolyPhraseSeq* seq = new PolyPhraseSeq(nullptr, &info);
    if (size < 10) return 0;
    const int32_t pattern = static_cast<int8_t>(data[0]) % 14;
    int32_t keyOffset = 0;
    float scale = 0.0f;
    std::memcpy(&keyOffset, data + 1, 4);
    std::memcpy(&scale, data + 5, 4);
    const size_t nameLength = data[9] % 140;
    const size_t rest = size - 10;
    const size_t n = std::min(nameLength, rest);
    const std::string name(reinterpret_cast<const char*>(data + 10), n);
    // An exact-size copy, so reading past the record is caught.
    const size_t recordSize = rest - n;
    std::unique_ptr<uint8_t[]> record(new uint8_t[recordSize ? recordSize : 1]);
    if (recordSize) std::memcpy(record.get(), data + 10 + n, recordSize);
    seq->multiPatternModel()->loadPatternBinary(pattern, recordSize ? record.get() : nullptr,
                                                static_cast<int32_t>(recordSize), name.c_str(), keyOffset, scale);
    for (int32_t p = 0; p < kPhraseCount; ++p) {
        const PhraseRecord& r = seq->phrase(p);
        if (r.count < 0 || r.count > PhraseRecord::kMaxEvents || !(r.loopStart >= 0.0f) || !(r.loopEnd > r.loopStart)) {
            std::fprintf(stderr, "phrase %d out of bounds\n", p);
            std::abort();
        }
        for (int32_t i = 0; i < r.count; ++i) {
            if (r.events[i].note >= 128 || !std::isfinite(r.events[i].time)) {
                std::fprintf(stderr, "phrase %d event %d kept a controller value or a bad time\n", p, i);
                std::abort();
            }
        }
    }
    seq->idle();
    return 0;
}

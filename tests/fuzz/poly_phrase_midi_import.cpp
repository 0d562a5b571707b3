// The polyphonic phrase sequencer's Standard MIDI file import over
// arbitrary bytes, with or without an event list: byte 0 picks the phrase
// (or all) and the length of an event list that precedes the file. Nothing
// may crash and every imported phrase keeps its bounds.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/zpStreamInfo.h"
#include "modules/midi/phrases/PolyPhraseModels.h"
#include "modules/midi/phrases/PolyPhraseSeq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Rux::Vy;
    static zpStreamInfo info;
    static PolyPhraseSeq* seq = new PolyPhraseSeq(nullptr, &info);
    if (size < 1) return 0;
    const int32_t pattern = static_cast<int32_t>(data[0] % 13) - 1;
    const size_t listBytes = std::min<size_t>(size - 1, (data[0] >> 4) * 44u);
    if (listBytes) seq->multiPatternModel()->setEventList(data + 1, static_cast<int32_t>(listBytes));
    const size_t fileSize = size - 1 - listBytes;
    // An exact-size copy, so reading past the file is caught.
    std::unique_ptr<uint8_t[]> file(new uint8_t[fileSize ? fileSize : 1]);
    if (fileSize) std::memcpy(file.get(), data + 1 + listBytes, fileSize);
    seq->multiPatternModel()->importMidiData(pattern, file.get(), static_cast<int32_t>(fileSize));
    for (int32_t p = 0; p < kPhraseCount; ++p) {
        const PhraseRecord& r = seq->phrase(p);
        bool ok = r.count >= 0 && r.count <= PhraseRecord::kMaxEvents && r.loopStart >= 0.0f && r.loopEnd > r.loopStart &&
                  r.loopEnd <= 16.0f;
        for (int32_t i = 0; i < r.count && ok; ++i)
            ok = r.events[i].note >= 0 && r.events[i].note <= 79 && r.events[i].time >= 0.0f && r.events[i].time < 16.0f &&
                 r.events[i].time + r.events[i].length <= 16.0f + 1e-3f;
        if (!ok) {
            std::fprintf(stderr, "phrase %d out of bounds\n", p);
            std::abort();
        }
    }
    int32_t exported = 0;
    seq->multiPatternModel()->exportMidiFile(pattern < 0 ? 0 : pattern, &exported);
    return 0;
}

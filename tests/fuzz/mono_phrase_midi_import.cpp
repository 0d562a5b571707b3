// The piano roll's Standard MIDI file import (data ids 65 and 70) over
// arbitrary bytes, with or without an event list (data id 71): byte 0 picks
// the id, the edited phrase and the length of the event list that precedes
// the file. Nothing may crash and every imported phrase keeps its bounds.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/zpStreamInfo.h"
#include "modules/midi/phrases/MonoPianoRoll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Rux::Vy;
    static zpStreamInfo info;
    static MonoPianoRoll* roll = new MonoPianoRoll(nullptr, &info);
    if (size < 2) return 0;
    roll->setParameter(MonoPianoRoll::RowViewPhrase, static_cast<float>(data[1] % 12) / 11.0f);
    const size_t listBytes = std::min<size_t>(size - 2, (data[0] >> 4) * 44u);
    std::unique_ptr<uint8_t[]> list(new uint8_t[listBytes ? listBytes : 1]);
    if (listBytes) std::memcpy(list.get(), data + 2, listBytes);
    roll->setData(71, list.get(), static_cast<int32_t>(listBytes));
    const size_t fileSize = size - 2 - listBytes;
    std::unique_ptr<uint8_t[]> file(new uint8_t[fileSize ? fileSize : 1]);
    if (fileSize) std::memcpy(file.get(), data + 2 + listBytes, fileSize);
    roll->setData(data[0] & 1 ? 70 : 65, file.get(), static_cast<int32_t>(fileSize));
    for (int32_t p = 0; p < kPhraseCount; ++p) {
        const MonoPhraseRecord& r = roll->phrase(p);
        bool ok = r.count >= 0 && r.count <= MonoPhraseRecord::kMaxEvents && r.loopStart >= 0.0f &&
                  r.loopEnd > r.loopStart && r.loopEnd <= 16.0f;
        for (int32_t i = 0; i < r.count && ok; ++i)
            ok = r.events[i].note >= -48 && r.events[i].note <= 79 && std::isfinite(r.events[i].time) &&
                 std::isfinite(r.events[i].length);
        if (!ok) {
            std::fprintf(stderr, "phrase %d out of bounds\n", p);
            std::abort();
        }
    }
    int32_t exported = 0;
    roll->getData(85, &exported);
    roll->idle();
    return 0;
}

// The slice sequencer's Standard MIDI file import (data ids 57, 58 and 59)
// over arbitrary bytes, with or without an event list (data id 62): byte 0
// picks the id and the length of the event list that precedes the file,
// byte 1 the edit variation. Nothing may crash, every variation keeps its
// bounds, and an export of the result reads back.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/MidiFile.h"
#include "framework/zpStreamInfo.h"
#include "modules/midi/slices/SliceSequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Rux::Vy;
    static zpStreamInfo info;
    static SliceSequencer* seq = new SliceSequencer(nullptr, &info);
    if (size < 2) return 0;
    seq->setParameter(SliceSequencer::RowViewVari, static_cast<float>(data[1] % 12) / 11.0f);
    const size_t listBytes = std::min<size_t>(size - 2, (data[0] >> 3) * 44u);
    std::unique_ptr<uint8_t[]> list(new uint8_t[listBytes ? listBytes : 1]);
    if (listBytes) std::memcpy(list.get(), data + 2, listBytes);
    seq->setData(62, list.get(), static_cast<int32_t>(listBytes));
    const size_t fileSize = size - 2 - listBytes;
    std::unique_ptr<uint8_t[]> file(new uint8_t[fileSize ? fileSize : 1]);
    if (fileSize) std::memcpy(file.get(), data + 2 + listBytes, fileSize);
    const int32_t ids[3] = {57, 58, 59};
    seq->setData(ids[data[0] % 3], file.get(), static_cast<int32_t>(fileSize));
    for (int32_t v = 0; v < 12; ++v) {
        const SlicePattern& p = seq->variation(v);
        bool ok = p.count >= 0 && p.count <= SlicePattern::kMaxEvents && p.loopStart >= 0.0f && p.loopEnd > p.loopStart &&
                  p.loopEnd <= 16.0f;
        for (int32_t i = 0; i < p.count && ok; ++i)
            ok = std::isfinite(p.events[i].position) && p.events[i].level >= 0.0f && p.events[i].level <= 1.0f;
        if (!ok) {
            std::fprintf(stderr, "variation %d out of bounds\n", v);
            std::abort();
        }
    }
    int32_t exported = 0;
    const auto* bytes = static_cast<const uint8_t*>(seq->getData(88, &exported));
    if (bytes && exported > 0) {
        // The export carries no data byte of 0x80 or above after a channel status.
        MidiFileReader reader(bytes, exported);
        if (!reader.valid()) {
            std::fprintf(stderr, "the export does not read back\n");
            std::abort();
        }
    }
    seq->idle();
    return 0;
}

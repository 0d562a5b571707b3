// libFuzzer target: the stored "B3ta" tempo record and the beat analysis of
// arbitrary sample data.
//
// Input: byte 0 selects swap (bit 0), two channels (bit 1), float data
// (bit 2), slice markers (bit 3) and the rate (bits 4-7, a table entry or a
// raw float from the input); bytes 1.. hold the record's size byte and bytes,
// then the marker count and markers, then the audio.

#include "engine/Sample.h"
#include "engine/analysis/BeatAnalysis.h"
#include "framework/ruxTypes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Rux::Vy::BeatAnalysis;
using Rux::Vy::Sample;

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t mode = in.byte();
    const bool swap = mode & 1;
    const int channels = (mode & 2) ? 2 : 1;
    const bool floatData = mode & 4;
    const bool markers = mode & 8;
    static const float kRates[15] = {44100, 48000, 96000, 22050, 8000, 1000, 192000, 384000,
                                     768000, 16000, 0, -1, 999, 800000, 32000};
    const int rateChoice = mode >> 4;
    float rate = 0;
    if (rateChoice < 15) {
        rate = kRates[rateChoice];
    } else {
        const uint32_t bits = in.u32();
        std::memcpy(&rate, &bits, 4);
    }

    auto* sample = new Sample("fuzz", nullptr);
    sample->sampleRate = rate;
    sample->channels = channels;
    sample->formatCode = floatData ? 32 : 16;

    // The stored record: any size, any bytes.
    const uint8_t recordSize = in.byte();
    const size_t recordBytes = recordSize < in.left ? recordSize : in.left;
    sample->addMetadata(rux::fourCC("B3ta"), static_cast<int>(recordBytes), in.p, swap);
    in.p += recordBytes;
    in.left -= recordBytes;
    check(sample->tempo == 0.0f || (std::isfinite(sample->tempo) && sample->tempo > 0.0f));

    if (markers) {
        const int count = in.byte() % 40;
        if (sample->allocateTransients(count))
            for (int i = 0; i <= count; ++i) {
                const uint32_t frame = in.u32();
                sample->transients[i].frame = static_cast<int32_t>(frame);
                sample->transients[i].beat = static_cast<float>(i);
            }
    }

    // The rest is the audio; the claimed frame count may exceed it.
    const int width = floatData ? 4 : 2;
    const size_t frames = in.left / static_cast<size_t>(width * channels);
    const size_t bytes = frames * static_cast<size_t>(width * channels);
    sample->data = std::malloc(bytes + 16);
    if (bytes) std::memcpy(sample->data, in.p, bytes);
    sample->size = static_cast<int32_t>(bytes);
    sample->frames = static_cast<int32_t>(frames) + ((mode & 0x30) == 0x30 ? 1000 : 0);

    std::vector<float> buffer;
    const float* mono = BeatAnalysis::monoInput(*sample, buffer);
    auto* analysis = new BeatAnalysis(mono, *sample);
    check(analysis->frameCount == static_cast<int32_t>(frames));
    check(analysis->sliceCount >= 1 && analysis->slices.size() == static_cast<size_t>(analysis->sliceCount) + 1);
    for (int32_t i = 0; i < analysis->sliceCount; ++i) {
        const auto& s = analysis->slices[static_cast<size_t>(i)];
        check(s.start >= 0 && s.start <= analysis->frameCount);
        check(s.position >= 0 && s.position <= s.start);
        check(s.group >= 0 && s.group < BeatAnalysis::kGroupCount);
        check(s.start <= analysis->slices[static_cast<size_t>(i) + 1].start);
    }
    check(std::isfinite(analysis->tempo) && analysis->tempo > 0.0f);

    // The record written back reads as the same tempo.
    int id = 0;
    int recordLength = 0;
    const void* record = analysis->getRecord(&id, &recordLength);
    Sample reloaded("again", nullptr);
    reloaded.addMetadata(id, recordLength, record, false);
    check(reloaded.tempo == analysis->tempo);

    if (analysis->frameCount > 0) {
        int32_t end = analysis->frameCount + 100;
        const float tail = BeatAnalysis::computeSliceTail(nullptr, *sample, rate, 0, &end, 64);
        check(tail >= 0.0f && tail <= 0.35f && end <= analysis->frameCount + 100);
    }

    sample->metadata = analysis;
    delete sample;
    return 0;
}

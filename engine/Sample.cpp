/*
 * Implements the base sample: an empty content item of kind 1 whose own zone points back at it. It
 * owns the malloc'd transient array and maker chunk and the analysis chain. convertToFloat turns
 * 16- or 24-bit data into 32-bit float with one silent frame appended. addMetadata takes the tempo
 * and pitch-track records that the file reader hands on from a maker chunk, keeping the first
 * tempo and the first pitch track only.
 */
#include "engine/Sample.h"

#include "engine/analysis/PitchAnalysis.h"

#include "framework/ruxTypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Rux::Vy {

// Deleting one record deletes the rest of its chain through next, recursing once per record.
Sample::Metadata::~Metadata() { delete next; }

const void* Sample::Metadata::getRecord(int* outId, int* outSize) const {
    if (outId) *outId = id;
    if (outSize) *outSize = 0;
    return nullptr;
}

Sample::Sample(const char* sampleName, content* sampleStore)
    : VyContentItem(sampleName, nullptr, 0, sampleStore) {
    kind = 1;
    // zone.item points at this sample, so findZone answers the sample itself for any key.
    zone.item = this;
}

Sample::~Sample() {
    std::free(transients);
    std::free(makerChunk);
    delete metadata;
}

SampleZone* Sample::findZone(int, int) { return &zone; }

bool Sample::allocateTransients(int32_t count) {
    std::free(transients);
    transients = nullptr;
    transientCount = 0;
    if (count < 0) return false;
    // One entry more than count: the file reader stores an end entry (frames, beats) at index
    // count.
    transients = static_cast<Transient*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(Transient)));
    if (!transients) return false;
    transientCount = count;
    return true;
}

Sample::Metadata* Sample::findMetadata(int32_t wanted) const {
    for (Metadata* record = metadata; record; record = record->next)
        if (record->id == wanted) return record;
    return nullptr;
}

void Sample::makeInfoText(char** text) const {
    if (!text) return;
    const double rate = sampleRate;
    // Trimmed frames count in the seconds shown: 44100 frames plus 44100 trimmed at 44100 Hz show
    // 2.0 sec.
    const double seconds = rate > 0.0 ? (static_cast<double>(frames) + trimmedFrames) / rate : 0.0;
    char line[160];
    int n = std::snprintf(line, sizeof(line), "%d bit, %d channel, %d Hz, %.1f sec (%d frames)",
                          static_cast<int>(shownBitDepth), static_cast<int>(channels),
                          static_cast<int>(std::lround(rate)), seconds, static_cast<int>(frames));
    // The tempo is appended only when the first part fit the buffer.
    if (tempo > 0.0f && n > 0 && static_cast<size_t>(n) < sizeof(line))
        std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), ", %.1f bpm", static_cast<double>(tempo));
    const size_t length = std::strlen(line) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (copy) std::memcpy(copy, line, length);
    // The old text is freed only after the new copy exists; a failed malloc leaves *text null.
    std::free(*text);
    *text = copy;
}

void Sample::convertToFloat() {
    if (formatCode != 16 && formatCode != 24) return;
    if (!data || channels <= 0 || frames <= 0) return;
    const int bytesPerValue = formatCode / 8;
    // Only the frames the data really holds.
    const int64_t present = size / (static_cast<int64_t>(bytesPerValue) * channels);
    if (frames > present) frames = static_cast<int32_t>(present);
    const int64_t values = static_cast<int64_t>(frames) * channels;
    // One spare silent frame after the data, for interpolating readers.
    const int64_t total = (static_cast<int64_t>(frames) + 1) * channels;
    auto* out = static_cast<float*>(std::calloc(static_cast<size_t>(total), sizeof(float)));
    if (!out) return;
    const auto* in = static_cast<const uint8_t*>(data);
    if (formatCode == 16) {
        for (int64_t i = 0; i < values; ++i) {
            int16_t v;
            // memcpy reads a host-order int16 with no alignment requirement on the source bytes.
            std::memcpy(&v, in + 2 * i, 2);
            out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
        }
    } else {
        for (int64_t i = 0; i < values; ++i) {
            const uint8_t* p = in + 3 * i;
            // 24-bit values are always read as little-endian here, whatever the host.
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                             (static_cast<uint32_t>(p[2]) << 16));
            // Sign extension from 24 bits: 0xFFFFFF becomes -1.
            if (v & 0x800000) v -= 0x1000000;
            out[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
        }
    }
    std::free(data);
    data = out;
    // size counts only the real frames, not the spare silent one.
    size = static_cast<int32_t>(static_cast<int64_t>(frames) * channels * 4);
    formatCode = 32;
}

void Sample::addMetadata(int id, int recordSize, const void* recordData, bool swap) {
    if (!recordData || recordSize < 0) return;
    if (id == rux::fourCC("B3ta")) {
        // A tempo is taken only while none is known, and only when it is a positive, finite float.
        if (tempo != 0.0f || recordSize < 4) return;
        uint8_t bytes[4];
        std::memcpy(bytes, recordData, 4);
        if (swap) {
            std::swap(bytes[0], bytes[3]);
            std::swap(bytes[1], bytes[2]);
        }
        float value;
        std::memcpy(&value, bytes, 4);
        if (std::isfinite(value) && value > 0.0f) tempo = value;
    }
    // A stored pitch track is taken when it fits the sample (one pair per 256
    // frames and two more) and the chain has none yet.
    if (id == rux::fourCC("PitA") && !findMetadata(id)) {
        // fromRecord receives the current chain head; a returned record becomes the new head.
        if (Metadata* track = PitchAnalysis::fromRecord(recordData, recordSize, frames, swap, metadata))
            metadata = track;
    }
}

} // namespace Rux::Vy

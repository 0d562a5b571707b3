/*
 * Reads WAV (RIFF, RF64, Wave64), AIFF/AIFC and CAF files into a Sample. ChunkParser::parse holds
 * files below a megabyte limit in memory and streams larger ones through the VyFile. It then
 * identifies the container, and walkChunks calls the virtual handleChunk for each chunk, recursing
 * into LIST chunks. SampleFile::handleChunk fills the Sample from format, tuning, loop, tempo,
 * marker and maker chunks. A data chunk goes through prepareData's checks into readData, which
 * converts the values to 16-, 24- or 32-bit float. readSample drives one parse and then resolves
 * markers, tempo, transient beats and loop bounds, while SampleFileReadDataLater only records
 * where the data lies.
 */
#include "engine/SampleFile.h"

#include "engine/VyFile.h"
#include "framework/ruxTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Rux::Vy {
namespace {

using rux::fourCC;

// LIST chunks nested deeper than this are skipped, not walked.
constexpr int kMaxListDepth = 8;
constexpr int32_t kMaxChannels = 256;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t le32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
float bitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
double beDouble(const uint8_t* p) {
    const uint64_t bits = (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
// Reverses the byte order of count values of width bytes each, in place.
void reverseBytes(uint8_t* p, int64_t count, int width) {
    for (int64_t i = 0; i < count; ++i, p += width) std::reverse(p, p + width);
}
// A frame position from a file as a whole frame, or -1 when it is none.
int32_t framePosition(double position) {
    // NaN, negatives and values above INT32_MAX give -1; 12.7 gives 12.
    if (!(position >= 0.0) || position > 2147483647.0) return -1;
    return static_cast<int32_t>(position);
}
int32_t clampToInt32(uint32_t value) { return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value); }

bool isWav(int formType) { return formType == fourCC("WAVE") || formType == fourCC("wave"); }
bool isAiff(int formType) { return formType == fourCC("AIFF") || formType == fourCC("AIFC"); }
bool isCaf(int formType) { return formType == fourCC("caff"); }

// 48 marks 32-bit float during reading and shares width 4; 0 means the reader cannot take the
// code.
int bytesPerValue(int code) {
    switch (code) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: case 48: return 4;
    case 64: return 8;
    default: return 0;
    }
}

} // namespace

// ============================================================ ChunkParser

ChunkParser::~ChunkParser() { std::free(memory); }

void ChunkParser::setMessage(const char* format, ...) {
    // Only the first message of a parse is kept; later ones never overwrite it.
    if (message[0]) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
}

bool ChunkParser::readAt(int32_t at, void* dest, int32_t count) {
    // Bounds are checked in 64 bits against fileSize, so at + count cannot wrap.
    if (at < 0 || count < 0 || static_cast<int64_t>(at) + count > fileSize) return false;
    if (count == 0) return true;
    if (wholeFile_) {
        std::memcpy(dest, memory + at, static_cast<size_t>(count));
        return true;
    }
    // When streaming, a failed seek or a short read counts as failure.
    return file && file->seek(at) && file->read(dest, count) == count;
}

// In memory mode the pointer points into the whole file. When streaming it is one shared buffer,
// grown as needed and overwritten by the next chunkData call, so callers must use the bytes first.
const uint8_t* ChunkParser::chunkData(int32_t at, int32_t count) {
    if (at < 0 || count <= 0 || static_cast<int64_t>(at) + count > fileSize) return nullptr;
    if (wholeFile_) return memory + at;
    if (count > memorySize_) {
        auto* bigger = static_cast<uint8_t*>(std::realloc(memory, static_cast<size_t>(count)));
        if (!bigger) return nullptr;
        memory = bigger;
        memorySize_ = count;
    }
    return readAt(at, memory, count) ? memory : nullptr;
}

bool ChunkParser::parse(VyFile* source, int maxMegabytes, int requestedSize) {
    // Every field is reset, so one parser object can read file after file.
    hostBigEndian = 0;
    containerBigEndian = 0;
    message[0] = 0;
    position = 0;
    std::free(memory);
    memory = nullptr;
    memorySize_ = 0;
    wholeFile_ = wave64_ = caf_ = rf64_ = false;
    ds64DataSize_ = -1;
    listDepth_ = 0;
    file = nullptr;
    fileSize = 0;
    if (!source) return false;

    // The size is bounded by the bytes the file really has.
    const int32_t actual = source->getSize();
    // requestedSize 0 means the whole file; any other value is capped at the real size.
    int32_t total = requestedSize == 0 ? actual : std::min(requestedSize, actual);
    if (total < 1) {
        setMessage("Invalid file length");
        return false;
    }
    fileSize = total;
    // Files below maxMegabytes MiB are read whole. readSample passes 5, so a 6 MiB file is
    // streamed.
    if (static_cast<int64_t>(total) < (static_cast<int64_t>(maxMegabytes) << 20)) {
        memory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
        if (memory && source->seek(0)) {
            const int32_t got = source->read(memory, total);
            // Zero bytes read is failure; a shorter read shrinks fileSize to what arrived.
            if (got < 1) {
                setMessage("Invalid file length");
                return false;
            }
            fileSize = got;
            memorySize_ = got;
            wholeFile_ = true;
        }
    }
    // When the allocation or the seek failed, parsing falls back to streaming from source.
    if (!wholeFile_) {
        std::free(memory);
        memory = nullptr;
        file = source;
    }

    uint8_t head[40];
    if (!readAt(0, head, 8)) return false;
    const int32_t id = static_cast<int32_t>(be32(head));
    int32_t headerLength = 0;
    int64_t bodyLength = 0;
    int formType = 0;
    // RIFF and RF64 sizes are little-endian, FORM sizes big-endian. The size at offset 4 counts
    // from offset 8, so the body after the 4-byte form type is that size minus 4.
    if (id == fourCC("RIFF") || id == fourCC("RF64") || id == fourCC("FORM")) {
        containerBigEndian = id == fourCC("FORM");
        const int32_t containerSize = static_cast<int32_t>(containerBigEndian ? be32(head + 4) : le32(head + 4));
        if (!readAt(8, head + 8, 4)) return false;
        formType = static_cast<int32_t>(be32(head + 8));
        headerLength = 12;
        const bool known = formType == fourCC("WAVE") || isAiff(formType);
        // An unknown form type gives body length 0, and parse then returns true without walking
        // any chunk.
        bodyLength = known ? static_cast<int64_t>(containerSize) - 4 : 0;
        if (id == fourCC("RF64") && known) {
            // RF64 keeps its real sizes in the "ds64" chunk and marks the RIFF
            // and data sizes with 0xFFFFFFFF; only sizes below 2 GiB are taken.
            rf64_ = true;
            uint8_t ds64[36];
            // The ds64 id is compared as a big-endian code, while its fields are little-endian.
            // RIFF size and data size sit at body offsets 0 and 8, and their high words must be 0.
            if (readAt(12, ds64, 36) && be32(ds64) == static_cast<uint32_t>(fourCC("ds64")) && le32(ds64 + 4) >= 24) {
                // ds64 body: RIFF size, data size, sample count (64 bits each).
                if (le32(ds64 + 20) == 0 && le32(ds64 + 16) <= 0x7FFFFFFFu)
                    ds64DataSize_ = static_cast<int32_t>(le32(ds64 + 16));
                if (containerSize == -1 && le32(ds64 + 12) == 0 && le32(ds64 + 8) <= 0x7FFFFFFFu)
                    bodyLength = static_cast<int64_t>(le32(ds64 + 8)) - 4;
            }
        }
    } else if (id == fourCC("caff")) {
        containerBigEndian = 1;
        caf_ = true;
        headerLength = 8;
        formType = fourCC("caff");
        // CAF states no overall size, so the body is everything after the 8-byte file header.
        bodyLength = static_cast<int64_t>(fileSize) - 8;
    } else if (id == fourCC("riff")) {
        if (!readAt(8, head + 8, 32)) return false;
        // Wave64 has a 16-byte GUID, then a 64-bit size of which the low 32 bits are used, then
        // the form GUID at 24..39. Only the first four bytes of each GUID are checked.
        if (be32(head + 24) != static_cast<uint32_t>(fourCC("wave"))) return false;
        containerBigEndian = 0;
        wave64_ = true;
        headerLength = 40;
        formType = fourCC("wave");
        bodyLength = static_cast<int64_t>(static_cast<int32_t>(le32(head + 16))) - 40;
    } else {
        return false;
    }

    if (bodyLength < 1) return true;
    const int64_t available = static_cast<int64_t>(fileSize) - headerLength;
    // When exactly four more bytes are present than the header claims, they are included;
    // otherwise the walk covers the smaller length. With header 12, body 1000 and a 1016-byte
    // file, the walk covers 1004 bytes.
    const int64_t length = available == bodyLength + 4 ? bodyLength + 4 : std::min(available, bodyLength);
    return walkChunks(formType, headerLength, static_cast<int32_t>(length));
}

bool ChunkParser::walkChunks(int formType, int32_t start, int32_t length) {
    // A CAF chunk header is a 4-byte type plus an 8-byte size, a Wave64 one a 16-byte GUID plus an
    // 8-byte size, and a RIFF/AIFF one 4 + 4 bytes.
    const int headerLength = caf_ ? 12 : wave64_ ? 24 : 8;
    int64_t at = start;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(start) + length, fileSize);
    // A tail of 8 bytes or less, or one shorter than a chunk header, ends the walk without error.
    while (end - at > 8) {
        if (end - at < headerLength) break;
        uint8_t header[24];
        if (!readAt(static_cast<int32_t>(at), header, headerLength)) {
            setMessage("File is corrupt");
            return false;
        }
        const int32_t id = static_cast<int32_t>(be32(header));
        int64_t chunkSize;
        if (caf_) {
            chunkSize = static_cast<int32_t>(be32(header + 8));  // low 32 bits of the 64-bit size
        } else if (wave64_) {
            // Wave64 sizes include the 24-byte header, which is subtracted here.
            chunkSize = static_cast<int64_t>(static_cast<int32_t>(le32(header + 16))) - 24;
        } else {
            const uint32_t raw = containerBigEndian ? be32(header + 4) : le32(header + 4);
            chunkSize = static_cast<int32_t>(raw);
            // An RF64 data chunk marked 0xFFFFFFFF takes the ds64 data size when that was usable.
            if (rf64_ && raw == 0xFFFFFFFFu && id == fourCC("data") && ds64DataSize_ >= 0) chunkSize = ds64DataSize_;
        }
        // A negative size, or one running past the walked range, stops the whole parse as corrupt.
        if (chunkSize < 0 || chunkSize > end - at - headerLength) {
            setMessage("File is corrupt");
            return false;
        }
        // position points at the chunk body before the handler runs; data handlers move it to the
        // first value.
        position = static_cast<int32_t>(at + headerLength);
        if (!handleChunk(formType, id, static_cast<int32_t>(chunkSize), position)) return false;
        int64_t advance = headerLength + chunkSize;
        // Wave64 chunks start on 8-byte boundaries, RIFF/AIFF chunks on even bytes, and CAF chunks
        // are unpadded. A RIFF chunk of size 5 advances 8 + 5 + 1 = 14 bytes.
        if (wave64_) advance = (advance + 7) & ~int64_t{7};
        else if (!caf_) advance += chunkSize & 1;
        at += advance;
    }
    return true;
}

bool ChunkParser::handleChunk(int formType, int chunkId, int size, int at) {
    // The base handler only descends into RIFF/AIFF LIST chunks, skipping their 4-byte list type;
    // every other chunk is accepted unread.
    if (chunkId != fourCC("LIST") || wave64_ || caf_ || size < 4) return true;
    if (listDepth_ >= kMaxListDepth) return true;
    ++listDepth_;
    const bool ok = walkChunks(formType, at + 4, size - 4);
    --listDepth_;
    return ok;
}

// ============================================================ SampleFile

SampleFile::~SampleFile() { std::free(markChunk); }

// Each chunk kind is matched only in its own container family. Unknown chunks return true so the
// walk goes on, while false stops the parse.
bool SampleFile::handleChunk(int formType, int chunkId, int size, int at) {
    const bool wav = isWav(formType);
    const bool aiff = isAiff(formType);
    const bool caf = isCaf(formType);
    Sample& s = *sample;
    // u16 and u32 follow the container's byte order; AIFF- and CAF-only fields use the big-endian
    // readers directly.
    auto u16 = [this](const uint8_t* p) { return containerBigEndian ? be16(p) : le16(p); };
    auto u32 = [this](const uint8_t* p) { return containerBigEndian ? be32(p) : le32(p); };

    if (chunkId == fourCC("fmt ") && wav) {
        if (size < 16) return false;
        const uint8_t* p = chunkData(at, size);
        if (!p) return false;
        int codec = static_cast<int16_t>(u16(p));
        // Accepts 1 (integer PCM), 3 (IEEE float) and -2, which is 0xFFFE read as int16.
        if (codec != 1 && codec != 3 && codec != -2) {
            setMessage("Unsupported data format (%d)", codec);
            return false;
        }
        // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format GUID.
        if (codec == -2 && size >= 26) {
            // The format tag sits in the first two bytes of the sub-format GUID, at offset 24.
            codec = static_cast<int16_t>(u16(p + 24));
            if (codec != 1 && codec != 3) {
                setMessage("Unsupported data format (%d)", codec);
                return false;
            }
        }
        s.channels = u16(p + 2);
        s.sampleRate = static_cast<float>(static_cast<int32_t>(u32(p + 4)));
        // Bits per sample round up to whole bytes: 20 gives 24, and 12 gives 16.
        int code = (static_cast<int16_t>(u16(p + 14)) + 7) / 8 * 8;
        // A 24-bit header whose block alignment is 4 bytes per channel is read as 32-bit float.
        if (code == 24 && u16(p + 12) == s.channels * 4) {
            code = 32;
            codec = 3;
        }
        // While reading, 48 stands for 32-bit float and 32 for 32-bit integer.
        if (code == 32 && codec == 3) code = 48;
        // Codes 8, 16, 24 and 32 pass with either codec; 48 and 64 need a non-integer codec, so
        // 64-bit integers are refused.
        const bool allowed = code == 8 || code == 16 || code == 24 || code == 32 ||
                             ((code == 48 || code == 64) && codec != 1);
        if (!allowed) {
            setMessage("Unsupported bit depth (%d)", code);
            return false;
        }
        s.formatCode = static_cast<int8_t>(code);
        return true;
    }

    // CAF data chunks begin with a 4-byte edit count, which is skipped.
    if (chunkId == fourCC("data") && (wav || caf)) {
        if (caf) {
            if (size < 4) return true;
            position = at + 4;
            return readData(size - 4);
        }
        position = at;
        return readData(size);
    }

    if (chunkId == fourCC("smpl") && wav) {
        const uint8_t* p = size >= 20 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        // The unity note is a MIDI note number (0..127).
        s.rootKey = static_cast<int32_t>(std::min<uint32_t>(u32(p + 12), 127));
        // The pitch fraction is a 32-bit fraction of a semitone read as signed, so values of one
        // half or more come out negative. The root key is then raised by one: 0xC0000000 gives
        // -0.25 on key + 1, which is key + 0.75.
        const int32_t fraction = static_cast<int32_t>(u32(p + 16));
        s.fineTune = static_cast<float>(fraction * (1.0 / 4294967296.0));
        if (fraction < 0) s.rootKey += 1;
        // The first loop is used when the loop count at 28 is nonzero. Its inclusive end at 48
        // becomes an exclusive loopEnd, so start 0 and end 999 give loopEnd 1000 and loopLength
        // 1000.
        if (size >= 56 && u32(p + 28) != 0) {
            const int64_t start = u32(p + 44);
            const int64_t end = u32(p + 48);
            if (start <= end && end < 0x7FFFFFFF) {
                s.loopEnd = static_cast<int32_t>(end);
                s.loopLength = static_cast<int32_t>(end - start + 1);
                s.loopEndFraction = static_cast<float>(u32(p + 52) * (1.0 / 4294967296.0));
                s.loopEnd += 1;
            }
        }
        return true;
    }

    if (chunkId == fourCC("acid") && wav) {
        const uint8_t* p = size >= 4 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        const int32_t flags = static_cast<int32_t>(u32(p));
        // Flag bit 4 gates the tempo at offset 20 and bit 2 the root note and fine tune at 4 and
        // 8. Tempos outside 20..1000 bpm are ignored.
        if ((flags & 4) && size >= 24) {
            const float tempo = bitsToFloat(u32(p + 20));
            if (tempo > 20.0f && tempo < 1000.0f) s.tempo = tempo;
        }
        if ((flags & 2) && size >= 12) {
            s.rootKey = static_cast<int32_t>(u32(p + 4)) & 0x7F;
            const float fine = bitsToFloat(u32(p + 8));
            if (std::isfinite(fine)) s.fineTune = fine;
        }
        return true;
    }

    if (chunkId == fourCC("COMM") && aiff) {
        const bool aifc = formType == fourCC("AIFC");
        const uint8_t* p = size >= (aifc ? 22 : 18) ? chunkData(at, size) : nullptr;
        if (!p) return true;
        s.channels = static_cast<int16_t>(u16(p));
        s.frames = clampToInt32(u32(p + 2));
        int code = (static_cast<int16_t>(u16(p + 6)) + 7) / 8 * 8;
        // The rate is an 80-bit extended float whose top 24 mantissa bits are scaled by
        // 2^(exponent - 16406). Exponent 0x400E with mantissa 0xAC4400 gives 0xAC4400 / 256 =
        // 44100.
        const int exponent = u16(p + 8);
        const uint32_t mantissa = (static_cast<uint32_t>(p[10]) << 16) | (static_cast<uint32_t>(p[11]) << 8) | p[12];
        s.sampleRate = static_cast<float>(std::ldexp(static_cast<double>(mantissa), exponent - 16406));
        if (aifc) {
            const int32_t type = static_cast<int32_t>(be32(p + 18));
            if (type == fourCC("fl32") || type == fourCC("FL32")) {
                code = 48;
            } else if (type == fourCC("fl64") || type == fourCC("FL64")) {
                code = 64;
            } else if (type == fourCC("sowt")) {
                if (code != 16 && code != 24) {
                    setMessage("Unsupported bit depth (%d)", code);
                    return false;
                }
                // 'sowt' is little-endian integer data. It is recorded as a negative code, which
                // prepareData turns into the swap decision.
                code = -code;
            } else if (type == fourCC("NONE") || type == fourCC("twos") || type == fourCC("in24") ||
                       type == fourCC("raw ")) {
                if (code != 16 && code != 24 && code != 32) {
                    setMessage("Unsupported bit depth (%d)", code);
                    return false;
                }
            } else {
                setMessage("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(p + 18));
                return false;
            }
        } else if (code != 8 && code != 16 && code != 24 && code != 32) {
            // Plain AIFF holds integers only.
            setMessage("Unsupported bit depth (%d)", code);
            return false;
        }
        s.formatCode = static_cast<int8_t>(code);
        return true;
    }

    if (chunkId == fourCC("SSND") && aiff) {
        if (size < 8) return true;
        uint8_t head[8];
        if (!readAt(at, head, 8)) return false;
        const uint32_t offset = be32(head);
        // The SSND offset skips bytes before the first value, and it must stay inside the chunk.
        if (offset > static_cast<uint32_t>(size - 8)) {
            setMessage("File is corrupt");
            return false;
        }
        position = at + 8 + static_cast<int32_t>(offset);
        return readData(size - static_cast<int32_t>(offset) - 8);
    }

    if (chunkId == fourCC("INST") && aiff) {
        const uint8_t* p = size >= 2 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        s.rootKey = p[0];
        s.fineTune = static_cast<float>(static_cast<int8_t>(p[1])) * 0.01f;
        // When the sustain loop's play mode is 1, its begin and end marker ids are kept.
        // readSample resolves them against MARK, which may come before or after this chunk.
        if (size >= 14 && be16(p + 8) == 1) {
            loopStartMarkerId = static_cast<int16_t>(be16(p + 10));
            loopEndMarkerId = static_cast<int16_t>(be16(p + 12));
        }
        return true;
    }

    if (chunkId == fourCC("MARK") && aiff) {
        // Only the first MARK chunk is copied; it is kept until readSample has seen every chunk.
        if (markChunk || size < 2) return true;
        const uint8_t* p = chunkData(at, size);
        if (!p) return true;
        markChunk = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!markChunk) return true;
        std::memcpy(markChunk, p, static_cast<size_t>(size));
        markChunkSize = size;
        return true;
    }

    if (chunkId == fourCC("basc") && aiff) {
        const uint8_t* p = size >= 10 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        const int root = static_cast<int16_t>(be16(p + 8));
        if (root != 0 && s.rootKey == 0) s.rootKey = root + 12;
        if (size >= 16) {
            const int beats = static_cast<int16_t>(be16(p + 6));
            const int unit = static_cast<int16_t>(be16(p + 14));
            // loopQuarterNotes is beats * 4 / unit, so 8 beats with unit 8 give 4 quarter notes.
            if (unit != 0) loopQuarterNotes = static_cast<float>(beats) * 4.0f / static_cast<float>(unit);
        }
        return true;
    }

    if (chunkId == fourCC("trns") && aiff) {
        if (s.transients || size < 76) return true;
        const uint8_t* p = chunkData(at, size);
        if (!p) return true;
        int32_t count = static_cast<int16_t>(be16(p + 74));
        // Only the entries that are really in the chunk.
        const int32_t present = size >= 84 ? (size - 84) / 24 + 1 : 0;
        count = std::min(count, present);
        if (count <= 0 || !s.allocateTransients(count)) return true;
        for (int32_t i = 0; i < count; ++i)
            s.transients[i].frame = static_cast<int32_t>(be32(p + 80 + 24 * i));
        return true;
    }

    if (chunkId == fourCC("desc") && caf) {
        const uint8_t* p = size >= 32 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        // desc holds the float64 rate at 0, the format id at 8, flags at 12, channels at 24 and
        // bits at 28. A non-finite or huge rate becomes 0 for prepareData's rate check.
        const double rate = beDouble(p);
        s.sampleRate = std::isfinite(rate) && std::fabs(rate) < 1e9 ? static_cast<float>(rate) : 0.0f;
        if (be32(p + 8) != static_cast<uint32_t>(fourCC("lpcm"))) {
            setMessage("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(p + 8));
            return false;
        }
        const uint32_t flags = be32(p + 12);
        const uint32_t channels = be32(p + 24);
        // Channel counts above kMaxChannels become -1, which prepareData rejects.
        s.channels = channels > static_cast<uint32_t>(kMaxChannels) ? -1 : static_cast<int32_t>(channels);
        const uint32_t bits = be32(p + 28);
        if (bits != 16 && bits != 24) {
            setMessage("Unsupported bit depth (%d)", static_cast<int>(bits > 255 ? 255 : bits));
            return false;
        }
        int code = static_cast<int>(bits);
        // Flag bit 2 marks little-endian data, which gives a negative code.
        if (flags & 2) code = -code;
        s.formatCode = static_cast<int8_t>(code);
        return true;
    }

    if (chunkId == fourCC("inst") && caf) {
        const uint8_t* p = size >= 4 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        const float base = bitsToFloat(be32(p));
        // The base note is a fractional MIDI note rounded to the nearest key: 60.7 gives key 61
        // with fineTune -0.3.
        if (!(base >= 0.0f && base < 128.0f)) return true;
        s.rootKey = static_cast<int32_t>(base);
        s.fineTune = base - static_cast<float>(s.rootKey);
        if (s.fineTune > 0.5f) {
            s.rootKey += 1;
            s.fineTune -= 1.0f;
        }
        return true;
    }

    if (chunkId == fourCC("mark") && caf) {
        const uint8_t* p = size >= 8 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        // Markers are 28 bytes after an 8-byte header, and the stated count is capped at what
        // fits.
        const uint32_t count = std::min<uint32_t>(be32(p + 4), static_cast<uint32_t>((size - 8) / 28));
        int32_t start = 0;
        int32_t end = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* marker = p + 8 + 28 * i;
            const int32_t type = static_cast<int32_t>(be32(marker));
            const int32_t frame = framePosition(beDouble(marker + 4));
            if (frame < 0) continue;
            if (type == fourCC("slbg")) start = frame;
            else if (type == fourCC("slen")) end = frame;
        }
        s.loopEnd = end;
        // loopEnd is set even when no end marker was found (0); the length is set only when start
        // precedes end.
        if (start < end) s.loopLength = end - start;
        return true;
    }

    if (chunkId == fourCC("minf")) {
        s.hasMinf = 1;
        return true;
    }

    if (chunkId == fourCC("Qvem")) {
        const uint8_t* p = size >= 1 ? chunkData(at, size) : nullptr;
        if (!p) return true;
        auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!copy) return true;
        std::memcpy(copy, p, static_cast<size_t>(size));
        std::free(s.makerChunk);
        s.makerChunk = copy;
        s.makerChunkSize = size;
        bool handedOn = false;
        // Each record is a big-endian id and a little-endian length, followed by its data. Walking
        // stops at id 0 or at a length running past the chunk.
        for (int32_t offset = 0; size - offset >= 8;) {
            const int32_t recordId = static_cast<int32_t>(be32(copy + offset));
            if (recordId == 0) break;
            const uint32_t recordLength = le32(copy + offset + 4);
            if (recordLength > static_cast<uint32_t>(size - offset - 8)) break;
            if (recordId == fourCC("PitA")) {
                s.addMetadata(recordId, static_cast<int>(recordLength), copy + offset + 8, hostBigEndian != 0);
                handedOn = true;
            }
            offset += 8 + static_cast<int32_t>(recordLength);
        }
        // Once a pitch-track record has been handed to the sample, the saved copy of the chunk is
        // dropped.
        if (handedOn) {
            std::free(s.makerChunk);
            s.makerChunk = nullptr;
            s.makerChunkSize = 0;
        }
        return true;
    }

    if (chunkId == fourCC("ruxi")) {
        // This chunk marks a file kind that the reader refuses, and it stops the parse.
        setMessage("Unsupported Tesslin file");
        return false;
    }
    return true;
}

// Checks format, channels and rate before any data is read, works out the byte swap, and clamps
// frames to the data present and to maxSeconds.
bool SampleFile::prepareData(int size, bool* swap, int* codeOut) {
    Sample& s = *sample;
    int code = s.formatCode;
    if (code == 0 || s.channels == 0) {
        setMessage("Unknown data format");
        return false;
    }
    if (s.channels < 0 || s.channels > kMaxChannels) {
        setMessage("Unknown data format");
        return false;
    }
    // The rate later sizes buffers and rings: only sane rates are taken.
    if (!(s.sampleRate >= kMinFileSampleRate && s.sampleRate <= kMaxFileSampleRate)) {
        const double rate = s.sampleRate;
        setMessage("Unsupported sample rate (%d)",
                   rate >= -2147483648.0 && rate < 2147483648.0 ? static_cast<int>(rate) : 0);
        return false;
    }
    const bool littleInBig = code < 0;
    // swap is true exactly for big-endian stored values: AIFF integer data, or a CAF without the
    // little-endian flag. It stays false for WAV and 'sowt'.
    if (code < 0) code = -code;
    *swap = (containerBigEndian != 0) != littleInBig;
    *codeOut = code;
    const int width = bytesPerValue(code);
    // Widths the reader cannot take pass through without touching frames.
    if (width == 0) return true;  // nothing this reader can take

    // The frame count never exceeds the sound data that is there.
    const int64_t frameBytes = static_cast<int64_t>(width) * s.channels;
    const int64_t present = size > 0 ? size / frameBytes : 0;
    // A header frame count of 0, or one larger than the data, is replaced by what the data holds:
    // 1000 bytes of 16-bit stereo give 250.
    if (s.frames <= 0 || s.frames > present) s.frames = static_cast<int32_t>(present);
    s.shownBitDepth = static_cast<int8_t>(code);
    // Codes 32, 48 and 64 all end up as float, so they need allowFloat.
    if (code >= 32 && !allowFloat) {
        setMessage("Unsupported bit depth (%d)", code);
        return false;
    }
    if (maxSeconds > 0.0f) {
        // The cut frames are recorded in trimmedFrames; a 2.5 s limit at 44100 Hz keeps 110250
        // frames.
        const double limit = std::floor(static_cast<double>(maxSeconds) * s.sampleRate);
        if (limit < s.frames) {
            s.trimmedFrames = s.frames - static_cast<int32_t>(limit);
            s.frames = static_cast<int32_t>(limit);
        }
    }
    return true;
}

bool SampleFile::readData(int size) {
    bool swap = false;
    int code = 0;
    if (!prepareData(size, &swap, &code)) return false;
    Sample& s = *sample;
    const int width = bytesPerValue(code);
    if (width == 0 || s.frames <= 0) return true;

    const int64_t values = static_cast<int64_t>(s.frames) * s.channels;
    const int64_t rawBytes = values * width;
    // 8-bit data widens to 2 bytes, 16 and 24 keep their width, and everything else ends as 4-byte
    // floats. The buffer fits both the raw and the converted form.
    const int outWidth = code == 8 ? 2 : code == 24 ? 3 : code == 16 ? 2 : 4;
    const int64_t allocBytes = std::max<int64_t>(rawBytes, values * outWidth);
    auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(allocBytes)));
    if (!out) {
        setMessage("Unknown data format");
        return false;
    }
    // 8-bit data is read into the upper half and widened forwards in place.
    uint8_t* raw = code == 8 ? out + values : out;
    if (!readAt(position, raw, static_cast<int32_t>(rawBytes))) {
        std::free(out);
        setMessage("File is corrupt");
        return false;
    }

    int outCode = code;
    switch (code) {
    case 8: {
        auto* dst = reinterpret_cast<int16_t*>(out);
        // 8-bit AIFF data is signed, while 8-bit WAV data is unsigned with 128 as zero. Both are
        // scaled by 256, so WAV 0 and AIFF -128 both give -32768.
        const bool signedData = containerBigEndian != 0;
        for (int64_t i = 0; i < values; ++i) {
            const int v = signedData ? static_cast<int8_t>(raw[i]) * 256 : raw[i] * 256 - 32768;
            dst[i] = static_cast<int16_t>(v);
        }
        outCode = 16;
        break;
    }
    case 16:
    case 24:
        if (swap) reverseBytes(out, values, width);
        break;
    case 32: {
        // 32-bit integers become floats of the same polarity.
        if (swap) reverseBytes(out, values, 4);
        auto* dst = reinterpret_cast<float*>(out);
        for (int64_t i = 0; i < values; ++i) {
            int32_t v;
            std::memcpy(&v, out + 4 * i, 4);
            // Dividing by 2^31 maps INT32_MIN to exactly -1.0.
            dst[i] = static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
        }
        break;
    }
    case 48: {
        if (swap) reverseBytes(out, values, 4);
        auto* dst = reinterpret_cast<float*>(out);
        // Some writers leave garbage in the very last value.
        if (!(dst[values - 1] > -10.0f && dst[values - 1] < 10.0f)) dst[values - 1] = 0.0f;
        outCode = 32;
        break;
    }
    case 64: {
        if (swap) reverseBytes(out, values, 8);
        auto* dst = reinterpret_cast<float*>(out);
        for (int64_t i = 0; i < values; ++i) {  // forwards: each float lands below its double
            double v;
            std::memcpy(&v, out + 8 * i, 8);
            dst[i] = static_cast<float>(v);
        }
        outCode = 32;
        break;
    }
    default:
        break;
    }

    // Earlier data is freed. dataFormat_ snapshots the result so that readSample can put back
    // fields changed by chunks after the data.
    std::free(s.data);
    s.data = out;
    s.size = static_cast<int32_t>(values * outWidth);
    s.formatCode = static_cast<int8_t>(outCode);
    dataFormat_ = {s.sampleRate, s.channels, s.frames, s.formatCode};
    haveData_ = true;
    return true;
}

bool SampleFile::readSample(Sample* target, VyFile* source, int size, bool allowFloatData, float seconds) {
    sample = target;
    allowFloat = allowFloatData ? 1 : 0;
    maxSeconds = seconds;
    std::free(markChunk);
    markChunk = nullptr;
    markChunkSize = 0;
    loopStartMarkerId = loopEndMarkerId = 0;
    loopQuarterNotes = 0.0f;
    if (!target) return false;
    Sample& s = *target;

    haveData_ = false;
    // Files below 5 MiB are read whole.
    const bool parsed = parse(source, 5, size);
    if (haveData_) {
        s.sampleRate = dataFormat_.sampleRate;
        s.channels = dataFormat_.channels;
        s.frames = dataFormat_.frames;
        s.formatCode = dataFormat_.formatCode;
    }

    // Markers are resolved only when INST named distinct start and end ids. Each marker is a
    // 2-byte id, a 4-byte frame and a counted name padded to even length, so a 3-letter name makes
    // the marker 6 + 4 bytes.
    if (markChunk && loopStartMarkerId != loopEndMarkerId) {
        const int count = markChunkSize >= 2 ? markChunk[1] : 0;  // low byte of the marker count
        int32_t at = 2;
        int32_t start = -1;
        // The check markChunkSize - at >= 7 keeps the id, frame and name count inside the copy.
        for (int i = 0; i < count && markChunkSize - at >= 7; ++i) {
            const int16_t markerId = static_cast<int16_t>(be16(markChunk + at));
            const int32_t frame = clampToInt32(be32(markChunk + at + 2));
            const int nameBytes = markChunk[at + 6];
            if (markerId == loopEndMarkerId) s.loopEnd = frame;
            if (markerId == loopStartMarkerId) start = frame;
            at += 6 + ((1 + nameBytes + 1) & ~1);  // count byte + text, padded to even
        }
        if (start >= 0 && start < s.loopEnd) s.loopLength = s.loopEnd - start;
    }
    std::free(markChunk);
    markChunk = nullptr;
    markChunkSize = 0;

    // A corrupt-file message still lets through whatever was read; any other message means
    // failure.
    if (!parsed && hasMessage() && std::strcmp(message, "File is corrupt") != 0) return false;

    if (s.sampleRate * loopQuarterNotes > 0.0f && s.frames > 0) {
        // Tempo is the loop's quarter notes over its length in minutes: 8 quarter notes over
        // 176400 frames at 44100 Hz give 120 bpm.
        s.tempo = loopQuarterNotes * 60.0f * s.sampleRate / static_cast<float>(s.frames);
        if (s.transients) {
            // Beats grow linearly with frame. The spare entry marks the end, at frames and
            // loopQuarterNotes.
            for (int32_t i = 0; i < s.transientCount; ++i)
                s.transients[i].beat = static_cast<float>(static_cast<double>(loopQuarterNotes) / s.frames *
                                                          s.transients[i].frame);
            s.transients[s.transientCount] = {s.frames, loopQuarterNotes};
        }
    }
    // A sample with transients but no loop loops over its whole length.
    if (s.transients && s.loopLength == 0) {
        s.loopEnd = s.frames;
        s.loopLength = s.loopEnd;
    }

    // ok is decided before the loop checks, so their messages do not change the result.
    const bool ok = s.data && s.frames > 0 && s.formatCode > 0 && s.channels > 0;

    if (s.frames < s.loopEnd) {
        s.loopEnd = s.frames;
        setMessage("Invalid loop end");
    }
    if (s.loopEnd < s.loopLength) {
        s.loopLength = s.loopEnd;
        setMessage("Invalid loop length");
    }
    return ok;
}

// ============================================================ SampleFileReadDataLater

bool SampleFileReadDataLater::readData(int size) {
    bool swapBytes = false;
    int code = 0;
    if (!prepareData(size, &swapBytes, &code)) return false;
    const int width = bytesPerValue(code);
    // Records where the data starts and how many bytes the clamped frames take, without reading
    // them. swap marks big-endian values, and formatCode is stored as the positive code.
    dataOffset = position;
    dataSize = width ? static_cast<int32_t>(static_cast<int64_t>(sample->frames) * sample->channels * width) : 0;
    swap = swapBytes ? 1 : 0;
    sample->formatCode = static_cast<int8_t>(code);
    return true;
}

} // namespace Rux::Vy

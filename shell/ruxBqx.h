#pragma once
// Settings files (".bqx"): a flat run of chunks, each behind a 56-byte header
// naming the maker signature, the product and the chunk id. Readers keep only
// the chunks of their own signature and product, so a file of another product
// reads as empty data.
//
// Header (big-endian words): chunk size (56 + payload), format word 1,
// signature, product code, product code again, chunk id, 32 reserved zero
// bytes; then the payload.
//
// Chunk "elck" holds the parameter values: the marker 01 01 01 01, then per
// value a 12-byte record "d_" NUL, a zero byte and the value as a big-endian
// IEEE double.

#include "framework/ruxRefCounted.h"
#include "framework/ruxTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr int32_t kBqxSignature = rux::fourCC("Qvem");
inline constexpr int32_t kBqxValuesChunkId = rux::fourCC("elck");
inline constexpr int32_t kBqxStateChunkId = rux::fourCC("Qvem");
inline constexpr size_t kBqxHeaderSize = 56;
inline constexpr size_t kBqxValueRecordSize = 12;
// Settings files are a few kilobytes; anything beyond this is not one.
inline constexpr size_t kBqxMaxFileSize = 16u << 20;

class ruxBqxData : public rux::refcounted {
public:
    ruxBqxData() = default;

    // The payload stored under the id, inserted empty when absent.
    std::vector<uint8_t>& chunk(int32_t id) { return chunks[id]; }
    // Rebuilds chunk "elck" from the values, replacing any payload there.
    void storeValuesChunk();
    // Takes the values from chunk "elck": nothing without the marker; stops at
    // the first record that is cut short or lacks "d_" NUL.
    void parseValuesChunk();

    std::map<int32_t, std::vector<uint8_t>> chunks;  // ordered by signed id
    std::vector<float> values;
    // What a read had to skip because the file is damaged (a chunk cut short
    // or claiming more bytes than follow, a size below the header, trailing
    // bytes, a values chunk without its marker or with a malformed record),
    // one clause each, separated by "; "; empty for a whole file. Chunks of
    // other products are no damage.
    std::string damage;
};

class ruxBqxReader : public rux::refcounted {
public:
    explicit ruxBqxReader(int32_t productCode) : productCode_(productCode) {}

    // A new data object the caller owns (delete), or null when the file cannot
    // be opened or read, or is larger than kBqxMaxFileSize.
    ruxBqxData* read(const char* path) const;
    // The same over bytes in memory. Parsing stops at the first malformed chunk
    // (size below 56, header or payload cut short by the end of the data); the
    // chunks before it are kept, and the data's damage says what was skipped.
    ruxBqxData* readBuffer(const uint8_t* bytes, size_t size) const;

private:
    int32_t signature_ = kBqxSignature;
    int32_t productCode_;
};

class ruxBqxWriter : public rux::refcounted {
public:
    explicit ruxBqxWriter(int32_t productCode) : productCode_(productCode) {}

    // Rebuilds "elck" from the values, then writes "elck" first and the other
    // chunks in id order. The file is written to a temporary file in the same
    // folder and renamed over the target only when every write succeeded, so
    // a failed write leaves the old file as it was. False on any failure;
    // errno then holds the reason when a system call failed.
    bool write(ruxBqxData* data, const char* path) const;
    // The file's bytes (rebuilds "elck" as write does).
    std::vector<uint8_t> writeBuffer(ruxBqxData* data) const;

private:
    void writeChunk(std::vector<uint8_t>& out, int32_t id, const std::vector<uint8_t>& payload) const;

    int32_t signature_ = kBqxSignature;
    int32_t productCode_;
};

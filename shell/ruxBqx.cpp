/*
 * Reads and writes the chunked settings format. readBuffer walks the headers, copies the payloads
 * whose signature and product match into the data's map, and then decodes the values chunk.
 * writeBuffer encodes the values back into that chunk before emitting every chunk, and write saves
 * the bytes through a temporary file and a rename. Damage is gathered as text clauses instead of
 * failing the read, so a damaged file still yields the chunks before the damage.
 */
#include "shell/ruxBqx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Assembles four bytes most significant first; the caller must have four readable bytes at p.
uint32_t readBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void appendBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Loops because write may store fewer bytes than asked. An interrupted call is retried, and any
// other error or a zero result fails the whole write.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, p, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        p += written;
        n -= size_t(written);
    }
    return true;
}

// A chunk id as its four characters, or as hex when they are not printable.
std::string chunkName(int32_t id) {
    std::string name;
    // Bytes are taken from the most significant down, matching their order in the big-endian
    // header. A single unprintable byte switches the whole name to eight hex digits.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((uint32_t(id) >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(id));
            return hex;
        }
        name += c;
    }
    return "\"" + name + "\"";
}

void addDamage(std::string& damage, const std::string& clause) {
    // Only clauses after the first get the "; " separator.
    if (!damage.empty()) damage += "; ";
    damage += clause;
}

} // namespace

void ruxBqxData::storeValuesChunk() {
    // For example, three values give 4 + 3 x 12 = 40 bytes. The zero fill covers bytes 2 and 3 of
    // every record, which are never written explicitly.
    std::vector<uint8_t> payload(4 + kBqxValueRecordSize * values.size(), 0);
    std::memset(payload.data(), 1, 4);
    uint8_t* record = payload.data() + 4;
    for (float value : values) {
        record[0] = 'd';
        record[1] = '_';
        const double widened = value;
        uint64_t bits;
        std::memcpy(&bits, &widened, sizeof bits);
        // The double's bit pattern goes into record bytes 4..11, most significant byte first.
        for (int i = 0; i < 8; ++i) record[4 + i] = uint8_t(bits >> (56 - 8 * i));
        record += kBqxValueRecordSize;
    }
    chunks[kBqxValuesChunkId] = std::move(payload);
}

void ruxBqxData::parseValuesChunk() {
    auto it = chunks.find(kBqxValuesChunkId);
    // An absent values chunk is no damage, and values is left untouched.
    if (it == chunks.end()) return;
    const std::vector<uint8_t>& payload = it->second;
    if (payload.size() < 4 || payload[0] != 1 || payload[1] != 1 || payload[2] != 1 || payload[3] != 1) {
        addDamage(damage, "the values chunk has no marker, so no values were read");
        return;
    }
    size_t offset = 4;
    // Written as a subtraction so it cannot overflow. For example, a 30-byte payload reads records
    // at 4 and 16, stops at offset 28 with 2 bytes left, and reports a cut-short value.
    for (; payload.size() - offset >= kBqxValueRecordSize; offset += kBqxValueRecordSize) {
        const uint8_t* record = payload.data() + offset;
        // Only "d_" NUL is checked; record byte 3 may hold anything.
        if (record[0] != 'd' || record[1] != '_' || record[2] != 0) {
            addDamage(damage, "value " + std::to_string(values.size()) +
                                  " is malformed, so it and the values after it were skipped");
            return;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | record[4 + i];
        double value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(static_cast<float>(value));
    }
    if (offset != payload.size())
        addDamage(damage, "value " + std::to_string(values.size()) + " is cut short and was skipped");
}

ruxBqxData* ruxBqxReader::readBuffer(const uint8_t* bytes, size_t size) const {
    auto* data = new ruxBqxData;
    size_t offset = 0;
    // offset never passes size (see the checks below), so size - offset cannot wrap.
    while (size - offset >= kBqxHeaderSize) {
        const uint8_t* header = bytes + offset;
        const uint32_t chunkSize = readBigEndian32(header);
        // The format word (bytes 4..7) and the repeated product code (bytes 16..19) are read by no
        // one and not checked.
        const int32_t signature = int32_t(readBigEndian32(header + 8));
        const int32_t product = int32_t(readBigEndian32(header + 12));
        const int32_t id = int32_t(readBigEndian32(header + 20));
        // The payload is bounded by the bytes actually left.
        const size_t left = size - offset - kBqxHeaderSize;
        // Must be rejected before the subtraction below, which would otherwise wrap to a huge
        // unsigned count.
        if (chunkSize < kBqxHeaderSize) {
            addDamage(data->damage, "the chunk at byte " + std::to_string(offset) + " gives a size of " +
                                        std::to_string(chunkSize) + ", less than its header, so it and the " +
                                        std::to_string(size - offset) + " bytes from there on were skipped");
            // Setting offset to size keeps the trailing-bytes clause from also being added.
            offset = size;
            break;
        }
        if (chunkSize - kBqxHeaderSize > left) {
            addDamage(data->damage, "chunk " + chunkName(id) + " at byte " + std::to_string(offset) + " claims " +
                                        std::to_string(chunkSize - kBqxHeaderSize) + " bytes where " +
                                        std::to_string(left) + " follow, so it was skipped");
            offset = size;
            break;
        }
        const uint8_t* payload = header + kBqxHeaderSize;
        // Chunks of another signature or product are stepped over without recording damage.
        if (signature == signature_ && product == productCode_) {
            // A later chunk with the same id replaces the earlier payload.
            data->chunks[id].assign(payload, payload + (chunkSize - kBqxHeaderSize));
        }
        offset += chunkSize;
    }
    // For example, 20 bytes left after the last chunk are too few for a 56-byte header, so the
    // loop ends and this clause reports 20.
    if (offset != size) {
        addDamage(data->damage, "the last " + std::to_string(size - offset) +
                                    " bytes make no whole chunk header and were skipped");
    }
    // Values are decoded only after all chunks are gathered, wherever the values chunk sat in the
    // file.
    data->parseValuesChunk();
    return data;
}

ruxBqxData* ruxBqxReader::read(const char* path) const {
    if (!path) return nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    std::vector<uint8_t> bytes;
    uint8_t block[8192];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof block, file);
        if (n > 0) {
            // Checked before appending, so an oversized file is rejected without being fully
            // buffered.
            if (bytes.size() + n > kBqxMaxFileSize) {
                ok = false;
                break;
            }
            bytes.insert(bytes.end(), block, block + n);
        }
        // A short read means end of file or an error, which ferror tells apart. A file whose size
        // is a multiple of 8192 needs one more read that returns 0.
        if (n < sizeof block) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    if (!ok) return nullptr;
    // An empty file yields empty data with no damage, since readBuffer's loop never runs for size
    // zero.
    return readBuffer(bytes.data(), bytes.size());
}

void ruxBqxWriter::writeChunk(std::vector<uint8_t>& out, int32_t id, const std::vector<uint8_t>& payload) const {
    // The size includes the header; for example, a 40-byte payload gives 96.
    appendBigEndian32(out, uint32_t(payload.size() + kBqxHeaderSize));
    appendBigEndian32(out, 1);
    appendBigEndian32(out, uint32_t(signature_));
    appendBigEndian32(out, uint32_t(productCode_));
    appendBigEndian32(out, uint32_t(productCode_));
    appendBigEndian32(out, uint32_t(id));
    // Six words plus these 32 zero bytes make the 56-byte header.
    out.insert(out.end(), 32, 0);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> ruxBqxWriter::writeBuffer(ruxBqxData* data) const {
    std::vector<uint8_t> out;
    if (!data) return out;
    // Rebuilt first, so any payload placed under the values id by hand is replaced.
    data->storeValuesChunk();
    // Emitted explicitly first and skipped in the loop, so it appears exactly once whatever its
    // place in id order.
    writeChunk(out, kBqxValuesChunkId, data->chunks[kBqxValuesChunkId]);
    for (const auto& [id, payload] : data->chunks) {
        if (id != kBqxValuesChunkId) writeChunk(out, id, payload);
    }
    return out;
}

bool ruxBqxWriter::write(ruxBqxData* data, const char* path) const {
    if (!data || !path || !*path) return false;
    // Checked before anything is created, so an oversized chunk leaves no temporary file behind.
    for (const auto& entry : data->chunks) {
        // A chunk's size has to fit its 32-bit size field.
        if (entry.second.size() > UINT32_MAX - kBqxHeaderSize) return false;
    }
    const std::vector<uint8_t> bytes = writeBuffer(data);

    // Write beside the target, then rename over it: the target is either the
    // old file or the complete new one, never a part of it.
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // A path ending in '/' names no file.
    if (name.empty()) return false;
    // For example, "dir/a.bqx" gives "dir/.a.bqx.XXXXXX". Without a slash there is no prefix, so
    // the temporary file lands in the current folder like the target.
    std::string temporary = (slash == std::string::npos ? std::string() : folder) + "." + name + ".XXXXXX";
    // mkstemp replaces the X's in place and creates the file exclusively, which needs the writable
    // buffer that data() gives since C++17.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    struct stat existing;
    // The existing target's permission bits carry over; a new file gets 0644.
    const mode_t mode = ::stat(path, &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close always runs, and its failure also fails the write, since a failed close can mean the
    // data did not reach the file.
    ok = (::close(fd) == 0) && ok;
    // Within one folder, rename replaces the target as a single step.
    if (ok) ok = ::rename(temporary.c_str(), path) == 0;
    if (!ok) {
        // errno keeps the reason of the step that failed.
        const int error = errno;
        ::unlink(temporary.c_str());
        // unlink may overwrite errno, so the failing step's value is restored.
        errno = error;
    }
    return ok;
}

#pragma once
// Helpers of the sample-file tests: byte builders for chunked audio files, an
// in-memory engine file, a temporary folder and running the command-line
// audio tools.

#include "engine/VyFile.h"
#include "tests/support/TempFolder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace Rux::Vy::test {

using Bytes = std::vector<uint8_t>;

// Appends values in one byte order.
struct ByteWriter {
    bool bigEndian = false;
    Bytes bytes;

    explicit ByteWriter(bool be = false) : bigEndian(be) {}

    ByteWriter& u8(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    ByteWriter& uint(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    ByteWriter& u16(uint32_t v) { return uint(v, 2); }
    ByteWriter& u24(uint32_t v) { return uint(v, 3); }
    ByteWriter& u32(uint32_t v) { return uint(v, 4); }
    ByteWriter& u64(uint64_t v) { return uint(v, 8); }
    ByteWriter& f32(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return u32(b);
    }
    ByteWriter& f64(double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return u64(b);
    }
    ByteWriter& tag(const char* t) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t[i]));
        return *this;
    }
    ByteWriter& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
};

// A RIFF/FORM chunk: id, size, body, pad byte to an even size.
inline Bytes chunk(const char* id, const Bytes& body, bool bigEndian = false, int64_t sizeField = -1) {
    ByteWriter w(bigEndian);
    w.tag(id).u32(static_cast<uint32_t>(sizeField >= 0 ? sizeField : static_cast<int64_t>(body.size()))).raw(body);
    if (body.size() & 1) w.u8(0);
    return w.bytes;
}

// A CAF chunk: type, 64-bit big-endian size, body.
inline Bytes cafChunk(const char* id, const Bytes& body) {
    ByteWriter w(true);
    w.tag(id).u64(body.size()).raw(body);
    return w.bytes;
}

// "RIFF"/"RF64" or "FORM" container around chunks.
inline Bytes container(const char* id, const char* form, const std::vector<Bytes>& chunks, bool bigEndian = false,
                       int64_t sizeField = -1) {
    Bytes body;
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    ByteWriter w(bigEndian);
    w.tag(id).u32(static_cast<uint32_t>(sizeField >= 0 ? sizeField : static_cast<int64_t>(body.size() + 4)))
        .tag(form)
        .raw(body);
    return w.bytes;
}

inline Bytes cafFile(const std::vector<Bytes>& chunks) {
    ByteWriter w(true);
    w.tag("caff").u16(1).u16(0);
    for (const Bytes& c : chunks) w.raw(c);
    return w.bytes;
}

// "fmt " body: codec, channels, rate, bits (block align from them unless given).
inline Bytes wavFormat(int codec, int channels, uint32_t rate, int bits, int blockAlign = -1) {
    const int align = blockAlign >= 0 ? blockAlign : channels * ((bits + 7) / 8);
    ByteWriter w;
    w.u16(static_cast<uint16_t>(codec)).u16(static_cast<uint16_t>(channels)).u32(rate).u32(rate * static_cast<uint32_t>(align))
        .u16(static_cast<uint16_t>(align)).u16(static_cast<uint16_t>(bits));
    return w.bytes;
}

inline Bytes pcm16(const std::vector<int16_t>& values) {
    ByteWriter w;
    for (int16_t v : values) w.u16(static_cast<uint16_t>(v));
    return w.bytes;
}

// A 16-bit mono 44.1 kHz WAV with the given frames and extra chunks behind the data.
inline Bytes wav16(const std::vector<int16_t>& values, const std::vector<Bytes>& extra = {}, uint32_t rate = 44100,
                   int channels = 1) {
    std::vector<Bytes> chunks = {chunk("fmt ", wavFormat(1, channels, rate, 16)), chunk("data", pcm16(values))};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    return container("RIFF", "WAVE", chunks);
}

// 80-bit extended big-endian sample rate of an AIFF "COMM" chunk.
inline void extended(ByteWriter& w, double rate) {
    int exponent = 0;
    const double m = std::frexp(rate, &exponent);  // rate = m * 2^exponent, 0.5 <= m < 1
    const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    w.u16(static_cast<uint16_t>(exponent - 1 + 16383)).u64(mantissa);
}

inline Bytes aiffCommon(int channels, uint32_t frames, int bits, double rate, const char* compression = nullptr) {
    ByteWriter w(true);
    w.u16(static_cast<uint16_t>(channels)).u32(frames).u16(static_cast<uint16_t>(bits));
    extended(w, rate);
    if (compression) w.tag(compression).u8(0).u8(0);
    return w.bytes;
}

inline Bytes aiffSound(const Bytes& data) {
    ByteWriter w(true);
    w.u32(0).u32(0).raw(data);
    return w.bytes;
}

// A 16-bit mono 44.1 kHz AIFF of the given frames with extra chunks after the sound.
inline Bytes aiff16(const std::vector<int16_t>& values, const std::vector<Bytes>& extra = {}) {
    ByteWriter d(true);
    for (int16_t v : values) d.u16(static_cast<uint16_t>(v));
    std::vector<Bytes> chunks = {chunk("COMM", aiffCommon(1, static_cast<uint32_t>(values.size()), 16, 44100.0), true),
                                 chunk("SSND", aiffSound(d.bytes), true)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    return container("FORM", "AIFF", chunks, true);
}

// An engine file over bytes in memory (reading and writing).
class MemoryFile : public VyFile {
public:
    explicit MemoryFile(Bytes content = {}) : bytes(std::move(content)) { size = static_cast<int32_t>(bytes.size()); }
    bool seek(int32_t offset) override {
        position = offset;
        return offset >= 0 && offset <= size;
    }
    int32_t read(void* buffer, int32_t length) override {
        const int32_t n = clipReadLength(length);
        if (n <= 0) return 0;
        std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
        position += n;
        return n;
    }
    bool write(const void* data, int32_t length) override {
        if (static_cast<size_t>(position) + static_cast<size_t>(length) > bytes.size())
            bytes.resize(static_cast<size_t>(position) + static_cast<size_t>(length));
        std::memcpy(bytes.data() + position, data, static_cast<size_t>(length));
        advanceAfterWrite(length);
        return true;
    }
    Bytes bytes;
};

// A fresh folder under the system's temporary folder, removed at the end.
using TempFolder = rux::test::TempFolder;

inline bool writeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; returns its exit status and (when output) its standard output.
inline int runCommand(const std::string& command, std::string* output = nullptr) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// sox's own decoding of a file as 32-bit floats.
inline bool soxDecode(const std::string& path, std::vector<float>* values) {
    std::string raw;
    if (runCommand("sox " + quoted(path) + " -t f32 - 2>/dev/null", &raw) != 0) return false;
    values->resize(raw.size() / 4);
    std::memcpy(values->data(), raw.data(), values->size() * 4);
    return true;
}

} // namespace Rux::Vy::test

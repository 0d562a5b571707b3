#pragma once
// Content for the fuzz targets without touching the file system: every path
// ending in ".wav" opens a small built-in WAV file, every other path fails.

#include "engine/VyContent.h"
#include "engine/VyFile.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

namespace rux::fuzz {

class MemoryFile : public Rux::Vy::VyFile {
public:
    MemoryFile(const uint8_t* data, int32_t length) : data_(data) { size = length; }
    bool seek(int32_t offset) override {
        position = offset;
        return offset >= 0 && offset <= size;
    }
    int32_t read(void* buffer, int32_t length) override {
        const int32_t n = clipReadLength(length);
        if (n <= 0 || position < 0) return 0;
        std::memcpy(buffer, data_ + position, static_cast<size_t>(n));
        position += n;
        return n;
    }
    bool write(const void*, int32_t) override { return false; }

private:
    const uint8_t* data_;
};

// 16-bit mono, 44100 Hz, four frames.
inline constexpr uint8_t kTinyWav[] = {
    'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
    0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0, 0xE8, 0x03,
    0x18, 0xFC, 0, 0};

class MemoryPathHandler : public Rux::Vy::VyPathHandler {
public:
    bool mapPath(char*, int) override { return false; }
    Rux::Vy::VyFile* open(const char* path) override {
        const size_t n = path ? std::strlen(path) : 0;
        if (n < 4 || strcasecmp(path + n - 4, ".wav") != 0) return nullptr;
        return new MemoryFile(kTinyWav, sizeof(kTinyWav));
    }
    const char* getFolder(const char*) override { return nullptr; }
};

} // namespace rux::fuzz

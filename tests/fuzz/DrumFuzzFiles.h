#pragma once
// In-memory files for the fuzz targets that drive the drum synthesizer:
// every ".wav" path opens a small 16-bit stereo recording, ".adss" and
// ".adsm" paths open the texts the target sets, everything else fails. The
// engine's file hook is pointed here, so no target touches the disk.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/VyFile.h"

namespace rux::fuzz {

class DrumMemoryFile : public Rux::Vy::VyFile {
public:
    explicit DrumMemoryFile(const std::vector<uint8_t>& bytes) : bytes_(bytes) { size = static_cast<int32_t>(bytes_.size()); }
    bool seek(int32_t offset) override {
        position = offset;
        return offset >= 0 && offset <= size;
    }
    int32_t read(void* buffer, int32_t length) override {
        const int32_t n = clipReadLength(length);
        if (n <= 0 || position < 0) return 0;
        std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(n));
        position += n;
        return n;
    }
    bool write(const void*, int32_t) override { return false; }

private:
    std::vector<uint8_t> bytes_;  // a copy: the texts may change while a file is open
};

struct DrumFuzzFiles {
    std::vector<uint8_t> wav;
    std::vector<uint8_t> preset;
    std::vector<uint8_t> macroMap;

    static DrumFuzzFiles& instance() {
        static DrumFuzzFiles* files = new DrumFuzzFiles();
        return *files;
    }

    static Rux::Vy::VyFile* open(const char* path, int write) {
        if (write || !path) return nullptr;
        const size_t n = std::strlen(path);
        auto ends = [&](const char* suffix) {
            const size_t k = std::strlen(suffix);
            return n >= k && std::strcmp(path + n - k, suffix) == 0;
        };
        DrumFuzzFiles& f = instance();
        if (ends(".wav")) return new DrumMemoryFile(f.wav);
        if (ends(".adss")) return new DrumMemoryFile(f.preset);
        if (ends(".adsm")) return new DrumMemoryFile(f.macroMap);
        return nullptr;
    }

private:
    // 16-bit stereo, 44.1 kHz, 256 frames of two tones.
    DrumFuzzFiles() {
        const uint32_t frames = 256, dataBytes = frames * 4;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        auto u16 = [&](uint32_t v) {
            wav.push_back(static_cast<uint8_t>(v));
            wav.push_back(static_cast<uint8_t>(v >> 8));
        };
        auto tag = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
        tag("RIFF");
        u32(36 + dataBytes);
        tag("WAVE");
        tag("fmt ");
        u32(16);
        u16(1);
        u16(2);
        u32(44100);
        u32(44100 * 4);
        u16(4);
        u16(16);
        tag("data");
        u32(dataBytes);
        for (uint32_t i = 0; i < frames; ++i) {
            u16(static_cast<uint16_t>(static_cast<int16_t>(12000.0 * std::sin(0.3 * i))));
            u16(static_cast<uint16_t>(static_cast<int16_t>(9000.0 * std::sin(0.17 * i))));
        }
    }
};

} // namespace rux::fuzz

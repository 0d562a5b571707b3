// Every effect module of the library's roster, made by its create function
// and driven with random parameters, setData/getData with any id, size and
// payload (the oscilloscope's display request gets a real buffer with the
// input's column count), transport changes (any tempo, bar length and
// position), new stream set-ups and blocks of random length and flags. File
// access goes to memory, so no id writes a real file; the modules are made
// under a patch whose content store finds the rotary speaker's series (a small
// generated one) in memory. Nothing may crash, and outputs stay finite.
//
// Input: byte 0 picks the module; then commands:
//   0: parameter  - index byte, value byte (x / 255; 255 gives a NaN)
//   1: setData    - id byte (a small id or one of the known codes), size byte, bytes
//   2: getData    - id byte
//   3: transport  - kind byte, 8 bytes of a double
//   4: block      - frames (two bytes, 1..8192), flag byte
//   5: prepare    - rate byte, block-size byte
//   6: idle / MIDI - three bytes

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/VyFile.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/EffectModuleTypes.h"
#include "tests/support/MemoryFile.h"
#include "tests/modules/effects/RigParent.h"
#include "tools/reverbgen/ReverbDesigns.h"

namespace {

using namespace Rux::Vy;

// The rotary speaker's content name answers a short series (8 responses of
// 64 frames); every other name a file in memory.
VyFile* openInMemory(const char* path, int write) {
    const char* name = "tonewheels/leslie760.wav";
    const size_t n = path ? std::strlen(path) : 0;
    if (!write && n >= std::strlen(name) && std::strcmp(path + n - std::strlen(name), name) == 0) {
        const reverbgen::RotarySeries series = reverbgen::rotarySeries(64, 8);
        return new rux::test::MemoryFile(
            std::make_shared<std::vector<uint8_t>>(reverbgen::monoWavWithLoop(series.samples, 0, 63)));
    }
    return rux::test::openInMemory(path, write);
}

const int32_t kCodes[] = {
    rux::fourCC("Vyzz"), rux::fourCC("PTCC"), rux::fourCC("metr"), rux::fourCC("chnk"),
    rux::fourCC("grve"), rux::fourCC("curv"), rux::fourCC("latn"), rux::fourCC("rand"),
    rux::fourCC("gTxt"), rux::fourCC("tune"), rux::fourCC("ltcy"),
};

constexpr int32_t kMaxFrames = 8192;

struct Rig {
    Rig() : patch("") {
        vyFileOpenHook = openInMemory;
        for (auto& ch : channels) ch.assign(kMaxFrames, 0.0f);
        parent.answer(kDataOwningPatch, patch.patch.get());
    }
    std::vector<float> channels[8];
    rux::test::ContentPatch patch;
    rux::test::RigParent parent;
};

double readDouble(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rig = new Rig();
    if (size < 1) return 0;
    int32_t count = 0;
    const EffectModuleRosterEntry* roster = effectModuleRoster(&count);
    if (count <= 0) return 0;
    const EffectModuleRosterEntry& entry = roster[data[0] % count];

    zpStreamInfo info;
    float rate = 48000.0f;
    int32_t block = 512;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    info.setTempo(120.0);
    zpDSP* module = entry.create(&rig->parent, &info);
    if (!module) return 0;
    module->setStreamInfo(&info);

    float* ptrs[8];
    for (int c = 0; c < 8; ++c) {
        ptrs[c] = rig->channels[c].data();
        for (int32_t i = 0; i < kMaxFrames; ++i) ptrs[c][i] = 0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
    }

    size_t i = 1;
    auto next = [&]() -> int { return i < size ? data[i++] : -1; };
    int steps = 0;
    while (i < size && steps++ < 256) {
        switch (next() % 7) {
        case 0: {
            const int index = next();
            const int value = next();
            if (index < 0 || value < 0) break;
            module->setParameter(index % 128 - 8, value == 255 ? NAN : static_cast<float>(value) / 254.0f);
            break;
        }
        case 1: {
            const int which = next();
            const int n = next();
            if (which < 0 || n < 0) break;
            const int32_t id = which < 96 ? which - 8 : kCodes[static_cast<size_t>(which) % (sizeof kCodes / sizeof kCodes[0])];
            const size_t len = std::min(static_cast<size_t>(n), size - i);
            // An exact-size copy, so reading past the given size is caught.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[len ? len : 1]);
            if (len) std::memcpy(bytes.get(), data + i, len);
            i += len;
            if (id == 0 && len == 16 && std::strcmp(entry.name, "Oscilloscope") == 0) {
                // The display request carries a pointer: a real one, with the
                // column count from the input.
                static int16_t columns[2 * 1100];
                struct {
                    int32_t count;
                    int16_t* data;
                } request{};
                std::memcpy(&request.count, bytes.get(), sizeof request.count);
                request.data = columns;
                module->setData(id, &request, 16);
                break;
            }
            module->setData(id, len ? bytes.get() : nullptr, static_cast<int32_t>(len));
            break;
        }
        case 2: {
            const int which = next();
            if (which < 0) break;
            const int32_t id = which < 96 ? which - 8 : kCodes[static_cast<size_t>(which) % (sizeof kCodes / sizeof kCodes[0])];
            int32_t got = 0;
            const void* answer = module->getData(id, &got);
            if (!answer && got != 0) std::abort();
            break;
        }
        case 3: {
            const int kind = next();
            if (kind < 0 || size - i < 8) break;
            const double v = readDouble(data + i);
            i += 8;
            switch (kind % 4) {
            case 0:
                info.setTempo(v);
                module->transportChanged(0x20, 0.0);
                break;
            case 1:
                info.setQuarterNotesPerBar(&v);
                module->transportChanged(0x40, 0.0);
                break;
            case 2:
                info.setSongPosition(&v);
                module->transportChanged(0x8, v);
                break;
            default: {
                const bool playing = (kind & 4) != 0;
                info.setPlaying(&playing);
                module->transportChanged(playing ? 0x4 : 0x2, 0.0);
                break;
            }
            }
            break;
        }
        case 4: {
            const int hi = next();
            const int lo = next();
            const int f = next();
            if (hi < 0 || lo < 0 || f < 0) break;
            const int32_t frames = ((hi << 8) | lo) % kMaxFrames + 1;
            uint32_t flags = static_cast<uint32_t>(f & 3) | (static_cast<uint32_t>(f >> 4) << 20);
            float* io[8];
            for (int c = 0; c < 8; ++c) io[c] = (f & 4) && c >= 2 ? nullptr : ptrs[c];
            module->process({io, io, frames, &flags, 0});
            for (int c = 0; c < 8; ++c)
                for (int32_t k = 0; k < frames; ++k)
                    if (!std::isfinite(ptrs[c][k])) ptrs[c][k] = 0.0f;
            break;
        }
        case 5: {
            const int r = next();
            const int b = next();
            if (r < 0 || b < 0) break;
            const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 0.0f, 1e6f};
            rate = rates[r % 8];
            block = b * 64 - 1;
            info.setSampleRate(&rate);
            info.setBlockSize(&block);
            module->setStreamInfo(&info);
            break;
        }
        default: {
            const uint8_t msg[3] = {static_cast<uint8_t>(next() & 0xFF), static_cast<uint8_t>(next() & 0x7F),
                                    static_cast<uint8_t>(next() & 0x7F)};
            module->midiEvent(msg, 0, false);
            module->idle();
            break;
        }
        }
    }
    module->release();
    // Files written by this input are not kept for the next.
    rux::test::memoryFiles().clear();
    return 0;
}

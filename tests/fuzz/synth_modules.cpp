// Every synth module of the library's roster, made by its create function
// inside a patch and driven with random MIDI (the patch's internal note
// event too), parameters, setData/getData with any id (every id a module
// answers among them: the drum synthesizer's content root, names, paths,
// macro names, pitch text and its 'chna'/'chnk' block, BasslineMKII's name,
// path and 'chna'/'chnk' block, the display records 'CADi' and 'CADs', the
// randomizers 'rand', AnaloguePoly's effective values 77 and editor store
// 'esbf', the scratcher's content path, curve texts, names and curve table
// 186-200 and 391, the organ's and the string model's content paths 11 and
// 3), payloads, block
// sizes and stream set-ups, and housekeeping calls. Files live in memory
// (recordings, presets and macro maps whose texts the input sets), so no id
// reads or writes the disk. Nothing may crash, and outputs stay finite.
//
// Input: byte 0 picks the module; then commands:
//   0: parameter  - two index bytes, value byte (x / 254; 255 gives a NaN)
//   1: setData    - id byte, size byte, bytes
//   2: getData    - id byte
//   3: note       - key byte, velocity byte, gain byte (the patch's note event)
//   4: MIDI       - three bytes
//   5: block      - frames (two bytes, 1..8192), flag byte
//   6: prepare    - rate byte, block-size byte
//   7: idle
//   8: file text  - which byte (preset or macro map), size byte, bytes
// An id byte below 64 gives the small id (byte - 8), 244-251 the drum
// synthesizer's eight macro names (1040-1047), any other byte one of the
// known ids below.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/SynthModuleTypes.h"
#include "tests/fuzz/DrumFuzzFiles.h"

namespace {

using namespace Rux::Vy;

const int32_t kSynthIds[] = {
    282, 283, 1030, 1031, 1040, 1043, 1047, 1050, 195, 192, 193, 194,
    static_cast<int32_t>(rux::fourCC("chna")), static_cast<int32_t>(rux::fourCC("chnk")),
    static_cast<int32_t>(rux::fourCC("nRen")), static_cast<int32_t>(rux::fourCC("Vyzz")),
    static_cast<int32_t>(rux::fourCC("CADi")), static_cast<int32_t>(rux::fourCC("rand")),
    static_cast<int32_t>(rux::fourCC("CADs")), static_cast<int32_t>(rux::fourCC("esbf")), 77,
    186, 187, 188, 198, 199, 200, 391,
};

constexpr int32_t kMaxFrames = 8192;
// Rendering per input, in frames times the voices sounding (at least 1): a
// few dozen SuperAnalog voices at their highest event rate take about a
// second per 100,000 of them under the sanitizers, and an input must stay
// well inside the fuzzer's time limit. Blocks beyond the budget are skipped.
constexpr int64_t kVoiceFrameBudget = 300000;

int32_t idOf(int which) {
    if (which < 64) return which - 8;
    if (which >= 244 && which < 252) return 1040 + (which - 244);
    return kSynthIds[static_cast<size_t>(which) % (sizeof kSynthIds / sizeof kSynthIds[0])];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VyVoiceManager* pool = new VyVoiceManager();
    static content* store = new content();
    static std::vector<float>* channels = new std::vector<float>[2]{std::vector<float>(kMaxFrames), std::vector<float>(kMaxFrames)};
    vyFileOpenHook = rux::fuzz::DrumFuzzFiles::open;
    if (size < 1 || size > 8192) return 0;
    int32_t count = 0;
    const SynthModuleRosterEntry* roster = synthModuleRoster(&count);
    if (count <= 0) return 0;
    const SynthModuleRosterEntry& entry = roster[data[0] % count];

    zpStreamInfo info;
    float rate = 48000.0f;
    int32_t block = 512;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    info.setTempo(120.0);
    VyStreamManager streams;
    streams.configure(kMaxFrames, 2, 2);
    auto patch = std::make_unique<VyPatch>(nullptr, &info, store, pool, &streams);
    zpDSP* module = entry.create(patch.get(), &info);
    if (!module) return 0;
    // The drum synthesizer finds its recordings in memory.
    module->setData(283, "mem/", 5);

    float* outs[2] = {channels[0].data(), channels[1].data()};
    size_t i = 1;
    auto next = [&]() -> int { return i < size ? data[i++] : -1; };
    int steps = 0;
    int64_t voiceFrames = 0;
    while (i < size && steps++ < 256) {
        switch (next() % 9) {
        case 0: {
            const int hi = next(), lo = next(), value = next();
            if (hi < 0 || lo < 0 || value < 0) break;
            const int index = ((hi << 8) | lo) % 320 - 8;
            module->setParameter(index, value == 255 ? NAN : static_cast<float>(value) / 254.0f);
            break;
        }
        case 1: {
            const int which = next(), n = next();
            if (which < 0 || n < 0) break;
            const size_t len = std::min(static_cast<size_t>(n == 255 ? 260 : n), size - i);
            // An exact-size copy, so reading past the given size is caught.
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[len ? len : 1]);
            if (len) std::memcpy(bytes.get(), data + i, len);
            // The state block's tag, so that a whole block gets through.
            if (len >= 4 && (which & 1)) {
                const int32_t tag = 1089;
                std::memcpy(bytes.get(), &tag, 4);
            }
            i += len;
            module->setData(idOf(which), len ? bytes.get() : nullptr, static_cast<int32_t>(len));
            break;
        }
        case 2: {
            const int which = next();
            if (which < 0) break;
            int32_t got = -1;
            const auto* answer = static_cast<const uint8_t*>(module->getData(idOf(which), &got));
            if (!answer && got != 0) std::abort();
            if (answer) {
                volatile uint8_t sum = 0;
                for (int32_t k = 0; k < got; ++k) sum = static_cast<uint8_t>(sum + answer[k]);
            }
            break;
        }
        case 3: {
            const int key = next(), velocity = next(), g = next();
            if (key < 0 || velocity < 0 || g < 0) break;
            uint8_t event[64] = {0x10, static_cast<uint8_t>(key & 0x7F), static_cast<uint8_t>(velocity & 0x7F)};
            const float gain = static_cast<float>(g) / 64.0f;
            std::memcpy(event + 12, &gain, 4);
            module->midiEvent(event, 0, false);
            break;
        }
        case 4: {
            const int a = next(), b = next(), c = next();
            if (a < 0 || b < 0 || c < 0) break;
            // A whole event record: statuses 0x10, 0x30 and 0x60 are the
            // engine's own records, longer than three bytes.
            uint8_t msg[64] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b & 0x7F), static_cast<uint8_t>(c & 0xFF)};
            module->midiEvent(msg, 0, false);
            break;
        }
        case 5: {
            const int hi = next(), lo = next(), f = next();
            if (hi < 0 || lo < 0 || f < 0) break;
            const int32_t frames = ((hi << 8) | lo) % kMaxFrames + 1;
            voiceFrames += static_cast<int64_t>(frames) * std::max<int64_t>(1, pool->activeCount);
            if (voiceFrames > kVoiceFrameBudget) break;
            uint32_t flags = static_cast<uint32_t>(f & 7);
            module->process(ProcessBlockArgs{nullptr, outs, frames, &flags, 0});
            for (int c = 0; c < 2; ++c)
                for (int32_t k = 0; k < frames; ++k)
                    if (!std::isfinite(outs[c][k])) std::abort();
            break;
        }
        case 6: {
            const int r = next(), b = next();
            if (r < 0 || b < 0) break;
            const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 0.0f, 1e6f};
            rate = rates[r % 8];
            block = b * 32 + 1;
            info.setSampleRate(&rate);
            info.setBlockSize(&block);
            module->setStreamInfo(&info);
            break;
        }
        case 7: module->idle(); break;
        default: {
            const int which = next(), n = next();
            if (which < 0 || n < 0) break;
            const size_t len = std::min(static_cast<size_t>(n), size - i);
            auto& files = rux::fuzz::DrumFuzzFiles::instance();
            (which & 1 ? files.macroMap : files.preset).assign(data + i, data + i + len);
            i += len;
            break;
        }
        }
    }
    module->release();
    return 0;
}

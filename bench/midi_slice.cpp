// The slice players at 48 kHz in 512-frame blocks, each playing into one
// downstream part.
//
// SliceSequencerQuantizeGrooveAccents: 32 slices per bar with quantize at
// 50 %, the 1/16 swing groove and an accent curve (target: 5,000 x
// realtime). RexPlayerSwing: a 16-slice loop with 1/16 swing (target: 5,000
// x realtime). Their "xRealtime" counter is audio time rendered per second
// of computing time; "slicesPerSecond" checks that the loop really plays.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "engine/VyModuleCreate.h"
#include "engine/VyModuleRegistry.h"
#include "modules/midi/MidiModuleRoster.h"
#include "modules/midi/slices/RexPlayer.h"
#include "modules/midi/slices/SliceSequencer.h"

namespace {

using namespace Rux::Vy;

constexpr int32_t kSliceBlock = 512;

int64_t sliceSinkEvents = 0;

// The downstream part: counts the slices it is sent, renders nothing.
class SliceSink : public zpDSP {
public:
    using zpDSP::zpDSP;
    bool midiEvent(const uint8_t* m, int32_t, bool) override {
        if (m && (m[0] == 0x60 || m[0] == 0x10)) ++sliceSinkEvents;
        return true;
    }
    int32_t process(const ProcessBlockArgs&) override { return 0; }
};

// The owner answers the accent curve a slice sequencer asks for ('acnt').
class AccentPatch : public VyPatch {
public:
    using VyPatch::VyPatch;
    const void* getData(int32_t id, int32_t* size) override {
        if (id == rux::fourCC("acnt")) {
            if (size) *size = 64;
            return accents.data();
        }
        return VyPatch::getData(id, size);
    }
    std::array<float, 16> accents = {1.0f, 0.6f, 0.8f, 0.6f, 0.9f, 0.6f, 0.8f, 0.6f,
                                     1.0f, 0.6f, 0.8f, 0.6f, 0.9f, 0.6f, 0.8f, 0.7f};
};

// The benchmark patch of the other MIDI benchmarks, with the accent-answering owner.
struct SliceBench {
    explicit SliceBench(const char* type) {
        registerModuleType("SliceBenchSink", createModuleUnder<SliceSink>, ModuleKindInstrument);
        float rate = 48000.0f;
        int32_t block = kSliceBlock;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        info.setTempo(120.0);
        streams.configure(kSliceBlock, 2, 2);
        patch = std::make_unique<AccentPatch>(nullptr, &info, nullptr, nullptr, &streams);
        module = add(type, 0);
        add("SliceBenchSink", 0);
        // A player's nesting is set once its nested part exists.
        patch->setPartFlags(0, 1);
        patch->prepare(nullptr);
        render();
    }
    zpDSP* add(const char* type, int32_t nested) {
        auto* record = new PartRecord();
        createModuleByName(record, type, patch.get(), &info);
        record->buildParameterEntries();
        const int32_t position = patch->getPartCount();
        patch->insertPartRecord(position, record);
        if (nested) patch->setPartFlags(position, nested);
        return record->module;
    }
    void render() {
        float* outs[2] = {left, right};
        streams.beginBlock(nullptr, outs, kSliceBlock, 0);
        uint32_t flags = 0;
        float** io = streams.getScratchChannels();
        patch->process(ProcessBlockArgs{io, io, kSliceBlock, &flags, 0});
        streams.endBlock(kSliceBlock, 0);
    }
    void key(uint8_t k) {
        const uint8_t m[3] = {0x90, k, 100};
        module->midiEvent(m, 0, false);
    }

    zpStreamInfo info;
    VyStreamManager streams;
    std::unique_ptr<VyPatch> patch;
    zpDSP* module = nullptr;
    float left[kSliceBlock] = {};
    float right[kSliceBlock] = {};
};

void reportSliceRealtime(benchmark::State& state) {
    const double audioSeconds = static_cast<double>(state.iterations()) * kSliceBlock / 48000.0;
    state.counters["xRealtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["slicesPerSecond"] = audioSeconds > 0.0 ? static_cast<double>(sliceSinkEvents) / audioSeconds : 0.0;
    if (state.iterations() > 2000 && sliceSinkEvents == 0) state.SkipWithError("no slices reached the downstream part");
}

void SliceSequencerQuantizeGrooveAccents(benchmark::State& state) {
    SliceBench b("SliceSequencer");
    // 32 slices per bar over a 2-bar loop, with levels and reversed slices.
    std::vector<uint8_t> bytes(8 + 64 * 48 + 4);
    const int32_t count = 64;
    const float loopEnd = 8.0f, loopStart = 0.0f;
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, &loopEnd, 4);
    for (int32_t i = 0; i < count; ++i) {
        SliceEvent e;
        e.position = 0.125f * static_cast<float>(i) + (i % 3 == 1 ? 0.02f : 0.0f);
        e.slice = i % 16;
        e.level = 0.5f + 0.03f * static_cast<float>(i % 16);
        e.flags = i % 8 == 7 ? SliceEvent::kReverse : 0u;
        std::memcpy(bytes.data() + 8 + i * 48, &e, 48);
    }
    std::memcpy(bytes.data() + 8 + count * 48, &loopStart, 4);
    b.module->setData(29, bytes.data(), static_cast<int32_t>(bytes.size()));
    b.module->setParameter(SliceSequencer::RowQuantizeDepth, 0.5f);
    b.module->setParameter(SliceSequencer::RowGrooveMode, 2.0f / 7.0f);
    b.module->setParameter(SliceSequencer::RowGrooveDepth, 1.0f);
    b.module->setData(rux::fourCC("nwgr"), nullptr, 0);  // reads the accent curve
    b.key(36);
    b.render();
    sliceSinkEvents = 0;
    for (auto _ : state) b.render();
    reportSliceRealtime(state);
}
BENCHMARK(SliceSequencerQuantizeGrooveAccents);

void RexPlayerSwing(benchmark::State& state) {
    SliceBench b("RexPlayer");
    RexPattern p;
    RexPlayer::defaultPattern(p);
    b.module->setData(RexPlayer::RowVariation1, &p, 8 + 32 * 16);
    b.module->setParameter(RexPlayer::RowSwingDepth, 1.0f);
    b.module->setParameter(RexPlayer::RowSwingMode, 0.33f);
    b.module->setParameter(RexPlayer::RowLatch, 1.0f);
    b.key(60);
    b.render();
    sliceSinkEvents = 0;
    for (auto _ : state) b.render();
    reportSliceRealtime(state);
}
BENCHMARK(RexPlayerSwing);

} // namespace

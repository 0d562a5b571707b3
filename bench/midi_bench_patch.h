#pragma once
// The MIDI benchmarks' rig: a patch at 48 kHz and 120 BPM, rendered in
// blocks of 512 frames, with one MIDI module (by type name) holding one
// downstream part (by type name). The caller registers the types first.

#include <cstdint>
#include <memory>

#include "engine/VyModuleRegistry.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "framework/zpStreamInfo.h"

namespace rux::bench {

struct MidiBenchPatch {
    static constexpr int32_t kBlock = 512;

    MidiBenchPatch(const char* type, const char* downstreamType) {
        float rate = 48000.0f;
        int32_t block = kBlock;
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        info.setTempo(120.0);
        streams.configure(kBlock, 2, 2);
        patch = std::make_unique<Rux::Vy::VyPatch>(nullptr, &info, nullptr, nullptr, &streams);
        module = add(type, 1);
        add(downstreamType, 0);
        patch->prepare(nullptr);
        render();
    }
    zpDSP* add(const char* type, int32_t nested) {
        auto* record = new Rux::Vy::PartRecord();
        Rux::Vy::createModuleByName(record, type, patch.get(), &info);
        record->buildParameterEntries();
        const int32_t position = patch->getPartCount();
        patch->insertPartRecord(position, record);
        if (nested) patch->setPartFlags(position, nested);
        return record->module;
    }
    void render() {
        float* outs[2] = {left, right};
        streams.beginBlock(nullptr, outs, kBlock, 0);
        uint32_t flags = 0;
        float** io = streams.getScratchChannels();
        patch->process(ProcessBlockArgs{io, io, kBlock, &flags, 0});
        streams.endBlock(kBlock, 0);
    }

    zpStreamInfo info;
    Rux::Vy::VyStreamManager streams;
    std::unique_ptr<Rux::Vy::VyPatch> patch;
    zpDSP* module = nullptr;
    float left[kBlock] = {};
    float right[kBlock] = {};
};

} // namespace rux::bench

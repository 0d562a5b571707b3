/*
 * Gives the sample players' fuzz targets a patch without files: a content store holding one
 * registered stereo float sample named "s". The constructor points the stream info at the rig's
 * rate and block, configures the shared stream manager once per process, builds and registers the
 * sample, and creates the patch last, over that store. render then runs one block of a module with
 * the rig's two buffers.
 */
#pragma once
// Shared set-up of the sample players' fuzz targets: a patch with a content
// store holding one small stereo loop under the name "s".
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpStreamInfo.h"

namespace fuzzsample {

struct PlayerRig {
    float rate = 48000.0f;
    int32_t block = 256;
    zpStreamInfo info;
    Rux::Vy::content store;
    std::unique_ptr<Rux::Vy::VyPatch> patch;
    // Both buffers hold 256 frames, so render must not be asked for more.
    float left[256] = {}, right[256] = {};

    PlayerRig() {
        info.setSampleRate(&rate);
        info.setBlockSize(&block);
        // The stream manager and voice pool are shared by every rig in the process, so configure
        // runs only for the first.
        static Rux::Vy::VyStreamManager streams;
        static Rux::Vy::VyVoiceManager pool;
        static bool ready = false;
        if (!ready) {
            streams.configure(block, 2, 2);
            ready = true;
        }
        constexpr int32_t frames = 4800;
        auto* sample = new Rux::Vy::Sample("s", &store);
        // Interleaved stereo, with one extra zeroed frame after the last.
        auto* data = static_cast<float*>(std::calloc(2 * frames + 2, sizeof(float)));
        for (int32_t i = 0; i < frames; ++i)
            data[2 * i] = data[2 * i + 1] = 0.5f * std::sin(0.05f * static_cast<float>(i)) + (i % 1200 < 20 ? 0.4f : 0.0f);
        sample->data = data;
        sample->size = 2 * frames * 4;
        sample->frames = frames;
        sample->channels = 2;
        sample->formatCode = 32;
        sample->sampleRate = 48000.0f;
        // The loop covers the last 2400 frames, ending at the sample's end.
        sample->loopEnd = frames;
        sample->loopLength = frames / 2;
        store.registerItem(sample, true, false);
        patch = std::make_unique<Rux::Vy::VyPatch>(nullptr, &info, &store, &pool, &streams);
    }

    void render(zpDSP& module, int32_t frames) {
        float* outs[2] = {left, right};
        uint32_t flags = 0;
        module.process(ProcessBlockArgs{outs, outs, frames, &flags, 0});
    }
};

} // namespace fuzzsample

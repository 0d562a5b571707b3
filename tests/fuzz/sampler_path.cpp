// libFuzzer target: arbitrary bytes as the sampler's content path (its text
// row), read back, with notes rendered after each attempt. The store holds
// one small sample under a known name, so some inputs load it.
//
// Input: repeated records {byte length; length bytes}.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Sample.h"
#include "engine/VyContent.h"
#include "engine/VyPatch.h"
#include "engine/VyStreamManager.h"
#include "engine/VyVoice.h"
#include "framework/zpStreamInfo.h"
#include "modules/synths/generic/Sampler.h"

using namespace Rux::Vy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    float rate = 48000.0f;
    int32_t block = 256;
    zpStreamInfo info;
    info.setSampleRate(&rate);
    info.setBlockSize(&block);
    content store;
    auto* sample = new Sample("s", &store);
    auto* frames = static_cast<float*>(std::calloc(64, sizeof(float)));
    for (int i = 0; i < 64; ++i) frames[i] = (i % 8) / 8.0f;
    sample->data = frames;
    sample->size = 64 * 4;
    sample->frames = 64;
    sample->channels = 1;
    sample->formatCode = 32;
    sample->sampleRate = 48000.0f;
    store.registerItem(sample, true, false);
    {
        static VyStreamManager streams;
        static VyVoiceManager pool;
        static bool ready = false;
        if (!ready) {
            streams.configure(block, 2, 2);
            ready = true;
        }
        auto patch = std::make_unique<VyPatch>(nullptr, &info, &store, &pool, &streams);
        auto* sampler = new Sampler(patch.get(), &info);
        float left[256] = {}, right[256] = {};
        float* outs[2] = {left, right};
        size_t pos = 0;
        while (pos < size) {
            const size_t n = std::min<size_t>(data[pos], size - pos - 1);
            ++pos;
            // An exactly sized copy, so that ASan sees every read beyond the text.
            std::vector<uint8_t> text(data + pos, data + pos + n);
            sampler->setData(Sampler::kContentRow, text.empty() ? nullptr : text.data(), static_cast<int32_t>(n));
            pos += n;
            int32_t length = 0;
            const auto* path = static_cast<const char*>(sampler->getData(Sampler::kContentRow, &length));
            if (path && (length <= 0 || std::strlen(path) + 1 != static_cast<size_t>(length))) std::abort();
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(40 + n % 40), 100};
            sampler->midiEvent(on, 0, false);
            uint32_t flags = 0;
            sampler->process(ProcessBlockArgs{nullptr, outs, 256, &flags, 0});
            sampler->idle();
        }
        sampler->release();
        patch.reset();
    }
    sample->release();
    return 0;
}

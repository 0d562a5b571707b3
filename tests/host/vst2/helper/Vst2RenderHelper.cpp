// Renders one instance of the VST 2 plug-in in a fresh process, so that two
// renders start from the same instance seed (the first instance of each
// process):
//
//   vst2_render_helper save CHUNK_OUT AUDIO_OUT   edits parameters, saves the chunk
//   vst2_render_helper load CHUNK_IN AUDIO_OUT    restores the chunk
//
// then plays one note and writes the left and right channels as raw floats.
// Exit status 0 on success.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/vst2/Vst2TestHost.h"

using namespace rux::test::vst2;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    usePrivateFolders();
    Vst2Host host;
    if (!host.load()) {
        std::fprintf(stderr, "%s\n", host.error().c_str());
        return 3;
    }
    AEffect* raw = host.create();
    if (raw == nullptr) return 4;
    Effect effect(raw);
    effect.call(effOpen);
    if (mode == "save") {
        // A sound far from the defaults.
        for (int32 index = 0; index < raw->numParams; index += 7)
            raw->setParameter(raw, index, static_cast<float>((index * 37) % 100) / 100.0f);
        const std::vector<char> chunk = effect.chunk();
        if (chunk.empty()) return 5;
        std::ofstream(argv[2], std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    } else if (mode == "load") {
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<char> chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (effect.call(effSetChunk, 0, static_cast<intptr>(chunk.size()), chunk.data()) != 1) return 6;
    } else {
        return 2;
    }
    effect.start(44100.0f, 512);
    effect.midi({{0x90, 60, 100}});
    std::vector<float> left, right;
    effect.render(44100, 512, left, right);
    effect.midi({{0x80, 60, 0}});
    effect.render(22050, 512, left, right);
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(left.data()), static_cast<std::streamsize>(left.size() * sizeof(float)));
    out.write(reinterpret_cast<const char*>(right.data()), static_cast<std::streamsize>(right.size() * sizeof(float)));
    effect.close();
    return 0;
}

// Writes the reverbs' generated content.
//
//   reverbgen tables [--namespace NAME] OUTPUT.cpp
//       the spring responses A and B and the surround reverb's reflection
//       patterns as a C++ source
//   reverbgen rotary [--length C] [--count F] OUTPUT.wav
//       the rotary speaker's impulse-response series: a mono 44.1 kHz WAV of
//       F responses of C frames (C at most 1024) whose sampler loop covers
//       the first response, so that a reader finds C as the loop length

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/reverbgen/ReverbDesigns.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: reverbgen tables [--namespace NS] OUTPUT.cpp\n"
                 "       reverbgen rotary [--length C] [--count F] OUTPUT.wav\n");
    return 2;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string what = argv[1];
    std::string space = "Rux::Vy";
    std::string output;
    int length = 512, count = 30;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--namespace" && hasValue) space = argv[++i];
        else if (arg == "--length" && hasValue) length = std::atoi(argv[++i]);
        else if (arg == "--count" && hasValue) count = std::atoi(argv[++i]);
        else if (arg == "--help") return usage() == 2 ? 0 : 0;
        else if (!arg.empty() && arg[0] != '-' && output.empty()) output = arg;
        else return usage();
    }
    if (what == "--help") return usage() == 2 ? 0 : 0;
    if (output.empty()) return usage();
    bool ok = false;
    if (what == "tables") {
        const std::string source = reverbgen::tablesSource(space);
        ok = writeFile(output, source.data(), source.size());
    } else if (what == "rotary") {
        if (length < 1 || length > 1024 || count < 1) return usage();
        const reverbgen::RotarySeries series = reverbgen::rotarySeries(length, count);
        const std::vector<uint8_t> wav = reverbgen::monoWavWithLoop(series.samples, 0, length - 1);
        ok = writeFile(output, wav.data(), wav.size());
    } else {
        return usage();
    }
    if (!ok) {
        std::fprintf(stderr, "reverbgen: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

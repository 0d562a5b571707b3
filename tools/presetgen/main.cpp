// Writes the factory presets into the folder given as the only argument.

#include "tools/presetgen/PresetSet.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: presetgen <preset folder>\n");
        return 2;
    }
    std::string error;
    if (!presetgen::writeFactoryPresets(argv[1], error)) {
        std::fprintf(stderr, "presetgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

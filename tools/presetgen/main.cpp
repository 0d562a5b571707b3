// Writes the factory presets into the folder given as the only argument.

#include "tools/common/RunFolders.h"
#include "tools/presetgen/PresetSet.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: presetgen <preset folder>\n");
        return 2;
    }
    // The instrument starts the toolkit without a display: its temporary
    // and runtime folders are the run's own.
    const rux::tools::ToolRuntime runtime("presetgen");
    std::string error;
    if (!presetgen::writeFactoryPresets(argv[1], error)) {
        std::fprintf(stderr, "presetgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

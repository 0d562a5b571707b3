// drumkitgen: writes the drum synthesizer's content folder (recordings,
// presets and macro maps). The output is the same on every run.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/drumkitgen/DrumKit.h"

namespace {

// The model list comes from running makeModels. If that fails, the usage text is printed without
// the list and with no error.
void printHelp() {
    std::printf(
        "usage: drumkitgen <output folder>\n"
        "Writes the drum synthesizer's content folder (hand its path, ending in '/', to the module's\n"
        "data id 283). Recordings are 16-bit PCM at 44.1 kHz under Noises/:\n"
        "  NoiseBand100Hz.wav  mono loop, 88,200 frames: a noise band around 100 Hz (read as plain values;\n"
        "                      the kick and tone layers modulate their pitch with it)\n"
        "  NoiseBand00..11.wav stereo loops, 88,200 frames: twelve noise bands from 100 Hz to 16 kHz,\n"
        "                      low to high, left and right independent, equal RMS (nine kick, noise layers)\n"
        "  OP00..11.wav        stereo one-shots, 45,061 frames: open-hat-like square-wave metal and noise,\n"
        "                      band-passed low to high (the noise layers' \"Open\" set)\n"
        "  RD00..11.wav        stereo one-shots, 56,623 frames: ride-like ring-modulated metal and noise,\n"
        "                      band-passed low to high (the noise layers' \"Ride\" set)\n"
        "  CY00..04.wav        stereo loops, 88,200 frames: cymbal-like metallic noise, dark to bright\n"
        "  CY05.wav, CY06.wav  stereo one-shots, 132,300 frames: crash cymbals (sample layers)\n"
        "Under Content/<Instrument>/ one preset <Model>.adss (\"Param k: v\" sets parameter 16 + k) and\n"
        "one macro map <Model>.adsm (eight named macros, and \"Pitch\" for pitched models) per model:\n");
    std::vector<drumkit::ModelContent> models;
    std::string error;
    if (drumkit::makeModels(models, error))
        for (const auto& m : models)
            std::printf("  %-11s %-11s %s\n", m.instrument.c_str(), m.model.c_str(), m.summary.c_str());
}

// Binary mode writes '\n' line ends unchanged on every platform. The result is false when the file
// could not be opened or the write failed, since both leave the stream in a failed state.
bool writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

} // namespace

// Exits with 0 on help or success, 2 on a usage error, and 1 when building or writing fails.
// Arguments are checked in order, so a bad argument before --help is reported instead of printing
// help.
int main(int argc, char** argv) {
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return 0;
        }
        // Only one folder may be given. Any other argument starting with '-', or a second folder,
        // is an error.
        if (argv[i][0] == '-' || !folder.empty()) {
            std::fprintf(stderr, "drumkitgen: unexpected argument '%s' (see --help)\n", argv[i]);
            return 2;
        }
        folder = argv[i];
    }
    if (folder.empty()) {
        std::fprintf(stderr, "drumkitgen: no output folder given (see --help)\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root(folder);
    std::error_code ec;
    // Passing ec keeps create_directories from throwing. A folder that could not be made shows up
    // as a failed write below.
    fs::create_directories(root / "Noises", ec);
    std::vector<drumkit::ModelContent> models;
    std::string error;
    // All presets are built before any of them is written, so a bad recipe leaves the Content
    // folder untouched.
    if (!drumkit::makeModels(models, error)) {
        std::fprintf(stderr, "drumkitgen: %s\n", error.c_str());
        return 1;
    }
    for (const auto& m : models) {
        const fs::path dir = root / "Content" / m.instrument;
        fs::create_directories(dir, ec);
        // Files go to Content/<Instrument>/<Model>.adss and .adsm. Models that share a name under
        // different instruments, like several "Vintage" ones, land in separate folders.
        if (!writeText(dir / (m.model + ".adss"), m.preset) || !writeText(dir / (m.model + ".adsm"), m.macroMap)) {
            std::fprintf(stderr, "drumkitgen: cannot write %s/%s\n", m.instrument.c_str(), m.model.c_str());
            return 1;
        }
    }
    // Recordings are written only after every preset and macro map succeeded; the first failing
    // file stops the run.
    for (const auto& r : drumkit::makeRecordings()) {
        if (!drumkit::writeWav((root / "Noises" / r.name).string(), r)) {
            std::fprintf(stderr, "drumkitgen: cannot write %s\n", r.name.c_str());
            return 1;
        }
    }
    return 0;
}

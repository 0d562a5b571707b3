// noisegen: writes the instrument's noise loops Noise01.wav .. Noise14.wav.
// The output is the same on every run: fixed seeds, no outside material.

#include "tools/noisegen/NoiseFamily.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void printHelp() {
    std::printf(
        "usage: noisegen [--verbose] <output folder>\n"
        "Writes Noise01.wav .. Noise14.wav: 16-bit stereo, %d Hz, %zu frames, seamless loops with\n"
        "independent left and right channels, matched in K-weighted level (%.1f dB), peaks below %.1f dBFS.\n"
        "--verbose prints level, peak, spectral centroid and left/right correlation of each file.\n\n",
        noisegen::kSampleRate, noisegen::kFrames, noisegen::kTargetLevelDb, noisegen::kPeakLimitDb);
    const auto& infos = noisegen::noiseInfos();
    for (size_t i = 0; i < infos.size(); ++i)
        std::printf("  Noise%02zu  %-12s %s\n", i + 1, infos[i].name, infos[i].description);
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    bool verbose = false;
    // Arguments are read in order: "--help" or "-h" prints help and exits with 0, but only if no
    // bad argument came before it; a second folder or any other dash argument ends the run with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (argv[i][0] == '-' || !folder.empty()) {
            std::fprintf(stderr, "noisegen: unexpected argument '%s' (see --help)\n", argv[i]);
            return 2;
        } else {
            folder = argv[i];
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "noisegen: no output folder given (see --help)\n");
        return 2;
    }

    // One family renders all fourteen loops in turn; the figures are measured only with --verbose,
    // and before the peak check, so a failing loop is still reported.
    const noisegen::NoiseFamily family;
    if (verbose) std::printf("noise  name          level dB  rms dB  peak dB  centroid Hz  L/R corr\n");
    for (int number = 1; number <= noisegen::kNoiseCount; ++number) {
        const noisegen::StereoLoop loop = family.render(number);
        if (verbose) {
            const noisegen::LoopReport report = family.measure(loop);
            std::printf("%5d  %-12s %9.2f %7.2f %8.2f %12.1f %9.4f\n", number,
                        noisegen::noiseInfos()[static_cast<size_t>(number - 1)].name, report.levelDb,
                        report.rmsDb, report.peakDb, report.centroidHz, report.correlation);
        }
        // The peak is taken from the scaled doubles, before 16-bit rounding; for example, a peak
        // of 0.9 gives about -0.92 dB, which fails the -1 dB limit.
        double peak = 0.0;
        for (const std::vector<double>* channel : {&loop.left, &loop.right})
            for (double v : *channel) peak = std::max(peak, std::abs(v));
        const double peakDb = 20.0 * std::log10(peak);
        // The negated test rejects a NaN peak as well, while an all-zero loop gives minus infinity
        // and passes.
        if (!(peakDb < noisegen::kPeakLimitDb)) {
            std::fprintf(stderr, "noisegen: noise %d peaks at %.2f dBFS, above the %.1f dBFS limit\n", number,
                         peakDb, noisegen::kPeakLimitDb);
            // Loops already written stay in the folder; later ones are not made.
            return 1;
        }
        char name[32];
        // The leading slash joins the name to the folder as given, so a folder ending in '/'
        // yields a doubled slash, which the path still accepts.
        std::snprintf(name, sizeof name, "/Noise%02d.wav", number);
        const std::string path = folder + name;
        if (!noisegen::writeWav(path, noisegen::toPcm16(loop))) {
            std::fprintf(stderr, "noisegen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

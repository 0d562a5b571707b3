// Writes the impulse tables of the engine's band-limited impulse
// accumulators as a C++ source:
//
//   impulsegen [--namespace NAME] OUTPUT.cpp
//   impulsegen --dump      the tables' telling values and properties
//   impulsegen --help

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/impulsegen/ImpulseDesign.h"

namespace {

const char kHelp[] =
    "usage: impulsegen [--namespace NAME] OUTPUT.cpp | --dump | --help\n"
    "\n"
    "Writes two float tables of band-limited impulses, 64 sub-sample phases per\n"
    "tap (entry 64 k + j is tap k at phase j / 64), each followed by a zero guard:\n"
    "\n"
    "kBandLimitedImpulseTable[1025]: 16 taps, linear phase, symmetric about the\n"
    "  point between entries 511 and 512, entries 0 and 1023 exactly 0. Among all\n"
    "  such impulses that sum to 0.97512 at every phase and take the reference\n"
    "  taps at phases 0 and 32 (a low-pass at about 0.45 of the sample rate,\n"
    "  peak 0.908135), it is the one with the least energy above 0.6 of the\n"
    "  sample rate: a quadratic program solved exactly in double precision, with\n"
    "  a Kaiser-windowed sinc (cutoff 0.9 of the Nyquist frequency, beta 5)\n"
    "  deciding what the energy leaves free.\n"
    "\n"
    "kMinimumPhaseImpulseTable[2049]: 32 taps, minimum phase. A Kaiser-windowed\n"
    "  sinc (cutoff at the Nyquist frequency, beta 9.5, the window taken down to\n"
    "  0 at its ends, 30 samples) at 64-fold oversampling is turned into the\n"
    "  minimum-phase impulse of the same magnitude response by the real-cepstrum\n"
    "  method (FFT of 32768 points); its first 32 taps are kept and each phase is\n"
    "  scaled to sum to exactly 1.\n"
    "\n"
    "Both are also written phase by phase (kBandLimitedImpulseRows[65][16],\n"
    "kMinimumPhaseImpulseRows[65][32]: row j holds the taps of phase j, row 64\n"
    "phase 0 one tap later), so that the taps of one phase lie side by side.\n"
    "\n"
    "The output is the same on every run.\n";

int usage() {
    std::fputs(kHelp, stderr);
    return 2;
}

void writeTable(FILE* out, const char* name, const std::vector<double>& table) {
    std::fprintf(out, "extern const float %s[%zu];\nalignas(64) const float %s[%zu] = {\n", name, table.size(), name,
                 table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        // Nine significant digits give each float back exactly; the exponent
        // form keeps whole numbers such as 0 valid float literals.
        std::fprintf(out, "%s%.8ef,%s", i % 8 == 0 ? "    " : "", static_cast<double>(static_cast<float>(table[i])),
                     i % 8 == 7 || i + 1 == table.size() ? "\n" : " ");
    }
    std::fprintf(out, "};\n\n");
}

// The same values phase by phase: row j holds taps 0..taps-1 of phase j,
// row 64 is phase 0 one tap later (the last tap the zero guard).
void writeRows(FILE* out, const char* name, const std::vector<double>& table, int taps) {
    const int phases = impulsegen::kPhases;
    std::fprintf(out, "extern const float %s[%d][%d];\nalignas(64) const float %s[%d][%d] = {\n", name, phases + 1,
                 taps, name, phases + 1, taps);
    for (int j = 0; j <= phases; ++j) {
        std::fprintf(out, "    {");
        for (int k = 0; k < taps; ++k) {
            const size_t entry = static_cast<size_t>(phases * k + j);
            std::fprintf(out, "%s%.8ef%s", k % 8 == 0 ? "\n        " : "", static_cast<double>(static_cast<float>(table[entry])),
                         k + 1 == taps ? "" : ", ");
        }
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\n\n");
}

void dump(const std::vector<double>& linear, const std::vector<double>& minimum) {
    std::printf("linear phase: peak %.6f at 511/512 (%.6f)\n", linear[512], linear[511]);
    std::printf("  phase 0: ");
    for (int k = 0; k < 16; ++k) std::printf(" %.6f", linear[64 * k]);
    std::printf("\n  phase 32:");
    for (int k = 0; k < 16; ++k) std::printf(" %.6f", linear[64 * k + 32]);
    std::printf("\n  zero crossings:");
    for (int i = 512; i < 1023; ++i)
        if ((linear[i] > 0.0) != (linear[i + 1] > 0.0)) {
            const double t0 = (i - 511.5) / 64.0;
            std::printf(" %.3f", t0 + (1.0 / 64.0) * linear[i] / (linear[i] - linear[i + 1]));
        }
    std::printf("\n  above 0.6 of the rate: %.1f dB\n", impulsegen::stopbandPeakDb(linear, 16, 0.6));
    int peak = 0;
    double energy = 0.0, moment = 0.0;
    for (int i = 0; i < 2048; ++i) {
        if (minimum[i] > minimum[peak]) peak = i;
        energy += minimum[i] * minimum[i];
        moment += (i / 64.0) * minimum[i] * minimum[i];
    }
    std::printf("minimum phase: peak %.6f at %d, energy centroid %.3f samples\n", minimum[peak], peak, moment / energy);
    std::printf("  phase 0: ");
    for (int k = 0; k < 12; ++k) std::printf(" %.6f", minimum[64 * k]);
    std::printf("\n  phase 32:");
    for (int k = 0; k < 12; ++k) std::printf(" %.6f", minimum[64 * k + 32]);
    std::printf("\n  above 0.6 of the rate: %.1f dB\n", impulsegen::stopbandPeakDb(minimum, 32, 0.6));
}

} // namespace

int main(int argc, char** argv) {
    std::string space = "Rux::Vy";
    std::string output;
    bool doDump = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--namespace" && i + 1 < argc) space = argv[++i];
        else if (arg == "--dump") doDump = true;
        else if (!arg.empty() && arg[0] != '-' && output.empty()) output = arg;
        else return usage();
    }
    if (output.empty() && !doDump) return usage();

    const std::vector<double> linear = impulsegen::linearPhaseImpulse();
    const std::vector<double> minimum = impulsegen::minimumPhaseImpulse();
    if (doDump) {
        dump(linear, minimum);
        return 0;
    }
    FILE* out = std::fopen(output.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "impulsegen: cannot write %s\n", output.c_str());
        return 1;
    }
    std::fprintf(out, "// Generated by impulsegen (impulsegen --help says how); do not edit.\n\nnamespace %s {\n\n",
                 space.c_str());
    writeTable(out, "kBandLimitedImpulseTable", linear);
    writeTable(out, "kMinimumPhaseImpulseTable", minimum);
    writeRows(out, "kBandLimitedImpulseRows", linear, impulsegen::kLinearTaps);
    writeRows(out, "kMinimumPhaseImpulseRows", minimum, impulsegen::kMinimumTaps);
    std::fprintf(out, "} // namespace %s\n", space.c_str());
    const bool ok = std::fclose(out) == 0;
    if (!ok) std::fprintf(stderr, "impulsegen: cannot write %s\n", output.c_str());
    return ok ? 0 : 1;
}

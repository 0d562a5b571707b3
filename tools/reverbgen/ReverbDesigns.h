#pragma once
// The reverbs' generated content: the two spring impulse responses, the
// surround reverb's early-reflection patterns and the rotary speaker's
// impulse-response series, all computed the same way on every machine.

#include <cstdint>
#include <string>
#include <vector>

namespace reverbgen {

// Spring response A (244 taps, base rates up to 46 kHz) or B (266 taps,
// above), at a third of the base rate: the listed head, then the main
// burst's end, a quiet stretch, a second burst and a decaying rising chirp.
std::vector<float> springResponse(bool tableB);

// One line of a reflection pattern: eight times in ms and eight gains as
// the line receives them (after line weight and pattern level).
struct PatternLine {
    double times[8];
    double gains[8];
};
struct Pattern {
    const char* name;
    double level;          // lines L, R, C
    double levelSurround;  // lines Ls, Rs
    double weights[5];     // L, R, C, Ls, Rs
    double spanFirst, spanLast;  // ms, over all lines
    PatternLine lines[5];
};
// Patterns 1..15 (index 0 is pattern 1, Booth).
std::vector<Pattern> surroundPatterns();

// The rotary series: f responses of c frames each, response i at rotor angle
// 2 pi i / f.
struct RotarySeries {
    int32_t responseLength;
    int32_t responseCount;
    std::vector<float> samples;  // responseLength x responseCount, mono
};
RotarySeries rotarySeries(int32_t responseLength = 512, int32_t responseCount = 30);

// A mono 16-bit WAV at 44.1 kHz with a sampler chunk (root key 60) whose
// one loop covers frames loopStart..loopEnd (inclusive).
std::vector<uint8_t> monoWavWithLoop(const std::vector<float>& samples, int32_t loopStart, int32_t loopEnd);

// The C++ source with the spring tables and the patterns (stored gains =
// effective gain / (line weight x level)) in the namespace given.
std::string tablesSource(const std::string& space);

} // namespace reverbgen

/*
 * Builds the reverbs' generated data and turns it into bytes or source text. springResponse copies
 * a fixed 32-tap head, synthesizes a chirped tail, then adds a scaled bump so the taps sum to a
 * set target. surroundPatterns fills 15 reflection patterns from fixed heads, fixed lines and a
 * seeded generator. rotarySeries synthesizes one response per rotor angle, and monoWavWithLoop
 * serializes samples as a looped WAV. tablesSource calls springResponse and surroundPatterns and
 * prints their results as C++; each call reseeds, so the output is identical on every run.
 */
#include "tools/reverbgen/ReverbDesigns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace reverbgen {

namespace {

// The first 32 taps of each response are copied unchanged, and the sum correction leaves them
// alone because its bump starts at u = 33.
const double kSpringHeadA[32] = {
    -0.0526733, -0.0997314, -0.111847, -0.0559692, 0.063324,  0.21344,   0.351898,   0.447601,
    0.487823,   0.471588,   0.40094,   0.265961,   0.0449829, -0.258911, -0.588593,  -0.848755,
    -0.950439,  -0.847137,  -0.557953, -0.167938,  0.204651,  0.45105,   0.511902,   0.39505,
    0.172211,   -0.0419006, -0.134125, -0.0632019, 0.109924,  0.26709,   0.309143,   0.218231};
const double kSpringHeadB[32] = {
    -0.0375366, -0.0834656, -0.113251, -0.0956726, -0.0178223, 0.105591,  0.244446,  0.366943,
    0.450623,   0.487457,   0.476227,  0.419495,   0.31134,    0.135437,  -0.116913, -0.418365,
    -0.705505,  -0.901123,  -0.94519,  -0.813721,  -0.532379,  -0.17215,  0.174377,  0.420929,
    0.51474,    0.450806,   0.27124,   0.0557556,  -0.100342,  -0.127228, -0.0239563, 0.142456};

// A small deterministic generator for the patterns' free choices.
struct PatternRandom {
    // Advances as a linear congruential sequence modulo 2^32 through unsigned wraparound.
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give a value in [0, 1); the largest is 16777215 / 16777216,
        // just under 1.
        return static_cast<double>(state >> 8) / 16777216.0;
    }
};

} // namespace

std::vector<float> springResponse(bool tableB) {
    const double* head = tableB ? kSpringHeadB : kSpringHeadA;
    const int taps = tableB ? 266 : 244;
    // B's tap n is evaluated at u = n / 1.09, so its 266 taps span about the same u range as A's
    // 244.
    const double stretch = tableB ? 1.09 : 1.0;
    const double target = tableB ? 0.1309 : 0.1265;
    std::vector<double> h(head, head + 32);
    // Positions u are in taps of A (B is A stretched by 1.09): the half
    // period and the amplitude are functions of u, the phase their integral
    // from u = 32, so that B at tap n follows A at n / 1.09.
    auto halfPeriod = [](double u) {
        if (u < 60.0) return 3.0;
        if (u < 98.0) return 2.6;
        // Falls linearly from 2.6 at u = 98 by 1.45 per 145 taps, reaching 1.15 at u = 243, which
        // is A's last tap, and is clamped there for B's last taps.
        return std::max(1.15, 2.6 - 1.45 * (u - 98.0) / 145.0);
    };
    auto phaseAt = [&](double u) {
        const double step = 0.01;
        double phase = 0.0;
        const double sign = u >= 32.0 ? 1.0 : -1.0;
        // Midpoint-rule integration of pi / halfPeriod in steps of 0.01 from 32 to u, stopping
        // within half a step of u. Each call walks from 32 again, so the tap loop costs about taps
        // × (u − 32) / 0.01 steps.
        for (double v = 32.0; sign * (u - v) > step * 0.5; v += sign * step)
            phase += sign * std::numbers::pi / halfPeriod(v + 0.5 * sign * step) * step;
        return phase;
    };
    for (int n = 32; n < taps; ++n) {
        // For B the first taps give u below 32 (n = 32 gives u ≈ 29.4), so phaseAt integrates
        // backwards and returns a negative phase.
        const double u = n / stretch;
        double amplitude;
        if (u < 60.0) amplitude = 0.22 * std::exp(-(u - 31.0) / 7.0);
        else if (u < 79.0) amplitude = 0.025;
        else if (u < 98.0) amplitude = 0.025 + 0.085 * std::sin(std::numbers::pi * (u - 79.0) / 19.0);
        else amplitude = 0.04 * std::exp(-(u - 98.0) / 145.0 * std::log(20.0));
        h.push_back(amplitude * std::cos(phaseAt(u) + 0.6 + std::numbers::pi / 3.0));
    }
    // The sum is set by a smooth bump at the end of the main burst.
    std::vector<double> bump(static_cast<size_t>(taps), 0.0);
    double sum = 0.0, bumpSum = 0.0;
    for (int n = 0; n < taps; ++n) {
        const double u = n / stretch;
        // The bump is sin² over u 33..57 and is zero elsewhere, so bumpSum is positive for both
        // tables.
        if (u >= 33.0 && u <= 57.0) bump[static_cast<size_t>(n)] = std::pow(std::sin(std::numbers::pi * (u - 33.0) / 24.0), 2);
        sum += h[static_cast<size_t>(n)];
        bumpSum += bump[static_cast<size_t>(n)];
    }
    // Adding c × bump makes the new sum sum + c × bumpSum = target. Float rounding in out can
    // leave a tiny residue.
    const double c = (target - sum) / bumpSum;
    std::vector<float> out(static_cast<size_t>(taps));
    for (int n = 0; n < taps; ++n)
        out[static_cast<size_t>(n)] = static_cast<float>(h[static_cast<size_t>(n)] + c * bump[static_cast<size_t>(n)]);
    return out;
}

std::vector<Pattern> surroundPatterns() {
    struct Head {
        const char* name;
        double level, levelSurround, first, last;
    };
    const Head heads[15] = {
        {"Booth", 1.26, 1.26, 7.833, 34.708},          {"Club", 0.75, 0.75, 17.771, 49.021},
        {"Room", 1.122, 1.122, 10.729, 42.0},          {"Small Chamber", 1.778, 1.778, 22.063, 45.0},
        {"Medium Chamber", 2.0, 2.0, 19.021, 46.917},  {"Large Chamber", 2.985, 2.985, 19.333, 53.396},
        {"Small Studio", 0.7943, 0.7943, 13.417, 57.896}, {"Large Studio", 2.5, 2.5, 24.229, 57.688},
        {"Scoring Stage", 2.37, 1.1885, 23.021, 45.125}, {"Philharmonic", 1.88, 1.88, 19.708, 51.875},
        {"Concert Hall", 1.88, 1.88, 28.396, 56.938},  {"Large Church", 1.778, 1.778, 26.021, 59.125},
        {"Opera", 2.0, 2.0, 20.083, 109.771},          {"Stage", 1.122, 1.122, 23.625, 50.708},
        {"Small Church", 0.75, 0.75, 18.375, 51.125},
    };
    // Booth's five lines are fixed and replace the drawn taps entirely.
    const PatternLine booth[5] = {
        {{8.271, 11.667, 12.104, 14.188, 16.604, 22.958, 24.542, 29.354},
         {0.9393, 0.5138, 0.4283, 0.2721, 0.2734, 0.2578, -0.3175, -0.2098}},
        {{7.833, 10.333, 10.604, 12.792, 13.875, 17.479, 20.604, 34.708},
         {0.3458, 0.4259, 0.4569, 0.3667, 0.2876, 0.1808, 0.3387, -0.2629}},
        {{9.458, 11.771, 12.917, 13.813, 14.604, 17.458, 24.771, 30.542},
         {0.4682, 0.4709, 0.2669, 0.3011, 0.2597, 0.1910, -0.2352, 0.1520}},
        {{8.452, 10.500, 12.375, 12.583, 15.542, 20.313, 23.438, 32.167},
         {0.9277, 0.6243, -0.3651, 0.4965, 0.4115, 0.2317, -0.1909, -0.1988}},
        {{8.333, 9.875, 10.417, 12.313, 12.646, 13.500, 19.792, 32.354},
         {0.3118, 0.9964, -0.3836, 0.4725, 0.2645, 0.2688, 0.2185, 0.2133}},
    };
    // These replace line L (j = 0) of Concert Hall (t = 10) and Opera (t = 12); their other lines
    // are drawn.
    const PatternLine concertHallL = {{29.833, 33.479, 33.813, 37.375, 41.104, 47.500, 49.896, 56.708},
                                      {0.7406, 0.4079, 0.6967, 0.4227, 0.2310, -0.1524, 0.1515, 0.2829}};
    const PatternLine operaL = {{20.104, 31.125, 43.958, 45.917, 61.646, 82.125, 91.583, 109.667},
                                {0.2048, 0.2944, 0.4270, 0.2951, -0.2339, 0.5929, 0.3129, -0.3037}};

    std::vector<Pattern> patterns;
    // A single generator serves all patterns in order. Fixed lines draw nothing, so changing how
    // many draws any line makes shifts every later pattern.
    PatternRandom random{0x5EEDu};
    for (int t = 0; t < 15; ++t) {
        Pattern p{};
        p.name = heads[t].name;
        p.level = heads[t].level;
        p.levelSurround = heads[t].levelSurround;
        p.spanFirst = heads[t].first;
        p.spanLast = heads[t].last;
        const double weights[5] = {5.76, 5.76, 4.0, 6.84, 6.84};
        // Philharmonic (t = 9) uses 1.41253 on all five lines. tablesSource reads equal L and C
        // weights as this case.
        for (int j = 0; j < 5; ++j) p.weights[j] = t == 9 ? 1.41253 : weights[j];
        for (int j = 0; j < 5; ++j) {
            PatternLine& line = p.lines[j];
            if (t == 0) {
                line = booth[j];
                continue;
            }
            if (j == 0 && t == 10) {
                line = concertHallL;
                continue;
            }
            if (j == 0 && t == 12) {
                line = operaL;
                continue;
            }
            const double first = heads[t].first, last = heads[t].last;
            for (int k = 0; k < 8; ++k) {
                double time;
                bool clash;
                do {
                    // r^1.3 skews taps toward the start of the span, and rounding keeps 0.001 ms.
                    // Example: r = 0.5 gives 0.406, so for Club 17.771 + 31.25 × 0.406 ≈ 30.46 ms.
                    time = std::round((first + (last - first) * std::pow(random.next(), 1.3)) * 1000.0) / 1000.0;
                    clash = false;
                    // Redraws until the new time is at least 0.2 ms from every earlier tap of the
                    // line.
                    for (int m = 0; m < k; ++m) clash = clash || std::fabs(line.times[m] - time) < 0.2;
                } while (clash);
                line.times[k] = time;
            }
            // The span's ends: the first tap of line R, the last of line Rs.
            if (j == 1) line.times[0] = first;
            // These are set after drawing and are the span's extreme values, so after the sort
            // they sit at index 0 and index 7.
            if (j == 4) line.times[7] = last;
            std::sort(line.times, line.times + 8);
            // Index 3..7, which is one of taps 4 to 8.
            const int negative = 3 + static_cast<int>(random.next() * 5.0);  // one tap from 4 to 8
            for (int k = 0; k < 8; ++k) {
                // The upper bound shrinks with k: tap 0 can reach 0.96, tap 7 only 0.47.
                const double magnitude = 0.16 + (0.8 - 0.07 * k) * random.next();
                // Short-circuit evaluation draws a number only for k ≥ 3 when k is not the forced
                // tap, which fixes how many draws each line consumes.
                const bool minus = k == negative || (k >= 3 && random.next() < 0.3);
                line.gains[k] = minus ? -magnitude : magnitude;
            }
        }
        patterns.push_back(p);
    }
    return patterns;
}

RotarySeries rotarySeries(int32_t c, int32_t f) {
    // Response i occupies samples[i × c, (i + 1) × c), each starting from zero before both parts
    // are added.
    RotarySeries s{c, f, std::vector<float>(static_cast<size_t>(c) * static_cast<size_t>(f), 0.0f)};
    const double rate = 44100.0;
    for (int32_t i = 0; i < f; ++i) {
        float* r = s.samples.data() + static_cast<size_t>(i) * static_cast<size_t>(c);
        const double angle = 2.0 * std::numbers::pi * i / f;
        // The drum: a steady, damped low resonance.
        for (int32_t n = 0; n < c; ++n)
            r[n] += static_cast<float>(0.08 * std::exp(-n / 90.0) * std::sin(2.0 * std::numbers::pi * 110.0 * n / rate + 0.3));
        // The horn: a band-limited impulse whose delay and level turn with
        // the angle, and its reflection from the cabinet.
        const double delay = 24.0 + 16.0 * std::sin(angle);
        // The direct tap's delay swings between 8 and 40 frames and its gain between 0.2 and 0.9.
        const double level = 0.55 + 0.35 * std::cos(angle);
        // The reflection lands 97 frames later, with gain between −0.125 (angle 0) and −0.375
        // (angle pi).
        for (const auto& [d, g] : {std::pair{delay, level}, std::pair{delay + 97.0, -0.25 * (1.0 - 0.5 * std::cos(angle))}}) {
            const auto centre = static_cast<int32_t>(d);
            // The fractional impulse spreads over 17 frames around the truncated delay, and frames
            // outside [0, c) are dropped.
            for (int32_t n = centre - 8; n <= centre + 8; ++n) {
                if (n < 0 || n >= c) continue;
                const double x = n - d;
                // The guard avoids 0 / 0 when d falls exactly on a frame.
                const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                // The window reaches zero at |x| = 9, so the outermost taps at ±8 are already
                // close to zero.
                const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / 9.0);
                r[n] += static_cast<float>(g * sinc * window);
            }
        }
    }
    return s;
}

std::vector<uint8_t> monoWavWithLoop(const std::vector<float>& samples, int32_t loopStart, int32_t loopEnd) {
    std::vector<uint8_t> out;
    // All fields are written little-endian, as RIFF requires.
    auto u32 = [&out](uint32_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    auto u16 = [&out](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&out](const char* t) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(t[b]));
    };
    out.reserve(64 + samples.size() * 2);
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // The sampler chunk's nine header fields plus one 24-byte loop record.
    const uint32_t smplBytes = 36 + 24;
    tag("RIFF");
    // RIFF size counts "WAVE", the fmt chunk (8 + 16), the data chunk (8 + data) and the smpl
    // chunk (8 + 60). The data is always even-sized, so no pad byte is needed.
    u32(4 + 8 + 16 + 8 + dataBytes + 8 + smplBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    // The byte rate is 44100 frames × 2 bytes, and the following fields give a block align of 2
    // and 16 bits.
    u32(88200);
    u16(2);
    u16(16);
    tag("data");
    u32(dataBytes);
    for (float v : samples) {
        // Values are clamped to [−1, 1] and scaled by 32767, so −1 maps to −32767 and 0.5 to
        // 16384.
        const double x = std::round(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0);
        u16(static_cast<uint32_t>(static_cast<int32_t>(x)) & 0xFFFFu);
    }
    tag("smpl");
    u32(smplBytes);
    u32(0);           // manufacturer
    u32(0);           // product
    // This is 1e9 / 44100 ≈ 22675.7 ns, rounded.
    u32(22676);       // sample period, ns
    u32(60);          // unity note
    u32(0);           // pitch fraction
    u32(0);           // SMPTE format
    u32(0);           // SMPTE offset
    u32(1);           // loops
    u32(0);           // sampler data
    u32(0);           // cue point id
    u32(0);           // forward loop
    u32(static_cast<uint32_t>(loopStart));
    // main passes 0 and length − 1, which marks the first response as the loop.
    u32(static_cast<uint32_t>(loopEnd));
    u32(0);           // fraction
    u32(0);           // play count: endless
    return out;
}

namespace {

// A float literal of C++: nine significant digits, always with a point or
// an exponent before the suffix.
std::string floatLiteral(double v) {
    char text[40];
    // Nine significant digits are enough to round-trip any float. A whole value such as "2"
    // becomes "2.0f", while "1e-05" already has an exponent and becomes "1e-05f".
    std::snprintf(text, sizeof text, "%.9g", v);
    std::string s = text;
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s + "f";
}

} // namespace

// The namespace text is inserted as given, both after "namespace" and in the closing comment.
std::string tablesSource(const std::string& space) {
    std::string s = "// Generated by reverbgen: the spring responses and the surround reflection patterns.\n"
                    "#include \"modules/effects/reverbs/ReverbTables.h\"\n\nnamespace " + space + " {\n\n";
    char number[64];
    auto table = [&](const char* name, const std::vector<float>& values) {
        s += "const float " + std::string(name) + "[" + std::to_string(values.size()) + "] = {\n";
        for (size_t i = 0; i < values.size(); ++i) {
            // Six values per output line, with a trailing comma after the last one.
            s += floatLiteral(static_cast<double>(values[i])) + (i % 6 == 5 ? ",\n" : ", ");
        }
        s += "};\n\n";
    };
    table("kSpringResponseA", springResponse(false));
    table("kSpringResponseB", springResponse(true));
    // The 15 matches the number of heads in surroundPatterns.
    s += "const SurroundErPatternTable kSurroundErPatterns[15] = {\n";
    for (const Pattern& p : surroundPatterns()) {
        s += "    {{";
        for (int j = 0; j < 5; ++j) {
            const double level = j >= 3 ? p.levelSurround : p.level;
            s += "{{";
            for (int k = 0; k < 8; ++k) {
                // Three decimals match the 0.001 ms rounding used when times are drawn.
                std::snprintf(number, sizeof number, "%.3ff%s", p.lines[j].times[k], k < 7 ? ", " : "");
                s += number;
            }
            s += "}, {";
            for (int k = 0; k < 8; ++k) {
                // Example: Booth's first L gain 0.9393 / (5.76 × 1.26) gives about 0.12942.
                s += floatLiteral(p.lines[j].gains[k] / (p.weights[j] * level)) + (k < 7 ? ", " : "");
            }
            s += j < 4 ? "}}, " : "}}";
        }
        s += "}, " + floatLiteral(p.level) + ", " + floatLiteral(p.levelSurround) + ", " +
             floatLiteral(p.weights[0] == p.weights[2] ? p.weights[0] : 0.0) + "},  // " + p.name + "\n";
    }
    s += "};\n\n} // namespace " + space + "\n";
    return s;
}

} // namespace reverbgen

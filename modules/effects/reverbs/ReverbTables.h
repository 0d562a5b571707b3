#pragma once
// The reverbs' tables written at build time by reverbgen: the spring
// responses and the surround reverb's early-reflection patterns.

namespace Rux::Vy {

// The spring impulse response at a third of the base rate: A for base rates
// up to 46 kHz, B above.
extern const float kSpringResponseA[244];
extern const float kSpringResponseB[266];

// One pattern of the surround reverb's early reflections: per line (L, R, C,
// Ls, Rs) eight tap times in ms and eight stored gains; a line's gain is the
// stored gain x the line weight x the pattern's level (levelSurround for Ls
// and Rs). commonWeight is the weight of all five lines when it is not 0.
struct SurroundErPatternTable {
    struct Line {
        float times[8];
        float gains[8];
    };
    Line lines[5];
    float level;
    float levelSurround;
    float commonWeight;
};
extern const SurroundErPatternTable kSurroundErPatterns[15];

} // namespace Rux::Vy

#pragma once
// The drum synthesizer's content folder, written at build time:
//   Noises/NoiseBand100Hz.wav   mono loop, a noise band around 100 Hz
//   Noises/NoiseBand00..11.wav  stereo loops, twelve noise bands low to high
//   Noises/OP00..11.wav         one-shot open-hat-like metal, low to high
//   Noises/RD00..11.wav         one-shot ride-like metal, low to high
//   Noises/CY00..04.wav         cymbal loops; CY05, CY06 one-shot crashes
//   Content/<Instrument>/<Model>.adss and .adsm   presets and macro maps
// Everything is made from fixed seeds and formulas: every run writes the
// same bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace drumkit {

inline constexpr int kRate = 44100;
inline constexpr int32_t kBandFrames = 88200;
inline constexpr int32_t kOpenFrames = 45061;
inline constexpr int32_t kRideFrames = 56623;
inline constexpr int32_t kCymbalLoopFrames = 88200;
inline constexpr int32_t kCrashFrames = 132300;

struct Recording {
    std::string name;          // file name under Noises/
    int channels = 2;
    std::vector<float> left, right;
    const char* description = "";
};

// All 44 recordings in loading order.
std::vector<Recording> makeRecordings();
bool writeWav(const std::string& path, const Recording& r);

// One Instrument/Model: the preset lines and the macro map text.
struct ModelContent {
    std::string instrument, model;
    std::string preset;    // ".adss"
    std::string macroMap;  // ".adsm"
    std::string summary;   // one line for --help
};

// The 54 models; false (with a message) when a table names an unknown row.
bool makeModels(std::vector<ModelContent>& out, std::string& error);

} // namespace drumkit

#pragma once
// The instrument's fourteen noise loops, ordered from dark to bright.
//
// Every loop is exactly kFrames long and periodic: the stationary noises are
// shaped in the frequency domain over the whole loop (one bin per 0.25 Hz),
// the moving ones are filtered frame by frame with frames placed around the
// loop circularly, and grains are placed modulo the loop length. So reading
// the loop round and round never meets a seam.
//
// All loops start from the same pair of white noises (one for the left, one
// for the right channel, independent of each other), so neighbouring noises
// share their fine structure and a crossfade between them sounds like a
// filter moving rather than two noises layered.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace noisegen {

inline constexpr int kSampleRate = 44100;
inline constexpr size_t kFrames = 176400; // 4 s, = 2^4 * 3^2 * 5^2 * 7^2
inline constexpr int kNoiseCount = 14;

// K-weighted level every loop is scaled to, in dB relative to full scale
// (10 log10 of the mean of both channels' weighted mean squares).
inline constexpr double kTargetLevelDb = -21.0;
// Highest allowed sample peak after scaling.
inline constexpr double kPeakLimitDb = -1.0;

struct NoiseInfo {
    const char* name;
    const char* description;
};

// Names and one-line descriptions of noise 1 to 14.
const std::array<NoiseInfo, kNoiseCount>& noiseInfos();

struct StereoLoop {
    std::vector<double> left;
    std::vector<double> right;
};

// Figures of a finished loop.
struct LoopReport {
    double levelDb = 0.0;        // K-weighted level, as kTargetLevelDb
    double rmsDb = 0.0;          // plain RMS of both channels
    double peakDb = 0.0;         // sample peak
    double centroidHz = 0.0;     // magnitude-weighted mean frequency, channel average
    double correlation = 0.0;    // left/right correlation coefficient
};

class NoiseFamily {
public:
    NoiseFamily();
    ~NoiseFamily();
    NoiseFamily(const NoiseFamily&) = delete;
    NoiseFamily& operator=(const NoiseFamily&) = delete;

    // Noise 1 to 14, scaled to kTargetLevelDb.
    StereoLoop render(int number) const;

    LoopReport measure(const StereoLoop& loop) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Interleaved 16-bit samples, rounded.
std::vector<int16_t> toPcm16(const StereoLoop& loop);

// Writes a 44.1 kHz 16-bit stereo PCM WAV file; false on an I/O error.
bool writeWav(const std::string& path, const std::vector<int16_t>& interleaved);

} // namespace noisegen

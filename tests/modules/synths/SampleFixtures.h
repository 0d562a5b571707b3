#pragma once
// Test material of the sample players: samples registered with a content
// store as a loaded file would be (float or 16-bit, mono or stereo, with a
// loop and a root key), made from a function of frame and channel; click
// loops at known beats and tempo and tones of known pitch.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Sample.h"
#include "engine/VyContent.h"

namespace synthrig {

struct TestSampleMaterial {
    const char* name = "sample";
    int32_t frames = 48000;
    int32_t channels = 1;
    int32_t format = 32;  // 32 float or 16 integer
    float rate = 48000.0f;
    int32_t loopEnd = 0;
    int32_t loopLength = 0;
    int32_t rootKey = 60;
    float tempo = 0.0f;
    std::function<float(int32_t frame, int32_t channel)> value;
};

// A sample registered with the store under its name (shared, loaded).
Rux::Vy::Sample* addTestSample(Rux::Vy::content& store, const TestSampleMaterial& material);

// A sine of hz at the given rate.
std::function<float(int32_t, int32_t)> toneOf(double hz, double rate, float amplitude = 0.5f);
// Short decaying clicks (a few ms of a 2 kHz burst) at every frame listed.
std::function<float(int32_t, int32_t)> clicksAt(std::vector<int32_t> frames, double rate, float amplitude = 0.8f);
// The frames of beats 0 .. beats-1 at bpm.
std::vector<int32_t> beatFrames(int32_t beats, double bpm, double rate);

// Frames where |x| first rises above threshold after at least `gap` quiet
// frames: the onsets of clicks.
std::vector<int64_t> onsetsAbove(const std::vector<float>& x, double threshold, int64_t gap);

} // namespace synthrig

#pragma once
// The rise synth's noise store: the fourteen noise recordings, read in a loop
// at one shared playback position and crossfaded by the Noise Shape value.
// Each noise is read within its own length; a missing noise reads as silence.
//
// The recordings are read-only once converted: load shares one set of them
// among every store of the process (every instance of the plug-in) that
// loads them the same way, and the last complete set loaded stays until the
// library is unloaded, also while no store holds it.

#include "engine/VyContent.h"

#include <cstdint>
#include <memory>

namespace Rux::Vy {

class Sample;

class VorlaNoiseStore {
public:
    static constexpr int32_t kNumNoises = 14;

    VorlaNoiseStore();
    // Hands every noise to the release queue, which releases them.
    ~VorlaNoiseStore();
    VorlaNoiseStore(const VorlaNoiseStore&) = delete;
    VorlaNoiseStore& operator=(const VorlaNoiseStore&) = delete;

    // Resource name of noise index 0..13: ":/Noises/Noise01.wav" .. "Noise14.wav".
    // buffer must hold at least 32 bytes.
    static void resourceName(int32_t index, char* buffer, int32_t size);

    // Loads the fourteen noises from the content store (converted to float).
    // Every name is tried; returns whether all of them loaded (the loaded
    // flag). Noises held before are released first. A complete set loaded
    // before through a store with the same kind of path handler and the
    // same file hook is shared instead of loaded again. Control thread only.
    bool load(content* store);

    // Takes one reference of a float sample as noise index (null leaves the
    // place empty); the previous one is released.
    void setNoise(int32_t index, Sample* sample);
    Sample* noise(int32_t index) const;
    // The loaded flag: true when all fourteen noises are in place.
    bool isLoaded() const { return loaded != 0; }

    // The crossfaded noise at the playback position for channel 0 or 1, at
    // Noise Shape z (0..1). A position outside the loop restarts it at 0 and
    // gives silence.
    float read(int32_t channel, double z);
    // read(0, z) and then read(1, z), the shared work done once.
    void readBoth(double z, float& left, float& right);
    // Moves the playback position by step frames, wrapping by the loop length.
    void advance(double step);
    // For each of frames frames: readBoth(shapes[i], left[i], right[i]),
    // then advance(steps[i]).
    void readBothRun(const double* shapes, const double* steps, int32_t frames, float* left, float* right);

    // The set of recordings shared among stores (defined in the source).
    struct SharedSet;

    uint8_t loaded = 0;
    float lengthLimit = 0.0f;  // loop length - 0.001
    double length = 0.0;       // loop length in frames: the longest noise
    double position = 0.0;     // playback position in frames

private:
    float readNoise(int32_t index, int32_t channel, double position) const;
    // readNoise of channels 0 and 1, and the crossfade of both.
    void readNoiseBoth(int32_t index, double position, float& left, float& right) const;
    void readBothAt(double z, float& left, float& right) const;
    // readBoth's work, built into readBoth and readBothRun.
    void readBothInline(double z, float& left, float& right);
    void updateLengths();

    // Places a sample of the shared set (not owned here) at index.
    void placeShared(int32_t index, Sample* sample);
    void dropShared();

    std::shared_ptr<const SharedSet> shared_;
    Sample* samples_[kNumNoises] = {};
    bool owned_[kNumNoises] = {};
    const float* data_[kNumNoises] = {};
    int32_t frames_[kNumNoises] = {};
    int32_t channels_[kNumNoises] = {};
    ContentReleaseQueue releaseQueue_;
};

} // namespace Rux::Vy

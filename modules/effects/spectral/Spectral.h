#pragma once
// A stereo spectral effect: each channel runs through its own 2048-point
// overlap framer whose spectral step keeps a band (or, with Min Freq above
// Max Freq, cuts a notch), gates bins below a level and pulls bins above
// another down, smooths the bin gains with attack and release, randomly
// dissolves bins at a rate that can follow the tempo, can keep only the bins
// near the harmonics of the last MIDI note, and spreads the stereo image with
// random phases above a corner. The dry path is delayed by the framer's 2048
// samples, the latency the module reports ("ltcy").

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/ruxTypes.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/OverlapFft.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

inline constexpr int32_t kDataLatency = rux::fourCC("ltcy");

class SpectralOverlapFFT : public OverlapFFT {
public:
    static constexpr int32_t kBins = kSize / 2;

    void processSpectrum(float* frame, int32_t n) override;
    // Restarts the bin state, the dissolve mask and the mask phase (prepare).
    void restart(float inverseRate);

    std::atomic<int32_t> bandStart{0}, bandEnd{0};
    std::atomic<float> minLevel{0.0f}, maxLevel{1.0f};
    std::atomic<float> attack{1.0f}, release{1.0f};
    std::atomic<float> dissolve{0.0f};
    std::atomic<float> rate{1.0f};
    std::atomic<float> tolerance{1000.0f};
    std::atomic<bool> harmonizeOn{false};
    std::atomic<float> fundamental{220.0f};
    // The wet gain of the frames completed next (audio thread: the owner's
    // Mix and Gain in force when the frame's last sample came in).
    float frameGain = 1.0f;
    bool sync = false;  // control side: the previous Sync state
    float accumulator = 0.0f;
    // Draws 0..32767 for the dissolve mask (the owner's random source).
    int (*draw)(void*) = nullptr;
    void* drawContext = nullptr;

private:
    float power_[kBins] = {};
    float gain_[kBins] = {};
    // The first frame after a restart takes its gains at once.
    bool fresh_ = true;
    uint8_t mask_[kSize] = {};
    float inverseRate_ = 1.0f / 44100.0f;
};

class Spectral : public EffectModule {
public:
    Spectral(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;
    bool midiEvent(const uint8_t* message, int32_t bus, bool external) override;

    const SpectralOverlapFFT& framer(int32_t channel) const { return channel ? *right_ : *left_; }
    const float* phaseTable(int32_t channel) const { return channel ? phasesRight_ : phasesLeft_; }

private:
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int32_t offset, int32_t frames);
    static int drawRandom(void* self) { return static_cast<Spectral*>(self)->nextRandom(); }

    std::unique_ptr<SpectralOverlapFFT> left_, right_;
    float phasesLeft_[OverlapFFT::kSize] = {};
    float phasesRight_[OverlapFFT::kSize] = {};
    std::vector<float> inLeft_, inRight_, leftOut0_, leftOut1_, rightOut0_, rightOut1_;
    std::vector<float> dryLeft_, dryRight_;
    int32_t position_ = 0;
    SmoothedValue mix_;
    SmoothedValue gain_;  // its target only: each frame takes it (no glide)
    std::atomic<bool> sync_{false};
    float quarterNotesPerSample_ = 0.0f;
    std::atomic<float> noteLength_{1.0f};
    int32_t latency_ = OverlapFFT::kSize;
};

zpDSP* createSpectral(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

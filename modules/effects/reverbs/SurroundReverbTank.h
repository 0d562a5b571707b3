#pragma once
// The tail of the surround reverb: five chains of six allpass stages (L, R,
// C, Ls, Rs). The outputs of the first four are cross-fed in 2 x 2
// butterflies through a three-band decay (main gain plus low- and high-band
// gains on one-pole filters); the fifth is fed from the L/R butterfly and
// feeds nothing back. Room Size scales the stage delays and Density the
// stage gains, both through a crossfade of the whole tank.
//
// Threads: decay, ambience and band settings are atomics read per block;
// Room Size and Density are requested by the control side and applied by
// the audio thread at the middle of a crossfade.

#include <atomic>
#include <cstdint>
#include <vector>

#include "modules/effects/blocks/ReverbBlocks.h"

namespace Rux::Vy {

class SurroundReverbTank {
public:
    static constexpr int kChains = 5;
    // Stage times in samples at 48 kHz.
    static const int32_t kStageTimes[kChains][ReverbAllpassChain::kStages];

    SurroundReverbTank();

    // Sizes and clears the chains for the rate (at least 32000 Hz) and
    // resets every setting (not for the audio thread).
    void init(float rate);

    void setRoomSize(float v);
    void setDensity(float v);
    void setRevTime(float v);
    void setRevTimeLow(float v);
    void setRevTimeHigh(float v);
    void setAmbience(float v);
    // Band corners as w = 2 f / rate.
    void setHighBandCutoff(float w);
    void setLowBandCutoff(float w);

    void setInitialised(bool on) { initialised_ = on; }

    // In place: the five feeds in, the five tails out.
    void process(float* const* line, int32_t numFrames);

    bool updatePending() const {
        return requests_.load(std::memory_order_acquire) != applied_ || fading_;
    }
    ReverbDecayGains decayGains() const;
    ReverbAmbienceGains ambience() const {
        return {ambienceA_.load(std::memory_order_relaxed), ambienceB_.load(std::memory_order_relaxed)};
    }
    const ReverbAllpassChain& chain(int index) const { return chains_[index]; }

private:
    void updateDecayGains();
    void updateStageGains();
    void updateStageOffsets();
    void requestUpdate();

    float rate_ = 44100.0f;
    std::atomic<float> pendingDensity_{1.0f}, pendingRoomSize_{1.0f};
    float density_ = 1.0f, roomSize_ = 1.0f;
    std::atomic<float> revTime_{0.5f}, revTimeLow_{0.5f}, revTimeHigh_{0.5f};
    std::atomic<float> mainGain_{0.0f}, lowGain_{0.0f}, highGain_{0.0f};
    std::atomic<float> ambienceA_{0.70625f}, ambienceB_{0.70625f};
    std::atomic<float> lowK_{0.0f}, lowG_{0.0f}, highK_{0.0f}, highH_{0.0f};
    std::atomic<int32_t> requests_{0};
    std::atomic<bool> busy_{false};
    int32_t applied_ = 0;
    bool initialised_ = false;

    // The decay in force (main and band gains, band coefficients): while a
    // size change fades the tank out the decay stays that of the old room,
    // and the new one comes in with the new size at the fade's middle.
    struct Decay {
        float main = 0.0f, low = 0.0f, high = 0.0f, lowK = 0.0f, lowG = 0.0f, highK = 0.0f, highH = 0.0f;
    };
    Decay decay_;

    float fadeGain_ = 0.0f, fadeOffset_ = 0.0f, fadeSlope_ = 0.0f;
    bool fading_ = false;
    // Samples written since the fade's middle, and the longest stage offset
    // then: until the first reaches the second, a stage read reaching back
    // past the middle reads silence, so that a larger room fades in from
    // silence, not from what the room before wrote ahead of the fade.
    int32_t fresh_ = 0, reach_ = 0;
    bool fadeOutPhase_ = false;
    float ramp_ = 0.0f;
    float rampRate_ = 89.37601f / 44100.0f;
    float rampTarget_ = -0.2f;

    // Chains 0 to 3 side by side in the lanes of one register; chain 4 (fed
    // by the L/R butterfly, feeding nothing back) runs alone beside them.
    using Lanes = float __attribute__((vector_size(16)));
    // Fading: the crossfade runs or reads still reach past its middle.
    template <bool Fading>
    void run(float* const* line, int32_t numFrames);

    ReverbAllpassChain chains_[kChains];
    // The samples of the chains: per stage rows of four floats (one lane per
    // chain 0..3) and a line of chain 4, rows_ long (the longest chain) and
    // written twice, at the write row and rows_ rows later, so that a read
    // at the write row plus a stage offset never wraps. All chains share the
    // write row; a chain's delays are its offsets whatever the rows beyond
    // its length.
    std::vector<Lanes> storage_;
    std::vector<float> storage4_;
    int32_t rows_ = 0;
    int32_t write_ = 0;
    Lanes lowIn_{}, lowOut_{}, highIn_{}, highOut_{};
    Lanes outputs_{};
    Lanes tap3_{};
    float lowIn4_ = 0.0f, lowOut4_ = 0.0f, highIn4_ = 0.0f, highOut4_ = 0.0f, output4_ = 0.0f, tap34_ = 0.0f;
};

} // namespace Rux::Vy

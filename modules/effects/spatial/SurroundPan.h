#pragma once
// Re-pans a five-channel signal (plus LFE) on a circle of five speaker
// positions: every input keeps its home position and all of them turn
// together, by a fixed amount and optionally by an LFO (free or synced to
// the song). Divergence controls spread the front channels over L, C and R,
// the rear pair over both rears and each side between front and rear; a
// centre level makes a phantom centre and the master divergence spreads
// everything over all five speakers. The 5x5 matrix is recomputed once per
// control block (64 samples at 44.1 kHz) and ramped per sample.
// Channels: 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE.

#include <atomic>
#include <cstdint>

#include "modules/effects/blocks/CirclePan.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/spatial/SpatialChannels.h"

namespace Rux::Vy {

class SurroundPan : public EffectModule {
public:
    static constexpr int32_t kChannels = 5;  // L, R, Ls, Rs, C (block order)

    SurroundPan(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t transportFlags, double value) override;

    // The five-position circle panner the surround panners share.
    static void circleGains(float position, float gain, float out[kCirclePositions]) {
        circlePanGains(position, gain, out);
    }

    // Current gain of input channel i to output channel k (0..4, block order).
    float gain(int32_t i, int32_t k) const { return gains_[i][k]; }
    float lfeGain() const { return lfeGain_; }
    float phaseIncrement() const { return phaseIncrement_.load(std::memory_order_relaxed); }

private:
    void applyRate();
    void updateGains(bool snap);
    void processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames);

    // Control side values, read by the audio thread at the next update.
    std::atomic<float> lrcMix_{1.0f}, frontDivergence_{1.0f}, rearDivergence_{1.0f}, frontRearDivergence_{1.0f};
    std::atomic<float> masterDivergence_{1.0f}, centre_{100.0f}, rotate_{0.0f}, auto_{0.0f}, lfeTarget_{0.0f};
    std::atomic<bool> rearOrderRL_{false};
    std::atomic<bool> sync_{false};
    std::atomic<float> cyclesPerBeat2_{0.0f};
    std::atomic<float> phaseIncrement_{0.0f};

    // Audio side.
    int32_t controlBlock_ = 64;
    float inverseControlBlock_ = 1.0f / 64.0f;
    int32_t controlCountdown_ = 1;
    float phase_ = 1.0f;
    bool recomputePending_ = false;
    bool moving_ = false;
    float gains_[kChannels][kChannels] = {};
    float steps_[kChannels][kChannels] = {};
    float lfeGain_ = 0.0f;
    float lfeStep_ = 0.0f;
    SpatialChannels channels_;
};

zpDSP* createSurroundPan(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// A ten-band octave equaliser (31 Hz to 16 kHz) with an output gain: each
// channel runs ten two-pole resonators in parallel with a one-pole low path
// and sums them with weights that follow the sliders (corrected by the cut
// of each band's neighbours); the eleven weights glide one per sample in
// turn, the turn running on from call to call so that every block length
// reaches every weight. They glide in decibels, all at the same pace, so
// that a change of many sliders at once (a preset) passes through settings
// between the two instead of raising the output before the bands fall.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class GraphicEQ : public EffectModule {
public:
    static constexpr int32_t kBands = 10;
    static constexpr int32_t kWeights = 11;  // ten bands and the output

    GraphicEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    float targetWeight(int32_t row) const { return targets_[row].load(std::memory_order_relaxed); }
    float normalisation(int32_t row) const { return norm_[row]; }
    float lowPathGain() const { return lowGain_.load(std::memory_order_relaxed); }

    // The rate class of the high-band correction for a sample rate (0..5).
    static int32_t rateClass(float sampleRate);

private:
    struct Bank {
        float x1 = 0.0f, x2 = 0.0f, lp = 0.0f;
        float y1[kBands] = {}, y2[kBands] = {};
        float weights[kWeights] = {};
        float logWeights[kWeights] = {};  // their natural logarithms
        // The weight that glides next: the output weight, then bands 9 down
        // to 0, and round again.
        int32_t cursor = kWeights - 1;
    };

    void designBanks(float rate);
    void settleWeights();
    void updateTarget(int32_t row);
    void processPiece(const float* const* in, float* const* out, int32_t frames);

    // Designed in prepare (control side), read by process.
    float B_[kBands] = {};
    float A_[kBands] = {};
    float norm_[kWeights] = {};
    float lowCoefficient_ = 0.0f;
    float smoothing_ = 0.0f;

    std::atomic<float> targets_[kWeights];
    std::atomic<float> lowGain_{-4.0f};
    Bank banks_[2];
    bool settled_ = false;
};

zpDSP* createGraphicEQ(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

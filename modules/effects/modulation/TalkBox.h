#pragma once
// Makes any stereo signal speak vowels: each channel passes an order-20
// all-pole lattice whose coefficients glide toward one of 42 vowel frames on
// a circle; the position on the circle follows Vowel, an LFO (six shapes,
// free or tempo-synced) and an input envelope. A formant shift reads the
// coefficient set stretched or compressed, and Mix blends dry and filtered.

#include <atomic>
#include <cstdint>

#include "engine/dsp/LinearPrediction.h"
#include "framework/zpParameterType.h"
#include "modules/effects/modulation/ModulationEffect.h"
#include "modules/effects/modulation/TalkBoxVowelFrames.h"

namespace Rux::Vy {

// The vowel names around the circle, "OO" at both ends: entry int(v x 12.9).
class zpParameterTypeVowel : public zpParameterTypeFloat {
public:
    zpParameterTypeVowel();
    void getValueText(char* buffer, size_t size, float x) const override;
};

class TalkBox : public ModulationEffect {
public:
    static constexpr int32_t kPositionData = 12;

    TalkBox(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    // Id 12: the current vowel position (float).
    const void* getData(int32_t id, int32_t* size) override;

    // Audio side, for tests.
    int latticeRows() const { return filters_[0].rows(); }
    float latticeGain() const { return gain_; }
    const float* latticeCoefficients() const { return coefficients_; }
    float lfoPhase() const { return phase_; }

private:
    void applyRate();
    // The LFO's value for wave at the current phase.
    float lfoValue(int32_t wave) const;
    void controlUpdate();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<float> vowel_{0.3f};
    std::atomic<float> formantScale_{1.0f};
    std::atomic<bool> sync_{false};
    std::atomic<float> cyclesPerBeat_{1.0f};
    std::atomic<float> increment_{0.0f};
    std::atomic<int32_t> wave_{0};
    std::atomic<float> lfoDepth_{0.0f};
    std::atomic<float> threshold_{0.0f};
    std::atomic<float> attack_{0.0f};
    std::atomic<float> release_{0.0f};
    std::atomic<float> envelopeDepth_{0.0f};
    std::atomic<float> mixTarget_{1.0f};
    std::atomic<float> position_{0.3f};

    // Audio side.
    int32_t countdown_ = 1;
    int32_t controlBlock_ = 32;
    float gain_ = 0.0f;
    float coefficients_[kTalkBoxOrder] = {};
    LatticeFilter filters_[2];
    float glide_ = 0.0f;
    float mix_ = 1.0f;
    // After prepare the filter's input rises over onsetLength_ frames.
    int32_t onsetLength_ = 0;
    int32_t onsetDone_ = 0;
    float peak_ = 0.0f;
    float envelope_ = 0.0f;
    uint16_t dither_ = 1234;
    float phase_ = 0.0f;
    float randomValue_ = 0.0f;
    float randomDifference_ = 0.0f;
    // Per block.
    float blockVowel_ = 0.0f;
    float blockScale_ = 1.0f;
    float blockIncrement_ = 0.0f;
    int32_t blockWave_ = 0;

    // Control side.
    float positionAnswer_ = 0.0f;
};

zpDSP* createTalkBox(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

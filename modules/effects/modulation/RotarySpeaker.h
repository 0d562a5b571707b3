#pragma once
// Rotating-speaker simulation: the sum of both inputs is driven into a soft
// clipper and split by a crossover; the low band feeds the rotating drum
// (amplitude modulation), the high band the rotating horn (a voicing, then a
// delay line read by two Doppler heads that follow the horn's angle). Horn
// and drum accelerate and brake at their own rates between "Slow", "Stop"
// and "Fast".

#include <atomic>
#include <cstdint>

#include "engine/dsp/LinearPrediction.h"
#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class RotarySpeaker : public ModulationEffect {
public:
    RotarySpeaker(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // Audio side, for tests: rotor speeds in revolutions per second, phases,
    // and the horn voicing's state rows.
    float hornRevolutionsPerSecond() const { return hornSpeed_ * sampleRate / 256.0f; }
    float drumRevolutionsPerSecond() const { return drumSpeed_ * sampleRate / 16.0f; }
    float hornPhase() const { return hornPhase_; }
    float drumPhase() const { return drumPhase_; }
    int latticeRows() const { return lattice_.rows(); }
    const float* latticeCoefficients() const { return latticeCoefficients_; }

private:
    struct Head {
        int32_t index = 0;
        float fraction = 0.0f;
        float increment = 0.0f;
    };

    void applySpeed();
    void controlStep();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<float> hornTarget_{0.0f};
    std::atomic<float> drumTarget_{0.0f};
    std::atomic<float> crossover_{0.0f};
    std::atomic<float> driveFactor_{0.0f};
    std::atomic<float> width_{0.0f};
    std::atomic<float> chorusDepth_{0.0f};
    std::atomic<float> damping_{0.6f};
    std::atomic<bool> modelB_{false};
    SmoothedValue mix_;
    SmoothedValue preGain_;
    SmoothedValue amount_;
    std::atomic<float> balanceTarget_{0.5f};

    // Audio side.
    float hornPhase_ = 0.0f;
    float hornSpeed_ = 0.0f;
    float hornAcceleration_ = 0.0f;
    float drumPhase_ = 0.0f;
    float drumSpeed_ = 0.0f;
    float drumAcceleration_ = 0.0f;
    int32_t countdown_ = 1;
    int32_t startCountdown_ = 2;
    FloatBuffer line_;
    int32_t length_ = 0;
    int32_t write_ = 0;
    Head heads_[2];
    float tapGain_[2] = {};
    float tapGainStep_[2] = {};
    float baseDelay_ = 0.0f;
    float drumTarget2_[2] = {};  // left, right
    float drumGain_[2] = {};
    float balance_ = 0.5f;
    float crossoverNow_ = 0.0f;  // the crossover factor, gliding as the balance does
    float tapBalance_ = 0.0f;  // b of the last control step
    bool ranModelB_ = false;   // the model of the last piece
    float driveState_ = 0.0f;
    float bandA_ = 0.0f, lowA_ = 0.0f, onePoleA_ = 0.0f;
    float xoverBand_ = 0.0f, xoverLow_ = 0.0f;
    float hornBand_ = 0.0f, hornLow_ = 0.0f, hornOnePole_ = 0.0f;
    float sectionFactor_ = 0.0f;   // 20000 / rate
    float onePoleFactor_ = 0.0f;   // 1200 / rate
    float latticeGain_ = 0.0f;
    float latticeCoefficients_[20] = {};
    LatticeFilter lattice_;
};

zpDSP* createRotarySpeaker(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

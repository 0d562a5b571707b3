#pragma once
// Stereo transient designer: a fast and a slow envelope of the signal's
// high-passed content find attacks, which are raised or lowered on the
// high-passed part only; a second pair of envelopes raises or lowers the
// sustain of the whole signal. An output gain and an optional hard limit
// at +-1 follow.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/blocks/StateVariableTuning.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class Transient : public EffectModule {
public:
    Transient(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    const StateVariableTuning& detectorTuning() const { return tuning_; }
    int32_t detectorMode() const { return filter_.mode; }

private:
    // The detector high-pass of one channel.
    struct Detector {
        float x1 = 0.0f;  // previous input plus 1e-8
        float lp = 0.0f;
        float bp = 0.0f;
        float out = 0.0f;
    };

    void applyDetectorTuning();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<float> attackAmount_{0.0f};
    std::atomic<bool> attackCut_{false};
    std::atomic<float> sustainAmount_{0.0f};
    std::atomic<bool> sustainCut_{false};
    std::atomic<float> fastAttackCoeff_{1.0f};
    std::atomic<float> slowAttackCoeff_{1.0f};
    std::atomic<float> fastSustainCoeff_{1.0f};
    std::atomic<float> slowSustainCoeff_{1.0f};
    std::atomic<float> peakReleaseCoeff_{1.0f};
    std::atomic<float> outputTarget_{1.0f};
    std::atomic<bool> limit_{true};
    std::atomic<float> curve_{0.415f};
    std::atomic<float> highPassFrequency_{0.0f};  // HP Filter in Hz / sample rate
    std::atomic<uint32_t> tuningGeneration_{0};

    // Audio side.
    uint32_t appliedTuning_ = 0;
    StateVariableFilter filter_;
    StateVariableTuning tuning_;
    Detector detector_[2];
    float outputCurrent_ = 1.0f;
    // The limit in force: switched off, it stays on while the output gain
    // still falls toward its target, so that a gain set together with the
    // limit is not heard above full scale unlimited on its way down.
    bool limiting_ = true;
    float peak_ = 1.0f;
    float fastAttack_ = 1e-8f;
    float slowAttack_ = 1e-8f;
    float fastSustain_ = 1e-8f;
    float slowSustain_ = 1e-8f;
};

zpDSP* createTransient(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

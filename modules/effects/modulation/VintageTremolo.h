#pragma once
// Amplitude tremolo with a soft sine-like wave or a smoothed square, free or
// locked to the song position, in "Trem" (both channels together) or "Pan"
// (the right channel half a cycle behind). Other modules own one through the
// public constructor and drive it with their own buffers through the module
// interface (setParameter, setStreamInfo, transportChanged, process).

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class VintageTremolo : public ModulationEffect {
public:
    VintageTremolo(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    // Audio-side gains, for tests.
    float leftGain() const { return gain_[0]; }
    float rightGain() const { return gain_[1]; }

private:
    void applyRate();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<float> depth_{0.0f};
    std::atomic<bool> square_{true};
    std::atomic<bool> sync_{false};
    std::atomic<double> increment_{0.0};
    std::atomic<float> cyclesPerBeat_{1.0f};
    std::atomic<float> syncPhase_{1.0f};
    std::atomic<float> rightOffset_{0.0f};
    std::atomic<float> rise_{0.0f};
    std::atomic<float> fall_{0.0f};
    std::atomic<float> threshold_{0.58f};
    SmoothedValue amplitude_;  // target 1.3 x depth

    // Audio side.
    double phase_ = 1.0;
    float gain_[2] = {1.0f, 1.0f};
};

zpDSP* createVintageTremolo(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

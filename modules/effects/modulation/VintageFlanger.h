#pragma once
// Stereo flanger with a resonant, band-limited feedback path: both channels
// run through one interleaved delay line swept by a triangle LFO; the sum of
// the delayed channels passes a band-pass whose band state is clipped from
// below (Headroom), is scaled by the feedback gain, freed of its slow average
// and added back into both channels of the line.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class VintageFlanger : public ModulationEffect {
public:
    VintageFlanger(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    // "Vyzz" lowers the feedback gain to 0.85.
    bool setData(int32_t id, const void* data, int32_t size) override;

    float feedbackGain() const { return feedbackGain_.load(std::memory_order_relaxed); }

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);
    float delayTarget(double phase) const;

    // Written by setParameter, read by process.
    std::atomic<float> increment_{0.0f};
    std::atomic<float> minimumDelay_{0.0f};  // samples
    std::atomic<float> sweepDepth_{0.0f};    // samples
    std::atomic<float> feedbackGain_{0.0f};  // the target; the loop ramps to it
    float feedbackCurrent_ = 0.0f;
    std::atomic<float> clipFloor_{-0.05f};
    SmoothedValue inputGain_;
    SmoothedValue mix_;

    // Audio side.
    FloatBuffer line_;
    int32_t length_ = 0;  // N, an even number of floats
    int32_t write_ = 1;
    double phase_ = 0.0;
    float delay_ = 0.0f;
    float band_ = 0.0f;
    float low_ = 0.0f;
    float average_ = 0.0f;
    float bandFactor_ = 0.0f;  // 16000 / rate
    float slowFactor_ = 0.0f;  // 25 / rate
};

zpDSP* createVintageFlanger(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// Chorus in the manner of a filtered analogue delay line: the sum of both
// inputs passes a chain of low-pass filters into a 12 ms line that one
// swept tap reads with cubic interpolation and a slight level modulation.
// Below the middle of Mix/Width the wet signal goes to both sides; above it
// the module widens (dry on the left, wet on the right, with a fixed 5 ms
// tap on the left while feedback is used).

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/SmoothedValue.h"
#include "modules/effects/modulation/ModulationEffect.h"

namespace Rux::Vy {

class VintageChorus : public ModulationEffect {
public:
    VintageChorus(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    // "lfo ": 1.0 while the LFO phase is above 1.
    const void* getData(int32_t id, int32_t* size) override;

private:
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    SmoothedValue dryLeft_;
    SmoothedValue dryRight_;
    SmoothedValue wetLeft_;
    SmoothedValue wetRight_;
    SmoothedValue fixedTap_;
    SmoothedValue feedback_;
    SmoothedValue depth_;  // samples
    std::atomic<float> increment_{0.0f};
    std::atomic<bool> changed_{false};
    std::atomic<float> lfoPhase_{0.0f};  // for "lfo "

    // Audio side.
    FloatBuffer line_;
    int32_t length_ = 0;
    int32_t write_ = 0;
    int32_t fixedDistance_ = 0;  // 5 ms
    float baseDelay_ = 0.0f;     // 1.75 ms
    float filterFactor_ = 0.0f;  // U
    float lfoSmoothing_ = 0.0f;
    float phase_ = 0.0f;
    float smoothedLfo_ = 0.0f;
    float a1_ = 0.0f, a2_ = 0.0f, band_ = 0.0f, low_ = 0.0f;

    // Control side.
    float lfoAnswer_ = 0.0f;
};

zpDSP* createVintageChorus(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// A low-cost stereo reverb: the summed input, band-limited by a high cut and
// a low cut, runs through six allpass stages and a pre-delay that share one
// circular line, then into four delay lines coupled by a Householder matrix
// with damping. The wet sides take the pre-delayed signal plus differences of
// taps on two tank lines; Width blends them. A Size or Pre-Delay change fades
// the wet signal out, moves the taps, holds it silent for a moment and fades
// it back in.

#include <atomic>
#include <cstdint>

#include "modules/effects/delays/DelayEffect.h"
#include "modules/effects/reverbs/ReverbCommon.h"

namespace Rux::Vy {

class EconomyReverb : public DelayEffect {
public:
    static constexpr int32_t kNumParameters = 8;

    EconomyReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

    // The one-pole coefficient of a Low Cut, High Cut or Damping value.
    float cutoffCoefficient(int32_t index, float normalised) const;

    // Inspection: tank length, tank delay L, the four line delays of a block
    // and the diffusion positions p0..p7.
    int32_t tankLength() const { return tankLength_; }
    float tankDelay() const { return tankDelay_; }
    int32_t lineDelay(int32_t line) const;
    int32_t diffusionPosition(int32_t k) const { return walk_.p[k]; }
    float wetGain() const { return wet_.current; }
    bool retapPending() const { return retapPending_.load(std::memory_order_relaxed); }

private:
    void updateTaps();
    void applyMix(float mix);
    void run(const Channels& io, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<float> feedback_{0.0f}, gainA_{0.0f}, gainB_{0.0f};
    std::atomic<float> lowCut_{0.0f}, highCut_{1.0f}, damping_{1.0f};
    std::atomic<float> widthTarget_{0.0f}, dryTarget_{1.0f}, wetTarget_{0.0f};
    std::atomic<bool> retapPending_{false};
    std::atomic<int32_t> hold_{0};

    // Audio side (and prepare).
    FloatBuffer diffusion_;
    int32_t wrapLimit_ = 0;
    ReverbWrapWalk<8> walk_;
    FloatBuffer tank_[4];
    int32_t tankLength_ = 0;
    int32_t tankWrite_ = 0;
    float tankDelay_ = 0.0f;
    float high_ = 0.0f, low_ = 0.0f;
    float d_[4] = {};
    ReverbRamp width_, dry_, wet_;
};

zpDSP* createEconomyReverb(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

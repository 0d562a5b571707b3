#pragma once
// A non-linear reverb with two shapes. Gated: six allpass stages into four
// running-sum sections, a dense tail of fixed length that stops abruptly.
// Reverse: a chain of eleven allpass stages and a side chain of six, a
// diffuse build-up. The dry signal can be delayed; the reverb input is
// pre-delayed and band-limited by a double high cut and a low cut. Tap
// changes fade the wet signal out, rebuild and fade it back in; a Dry Delay
// change does the same with the dry signal. "PTCC" makes an instance fully
// wet.

#include <atomic>
#include <cstdint>

#include "modules/effects/delays/DelayEffect.h"
#include "modules/effects/reverbs/ReverbCommon.h"

namespace Rux::Vy {

class NonLinearReverb : public DelayEffect {
public:
    static constexpr int32_t kNumParameters = 9;
    static constexpr int32_t kMixRow = 8;
    // The section lengths of the Gated shape: multiplier g and c1..c5.
    static const int32_t kGateTable[7][6];

    NonLinearReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    // The Gated layout of a normalised Time at a rate: the gate table row,
    // the multiplier g and the taps p1..p11 from p0 = 0 (before any wrap).
    struct GatedLayout {
        int32_t row;
        int32_t g;
        int32_t taps[12];
    };
    static GatedLayout gatedLayout(float time, float rate);

    // Inspection.
    int32_t diffusionLength() const { return diffusion_.length; }
    int32_t diffusionPosition(int32_t k) const { return walk_.p[k]; }
    int32_t gateRow() const { return gateRow_; }
    int32_t gateMultiplier() const { return gateMultiplier_; }
    bool reverse() const { return reverse_; }

private:
    void updateTaps();
    void applyMix(float mix);
    void updateDryDelay();
    template <bool Reverse>
    void run(const Channels& io, int32_t frames);

    // Written by setParameter (and setData), read by process.
    std::atomic<float> lowCut_{0.0f}, highCut_{1.0f};
    std::atomic<float> widthTarget_{0.0f}, dryTarget_{1.0f}, wetTarget_{0.0f};
    std::atomic<bool> rebuildPending_{false}, dryPending_{false};
    std::atomic<int32_t> hold_{0};

    // Audio side (and prepare).
    FloatBuffer input_;
    int32_t inputWrap_ = 1;
    int32_t inputWrite_ = 1;
    int32_t dryDelay_ = 0;
    int32_t preDelay_ = 0;
    FloatBuffer diffusion_;
    int32_t wrapLimit_ = 0;
    ReverbWrapWalk<18> walk_;
    bool reverse_ = false;
    bool started_ = false;
    int32_t gateRow_ = 0;
    int32_t gateMultiplier_ = 1;
    float s1_ = 0.0f, s2_ = 0.0f, low_ = 0.0f;
    ReverbRamp width_, dry_, wet_;
};

zpDSP* createNonLinearReverb(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

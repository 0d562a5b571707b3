#pragma once
// A spring reverb: the summed input is pre-delayed and convolved, at a third
// of the base rate (the rate halved while above 64 kHz), with a fixed spring
// impulse response; the result passes a low shelf, four long allpass stages
// and a four-line feedback network. The wet sides take the shelved spring
// signal plus short taps of two tank lines. "PTCC" makes an instance fully
// wet.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/delays/DelayEffect.h"
#include "modules/effects/reverbs/ReverbCommon.h"

namespace Rux::Vy {

class SpringReverb : public DelayEffect {
public:
    static constexpr int32_t kNumParameters = 6;
    static constexpr int32_t kMixRow = 5;
    static constexpr int32_t kRingLength = 1000;

    SpringReverb(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;

    // Inspection: decimation factor, the response in use and its length,
    // the pre-delay in samples and the targets of the mix.
    int32_t decimationFactor() const { return factor_; }
    const float* response() const { return table_; }
    int32_t responseLength() const { return taps_; }
    int32_t preDelaySamples() const { return preDelay_; }
    float wetTarget() const { return wetTarget_.load(std::memory_order_relaxed); }
    float dryTarget() const { return dryTarget_.load(std::memory_order_relaxed); }

private:
    void updatePreDelay();
    void applyMix(float mix);
    void run(const Channels& io, int32_t frames);

    // Written by setParameter (and setData), read by process.
    std::atomic<float> tankGainTarget_{0.0f}, g1Target_{0.0f}, g2Target_{0.0f};
    std::atomic<float> cornerTarget_{0.0f}, shelfTarget_{0.0f};
    std::atomic<float> widthTarget_{0.0f}, dryTarget_{1.0f}, wetTarget_{0.0f};
    std::atomic<bool> preDelayPending_{false};
    std::atomic<int32_t> hold_{0};

    // Audio side (and prepare).
    FloatBuffer input_;
    int32_t wrapLimit_ = 0;
    int32_t write_ = 0;
    int32_t preDelay_ = 0;
    ParallelAllpassFilter antiAlias_;
    ParallelAllpassFilter interpolation_;
    int32_t countdown_ = 1;
    int32_t factor_ = 3;
    int32_t ringPosition_ = 1;
    float held_ = 0.0f;
    const float* table_ = nullptr;
    int32_t taps_ = 0;
    // The ring twice over (entry i also at i + 1000): the dot product reads
    // one contiguous run.
    float ring_[2 * kRingLength] = {};
    float shelfState_ = 0.0f;
    FloatBuffer tank_[4];
    int32_t tankLength_ = 0;
    float tankLengthFloat_ = 0.0f;
    int32_t tankWrite_ = 0;
    float d_[4] = {};
    float damping_ = 0.0f;
    ReverbRamp g1_, g2_, tankGain_, corner_, shelf_, width_, dry_, wet_;
};

zpDSP* createSpringReverb(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// A stereo de-esser: each channel is split by a double-precision two-branch
// all-pass crossover into a low band and its complementary high band; the
// high band is driven by Pressure into a limiter at Threshold whose gain,
// detected from the louder of the two high bands, moves with fixed attack
// and release times, while the low band passes unchanged. Key Listen outputs
// the high band alone. Data 5 reads the deepest gain since the last read.

#include <atomic>
#include <cstdint>

#include "engine/dsp/Filters.h"
#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/LogGlide.h"
#include "modules/effects/spatial/SpatialChannels.h"

namespace Rux::Vy {

class DeEsser : public EffectModule {
public:
    static constexpr int32_t kMeterId = 5;

    DeEsser(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const void* getData(int32_t id, int32_t* size) override;

    // The crossover as a fraction of the Nyquist frequency.
    float crossover() const { return crossover_.load(std::memory_order_relaxed); }
    float gain() const { return gain_; }

private:
    void processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames);

    std::atomic<int32_t> mode_{1};  // 1 normal, 2 key listen
    std::atomic<float> crossover_{0.5f};
    std::atomic<float> inverseThreshold_{1.0f};
    std::atomic<float> pressure_{1.0f};
    // The crossover the filters run at, gliding to a moved Tune: all-pass
    // states carried across a large jump of the cutoff ring above full scale.
    LogGlide glide_{0.0004f, 0.5f};
    float glideTarget_ = 0.5f;
    bool gliding_ = false;
    float attack_ = 1.0f;
    float release_ = 1.0f;
    float gain_ = 1.0f;
    // The pressure the last piece ran with.
    float appliedPressure_ = 1.0f;
    ParallelAllpassFilter filters_[2];
    // The meter: the audio thread lowers the minimum (2 = none recorded), a
    // read takes it into the meter value.
    std::atomic<float> meterMinimum_{2.0f};
    float meterValue_ = 1.0f;
    SpatialChannels channels_;
};

zpDSP* createDeEsser(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

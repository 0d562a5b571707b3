#pragma once
// Stereo look-ahead peak limiter: the input is driven by the threshold, its
// lows are made mono below a corner, and the signal is delayed by the
// look-ahead while a segment peak detector ahead of the delay fades in the
// gain each peak needs; the gain releases (in look-ahead mode only after a
// zero crossing of the mid sum) and the output is scaled to the ceiling,
// which no sample passes.
// Below LookAhead 0.1 a short mode uses a backward peak pass over the block
// instead. "ltcy" reports the delay (fixing the look-ahead on the first
// query), "LAH5" fixes it; meters give the input peaks and the reduction.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class Maximizer : public EffectModule {
public:
    Maximizer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    int32_t delay() const { return delay_.load(std::memory_order_relaxed); }

private:
    void lockLookAhead();
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);
    void output(float* const* out, int32_t i);
    int32_t wrap(int32_t index) const;

    // Written by setParameter / setData, read by process.
    std::atomic<float> driveTarget_{1.0f};
    std::atomic<float> ceilingTarget_{0.99f};
    std::atomic<int32_t> segment_{1};
    std::atomic<int32_t> delay_{8};
    std::atomic<bool> shortMode_{true};
    std::atomic<float> release_{0.0f};
    std::atomic<float> knee_{0.0f};
    std::atomic<float> lowMono_{0.0f};
    std::atomic<bool> locked_{false};
    // Meter holds (process raises or lowers, the reads reset or decay).
    std::atomic<float> peakBoth_{0.0f}, peakLeft_{0.0f}, peakRight_{0.0f};
    std::atomic<float> gainMinimum_{1.0f};

    // Audio side.
    FloatBuffer ringA_, ringB_, backward_;
    int32_t ringLength_ = 1;
    int32_t write_ = 0;
    float drive_ = 1.0f, ceiling_ = 0.99f;
    float lp1_ = 0.0f, lp2_ = 0.0f;
    int32_t segmentCounter_ = 0;
    float segmentPeak_ = 0.0f;
    float stages_[8] = {};
    float weights_[7] = {};
    // The instantaneous gain ramps to its target over one segment.
    float instant_ = 1.0f, instantStep_ = 0.0f, instantTarget_ = 1.0f;
    float gain_ = 1.0f;
    float currentRelease_ = 0.0f;
    float previousMid_ = 0.0f;
    int32_t readA_ = 8, readB_ = 8;
    float fraction_ = 0.0f;
    float decay_ = 0.0f;
    // The look-ahead mode and segment length the detector runs with.
    bool appliedShortMode_ = true;
    int32_t appliedSegment_ = 1;

    // Control side.
    float lastReduction_ = 0.0f;
    float answer_ = 0.0f;
    int32_t latencyAnswer_ = 0;
};

zpDSP* createMaximizer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

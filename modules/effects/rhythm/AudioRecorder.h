#pragma once
// A bar-synchronous recorder: passes its input through while recording it
// into a 16-second stereo ring, keeps a min/max overview at three zoom
// levels (1, 2 and 4 bars) for the GUI, stops at the next bar line and loops
// the last 1, 2 or 4 bars, and exports the last bars as a 24-bit stereo WAV
// file with an "acid" chunk (setData 8 with a path).
//
// Threads: export and the overview reads run on the control side; the ring
// is written by process. An export whose span the recording reached while it
// was copied fails rather than writing torn audio.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class AudioRecorder : public EffectModule {
public:
    static constexpr int32_t kMaxOverviewPoints = 320;
    static constexpr int32_t kOverviewEntries = 4 * kMaxOverviewPoints;

    AudioRecorder(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const void* getData(int32_t id, int32_t* size) override;

    int32_t capacity() const { return capacity_; }
    // The ring (interleaved stereo, left at even indexes), for tests.
    const float* ring() const { return ring_.data; }
    int32_t writeIndex() const { return write_.load(std::memory_order_acquire); }

private:
    bool exportTo(const char* path);
    void overviewPoint(int32_t frameIndex);
    void clearTake();

    // Control side.
    std::atomic<int32_t> bars_{2};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> play_{false};
    std::atomic<bool> continuous_{false};
    std::atomic<float> gain_{1.0f};
    std::atomic<float> inverseGain_{1.0f};
    std::atomic<int32_t> points_{160};
    std::atomic<double> overviewStep_{0.0};
    std::atomic<double> samplesPerBar_{88200.0};
    std::atomic<int32_t> clearRequests_{0};
    std::atomic<int32_t> updateCounter_{0};
    std::atomic<double> barPhase_{0.0};
    int32_t published_ = 0;
    float publishedProgress_ = -1.0f;
    int16_t window_[2 * kMaxOverviewPoints] = {};

    // Shared: ring, positions, overview arrays.
    FloatBuffer ring_;
    int32_t capacity_ = 0;  // R
    // The largest inverse gain each stretch of 512 ring cells was recorded
    // with: a stretch recorded with it held (CompensateVolume at or below
    // 0.05) plays back at most as loud as it came in.
    FloatBuffer takeGain_;
    std::atomic<int32_t> write_{0};
    std::atomic<int32_t> barStart_{0};
    std::atomic<int32_t> playIndex_{0};
    std::atomic<int64_t> written_{0};
    std::atomic<int32_t> generation_{0};
    std::atomic<bool> lastStopped_{false};
    std::atomic<bool> lastPlay_{false};
    // Per zoom level 4P entries of (minimum, maximum), a moving window of 2P
    // written twice so that any P consecutive entries are contiguous.
    std::atomic<int16_t> overview_[3][2 * kOverviewEntries] = {};
    std::atomic<int32_t> levelIndex_[3] = {};

    // Audio side.
    int32_t clearsSeen_ = 0;
    bool playing_ = false;
    double phase_ = 0.0;
    float maximum_ = 0.0f;
    float minimum_ = 0.0f;
};

zpDSP* createAudioRecorder(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

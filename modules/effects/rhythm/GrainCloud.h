#pragma once
// A granular delay: the input is written into a 16-second stereo history and
// at a set rate grains replay short, enveloped pieces of the recent past,
// each with its own random delay, pitch (optionally on a scale), direction
// and pan. Up to eight grains sound at once; their sum passes a low cut and a
// high cut, is fed back into the history and mixed with the dry signal.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class GrainCloud : public EffectModule {
public:
    static constexpr int32_t kVoices = 8;

    GrainCloud(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    // Audio side, for tests: grains sounding now, grains started so far.
    int32_t soundingGrains() const;
    int64_t grainsStarted() const { return grainsStarted_; }
    int32_t historyCells() const { return length_; }

private:
    struct Grain {
        float envelope = 0.0f;
        float step = 0.0f;
        float release = 0.0f;
        float fraction = 0.0f;
        float speed = 0.0f;
        float left = 1.0f;
        float right = 1.0f;
        int32_t index = 0;
    };
    void applyRate();
    void applyDelays();
    void startGrain(Grain& g);
    // Adds the grain's next sample to the sums; returns its gain (the
    // envelope weight of its two reads times its louder pan gain).
    float renderGrain(Grain& g, float& sumL, float& sumR);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Control side.
    std::atomic<float> grainStep_{0.0f};
    std::atomic<float> grainLength_{0.0f};
    std::atomic<float> feedbackGain_{0.0f};
    std::atomic<float> attackFraction_{0.5f};
    std::atomic<int32_t> direction_{0};
    std::atomic<float> probability_{1.0f};
    std::atomic<float> randomPan_{0.0f};
    std::atomic<float> pitch_{0.0f};
    std::atomic<float> randomPitch_{0.0f};
    std::atomic<int32_t> quantize_{0};
    std::atomic<float> delay_{1.0f};
    std::atomic<float> randomDelay_{0.0f};
    std::atomic<float> altDelay_{0.0f};
    std::atomic<int32_t> feedbackCells_{2};
    std::atomic<float> lowCut_{0.0f};
    std::atomic<float> highCut_{1.0f};
    std::atomic<float> wet_{1.0f};
    std::atomic<float> dry_{0.0f};

    // Audio side.
    FloatBuffer buffer_;
    int32_t length_ = 0;  // L cells, interleaved pairs
    int32_t write_ = 0;
    float countdown_ = 0.0f;
    int32_t voiceIndex_ = 0;
    bool alternate_ = false;
    Grain grains_[kVoices];
    float low_[2] = {};
    float cut_[2] = {};
    float lastOut_[2] = {};
    // The feedback gain that keeps the loop's gain at most 0.99 for the
    // grains that made lastOut_.
    float lastFeedback_ = 0.0f;
    int64_t grainsStarted_ = 0;
};

zpDSP* createGrainCloud(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

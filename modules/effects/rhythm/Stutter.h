#pragma once
// A stereo beat repeat: time is cut into intervals (a note length locked to
// the song or milliseconds), each divided into steps; the first step passes
// the live signal and every later step replays it, crossfaded, alternating
// left and right, gated and gliding in speed. Freeze stops recording and
// keeps repeating the captured audio, decaying step by step.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class Stutter : public EffectModule {
public:
    Stutter(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    float intervalSamples() const { return intervalLength_; }

private:
    struct Voice {
        float offset = 0.0f;
        float speed = 0.0f;
        float level = 1.0f;
        float fadeGain = 1.0f;
        float fadeStep = 0.0f;
        float decayGain = 1.0f;
        float freezeGain = 1.0f;
        float left = 1.0f;
        float right = 1.0f;
        bool done = false;
        bool frozen = false;
    };
    void updateTiming(int32_t frameIndex);
    void limitAndCheck(Voice& v);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex);

    // Control side.
    std::atomic<bool> on_{true};
    std::atomic<bool> sync_{true};
    std::atomic<bool> freeze_{false};
    std::atomic<bool> rearm_{false};
    std::atomic<bool> recompute_{true};
    std::atomic<float> interval_{0.25f};
    std::atomic<int32_t> steps_{4};
    std::atomic<float> width_{0.0f};
    std::atomic<float> lengthFactor_{0.0f};
    std::atomic<float> sweep_{0.0f};
    std::atomic<float> decayTime_{1.0f};
    std::atomic<float> freezeGainParam_{1.0f};
    SmoothedValue wet_;
    SmoothedValue dry_;

    // Audio side.
    FloatBuffer live_[2];
    FloatBuffer frozen_[2];
    int32_t ring_ = 0;  // R
    int32_t liveWrite_ = 0;
    int32_t freezeWrite_ = 0;
    float intervalLength_ = 1000.0f;
    float stepLength_ = 250.0f;
    float fadeLength_ = 1.0f;
    float fadeIn_ = 0.0f;
    float fadeOut_ = 0.0f;
    float gate_ = 0.0f;
    float decayFactor_ = 1.0f;
    float countdown_ = 0.0f;
    float timeLeft_ = 0.0f;
    int32_t stepCounter_ = 0;
    bool isFrozen_ = false;
    Voice current_;
    Voice previous_;
    float crossPosition_ = 1.0f;
    float crossRate_ = 0.0f;
    float hp_[2][2] = {};
    float hpCoefficient_ = 0.0f;
};

zpDSP* createStutter(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

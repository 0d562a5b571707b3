#pragma once
// Sample-rate and bit-depth reducer: each channel is sampled and held at a
// reduced rate with sub-sample timing; each new held value passes a
// multiplicative noise, a hard clipper with make-up scaling, a quantiser
// with an adjustable rounding point and a rectifier. The hold length is
// modulated by a seven-wave LFO (free or locked to the song position) and by
// an envelope of the stereo sum. The anti-aliased path band-limits the input
// before the hold, enters each held step as a band-limited step and filters
// after the hold, both filters tracking the reduced rate.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/synths/voice/BandLimitedImpulse.h"

namespace Rux::Vy {

class Decimator : public EffectModule {
public:
    Decimator(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t transportFlags, double value) override;

    float holdLength() const { return hold_; }
    float lfoPhase() const { return phase_; }
    float noteRate() const { return noteRate_.load(std::memory_order_relaxed); }

private:
    struct TwoStage {
        float band1 = 0.0f, low1 = 0.0f, band2 = 0.0f, low2 = 0.0f, previousLow1 = 0.0f;
        float step(float x, float c) {
            band1 += c * (x - low1 - band1);
            low1 += c * band1;
            const float c2 = 1.7f * c;
            band2 += c2 * (low1 + previousLow1 - 0.32f * band2 - low2);
            low2 += c2 * band2;
            previousLow1 = low1;
            return low2;
        }
    };
    struct Channel {
        float held = 0.0f;  // held value, or the step integrator in the anti-aliased path
        float dc = 0.0f;
        TwoStage pre, post;
        float previousZ = 0.0f;
        float previousQ = 0.0f;
        BandLimitedImpulseBuffer steps{};
    };

    void applyRate();
    float lfoStep();
    void controlUpdate();
    void holdStage(float a, float b, float levels, float* qa, float* qb);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<float> levels_{1.0f};
    std::atomic<float> stepScale_{0.25f};
    std::atomic<float> offset_{100.5f};
    std::atomic<float> noise_{0.0f};
    std::atomic<float> holdLog_{0.0f};
    std::atomic<bool> antiAlias_{false};
    std::atomic<float> preRatio_{3.2f}, postRatio_{3.2f};
    std::atomic<bool> sync_{false};
    std::atomic<float> noteRate_{1.0f};
    std::atomic<float> increment_{0.0f};
    std::atomic<int32_t> wave_{0};
    std::atomic<float> lfoDepth_{0.0f};
    std::atomic<float> attack_{0.0f}, release_{0.0f};
    std::atomic<float> envDepth_{0.0f};
    std::atomic<float> mixTarget_{1.0f}, clipTarget_{1.0f}, rectifyTarget_{0.0f};
    std::atomic<int32_t> interval_{32};

    // Audio side.
    float hold_ = 1.0f;
    float holdMax_ = 100.0f;
    float countdownU_ = 0.5f;
    int32_t updateCountdown_ = 1;
    float peak_ = 0.0f, envelope_ = 0.0f;
    float phase_ = 0.0f, random_ = 0.0f, difference_ = 0.0f;
    float mix_ = 1.0f, clip_ = 1.0f, clipOut_ = 0.5f, rectify_ = 0.0f;
    float stepMix_ = 0.0f, stepClip_ = 0.0f, stepRectify_ = 0.0f;
    float dcCoeff_ = 0.0f;
    float c1_ = 1.0f, c2_ = 1.0f;
    Channel ch_[2];
    // Whether the last piece ran the anti-aliased path.
    bool antiAliasRan_ = false;
};

zpDSP* createDecimator(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

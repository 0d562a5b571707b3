#pragma once
// Diode-clipper fuzz: each channel is high-passed, then replaced by a square
// wave whose polarity follows the low-passed input and whose height follows
// the input envelope; the square is optionally band-limited by a filter run
// at twice the sample rate, shaped by an output band-pass and mixed with the
// dry signal. Wide inverts the processed right channel.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/BiquadStage.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class DiodeClip : public EffectModule {
public:
    DiodeClip(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;

private:
    struct Channel {
        float envelope = 1e-8f;
        float held = 0.0f;
        float a = 0.0f;
        float previousD = 0.0f;
        float X[5] = {};
    };

    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    std::atomic<float> envCoeff_{0.0f};
    std::atomic<float> levelTarget_{2.5f};
    std::atomic<float> dry_{1.0f};
    std::atomic<bool> wide_{false};
    std::atomic<bool> oversampling_{true};

    BiquadStage inHigh1_, inHigh2_, outHigh_, outLow_;
    FloatBuffer work_[2];
    float f_ = 0.0f, fb_ = 0.0f, db_ = 0.0f, fl_ = 0.0f;
    float phase_ = 0.5f;
    float holdLength_ = 1.0f;
    float level_ = 2.5f;
    Channel ch_[2];
};

zpDSP* createDiodeClip(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

#pragma once
// A pattern slicer locked to the bar grid: the input is recorded into an
// 8-quarter-note history and at every step a tap reads back a chosen earlier
// step, forwards or reversed, at a per-step gain, crossfaded from the
// previous tap. Twenty patterns name their steps with letters (a repeated
// letter repeats its audio, "." is silence, "<" plays reversed, lower case
// repeats the first half of a letter).

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/EffectModule.h"
#include "modules/effects/kernels/SmoothedValue.h"

namespace Rux::Vy {

class Slicer : public EffectModule {
public:
    // The history is at most this long (8 quarter notes at 20 BPM); at slower
    // tempos the taps that would reach past it are not read.
    static constexpr double kMaxHistorySeconds = 24.0;

    Slicer(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    int32_t historyLength() const { return length_; }

private:
    struct Tap {
        double offset = 0.0;
        double position = 0.0;
        double speed = 0.0;
        float gain = 1.0f;
    };
    void stepEvent(int32_t frameIndex);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex);

    std::atomic<int32_t> pattern_{0};
    std::atomic<int32_t> interval_{3};
    SmoothedValue wet_;
    SmoothedValue dry_;

    FloatBuffer left_;
    FloatBuffer right_;
    int32_t length_ = 0;  // N
    int32_t write_ = 0;
    double samplesPerQuarter_ = 22050.0;
    double countdown_ = 0.0;
    Tap current_;
    Tap previous_;
    double fade_ = 1.0;
    double fadeStep_ = 0.0;
    double preparedStep_ = 0.0;
};

zpDSP* createSlicer(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

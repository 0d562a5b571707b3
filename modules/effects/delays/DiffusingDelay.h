#pragma once
// The diffusing echo behind DiffuserDelay and DiffusorDelayMKII: the head of
// one delay line holds a chain of four allpass diffusers, so every pass
// through the feedback loop smears the echoes further; two taps a little
// apart in time give the two sides, and a one-pole low-pass damps the
// feedback. A change of the delay time or of the diffusion fades to the dry
// signal, clears the line and fades back in. The second version adds a free
// time in milliseconds, a low cut on the taps, width and balance.

#include <atomic>
#include <cstdint>

#include "modules/effects/delays/DelayEffect.h"

namespace Rux::Vy {

class DiffusingDelay : public DelayEffect {
public:
    // Samples per quarter note divided by the entry gives the time, in the
    // order of the 17 entries "1/64" .. "4/4".
    static const float kDivisors[17];
    static constexpr float kLengthFactor = 1.51f;

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    void transportChanged(uint32_t flags, double value) override;

    // The line's length (len, the array holds 100 floats more) and the tap
    // delays in samples as last computed (A shorter, B longer).
    int32_t lineLength() const { return length_; }
    int32_t bufferFloats() const { return line_.length + line_.extra; }
    int32_t tapA() const { return targetA_.load(std::memory_order_relaxed); }
    int32_t tapB() const { return targetB_.load(std::memory_order_relaxed); }

    // The rows of a table; -1 where the module has none.
    struct Rows {
        int32_t mix, sync, delay, feedback, highDamp, lowCut, pan, width, diffusion;
    };

protected:
    // mk2: the second version; syncedDelay, freeDelay: the Delay row's types
    // (the free one is null without a Sync row).
    DiffusingDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo, bool mk2, const Rows& rows,
                   const zpParameterType* syncedDelay, const zpParameterType* freeDelay);

private:
    void updateDelay();
    template <bool Mk2>
    void run(const Channels& io, int32_t frames);

    const bool mk2_;
    const Rows rows_;
    const zpParameterType* const syncedDelay_;
    const zpParameterType* const freeDelay_;

    // Written by setParameter (control side), read by process.
    std::atomic<bool> sync_{true};
    std::atomic<float> mix_{0.0f};
    std::atomic<float> feedback_{0.0f};
    std::atomic<float> damping_{1.0f};
    std::atomic<float> diffusionTarget_{0.0f};
    std::atomic<int32_t> targetA_{0}, targetB_{0};
    std::atomic<int32_t> changes_{0};
    std::atomic<float> lowCut_{0.0f};
    std::atomic<float> leftGain_{1.0f}, rightGain_{1.0f};
    std::atomic<float> width_{1.0f};

    // Audio side (and prepare); the length also bounds the times that
    // setParameter computes (9 until the first prepare).
    FloatBuffer line_;
    int32_t length_ = 9;
    int32_t write_ = 0;
    int32_t currentA_ = 0, currentB_ = 0;
    float diffusion_ = 0.0f;
    int32_t taken_ = 0;
    bool fadeOut_ = false, fadeIn_ = false;
    float amount_ = 0.0f;
    float dampState_ = 0.0f;
    float lowState_[2] = {};
};

} // namespace Rux::Vy

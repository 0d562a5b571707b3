#pragma once
// Fuzz and wah: the fuzz works on the mono sum (drive with a high
// emphasis, a level control, a biased anti-aliased clipper, a tone filter
// and a cubic stage) and is blended into each channel; the wah is a resonant
// state-variable filter per channel whose position comes from Pedal plus a
// tempo-synced LFO or an envelope follower. The order is selectable, each
// section has a switch and a mix, and Mix blends the result with the input.
// "PTCC" switches this instance to the envelope follower.

#include <atomic>
#include <cstdint>

#include "modules/effects/kernels/AntialiasedClipper.h"
#include "modules/effects/kernels/EffectModule.h"

namespace Rux::Vy {

class FuzzWah : public EffectModule {
public:
    FuzzWah(zpDSP_Parent* parent, zpStreamInfo* streamInfo);

    bool prepare(zpStreamInfo* streamInfo) override;
    int32_t process(const ProcessBlockArgs& args) override;
    void setParameter(int32_t index, float normalised) override;
    bool setData(int32_t id, const void* data, int32_t size) override;
    const ParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t transportFlags, double value) override;

    float driveTarget() const { return driveTarget_.load(std::memory_order_relaxed); }
    bool envelopeMode() const { return envelopeMode_.load(std::memory_order_relaxed); }
    float wahFrequency() const { return frequency_; }

private:
    struct Ramp {
        float current = 0.0f;
        float step = 0.0f;
        void begin(float target, float smoothing) {
            step = (target - current) * smoothing;
            if (std::fabs(step) < 1e-6f) {
                current = target;
                step = 0.0f;
            }
        }
    };
    struct WahChannel {
        float band = 0.0f, low = 0.0f, previous = 0.0f, smooth = 0.0f;
    };

    void applyRate();
    void restWah();
    void takeWahMode();
    float fuzz(float s);
    void wahUpdate(bool fading);
    void processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames);

    // Written by setParameter, read by process.
    std::atomic<float> mixTarget_{1.0f}, outputTarget_{1.0f}, driveTarget_{0.0f}, toneTarget_{0.0f};
    std::atomic<float> fuzzMixValue_{1.0f}, wahMixValue_{1.0f};
    std::atomic<bool> fuzzOn_{false}, wahOn_{true}, fuzzFirst_{true}, envelopeMode_{false}, highPass_{false};
    std::atomic<float> bias_{-0.125f};
    std::atomic<float> pedal_{0.5f};
    std::atomic<float> cMin_{0.0f}, span_{0.0f};
    std::atomic<float> dampMin_{0.0f}, dampMax_{0.0f};
    std::atomic<float> outputFactor_{0.178f}, outputSmoothing_{0.0f};
    std::atomic<float> envAmount_{0.0f}, envDecay_{0.0f}, smoothingFactor_{0.0f};
    std::atomic<float> noteRate_{1.0f}, phaseIncrement_{0.0f};
    std::atomic<float> depth_{0.0f};

    // Audio side.
    Ramp mix_, output_, drive_, tone_, fuzzMix_, wahMix_;
    bool fuzzActive_ = false, wahActive_ = false;
    float emphasis_ = 0.0f, level_ = 0.0f, toneBand_ = 0.0f, toneLow_ = 0.0f, dc_ = 0.0f;
    AntialiasedClipper clipper_;
    int32_t counter_ = 0;
    float phase_ = 0.0f;
    float e1_ = 0.0f, e2_ = 0.0f, peak_ = 0.0f, heldEnv_ = 0.0f, slowEnv_ = 0.0f;
    float damping_ = 0.0f, dampingSmoothed_ = 0.0f, dampingStep_ = 0.0f;
    float frequency_ = 0.0f, frequency1_ = 0.0f;
    float gain_ = 0.0f, gainStep_ = 0.0f;
    float difference_ = 0.0f;
    // The wah's mode as it last played switched on: a wah switched off fades
    // out in it.
    float wahFactor_ = 0.178f, wahSmoothing_ = 0.0f;
    bool wahHighPass_ = false;
    WahChannel wah_[2];
    float coeff1250_ = 0.0f, coeff315_ = 0.0f, coeff14000_ = 0.0f, gainFactor_ = 0.0f;
};

zpDSP* createFuzzWah(rux::Node* parent, zpStreamInfo* streamInfo);

} // namespace Rux::Vy

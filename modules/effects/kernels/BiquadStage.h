#pragma once
// One biquad filter stage of the effects (equaliser bands, filter stages):
// filters two channels of a block in place with its current coefficients
// and, whenever a new design has been made, glides from the old design to
// the new one over about 20 ms (ln 6 / 89.376 s at any rate; EqDesignGlide:
// the design's values glide, not its coefficients), so that parameter
// changes never click nor ring.
//
// Designs follow EqBand's rules (clamping, flat peak and shelf bands at
// 0 dB, pass-through coefficients for inactive designs). design() may run on
// a control thread while processBlock() runs on the audio thread: the
// designed coefficients and values are published through a release/acquire counter,
// compared once per idle block; a design made during a ramp waits until the
// ramp has finished and one more block has been processed with the reached
// coefficients, unless the owner lets designs redirect a running ramp
// (setRedirecting). A design equal to the latest one changes nothing.
//
// Coefficients c0..c4 are EqBand's b0 b1 b2 a1 a2; per channel and sample in
// double precision: y = c0 x + s1; s1 = c1 x + c3 y + s2; s2 = c2 x + c4 y,
// or, for an owner that asks for it (setStateVariableForm), the same
// response in the state-variable form of EqSvfForm.h.

#include <atomic>
#include <cstdint>

#include "engine/dsp/EqBand.h"
#include "modules/effects/kernels/EqDesignGlide.h"
#include "modules/effects/kernels/EqSvfForm.h"

namespace Rux::Vy {

class BiquadStage {
public:
    static constexpr float kRampRate = 89.376007f;  // per second
    static constexpr float kRampEnd = -0.2f;
    static constexpr double kFlushLevel = 1e-15;

    BiquadStage() { init(44100.0f); }

    // Flat and idle, states cleared, ramp step for sampleRate (at least
    // 32000); the stage is running afterwards.
    void init(float sampleRate);

    // Control side. While the stage is running the design is published and
    // the audio side ramps to it; while it is not (an owner's prepare
    // replay) it takes effect at once. False when a running stage was given
    // the design it has already (nothing is published then).
    bool design(float frequency, float bandwidth, float gainDb, int32_t type, bool active);
    void setRunning(bool running) { running_ = running; }
    // Set once by the owner: a design made while a ramp runs is taken up at
    // the end of that block and the ramp glides on to it from where it is
    // (EqDesignGlide::redirect), instead of waiting for the ramp's end.
    void setRedirecting(bool on) { redirecting_ = on; }
    // Set once by the owner: the moves of each ramp are ordered, and run as
    // far as the owner's gate lets them (EqDesignGlide::setOrdered).
    // A stage switched out then also forgets its states, so that switched
    // in again it starts from rest.
    void setOrdered(bool on) { glide_.setOrdered(on); }
    // Audio side: the latest kind of move allowed from now on.
    void setOrderGate(int32_t gate) { glide_.setGate(gate); }
    // Audio side: the earliest kind of move still to run.
    int32_t pendingOrder() const { return ramping_ ? glide_.pendingOrder() : EqDesignGlide::kSettled; }
    // Set once by the owner before processing: the stage runs in the
    // state-variable form, whose states stay in scale while a ramp moves the
    // coefficients under a narrow resonance, and a change of type or switch
    // crossfades the outputs of the two shapes' filters
    // (EqDesignGlide::setCrossfadingShapes); the settled response is the same.
    void setStateVariableForm(bool on) {
        svf_ = on;
        glide_.setCrossfadingShapes(on);
    }
    // While held no new ramp starts; design() clears the hold.
    void setHold(bool hold) { hold_.store(hold, std::memory_order_relaxed); }

    // Audio side: both arrays are filtered in place.
    void processBlock(float* first, float* second, int32_t frames);

    // The latest design, for display (control side).
    const EqBand& designed() const { return designer_; }

    bool isRamping() const { return ramping_; }
    bool isActive() const { return active_; }
    const double* states() const { return state_; }
    const float* coefficients() const { return c_; }

private:
    void filterSteady(float* first, float* second, int32_t frames);
    // Takes up a design published since the last one taken, if a whole one is there.
    void takeDesign();
    void publishPoint(const EqDesignPoint& point, std::memory_order order);

    // Audio side.
    double state_[4] = {};
    float c_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    bool active_ = false;
    float q_[5] = {};
    EqDesignPoint reached_;  // the design of the current coefficients, once no ramp runs
    EqDesignPoint pending_;  // the design a running ramp reaches
    EqDesignGlide glide_;
    bool pendingActive_ = false;
    bool ramping_ = false;
    bool redirecting_ = false;
    bool svf_ = false;
    double olderState_[4] = {};  // the older shape's filter while a crossfade runs
    int32_t applied_ = 0;

    // Shared.
    std::atomic<float> designedC_[5];
    std::atomic<bool> designedActive_{false};
    std::atomic<float> designedFrequency_{0.5f};
    std::atomic<float> designedBandwidth_{1.0f};
    std::atomic<float> designedGainDb_{0.0f};
    std::atomic<int32_t> designedType_{EqBand::kFlatType};
    std::atomic<int32_t> designCount_{0};
    std::atomic<uint32_t> designSequence_{0};  // odd while a design is being stored
    std::atomic<bool> hold_{false};

    // Control side.
    EqBand designer_;
    bool running_ = true;
};

} // namespace Rux::Vy

#pragma once
// Blocks of the parametric equalisers: a five-channel band filter that
// glides from the old to the new design in about 20 ms (EqDesignGlide), the
// ramped output gain for any number of channels up to five, and the display
// curve of a bank of bands in dB.
//
// Threads: design() and setGainDb() run on the control side (one thread at a
// time), the process calls on the audio thread. A design is handed over whole
// through three slots: the control side fills the one only it uses and swaps
// it with the slot in between, the audio side swaps that one with its own at
// the end of a block that is not gliding. Neither waits, and the audio side
// never sees a set half old, half new. Absent (null) channels are skipped.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/dsp/EqBand.h"
#include "modules/effects/kernels/EqDesignGlide.h"
#include "modules/effects/kernels/EqSvfForm.h"

namespace Rux::Vy {

// A value handed from one writer thread to one reader thread whole, through
// three slots, without locks: the writer owns one slot, the reader another,
// and the third is in between with a flag saying whether the reader has
// taken it yet.
template <class T>
class HandOver {
public:
    // Writer: publishes value (a later one replaces one not yet taken).
    void publish(const T& value) {
        slots_[back_] = value;
        back_ = middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & kIndex;
    }
    // Reader: the latest value published since the last take, if any.
    bool take(T* value) {
        if (!(middle_.load(std::memory_order_relaxed) & kFresh)) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        *value = slots_[front_];
        return true;
    }
    bool pending() const { return (middle_.load(std::memory_order_acquire) & kFresh) != 0; }
    // Neither side running: nothing is waiting any more.
    void drop() { middle_.fetch_and(kIndex, std::memory_order_relaxed); }

private:
    static constexpr uint8_t kIndex = 3;
    static constexpr uint8_t kFresh = 4;
    T slots_[3] = {};
    std::atomic<uint8_t> middle_{1};
    uint8_t back_ = 0;   // writer
    uint8_t front_ = 2;  // reader
};

// One equaliser band filtering up to five channels with one design, in the
// state-variable form (EqSvfForm.h), whose states stay in scale while a
// glide moves the coefficients. A change of type or switch crossfades the
// outputs of two filters, the older shape's and the newer's, each gliding
// at the same values (EqDesignGlide::setCrossfadingShapes).
class SurroundEqBand {
public:
    static constexpr int kChannels = 5;
    static constexpr double kFlushLevel = 1e-15;

    SurroundEqBand() { init(44100.0f); }

    // Flat, idle, states cleared, glide rate for sampleRate (at least 32000);
    // gliding designs are on afterwards.
    void init(float sampleRate);

    // Control side: while glide mode is on the design is published and the
    // audio side glides to it; while it is off (a prepare replay) it takes
    // effect at once. The design asked for last, asked for again, changes
    // nothing.
    void design(float frequency, float bandwidth, float gainDb, int32_t type, bool enable);
    void setGlideMode(bool on) { glideMode_ = on; }
    // Set once by the owner: a design made while a glide runs is taken up at
    // the end of that block and the glide goes on to it from where it is
    // (EqDesignGlide::redirect), instead of waiting for the glide's end.
    void setRedirecting(bool on) { redirecting_ = on; }
    // Set once by the owner: the moves of each glide are ordered, and run as
    // far as the owner's gate lets them (EqDesignGlide::setOrdered).
    // A band switched out then also forgets its states, so that switched
    // in again it starts from rest.
    void setOrdered(bool on) { glide_.setOrdered(on); }
    // Audio side: the latest kind of move allowed from now on.
    void setOrderGate(int32_t gate) { glide_.setGate(gate); }
    // Audio side: the earliest kind of move still to run.
    int32_t pendingOrder() const { return gliding_ ? glide_.pendingOrder() : EqDesignGlide::kSettled; }

    // Audio side: filters the five channels in place from their first frame.
    void processChannels(float* const* channels, int32_t frames);

    // Audio side: neither gliding nor a design waiting.
    bool isIdle() const { return !gliding_ && !designs_.pending(); }
    bool isGliding() const { return gliding_; }
    bool isEnabled() const { return enabled_; }
    // The coefficients (b0, b1, b2, a1, a2) the band glides to or holds.
    const float* targetCoefficients() const { return base_; }
    const double* states() const { return state_; }

    // The latest design (control side, for the display curve).
    const EqBand& designed() const { return designer_; }

private:
    void filter(float* const* channels, int32_t frames);
    // Takes up a design handed over since the last one taken, if any.
    void takeDesign();

    // Audio side.
    double state_[2 * kChannels] = {};
    double olderState_[2 * kChannels] = {};  // the older shape's filter, while a crossfade runs
    EqSvfCoefficients form_;
    float c_[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float base_[5] = {};
    EqDesignPoint reached_;  // the design of the current coefficients, once no glide runs
    EqDesignPoint pending_;  // the design a running glide reaches
    EqDesignGlide glide_;
    bool enabled_ = false;
    bool enableAfterGlide_ = false;
    bool gliding_ = false;
    bool redirecting_ = false;

    // Shared: the designs handed over.
    struct Design {
        float c[5];
        bool enable;
        EqDesignPoint point;
    };
    HandOver<Design> designs_;

    // Control side.
    EqBand designer_;
    bool glideMode_ = true;
};

// The output gain of the equalisers, ramped like the bands.
class EqGainBlock {
public:
    static constexpr int kMaxChannels = 5;

    EqGainBlock() { init(44100.0f); }

    // Unity, inactive, idle; ramp rate for sampleRate (at least 32000);
    // ramping on afterwards.
    void init(float sampleRate);

    // Control side: -48..48 dB, |gain| < 0.1 dB is unity and inactive. The
    // gain asked for last, asked for again, changes nothing.
    void setGainDb(float gainDb);
    void setGlideMode(bool on) { glideMode_ = on; }
    // Set once by the owner: a gain asked for while a ramp runs is taken up
    // at the end of that block, the ramp going on from the gain reached,
    // instead of waiting for the ramp's end.
    void setRedirecting(bool on) { redirecting_ = on; }
    // Set once by the owner: a ramp moves in dB (as the bands' gains do)
    // instead of straight between the two gain factors.
    void setGlideInDb(bool on) { glideInDb_ = on; }
    // Set once by the owner: a falling gain ramps three times as fast, a
    // rising one only while the gate lets it (as the bands' ordered glides).
    void setOrdered(bool on) { ordered_ = on; }
    void setOrderGate(int32_t gate) { gate_ = gate; }
    int32_t pendingOrder() const { return ramping_ && ordered_ ? order_ : EqDesignGlide::kSettled; }

    // Audio side: writes each present output from its input (count channels).
    void processChannels(float* const* inputs, float* const* outputs, int32_t count, int32_t frames);

    bool isIdle() const { return !ramping_ && !requests_.pending(); }
    bool isRamping() const { return ramping_; }
    float currentGain() const { return gain_; }
    bool isActive() const { return active_; }

private:
    void takeRequest();

    // Audio side.
    float gain_ = 1.0f;
    float rampEnd_ = 1.0f;
    float span_ = 0.0f;
    float position_ = 0.0f;
    float rate_ = EqBand::kRampRateHz / 44100.0f;
    bool active_ = false;
    bool rampEndActive_ = false;
    bool ramping_ = false;
    bool redirecting_ = false;
    bool glideInDb_ = false;
    bool ordered_ = false;
    int32_t gate_ = EqDesignGlide::kSettled;
    int32_t order_ = EqDesignGlide::kAcross;
    int32_t waited_ = 0;   // frames a rise has been held back
    int32_t maxWait_ = 0;
    float logRatio_ = 0.0f;  // ln(start / end) of a ramp in dB

    // Shared: the gains handed over, each with its switch.
    struct Request {
        float gain;
        bool active;
    };
    HandOver<Request> requests_;

    // Control side.
    EqGainStage designer_;
    Request asked_{1.0f, false};  // the gain asked for last
    bool glideMode_ = true;
};

// The ordered glides of an equaliser's output gain and bands move together:
// each is let run the moves of the earliest kind still to run in any of
// them (EqDesignGlide::setOrdered). Called before every step of kStep
// samples while any of them glides.
template <class Band>
void gateOrderedMoves(EqGainBlock& gain, Band* bands, int32_t count) {
    int32_t gate = gain.pendingOrder();
    for (int32_t i = 0; i < count; ++i) gate = std::min(gate, bands[i].pendingOrder());
    gain.setOrderGate(gate);
    for (int32_t i = 0; i < count; ++i) bands[i].setOrderGate(gate);
}

namespace EqBandBank {

// The combined magnitude of the enabled designs of `count` bands, in dB,
// at n + 1 log-spaced frequencies from 20 Hz (or the top, when lower) to
// min(0.4995 x rate, 20000) Hz; n is clamped to 10..511. Returns the
// number of values written (n + 1); out must hold 512 values.
int32_t responseCurveDb(const EqBand* const* bands, int32_t count, float sampleRate, float* out, int32_t n);

} // namespace EqBandBank

} // namespace Rux::Vy

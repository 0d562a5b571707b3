#pragma once
// The envelope generator of the synth and sample-player instruments.
//
// EnvelopeParams holds the settings of one envelope of a module (the generic
// synth has a filter and an amplitude envelope); EnvelopeState is the small
// run state inside each voice that walks through the stages attack, hold,
// decay, sustain, release and a quick fade-out. Each stage is a segment
// between two levels computed as a first-order recurrence once per control
// tick: phase <- phase * multiplier + addend runs from 1 to exactly 0 in n
// ticks, and the output is phase * span + target.
//
// Stage times are normalised values mapped through one curve, T(x), which the
// display types VyEnvelopeTime and VyEnvelopeTimeSync use as well, so what a
// user reads is what the voice does:
//   x >= 0.5: T(x) = M exp(((x - 0.5) 12.42068 + 3)(x - 0.5) - 4.60517)
//   x <  0.5: T(x) = M 0.04 x^2
// T(0) = 0, T(0.5) = M / 100, T(1) = M.
//
// Threads: EnvelopeParams::setParameter may run on a control thread while the
// audio thread reads the settings; the settings are atomics (plain loads and
// stores on the platforms we build for). EnvelopeState is audio-thread only.

#include <atomic>
#include <cstdint>

#include "framework/zpParameterType.h"

namespace Rux::Vy {

// The stage-time curve T(x) for the maximum M.
float envelopeStageTime(float x, float maximum);
// The inverse of the curve for a typed time t: 1 at or above M, 0 below 0.
float envelopeTimeToNormalised(double t, float maximum);

// Envelope times in seconds (shown in ms below 0.995 s).
class VyEnvelopeTime : public zpParameterTypeFloat {
public:
    VyEnvelopeTime(const char* format, const char* unit, float maximum);
    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;
    double fromText(const char* text, double x) const override;
    float toPlain(float x) const override;

protected:
    float curveMaximum_;
};

// Envelope times in sixteenth notes (maximum 800, 8 sixteenths at 0.5).
class VyEnvelopeTimeSync : public VyEnvelopeTime {
public:
    VyEnvelopeTimeSync();
    void getValueText(char* buffer, size_t size, float x) const override;
    void getUnitText(char* buffer, size_t size, float x) const override;
};

// The shared display types: 100-second times, the short 30-second variant
// and the synced sixteenth-note times.
const VyEnvelopeTime& envelopeTimeType();
const VyEnvelopeTime& shortEnvelopeTimeType();
const VyEnvelopeTimeSync& envelopeTimeSyncType();

// Stage numbers.
enum EnvelopeStage : int32_t {
    kStageAttack = 0,
    kStageHold = 1,
    kStageDecay = 2,
    kStageSustain = 3,
    kStageRelease = 4,
    kStageFadeOut = 5,
    kStageFinished = 6,
};

// Velocity curves of setting type 20.
enum EnvelopeVelocityCurve : int32_t {
    kVelocityInverse = 0,
    kVelocityLinear = 1,
    kVelocityNormal = 2,
    kVelocitySquared = 3,
    kVelocityCubed = 4,
    kVelocityDb = 5,
};

class EnvelopeParams {
public:
    struct Stage {
        std::atomic<float> time{0.0f};            // normalised
        std::atomic<float> velocityAmount{0.0f};  // -1..1
        std::atomic<float> curve{0.0f};           // 0..1, 0.45..0.55 straight
        std::atomic<float> level{0.0f};           // linear gain
    };

    static constexpr float kTimeMaximum = 100.0f;  // seconds, the envelope-time type's maximum

    EnvelopeParams();
    virtual ~EnvelopeParams() = default;
    EnvelopeParams(const EnvelopeParams&) = delete;
    EnvelopeParams& operator=(const EnvelopeParams&) = delete;

    // Stores one normalised setting (types 0..24, the order of the generic
    // synth's envelope rows) and increments the change counter.
    void setParameter(float x, int type);
    // Stage length in ticks for a normalised time: x is raised to the floor
    // (which is then cleared), limited to 1, mapped through T with M = 100 s
    // and multiplied by the control rate.
    float stageTicks(float x);

    std::atomic<int32_t> changeCounter{0};
    std::atomic<float> controlRate{44100.0f};  // ticks per second
    std::atomic<bool> sync{false};
    std::atomic<float> tempoFactor{1.0f};      // 2 x seconds per beat while synced
    Stage stages[6];
    std::atomic<float> initialLevel{0.0f};
    std::atomic<float> sustainLevel{0.0f};
    std::atomic<float> sustainVelocityAmount{0.0f};
    std::atomic<float> keyTimeAmount{0.0f};         // attack, hold, decay
    std::atomic<float> releaseKeyTimeAmount{0.0f};
    std::atomic<float> velocityExponent{0.0f};
    std::atomic<float> velocityFactor{1.0f};        // exp(exponent)
    std::atomic<int32_t> velocityCurve{kVelocityNormal};
    std::atomic<float> timeFloor{0.0f};
};

struct EnvelopeState {
    float stageOffsets[6];  // normalised amounts added to each stage's time
    float gate;             // 1 until release or fade-out begins
    float phase;            // 1 -> 0 within a segment
    float multiplier;
    float addend;
    float target;
    float span;             // segment start level - target
    float velocityGain;
    float keyTimeFactor;
    float velocityOffset;   // velocity - 1
    float keyOffset;        // natural-log pitch offset of the key
    bool oneShot;           // skip sustain
    int32_t stage;
    EnvelopeParams* params;
    int32_t changeSnapshot;

    // Starts at note-on (velocity 0..1, key offset in log-frequency units);
    // answers the first output.
    float start(EnvelopeParams& settings, float velocity, float key);
    // Enters stage s (sets up its target, length and shape).
    void enterStage(int32_t s);
    // One control tick; answers the new output.
    float advance() {
        phase = phase * multiplier + addend;
        if (phase < 0.0f) {
            enterStage(stage + 1);
            phase = 1.0f;
        }
        return output();
    }
    float output() const { return phase * span + target; }
    // Re-times the running segment after the settings changed.
    void refresh();
    // True once the settings changed since start or the last refresh.
    bool settingsChanged() const {
        return params && params->changeCounter.load(std::memory_order_relaxed) != changeSnapshot;
    }

private:
    void setShape(float ticks, float curve);
    float stageLength(int32_t s);
    float stageTarget(int32_t s) const;
};

} // namespace Rux::Vy

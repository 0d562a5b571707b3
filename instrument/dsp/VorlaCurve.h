#pragma once
// Curves and LFOs of the rise synth. A curve record turns the rise position
// (0..1) into a value moving from a start value to an end value along a bent
// path, modulated by one of the channel's two LFOs.

#include <array>
#include <cstdint>

class zpParameterType;

namespace Rux::Vy {

// Progress 0..1 of a bent curve at position x (0..1). shape above 0.5 bows the
// curve above the straight line, below 0.5 under it; rising tells whether the
// end value is at least the start value. The same function drives the effect
// mix of the product's DSP root.
double vorlaCurveProgress(double x, double shape, bool rising);

// The last bend evaluated by a channel's records: records that share a shape
// and a side at the same position reuse it instead of evaluating it again.
struct VorlaCurveMemo {
    double logE1 = -1.0;  // ln(e + 1) of the bend; -1: nothing stored
    double y = 0.0;       // where it was evaluated
    double value = 0.0;   // exp(ln(e + 1) y)
};

// One moving quantity of one channel. The owner points position and the two
// LFO outputs at its own fields; the parameters set begin, close, the shape
// parameter, depth, LFO select and inverted.
struct VorlaCurveRecord {
    const double* position = nullptr;
    const double* lfoA = nullptr;
    const double* lfoB = nullptr;
    double begin = 0.0;  // normalised, or Hz for the sweep frequency in note mode
    double close = 1.0;
    double shape = 0.5;           // shape in effect
    double shapeParameter = 0.5;  // last curve-row value
    double depth = 0.0;           // -1..+1
    int32_t lfoSelect = 0;        // 0 LFO A, 1 LFO B
    const double* startValue = nullptr;
    const double* endValue = nullptr;
    uint8_t inverted = 0;
    uint8_t shapeDirty = 1;
    uint8_t pointersDirty = 1;
    // Four pairs (e, ln(e + 1)): rising/falling x shape above/at-most 0.5.
    double shapeConstants[8] = {};
    // Shared with the channel's other records (may be null).
    VorlaCurveMemo* memo = nullptr;

    VorlaCurveRecord() = default;
    VorlaCurveRecord(const VorlaCurveRecord&) = delete;
    VorlaCurveRecord& operator=(const VorlaCurveRecord&) = delete;

    void setShapeParameter(double s) {
        shapeParameter = s;
        shapeDirty = 1;
    }
    void setInverted(bool on) {
        inverted = on ? 1 : 0;
        pointersDirty = 1;
    }

    // Progress 0..1 along the bent path at the channel's position.
    double progress();
    // The selected LFO's output (0 when none is connected).
    double lfoValue() const;

    // Value kinds (clamped to 0..1 unless noted).
    double linear();
    double gain();     // clamp(...) squared
    double squared();  // clamp(...) squared
    // Cycles per sample: plain value of type at the curve value, divided by
    // sampleRate; Hz begin/close (note mode) move geometrically, capped at 10 kHz.
    double frequency(const zpParameterType& type, double sampleRate);
    // Playback ratio: 1.0594631 raised to -24..+12 semitones.
    double semitone();

private:
    // The last semitone and frequency conversions (constant curves convert once).
    float lastSemitones_ = 1e30f;
    double lastRatio_ = 1.0;
    float lastPlainInput_ = -1.0f;
    const zpParameterType* lastPlainType_ = nullptr;
    double lastPlain_ = 0.0;

    double bend(double y, double e, double logE1);
    void updateShape();
    void updatePointers();
    double startEnd(double& start, double& end);  // returns the progress
};

// The 500-entry stepped gain curve of the pumper and of LFO B's Pump shape.
extern const std::array<float, 500> kVorlaPumpTable;

// Low-frequency oscillator of a channel block.
struct VorlaLfo {
    enum Shape : int16_t { Sine = 0, Tri = 1, Saw = 2, Square = 3, Pump = 4 };

    double increment = 0.0001;  // cycles per sample
    double amplitude = 0.0;
    int16_t shape = Sine;
    double width = 0.1;
    double phase = -1.0;

    // Starting phase of the shape: Sine and Saw -1, Tri 2, Square and Pump 0.
    void resetPhase();
    // Advances one sample; returns shape value x amplitude.
    double step();
    // The shape value at the current phase without advancing (-1..1; Pump 0..1).
    double shapeValue() const;
};

} // namespace Rux::Vy

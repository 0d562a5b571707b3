#pragma once
// Curves and LFOs of the rise synth. A curve record turns the rise position
// (0..1) into a value moving from a start value to an end value along a bent
// path, modulated by one of the channel's two LFOs.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/zpParameterType.h"

namespace Rux::Vy {

// Progress 0..1 of a bent curve at position x (0..1). shape above 0.5 bows the
// curve above the straight line, below 0.5 under it; rising tells whether the
// end value is at least the start value. The same function drives the effect
// mix of the product's DSP root.
double vorlaCurveProgress(double x, double shape, bool rising);

// exp(x) for arguments that move in small steps: std::exp at the nearest
// point of a grid 1/256 apart (kept while the argument stays in its cell),
// times a Taylor series of the distance from there (at most 1/512: the
// series' remainder stays below 1e-19 of the value). The result depends on
// x alone and lies within a few units in the last place of std::exp(x).
struct VorlaExpAnchor {
    static constexpr double kGrid = 256.0;
    double index = std::numeric_limits<double>::quiet_NaN();  // grid point * kGrid
    double value = 0.0;                                        // exp(index / kGrid)

    double operator()(double x) {
        const double scaled = x * kGrid;
        if (!(std::fabs(scaled) < 0x1p50)) return std::exp(x);  // also NaN
        // Round to the nearest integer (the sum drops the fraction).
        constexpr double kShift = 0x1.8p52;
        const double n = (scaled + kShift) - kShift;
        if (n != index) {
            index = n;
            value = std::exp(n / kGrid);
        }
        // Exact: x and the grid point lie within a factor of two of each
        // other, or the grid point is 0.
        const double d = x - n / kGrid;
        constexpr double c3 = 1.0 / 6.0, c4 = 1.0 / 24.0, c5 = 1.0 / 120.0;
        const double p = d * (1.0 + d * (0.5 + d * (c3 + d * (c4 + d * c5))));
        return value + value * p;
    }
};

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
    // The bend's exponential.
    VorlaExpAnchor bendExp;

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
    double progress() {
        prepareRun();
        return runProgress();
    }
    // The selected LFO's output (0 when none is connected).
    double lfoValue() const;

    // Value kinds (clamped to 0..1 unless noted).
    double linear() {
        prepareRun();
        return runLinear();
    }
    double gain() {  // clamp(...) squared
        prepareRun();
        return runGain();
    }
    double squared() {  // clamp(...) squared
        prepareRun();
        return runSquared();
    }
    // Cycles per sample: plain value of type at the curve value, divided by
    // sampleRate; Hz begin/close (note mode) move geometrically, capped at 10 kHz.
    double frequency(const zpParameterType& type, double sampleRate) {
        prepareRun();
        return runFrequency(type, sampleRate);
    }
    // Playback ratio: 1.0594631 raised to -24..+12 semitones.
    double semitone() {
        prepareRun();
        return runSemitone();
    }

    // The same kinds in two steps, for a run of samples during which the
    // parameters stay as they are and only the position and the LFO outputs
    // move: prepareRun takes what depends on the parameters alone, the run
    // kinds evaluate at the current position and LFO output.
    void prepareRun();
    double runProgress();
    double runLinear();
    double runGain();
    double runSquared();
    double runFrequency(const zpParameterType& type, double sampleRate);
    double runSemitone();
    // runFrequency for an exponential type of the given lowest value and
    // k = ln(highest / lowest) (as that type computes them, in float).
    double runExpFrequency(float lowest, float k, double sampleRate);
    // After prepareRun: whether every run kind gives the same value at any
    // position and LFO output (a flat curve without LFO depth).
    bool runIsConstant() const { return run_.flat && depth == 0.0 && !std::signbit(run_.start); }
    // After prepareRun: whether the linear, gain and squared kinds depend on
    // the position alone and stay inside 0..1 unclamped (no LFO depth, start
    // and end within 0..1), so that they move smoothly with the position.
    bool runFollowsPosition() const {
        return depth == 0.0 && run_.start >= 0.0 && run_.start <= 1.0 && run_.end >= 0.0 && run_.end <= 1.0;
    }
    // After prepareRun, for a curve that runFollowsPosition: a bound on the
    // second derivative, by the position, of the linear kind (squaredKind
    // false) or of the gain and squared kinds over positions from..to.
    double runCurvatureBound(double from, double to, bool squaredKind) const;
    // The same for the frequency kind with start and end within 0..1: its
    // value is scale * exp(rate * v) for the linear value v.
    double runExponentialCurvatureBound(double from, double to, double rate, double scale) const;

private:
    // The last semitone and frequency conversions (constant curves convert once).
    float lastSemitones_ = 1e30f;
    double lastRatio_ = 1.0;
    float lastPlainInput_ = -1.0f;
    const zpParameterType* lastPlainType_ = nullptr;
    double lastPlain_ = 0.0;

    // What prepareRun takes from the parameters.
    struct Run {
        double start = 0.0;
        double end = 0.0;
        double delta = 0.0;  // end - start
        double e = 1.0;      // bend constants of the curve's side
        double logE1 = 0.0;
        const double* lfo = nullptr;  // the selected LFO output, never null
        bool flat = true;             // start == end: progress 0
        bool mirrored = false;        // the bend runs from the end
    };
    Run run_;

    double bend(double y, double e, double logE1);
    void updateShape();
    void updatePointers();
    // The geometric path of Hz begin/close values.
    static double hertzFrequency(double start, double end, double c, double l, double sampleRate);
    static double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
};

// The record's per-sample evaluation is defined here so that a channel block's
// evaluation of all its records compiles into one routine.

inline double VorlaCurveRecord::bend(double y, double e, double logE1) {
    if (!memo) return (bendExp(logE1 * y) - 1.0) / e;
    if (memo->logE1 != logE1 || memo->y != y) {
        memo->logE1 = logE1;
        memo->y = y;
        memo->value = bendExp(logE1 * y);
    }
    return (memo->value - 1.0) / e;
}

inline double VorlaCurveRecord::lfoValue() const {
    const double* source = lfoSelect == 0 ? lfoA : lfoB;
    return source ? *source : 0.0;
}

inline void VorlaCurveRecord::prepareRun() {
    static constexpr double kNoLfo = 0.0;
    if (shapeDirty) updateShape();
    if (pointersDirty) updatePointers();
    run_.start = *startValue;
    run_.end = *endValue;
    run_.delta = run_.end - run_.start;
    // A flat curve has its value wherever the bend would take it.
    run_.flat = run_.start == run_.end;
    const bool rising = run_.end > run_.start;
    const bool upper = shape > 0.5;
    // Pair index: rising 0/1, falling 2/3; shape above 0.5 the even one.
    const int pair = (rising ? 0 : 2) + (upper ? 0 : 1);
    run_.e = shapeConstants[2 * pair];
    run_.logE1 = shapeConstants[2 * pair + 1];
    // Above 0.5 the curve bows above the line from start to end: for a rising
    // curve that is the mirrored bend, for a falling one the plain one.
    run_.mirrored = rising == upper;
    const double* source = lfoSelect == 0 ? lfoA : lfoB;
    run_.lfo = source ? source : &kNoLfo;
}

inline double VorlaCurveRecord::runProgress() {
    if (run_.flat) return 0.0;
    const double x = position ? *position : 0.0;
    if (run_.mirrored) return 1.0 - bend(1.0 - x, run_.e, run_.logE1);
    return bend(x, run_.e, run_.logE1);
}

inline double VorlaCurveRecord::runLinear() {
    const double c = runProgress();
    return clamp01(run_.start + run_.delta * c + *run_.lfo * depth);
}

inline double VorlaCurveRecord::runGain() {
    const double c = runProgress();
    const double v = clamp01((run_.start + run_.delta * c) * (*run_.lfo * depth + 1.0));
    return v * v;
}

inline double VorlaCurveRecord::runSquared() {
    const double v = runLinear();
    return v * v;
}

inline double VorlaCurveRecord::runFrequency(const zpParameterType& type, double sampleRate) {
    const double c = runProgress();
    const double l = *run_.lfo * depth;
    if (run_.start > 1.0 || run_.end > 1.0) return hertzFrequency(run_.start, run_.end, c, l, sampleRate);
    const float v = static_cast<float>(clamp01(run_.start + run_.delta * c + l));
    if (v != lastPlainInput_ || &type != lastPlainType_) {
        lastPlainInput_ = v;
        lastPlainType_ = &type;
        lastPlain_ = static_cast<double>(type.toPlain(v));
    }
    return lastPlain_ / sampleRate;
}

inline double VorlaCurveRecord::runExpFrequency(float lowest, float k, double sampleRate) {
    const double c = runProgress();
    const double l = *run_.lfo * depth;
    if (run_.start > 1.0 || run_.end > 1.0) return hertzFrequency(run_.start, run_.end, c, l, sampleRate);
    const float v = static_cast<float>(clamp01(run_.start + run_.delta * c + l));
    if (v != lastPlainInput_ || lastPlainType_ != nullptr) {
        lastPlainInput_ = v;
        lastPlainType_ = nullptr;
        lastPlain_ = static_cast<double>(std::exp(v * k) * lowest);
    }
    return lastPlain_ / sampleRate;
}

inline double VorlaCurveRecord::runSemitone() {
    const double v = runLinear();
    const float semitones = -24.0f + 36.0f * static_cast<float>(v);
    if (semitones != lastSemitones_) {
        lastSemitones_ = semitones;
        lastRatio_ = std::pow(1.0594631, static_cast<double>(semitones));
    }
    return lastRatio_;
}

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

// Defined here so that the channel blocks' per-sample code inlines them.

inline double VorlaLfo::shapeValue() const {
    switch (shape) {
        case Sine: return (2.0 - std::fabs(phase)) * phase;
        case Tri: return std::fabs(2.0 - std::fabs(phase)) - 1.0;
        case Saw:
            if (width > 0.0 && phase >= 1.0) return std::fabs(phase - (width + 1.0)) * 2.0 / width - 1.0;
            return phase;
        case Square: {
            const double w = width;
            if (w <= 0.0) return phase > 0.0 ? 1.0 : -1.0;
            if (phase > 0.0 && phase < 1.0 - w) return 1.0;
            if (phase >= 1.0 - w) return std::fabs(phase - 1.0) * 2.0 / w - 1.0;
            if (phase < -w) return -1.0;
            return phase * 2.0 / w + 1.0;
        }
        case Pump: {
            double q = std::fmod(phase * 0.25 + 0.5, 1.0);
            if (!(q > 0.0)) q = 0.0;  // also catches a non-finite phase
            q *= 499.0;
            int n = static_cast<int>(q);
            if (n > 498) n = 498;
            const double f = q - n;
            return ((1.0 - f) * kVorlaPumpTable[n] + f * kVorlaPumpTable[n + 1]) * 7.692308;
        }
        default: return 0.0;
    }
}

inline double VorlaLfo::step() {
    switch (shape) {
        case Sine:
        case Pump:
            phase += 4.0 * increment;
            if (phase > 2.0) phase -= 4.0;
            break;
        case Tri:
            phase += 4.0 * increment;
            if (phase > 1.0) phase -= 4.0;
            break;
        case Saw:
            phase -= (width + 2.0) * increment;
            if (phase < -1.0) phase += width + 2.0;
            break;
        case Square:
            phase += 2.0 * increment;
            if (phase > 1.0) phase -= 2.0;
            break;
        default: return 0.0;
    }
    return shapeValue() * amplitude;
}

} // namespace Rux::Vy

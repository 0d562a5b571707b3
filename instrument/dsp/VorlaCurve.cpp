#include "instrument/dsp/VorlaCurve.h"

#include "framework/zpParameterType.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Rux::Vy {

namespace {

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Bend constant of one side: e = m^3 x 10^7 + 0.2, replaced by 1 when negative.
double bendConstant(double m) {
    const double e = m * m * m * 1e7 + 0.2;
    return e < 0.0 ? 1.0 : e;
}

// g(x) = (exp(ln(e + 1) x) - 1) / e
double bend(double x, double e, double logE1) { return (std::exp(logE1 * x) - 1.0) / e; }

// Pair index: rising 0/1, falling 2/3; shape above 0.5 the even one.
int pairIndex(bool rising, bool upper) { return (rising ? 0 : 2) + (upper ? 0 : 1); }

double progressFrom(double x, double e, double logE1, bool rising, bool upper) {
    // Above 0.5 the curve bows above the line from start to end: for a
    // rising curve that is the mirrored bend, for a falling one the plain one.
    if (rising == upper) return 1.0 - bend(1.0 - x, e, logE1);
    return bend(x, e, logE1);
}

// The pump table as runs of equal values: last index of the run and its value.
struct PumpRun {
    int last;
    float value;
};
constexpr PumpRun kPumpRuns[] = {
    {11, 0.026254f},  {22, 0.010343f},  {34, 0.011095f},  {46, 0.011898f},  {57, 0.012753f},
    {69, 0.013665f},  {80, 0.014635f},  {92, 0.015668f},  {104, 0.016767f}, {115, 0.017934f},
    {127, 0.019177f}, {138, 0.020496f}, {150, 0.021898f}, {162, 0.023385f}, {173, 0.024963f},
    {185, 0.026636f}, {196, 0.028409f}, {208, 0.030285f}, {220, 0.032273f}, {231, 0.034378f},
    {243, 0.036603f}, {255, 0.038955f}, {266, 0.041441f}, {278, 0.044065f}, {289, 0.046832f},
    {301, 0.049754f}, {313, 0.052834f}, {324, 0.056081f}, {336, 0.059499f}, {347, 0.063098f},
    {359, 0.066883f}, {371, 0.070863f}, {382, 0.075040f}, {394, 0.079431f}, {405, 0.084041f},
    {417, 0.088876f}, {429, 0.093945f}, {440, 0.099256f}, {452, 0.104816f}, {464, 0.110635f},
    {475, 0.116713f}, {487, 0.123072f}, {498, 0.129715f}, {499, 0.026254f},
};

constexpr std::array<float, 500> makePumpTable() {
    std::array<float, 500> t{};
    int i = 0;
    for (const PumpRun& run : kPumpRuns) {
        for (; i <= run.last; ++i) t[static_cast<size_t>(i)] = run.value;
    }
    return t;
}

}  // namespace

const std::array<float, 500> kVorlaPumpTable = makePumpTable();

double vorlaCurveProgress(double x, double shape, bool rising) {
    const float k = 2.0f * static_cast<float>(shape) - 1.0f;
    const bool upper = shape > 0.5;
    const double e = bendConstant(std::fabs(static_cast<double>(k)));
    return progressFrom(x, e, std::log(e + 1.0), rising, upper);
}

void VorlaCurveRecord::updateShape() {
    shape = shapeParameter;
    const double k = static_cast<double>(2.0f * static_cast<float>(shape) - 1.0f);
    // Rising above 0.5, rising at most 0.5, falling above, falling at most.
    const double m[4] = {k, -k, k, -k};
    for (int i = 0; i < 4; ++i) {
        const double e = bendConstant(m[i]);
        shapeConstants[2 * i] = e;
        shapeConstants[2 * i + 1] = std::log(e + 1.0);
    }
    shapeDirty = 0;
}

void VorlaCurveRecord::updatePointers() {
    startValue = inverted ? &close : &begin;
    endValue = inverted ? &begin : &close;
    pointersDirty = 0;
}

double VorlaCurveRecord::bend(double y, double e, double logE1) {
    if (!memo) return (std::exp(logE1 * y) - 1.0) / e;
    if (memo->logE1 != logE1 || memo->y != y) {
        memo->logE1 = logE1;
        memo->y = y;
        memo->value = std::exp(logE1 * y);
    }
    return (memo->value - 1.0) / e;
}

double VorlaCurveRecord::startEnd(double& start, double& end) {
    if (shapeDirty) updateShape();
    if (pointersDirty) updatePointers();
    start = *startValue;
    end = *endValue;
    // A flat curve has its value wherever the bend would take it.
    if (start == end) return 0.0;
    const double x = position ? *position : 0.0;
    const bool rising = end > start;
    const bool upper = shape > 0.5;
    const int pair = pairIndex(rising, upper);
    const double e = shapeConstants[2 * pair];
    const double logE1 = shapeConstants[2 * pair + 1];
    // Same path as progressFrom.
    if (rising == upper) return 1.0 - bend(1.0 - x, e, logE1);
    return bend(x, e, logE1);
}

double VorlaCurveRecord::progress() {
    double start = 0.0;
    double end = 0.0;
    return startEnd(start, end);
}

double VorlaCurveRecord::lfoValue() const {
    const double* source = lfoSelect == 0 ? lfoA : lfoB;
    return source ? *source : 0.0;
}

double VorlaCurveRecord::linear() {
    double start = 0.0;
    double end = 0.0;
    const double c = startEnd(start, end);
    return clamp01(start + (end - start) * c + lfoValue() * depth);
}

double VorlaCurveRecord::gain() {
    double start = 0.0;
    double end = 0.0;
    const double c = startEnd(start, end);
    const double v = clamp01((start + (end - start) * c) * (lfoValue() * depth + 1.0));
    return v * v;
}

double VorlaCurveRecord::squared() {
    const double v = linear();
    return v * v;
}

double VorlaCurveRecord::frequency(const zpParameterType& type, double sampleRate) {
    double start = 0.0;
    double end = 0.0;
    const double c = startEnd(start, end);
    const double l = lfoValue() * depth;
    if (start > 1.0 || end > 1.0) {
        // Frequencies in Hz: geometric path; modulation upwards ten times stronger.
        double m = l + 1.0;
        if (m > 1.0) m = (m - 1.0) * 10.0 + 1.0;
        const double a = std::min(start * m, 10000.0) / sampleRate;
        const double b = std::min(end * m, 10000.0) / sampleRate;
        if (c == 0.0) return a;
        if (c == 1.0) return b;
        return std::pow(a, 1.0 - c) * std::pow(b, c);
    }
    const float v = static_cast<float>(clamp01(start + (end - start) * c + l));
    if (v != lastPlainInput_ || &type != lastPlainType_) {
        lastPlainInput_ = v;
        lastPlainType_ = &type;
        lastPlain_ = static_cast<double>(type.toPlain(v));
    }
    return lastPlain_ / sampleRate;
}

double VorlaCurveRecord::semitone() {
    const double v = linear();
    const float semitones = -24.0f + 36.0f * static_cast<float>(v);
    if (semitones != lastSemitones_) {
        lastSemitones_ = semitones;
        lastRatio_ = std::pow(1.0594631, static_cast<double>(semitones));
    }
    return lastRatio_;
}

void VorlaLfo::resetPhase() {
    switch (shape) {
        case Sine:
        case Saw: phase = -1.0; break;
        case Tri: phase = 2.0; break;
        default: phase = 0.0; break;
    }
}

double VorlaLfo::shapeValue() const {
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

double VorlaLfo::step() {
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

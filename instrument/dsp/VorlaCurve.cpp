#include "instrument/dsp/VorlaCurve.h"

#include "framework/zpParameterType.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Rux::Vy {

namespace {

// Bend constant of one side: e = m^3 x 10^7 + 0.2, replaced by 1 when negative.
double bendConstant(double m) {
    const double e = m * m * m * 1e7 + 0.2;
    return e < 0.0 ? 1.0 : e;
}

// g(x) = (exp(ln(e + 1) x) - 1) / e
double bend(double x, double e, double logE1) { return (std::exp(logE1 * x) - 1.0) / e; }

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

double VorlaCurveRecord::runCurvatureBound(double from, double to, bool squaredKind) const {
    if (run_.flat) return 0.0;
    const double low = std::min(from, to);
    const double high = std::max(from, to);
    // The bend g(y) = (exp(L y) - 1) / e grows fastest where y is largest.
    const double y = std::min(run_.mirrored ? 1.0 - low : high, 1.0);
    const double slope = run_.logE1 * std::exp(run_.logE1 * y) / run_.e;  // g'
    const double bendCurvature = run_.logE1 * slope;                        // g''
    const double d = std::fabs(run_.delta);
    if (!squaredKind) return d * bendCurvature;
    // (v^2)'' = 2 v'^2 + 2 v v'' with 0 <= v <= 1.
    return 2.0 * (d * d * slope * slope + d * bendCurvature);
}

double VorlaCurveRecord::runExponentialCurvatureBound(double from, double to, double rate, double scale) const {
    if (run_.flat) return 0.0;
    const double linear = runCurvatureBound(from, to, false);  // |v''|
    const double low = std::min(from, to);
    const double high = std::max(from, to);
    const double y = std::min(run_.mirrored ? 1.0 - low : high, 1.0);
    const double slope = std::fabs(run_.delta) * run_.logE1 * std::exp(run_.logE1 * y) / run_.e;  // |v'|
    // (s exp(r v))'' = s exp(r v) (r^2 v'^2 + r v''), v at most max(start, end).
    const double peak = scale * std::exp(rate * std::max(run_.start, run_.end));
    return peak * (rate * rate * slope * slope + rate * linear);
}

double VorlaCurveRecord::hertzFrequency(double start, double end, double c, double l, double sampleRate) {
    // Frequencies in Hz: geometric path; modulation upwards ten times stronger.
    // Downwards the frequency stops at 0: an LFO value below -1 (a shape
    // switched while its phase lies outside the new shape's range) would
    // make it negative and the geometric path not a number.
    double m = l + 1.0;
    if (m > 1.0) m = (m - 1.0) * 10.0 + 1.0;
    if (!(m > 0.0)) m = 0.0;
    const double a = std::min(start * m, 10000.0) / sampleRate;
    const double b = std::min(end * m, 10000.0) / sampleRate;
    if (c == 0.0) return a;
    if (c == 1.0) return b;
    return std::pow(a, 1.0 - c) * std::pow(b, c);
}

void VorlaLfo::resetPhase() {
    switch (shape) {
        case Sine:
        case Saw: phase = -1.0; break;
        case Tri: phase = 2.0; break;
        default: phase = 0.0; break;
    }
}

} // namespace Rux::Vy

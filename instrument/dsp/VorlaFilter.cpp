#include "instrument/dsp/VorlaFilter.h"

#include "instrument/dsp/VorlaCurve.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

namespace {

// Ladder input and stage 1..4 weights of each response.
constexpr double kFilterMix[VorlaFilter::kNumModes][5] = {
    {0, 0, 0, 0, 1},    // LP4
    {0, 0, 0, 1, 0},    // LP3
    {0, 0, 1, 0, 0},    // LP2
    {0, 1, 0, 0, 0},    // LP1
    {0, 1, -1, 0, 0},   // BP2
    {0, 0, 2, -4, 2},   // BP4
    {0, 1, -2, 1, 0},   // HP2+LP1
    {0, 1, -3, 3, -1},  // HP3+LP1
    {1, -4, 6, -4, 1},  // HP4
    {1, -3, 3, -1, 0},  // HP3
    {1, -2, 1, 0, 0},   // HP2
    {1, -1, 0, 0, 0},   // HP1
    {1, -2, 2, 0, 0},   // BR2
    {1, -3, 5, -4, 2},  // BR4
    {0, 1, -2, 2, 0},   // BR2+LP1
    {0, 0, 1, -2, 2},   // BR2+LP2
    {1, -3, 4, -2, 0},  // HP1+BR2
    {0, 2, -6, 8, -4},  // BP2+BR2
    {0, 0, 1, -1, 0},   // HP1+LP2
    {0, 0, 0, 2, -2},   // HP1+LP3
    {1, -3, 6, -4, 0},  // AP3
    {0, 1, -3, 6, -4},  // AP3+LP1
    {1, -4, 9, -10, 4}, // HP1+AP3
};

constexpr int kCoefficientInterval = 32;

double flush(double v) { return std::fabs(v) < 1e-18 ? 0.0 : v; }
float flush(float v) { return std::fabs(v) < 1e-18f ? 0.0f : v; }

template <typename T>
T clampTo(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// ---------------------------------------------------------------- filter

void VorlaFilter::reset(double rate) {
    if (rate > 0.0 && rate != sampleRate) {
        sampleRate = rate;
        inverseRate = 1.0 / rate;
        threshold = 200.0 / rate;
    }
    modeInEffect = -1;
    feedback = 0.0;
    inputOffset = 1e-15;
    targetCutoff = 0.01;
    smoothedCutoff = 0.01;
    mix[0] = mix[1] = mix[2] = mix[3] = 0.0;
    mix[4] = 1.0;
    levelGain = 0.001;
    resonator[0] = resonator[1] = 0.0;
    envelope = 0.0;
    previousInput = 0.0;
    for (double& s : stages) s = 0.0;
    countdown = 0;
}

double VorlaFilter::process(double x) {
    for (double& s : stages) s = flush(s);
    resonator[0] = flush(resonator[0]);
    resonator[1] = flush(resonator[1]);

    if (mode != modeInEffect) {
        const int m = clampTo<int32_t>(mode, 0, kNumModes - 1);
        for (int i = 0; i < 5; ++i) mix[i] = kFilterMix[m][i];
        modeInEffect = mode;
    }

    if (countdown <= 0) {
        targetCutoff = clampTo(2.0 * cutoff, 4e-6, 0.99);
        if (!(targetCutoff == targetCutoff)) targetCutoff = 4e-6;  // NaN cutoff
        const double e = clampTo(resonance, 0.0, 1.0) * 0.8;
        feedback = ((e - 3.0) * e + 3.0) * e + 0.042;
        countdown = kCoefficientInterval;
    }
    --countdown;

    double w = clampTo(targetCutoff, 4e-6, 0.99) * 0.05 + smoothedCutoff * 0.95;
    smoothedCutoff = w;
    levelGain = threshold > w ? 1.0 : 0.001;

    const double g = w - 0.5;
    const double g2 = g * g;
    const double G = g * (g2 * (g2 * -2.20061887388 - 1.14241727129) - 1.57685700256);
    const double k = (1.0 - G) * 0.5;

    // Resonance loop, clipped at +-4.
    const double o = (feedback - 0.04 * envelope) * (1.0 - G * G) * 0.5;
    const double q = (2.72 * o + 0.64) * o + 1.0;
    const double t = x + inputOffset;
    double& m1 = resonator[0];
    double& m2 = resonator[1];
    const double oq = o * q;
    const double o2 = oq * (oq + 2.0 - q) * (m1 + t);
    const double v = std::fabs(m1 + o2 + 4.0) - std::fabs(m1 + o2 - 4.0);
    const double u = v * 0.5;
    m1 = 2.0 * G * u + m2;
    m2 = -G * G * u - o2;
    envelope = v * v * 0.00125 + levelGain * 0.005 + envelope * 0.995;

    // Four one-pole stages.
    const double z = u + t;
    double in = z;
    double inPrevious = previousInput;
    for (double& s : stages) {
        const double old = s;
        s = (in + inPrevious - 2.0 * s) * k + s;
        inPrevious = old;
        in = s;
    }
    previousInput = z;

    return mix[0] * z + mix[1] * stages[0] + mix[2] * stages[1] + mix[3] * stages[2] + mix[4] * stages[3];
}

// ---------------------------------------------------------------- distortion

float vorlaOnePoleCoefficient(double u, double minimum, double maximum) {
    u = clampTo(u, minimum, maximum);
    const double angle = u * 3.14159265358979323846 * 0.5;
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    return static_cast<float>(c - s) / static_cast<float>(c + s);
}

namespace {

// Cutoff in Hz as a fraction of the Nyquist frequency.
double nyquistFraction(double hz, float inverseRate) { return 2.0 * hz * inverseRate; }

void setHighPass(VorlaDistortion::OnePole& f, float a) {
    f.a = a;
    f.g = (a + 1.0f) * 0.5f;
}

void setLowPass(VorlaDistortion::OnePole& f, float b) {
    f.a = b;
    f.g = (1.0f - b) * 0.5f;
}

float runHighPass(VorlaDistortion::OnePole& f, float x) {
    f.y1 = flush(f.y1);
    const float y = (x - f.x1) * f.g + f.a * f.y1;
    f.x1 = x;
    f.y1 = y;
    return y;
}

float runLowPass(VorlaDistortion::OnePole& f, float x) {
    f.y1 = flush(f.y1);
    const float y = (x + f.x1) * f.g + f.a * f.y1;
    f.x1 = x;
    f.y1 = y;
    return y;
}

}  // namespace

void VorlaDistortion::reset(float rate) {
    if (rate > 0.0f && rate != sampleRate) {
        inputHighPass = OnePole{};
        lowPass = OnePole{};
        secondHighPass = OnePole{};
        sampleRate = rate;
        inverseRate = 1.0f / rate;
        // The input high-pass is only limited from below.
        setHighPass(inputHighPass, vorlaOnePoleCoefficient(nyquistFraction(40.0, inverseRate), 0.0002, 1e30));
        setHighPass(secondHighPass, vorlaOnePoleCoefficient(nyquistFraction(300.0, inverseRate), 0.0002, 0.999));
        setLowPass(lowPass, vorlaOnePoleCoefficient(nyquistFraction(700.0, inverseRate), 0.0002, 0.999));
    }
    // An explicit flag: the mode set-up runs at the next sample whatever mode
    // was in effect before.
    needsSetup = true;
    countdown = 0;
    mask = 0;
    dryGain = driveAmount = driveGain = 0.0f;
    bias = secondBias = 0.0f;
    outputGain = holdGain = rectifyGain = 0.0f;
    holdPhase = holdRate = heldValue = 0.0f;
}

void VorlaDistortion::setupMode() {
    modeInEffect = mode;
    needsSetup = false;
    double secondHz = 0.0;
    double lowHz = 0.0;
    switch (mode) {
        case Overdrive: bias = -0.2f; secondHz = 300.0; lowHz = 700.0; mask = -1; break;
        case Distortion: bias = -0.05f; secondHz = 120.0; lowHz = 8000.0; mask = -1; break;
        case HardClip: bias = 0.0f; secondHz = 80.0; lowHz = 16000.0; mask = -1; break;
        case Rectify: bias = 0.0f; secondHz = 40.0; lowHz = 16000.0; mask = -1; break;
        case Resample: bias = -0.2f; secondHz = 300.0; lowHz = 700.0; mask = 0; break;
        default: bias = 0.0f; mask = 0; break;  // silent: no output gains either
    }
    secondBias = 0.0f;
    if (secondHz > 0.0 && inverseRate > 0.0f) {
        setHighPass(secondHighPass, vorlaOnePoleCoefficient(nyquistFraction(secondHz, inverseRate), 0.0002, 0.999));
        setLowPass(lowPass, vorlaOnePoleCoefficient(nyquistFraction(lowHz, inverseRate), 0.0002, 0.999));
    }
    lowPass.x1 = 0.0f;
    lowPass.y1 = 0.0f;
}

void VorlaDistortion::updateGains() {
    const float l = clampTo(drive, 0.0f, 1.0f);
    rectifyGain = 0.0f;
    outputGain = 1.0f;
    holdGain = 0.0f;
    holdRate = 0.0f;
    switch (mode) {
        case Overdrive: dryGain = 4.0f - 2.5f * l; driveGain = 100.0f * l * l; break;
        case Distortion: dryGain = 4.0f - 3.5f * l; driveGain = 100.0f * l * l; break;
        case HardClip: dryGain = 4.0f - 4.0f * l; driveGain = 500.0f * l * l * l * l; break;
        case Rectify: dryGain = 4.0f * (1.0f - l); driveGain = 0.0f; rectifyGain = 8.0f * l; break;
        case Resample: {
            dryGain = 4.0f;
            driveGain = 0.0f;
            outputGain = 0.0f;
            holdGain = 1.0f;
            const float j = 1.0f - 2.0f * l;
            float p = (j * 0.06066017f + 0.35355338f) * j + 1.0f;
            p = p * p * p * p;
            holdRate = clampTo(p * p * 4000.0f * inverseRate, 4e-6f, 1.0f);
            break;
        }
        default: outputGain = 0.0f; break;
    }
    driveAmount = l;
}

float VorlaDistortion::process(float x) {
    if (needsSetup || mode != modeInEffect) setupMode();
    if (countdown <= 0) {
        updateGains();
        countdown = kCoefficientInterval;
    }
    --countdown;

    const float v = 0.2f * runHighPass(inputHighPass, x);
    const float r = runLowPass(lowPass, v);
    const float a = (mask != 0 ? r * driveGain + secondBias : 0.0f) + bias;
    const float a2 = std::fabs(a + 1.0f) - std::fabs(a - 1.0f);
    const float shaped = std::fabs(r * rectifyGain) + (12.0f - a2 * a2) * a2 * 0.015f;
    const float e = runHighPass(secondHighPass, shaped);
    const float y = v * dryGain + e;

    holdPhase += holdRate;
    if (holdPhase >= 0.5f) {
        heldValue = y;
        holdPhase -= 1.0f;
    }
    return heldValue * holdGain + y * outputGain;
}

// ---------------------------------------------------------------- output stage

namespace VorlaOutput {

float pumperTarget(double beat, float periodBeats, float depth) {
    double phase = std::fmod(beat / static_cast<double>(periodBeats) + 1000.0, 1.0);
    if (phase < 0.0) phase += 1.0;           // beats far before the start
    if (!(phase >= 0.0 && phase < 1.0)) phase = 0.0;  // no valid period
    const double q = phase * 499.0;
    int n = static_cast<int>(q);
    if (n > 498) n = 498;
    const float f = static_cast<float>(q - n);
    const float table = (1.0f - f) * kVorlaPumpTable[static_cast<size_t>(n)] +
                        f * kVorlaPumpTable[static_cast<size_t>(n) + 1];
    return table * 7.709209f * depth + (1.0f - depth);
}

void stereoWidth(float w, float l, float r, float& left, float& right) {
    left = ((w * w - w + 2.0f) * l - r * (w - 1.0f) * w) * 0.5f;
    right = ((w + 1.0f) * r - (w - 1.0f) * l) * w * 0.5f - (w - 1.0f) * left;
}

void panFactors(double p, float& left, float& right) {
    if (p > 0.5) {
        left = static_cast<float>(2.0 - 2.0 * p);
        right = 1.0f;
    } else {
        left = 1.0f;
        right = static_cast<float>(2.0 * p);
    }
}

}  // namespace VorlaOutput

} // namespace Rux::Vy

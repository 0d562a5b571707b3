/*
 * Runs the ladder filter and the distortion unit one sample at a time, with output-stage and
 * wide-lane helpers alongside. Each process call first runs prepareSample, which reloads mode
 * settings when the mode changes and re-reads the owner's parameters every kCoefficientInterval
 * samples. It then copies the unit's members into the lane structs, runs the shared filterLanes
 * arithmetic on one value, and copies only the state back. The CPU feature checks run once, and
 * runtime atomic flags can switch the wide lanes off.
 */
#include "instrument/dsp/VorlaFilter.h"

#include "instrument/dsp/VorlaCurve.h"
#include "instrument/dsp/VorlaFilterLanes.h"

#include <algorithm>
#include <atomic>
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


// A NaN v fails both comparisons and comes back unchanged, which is why prepareSample tests the
// clamped cutoff for NaN.
template <typename T>
T clampTo(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// ---------------------------------------------------------------- filter

void VorlaFilter::reset(double rate) {
    // A zero, negative or unchanged rate keeps the old rate values. At 48000 Hz, threshold = 200 /
    // 48000 ≈ 0.004167, which is 100 Hz over a 24000 Hz Nyquist frequency.
    if (rate > 0.0 && rate != sampleRate) {
        sampleRate = rate;
        inverseRate = 1.0 / rate;
        threshold = 200.0 / rate;
    }
    // -1 matches no table row, so the next prepareSample reloads mix from kFilterMix.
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
    // Zero makes the next sample read cutoff and resonance at once.
    countdown = 0;
}

void VorlaFilter::prepareSample() {
    if (mode != modeInEffect) {
        // An out-of-range mode uses the nearest row. modeInEffect keeps the raw value so the row
        // is not reloaded every sample.
        const int m = clampTo<int32_t>(mode, 0, kNumModes - 1);
        for (int i = 0; i < 5; ++i) mix[i] = kFilterMix[m][i];
        modeInEffect = mode;
    }

    if (countdown <= 0) {
        // Doubling turns cycles per sample into a fraction of Nyquist: cutoff 0.25 gives 0.5, and
        // cutoff 0.6 clamps to 0.99.
        targetCutoff = clampTo(2.0 * cutoff, 4e-6, 0.99);
        if (!(targetCutoff == targetCutoff)) targetCutoff = 4e-6;  // NaN cutoff
        const double e = clampTo(resonance, 0.0, 1.0) * 0.8;
        // e runs over 0..0.8. With e = 0 the feedback is 0.042. With e = 0.8 it is ((0.8 - 3) 0.8
        // + 3) 0.8 + 0.042 = 1.034.
        feedback = ((e - 3.0) * e + 3.0) * e + 0.042;
        countdown = kCoefficientInterval;
    }
    // Starting from 32, the countdown reaches 0 after 32 samples, and that sample recomputes.
    --countdown;
}

double VorlaFilter::process(double x) {
    using namespace filterLanes;
    prepareSample();
    // Only the state is copied back, so visiting the inputs leaves the members as they were.
    auto copyIn = [](double& field, double member) { field = member; };
    auto copyOut = [](double& field, double& member) { member = field; };
    LadderInputs<double> in;
    LadderState<double> st;
    visitInputs(in, copyIn, *this);
    visitState(st, copyIn, *this);
    const double y = ladderSample(in, st, x);
    visitState(st, copyOut, *this);
    return y;
}

// ---------------------------------------------------------------- distortion

float vorlaOnePoleCoefficient(double u, double minimum, double maximum) {
    // The result equals tan(pi/4 - angle). u = 0.5 gives s = c and a = 0, while u = 0 gives a = 1.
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
    // With a = 0 the gain is 0.5, and a = 1 gives a gain of 1.
    f.g = (a + 1.0f) * 0.5f;
}

void setLowPass(VorlaDistortion::OnePole& f, float b) {
    f.a = b;
    f.g = (1.0f - b) * 0.5f;
}

}  // namespace

void VorlaDistortion::reset(float rate) {
    if (rate > 0.0f && rate != sampleRate) {
        // Filter histories are cleared only when the rate changes. A reset at the same rate keeps
        // them.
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
    // Storing the raw mode means an unknown mode is set up once, not every sample.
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
    // The default case leaves secondHz at 0, so the filters keep their earlier coefficients.
    if (secondHz > 0.0 && inverseRate > 0.0f) {
        setHighPass(secondHighPass, vorlaOnePoleCoefficient(nyquistFraction(secondHz, inverseRate), 0.0002, 0.999));
        setLowPass(lowPass, vorlaOnePoleCoefficient(nyquistFraction(lowHz, inverseRate), 0.0002, 0.999));
    }
    // Only the low-pass history is cleared here. The two high-passes carry on.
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
        // Drive 0 gives dryGain 4 and driveGain 0. Drive 1 gives 1.5 and 100.
        case Overdrive: dryGain = 4.0f - 2.5f * l; driveGain = 100.0f * l * l; break;
        case Distortion: dryGain = 4.0f - 3.5f * l; driveGain = 100.0f * l * l; break;
        case HardClip: dryGain = 4.0f - 4.0f * l; driveGain = 500.0f * l * l * l * l; break;
        case Rectify: dryGain = 4.0f * (1.0f - l); driveGain = 0.0f; rectifyGain = 8.0f * l; break;
        case Resample: {
            dryGain = 4.0f;
            driveGain = 0.0f;
            outputGain = 0.0f;
            holdGain = 1.0f;
            // j runs from 1 at drive 0 to -1 at drive 1.
            const float j = 1.0f - 2.0f * l;
            float p = (j * 0.06066017f + 0.35355338f) * j + 1.0f;
            p = p * p * p * p;
            // At drive 0, p ≈ 1.41421, p^4 ≈ 4, and 16 · 4000 / 48000 ≈ 1.33 clamps to 1, so every
            // sample is held. At drive 1, p ≈ 0.70711 and 0.0625 · 4000 / 48000 ≈ 0.0052, so a new
            // value is held about every 192 samples.
            holdRate = clampTo(p * p * 4000.0f * inverseRate, 4e-6f, 1.0f);
            break;
        }
        default: outputGain = 0.0f; break;
    }
    driveAmount = l;
}

void VorlaDistortion::prepareSample() {
    // needsSetup forces the set-up after reset even when mode already equals modeInEffect.
    if (needsSetup || mode != modeInEffect) setupMode();
    if (countdown <= 0) {
        updateGains();
        countdown = VorlaFilter::kCoefficientInterval;
    }
    --countdown;
}

float VorlaDistortion::process(float x) {
    using namespace filterLanes;
    prepareSample();
    auto copyIn = [](float& field, float member) { field = member; };
    auto copyOut = [](float& field, float& member) { member = field; };
    DistortionInputs<float, bool> in;
    DistortionState<float> st;
    visitInputs(in, copyIn, *this);
    // visitInputs does not visit useDrive, so it is set from the mask here.
    in.useDrive = mask != 0;
    visitState(st, copyIn, *this);
    const float y = distortionSample(in, st, x);
    visitState(st, copyOut, *this);
    return y;
}

// ---------------------------------------------------------------- output stage

namespace VorlaOutput {

float pumperTarget(double beat, float periodBeats, float depth) {
    // At depth 0 the table term below is 0 and the target exactly 1.
    if (depth == 0.0f) return 1.0f;
    // The offset of 1000 periods keeps beats down to 1000 periods before zero non-negative, so the
    // fast path applies.
    const double cycles = beat / static_cast<double>(periodBeats) + 1000.0;
    // fmod(cycles, 1): for 0 <= cycles < 2^52 the difference to the integer
    // part is exact.
    double phase = cycles >= 0.0 && cycles < 4503599627370496.0
                       ? cycles - static_cast<double>(static_cast<int64_t>(cycles))
                       : std::fmod(cycles, 1.0);
    if (phase < 0.0) phase += 1.0;           // beats far before the start
    if (!(phase >= 0.0 && phase < 1.0)) phase = 0.0;  // no valid period
    // Phase 0..1 spreads over 499 intervals. For phase 0.5, q = 249.5, so n = 249 and f = 0.5,
    // which averages entries 249 and 250.
    const double q = phase * 499.0;
    int n = static_cast<int>(q);
    // The cap keeps n + 1 at most 499 when rounding pushes q to 499.
    if (n > 498) n = 498;
    const float f = static_cast<float>(q - n);
    const float table = (1.0f - f) * kVorlaPumpTable[static_cast<size_t>(n)] +
                        f * kVorlaPumpTable[static_cast<size_t>(n) + 1];
    // At depth 1 the result is only the scaled table value. At depth 0.5 it is half of that plus
    // 0.5.
    return table * 7.709209f * depth + (1.0f - depth);
}

}  // namespace VorlaOutput

namespace {
// These are relaxed atomics, so another thread may switch the wide lanes off. A render sees the
// change at its next availability check.
std::atomic<bool> wideLanesAllowed{true};
std::atomic<bool> wideLanes512Allowed{true};
}  // namespace

bool wideLanesAvailable() {
#if RUX_VORLA_WIDE_LANES
    // A function-local static runs the CPU probe once, and its initialisation is thread-safe.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    // The flag is read on every call, unlike the cached CPU check.
    return available && wideLanesAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool wideLanes512Available() {
#if RUX_VORLA_WIDE_LANES_512
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
               __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
               __builtin_cpu_supports("avx512bw") != 0;
    }();
    // The 512-bit path also needs the general wide-lane flag, so setWideLanesAllowed(false) turns
    // both off.
    return available && wideLanesAllowed.load(std::memory_order_relaxed) &&
           wideLanes512Allowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void setWideLanes512Allowed(bool allowed) { wideLanes512Allowed.store(allowed, std::memory_order_relaxed); }

void setWideLanesAllowed(bool allowed) { wideLanesAllowed.store(allowed, std::memory_order_relaxed); }

} // namespace Rux::Vy

/*
 * Designs biquad coefficients for band types 0 to 6 and runs them per channel with
 * double-precision state, ramping the coefficients when a design changes. design stores a target
 * and counts the change; at the end of each process call, endBlock starts an exponential ramp from
 * the current coefficients to that target, and later blocks step it per sample until it lands.
 * Inactive bands get pass-through numerators over their designed poles, and process leaves their
 * samples alone once no ramp runs. EqGainStage follows the same pending-change and ramp scheme for
 * one linear gain.
 */
#include "engine/dsp/EqBand.h"

#include "engine/dsp/DesignRange.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Rux::Vy {
namespace {

// Gains within 0.1 dB of zero count as 0 dB, which makes bands of types 4 to 6 inactive in design.
constexpr float kMaxGainDb = 48.0f;
constexpr float kDeadBandDb = 0.1f;
constexpr float kMinFrequency = 0.0001f;
constexpr float kMaxFrequency = 0.999f;
constexpr float kMinBandwidth = 0.0004f;
constexpr float kMaxBandwidth = 5.0f;
// Filter state below this magnitude is zeroed at each block end, so a decaying tail reaches
// exactly zero.
constexpr double kFlushLevel = 1e-15;

// Clamp that sends NaN to the lower bound.
float clampFinite(float v, float lo, float hi) {
    // NaN fails v >= lo: clampFinite(NaN, 0.0001, 0.999) gives 0.0001.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

float clampGainDb(float g) {
    if (std::isnan(g)) g = 0.0f;
    g = std::clamp(g, -kMaxGainDb, kMaxGainDb);
    return (g > -kDeadBandDb && g < kDeadBandDb) ? 0.0f : g;
}

// The band designs, in the precision T (double for the filter itself, float
// for the display response). Returns b0 b1 b2 a1 a2 in EqBand's convention;
// `flat` is set for types outside 0-6.
template <typename T>
void designIn(T f, T B, T G, int32_t type, T out[5], bool* flat) {
    // f is a fraction of the Nyquist frequency (pi x f radians per sample); the feedback is added:
    // y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2.
    constexpr T pi = std::numbers::pi_v<T>;
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    *flat = false;
    switch (type) {
    case 0:
    case 1: {
        // f 0.5 gives w = pi/4 and t = 0, so type 0 has b0 = b1 = 0.5 and a1 = 0, a gain of (b0 +
        // b1) / (1 - a1) = 1 at zero frequency.
        const T w = f * pi / 2;
        const T t = (std::cos(w) - std::sin(w)) / (std::cos(w) + std::sin(w));
        if (type == 0) {
            b0 = b1 = (1 - t) / 2;
        } else {
            b0 = (1 + t) / 2;
            b1 = -(1 + t) / 2;
        }
        a1 = t;
        break;
    }
    case 2:
    case 3: {
        const T w = f * pi;
        const T bs = B * std::sin(w);
        const T q = (bs - 2) / (bs + 2);
        a1 = std::cos(w) * (1 - q);
        a2 = q;
        // Type 2 is scaled to unity at zero frequency and type 3 at the Nyquist frequency: 4 b0
        // equals the denominator there, 1 - a1 - a2 or 1 + a1 - a2.
        if (type == 2) {
            b0 = (1 - a1 - q) / 4;
            b1 = 2 * b0;
        } else {
            b0 = (1 + a1 - q) / 4;
            b1 = -2 * b0;
        }
        b2 = b0;
        break;
    }
    case 4: {
        const T A = std::pow(T(10), G / 20);
        const T s = B * std::sin(f * pi / 2);
        const T q = (A - 1 > 0) ? (s - 1) / (s + 1) : (s - A) / (A + s);
        a1 = (1 - q) * std::cos(f * pi);
        a2 = q;
        // At 0 dB, A = 1 and g = 0, so b1 = -a1 and b2 = -a2: numerator equals denominator, a flat
        // response.
        const T g = (q + 1) / 2 * (A - 1);
        b0 = 1 + g;
        b1 = -a1;
        b2 = -(g + q);
        break;
    }
    case 5:
    case 6: {
        // A is the square root of the linear gain; A = 1 again gives b1 = -a1 and b2 = -a2, and
        // dividing by n makes the denominator's leading term 1.
        const T A = std::pow(T(10), G / 40);
        const T w = f * pi;
        const T c = std::cos(w);
        const T r = std::sqrt(A) * B * std::sin(w);
        if (type == 5) {
            const T n = (A + 1) + (A - 1) * c + r;
            b0 = A * ((A + 1) - (A - 1) * c + r) / n;
            b1 = 2 * A * ((A - 1) - (A + 1) * c) / n;
            b2 = A * ((A + 1) - (A - 1) * c - r) / n;
            a1 = 2 * ((A - 1) + (A + 1) * c) / n;
            a2 = -((A + 1) + (A - 1) * c - r) / n;
        } else {
            const T n = (A + 1) - (A - 1) * c + r;
            b0 = A * ((A + 1) + (A - 1) * c + r) / n;
            b1 = -2 * A * ((A - 1) + (A + 1) * c) / n;
            b2 = A * ((A + 1) + (A - 1) * c - r) / n;
            a1 = -2 * ((A - 1) - (A + 1) * c) / n;
            a2 = -((A + 1) - (A - 1) * c - r) / n;
        }
        break;
    }
    default:
        *flat = true;
        break;
    }
    out[0] = b0;
    out[1] = b1;
    out[2] = b2;
    out[3] = a1;
    out[4] = a2;
}

// delta is start minus end, so position 1 gives the ramp's start and position 0 gives end.
EqCoefficients interpolate(const EqCoefficients& end, const EqCoefficients& delta, float position) {
    return {end.b0 + position * delta.b0, end.b1 + position * delta.b1, end.b2 + position * delta.b2,
            end.a1 + position * delta.a1, end.a2 + position * delta.a2};
}

EqCoefficients difference(const EqCoefficients& a, const EqCoefficients& b) {
    return {a.b0 - b.b0, a.b1 - b.b1, a.b2 - b.b2, a.a1 - b.a1, a.a2 - b.a2};
}

// Advances a ramp position; true when it has reached 0.
bool advanceRamp(float& position, float rampFloor, float rate) {
    // Each call closes the fraction rate of the distance to rampFloor, so the ramp ends only if
    // rampFloor is at or below 0; rate 0.001 and floor -0.01 take 1 to 0.99899.
    position += (rampFloor - position) * rate;
    if (position <= 0.0f) {
        position = 0.0f;
        return true;
    }
    return false;
}

float rampRateFor(float sampleRate) {
    if (!(sampleRate >= EqBand::kMinSampleRate)) sampleRate = EqBand::kMinSampleRate;
    return EqBand::kRampRateHz / sampleRate;
}

} // namespace

EqCoefficients designEqCoefficients(double frequency, double bandwidth, double gainDb, int32_t type) {
    double c[5];
    bool flat = false;
    designIn<double>(frequency, bandwidth, gainDb, type, c, &flat);
    return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
            static_cast<float>(c[3]), static_cast<float>(c[4])};
}

// ---------------------------------------------------------------- EqBand

void EqBand::init(float rate) {
    if (!(rate >= kMinSampleRate)) rate = kMinSampleRate;
    *this = EqBand{};
    sampleRate = rate;
    current = rampEnd = target = EqCoefficients{};
    delta = EqCoefficients{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    rampPosition = 0.0f;
    rampFloor = kRampFloor;
    rampRate = kRampRateHz / rate;
    rampRunning = 0;
    smoothing = 0;
    // With smoothing off for this call, current, rampEnd and target take the design at once; later
    // designs ramp.
    design(0.5f, 1.0f, 0.0f, kFlatType, false);
    smoothing = 1;
}

void EqBand::design(float f, float B, float G, int32_t bandType, bool active) {
    // Checks the unclamped request, since clamping to 0.999 would hide it; inactive bands and
    // unknown types are not counted.
    if (active && bandType >= 0 && bandType < kFlatType) checkDesignFraction(f);
    G = clampGainDb(G);
    f = clampFinite(f, kMinFrequency, kMaxFrequency);
    B = clampFinite(B, kMinBandwidth, kMaxBandwidth);
    frequency = f;
    bandwidth = B;
    gainDb = G;
    type = bandType;
    if ((bandType == 4 || bandType == 5 || bandType == 6) && G == 0.0f) active = false;

    double c[5];
    bool flat = false;
    designIn<double>(f, B, G, bandType, c, &flat);
    if (flat) active = false;
    // b1 = -a1 and b2 = -a2 make numerator and denominator match, a response of 1 at every
    // frequency.
    if (!active) {
        // Pass-through that keeps the designed poles.
        c[0] = 1.0;
        c[1] = -c[3];
        c[2] = -c[4];
    }
    target = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
              static_cast<float>(c[3]), static_cast<float>(c[4])};
    targetActive = active ? 1 : 0;

    // Several designs in one block give one ramp, to the latest target, started by endBlock from
    // wherever the coefficients are.
    if (smoothing) {
        ++pendingChanges;
        rampRunning = 0;  // a running ramp stops where it is
    } else {
        current = rampEnd = target;
        delta = EqCoefficients{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        currentActive = rampEndActive = targetActive;
    }
}

bool EqBand::magnitudeResponse(const float* frequencies, float* magnitudes, int n) const {
    if (!frequencies || !magnitudes || n < 0) return true;
    float designFrequency = frequency;
    float angleScale = std::numbers::pi_v<float>;
    // At rates up to 96 kHz the design frequency and the angle per unit are both halved:
    // frequencies[i] = 1 then gives w = pi/2.
    if (sampleRate <= 96000.0f) {
        designFrequency *= 0.5f;
        angleScale *= 0.5f;
    }
    float c[5];
    bool flat = false;
    designIn<float>(designFrequency, bandwidth, gainDb, type, c, &flat);
    const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    for (int i = 0; i <= n; ++i) {
        const float w = frequencies[i] * angleScale;
        const float c1 = std::cos(w), s1 = std::sin(w);
        const float c2 = std::cos(2.0f * w), s2 = std::sin(2.0f * w);
        const float M = b0 + b1 * c1 + b2 * c2;
        const float N = b1 * s1 + b2 * s2;
        const float P = 1.0f - a1 * c1 - a2 * c2;
        const float Q = -a1 * s1 - a2 * s2;
        // |H| = |b0 + b1 e^-jw + b2 e^-2jw| / |1 - a1 e^-jw - a2 e^-2jw|; the signs of N and Q do
        // not change it.
        magnitudes[i] = std::sqrt((M * M + N * N) / (P * P + Q * Q));
    }
    return true;
}

void EqBand::stepRamp() {
    if (!rampRunning) return;
    if (advanceRamp(rampPosition, rampFloor, rampRate)) {
        current = rampEnd;
        currentActive = rampEndActive;
        rampRunning = 0;
        return;
    }
    current = interpolate(rampEnd, delta, rampPosition);
}

void EqBand::endBlock() {
    for (double& s : state)
        if (std::fabs(s) < kFlushLevel) s = 0.0;
    if (pendingChanges != acknowledgedChanges && !rampRunning) {
        rampEnd = target;
        // delta = current - target makes position 1 reproduce the current coefficients, so the
        // ramp starts without a jump.
        delta = difference(current, target);
        acknowledgedChanges = pendingChanges;
        rampEndActive = targetActive;
        rampPosition = 1.0f;
        rampRunning = 1;
    }
}

void EqBand::process(float* const* channels, int channelCount, int frames) {
    channelCount = std::clamp(channelCount, 0, kMaxChannels);
    if (channels && frames > 0 && isRunning()) {
        int n = 0;
        // Ramp phase: coefficients move per sample, all channels in step.
        for (; n < frames && rampRunning; ++n) {
            stepRamp();
            const double b0 = current.b0, b1 = current.b1, b2 = current.b2, a1 = current.a1, a2 = current.a2;
            for (int ch = 0; ch < channelCount; ++ch) {
                double* s = state + 2 * ch;
                const double x = channels[ch][n];
                const double y = b0 * x + s[0];
                s[0] = b1 * x + a1 * y + s[1];
                s[1] = b2 * x + a2 * y;
                channels[ch][n] = static_cast<float>(y);
            }
        }
        // Steady coefficients for the rest of the block.
        if (n < frames && currentActive) {
            // An inactive band skips this, leaving the rest of the block and its state unchanged.
            const double b0 = current.b0, b1 = current.b1, b2 = current.b2, a1 = current.a1, a2 = current.a2;
            int ch = 0;
            // Channels run in pairs, two independent recursions per loop, then any odd channel
            // alone, with the same results as one at a time.
            for (; ch + 1 < channelCount; ch += 2) {
                double* s = state + 2 * ch;
                float* xl = channels[ch];
                float* xr = channels[ch + 1];
                double l1 = s[0], l2 = s[1], r1 = s[2], r2 = s[3];
                for (int i = n; i < frames; ++i) {
                    const double xa = xl[i], xb = xr[i];
                    const double ya = b0 * xa + l1;
                    const double yb = b0 * xb + r1;
                    l1 = b1 * xa + a1 * ya + l2;
                    r1 = b1 * xb + a1 * yb + r2;
                    l2 = b2 * xa + a2 * ya;
                    r2 = b2 * xb + a2 * yb;
                    xl[i] = static_cast<float>(ya);
                    xr[i] = static_cast<float>(yb);
                }
                s[0] = l1;
                s[1] = l2;
                s[2] = r1;
                s[3] = r2;
            }
            for (; ch < channelCount; ++ch) {
                double* s = state + 2 * ch;
                float* x = channels[ch];
                double s1 = s[0], s2 = s[1];
                for (int i = n; i < frames; ++i) {
                    const double xa = x[i];
                    const double y = b0 * xa + s1;
                    s1 = b1 * xa + a1 * y + s2;
                    s2 = b2 * xa + a2 * y;
                    x[i] = static_cast<float>(y);
                }
                s[0] = s1;
                s[1] = s2;
            }
        }
    }
    // Runs even with no channels, no frames or a stopped band, so designs made meanwhile still
    // start their ramps and state is still flushed.
    endBlock();
}

// ---------------------------------------------------------------- EqGainStage

void EqGainStage::init(float rate) {
    *this = EqGainStage{};
    rampRate = rampRateFor(rate);
    smoothing = 1;
}

void EqGainStage::setGainDb(float G) {
    G = clampGainDb(G);
    gainDb = G;
    // 6 dB gives about 1.995 and -48 dB about 0.004; 0 dB marks the stage inactive.
    target = std::pow(10.0f, G / 20.0f);
    targetActive = G != 0.0f ? 1 : 0;
    if (smoothing) {
        ++pendingChanges;
        rampRunning = 0;
    } else {
        current = rampEnd = target;
        delta = 0.0f;
        currentActive = rampEndActive = targetActive;
    }
}

void EqGainStage::stepRamp() {
    if (!rampRunning) return;
    if (advanceRamp(rampPosition, rampFloor, rampRate)) {
        current = rampEnd;
        currentActive = rampEndActive;
        rampRunning = 0;
        return;
    }
    current = rampEnd + rampPosition * delta;
}

void EqGainStage::endBlock() {
    if (pendingChanges != acknowledgedChanges && !rampRunning) {
        rampEnd = target;
        delta = current - target;
        acknowledgedChanges = pendingChanges;
        rampEndActive = targetActive;
        rampPosition = 1.0f;
        rampRunning = 1;
    }
}

} // namespace Rux::Vy

#pragma once
// The output chain of the two sample players' voices (Stretcher and
// SlicePlayer): a one-pole pre-filter, an optional resonant state-variable
// filter with low, band, high and EQ outputs, a DC blocker and a ramped,
// panned amplifier. The voice renders its sample reading into the module's
// two scratch buffers and hands them to run(), which adds the result to the
// outputs.
//
// Every 32 samples (the control period) the voice steps its envelopes and
// calls updateFilter() with the frequency it wants; the filter coefficient is
// warped, limited near the top so that high resonance cannot blow up, and the
// gain of the band and high-pass outputs is lowered by the same amount. Gains
// ramp linearly to their new targets over the period.
//
// The two voice kinds differ in small ways (see OutputStageKind): the
// Stretcher's DC blocker is of second order and its filter-off path doubles
// the gain, the SlicePlayer's blocker is of first order and its filter-off
// path doubles the input.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Rux::Vy {

enum class OutputStageKind { Stretcher, Slice };

enum OutputFilterMode : int32_t { kOutputFilterLP = 0, kOutputFilterBP = 1, kOutputFilterHP = 2, kOutputFilterEQ = 3 };

inline constexpr int32_t kOutputControlPeriod = 32;

// The module's filter values the chain reads.
struct OutputStageSettings {
    bool filterOn = true;
    int32_t filterMode = kOutputFilterLP;
    float damping = 0.0f;
};

// Damping of the filter for a normalised resonance.
inline float outputStageDamping(float resonance, int32_t mode) {
    if (mode == kOutputFilterEQ) return 0.8f - 0.45f * resonance;
    const float d = 1.0f - resonance;
    return d * 1.5f * d + 0.003f;
}

// Filter envelope depth (natural-log units) for a normalised value.
inline float outputStageEnvelopeDepth(float x) {
    const float y = x - 0.5f;
    return y * 6.9f + std::fabs(y) * y * 24.15f;
}

// Moves a smoothed cutoff towards its target by at most step (natural-log
// units), landing exactly on it.
inline float glideOutputCutoff(float smoothed, float target, float step) {
    if (smoothed < target) return std::min(smoothed + step, target);
    if (smoothed > target) return std::max(smoothed - step, target);
    return smoothed;
}

struct OutputStageChannel {
    float p;     // pre-filter state
    float q;     // previous pre-filter output
    float band;
    float low;
    float dc1;
    float dc2;   // second integrator (Stretcher only)
};

struct SampleOutputStage {
    OutputStageChannel channel[2];
    float c;     // pre-filter coefficient
    float g;     // filter coefficient
    float k;     // damping of this period
    float G;     // high-pass correction
    float h;     // DC-blocker coefficient
    float gainLeft, gainRight;  // current per-channel gains
    float stepLeft, stepRight;  // increments per sample

    void clear(float dcCoefficient) {
        for (OutputStageChannel& ch : channel) ch = {};
        c = 1.35f;
        g = 0.0f;
        k = 0.0f;
        G = 4.0f;
        h = dcCoefficient;
        gainLeft = gainRight = stepLeft = stepRight = 0.0f;
    }

    // The filter for a period: ω is the wanted angular frequency (radians per
    // sample), damping the module's (or the slice's) damping, readRate the
    // voice's grain read rate and limitToReadRate whether the pre-filter may
    // not open beyond twice that rate. Answers the gain factor of the period
    // (below 1 in BP and HP modes when the coefficient had to be limited).
    float updateFilter(const OutputStageSettings& s, float omega, float damping, float readRate, bool limitToReadRate) {
        if (!(omega >= 0.0f)) omega = 0.0f;  // also NaN
        g = omega < 2.5f ? omega - 0.0416f * omega * omega * omega : omega - 0.65f;
        k = damping;
        float gainFactor = 1.0f;
        const float limit = 1.9f - 0.8f * k;
        if (g > limit) {
            float over = g - limit;
            if (s.filterOn && (s.filterMode == kOutputFilterBP || s.filterMode == kOutputFilterHP))
                gainFactor = 1.0f / (over + 1.0f);
            over = std::min(over, 1.0f);
            const float target = (!s.filterOn || s.filterMode == kOutputFilterLP) ? 0.74f : 0.48f;
            k += (target - k) * over;
            g = std::min(g, 1.9f - 0.8f * k);
        }
        const float gUnit = std::min(g, 1.0f);
        G = 4.0f - 4.0f * gUnit;
        c = (s.filterOn && (s.filterMode == kOutputFilterLP || s.filterMode == kOutputFilterBP)) ? 1.35f * gUnit
                                                                                                 : 1.35f;
        if (limitToReadRate && std::isfinite(readRate)) c = std::min(c, 2.0f * std::fabs(readRate));
        return gainFactor;
    }

    // Sets the gain targets of a period: both ramps reach them after 32 samples.
    void rampTo(float left, float right) {
        constexpr float kInverse = 1.0f / static_cast<float>(kOutputControlPeriod);
        stepLeft = (left - gainLeft) * kInverse;
        stepRight = (right - gainRight) * kInverse;
    }

    // Adds n samples of the scratch input (inRight ignored for mono input:
    // the left buffer feeds both outputs) to the outputs.
    template <OutputStageKind Kind>
    void run(const OutputStageSettings& s, const float* inLeft, const float* inRight, bool stereo, float* outLeft,
             float* outRight, int32_t n) {
        if (!s.filterOn) {
            runMode<Kind, -1>(inLeft, inRight, stereo, outLeft, outRight, n);
            channel[0].band = channel[0].low = channel[0].q = 0.0f;
            channel[1].band = channel[1].low = channel[1].q = 0.0f;
        } else {
            switch (s.filterMode) {
            case kOutputFilterBP: runMode<Kind, kOutputFilterBP>(inLeft, inRight, stereo, outLeft, outRight, n); break;
            case kOutputFilterHP: runMode<Kind, kOutputFilterHP>(inLeft, inRight, stereo, outLeft, outRight, n); break;
            case kOutputFilterEQ: runMode<Kind, kOutputFilterEQ>(inLeft, inRight, stereo, outLeft, outRight, n); break;
            default: runMode<Kind, kOutputFilterLP>(inLeft, inRight, stereo, outLeft, outRight, n); break;
            }
        }
        gainLeft += stepLeft * static_cast<float>(n);
        gainRight += stepRight * static_cast<float>(n);
    }

    // Sum of the magnitudes of the filter and DC states of both channels.
    float stateMagnitude() const {
        float sum = 0.0f;
        for (const OutputStageChannel& ch : channel)
            sum += std::fabs(ch.band) + std::fabs(ch.low) + std::fabs(ch.dc1) + std::fabs(ch.dc2);
        return sum;
    }

private:
    // The coefficients of a period, held in registers through a pass.
    struct Coefficients {
        float c, g, k, G, h;
    };

    // One sample of one channel: the pre-filter, the filter (Mode -1: off)
    // and the DC stage; answers the output before the gain.
    template <OutputStageKind Kind, int Mode>
    static float step(const Coefficients& co, OutputStageChannel& st, float x) {
        if constexpr (Mode < 0) {
            constexpr float kInputScale = Kind == OutputStageKind::Slice ? 2.0f : 1.0f;
            constexpr float kOutputScale = Kind == OutputStageKind::Stretcher ? 2.0f : 1.0f;
            st.p += (x * kInputScale + 1e-8f - st.p) * co.c;
            return dcStage<Kind>(co, st, st.p) * kOutputScale;
        } else {
            st.p += (x + 1e-8f - st.p) * co.c;
            const float J = st.p + st.q - co.k * st.band - st.low;
            st.q = st.p;
            st.band += J * co.g;
            st.low += st.band * co.g;
            st.band -= 0.001f * st.band * st.band * st.band;
            float v;
            if constexpr (Mode == kOutputFilterBP) v = st.band;
            else if constexpr (Mode == kOutputFilterHP) v = (st.p - x) * co.G + J;
            else if constexpr (Mode == kOutputFilterEQ) v = 2.0f * st.p - st.band;
            else v = st.low;
            return dcStage<Kind>(co, st, v + 1e-8f);
        }
    }

    // Both channels in one pass: two independent chains side by side, or one
    // chain for mono input, whose two channels would compute the same.
    template <OutputStageKind Kind, int Mode>
    void runMode(const float* inLeft, const float* inRight, bool stereo, float* outLeft, float* outRight,
                 int32_t n) {
        const Coefficients co{c, g, k, G, h};
        OutputStageChannel a = channel[0];
        float gl = gainLeft, gr = gainRight;
        const float dl = stepLeft, dr = stepRight;
        if (stereo) {
            OutputStageChannel b = channel[1];
            for (int32_t i = 0; i < n; ++i) {
                const float yl = step<Kind, Mode>(co, a, inLeft[i]);
                const float yr = step<Kind, Mode>(co, b, inRight[i]);
                outLeft[i] += yl * gl;
                outRight[i] += yr * gr;
                gl += dl;
                gr += dr;
            }
            channel[1] = b;
        } else {
            for (int32_t i = 0; i < n; ++i) {
                const float y = step<Kind, Mode>(co, a, inLeft[i]);
                outLeft[i] += y * gl;
                outRight[i] += y * gr;
                gl += dl;
                gr += dr;
            }
            channel[1] = a;
        }
        channel[0] = a;
    }

    template <OutputStageKind Kind>
    static float dcStage(const Coefficients& co, OutputStageChannel& st, float v) {
        if constexpr (Kind == OutputStageKind::Stretcher) {
            const float y = v - st.dc1 - st.dc2;
            st.dc1 += y * co.h;
            st.dc2 += st.dc1 * co.h;
            return y;
        } else {
            const float y = v - st.dc1;
            st.dc1 += y * co.h;
            return y;
        }
    }
};

} // namespace Rux::Vy

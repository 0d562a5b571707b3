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
    // Left and right (lanes 0 and 1; the other two idle) of one voice go
    // through the chain together: the two channels share every coefficient,
    // and one vector operation does the work of two scalar ones.
    using Lanes = float __attribute__((vector_size(16)));

    // The coefficients of a period, held in registers through a pass.
    struct Coefficients {
        float c, g, k, G, h;
        float a;   // 1 - k g
        float a3;  // 0.001 a
        float gg;  // g²
    };

    // The states of both channels during a pass.
    struct LaneState {
        Lanes p, q, band, low, dc1, dc2;
        Lanes bandA;  // band (1 - k g)
        Lanes lowG;   // low g
    };

    LaneState loadState() const {
        const OutputStageChannel& l = channel[0];
        const OutputStageChannel& r = channel[1];
        return {Lanes{l.p, r.p, 0.0f, 0.0f},       Lanes{l.q, r.q, 0.0f, 0.0f},
                Lanes{l.band, r.band, 0.0f, 0.0f}, Lanes{l.low, r.low, 0.0f, 0.0f},
                Lanes{l.dc1, r.dc1, 0.0f, 0.0f},   Lanes{l.dc2, r.dc2, 0.0f, 0.0f},
                Lanes{},                           Lanes{}};
    }

    void storeState(const LaneState& st) {
        for (int lane = 0; lane < 2; ++lane)
            channel[lane] = {st.p[lane], st.q[lane], st.band[lane], st.low[lane], st.dc1[lane], st.dc2[lane]};
    }

    // One sample of both channels: the pre-filter, the filter (Mode -1: off)
    // and the DC stage; answers the output before the gain.
    template <OutputStageKind Kind, int Mode>
    static Lanes step(const Coefficients& co, LaneState& st, Lanes x) {
        if constexpr (Mode < 0) {
            constexpr float kInputScale = Kind == OutputStageKind::Slice ? 2.0f : 1.0f;
            constexpr float kOutputScale = Kind == OutputStageKind::Stretcher ? 2.0f : 1.0f;
            st.p += (x * kInputScale + 1e-8f - st.p) * co.c;
            return dcStage<Kind>(co, st, st.p) * kOutputScale;
        } else {
            st.p += (x + 1e-8f - st.p) * co.c;
            // The filter's recurrence is the longest dependency chain of the
            // voice, so it is kept short. The plain form
            //   J = p + q - k band - low,  band += J g,  low += band g,
            //   band -= 0.001 band³
            // is expanded so that the next band update reads band (1 - k g)
            // and low g, both formed from the new band with products running
            // in parallel, and the terms free of band are summed off the chain.
            const Lanes pq = st.p + st.q;
            const Lanes J = pq - st.low - co.k * st.band;  // used by the high-pass output only
            st.q = st.p;
            const Lanes b = st.bandA + (pq * co.g - st.lowG);
            const Lanes low = st.low;
            st.low = low + b * co.g;
            st.lowG = low * co.g + b * co.gg;
            const Lanes b2 = b * b;
            st.band = b - (0.001f * b) * b2;
            st.bandA = b * co.a - (b * co.a3) * b2;
            Lanes v;
            if constexpr (Mode == kOutputFilterBP) v = st.band;
            else if constexpr (Mode == kOutputFilterHP) v = (st.p - x) * co.G + J;
            else if constexpr (Mode == kOutputFilterEQ) v = 2.0f * st.p - st.band;
            else v = st.low;
            return dcStage<Kind>(co, st, v + 1e-8f);
        }
    }

    // Both channels in one pass; mono input feeds both lanes, which then
    // compute the same.
    template <OutputStageKind Kind, int Mode>
    void runMode(const float* inLeft, const float* inRight, bool stereo, float* outLeft, float* outRight,
                 int32_t n) {
        const float a = 1.0f - k * g;
        const Coefficients co{c, g, k, G, h, a, 0.001f * a, g * g};
        if (!stereo) channel[1] = channel[0];
        LaneState st = loadState();
        st.bandA = st.band * a;
        st.lowG = st.low * g;
        const float* right = stereo ? inRight : inLeft;
        Lanes gain{gainLeft, gainRight, 0.0f, 0.0f};
        const Lanes increment{stepLeft, stepRight, 0.0f, 0.0f};
        for (int32_t i = 0; i < n; ++i) {
            const Lanes y = step<Kind, Mode>(co, st, Lanes{inLeft[i], right[i], 0.0f, 0.0f}) * gain;
            outLeft[i] += y[0];
            outRight[i] += y[1];
            gain += increment;
        }
        storeState(st);
    }

    template <OutputStageKind Kind>
    static Lanes dcStage(const Coefficients& co, LaneState& st, Lanes v) {
        if constexpr (Kind == OutputStageKind::Stretcher) {
            const Lanes y = v - st.dc1 - st.dc2;
            st.dc1 += y * co.h;
            st.dc2 += st.dc1 * co.h;
            return y;
        } else {
            const Lanes y = v - st.dc1;
            st.dc1 += y * co.h;
            return y;
        }
    }
};

} // namespace Rux::Vy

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

// The module's filter values the chain reads (Parts of the module's state).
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
        const float* in[2] = {inLeft, stereo ? inRight : inLeft};
        float* out[2] = {outLeft, outRight};
        const float startGain[2] = {gainLeft, gainRight};
        const float step[2] = {stepLeft, stepRight};
        for (int ch = 0; ch < 2; ++ch) {
            OutputStageChannel st = channel[ch];
            const float* x = in[ch];
            float* y = out[ch];
            float gain = startGain[ch];
            const float d = step[ch];
            if (!s.filterOn) {
                const float inputScale = Kind == OutputStageKind::Slice ? 2.0f : 1.0f;
                const float outputScale = Kind == OutputStageKind::Stretcher ? 2.0f : 1.0f;
                for (int32_t i = 0; i < n; ++i) {
                    st.p += (x[i] * inputScale + 1e-8f - st.p) * c;
                    y[i] += dcStage<Kind>(st, st.p) * gain * outputScale;
                    gain += d;
                }
                st.band = st.low = st.q = 0.0f;
            } else {
                for (int32_t i = 0; i < n; ++i) {
                    const float xi = x[i];
                    st.p += (xi + 1e-8f - st.p) * c;
                    const float J = st.p + st.q - k * st.band - st.low;
                    st.q = st.p;
                    st.band += J * g;
                    st.low += st.band * g;
                    st.band -= 0.001f * st.band * st.band * st.band;
                    float v;
                    switch (s.filterMode) {
                    case kOutputFilterBP: v = st.band; break;
                    case kOutputFilterHP: v = (st.p - xi) * G + J; break;
                    case kOutputFilterEQ: v = 2.0f * st.p - st.band; break;
                    default: v = st.low; break;
                    }
                    y[i] += dcStage<Kind>(st, v + 1e-8f) * gain;
                    gain += d;
                }
            }
            channel[ch] = st;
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
    template <OutputStageKind Kind>
    float dcStage(OutputStageChannel& st, float v) const {
        if constexpr (Kind == OutputStageKind::Stretcher) {
            const float y = v - st.dc1 - st.dc2;
            st.dc1 += y * h;
            st.dc2 += st.dc1 * h;
            return y;
        } else {
            const float y = v - st.dc1;
            st.dc1 += y * h;
            return y;
        }
    }
};

} // namespace Rux::Vy

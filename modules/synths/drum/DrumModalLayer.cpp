// The modal metal layers: a carrier and five partials with inharmonic ratios
// drifting toward harmonic ones, a pitch drop, two frequency modulators, a
// shaper per partial, a spike and a detuned second bank for stereo.
#include <algorithm>
#include <cmath>

#include "modules/synths/drum/DrumLayers.h"

namespace Rux::Vy {

namespace {

// Partial k sounds at a blend of its start ratio and its harmonic ratio, weighted by
// harmonizeBlend. The blend starts at 0 and rises toward 1. For example, the fourth kettle partial
// at a blend of 0.5 is at 2.47.
constexpr float kDrumModalKettleStart[6] = {1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f};
constexpr float kDrumModalKettleHarmonic[6] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f};
constexpr float kDrumModalCongaStart[6] = {1.0f, 1.62555f, 2.42291f, 3.2511f, 4.27753f, 6.72687f};
constexpr float kDrumModalCongaHarmonic[6] = {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f};

} // namespace

// Resets all running state, precomputes gains and depths, and picks the cheapest render mode the
// settings allow.
void DrumModalLayer::start(const DrumModalSettings& settings, float ratio, float inverseSampleRate, float sampleRate) {
    s = settings;
    inverseRate = inverseSampleRate;
    // Phase step per sample at the resting pitch. At ratio 1, 127 Hz and 48 kHz this is about
    // 0.002646.
    targetIncrement = ratio * s.baseFrequency * inverseSampleRate;
    increment = s.pitchMultiple * targetIncrement;
    const bool conga = s.spectrum == 1;
    const float w = s.width;
    // The right bank steps partial k at detune[k] times the left rate, so width 0.5 puts the fifth
    // entry at 0.985. Width 0 makes both banks identical.
    const float detunes[6] = {1.0f, 1.0f + 0.02f * w, 1.0f - 0.02f * w, 1.0f + 0.02f * w, 1.0f - 0.03f * w, 1.0f + 0.01f * w};
    float tiltPower = 1.0f;
    for (int k = 0; k < 6; ++k) {
        ratioStart[k] = conga ? kDrumModalCongaStart[k] : kDrumModalKettleStart[k];
        ratioHarmonic[k] = conga ? kDrumModalCongaHarmonic[k] : kDrumModalKettleHarmonic[k];
        detune[k] = detunes[k];
        phaseA[k] = phaseB[k] = 0.0f;
        // Gives amplitude partialLevel × tilt^k. With the defaults the first partial is 0.4832 and
        // the second about 0.3648.
        tiltPower *= k > 0 ? s.tilt : 1.0f;
        amplitude[k] = k == 0 ? 1.0f : s.partialLevel * tiltPower;
    }
    phaseA[0] = phaseB[0] = 0.75f;
    spikeEnvelope = s.spikeStart;
    harmonizeBlend = 0.0f;
    attackClock = 0.0f;
    fm1Phase = fm2Phase = 0.0f;
    noiseState = 0.0f;
    shaperAmount = s.shaperAmount;
    // A zero fade time gives full level at once. Otherwise the ramp is linear, so 0.01 s at 48 kHz
    // takes 480 samples.
    if (s.fadeInTime <= 0.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
    } else {
        fade = 0.0f;
        fadeStep = 1.0f / (s.fadeInTime * sampleRate);
    }
    // Depth grows with the square of the amount and with the sample rate. Amount 1 at 48 kHz gives
    // 0.336.
    depth1 = 7e-6f * sampleRate * s.fm1Amount * s.fm1Amount;
    depth2 = 7e-6f * sampleRate * s.fm2Amount * s.fm2Amount;
    // The modulator rate is fixed here and never updated. Tracking uses the raised starting
    // increment, and otherwise the resting one is used.
    fm1Base = s.fm1Track ? increment : targetIncrement;
    fm2Base = s.fm2Track ? increment : targetIncrement;
    // The second modulator's frequency is clamped to 0–22000 Hz as a fraction of the rate. It then
    // maps through a polynomial clamped to 0..1. For example, b = 0.01 gives a smoothing of about
    // 0.0611.
    const float b = std::min(std::max(ratio * s.baseFrequency * s.fm2Ratio, 0.0f), 22000.0f) * inverseSampleRate;
    noiseSmoothing = std::clamp(((b * b - b) * 17.7f + 6.28318530718f) * b, 0.0f, 1.0f);
    outputGain = s.spikeNormaliser * s.level;
    partialDamping = s.partialDamping;
    fm1Decay = s.fm1Decay;
    fm2Decay = s.fm2Decay;
    shaperDecay = s.shaperDecay;

    // Later tests override earlier ones. Width 0, partial level 0.64 and both FM amounts at 0 end
    // in mode 4. Width 0.5 with partial level 0 gives mode 1, or mode 2 if the shaper amount is
    // also below 0.01.
    const bool narrow = s.width < 0.01f;
    const bool fmOff = s.fm1Amount < 0.01f && s.fm2Amount < 0.01f;
    const bool fewPartials = s.partialLevel < 0.01f;
    mode = 0;
    if (narrow || fewPartials) mode = 1;
    if (narrow && fewPartials) mode = 3;
    if (narrow && fmOff) mode = 4;
    if (narrow && fmOff && fewPartials) mode = 5;
    if (mode == 1 && shaperAmount < 0.01f) mode = 2;
    if (mode == 0 && fmOff) mode = 6;
}

template <bool Partials, bool Stereo, bool Modulators, bool Shaper>
void DrumModalLayer::renderMode(float* left, float* right, int32_t frames, rux::platform::Random& random) {
    const float T = inverseRate;
    float ratios[6];
    for (int32_t i = 0; i < frames; ++i) {
        float l = 0.0f, r = 0.0f;
        // During the attack no oscillator advances and the output is a rising curve scaled by the
        // spike. Halfway through, c is 0.5 and the level is 0.75. An attack time of 0 skips this
        // branch, so there is no division.
        if (attackClock < s.attackTime) {
            const float c = 1.0f - attackClock / s.attackTime;
            l = r = (1.0f - c * c) * spikeEnvelope;
        } else {
            float fm = 1.0f;
            if constexpr (Modulators) {
                const float m2 = readDrumWaveNoisy(fm2Phase, s.fm2Blend, noiseState, noiseSmoothing, random);
                fm2Phase += fm2Base * s.fm2Ratio;
                const float m1 = readDrumWaveBlend(fm1Phase, s.fm1Shape);
                // With fm2ToFm1 set, modulator 2 bends modulator 1's rate instead of the carrier's
                // pitch.
                fm1Phase += fm1Base * s.fm1Ratio * (s.fm2ToFm1 ? 1.0f + m2 * depth2 : 1.0f);
                fm = 1.0f + depth1 * m1 + (s.fm2ToFm1 ? 0.0f : depth2 * m2);
                // Both depths shrink geometrically each sample.
                depth2 *= fm2Decay;
                depth1 *= fm1Decay;
            }
            const float hb = harmonizeBlend;
            const float step = increment * fm;
            auto shape = [&](float x) {
                if constexpr (Shaper) return drumSaturate(x, 1.5f, shaperAmount);
                else return x;
            };
            ratios[0] = (1.0f - hb) * ratioStart[0] + hb * ratioHarmonic[0];
            l = r = shape(readDrumWave(phaseA[0])) * spikeEnvelope * amplitude[0];
            phaseA[0] += ratios[0] * step;
            if constexpr (Partials) {
                for (int k = 1; k < 6; ++k) {
                    const float ratio = (1.0f - hb) * ratioStart[k] + hb * ratioHarmonic[k];
                    const float a = amplitude[k] * spikeEnvelope;
                    l += shape(readDrumWave(phaseA[k])) * a;
                    if constexpr (Stereo) r += shape(readDrumWave(phaseB[k])) * a;
                    // Only the partials are damped, and the carrier's amplitude stays at 1.
                    amplitude[k] *= partialDamping;
                    phaseA[k] += ratio * step;
                    if constexpr (Stereo) phaseB[k] += ratio * step * detune[k];
                }
                // Mono variants copy the left sum so both outputs match.
                if constexpr (!Stereo) r = l;
            }
            // Three one-pole glides run once per post-attack sample: toward harmonic ratios, down
            // to the resting pitch, and the spike toward 1.
            harmonizeBlend += (1.0f - harmonizeBlend) * s.harmonizeCoefficient;
            increment += (targetIncrement - increment) * s.pitchCoefficient;
            spikeEnvelope += (1.0f - spikeEnvelope) * s.spikeCoefficient;
            if constexpr (Shaper) shaperAmount *= shaperDecay;
        }
        // The clock and fade advance on every sample, including attack samples.
        attackClock += T;
        fade = std::min(fade + fadeStep, 1.0f);
        const float g = fade * outputGain;
        left[i] = l * g;
        right[i] = r * g;
    }
}

void DrumModalLayer::afterBlock() {
    // Phases stay in range between blocks.
    for (int k = 0; k < 6; ++k) {
        // Keeps phases in [0, 1) between blocks and resets any non-finite phase to 0.
        phaseA[k] -= std::floor(phaseA[k]);
        phaseB[k] -= std::floor(phaseB[k]);
        if (!std::isfinite(phaseA[k])) phaseA[k] = 0.0f;
        if (!std::isfinite(phaseB[k])) phaseB[k] = 0.0f;
    }
    fm1Phase -= std::floor(fm1Phase);
    fm2Phase -= std::floor(fm2Phase);
    if (!std::isfinite(fm1Phase)) fm1Phase = 0.0f;
    if (!std::isfinite(fm2Phase)) fm2Phase = 0.0f;

    bool partialsAudible = false;
    // Once every partial is below 0.0001 the layer drops to carrier-only mode 3. From there it
    // drops to mode 5 when both depths are gone too. Zeroing the damping silences the partials for
    // good.
    for (int k = 1; k < 6; ++k) partialsAudible = partialsAudible || amplitude[k] > 0.0001f;
    const bool depthsGone = depth1 < 0.00001f && depth2 < 0.00001f;
    if (!partialsAudible && (mode == 0 || mode == 1 || mode == 2 || mode == 4 || mode == 6)) {
        mode = 3;
        partialDamping = 0.0f;
    }
    if (mode == 3 && depthsGone) mode = 5;
    if (mode == 1 && shaperAmount < 0.00001f) mode = 2;
    if (mode == 0 && depthsGone) mode = 6;
    // A zero decay factor makes the depth exactly 0 after the next sample.
    if (depth1 < 1e-8f) fm1Decay = 0.0f;
    if (depth2 < 1e-8f) fm2Decay = 0.0f;
    if (shaperAmount < 1e-8f) shaperDecay = 0.0f;
}

void DrumModalLayer::render(float* left, float* right, int32_t frames, rux::platform::Random& random) {
    // A shaper at amount 0 is the identity: left out as well.
    const bool shaper = shaperAmount >= 1e-8f;
    switch (mode) {
    case 0:
        if (shaper) renderMode<true, true, true, true>(left, right, frames, random);
        else renderMode<true, true, true, false>(left, right, frames, random);
        break;
    case 1:
        if (shaper) renderMode<true, false, true, true>(left, right, frames, random);
        else renderMode<true, false, true, false>(left, right, frames, random);
        break;
    case 2: renderMode<true, false, true, false>(left, right, frames, random); break;
    case 3:
        if (shaper) renderMode<false, false, true, true>(left, right, frames, random);
        else renderMode<false, false, true, false>(left, right, frames, random);
        break;
    case 4:
        if (shaper) renderMode<true, false, false, true>(left, right, frames, random);
        else renderMode<true, false, false, false>(left, right, frames, random);
        break;
    case 5:
        if (shaper) renderMode<false, false, false, true>(left, right, frames, random);
        else renderMode<false, false, false, false>(left, right, frames, random);
        break;
    // Mode 6 lands here: partials in stereo without modulators.
    default:
        if (shaper) renderMode<true, true, false, true>(left, right, frames, random);
        else renderMode<true, true, false, false>(left, right, frames, random);
        break;
    }
    afterBlock();
}

} // namespace Rux::Vy

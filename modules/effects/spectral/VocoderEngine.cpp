#include "modules/effects/spectral/VocoderEngine.h"

#include <algorithm>
#include <cmath>

#include "modules/effects/blocks/ParallelAllpassBlock.h"

namespace Rux::Vy {

void VocoderEngine::setParameter(int32_t index, float v, float plain) {
    switch (index) {
        case 0: modulatorRight_.store(v >= 0.5f, std::memory_order_relaxed); return;
        case 1: {
            bandClear_.store(kMaxBands, std::memory_order_relaxed);
            frameClear_.store(kFrame, std::memory_order_relaxed);
            frameMethod_.store(v < 0.5f, std::memory_order_relaxed);
            return;
        }
        case 2:
            requestedBands_.store(4 + std::min(20, static_cast<int32_t>(20.0f * v + 0.5f)), std::memory_order_relaxed);
            bandsValue_.store(v, std::memory_order_relaxed);
            break;
        case 3: lowAngle_.store(plain * 6.2831855f * inverseRate_, std::memory_order_relaxed); break;
        case 4:
            highAngle_.store(plain * 6283.1855f * inverseRate_, std::memory_order_relaxed);
            highBandValue_.store(v, std::memory_order_relaxed);
            break;
        case 5: blend_.store(v * v, std::memory_order_relaxed); break;
        case 6:
            q_.store((1.0f - v) * (1.0f - v) * 0.4f + 0.05f, std::memory_order_relaxed);
            resonanceValue_.store(v, std::memory_order_relaxed);
            break;
        // The envelopes step once per control step: their coefficients are
        // made for that step, so that their times are those of 44.1 and
        // 48 kHz (two samples a step) at every rate.
        case 7:
            attack_.store(1.0f - std::exp(-std::exp(9.0f - 6.0f * v) * envelopeStep_), std::memory_order_relaxed);
            break;
        case 8:
            release_.store(v >= 0.99f ? 0.0f : 1.0f - std::exp(-std::exp(6.0f - 6.0f * v) * envelopeStep_),
                           std::memory_order_relaxed);
            break;
        case 9: formant_.store(std::exp(-plain * 0.057762265f), std::memory_order_relaxed); break;
        case 10: modMix_.store(4.0f * v * v, std::memory_order_relaxed); return;
        case 11: modHigh_.store(40.0f * v * v, std::memory_order_relaxed); return;
        case 12: vocMix_.store(1.2f * v * v, std::memory_order_relaxed); return;
        case 13: vocHigh_.store(500.0f * v * v, std::memory_order_relaxed); return;
        case 14: carMix_.store(4.0f * v * v, std::memory_order_relaxed); return;
        default: return;
    }
    bandsDirty_.store(true, std::memory_order_release);
}

void VocoderEngine::prepare(float sampleRate) {
    sampleRate_ = sampleRate > 0.0f ? sampleRate : 44100.0f;
    inverseRate_ = 1.0f / sampleRate_;
    // At least one control step per sample below 22 kHz.
    decimation_ = std::max(static_cast<int32_t>(sampleRate_ * 4.54545443e-5f), 1);
    counter_ = decimation_;
    envelopeStep_ = 0.5f * static_cast<float>(decimation_) * inverseRate_;
    preState_[0] = preState_[1] = held_ = previousModulator_ = previousCarrier_ = 0.0f;
    highEnvelope_[0] = highEnvelope_[1] = 0.0f;
    bankOffset_ = 1e-8f;
    // One-pole glide of the output gains, 20 ms.
    gainGlide_ = 1.0f - std::exp(-1.0f / (0.02f * sampleRate_));
    fallGlide_ = 1.0f - std::exp(-1.0f / (0.003f * sampleRate_));
    swapGlide_ = 1.0f - std::exp(-1.0f / (0.001f * sampleRate_));
    glideSteps_ = std::max(static_cast<int32_t>(kBandGlideSeconds * sampleRate_ / static_cast<float>(decimation_)), 1);
    moveAge_ = glideSteps_;
    bankFadeLength_ = glideSteps_;
    bankFadeDone_ = bankFadeLength_;
    for (int32_t m = 0; m < 2; ++m) {
        const float e = (m == 0 ? 9000.0f : 300.0f) * inverseRate_;
        preEmphasis_[m] = ((e * e - e) * 17.7f + 6.2831855f) * e;
        modulatorFilter_[m].init();
        modulatorFilter_[m].setCutoff(11500.0f * inverseRate_);
    }
    carrierFilter_.init();
    outputFilter_.init();
    std::fill(std::begin(carrierA_), std::end(carrierA_), 0.0f);
    std::fill(std::begin(modulatorA_), std::end(modulatorA_), 0.0f);
    std::fill(std::begin(carrierB_), std::end(carrierB_), 0.0f);
    std::fill(std::begin(modulatorB_), std::end(modulatorB_), 0.0f);
    // The lattice state is set up here, not in the first frame.
    lattice_.setup(reflection_, kPredictionOrder, &latticeGain_, 1);
    lattice_.clear();
    indexA_ = 0;
    indexB_ = kFrame / 2;
    filledA_ = filledB_ = 0;
    framesRunning_ = false;
    // A sound that starts at once on the first frame strikes the high bands
    // (up to +32 dB with Modulator Hi) and the resonant bands from rest, and
    // rang up to 40 dB above its steady level for some 20 ms: the filters'
    // inputs rise smoothly over the first 20 ms instead. The dry paths
    // (Modulator Mix, Carrier Mix) pass the inputs as they are.
    onsetLength_ = std::max(static_cast<int32_t>(0.02f * sampleRate_), 1);
    onsetDone_ = 0;
    for (int32_t i = 0; i < kFrame; ++i) window_[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i + 1) * 0.00871454272f);
}

void VocoderEngine::finishPrepare() {
    activeBands_ = 0;
    rightShare_ = modulatorRight_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    methodShare_ = frameMethod_.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
    highAttack_ = attack_.load(std::memory_order_relaxed);
    highRelease_ = release_.load(std::memory_order_relaxed);
    formantNow_ = formant_.load(std::memory_order_relaxed);
    levelNow_[kModMix] = modMix_.load(std::memory_order_relaxed);
    levelNow_[kModHigh] = modHigh_.load(std::memory_order_relaxed);
    levelNow_[kVocMix] = vocMix_.load(std::memory_order_relaxed);
    levelNow_[kVocHigh] = vocHigh_.load(std::memory_order_relaxed);
    levelNow_[kCarMix] = carMix_.load(std::memory_order_relaxed);
    bandClear_.store(0, std::memory_order_relaxed);
    frameClear_.store(0, std::memory_order_relaxed);
    settleBands_ = true;
    bandsDirty_.store(true, std::memory_order_release);
}

void VocoderEngine::clearBand(Band& b) {
    b.bp1c = b.lp1c = b.bp2c = b.lp2c = 0.0f;
    b.bp1m = b.lp1m = b.bp2m = b.lp2m = 0.0f;
    b.envelope = 0.0f;
    b.fresh = true;
}

void VocoderEngine::updateBands() {
    const float highValue = highBandValue_.load(std::memory_order_relaxed);
    carrierFilter_.setCutoff((11000.0f + 7000.0f * highValue) * inverseRate_);
    outputFilter_.setCutoff((11000.0f + 7000.0f * highValue) * inverseRate_);
    const int32_t bands = std::clamp(requestedBands_.load(std::memory_order_relaxed), 4, kMaxBands);
    const int32_t before = activeBands_;
    const int32_t kept = std::min(before, bands);
    for (int32_t j = before; j < bands; ++j) clearBand(bands_[j]);
    activeBands_ = bands;
    // The envelopes as the modulator bands measured them at their places
    // before (band j's angle ascends with j).
    float angleBefore[kMaxBands], envelopeBefore[kMaxBands];
    for (int32_t j = 0; j < before; ++j) {
        angleBefore[j] = modulatorAngle_[j];
        envelopeBefore[j] = bands_[j].envelope;
    }
    const float resonance = 1.0f - resonanceValue_.load(std::memory_order_relaxed);
    const float normalisation =
        ((bandsValue_.load(std::memory_order_relaxed) + 0.5f) * resonance * resonance + 0.75f) * 28.0f /
        static_cast<float>(bands);
    const auto d = static_cast<float>(decimation_);
    const float L = lowAngle_.load(std::memory_order_relaxed) * d;
    const float H = highAngle_.load(std::memory_order_relaxed) * d;
    const float h = 1.0f / static_cast<float>(bands - 1);
    const float ratio = L > 0.0f && H > 0.0f ? std::exp(std::log(H / L) * h) : 1.0f;
    const float blend = blend_.load(std::memory_order_relaxed);
    const float q = q_.load(std::memory_order_relaxed);
    const float attack = attack_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
    const float formant = formant_.load(std::memory_order_relaxed);
    bool moved = false;
    // The damping changed by more than half or double (a preset change; a
    // drag moves it a little per block) reshapes every band: what the bands
    // rang with and measured was rung and measured with another width. Held
    // (Release at its top, or slow), the envelopes would sound over both
    // settings at the new band gain; a damping glided down on the running
    // bands rang them up far over both. The bands then start from rest,
    // their envelopes measure afresh and the new damping and gain are taken
    // at once, as from prepare.
    const bool frozen = release <= 0.0f;
    const bool reshaped = !settleBands_ && (q > qTarget_ * kReshapeRatio || q * kReshapeRatio < qTarget_);
    // So does an attack made more than twice as slow: the envelopes hold
    // the peaks the fast one caught, which the slow one reaches only after
    // a long while. (The high band's envelope does the same when it takes
    // the new attack, in process.)
    const bool slowed = !settleBands_ && attack * kReshapeRatio < attackBefore_;
    attackBefore_ = attack;
    bool restart = false;
    float logPosition = L;
    for (int32_t j = 0; j < bands; ++j) {
        const float linear = L + static_cast<float>(j) * (H - L) * h;
        const float theta = logPosition + blend * (linear - logPosition);
        logPosition *= ratio;
        Band& b = bands_[j];
        b.attack = attack;
        b.release = release;
        const float angle = std::min(theta * formant, 6.0f);
        const float carrier = 1.0f - std::cos(theta);
        const float modulator = 1.0f - std::cos(angle);
        moved = moved || (j < kept && (carrier != carrierU_[j] || modulator != modulatorU_[j]));
        carrierU_[j] = carrier;
        modulatorU_[j] = modulator;
        modulatorAngle_[j] = angle;
        // A carrier band moved further than a small step holds what it rang
        // with at its old place, which would ring on at the new one (at
        // Resonance's top far over both settings): it starts from rest, with
        // its modulator band; so does every band reshaped.
        if (j < kept && !settleBands_ &&
            (reshaped || theta > carrierAngle_[j] * kRestartRatio || theta * kRestartRatio < carrierAngle_[j])) {
            b.bp1c = b.lp1c = b.bp2c = b.lp2c = 0.0f;
            b.bp1m = b.lp1m = b.bp2m = b.lp2m = 0.0f;
            b.fresh = true;
            restart = true;
        }
        carrierAngle_[j] = theta;
        // A kept band that moves keeps its envelope no higher than the one
        // the bands before measured at its new place (interpolated between
        // their places on a log scale; within a small step beyond them the
        // nearest, further out nothing, since none measured there): a
        // carrier band moved onto a partial must not ring at the envelope
        // of a modulator band that sat on another. Where the new place
        // measures more, the envelope rises at the attack.
        if (j < kept && angle != angleBefore[j] && !settleBands_) {
            b.envelope = std::min(b.envelope, envelopeAt(angle, angleBefore, envelopeBefore, before));
            // Moved further than a small step (a drag moves a little per
            // block), the modulator band starts from rest: what it rang
            // with at its old place would ring on at the new one and be
            // taken for the modulator's level there. Its input rises as a
            // restarted band's does: struck at once (a Formant Shift moves
            // the modulator bands alone), the narrow bands rang far over
            // their level and the attack caught it (4.28 against held 1.07
            // and 0.176, Release slow).
            if (angle > angleBefore[j] * kRestartRatio || angle * kRestartRatio < angleBefore[j]) {
                b.bp1m = b.lp1m = b.bp2m = b.lp2m = 0.0f;
                b.freshModulator = true;
                restart = true;
            }
        }
        if (j < kept && (reshaped || (frozen && slowed))) b.envelope = 0.0f;
    }
    // The restarted bands' inputs then rise smoothly, so that their onset
    // does not ring either; the others run on as they were (their inputs
    // stepped down would ring, at a held envelope for good).
    if (restart) bankFadeDone_ = 0;
    qTarget_ = q;
    normalisationTarget_ = normalisation;
    // A rising damping and a falling band gain are taken at once; after
    // prepare, after a reshape (the bands start from rest) and in the frame
    // method (the bands silent), everything is.
    const bool atOnce = settleBands_ || reshaped || frameMethod_.load(std::memory_order_relaxed);
    settleBands_ = false;
    if (atOnce || q >= qNow_) qNow_ = q;
    if (atOnce || normalisation <= normalisation_) normalisation_ = normalisation;
    if (qNow_ != q || normalisation_ != normalisation) {
        const int32_t steps = glideSteps_;
        if (moved) moveAge_ = 0;
        waitLeft_ = steps - moveAge_;
        rampLeft_ = steps;
        qStep_ = (q - qNow_) / static_cast<float>(steps);
        normalisationStep_ = (normalisation - normalisation_) / static_cast<float>(steps);
    } else {
        waitLeft_ = rampLeft_ = 0;
        if (moved) moveAge_ = 0;
    }
    setBandCoefficients();
}

float VocoderEngine::envelopeAt(float angle, const float* angles, const float* envelopes, int32_t count) {
    if (count <= 0) return 0.0f;
    // Beyond the places measured: the highest band's level says nothing of
    // an octave above it (moved there with Release at its top, a band on a
    // partial rang at it for good, 16.8 against held 4.4 and 5.6).
    if (angle * kRestartRatio < angles[0] || angle > angles[count - 1] * kRestartRatio) return 0.0f;
    if (!(angle > angles[0])) return envelopes[0];
    for (int32_t k = 1; k < count; ++k) {
        if (angle > angles[k]) continue;
        const float span = std::log(angles[k] / angles[k - 1]);
        const float t = span > 0.0f ? std::log(angle / angles[k - 1]) / span : 1.0f;
        return envelopes[k - 1] + (envelopes[k] - envelopes[k - 1]) * std::clamp(t, 0.0f, 1.0f);
    }
    return envelopes[count - 1];
}

void VocoderEngine::setBandCoefficients() {
    const float q = qNow_;
    auto coefficient = [q](float u) {  // u = 1 - cos(angle)
        const float a = 0.5f * q * u;
        return std::sqrt(a * a + 2.0f * u) - a;
    };
    for (int32_t j = 0; j < activeBands_; ++j) {
        Band& b = bands_[j];
        b.q = q;
        b.f1c = coefficient(carrierU_[j]);
        b.f2c = 0.95f * b.f1c;
        b.f1m = coefficient(modulatorU_[j]);
        b.f2m = 0.95f * b.f1m;
    }
}

// One control step of a falling damping or a rising band gain.
void VocoderEngine::rampBands() {
    if (waitLeft_ > 0) {
        --waitLeft_;
        return;
    }
    const bool last = --rampLeft_ == 0;
    qNow_ = last ? qTarget_ : std::max(qNow_ + qStep_, qTarget_);
    normalisation_ = last ? normalisationTarget_ : std::min(normalisation_ + normalisationStep_, normalisationTarget_);
    setBandCoefficients();
}

float VocoderEngine::bankStep(float mLow, float cLow) {
    float ms = mLow + previousModulator_ + bankOffset_;
    float cs = cLow + previousCarrier_;
    float fade = 1.0f;
    if (bankFadeDone_ < bankFadeLength_) {
        const float u = static_cast<float>(++bankFadeDone_) / static_cast<float>(bankFadeLength_);
        fade = u * u * (3.0f - 2.0f * u);
        if (bankFadeDone_ == bankFadeLength_)
            for (int32_t j = 0; j < activeBands_; ++j) bands_[j].fresh = bands_[j].freshModulator = false;
    }
    const float msFresh = ms * fade, csFresh = cs * fade;
    previousModulator_ = mLow;
    previousCarrier_ = cLow;
    bankOffset_ = -bankOffset_;
    if (moveAge_ < glideSteps_) ++moveAge_;
    if (rampLeft_ > 0) rampBands();
    float acc = 1e-8f;
    for (int32_t j = 0; j < activeBands_; ++j) {
        Band& b = bands_[j];
        const float cIn = b.fresh ? csFresh : cs, mIn = b.fresh || b.freshModulator ? msFresh : ms;
        b.bp1c += b.f1c * (cIn - b.q * b.bp1c - b.lp1c);
        b.lp1c += b.f1c * b.bp1c;
        b.bp1m += b.f1m * (mIn - b.q * b.bp1m - b.lp1m);
        b.lp1m += b.f1m * b.bp1m;
        const float a = std::fabs(b.bp2m);
        b.envelope += (a - b.envelope) * (a > b.envelope ? b.attack : b.release);
        b.bp2c += b.f2c * (b.q * (b.bp1c - b.bp2c) - b.lp2c);
        b.lp2c += b.f2c * b.bp2c;
        b.bp2m += b.f2m * (b.q * (b.bp1m - b.bp2m) - b.lp2m);
        b.lp2m += b.f2m * b.bp2m;
        acc = b.bp2c * b.envelope - acc;
    }
    return acc * levelNow_[kVocMix] * normalisation_;
}

void VocoderEngine::frameStep(float mLow, float cLow) {
    const float w = window_[indexA_];
    const float part1 = w * carrierA_[indexA_];
    carrierA_[indexA_] = cLow;
    modulatorA_[indexA_] = w * mLow;
    filledA_ = std::min(filledA_ + 1, kFrame);
    if (++indexA_ >= kFrame) {
        completeFrame(modulatorA_, carrierA_, filledA_);
        indexA_ = 0;
    }
    const float part2 = (1.0f - w) * carrierB_[indexB_];
    carrierB_[indexB_] = cLow;
    modulatorB_[indexB_] = (1.0f - w) * mLow;
    filledB_ = std::min(filledB_ + 1, kFrame);
    if (++indexB_ >= kFrame) {
        completeFrame(modulatorB_, carrierB_, filledB_);
        indexB_ = 0;
    }
    held_ = part1 + part2;
}

// A frame filled only in part since the method started (after prepare or a
// Mode switch) plays silence: its carrier starts abruptly within the frame,
// where the window is high, and the lattice's onset there would be heard
// far over the steady level. The first whole frame then fades in.
void VocoderEngine::completeFrame(const float* modulator, float* carrier, int32_t filled) {
    if (filled >= kFrame) vocodeFrame(modulator, carrier);
    else std::fill(carrier, carrier + kFrame, 0.0f);
}

void VocoderEngine::vocodeFrame(const float* modulator, float* carrier) {
    float s = levelNow_[kVocMix] * 28.0f;
    const float a = formantNow_;
    const float* y = modulator;
    int32_t n = kFrame;
    if (a < 0.999f || a > 1.001f) {
        // Formant shift: the modulator frame read at the step 1/a.
        const float step = 1.0f / a;
        float phase = 0.0f;
        int32_t j = 0;
        n = 0;
        while (j < kFrame - 1 && n < 2 * kFrame) {
            scratch_[n++] = modulator[j] + (modulator[j + 1] - modulator[j]) * phase;
            phase += step;
            if (phase > 1.0f) {
                phase -= 1.0f;
                ++j;
                if (phase > 1.0f) {
                    phase -= 1.0f;
                    ++j;
                }
            }
        }
        y = scratch_;
        s *= step;
    }
    float R[kPredictionOrder + 1];
    for (int32_t lag = 0; lag <= kPredictionOrder; ++lag) {
        float sum = 0.0f;
        for (int32_t k = 0; k + lag < n; ++k) sum += y[k] * y[k + lag];
        R[lag] = sum;
    }
    const float e = levinsonDurbin(reflection_, R);
    latticeGain_ = e * s;
    lattice_.clear();
    lattice_.processBlock(carrier);
}

void VocoderEngine::process(const float* in0, const float* in1, float* out0, float* out1, int32_t frames) {
    if (bandsDirty_.exchange(false, std::memory_order_acquire)) updateBands();
    const float right = modulatorRight_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    const bool frameMethod = frameMethod_.load(std::memory_order_relaxed);
    const int32_t method = frameMethod ? 0 : 1;
    if (frameMethod && !framesRunning_) filledA_ = filledB_ = 0;
    // Back from the frame method the bank starts from rest: the bands the
    // frame method has not yet cleared (one a block) are cleared now, so
    // that none rings on, or holds its envelope, from the time before.
    if (!frameMethod && framesRunning_) {
        for (int32_t j = 0; j < kMaxBands; ++j) clearBand(bands_[j]);
        bankFadeDone_ = 0;
    }
    framesRunning_ = frameMethod;
    const float levels[kLevels] = {modMix_.load(std::memory_order_relaxed), modHigh_.load(std::memory_order_relaxed),
                                   vocMix_.load(std::memory_order_relaxed), vocHigh_.load(std::memory_order_relaxed),
                                   carMix_.load(std::memory_order_relaxed)};
    // A falling gain counts as arrived within 2 % of its value or 0.1 % of
    // its row's top.
    static constexpr float kArrived[kLevels] = {0.004f, 0.04f, 0.0012f, 0.5f, 0.004f};
    const float attack = attack_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
    const float formant = formant_.load(std::memory_order_relaxed);
    // The high-band envelope steps once per sample with coefficients scaled
    // by the decimation factor.
    const float g = 1.0f / static_cast<float>(decimation_);
    if (bankOffsetPerBlock_) bankOffset_ = 1e-8f;
    int32_t frameClear = frameMethod ? 0 : frameClear_.load(std::memory_order_relaxed);
    const int32_t frameClearStart = frameClear;
    for (int32_t t = 0; t < frames; ++t) {
        if (frameClear > 0) {
            --frameClear;
            carrierA_[frameClear] = modulatorA_[frameClear] = carrierB_[frameClear] = modulatorB_[frameClear] = 0.0f;
        }
        bool falling = false;
        for (int32_t k = 0; k < kLevels; ++k) falling |= levelNow_[k] > levels[k] * 1.02f + kArrived[k];
        for (int32_t k = 0; k < kLevels; ++k) {
            const float d = levels[k] - levelNow_[k];
            if (d < 0.0f) levelNow_[k] += d * fallGlide_;
            else if (!falling) levelNow_[k] += d * gainGlide_;
        }
        // The modulator's high band moves to the method's own (they differ
        // by their pre-emphasis, the bank's the louder by far) once the
        // falling levels have arrived, within about 5 ms: at once, the
        // setting before's Modulator Hi was heard on the other.
        // So does the high band's envelope take the new attack and release:
        // at once, a faster attack raised it under the Vocoder Hi before.
        // With Release at its top, an attack made more than twice as slow
        // measures the envelope afresh from there, as the bands' do: the
        // peaks the fast one caught would be held under the new Vocoder Hi.
        // Cleared at the change instead, it rose again at the attack before
        // while the falling levels went on (170 against held 12.3 and 40.7).
        // So does the frame method take the new formant ratio: at once, a
        // frame made in the first milliseconds sounded the new formants at
        // the Vocoder Mix before for a whole frame (27.2 against held 3.57
        // and 2.0).
        if (!falling) {
            if (release <= 0.0f && attack * kReshapeRatio < highAttack_) highEnvelope_[0] = highEnvelope_[1] = 0.0f;
            highAttack_ = attack;
            highRelease_ = release;
            formantNow_ = formant;
            methodShare_ += (static_cast<float>(method) - methodShare_) * swapGlide_;
            if (std::fabs(static_cast<float>(method) - methodShare_) < 1e-6f) methodShare_ = static_cast<float>(method);
        }
        // A Modulator change swaps the two inputs within about 5 ms.
        rightShare_ += (right - rightShare_) * swapGlide_;
        if (std::fabs(right - rightShare_) < 1e-6f) rightShare_ = right;
        const float left = in0 ? in0[t] : 0.0f;
        const float other = in1 ? in1[t] : 0.0f;
        const float x = left + (other - left) * rightShare_;
        const float c = other + (left - other) * rightShare_;
        float onset = 1.0f;
        if (onsetDone_ < onsetLength_) {
            const float u = static_cast<float>(++onsetDone_) / static_cast<float>(onsetLength_);
            onset = u * u * (3.0f - 2.0f * u);
        }
        const float xf = x * onset;
        // The modulator's pre-emphasis and low-pass of both methods run,
        // so that a Mode switch finds the new method's settled.
        preState_[0] += ((xf - 0.000001f) - preState_[0]) * preEmphasis_[0];
        preState_[1] += ((xf - 0.000001f) - preState_[1]) * preEmphasis_[1];
        const float lows[2] = {processParallelAllpass(modulatorFilter_[0], xf - preState_[0]),
                               processParallelAllpass(modulatorFilter_[1], xf - preState_[1])};
        const float mLow = lows[method];
        const float cLow = processParallelAllpass(carrierFilter_, c * onset + 0.000001f);
        if (--counter_ <= 0) {
            counter_ = decimation_;
            if (frameMethod) frameStep(mLow, cLow);
            else held_ = bankStep(mLow, cLow);
        }
        const float highs[2] = {parallelAllpassHighBand(modulatorFilter_[0]) + 1e-8f,
                                parallelAllpassHighBand(modulatorFilter_[1]) + 1e-8f};
        const float mHigh = highs[0] + (highs[1] - highs[0]) * methodShare_;
        for (int32_t m = 0; m < 2; ++m) {
            const float level = std::fabs(highs[m]);
            float& e = highEnvelope_[m];
            e += (level - e) * (level > e ? highAttack_ : highRelease_) * g;
        }
        const float highEnvelope = highEnvelope_[0] + (highEnvelope_[1] - highEnvelope_[0]) * methodShare_;
        const float cHigh = parallelAllpassHighBand(carrierFilter_);
        const float y = mHigh * levelNow_[kModHigh] + x * levelNow_[kModMix] + processParallelAllpass(outputFilter_, held_) +
                        cHigh * highEnvelope * levelNow_[kVocHigh] + c * levelNow_[kCarMix];
        if (out0) out0[t] = y;
        if (out1) out1[t] = y;
    }
    if (frameClearStart > 0) {
        int32_t expected = frameClearStart;
        frameClear_.compare_exchange_strong(expected, frameClear, std::memory_order_relaxed);
    }
    if (frameMethod) {
        int32_t c = bandClear_.load(std::memory_order_relaxed);
        if (c > 0 && bandClear_.compare_exchange_strong(c, c - 1, std::memory_order_relaxed))
            clearBand(bands_[c - 1]);
    }
}

} // namespace Rux::Vy

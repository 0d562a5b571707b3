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
            const bool frame = v < 0.5f;
            frameMethod_.store(frame, std::memory_order_relaxed);
            const float e = (frame ? 9000.0f : 300.0f) * inverseRate_;
            preEmphasis_.store(((e * e - e) * 17.7f + 6.2831855f) * e, std::memory_order_relaxed);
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
        case 7: attack_.store(1.0f - std::exp(-std::exp(9.0f - 6.0f * v) * inverseRate_), std::memory_order_relaxed); break;
        case 8:
            release_.store(v >= 0.99f ? 0.0f : 1.0f - std::exp(-std::exp(6.0f - 6.0f * v) * inverseRate_),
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
    preState_ = held_ = previousModulator_ = previousCarrier_ = highEnvelope_ = 0.0f;
    bankOffset_ = 1e-8f;
    // One-pole glide of the output gains, 20 ms.
    gainGlide_ = 1.0f - std::exp(-1.0f / (0.02f * sampleRate_));
    modulatorFilter_.init();
    carrierFilter_.init();
    outputFilter_.init();
    modulatorFilter_.setCutoff(11500.0f * inverseRate_);
    std::fill(std::begin(carrierA_), std::end(carrierA_), 0.0f);
    std::fill(std::begin(modulatorA_), std::end(modulatorA_), 0.0f);
    std::fill(std::begin(carrierB_), std::end(carrierB_), 0.0f);
    std::fill(std::begin(modulatorB_), std::end(modulatorB_), 0.0f);
    // The lattice state is set up here, not in the first frame.
    lattice_.setup(reflection_, kPredictionOrder, &latticeGain_, 1);
    lattice_.clear();
    indexA_ = 0;
    indexB_ = kFrame / 2;
    for (int32_t i = 0; i < kFrame; ++i) window_[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i + 1) * 0.00871454272f);
}

void VocoderEngine::finishPrepare() {
    activeBands_ = 0;
    modMixNow_ = modMix_.load(std::memory_order_relaxed);
    modHighNow_ = modHigh_.load(std::memory_order_relaxed);
    vocMixNow_ = vocMix_.load(std::memory_order_relaxed);
    vocHighNow_ = vocHigh_.load(std::memory_order_relaxed);
    carMixNow_ = carMix_.load(std::memory_order_relaxed);
    bandClear_.store(0, std::memory_order_relaxed);
    frameClear_.store(0, std::memory_order_relaxed);
    bandsDirty_.store(true, std::memory_order_release);
}

void VocoderEngine::clearBand(Band& b) {
    b.bp1c = b.lp1c = b.bp2c = b.lp2c = 0.0f;
    b.bp1m = b.lp1m = b.bp2m = b.lp2m = 0.0f;
    b.envelope = 0.0f;
}

void VocoderEngine::updateBands() {
    const float highValue = highBandValue_.load(std::memory_order_relaxed);
    carrierFilter_.setCutoff((11000.0f + 7000.0f * highValue) * inverseRate_);
    outputFilter_.setCutoff((11000.0f + 7000.0f * highValue) * inverseRate_);
    const int32_t bands = std::clamp(requestedBands_.load(std::memory_order_relaxed), 4, kMaxBands);
    for (int32_t j = activeBands_; j < bands; ++j) clearBand(bands_[j]);
    activeBands_ = bands;
    const float resonance = 1.0f - resonanceValue_.load(std::memory_order_relaxed);
    normalisation_ = ((bandsValue_.load(std::memory_order_relaxed) + 0.5f) * resonance * resonance + 0.75f) * 28.0f /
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
    auto coefficient = [q](float theta) {
        const float t = std::cos(theta);
        const float a = 0.5f * q * (1.0f - t);
        return std::sqrt(a * a + 2.0f * (1.0f - t)) - a;
    };
    float logPosition = L;
    for (int32_t j = 0; j < bands; ++j) {
        const float linear = L + static_cast<float>(j) * (H - L) * h;
        const float theta = logPosition + blend * (linear - logPosition);
        logPosition *= ratio;
        Band& b = bands_[j];
        b.q = q;
        b.attack = attack;
        b.release = release;
        b.f1c = coefficient(theta);
        b.f2c = 0.95f * b.f1c;
        b.f1m = coefficient(std::min(theta * formant, 6.0f));
        b.f2m = 0.95f * b.f1m;
    }
}

float VocoderEngine::bankStep(float mLow, float cLow) {
    const float ms = mLow + previousModulator_ + bankOffset_;
    const float cs = cLow + previousCarrier_;
    previousModulator_ = mLow;
    previousCarrier_ = cLow;
    bankOffset_ = -bankOffset_;
    float acc = 1e-8f;
    for (int32_t j = 0; j < activeBands_; ++j) {
        Band& b = bands_[j];
        b.bp1c += b.f1c * (cs - b.q * b.bp1c - b.lp1c);
        b.lp1c += b.f1c * b.bp1c;
        b.bp1m += b.f1m * (ms - b.q * b.bp1m - b.lp1m);
        b.lp1m += b.f1m * b.bp1m;
        const float a = std::fabs(b.bp2m);
        b.envelope += (a - b.envelope) * (a > b.envelope ? b.attack : b.release);
        b.bp2c += b.f2c * (b.q * (b.bp1c - b.bp2c) - b.lp2c);
        b.lp2c += b.f2c * b.bp2c;
        b.bp2m += b.f2m * (b.q * (b.bp1m - b.bp2m) - b.lp2m);
        b.lp2m += b.f2m * b.bp2m;
        acc = b.bp2c * b.envelope - acc;
    }
    return acc * vocMixNow_ * normalisation_;
}

void VocoderEngine::frameStep(float mLow, float cLow) {
    const float w = window_[indexA_];
    const float part1 = w * carrierA_[indexA_];
    carrierA_[indexA_] = cLow;
    modulatorA_[indexA_] = w * mLow;
    if (++indexA_ >= kFrame) {
        vocodeFrame(modulatorA_, carrierA_);
        indexA_ = 0;
    }
    const float part2 = (1.0f - w) * carrierB_[indexB_];
    carrierB_[indexB_] = cLow;
    modulatorB_[indexB_] = (1.0f - w) * mLow;
    if (++indexB_ >= kFrame) {
        vocodeFrame(modulatorB_, carrierB_);
        indexB_ = 0;
    }
    held_ = part1 + part2;
}

void VocoderEngine::vocodeFrame(const float* modulator, float* carrier) {
    float s = vocMixNow_ * 28.0f;
    const float a = formant_.load(std::memory_order_relaxed);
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
    const bool right = modulatorRight_.load(std::memory_order_relaxed);
    const float* modulatorIn = right ? in1 : in0;
    const float* carrierIn = right ? in0 : in1;
    const bool frameMethod = frameMethod_.load(std::memory_order_relaxed);
    const float pre = preEmphasis_.load(std::memory_order_relaxed);
    const float modMix = modMix_.load(std::memory_order_relaxed);
    const float modHigh = modHigh_.load(std::memory_order_relaxed);
    const float vocHigh = vocHigh_.load(std::memory_order_relaxed);
    const float carMix = carMix_.load(std::memory_order_relaxed);
    const float vocMix = vocMix_.load(std::memory_order_relaxed);
    const float attack = attack_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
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
        modMixNow_ += (modMix - modMixNow_) * gainGlide_;
        modHighNow_ += (modHigh - modHighNow_) * gainGlide_;
        vocMixNow_ += (vocMix - vocMixNow_) * gainGlide_;
        vocHighNow_ += (vocHigh - vocHighNow_) * gainGlide_;
        carMixNow_ += (carMix - carMixNow_) * gainGlide_;
        const float x = modulatorIn ? modulatorIn[t] : 0.0f;
        const float c = carrierIn ? carrierIn[t] : 0.0f;
        preState_ += ((x - 0.000001f) - preState_) * pre;
        const float mLow = processParallelAllpass(modulatorFilter_, x - preState_);
        const float cLow = processParallelAllpass(carrierFilter_, c + 0.000001f);
        if (--counter_ <= 0) {
            counter_ = decimation_;
            if (frameMethod) frameStep(mLow, cLow);
            else held_ = bankStep(mLow, cLow);
        }
        const float mHigh = parallelAllpassHighBand(modulatorFilter_) + 1e-8f;
        const float level = std::fabs(mHigh);
        highEnvelope_ += (level - highEnvelope_) * (level > highEnvelope_ ? attack : release) * g;
        const float cHigh = parallelAllpassHighBand(carrierFilter_);
        const float y = mHigh * modHighNow_ + x * modMixNow_ + processParallelAllpass(outputFilter_, held_) +
                        cHigh * highEnvelope_ * vocHighNow_ + c * carMixNow_;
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

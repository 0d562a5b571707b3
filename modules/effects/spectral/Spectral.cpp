/*
 * Turns each framer's spectrum into a shaped one, and wraps two framers in a stereo module.
 * setParameter maps each unit value to a plain quantity and stores it in atomics on both framers;
 * processSpectrum reads them once per frame on the audio thread. prepare sizes the block buffers
 * and the dry delay, restarts the framers and replays the parameters, reading the tempo first so
 * that a synced Rate is computed with it. process feeds each piece of the block to both framers
 * and adds the dry signal, delayed by the framer size.
 */
#include "modules/effects/spectral/Spectral.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterType.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp kSpectralFrequency(nullptr, "Hz", 20.0f, 20000.0f);
const zpParameterTypeFloat kSpectralLevel("%.1f", "dB", -100.0f, 0.0f);
const zpParameterTypeExp kSpectralSeconds(nullptr, "s", 0.01f, 10.0f);
const zpParameterTypeString kSpectralNoteLength("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
const zpParameterTypeFloat kSpectralGain("%.1f", "dB", -24.0f, 24.0f);
// Length of each Note Length choice in quarter notes, in the order of the string above: Bar is 4
// and 1/4 is 1; each triplet is two thirds of its straight value, e.g. 1/4T is 0.6666667.
constexpr float kSpectralNoteQuarters[11] = {4.0f,      2.0f,  1.3333333f, 1.0f,       0.6666667f, 0.5f,
                                             0.3333333f, 0.25f, 0.1666667f, 0.125f, 0.0833333f};

const zpParameterTypePercent& kSpectralPercent = zpTypes::Effects::percent;
const zpParameterTypeOnOff& kSpectralOnOff = zpTypes::Effects::onOff;

// Fifteen rows in parameter order. The fourth column is the default unit value, so Max Freq and
// Max Level start at their tops, Mix at full and Gain at 0.5, which case 14 maps to unity.
const ParameterInfo kSpectralTable[] = {
    {0, "MinFreq", 0, 0.0f, "Min Freq", &kSpectralFrequency, "", 0, nullptr},
    {1, "MaxFreq", 0, 1.0f, "Max Freq", &kSpectralFrequency, "", 0, nullptr},
    {2, "MinLev", 0, 0.0f, "Min Level", &kSpectralLevel, "", 0, nullptr},
    {3, "MaxLev", 0, 1.0f, "Max Level", &kSpectralLevel, "", 0, nullptr},
    {4, "Attack", 0, 0.0f, "Attack", &kSpectralSeconds, "", 0, nullptr},
    {5, "Release", 0, 0.0f, "Release", &kSpectralSeconds, "", 0, nullptr},
    {6, "Dissolve", 0, 0.0f, "Dissolve", &kSpectralPercent, "", 0, nullptr},
    {7, "Sync", 0, 0.0f, "Sync", &kSpectralOnOff, "", 0, nullptr},
    {8, "Rate", 0, 0.0f, "Rate", &kSpectralSeconds, "", 0, nullptr},
    {9, "Stereo", 0, 0.0f, "Stereo", &kSpectralPercent, "", 0, nullptr},
    {10, "StereoLP", 0, 0.0f, "Stereo LowPass", &kSpectralFrequency, "", 0, nullptr},
    {11, "Harm", 0, 0.0f, "Harmonize", &kSpectralPercent, "", 0, nullptr},
    {12, "HarmOn", 0, 0.0f, "HarmonizeOn", &kSpectralOnOff, "", 0, nullptr},
    {13, "Mix", 0, 1.0f, "Mix", &kSpectralPercent, "", 0, nullptr},
    {14, "Gain", 0, 0.5f, "Gain", &kSpectralGain, "", 0, nullptr},
};

// Maps a unit value to a power threshold on an exponential scale: 1 gives 1 and 0.5 gives
// exp(-11.5), about 1e-5. Anything under 0.01 gives 0, so a Min Level there gates nothing.
float spectralLevel(float v) { return v >= 0.01f ? std::exp((v - 1.0f) * 23.0f) : 0.0f; }

// Turns a unit frequency value into the doubled bin index that processSpectrum compares with i =
// 2k. At 44.1 kHz, 0 gives 20 * 4096 / 44100 + 0.5 ≈ 2.36, truncated to 2; 1 multiplies by
// exp(6.9077554) ≈ 1000, giving about 1858. Results at or above 4096 are capped there.
int32_t spectralFloatIndex(float v, float inverseRate) {
    const float index = 20.0f * std::exp(6.9077554f * v) * 4096.0f * inverseRate + 0.5f;
    return index < 4096.0f ? static_cast<int32_t>(index) : 4096;
}

} // namespace

// Called from prepare with the new inverse rate. Power and gain go back to unity, and fresh_ makes
// the next frame take its target gains at once.
void SpectralOverlapFFT::restart(float inverseRate) {
    std::fill(std::begin(power_), std::end(power_), 1.0f);
    std::fill(std::begin(gain_), std::end(gain_), 1.0f);
    // No bin stays dissolved by a mask drawn before.
    std::fill(std::begin(mask_), std::end(mask_), uint8_t{0});
    accumulator = 0.0f;
    inverseRate_ = inverseRate;
    fresh_ = true;
}

void SpectralOverlapFFT::processSpectrum(float* frame, int32_t n) {
    // Frames of any other length pass through untouched.
    if (n != kSize) return;
    // Power of each bin, from the interleaved real and imaginary parts; power_ holds it for this
    // frame only.
    for (int32_t k = 0; k < kBins; ++k) {
        const float re = frame[2 * k];
        const float im = frame[2 * k + 1];
        power_[k] = re * re + im * im;
    }
    // rate is added once per frame, and the mask is redrawn each time the sum passes 1. With rate
    // 1 the first frame only reaches 1, so the mask is redrawn on every frame from the second on;
    // with 0.5 it is redrawn every other frame.
    accumulator += rate.load(std::memory_order_relaxed);
    if (accumulator > 1.0f) {
        accumulator -= 1.0f;
        const float d = dissolve.load(std::memory_order_relaxed);
        // Only even entries of mask_ are drawn, matching i = 2k below. A bin is dissolved when its
        // draw, scaled to 0..1, falls below the Dissolve amount, so d = 0 dissolves none.
        for (int32_t i = 0; i < kSize; i += 2) {
            const int r = draw ? draw(drawContext) : 0;
            mask_[i] = static_cast<float>(r) / 32767.0f < d ? 1 : 0;
        }
    }
    const int32_t s = bandStart.load(std::memory_order_relaxed);
    const int32_t e = bandEnd.load(std::memory_order_relaxed);
    const float lo = minLevel.load(std::memory_order_relaxed);
    const float hi = maxLevel.load(std::memory_order_relaxed);
    const float up = attack.load(std::memory_order_relaxed);
    const float down = release.load(std::memory_order_relaxed);
    const bool harmonize = harmonizeOn.load(std::memory_order_relaxed);
    const float tol = tolerance.load(std::memory_order_relaxed);
    const float fundamentalHz = fundamental.load(std::memory_order_relaxed);
    const float rateHz = 1.0f / inverseRate_;
    for (int32_t k = 0; k < kBins; ++k) {
        const int32_t i = 2 * k;
        // With s <= e a bin must lie in [s, e]. With s above e the test wraps and keeps the bins
        // outside the gap, e.g. s = 1000 and e = 200 keep i <= 200 and i >= 1000.
        const bool passes = s <= e ? (s <= i && i <= e) : (i <= e || i >= s);
        // Every bin's gain follows its level, inside the band or not, so a
        // band moved over a bin brings it in at the gain its level gives
        // (not at one held from long before); the first frame after a
        // restart starts from its targets instead of from unity.
        float target = 1.0f;
        // Below Min Level the target is near silence. Above Max Level it is hi / power, e.g. hi
        // 0.01 and power 0.04 give 0.25. A dissolved bin is silenced whatever its level.
        if (power_[k] < lo) target = 1e-8f;
        else if (power_[k] > hi) target = hi / power_[k];
        if (mask_[i]) target = 1e-8f;
        // Rising gains move by the attack coefficient and falling ones by the release coefficient;
        // a coefficient of 1 (setting 0) jumps straight to the target.
        if (fresh_) gain_[k] = target;
        else gain_[k] += (target - gain_[k]) * (target > gain_[k] ? up : down);
        // Bins outside the band are zeroed outright, not smoothed. Inside the band, frameGain
        // scales the smoothed gain.
        float g = passes ? gain_[k] * frameGain : 0.0f;
        if (harmonize) {
            // f is bin k's frequency, k * rate / 2048. Below the fundamental, d counts octaves
            // down; it is infinite at bin 0, so that bin is always cut. Above the fundamental, d
            // is the distance to the nearest whole multiple: 330 Hz over 220 Hz gives ratio 1.5
            // and d 0.5, while 440 Hz gives 0.
            const float f = static_cast<float>(i) * rateHz / 4096.0f;
            float d = 0.0f;
            if (f < fundamentalHz) {
                d = f > 0.0f ? std::log2(fundamentalHz / f) : INFINITY;
            } else if (f > fundamentalHz) {
                const float ratio = f / fundamentalHz;
                d = ratio - std::floor(ratio);
                if (d > 0.5f) d = 1.0f - d;
            }
            if (d > tol) g = 0.0f;
        }
        // The same gain goes to bin k and to its partner kSize - 1 - k, so looping over the first
        // half shapes the whole frame.
        const int32_t partner = kSize - 1 - k;
        frame[2 * k] *= g;
        frame[2 * k + 1] *= g;
        frame[2 * partner] *= g;
        frame[2 * partner + 1] *= g;
    }
    // Cleared only after a full frame, so an early return on a wrong length leaves the next frame
    // still fresh.
    fresh_ = false;
}

// The left and right framers are heap objects. The phase tables live in the module, and each
// framer reads its own table through a pointer.
Spectral::Spectral(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : EffectModule(parent, streamInfo),
      left_(std::make_unique<SpectralOverlapFFT>()),
      right_(std::make_unique<SpectralOverlapFFT>()) {
    bindParameterTable(kSpectralTable, 15, 15);
    // A fixed-seed 16-bit linear congruential sequence alternates between the two tables, so every
    // instance builds the same pair while left and right differ. A state of 0 maps to about
    // -3.1416 and 65535 to about +3.1416.
    uint16_t state = 1234;
    for (int32_t i = 0; i < OverlapFFT::kSize; ++i) {
        for (float* table : {phasesLeft_, phasesRight_}) {
            state = static_cast<uint16_t>(state * 13709u + 13849u);
            table[i] = static_cast<float>(state) * 9.58752644e-5f - 3.14159274f;
        }
    }
    left_->phaseTable = phasesLeft_;
    right_->phaseTable = phasesRight_;
    for (SpectralOverlapFFT* f : {left_.get(), right_.get()}) {
        // Both framers draw from the module's single random source, through the static trampoline
        // with this as context.
        f->draw = &Spectral::drawRandom;
        f->drawContext = this;
    }
}

void Spectral::setParameter(int32_t index, float value) {
    // Out-of-range indices are ignored before the base class stores anything.
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, value);
    const float v = effectUnitValue(value);
    SpectralOverlapFFT* both[2] = {left_.get(), right_.get()};
    auto each = [&](auto&& fn) {
        for (SpectralOverlapFFT* f : both) fn(*f);
    };
    switch (index) {
        case 0: each([&](SpectralOverlapFFT& f) { f.bandStart.store(spectralFloatIndex(v, inverseSampleRate)); }); break;
        case 1: each([&](SpectralOverlapFFT& f) { f.bandEnd.store(spectralFloatIndex(v, inverseSampleRate)); }); break;
        case 2: each([&](SpectralOverlapFFT& f) { f.minLevel.store(spectralLevel(v)); }); break;
        case 3: each([&](SpectralOverlapFFT& f) { f.maxLevel.store(spectralLevel(v)); }); break;
        // Attack and Release become per-frame smoothing coefficients, exp(-4.6 v): 0 gives 1
        // (instant) and 1 gives about 0.01.
        case 4: each([&](SpectralOverlapFFT& f) { f.attack.store(std::exp(-4.6f * v)); }); break;
        case 5: each([&](SpectralOverlapFFT& f) { f.release.store(std::exp(-4.6f * v)); }); break;
        // Dissolve becomes a draw probability: 0.5 gives 1 - exp(-3.45) ≈ 0.968 and 1 gives about
        // 0.999; below 0.01 no bin is dissolved.
        case 6: each([&](SpectralOverlapFFT& f) { f.dissolve.store(v >= 0.01f ? 1.0f - std::exp(-6.9f * v) : 0.0f); }); break;
        case 7: {
            const bool on = v >= 0.5f;
            // Compared with the left framer's stored state, so a repeated Sync value leaves the
            // Rate row alone. On a real change the row type is swapped and the stored Rate value
            // is replayed, so that it is read under its new meaning.
            const bool changed = on != left_->sync;
            sync_.store(on, std::memory_order_relaxed);
            each([&](SpectralOverlapFFT& f) { f.sync = on; });
            if (changed) {
                setRowType(8, on ? static_cast<const zpParameterType*>(&kSpectralNoteLength) : &kSpectralSeconds);
                setParameter(8, getParameter(8));
            }
            break;
        }
        case 8: {
            float rate;
            if (sync_.load(std::memory_order_relaxed)) {
                // When synced, the unit value picks one of eleven note lengths by rounding 10 v,
                // e.g. 0.3 → 3.5 → 3 → one quarter note. The length is kept for process, which
                // uses it to place the accumulator. When free, rate is exp(-6.76 v): 1 at 0 and
                // about 0.00116 at 1.
                const int32_t step = std::min(static_cast<int32_t>(10.0f * v + 0.5f), 10);
                const float length = kSpectralNoteQuarters[std::max(step, 0)];
                noteLength_.store(length, std::memory_order_relaxed);
                rate = quarterNotesPerSample_ * 682.0f / length;
            } else {
                rate = std::exp(-6.76f * v);
            }
            each([&](SpectralOverlapFFT& f) { f.rate.store(rate); });
            break;
        }
        case 9: each([&](SpectralOverlapFFT& f) { f.phaseScale.store(v); }); break;
        case 10: each([&](SpectralOverlapFFT& f) { f.phaseStartIndex.store(spectralFloatIndex(v, inverseSampleRate)); }); break;
        // Harmonize sets the tolerance on d: 1 gives 0.01 and 0.5 gives 0.2575. Below 0.01 the
        // tolerance is 1000, so only bin 0 is cut.
        case 11: each([&](SpectralOverlapFFT& f) { f.tolerance.store(v >= 0.01f ? (1.0f - v) * (1.0f - v) * 0.99f + 0.01f : 1000.0f); }); break;
        case 12: each([&](SpectralOverlapFFT& f) { f.harmonizeOn.store(v > 0.5f); }); break;
        // Mix follows a square law, v * v.
        case 13: mix_.setTarget(v * v); break;
        // Gain is 0.0625 at 0, unity at 0.5 and 16 at 1, with a square law on each side.
        case 14: gain_.setTarget(v >= 0.5f ? (v - 0.5f) * (v - 0.5f) * 60.0f + 1.0f : v * v * 3.9375f + 0.0625f); break;
        default: break;
    }
}

bool Spectral::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    left_->init();
    right_->init();
    // The per-piece scratch buffers are sized to the prepared block size and zeroed.
    const auto block = static_cast<size_t>(preparedBlockSize_);
    for (std::vector<float>* v : {&inLeft_, &inRight_, &leftOut0_, &leftOut1_, &rightOut0_, &rightOut1_})
        v->assign(block, 0.0f);
    position_ = 0;
    // The dry delay holds kSize samples and starts silent, with position_ back at its start.
    dryLeft_.assign(OverlapFFT::kSize, 0.0f);
    dryRight_.assign(OverlapFFT::kSize, 0.0f);
    // restart runs before the replay, so the replayed rows go into framers that are already reset.
    left_->restart(inverseSampleRate);
    right_->restart(inverseSampleRate);
    // The synced Rate replayed below reads the stream's tempo.
    if (streamInfo) quarterNotesPerSample_ = static_cast<float>(streamInfo->getBeatsPerSample());
    replayParameters();
    // Snapping after the replay starts Mix at its replayed target instead of gliding from the
    // previous value.
    mix_.snap();
    return true;
}

const void* Spectral::getData(int32_t id, int32_t* size) {
    // The latency is the framer size, returned as a 4-byte integer. Other ids report size 0 and no
    // data.
    if (id == kDataLatency) {
        latency_ = OverlapFFT::kSize;
        if (size) *size = 4;
        return &latency_;
    }
    if (size) *size = 0;
    return nullptr;
}

bool Spectral::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    // Only a status nibble of 0x90 or 0x10 with a nonzero velocity sets the fundamental. Note 69
    // gives 27.5 * 2^(48/12) = 440 Hz and note 21 gives 27.5 Hz. Both framers take the value; any
    // other message returns false.
    const uint8_t status = message[0] & 0xF0;
    if ((status == 0x90 || status == 0x10) && message[2] > 0) {
        const auto f = static_cast<float>(27.5 * std::pow(1.0594630943592953, static_cast<double>(message[1] & 0x7F) - 21.0));
        left_->fundamental.store(f, std::memory_order_relaxed);
        right_->fundamental.store(f, std::memory_order_relaxed);
        return true;
    }
    return false;
}

int32_t Spectral::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    // A block with no flags, or one the silence gate takes, returns at once.
    if (!args.flags) return 0;
    if (silenceGate(args.flags, args.numFrames)) return 0;
    // When synced, the left framer's accumulator is set before the block to the song position's
    // fraction through one note length, e.g. position 5.5 with length 4 gives 0.375.
    if (sync_.load(std::memory_order_relaxed) && streamInfo_) {
        const float length = noteLength_.load(std::memory_order_relaxed);
        const auto position = static_cast<float>(streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset());
        left_->accumulator = std::fmod(position, length) / length;
    }
    const float* inL = blockChannel(args.inputs, 0);
    const float* inR = blockChannel(args.inputs, 1);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    // forEachPiece hands out sub-ranges of the block, and each goes through processPiece with its
    // own offset into the channel buffers.
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(inL, inR, outL, outR, offset, frames); });
    return 0;
}

void Spectral::processPiece(const float* inL, const float* inR, float* outL, float* outR, int32_t offset,
                            int32_t frames) {
    // beginBlock reports whether Mix is still gliding, so next() runs per sample only in that
    // case.
    const bool mixing = mix_.beginBlock(smoothingStep);
    for (int32_t t = 0; t < frames; ++t) {
        // A missing input channel is fed as silence.
        inLeft_[static_cast<size_t>(t)] = inL ? inL[offset + t] : 0.0f;
        inRight_[static_cast<size_t>(t)] = inR ? inR[offset + t] : 0.0f;
    }
    // Mix and Gain are applied where the other rows are, on the way in: the
    // wet share by the spectral step to each frame it shapes (the frames'
    // overlap glides between two frames' gains), the dry share before the
    // dry delay. A change of setting then reaches the output as one, the
    // framer's latency later; applied at the output, a new Gain was heard
    // at once on the frames the setting before had shaped (where both
    // settings are silent, a blast).
    const float wetGain = 0.5f * gain_.getTarget() * mix_.getTarget();
    left_->frameGain = wetGain;
    right_->frameGain = wetGain;
    const float* leftIn[1] = {inLeft_.data()};
    const float* rightIn[1] = {inRight_.data()};
    float* leftOut[2] = {leftOut0_.data(), leftOut1_.data()};
    float* rightOut[2] = {rightOut0_.data(), rightOut1_.data()};
    // Each framer writes two outputs; only leftOut0_ and rightOut1_ reach the module's outputs
    // below.
    left_->process(leftIn, leftOut, frames);
    right_->process(rightIn, rightOut, frames);
    for (int32_t t = 0; t < frames; ++t) {
        if (mixing) mix_.next();
        const float dry = 1.0f - mix_.current;
        // The dry path lines up with the framer: 2048 samples behind.
        const float dryL = dryLeft_[static_cast<size_t>(position_)];
        const float dryR = dryRight_[static_cast<size_t>(position_)];
        // Each slot is read before it is overwritten, so a sample comes back kSize samples later.
        // The dry share is applied on the way in, with the Mix value current at that sample.
        dryLeft_[static_cast<size_t>(position_)] = dry * inLeft_[static_cast<size_t>(t)];
        dryRight_[static_cast<size_t>(position_)] = dry * inRight_[static_cast<size_t>(t)];
        if (outL) outL[offset + t] = dryL + leftOut0_[static_cast<size_t>(t)];
        if (outR) outR[offset + t] = dryR + rightOut1_[static_cast<size_t>(t)];
        // The mask wrap relies on kSize being a power of two.
        position_ = (position_ + 1) & (OverlapFFT::kSize - 1);
    }
}

// Builds the module through createModuleUnder, under the given parent.
zpDSP* createSpectral(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Spectral>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Runs the vocal doubler. setParameter turns normalised values into atomics, and for voice count
 * and spread it also raises layoutGeneration_. At the start of each piece, processPiece takes over
 * a changed layout through applySettings, starts any pending fade-outs and picks new pitch and
 * timing targets for each active voice. Then, per sample, it measures the input's pitch period,
 * writes the mono input into the circular history and mixes the lead with every voice rendered by
 * renderVoice. prepare must run first, because it sizes the history that processPiece checks for.
 */
#include "modules/effects/VocalDoubler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/blocks/CircularRead.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

constexpr int32_t kVoiceCounts[] = {1, 2, 4, 6, 8, 12, 16, 24, 32};
constexpr float kVoiceGains[] = {1.0f, 0.9f, 0.7f, 0.6f, 0.5f, 0.4f, 0.35f, 0.3f, 0.25f};
constexpr int32_t kLastListIndex = 8;
// The history holds about one second; the rate it is sized from is bounded.
constexpr int32_t kMinHistory = 64;
constexpr int32_t kMaxHistory = 1 << 20;
// Natural log of one semitone's frequency ratio (ln 2 / 12), so exp(cents / 100 * kSemitone) is a
// frequency ratio.
constexpr float kSemitone = 0.057762265f;

const zpParameterTypeFloat kPitchVari("+/- %.0f Cents", "", 0.0f, 250.0f);
const zpParameterTypeSquared kTimingVari("%.0f ms", "", 0.0f, 800.0f);
const zpParameterTypeString kVoiceNum("1|2|4|6|8|12|16|24|32");
const zpParameterTypedB kVolume("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

const ParameterInfo kVocalDoublerTable[] = {
    {0, "Pitch", 0, 0.15f, "Pitch Vari", &kPitchVari, "", 0, nullptr},
    {1, "PitchSpeed", 0, 0.75f, "Pitch Vari Speed", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "Delay", 0, 0.28f, "Timing Vari", &kTimingVari, "", 0, nullptr},
    {3, "Spread", 0, 0.7f, "Stereo Spread", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "VoiceNum", 0, 0.3f, "Voice Num", &kVoiceNum, "", 0, nullptr},
    {5, "LeadVol", 0, 0.7071f, "Lead Vol", &kVolume, "", 0, nullptr},
    {6, "DoubVol", 0, 0.7071f, "Doubler Vol", &kVolume, "", 0, nullptr},
};

// Rounds 8 v to the nearest list index and caps it at 8; zero, negatives and NaN give 0. The
// default 0.3 gives int(2.9) = 2, which is 4 voices.
int32_t listIndexOf(float v) {
    if (!(v > 0.0f)) return 0;
    return std::min(kLastListIndex, static_cast<int32_t>(8.0f * v + 0.5f));
}

} // namespace

VocalDoubler::VocalDoubler(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // The pattern up, down, down, up gives each pair (2p, 2p+1) one voice wandering up and one
    // wandering down.
    for (int32_t i = 0; i < kMaxVoices; ++i) {
        const int32_t m = i % 4;
        voices_[i].sharp = m == 0 || m == 3;
    }
    bindParameterTable(kVocalDoublerTable, 7, 7);
}

void VocalDoubler::setParameter(int32_t index, float v) {
    // Out-of-range indices are dropped before the base class stores anything.
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, v);
    switch (index) {
        case 0: {
            // Read-head speed offsets: at the default 0.15, the 37.5 cents give c = 0.0217, so
            // pitchUp is about +0.0219 and pitchDown about -0.0214 samples per sample.
            const float c = 250.0f * v / 100.0f * kSemitone;
            pitchUp_.store(std::exp(c) - 1.0f, std::memory_order_relaxed);
            pitchDown_.store(std::exp(-c) - 1.0f, std::memory_order_relaxed);
            break;
        }
        case 1:
            rangeFactor_.store(1.0f - v, std::memory_order_relaxed);
            // Speed 0 gives smoothing 0.1 and range factor 1; speed 1 gives 1 and 0, so new
            // targets are taken whole.
            pitchSmoothing_.store(1.0f - 0.9f * (1.0f - v), std::memory_order_relaxed);
            break;
        case 2:
            // Seconds: the default 0.28 gives 0.8 * 0.0784 = 0.063 s.
            timing_.store(800.0f * v * v * 0.001f, std::memory_order_relaxed);
            break;
        case 3:
            // The release increment publishes the relaxed store above to applySettings' acquire
            // load of the generation.
            spread_.store(1.0f - (1.0f - v) * (1.0f - v), std::memory_order_relaxed);
            layoutGeneration_.fetch_add(1, std::memory_order_release);
            break;
        case 4:
            listIndex_.store(listIndexOf(v), std::memory_order_relaxed);
            layoutGeneration_.fetch_add(1, std::memory_order_release);
            break;
        case 5:
            // 2 v squared, so the default 0.7071 gives a gain of 1.
            lead_.setTarget(2.0f * v * v);
            break;
        case 6:
            doubler_.setTarget(2.0f * v * v);
            break;
        default:
            break;
    }
}

void VocalDoubler::layoutVoiceGains(int32_t n, int32_t listIndex) {
    const float spread = spread_.load(std::memory_order_relaxed);
    // A single voice: the lead loses right level by spread and the voice loses left level by
    // spread, so the two lean apart.
    voiceGainFactor_ = 0.5f * spread + 1.0f;
    const float half = 0.5f * voiceGainFactor_;
    leadLeftTarget_ = 1.0f;
    if (n == 1) {
        leadRightTarget_ = 1.0f - spread;
        voices_[0].gainLeftTarget = (1.0f - spread) * half;
        voices_[0].gainRightTarget = half;
        return;
    }
    leadRightTarget_ = 1.0f;
    const int32_t pairs = n / 2;
    // Integer division: 1, 2, 4 and 6 pairs give steps 15, 7, 5 and 3, while 16 pairs give 0, so
    // every pair then gets the same h.
    const int32_t s = 15 / pairs;
    const float f = kVoiceGains[listIndex];
    const float spread3 = spread * spread * spread;
    for (int32_t p = 0; p < pairs; ++p) {
        // h is how much of one side a pair voice keeps. At spread 0.91, 16 * spread cubed is
        // 12.06, so pair 0 gets h = 0 (hard one-sided); at spread 0.2 it gets 0.872. Higher pairs
        // get larger h.
        const float h =
            std::max(0.0f, 1.0f - (1.0f - static_cast<float>(p * s) / 16.0f) * 16.0f * spread3);
        voices_[2 * p].gainLeftTarget = half * f * h;
        voices_[2 * p].gainRightTarget = half * f;
        voices_[2 * p + 1].gainLeftTarget = half * f;
        voices_[2 * p + 1].gainRightTarget = half * f * h;
    }
}

void VocalDoubler::changeVoiceCount(int32_t n) {
    // Compares against the count that will hold once any pending fade-out ends, so repeating a
    // pending request is a no-op.
    const int32_t settled = pendingCount_ >= 0 ? pendingCount_ : activeCount_;
    if (n == settled) return;
    if (n > activeCount_) {
        // More voices: the new ones fade in from silence through restart in updateVoice, and any
        // voices still fading out turn around. Any pending reduction is dropped.
        for (int32_t i = activeCount_; i < n; ++i) voices_[i].restart = true;
        for (int32_t i = 0; i < activeCount_; ++i)
            if (voices_[i].fadeStep < 0.0f) voices_[i].fadeStep = fadeStep_;
        activeCount_ = n;
        pendingCount_ = -1;
        fading_ = false;
        return;
    }
    // Fewer voices (or back to all of the sounding ones): voices that stay
    // and were fading out fade in again; the others fade out first.
    for (int32_t i = 0; i < n; ++i)
        if (voices_[i].fadeStep < 0.0f) voices_[i].fadeStep = fadeStep_;
    // Clearing fading_ makes processPiece start the fade-outs for the new pending count at its
    // next piece.
    pendingCount_ = n == activeCount_ ? -1 : n;
    fading_ = false;
}

void VocalDoubler::applySettings() {
    const uint32_t generation = layoutGeneration_.load(std::memory_order_acquire);
    // Nothing to do unless setParameter bumped the generation since the last layout.
    if (generation == appliedLayout_) return;
    appliedLayout_ = generation;
    const int32_t listIndex = listIndex_.load(std::memory_order_relaxed);
    const int32_t n = kVoiceCounts[listIndex];
    changeVoiceCount(n);
    layoutVoiceGains(n, listIndex);
}

void VocalDoubler::resetVoice(Voice& v) {
    const float timing = timing_.load(std::memory_order_relaxed);
    v.fadeStep = 0.0f;
    v.fade = 1.0f;
    v.delay = v.nextDelay = 0.0f;
    v.crossfadeStep = 0.0f;
    v.crossfadePhase = 1.0f;
    v.pitch = 0.0f;
    // Counters start at their periods, so the first updateVoice picks new targets at once. At 48
    // kHz the periods are 9600 and 19200 samples.
    v.timingPeriod = v.timingCounter = static_cast<int32_t>(0.2f * sampleRate);
    v.pitchPeriod = v.pitchCounter = static_cast<int32_t>(0.4f * sampleRate);
    v.restart = false;
    v.gainLeft = v.gainRight = 1.0f;
    v.pitchUp = pitchUp_.load(std::memory_order_relaxed);
    v.pitchDown = pitchDown_.load(std::memory_order_relaxed);
    v.timing = timing;
    v.pitchTarget = v.sharp ? v.pitchUp : v.pitchDown;
    v.delayTarget = timing * sampleRate;
    v.deviation = 0.0f;
}

bool VocalDoubler::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    fading_ = false;
    pendingCount_ = -1;
    const float fs = sampleRate;
    // Rate-derived state is rebuilt only when the rate changes; a non-finite rate sizes the
    // history as 64.
    if (fs != preparedRate_) {
        const float bounded = std::isfinite(fs) ? fs : 0.0f;
        lastIndex_ = static_cast<int32_t>(std::clamp(bounded, static_cast<float>(kMinHistory),
                                                     static_cast<float>(kMaxHistory)));
        // Two extra slots past lastIndex_ hold the guard copies written when the write index
        // wraps.
        history_.resize(lastIndex_ + 1, 2);
        replayParameters();
        detectorBand_ = detectorLow_ = 0.0f;
        period_ = 500.0f;
        sinceCrossing_ = 500.0f;
        // At 48 kHz: splices of 2784 samples, detector coefficient 0.0139, minimum period 96
        // samples and glide span 1919.
        spliceLength_ = std::max(0.058f * fs, 1.0f);
        fadeStep_ = 1.0f / spliceLength_;
        detectorCoeff_ = 665.0f / fs;
        minimumPeriod_ = 0.002f * fs;
        pitchGlideSpan_ = std::max(0.04f * fs - 1.0f, 1.0f);
    }
    setTailLength(static_cast<int32_t>(0.04f * fs));
    doubler_.snap();
    lead_.snap();
    preparedRate_ = fs;
    leadLeft_ = leadRight_ = 1.0f;
    // Clears the guard slots too, so nothing from an earlier stream is replayed.
    std::memset(history_.data, 0, sizeof(float) * static_cast<size_t>(history_.length + history_.extra));
    writeIndex_ = 0;
    for (Voice& v : voices_) resetVoice(v);
    // The voice count and layout of the current settings, without fades.
    appliedLayout_ = layoutGeneration_.load(std::memory_order_acquire);
    const int32_t listIndex = listIndex_.load(std::memory_order_relaxed);
    activeCount_ = kVoiceCounts[listIndex];
    layoutVoiceGains(activeCount_, listIndex);
    // The voices and the lead start at their places in the layout: from the
    // reset gains of 1 the voices would sound at up to 8 times their level
    // until their gains had glided down.
    for (Voice& v : voices_) {
        v.gainLeft = v.gainLeftTarget;
        v.gainRight = v.gainRightTarget;
    }
    leadLeft_ = leadLeftTarget_;
    leadRight_ = leadRightTarget_;
    // The count starts as if raised from one voice: the first sounds at once,
    // the others fade in from the current input while their wander spreads
    // them, rather than all sounding in phase on the newest input.
    for (int32_t i = 1; i < activeCount_; ++i) voices_[i].restart = true;
    return true;
}

void VocalDoubler::updateVoice(Voice& v, int32_t n) {
    v.pitchUp = pitchUp_.load(std::memory_order_relaxed);
    v.pitchDown = pitchDown_.load(std::memory_order_relaxed);
    v.timing = timing_.load(std::memory_order_relaxed);
    // A restarted voice reads the newest input with no splice running, and fades in over one
    // splice length.
    if (v.restart) {
        v.delay = v.nextDelay = 0.0f;
        v.crossfadeStep = 0.0f;
        v.crossfadePhase = 1.0f;
        v.pitchTarget = v.sharp ? v.pitchUp : v.pitchDown;
        v.timingCounter = v.timingPeriod;
        v.pitchCounter = v.pitchPeriod;
        v.delayTarget = sampleRate * v.timing;
        v.fade = 0.0f;
        v.fadeStep = fadeStep_;
        v.restart = false;
    }
    v.pitchCounter += n;
    if (v.pitchCounter > v.pitchPeriod) {
        v.pitchCounter -= v.pitchPeriod;
        const float range = v.sharp ? v.pitchUp : v.pitchDown;
        // With no range set, the target goes straight to 0; otherwise it moves toward a new random
        // point by the smoothing share.
        if (range == 0.0f) {
            v.pitchTarget = 0.0f;
        } else {
            const float u = nextRandomUnit();
            v.pitchTarget += (u * (blockRangeFactor_ + 1.0f) * range - v.pitchTarget) * blockSmoothing_;
        }
    }
    // The first nonzero target is taken at once rather than glided to from 0.
    if (v.pitch == 0.0f && v.pitchTarget != 0.0f) {
        v.pitch = v.pitchTarget;
    } else {
        // At most the whole distance in one block, so long blocks cannot overshoot.
        const float k = std::min(static_cast<float>(n) / pitchGlideSpan_, 1.0f);
        v.pitch += k * (v.pitchTarget - v.pitch);
    }
    v.deviation = v.pitch;
    v.timingCounter += n;
    if (v.timingCounter > v.timingPeriod) {
        v.timingCounter -= v.timingPeriod;
        const float u = nextRandomUnit();
        // The new delay lies between 1% and 100% of the timing in samples, or is 0 when timing is
        // 0.
        v.delayTarget = v.timing > 0.0f ? (0.99f * u + 0.01f) * sampleRate * v.timing : 0.0f;
    }
}

// Where a head that fell too close behind the write position (or below its
// target delay) jumps back to, in whole periods; the splice length comes
// with it.
float VocalDoubler::jumpBackTarget(const Voice& v, float c, float* spliceLength) const {
    // Starts one period plus this sample's movement behind, then adds up to four more periods
    // while still short of the target delay.
    const float p = period_;
    float next = v.delay + p + c;
    for (int k = 0; k < 4 && next < v.delayTarget; ++k) next += p;
    float ls = spliceLength_;
    // The splice is shortened so the old head, moving c per sample, keeps 10% of its distance.
    // With delay 100 and c 0.05, 100 is under 0.05 * 2784, so ls = 1800.
    if (c > 0.0f && v.delay < c * spliceLength_) ls = 0.9f * v.delay / c;
    // A splice lasts at least one sample.
    ls = std::max(ls, 1.0f);
    // The new head must sit at least twice the distance a splice covers behind the write position;
    // it is pushed back in whole periods to keep the waveform aligned.
    const float least = 2.0f * ls * c;
    if (next < least) next += std::ceil((least - next) / p) * p;
    // Kept inside the history.
    next = std::min(next, static_cast<float>(lastIndex_ - 1));
    *spliceLength = ls;
    return next;
}

float VocalDoubler::renderVoice(Voice& v) {
    const float c = v.deviation;
    const float w = 0.5f * (c + 1.0f);
    const float* values = history_.data;
    const int32_t d = lastIndex_;
    const int32_t base = writeIndex_;
    auto read = [&](float x) { return interpolateCircularSmoothed(x, w, base, values, d); };
    const float target = v.delayTarget;

    // Each sample the head closes on the write position by c; a negative c (a falling voice) makes
    // it drift back.
    v.delay -= c;
    v.crossfadePhase += v.crossfadeStep;
    float a;
    if (v.sharp) {
        // A finished splice, or a head that overran the write position, hands over to the second
        // head.
        if ((v.crossfadeStep != 0.0f && v.crossfadePhase >= 1.0f) || v.delay < 0.0f) {
            v.delay = v.nextDelay - c;
            v.crossfadeStep = 0.0f;
            v.crossfadePhase = 1.0f;
        }
        a = read(v.delay);
        // A rising voice jumps back when it would reach the write position within a splice, or
        // when it is nearer than its target.
        if (v.crossfadeStep == 0.0f && ((c > 0.0f && v.delay < (c + 0.01f) * spliceLength_) || v.delay < target)) {
            float ls = 0.0f;
            v.nextDelay = jumpBackTarget(v, c, &ls);
            v.crossfadeStep = v.crossfadePhase = 1.0f / ls;
        }
        if (v.crossfadeStep == 0.0f) {
            // With no splice running, a head more than a period (or 10 ms) past its target jumps
            // forward by whole periods over a full splice.
            const float p2 = std::max(sinceCrossing_, period_);
            const float reach = std::max(p2, 0.01f * sampleRate) + target;
            if (v.delay > reach) {
                float next = v.delay - p2 + c;
                for (int k = 0; k < 4 && next > reach; ++k) next -= p2;
                v.nextDelay = next;
                v.crossfadeStep = v.crossfadePhase = fadeStep_;
            }
        }
        if (v.crossfadePhase < 1.0f && v.crossfadeStep > 0.0f) {
            v.nextDelay -= c;
            const float b = read(v.nextDelay);
            const float t = 1.0f - v.crossfadePhase;
            // Smoothstep on t = 1 - phase: t = 1 gives the old head and t = 0 the new one; t = 0.5
            // gives an even mix.
            a = (3.0f - 2.0f * t) * t * t * (a - b) + b;
        }
    } else {
        // A falling voice hands over when its splice ends or its head nears the end of the
        // history.
        if ((v.crossfadeStep != 0.0f && v.crossfadePhase >= 1.0f) || v.delay > static_cast<float>(d - 1)) {
            v.delay = v.nextDelay - c;
            v.crossfadeStep = 0.0f;
            v.crossfadePhase = 1.0f;
        }
        // At or past the target it jumps forward by periods; a jump landing at or before the write
        // position lands 2 ms behind it instead.
        if (v.crossfadeStep == 0.0f && v.delay >= target) {
            float next = v.delay - period_ + c;
            for (int k = 0; k < 4 && next >= target; ++k) next -= period_;
            if (next <= 0.0f) next = 0.002f * sampleRate;
            v.nextDelay = next;
            v.crossfadeStep = v.crossfadePhase = fadeStep_;
        } else if (v.crossfadeStep == 0.0f && v.delay < target) {
            float ls = 0.0f;
            v.nextDelay = jumpBackTarget(v, c, &ls);
            v.crossfadeStep = v.crossfadePhase = 1.0f / ls;
        }
        a = read(v.delay);
        if (v.crossfadePhase < 1.0f) {
            v.nextDelay -= c;
            const float b = read(v.nextDelay);
            const float t = 1.0f - v.crossfadePhase;
            a = (3.0f - 2.0f * t) * t * t * (a - b) + b;
        }
    }
    // Fades are clamped to 0..1, and a cleared fadeStep marks the end, which processPiece checks.
    if (v.fadeStep != 0.0f) {
        v.fade += v.fadeStep;
        if (v.fade > 1.0f) {
            v.fade = 1.0f;
            v.fadeStep = 0.0f;
        } else if (v.fade < 0.0f) {
            v.fade = 0.0f;
            v.fadeStep = 0.0f;
        }
    }
    // Gains glide 10% of the way per sample toward the layout.
    v.gainLeft += (v.gainLeftTarget - v.gainLeft) * 0.1f;
    v.gainRight += (v.gainRightTarget - v.gainRight) * 0.1f;
    return v.fade * a;
}

int32_t VocalDoubler::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // For a block that silenceGate reports, the level smoothers are snapped, so no glide is heard
    // when sound resumes.
    if (silenceGate(args.flags, args.numFrames)) {
        doubler_.snap();
        lead_.snap();
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void VocalDoubler::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    // Before prepare there is no history, and outputs are left untouched.
    if (!history_.data) return;
    applySettings();
    // Runs once per reduction: voices from the pending count up fade out together at the same
    // rate.
    if (pendingCount_ >= 0 && !fading_) {
        for (int32_t i = pendingCount_; i < activeCount_; ++i) voices_[i].fadeStep = -fadeStep_;
        fading_ = true;
        // The voices leaving are heard at most at the level they had when
        // their fade began.
        leavingLevel_ = doubler_.current;
    }
    doubler_.beginBlock(smoothingStep);
    lead_.beginBlock(smoothingStep);
    blockRangeFactor_ = rangeFactor_.load(std::memory_order_relaxed);
    blockSmoothing_ = pitchSmoothing_.load(std::memory_order_relaxed);
    // Targets change once per piece, advanced by the piece's length.
    for (int32_t i = 0; i < activeCount_; ++i) updateVoice(voices_[i], frames);

    float* history = history_.data;
    const int32_t d = lastIndex_;
    const float k = detectorCoeff_;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        const float mono = (l + r) * 0.5f;

        // Pitch period: rising zero crossings of a band-passed copy, at
        // least the minimum period apart.
        const float x = mono + 1e-8f;
        // Two integrators form a band filter; smooth is a one-pole low-pass of its high output.
        const float h = x - detectorBand_ - detectorLow_;
        detectorBand_ += k * h;
        detectorLow_ += k * detectorBand_;
        const float smooth = detectorSmooth_ + k * (h - detectorSmooth_);
        // A rising crossing, counted only after the minimum period. With a previous value of -0.2
        // and 0.6 now, frac = 0.25, so the period ends a quarter step in and sinceCrossing becomes
        // 0.75 after the increment.
        if (detectorSmooth_ < 0.0f && smooth >= 0.0f && sinceCrossing_ > minimumPeriod_) {
            const float frac = detectorSmooth_ / (detectorSmooth_ - smooth);
            period_ = sinceCrossing_ + frac;
            sinceCrossing_ = -frac;
        }
        detectorSmooth_ = smooth;
        sinceCrossing_ += 1.0f;

        // The history is written backward, so a delay x reads x slots after writeIndex_. On a
        // wrap, the two guard slots past d mirror slots 0 and 1.
        if (--writeIndex_ < 0) {
            writeIndex_ = d;
            history[d + 1] = history[0];
            history[d + 2] = history[1];
        }
        history[writeIndex_] = mono;

        // Voices fading out are summed apart: a Doubler Vol raised with a
        // smaller voice count (a preset change) must not raise the voices
        // leaving, which may sound in phase, above the level they had.
        float sumL = 0.0f, sumR = 0.0f, leavingL = 0.0f, leavingR = 0.0f;
        for (int32_t v = 0; v < activeCount_; ++v) {
            Voice& voice = voices_[v];
            const bool leaving = voice.fadeStep < 0.0f;
            const float a = renderVoice(voice);
            (leaving ? leavingL : sumL) += voice.gainLeft * a;
            (leaving ? leavingR : sumR) += voice.gainRight * a;
        }
        leadLeft_ += (leadLeftTarget_ - leadLeft_) * 0.1f;
        leadRight_ += (leadRightTarget_ - leadRight_) * 0.1f;
        const float lead = lead_.current;
        const float doubler = doubler_.current;
        // Voices fading out never get louder than the doubler level at the start of their fade.
        const float leavingDoubler = std::min(doubler, leavingLevel_);
        if (outL) outL[i] = leadLeft_ * lead * l + doubler * sumL + leavingDoubler * leavingL;
        if (outR) outR[i] = leadRight_ * lead * r + doubler * sumR + leavingDoubler * leavingR;
        doubler_.next();
        lead_.next();
    }
    // All leaving voices started together, so the last active one ending its fade means they all
    // have, and the count drops.
    if (fading_ && voices_[activeCount_ - 1].fadeStep == 0.0f) {
        activeCount_ = pendingCount_;
        pendingCount_ = -1;
        fading_ = false;
    }
}

zpDSP* createVocalDoubler(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VocalDoubler>(parent, streamInfo);
}

} // namespace Rux::Vy

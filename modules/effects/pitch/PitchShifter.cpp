/*
 * Shifts the pitch of a stereo signal by splicing. `setParameter` turns Shift, Mode and Mix into
 * atomic targets. `process` runs a mode-change state machine that it shares with `idle`.
 * `processPiece` does the per-sample work: it writes each channel into a ring, tracks the input's
 * period, and reads the ring back through a main head and, during a splice, a spare head. A mode
 * change runs Running → FadingOut → Muted; while muted, `idle` rebuilds the rings with `reset` and
 * publishes ResetDone, after which `process` sets the tail and fades back in. `prepare` must run
 * before `process`: it sizes the rings for the requested mode and starts in FadingIn.
 */
#include "modules/effects/pitch/PitchShifter.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterType.h"
#include "modules/effects/blocks/CircularRead.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Plain range ±48, which `setParameter` treats as semitones of shift.
const zpParameterTypeFloat kPitchShifterShift("%.1f", "", -48.0f, 48.0f);
// Seven choices; their step index selects a row of `kPitchShifterModes`.
const zpParameterTypeString kPitchShifterMode("Vocal|Instrument|Bass|Beats|Chords|Textures|FSU");

const ParameterInfo kPitchShifterTable[] = {
    {0, "Shift", 0, 0.5f, "Shift", &kPitchShifterShift, "", 0, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &kPitchShifterMode, "", 0, nullptr},
    {2, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// One mode's settings. `length` is the ring length in seconds. `a` sets the splice length, from 1
// ms at 0 to 20 ms at 1. `b` sets the tracking filter coefficient, from 175/sampleRate to
// 1400/sampleRate. `longGrain` pushes the spare head back by extra periods when moving upwards.
struct PitchShifterModeRow {
    float length;
    float a;
    float b;
    bool longGrain;
};
// Rows are indexed by the Mode step; `reset` clamps the index to 0..6.
constexpr PitchShifterModeRow kPitchShifterModes[7] = {
    {0.04f, 0.75f, 0.4f, false}, {0.02f, 0.75f, 0.3f, false}, {0.04f, 0.25f, 0.0f, false},
    {0.01f, 0.2f, 0.5f, false},  {0.08f, 1.0f, 0.5f, true},   {0.12f, 1.0f, 0.5f, true},
    {0.2f, 1.0f, 0.5f, true},
};

} // namespace

PitchShifter::PitchShifter(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // Binds the three rows of the table above as this module's parameters.
    bindParameterTable(kPitchShifterTable, 3, 3);
}

void PitchShifter::setParameter(int32_t index, float value) {
    // Out-of-range indices are ignored before anything is stored.
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, value);
    const float normalised = effectUnitValue(value);
    switch (index) {
        case 0:
            // Stored as the read-speed ratio minus one, because exp(x · ln2/12) = 2^(x/12). For
            // example, +12 gives 2 − 1 = 1 (the head gains one extra sample per sample), −12 gives
            // −0.5, and 0 gives 0. The full range runs from −0.9375 to 15.
            shiftTarget_.store(std::exp(0.0577622652f * kPitchShifterShift.toPlain(normalised)) - 1.0f,
                               std::memory_order_relaxed);
            break;
        // Only recorded here; `process` applies it by comparing it with `currentMode_` and fading
        // through a reset.
        case 1: requestedMode_.store(kPitchShifterMode.toStepIndex(normalised), std::memory_order_relaxed); break;
        case 2:
            // Dry falls as 1 − m² while wet rises as m − m²/2. At m = 0.5 that gives dry 0.75 and
            // wet 0.375; at m = 1 it gives dry 0 and wet 0.5.
            dry_.setTarget(1.0f - normalised * normalised);
            wet_.setTarget(normalised - 0.5f * normalised * normalised);
            break;
        default: break;
    }
}

// Rebuilds the rings and all head, tracker and turn state for one mode. It allocates, so it is
// called from `prepare` and from `idle` while `process` is muted, never from inside the audio
// loop.
void PitchShifter::reset(int32_t mode) {
    const PitchShifterModeRow& row = kPitchShifterModes[std::clamp(mode, 0, 6)];
    // At 48 kHz, mode 0 (a = 0.75) gives (0.001 + 0.01425) · 48000 = 732 samples.
    splice_ = (0.001f + 0.019f * row.a) * sampleRate;
    // At 48 kHz, mode 0 (b = 0.4) gives 665 / 48000 ≈ 0.0139 per sample.
    tracking_ = (175.0f + 1225.0f * row.b) / sampleRate;
    longGrain_ = row.longGrain;
    // At least 4 samples; mode 0 at 48 kHz gives 0.04 · 48000 = 1920.
    n_ = std::max(static_cast<int32_t>(row.length * sampleRate), 4);
    // Slots 0..n_ are written, and the two extra slots at n_+1 and n_+2 hold copies of slots 0 and
    // 1 so interpolation past the end needs no wrap.
    left_.assign(static_cast<size_t>(n_) + 3, 0.0f);
    right_.assign(static_cast<size_t>(n_) + 3, 0.0f);
    // Kept so the tail can be set later: `idle` rebuilds without calling `setTailLength`, so
    // `process` applies it when it sees ResetDone.
    pendingTail_ = n_;
    period_ = sinceCrossing_ = 500.0f;
    writeIndex_ = 0;
    trackA_ = trackB_ = trackC_ = 0.0f;
    headDelay_ = spareDelay_ = spliceIncrement_ = 0.0f;
    turning_ = false;
    turnLevel_ = 0.0f;
    frozenShift_ = 0.0f;
    splicePosition_ = 1.0f;
    dry_.snap();
    wet_.snap();
    shift_ = shiftTarget_.load(std::memory_order_relaxed);
    // 2 ms is the shortest period the tracker accepts (88.2 samples at 44.1 kHz).
    minimumPeriod_ = sampleRate * 0.002f;
}

bool PitchShifter::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    writeIndex_ = 0;
    // Replay comes first so the mode and shift atomics hold the stored values before `reset` reads
    // them.
    replayParameters();
    currentMode_ = requestedMode_.load(std::memory_order_relaxed);
    reset(currentMode_);
    setTailLength(pendingTail_);
    shift_ = shiftTarget_.load(std::memory_order_relaxed);
    dry_.snap();
    wet_.snap();
    fadeLevel_ = 0.0f;
    // A fade takes sampleRate/100 samples, i.e. 10 ms; at 48 kHz the step is about 0.00208 per
    // sample over 480 samples.
    fadeStep_ = fadeIncrement_ = 100.0f / sampleRate;
    idleCountdown_.store(0, std::memory_order_relaxed);
    // Starts faded in from zero; the release pairs with the acquire loads in `process` and `idle`.
    modeState_.store(FadingIn, std::memory_order_release);
    return true;
}

// Completes a mode change from the housekeeping side. It acts only in Muted, counts down from the
// 3 that the audio side stored, rebuilds the rings on the third call, and publishes ResetDone with
// release so the acquire in `process` sees the new rings.
void PitchShifter::idle() {
    EffectModule::idle();
    if (modeState_.load(std::memory_order_acquire) != Muted) return;
    const int32_t count = idleCountdown_.load(std::memory_order_relaxed);
    if (count <= 0) return;
    idleCountdown_.store(count - 1, std::memory_order_relaxed);
    // The rings are rebuilt once, when the countdown steps from 1 to 0.
    if (count != 1) return;
    // `currentMode_` was already set to the requested mode when the fade-out began.
    reset(currentMode_);
    modeState_.store(ResetDone, std::memory_order_release);
}

// Interpolates the ring at a fractional delay counted from `writeIndex_` over `n_` slots. `width`
// is the head speed mapped to 0..1, so s = −1 gives 0, s = 0 gives 0.5 and s = 1 gives 1.
float PitchShifter::read(const std::vector<float>& ring, float delay, float width) const {
    return interpolateCircularSmoothed(delay, width, writeIndex_, ring.data(), n_);
}

int32_t PitchShifter::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    // Without a flags pointer the block is left untouched.
    if (!args.flags) return 0;
    // The acquire pairs with the release store of ResetDone in `idle`, so the rebuilt rings are
    // visible before they are used.
    int32_t state = modeState_.load(std::memory_order_acquire);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    if (state == Muted) {
        // The idle call owns the rings now: silence until it hands them back.
        if (silenceGate(args.flags, args.numFrames)) return 0;
        // Explicit zeros for blocks that `silenceGate` does not take.
        const int32_t end = args.offset + args.numFrames;
        for (int32_t i = args.offset; i < end; ++i) {
            if (outL) outL[i] = 0.0f;
            if (outR) outR[i] = 0.0f;
        }
        return 0;
    }
    const int32_t requested = std::clamp(requestedMode_.load(std::memory_order_relaxed), 0, 6);
    // A new mode is taken up only from Running; a request made during a fade waits until the
    // fade-in ends.
    if (state == Running && requested != currentMode_) {
        fadeIncrement_ = -fadeStep_;
        fadeLevel_ = 1.0f;
        state = FadingOut;
        currentMode_ = requested;
        modeState_.store(state, std::memory_order_relaxed);
    } else if (state == ResetDone) {
        setTailLength(pendingTail_);
        fadeIncrement_ = fadeStep_;
        fadeLevel_ = 0.0f;
        state = FadingIn;
        modeState_.store(state, std::memory_order_relaxed);
    }
    // On a block that `silenceGate` reports silent, the smoothers jump to their targets. A
    // fade-out in progress goes straight to Muted, since there is nothing audible left to fade.
    if (silenceGate(args.flags, args.numFrames)) {
        dry_.snap();
        wet_.snap();
        if (state == FadingOut) {
            fadeIncrement_ = 0.0f;
            fadeLevel_ = 0.0f;
            idleCountdown_.store(3, std::memory_order_relaxed);
            modeState_.store(Muted, std::memory_order_release);
        }
        return 0;
    }
    const float* inL = blockChannel(args.inputs, 0);
    const float* inR = blockChannel(args.inputs, 1);
    // Each piece rechecks Muted, because `processPiece` can switch to Muted partway through the
    // block.
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        if (modeState_.load(std::memory_order_relaxed) == Muted) {
            for (int32_t i = offset; i < offset + frames; ++i) {
                if (outL) outL[i] = 0.0f;
                if (outR) outR[i] = 0.0f;
            }
            return;
        }
        processPiece(inL, inR, outL, outR, offset, frames);
    });
    return 0;
}

// Per piece: glide the shift toward its target, start a direction turn if the sign changed, then
// per sample run the fade, tracker, ring write, main and spare heads, turn crossfade and dry/wet
// mix.
void PitchShifter::processPiece(const float* inL, const float* inR, float* outL, float* outR, int32_t offset,
                                int32_t frames) {
    dry_.beginBlock(smoothingStep);
    wet_.beginBlock(smoothingStep);
    const float target = shiftTarget_.load(std::memory_order_relaxed);
    // Exactly zero jumps straight to the target. Otherwise the shift moves by frames/(n_ − 1) of
    // the gap; for example 64 frames with n_ = 1920 moves it about 3.3 % of the way.
    if (shift_ != 0.0f) {
        // One block moves s at most onto its target, never past it.
        const float fraction = std::min(static_cast<float>(frames) / static_cast<float>(n_ - 1), 1.0f);
        shift_ += (target - shift_) * fraction;
    } else {
        shift_ = target;
    }
    // Up means the head reads at or faster than the writer (s ≥ 0), which uses a different splice
    // rule from reading slower.
    const bool up = shift_ >= 0.0f;
    // A sign change starts a turn. The output crossfades to dry at 0.4 × the fade step (25 ms),
    // switches the direction at full dry, then fades back. `turnUp_` keeps the old direction until
    // then.
    if (!turning_ && up != lastUp_) {
        turnUp_ = lastUp_;
        turning_ = true;
        turnLevel_ = 0.0f;
        turnIncrement_ = 0.4f * fadeStep_;
    }
    float s = shift_;
    bool dirUp = up;
    // During a turn the shift is frozen at its value from before the turn, so the heads keep the
    // old direction's behaviour.
    if (turning_) {
        s = frozenShift_;
        dirUp = turnUp_;
    } else {
        frozenShift_ = shift_;
    }
    // Maps s to 0..1 for `read`; shifts above +1 clamp to 1.
    float width = (s + 1.0f) * 0.5f;
    width = std::clamp(width, 0.0f, 1.0f);
    const auto last = static_cast<float>(n_ - 1);
    float* ringL = left_.data();
    float* ringR = right_.data();
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        // Mode fades.
        fadeLevel_ += fadeIncrement_;
        const int32_t state = modeState_.load(std::memory_order_relaxed);
        if (state == FadingOut && fadeLevel_ <= 0.0f) {
            // Faded out: silence from here on; the rings go to the idle call.
            fadeLevel_ = 0.0f;
            fadeIncrement_ = 0.0f;
            for (int32_t k = i; k < end; ++k) {
                if (outL) outL[k] = 0.0f;
                if (outR) outR[k] = 0.0f;
            }
            idleCountdown_.store(3, std::memory_order_relaxed);
            modeState_.store(Muted, std::memory_order_release);
            return;
        } else if (state == FadingIn && fadeLevel_ >= 1.0f) {
            fadeLevel_ = 1.0f;
            fadeIncrement_ = 0.0f;
            modeState_.store(Running, std::memory_order_relaxed);
        }
        // Period tracker: upward zero crossings of the band-limited mono sum.
        const float u = (l + r) * 0.5f + 1e-8f - trackA_ - trackB_;
        trackA_ += tracking_ * u;
        const float cOld = trackC_;
        trackC_ += tracking_ * (u - trackC_);
        trackB_ += tracking_ * trackA_;
        // Only a rising crossing counts, and only after `minimumPeriod_` samples since the last
        // one, so ripples shorter than 2 ms are ignored.
        if (trackC_ * cOld < 0.0f && cOld < 0.0f && sinceCrossing_ > minimumPeriod_) {
            // Interpolated crossing point. For cOld = −0.3 and trackC_ = 0.1, f = 0.75, so the
            // period gets 0.75 added and the count restarts at −0.75.
            const float f = cOld / (cOld - trackC_);
            period_ = sinceCrossing_ + f;
            sinceCrossing_ = -f;
        }
        sinceCrossing_ += 1.0f;
        // Write, backwards; the two guard samples after the end mirror 0 and 1.
        if (--writeIndex_ < 0) writeIndex_ = n_;
        // Input is stored pre-scaled by the fade, so rings written during a fade-out hold silence.
        ringL[writeIndex_] = l * fadeLevel_;
        ringR[writeIndex_] = r * fadeLevel_;
        // Slots 0 and 1 are copied into the guard slots past the end.
        if (writeIndex_ < 2) {
            ringL[n_ + 1 + writeIndex_] = ringL[writeIndex_];
            ringR[n_ + 1 + writeIndex_] = ringR[writeIndex_];
        }
        float gL;
        float gR;
        // Reading upwards shrinks the head's delay by s each sample. Before it would catch the
        // writer, a spare head is placed further back and the two are crossfaded.
        if (dirUp) {
            if (s == 0.0f) {
                // With no shift, both delays decay by 1 % per sample and snap to zero below 0.1,
                // bringing the output toward the undelayed input.
                headDelay_ = std::fabs(headDelay_) > 0.1f ? headDelay_ * 0.99f : 0.0f;
                spareDelay_ = std::fabs(spareDelay_) > 0.1f ? spareDelay_ * 0.99f : 0.0f;
            }
            splicePosition_ += spliceIncrement_;
            headDelay_ -= s;
            // The splice is finished or the head has passed the writer. The spare becomes the
            // head; `spareDelay_ − s` advances it by this sample's step, which the spare has not
            // yet taken. The shift is then picked up fresh from its target.
            if ((spliceIncrement_ > 0.0f && splicePosition_ >= 1.0f) || headDelay_ < 0.0f) {
                headDelay_ = spareDelay_ - s;
                splicePosition_ = 1.0f;
                spliceIncrement_ = 0.0f;
                shift_ = shiftTarget_.load(std::memory_order_relaxed);
            }
            gL = read(left_, headDelay_, width);
            gR = read(right_, headDelay_, width);
            // A splice starts once the head is within (s + 0.01) · splice_ samples of the writer;
            // for s = 1 and splice_ = 732 that is about 739 samples.
            if (spliceIncrement_ <= 0.0f && s > 0.0f && headDelay_ < (s + 0.01f) * splice_) {
                // The spare starts one tracked period behind the head, so the splice joins at the
                // same point of the waveform. Long-grain modes add periods until it lies at least
                // 0.75 · n_ back.
                float e = period_ + headDelay_ + s;
                if (longGrain_ && period_ > 0.0f)
                    while (e < 0.75f * static_cast<float>(n_)) e += period_;
                float y = splice_;
                // If the head cannot last a full splice at speed s, the splice is shortened to 90
                // % of the samples left, with a minimum of 1.
                if (headDelay_ < splice_ * s) y = headDelay_ / s * 0.9f;
                y = std::max(y, 1.0f);
                if (period_ > 0.0f)
                    while (e < 2.0f * y * s) e += period_;
                spareDelay_ = std::min(e, last);
                // The position starts at 1/y and rises by 1/y each sample, so the splice lasts y
                // samples.
                spliceIncrement_ = splicePosition_ = 1.0f / y;
            }
        } else {
            // Reading slower grows the head's delay (s < 0) toward `last`, where the ring's oldest
            // sample lies.
            splicePosition_ += spliceIncrement_;
            headDelay_ -= s;
            // The swap happens when the splice ends or the head falls off the end of the ring.
            if ((spliceIncrement_ > 0.0f && splicePosition_ >= 1.0f) || headDelay_ > last) {
                headDelay_ = spareDelay_ - s;
                splicePosition_ = 1.0f;
                spliceIncrement_ = 0.0f;
                shift_ = shiftTarget_.load(std::memory_order_relaxed);
            }
            // A splice starts within `splice_` of the end; its length is at most 0.4 · n_.
            if (spliceIncrement_ <= 0.0f && headDelay_ >= last - splice_) {
                float y = std::min(0.4f * static_cast<float>(n_), splice_);
                // Shortens the splice to 90 % of the samples left before the head reaches `last`
                // at speed |s|.
                if (headDelay_ > splice_ * s + last && s < 0.0f) y = (headDelay_ - last) / s * 0.9f;
                y = std::max(y, 1.0f);
                // The spare is pulled forward by whole periods until it lies within one period of
                // the writer, keeping the splice in phase.
                float e = headDelay_ + s;
                if (period_ > 0.0f)
                    while (e > period_) e -= period_;
                // Leaves 2.1 · y samples before the end so the spare can run through the splice.
                if (static_cast<float>(n_) - e < 2.1f * y) e = static_cast<float>(n_) - 2.1f * y;
                if (e <= 0.0f) e = minimumPeriod_;
                spareDelay_ = e;
                spliceIncrement_ = splicePosition_ = 1.0f / y;
            }
            gL = read(left_, headDelay_, width);
            gR = read(right_, headDelay_, width);
        }
        // During a splice, both heads are read and blended with a smoothstep of q = 1 − position:
        // k = 3q² − 2q³ moves from near 1 to 0, handing over from the old head to the spare. At
        // position 0.5, k = 0.5.
        if (splicePosition_ < 1.0f && spliceIncrement_ > 0.0f) {
            spareDelay_ -= s;
            const float hL = read(left_, spareDelay_, width);
            const float hR = read(right_, spareDelay_, width);
            const float q = 1.0f - splicePosition_;
            const float k = q * q * (3.0f - 2.0f * q);
            gL = hL + (gL - hL) * k;
            gR = hR + (gR - hR) * k;
        }
        // The turn crossfade pulls the output toward the dry input by `turnLevel_`, clamped to
        // 0..1.
        if (turning_) {
            turnLevel_ += turnIncrement_;
            const float level = std::min(std::max(turnLevel_, 0.0f), 1.0f);
            gL += (l - gL) * level;
            gR += (r - gR) * level;
            // At full dry, the new direction is adopted and both heads restart at 0.8 · n_ with a
            // guessed period of 0.5 · n_. The level then ramps back down, and the turn ends when
            // it reaches 0.
            if (turnIncrement_ > 0.0f && turnLevel_ >= 1.0f) {
                turnUp_ = !turnUp_;
                dirUp = turnUp_;
                frozenShift_ = s = shift_;
                width = std::clamp((s + 1.0f) * 0.5f, 0.0f, 1.0f);
                turnLevel_ = 1.0f;
                turnIncrement_ = -turnIncrement_;
                lastUp_ = up;
                spliceIncrement_ = 0.0f;
                headDelay_ = spareDelay_ = 0.8f * static_cast<float>(n_);
                period_ = sinceCrossing_ = 0.5f * static_cast<float>(n_);
            } else if (turnIncrement_ < 0.0f && turnLevel_ <= 0.0f) {
                turning_ = false;
            }
        }
        // Dry and wet ramp per sample. The whole output, dry included, is scaled by the mode fade,
        // so a mode change is silent while muted.
        const float dry = dry_.current;
        const float wet = wet_.current;
        if (outL) outL[i] = (l * dry + wet * gL) * fadeLevel_;
        if (outR) outR[i] = (r * dry + wet * gR) * fadeLevel_;
        dry_.current += dry_.increment;
        wet_.current += wet_.increment;
    }
}

// Factory used to build this module under a parent node.
zpDSP* createPitchShifter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<PitchShifter>(parent, streamInfo);
}

} // namespace Rux::Vy

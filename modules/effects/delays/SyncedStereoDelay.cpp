/*
 * A stereo delay with both channels interleaved in one line (left in even cells, right in odd
 * cells), whose delays are held as cell offsets. setParameter turns rows into atomic targets on
 * the control side. process takes those targets through a crossfade whenever the change counter
 * has moved, sliding the read positions and every gain together. run does the per-sample work,
 * compiled for each mix of envelope-driven gains, mono mode and a change in progress. Time comes
 * either from kQuarterNotes and the host tempo or from a square law of 1 ms to 4 s.
 */
#include "modules/effects/delays/SyncedStereoDelay.h"

#include <algorithm>
#include <cmath>

#include "modules/effects/delays/DelayLineHelpers.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Seventeen note lengths in quarter notes, from a sixteenth (0.25) to 8, with triplet (1/3, 2/3,
// 4/3, 8/3) and dotted (0.375, 0.75, 1.5, 3) values among them; updateTime picks one through
// choice(v, 16).
const float SyncedStereoDelay::kQuarterNotes[17] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f,
                                                    1.0f,  4.0f / 3.0f, 1.5f,   2.0f, 8.0f / 3.0f, 3.0f,
                                                    4.0f,  5.0f,        6.0f,   7.0f, 8.0f};

namespace {

// Added to every sample written into the line (in mono after the ramp, in stereo before it).
constexpr float kSyncedStereoBias = 1.0e-8f;

// Offsets in line cells: left 2 x time, right 2 x time - 1.
inline bool syncedStereoLeftLonger(int32_t leftOffset, int32_t rightOffset) {
    // Undoes the offset encoding: leftOffset / 2 gives the left time and (rightOffset + 1) / 2 the
    // right one. Offsets 200 and 299 give 100 >= 150, which is false; equal times count as left
    // longer.
    return leftOffset / 2 >= (rightOffset + 1) / 2;
}

} // namespace

SyncedStereoDelay::SyncedStereoDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo, bool dynamic, int32_t mixRow,
                                     const zpParameterType* syncedTime, const zpParameterType* freeTime)
    : DelayEffect(parent, streamInfo), dynamic_(dynamic), mixRow_(mixRow), syncedTime_(syncedTime),
      freeTime_(freeTime) {}

// Every accepted row is stored, turned into its derived targets and ends in markChanged. Mode,
// Sync and Ratio re-run Feedback or Time, so the derived values follow.
void SyncedStereoDelay::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unit(x);
    switch (index) {
        case Mode:
            // The mode decides how the feedback is split, so Feedback is recomputed from its
            // stored value.
            mode_.store(choice(v, 2), std::memory_order_relaxed);
            setParameter(Feedback, getParameter(Feedback));
            break;
        case Sync: {
            const bool sync = v >= 0.5f;
            sync_.store(sync, std::memory_order_relaxed);
            // The row's type is swapped before Time is re-set, so the stored normalised value is
            // read again as notes or as seconds.
            setRowType(Time, sync ? syncedTime_ : freeTime_);
            setParameter(Time, getParameter(Time));
            break;
        }
        case Time:
            updateTime();
            break;
        case Feedback: {
            // The feedback is capped at 0.95.
            const float f = 0.95f * v;
            const int32_t mode = mode_.load(std::memory_order_relaxed);
            float left = f, right = f;
            if (mode == 1 && v > 0.05f) {
                // The shorter side repeats more often: its feedback is raised so
                // that both sides lose the same level per second.
                const float r = stored(Ratio);
                // With Feedback 0.5 (f = 0.475) and Ratio 0.25, the exponent is 0.75 and the
                // shorter left side gets about 0.572 while the right side keeps 0.475. At Ratio
                // 0.5 the exponent is 1 and both sides are equal.
                const float shorter = std::pow(f, 1.0f - std::fabs(r - 0.5f));
                (r < 0.5f ? left : right) = shorter;
            }
            feedbackLeftTarget_.store(left, std::memory_order_relaxed);
            feedbackRightTarget_.store(right, std::memory_order_relaxed);
            // A cross of 1 swaps the two channels as they are written into the line (see run), so
            // each side's echo comes back on the other.
            cross_.store(mode == 2 ? 1.0f : 0.0f, std::memory_order_relaxed);
            break;
        }
        case Ratio:
            setParameter(Feedback, getParameter(Feedback));
            updateTime();
            break;
        case Width:
            // Width 0 gives 0.5, which makes both outputs the mean of the two wet signals. Width 1
            // gives 0, which leaves the wet signals as they are.
            widthTarget_.store(0.5f - 0.5f * v * v, std::memory_order_relaxed);
            break;
        case LowCut:
            // The Low Cut frequency runs from 20 Hz at 0 to 1000 Hz at 1 (20 x 50^v).
            lowCutCoefficient_.store(delayline::onePoleBelowNyquist(20.0f * std::pow(50.0f, v), sampleRate),
                                     std::memory_order_relaxed);
            break;
        case HighCut:
            // The High Cut runs from 1 kHz to 20 kHz. Above 0.99 a coefficient of 1 makes the
            // smoother copy its input, so nothing is cut.
            highCutCoefficient_.store(
                v > 0.99f ? 1.0f : delayline::onePoleBelowNyquist(1000.0f * std::pow(20.0f, v), sampleRate),
                std::memory_order_relaxed);
            break;
        default:
            if (index == mixRow_) {
                // Dry is 1 - v^2 and wet is 1 - (1 - v)^2. The default 0.25 gives dry 0.9375 and
                // wet 0.4375, and 0.5 gives 0.75 for both.
                dryTarget_.store(1.0f - v * v, std::memory_order_relaxed);
                wetTarget_.store(2.0f * v - v * v, std::memory_order_relaxed);
            }
            break;
    }
    markChanged();
}

void SyncedStereoDelay::updateTime() {
    const float v = stored(Time);
    double t;
    if (sync_.load(std::memory_order_relaxed)) {
        t = static_cast<double>(kQuarterNotes[choice(v, 16)]) * samplesPerQuarter();
        // 2 x int(t) must not exceed the line: t below half the line plus one frame.
        if (length_ > 0) t = halveUntilFits(t, std::nextafter(0.5 * length_ + 1.0, 0.0));
    } else {
        // A square law of 1 ms to 4000 ms: v = 0.5 gives 1000.75 ms.
        t = static_cast<double>((1.0f + 3999.0f * v * v) * 0.001f * sampleRate);
    }
    const float x = stored(Ratio);
    // The ratio is mapped with a dead zone: 0.495 to 0.505 reads as 0.5. The scale of 1.010101
    // stretches each side back so that 0 stays 0, 1 stays 1 and 0.495 lands on 0.5.
    const float r = x < 0.495f ? x * 1.010101f : (x >= 0.505f ? 1.0f - (1.0f - x) * 1.010101f : 0.5f);
    const double rd = r;
    // Below 0.5 the left side shortens to (r + 0.5) x t and the right keeps t. Above 0.5 the right
    // side shortens to (1.5 - r) x t. At r = 0 or 1 the shorter side gets half the time.
    auto left = static_cast<int32_t>(r > 0.5f ? t : (rd + 0.5) * t);
    auto right = static_cast<int32_t>(r >= 0.5f ? (1.5 - rd) * t : t);
    // The offsets are doubled, so each time may use at most half the line. Before prepare, the cap
    // of INT32_MAX / 4 keeps 2 x time from overflowing.
    const int32_t most = length_ > 0 ? length_ / 2 : INT32_MAX / 4;
    left = std::clamp(left, 1, most);
    right = std::clamp(right, 1, most);
    // The left offset is even and the right one is odd. syncedStereoLeftLonger relies on this
    // encoding.
    targetLeft_.store(2 * left, std::memory_order_relaxed);
    targetRight_.store(2 * right - 1, std::memory_order_relaxed);
}

void SyncedStereoDelay::transportChanged(uint32_t, double) {
    // Only a synced time depends on the transport, so only then is the time recomputed.
    if (sync_.load(std::memory_order_relaxed)) setParameter(Time, getParameter(Time));
}

bool SyncedStereoDelay::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    // The line holds 4 s per channel, interleaved: at 48 kHz it has 2 x 192000 = 384000 cells.
    length_ = 2 * static_cast<int32_t>(4.0f * sampleRate);
    line_.resize(length_, 0);
    write_ = 0;
    setTailLength(length_);
    highState_[0] = highState_[1] = lowState_[0] = lowState_[1] = 0.0f;
    peak_ = envelope_ = 0.0f;
    // replayParameters runs after length_ is set, so updateTime clamps against the real line. The
    // current values are then copied from the targets, so the first block starts at the settings
    // without gliding.
    replayParameters();
    wet_ = wetTarget_.load(std::memory_order_relaxed);
    dry_ = dryTarget_.load(std::memory_order_relaxed);
    feedbackLeft_ = feedbackLeftTarget_.load(std::memory_order_relaxed);
    feedbackRight_ = feedbackRightTarget_.load(std::memory_order_relaxed);
    width_ = widthTarget_.load(std::memory_order_relaxed);
    oldLeft_ = newLeft_ = targetLeft_.load(std::memory_order_relaxed);
    oldRight_ = newRight_ = targetRight_.load(std::memory_order_relaxed);
    law_ = {feedbackAmount_.load(std::memory_order_relaxed), feedbackBase_.load(std::memory_order_relaxed),
            mixAmount_.load(std::memory_order_relaxed), mixBase_.load(std::memory_order_relaxed)};
    incomingLaw_ = law_;
    wetOutgoing_ = feedbackLeftOutgoing_ = feedbackRightOutgoing_ = 0.0f;
    position_ = 0.0f;
    // A ramp of 0 fades the line's writes in from silence.
    ramp_ = 0.0f;
    changes_.store(0, std::memory_order_relaxed);
    taken_ = 0;
    return true;
}

int32_t SyncedStereoDelay::process(const ProcessBlockArgs& args) {
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    // The silence gate is tried only while no change is pending and no crossfade is running. When
    // the gate closes the block, the ramp is set to 1 and the envelope restarts from zero.
    if (changes_.load(std::memory_order_acquire) == taken_ && position_ == 0.0f) {
        if (silenceGate(flags, args.numFrames)) {
            ramp_ = 1.0f;
            peak_ = envelope_ = 0.0f;
            return 0;
        }
    } else if (!inputSilent) {
        // A changing block keeps the countdown where it is unless sound comes in.
        tailCountdown = tailLength;
    }

    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        // The ramp moves a smoothingStep share of its remaining distance per piece. Below 1e-6 it
        // snaps to 1, and the negated comparison also catches NaN.
        float rampStep = (1.0f - ramp_) * smoothingStep;
        if (!(std::fabs(rampStep) >= 1.0e-6f)) {
            ramp_ = 1.0f;
            rampStep = 0.0f;
        }
        const bool mono = mode_.load(std::memory_order_relaxed) == 0;
        const Channels io = channels(args, offset, 2);
        const int32_t changes = changes_.load(std::memory_order_acquire);
        if (changes == taken_ && position_ == 0.0f) {
            if (dynamic_) {
                mono ? run<true, true, false>(io, frames, rampStep, 0.0f)
                     : run<true, false, false>(io, frames, rampStep, 0.0f);
            } else {
                mono ? run<false, true, false>(io, frames, rampStep, 0.0f)
                     : run<false, false, false>(io, frames, rampStep, 0.0f);
            }
        } else {
            // The step is shortened so that the crossfade ends at exactly 1 within this piece. For
            // example, position 0.9, smoothingStep 0.01 and 64 frames give a step of 0.1 / 64.
            float step = smoothingStep;
            if (step * static_cast<float>(frames) + position_ > 1.0f)
                step = (1.0f - position_) / static_cast<float>(frames);
            // At the start of a crossfade, the counter is latched, the new offsets are taken, and
            // the current wet and feedback gains become the shares still under the old envelope
            // law.
            if (position_ == 0.0f) {
                taken_ = changes;
                newLeft_ = targetLeft_.load(std::memory_order_relaxed);
                newRight_ = targetRight_.load(std::memory_order_relaxed);
                wetOutgoing_ = wet_;
                feedbackLeftOutgoing_ = feedbackLeft_;
                feedbackRightOutgoing_ = feedbackRight_;
            }
            if (dynamic_) {
                mono ? run<true, true, true>(io, frames, rampStep, step)
                     : run<true, false, true>(io, frames, rampStep, step);
            } else {
                mono ? run<false, true, true>(io, frames, rampStep, step)
                     : run<false, false, true>(io, frames, rampStep, step);
            }
            // The test is > 0.99 rather than == 1 so that float accumulation cannot miss the end.
            // The current values become the targets and the new read positions become the old
            // ones.
            if (position_ > 0.99f) {
                wet_ = wetTarget_.load(std::memory_order_relaxed);
                dry_ = dryTarget_.load(std::memory_order_relaxed);
                feedbackLeft_ = feedbackLeftTarget_.load(std::memory_order_relaxed);
                feedbackRight_ = feedbackRightTarget_.load(std::memory_order_relaxed);
                width_ = widthTarget_.load(std::memory_order_relaxed);
                oldLeft_ = newLeft_;
                oldRight_ = newRight_;
                law_ = incomingLaw_;
                position_ = 0.0f;
            }
        }
        // Mono mode feeds back through the left gain only, so the right gain is held at its target
        // with no outgoing share. A switch back to stereo then starts from the target.
        if (mono) {
            feedbackRight_ = feedbackRightTarget_.load(std::memory_order_relaxed);
            feedbackRightOutgoing_ = 0.0f;
        }
    });
    *flags &= ~BlockFlags::OutputSilent;
    scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

// Reads the two taps, filters them (a one-pole low-pass for High Cut, then the signal minus a
// second low-pass for Low Cut), writes the input plus feedback back into the line, and mixes the
// wet and dry output. All state is carried in locals and stored back at the end.
template <bool Dynamic, bool Mono, bool Changing>
void SyncedStereoDelay::run(const Channels& io, int32_t frames, float rampStep, float crossfadeStep) {
    float* line = line_.data;
    const int32_t length = length_;
    int32_t w = write_;
    int32_t oldL = delayline::readStart(w, oldLeft_, length);
    int32_t oldR = delayline::readStart(w, oldRight_, length);
    int32_t newL = 0, newR = 0;
    if constexpr (Changing) {
        newL = delayline::readStart(w, newLeft_, length);
        newR = delayline::readStart(w, newRight_, length);
    }
    const bool oldLeftLonger = syncedStereoLeftLonger(oldLeft_, oldRight_);
    const bool newLeftLonger = syncedStereoLeftLonger(newLeft_, newRight_);
    const float highCut = highCutCoefficient_.load(std::memory_order_relaxed);
    const float lowCut = lowCutCoefficient_.load(std::memory_order_relaxed);
    const float cross = cross_.load(std::memory_order_relaxed);

    float wet = wet_, dry = dry_, fbL = feedbackLeft_, fbR = feedbackRight_, width = width_;
    float wetStep = 0.0f, dryStep = 0.0f, fbLStep = 0.0f, fbRStep = 0.0f, widthStep = 0.0f;
    // The shares of wet and feedback still under the envelope law of the
    // setting before; they fade out with the crossfade.
    float wetOut = wetOutgoing_, fbLOut = feedbackLeftOutgoing_, fbROut = feedbackRightOutgoing_;
    float wetOutStep = 0.0f, fbLOutStep = 0.0f, fbROutStep = 0.0f;
    float position = position_;
    if constexpr (Changing) {
        // Every gain reaches its target together with the crossfade.
        const float k = crossfadeStep / (1.0f - position);
        wetStep = (wetTarget_.load(std::memory_order_relaxed) - wet) * k;
        dryStep = (dryTarget_.load(std::memory_order_relaxed) - dry) * k;
        fbLStep = (feedbackLeftTarget_.load(std::memory_order_relaxed) - fbL) * k;
        fbRStep = (feedbackRightTarget_.load(std::memory_order_relaxed) - fbR) * k;
        widthStep = (widthTarget_.load(std::memory_order_relaxed) - width) * k;
        wetOutStep = -wetOut * k;
        fbLOutStep = -fbLOut * k;
        fbROutStep = -fbROut * k;
    }
    float envelopeK = 0.0f;
    const EnvelopeLaw law = law_;
    EnvelopeLaw incoming = law_;
    if constexpr (Dynamic) {
        envelopeK = envelopeCoefficient_.load(std::memory_order_relaxed);
        if constexpr (Changing) {
            incoming = {feedbackAmount_.load(std::memory_order_relaxed), feedbackBase_.load(std::memory_order_relaxed),
                        mixAmount_.load(std::memory_order_relaxed), mixBase_.load(std::memory_order_relaxed)};
            incomingLaw_ = incoming;
        }
    }
    float peak = peak_, envelope = envelope_;
    float hL = highState_[0], hR = highState_[1], lL = lowState_[0], lR = lowState_[1];
    float ramp = ramp_;
    const float* inL = io.in[0];
    const float* inR = io.in[1];
    float* outL = io.out[0];
    float* outR = io.out[1];

    for (int32_t i = 0; i < frames; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        float sL, sR;
        delayline::readCrossfadingTap<Changing>(line, length, oldL, oldR, newL, newR, position, crossfadeStep, sL, sR);
        hL += (sL - hL) * highCut;
        lL += (hL - lL) * lowCut;
        hR += (sR - hR) * highCut;
        lR += (hR - lR) * lowCut;
        const float wetL = hL - lL;
        const float wetR = hR - lR;
        ramp += rampStep;

        // The feedback and wet gains with the envelope's scales applied.
        float gainL = fbL, gainR = fbR, wetGain = wet;
        if constexpr (Dynamic) {
            // Peaks are taken at once and released through envelopeK, and the envelope then
            // smooths the peak. Both scales are clamped to [0, 1].
            const float p = std::max(std::fabs(l) + 1.0e-8f, std::fabs(r));
            if (p > peak) {
                peak = p;
            } else {
                peak += (p - peak) * envelopeK;
            }
            envelope += (peak - envelope) * envelopeK;
            const float feedbackScale = std::clamp(envelope * law.feedbackAmount + law.feedbackBase, 0.0f, 1.0f);
            const float mixScale = std::clamp(envelope * law.mixAmount + law.mixBase, 0.0f, 1.0f);
            if constexpr (Changing) {
                const float feedbackScaleIn =
                    std::clamp(envelope * incoming.feedbackAmount + incoming.feedbackBase, 0.0f, 1.0f);
                const float mixScaleIn = std::clamp(envelope * incoming.mixAmount + incoming.mixBase, 0.0f, 1.0f);
                // The outgoing share keeps the old law's scale, and the rest of the gain takes the
                // incoming law's. As the outgoing share falls to 0, the whole gain passes to the
                // new law.
                gainL = fbLOut * feedbackScale + (fbL - fbLOut) * feedbackScaleIn;
                gainR = fbROut * feedbackScale + (fbR - fbROut) * feedbackScaleIn;
                wetGain = wetOut * mixScale + (wet - wetOut) * mixScaleIn;
            } else {
                gainL *= feedbackScale;
                gainR *= feedbackScale;
                wetGain *= mixScale;
            }
        }

        if constexpr (Mono) {
            // Mono feeds back the longer side's tap. If the longer side flips, the source slides
            // toward the other side with the crossfade position.
            float source = oldLeftLonger ? wetL : wetR;
            if constexpr (Changing) {
                if (newLeftLonger != oldLeftLonger) source += ((newLeftLonger ? wetL : wetR) - source) * position;
            }
            // In mono, the input mean plus the feedback goes into both cells.
            const float v = ((l + r) * 0.5f + source * gainL) * ramp + kSyncedStereoBias;
            line[w] = v;
            line[w + 1] = v;
        } else {
            const float a = l + wetL * gainL + kSyncedStereoBias;
            const float b = r + wetR * gainR + kSyncedStereoBias;
            // With a cross of 1, the left cell gets b and the right cell gets a.
            const float c = (a - b) * cross;
            line[w] = (a - c) * ramp;
            line[w + 1] = (b + c) * ramp;
        }
        const float d = (wetL - wetR) * width;
        outL[i] = (wetL - d) * wetGain + l * dry;
        outR[i] = (wetR + d) * wetGain + r * dry;
        // The write position advances two cells per frame and wraps at the even line length.
        w += 2;
        if (w >= length) w = 0;
        if constexpr (Changing) {
            wet += wetStep;
            dry += dryStep;
            fbL += fbLStep;
            fbR += fbRStep;
            width += widthStep;
            wetOut += wetOutStep;
            fbLOut += fbLOutStep;
            fbROut += fbROutStep;
        }
    }

    // The per-sample state is stored back, so the next piece carries on from where this one ended.
    write_ = w;
    highState_[0] = hL;
    highState_[1] = hR;
    lowState_[0] = lL;
    lowState_[1] = lR;
    peak_ = peak;
    envelope_ = envelope;
    ramp_ = ramp;
    wet_ = wet;
    dry_ = dry;
    feedbackLeft_ = fbL;
    feedbackRight_ = fbR;
    width_ = width;
    wetOutgoing_ = wetOut;
    feedbackLeftOutgoing_ = fbLOut;
    feedbackRightOutgoing_ = fbROut;
    position_ = position;
}

} // namespace Rux::Vy

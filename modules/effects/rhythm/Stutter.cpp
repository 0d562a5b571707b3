/*
 * Repeats short pieces of the stereo input. Each interval, tempo-synced or in milliseconds, is cut
 * into steps: the first step plays the incoming audio and every later step replays the interval's
 * start through a delay tap, with optional speed sweep, alternating pan, a gate and, when frozen,
 * a looping copy that decays step by step. The input goes into two pairs of backward-written
 * rings: live_ is always written, and frozen_ only while no frozen tap plays, so a freeze keeps a
 * still copy. setParameter fills atomics and raises recompute_, and processPiece picks this up at
 * interval boundaries through updateTiming. At every step and interval boundary processPiece moves
 * current_ into previous_ for a crossfade, and limitAndCheck fades or stops a tap that would read
 * past the newest sample. The wet sum, minus its doubly low-passed copy, is mixed with the dry
 * input; prepare must run before process.
 */
#include "modules/effects/rhythm/Stutter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/blocks/CircularRead.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Thirteen note values; rhythmChoice(v, 12) picks the matching quarter-note length in
// kStutterNoteLengths. The default 0.5 gives index 6, which is 0.25 quarter notes.
const zpParameterTypeString kStutterIntervalList("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4");
// Shown for row 1 while Sync is off, over the 10..1000 ms range that setParameter produces.
const zpParameterTypeSquared kStutterIntervalMs("%.0f", "ms", 10.0f, 1000.0f);
// Nineteen choices in the order of kStutterStepCounts. The default 0.18 gives int(3.24 + 0.5) = 3,
// which is five steps.
const zpParameterTypeString kStutterStepList("2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64");
const zpParameterTypeExp kStutterDecay("%.2f", "s", 0.05f, 100.0f);
const zpParameterTypeFloat kStutterFreezeVol("%.1f", "dB", -12.0f, 6.0f);

// Quarter-note lengths by IntervalLength index; 1.0 is one quarter note.
constexpr float kStutterNoteLengths[13] = {0.0625f, 0.0833333f, 0.09375f, 0.125f, 0.1666667f, 0.1875f, 0.25f,
                                           0.3333333f, 0.375f, 0.5f, 0.6666667f, 0.75f, 1.0f};
constexpr int32_t kStutterStepCounts[19] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};

// The row order is the index that setParameter switches on.
const ParameterInfo kStutterTable[] = {
    {0, "On", 0, 1.0f, "On", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "IntervalLength", 0, 0.5f, "IntervalLength", &kStutterIntervalList, "", 0, nullptr},
    {2, "NumSteps", 0, 0.18f, "NumSteps", &kStutterStepList, "", 0, nullptr},
    {3, "Width", 0, 0.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Length", 0, 1.0f, "Length", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "Sweep", 0, 0.5f, "Sweep", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {6, "Decay", 0, 0.65f, "Freeze Decay", &kStutterDecay, "", 0, nullptr},
    {7, "Freeze", 0, 0.0f, "Freeze", &zpTypes::Effects::onOff, "", 0, nullptr},
    {8, "FreezeVol", 0, 0.6f, "Freeze Vol", &kStutterFreezeVol, "", 0, nullptr},
    {9, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {10, "Sync", 0, 1.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
};

// Writes one frame into a pair of rings written backwards; below 0 the write
// position restarts at r and the first two samples are copied behind the end.
inline void stutterWritePair(FloatBuffer* rings, int32_t& write, int32_t r, float left, float right) {
    if (--write < 0) {
        write = r;
        for (int c = 0; c < 2; ++c) {
            rings[c].data[r + 1] = rings[c].data[0];
            rings[c].data[r + 2] = rings[c].data[1];
        }
    }
    rings[0].data[write] = left;
    rings[1].data[write] = right;
}

} // namespace

Stutter::Stutter(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kStutterTable, 11, 11);
}

// Rows that change timing only raise recompute_; the new lengths are taken at the next unfrozen
// interval boundary, or at the next boundary of a synced interval longer than 0.25 quarter notes.
void Stutter::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    switch (index) {
        case 0:
            on_.store(v > 0.5f, std::memory_order_relaxed);
            // Mix is applied again because its wet and dry targets depend on On.
            setParameter(9, getParameter(9));
            // Switching off sets rearm_. Freeze cannot engage while rearm_ is set, and
            // processPiece clears it only at a boundary while On is on, so a held Freeze resumes
            // one interval boundary after On returns.
            if (!on_.load(std::memory_order_relaxed)) rearm_.store(true, std::memory_order_relaxed);
            break;
        case 1:
            // The interval's unit follows Sync: quarter notes from the list, or 10 + 990 v² ms
            // when free (v = 0.5 gives 257.5 ms).
            if (sync_.load(std::memory_order_relaxed))
                interval_.store(kStutterNoteLengths[rhythmChoice(v, 12)], std::memory_order_relaxed);
            else
                interval_.store(10.0f + 990.0f * v * v, std::memory_order_relaxed);
            recompute_.store(true, std::memory_order_release);
            break;
        case 2:
            steps_.store(kStutterStepCounts[rhythmChoice(v, 18)], std::memory_order_relaxed);
            recompute_.store(true, std::memory_order_release);
            break;
        case 3:
            width_.store(v, std::memory_order_relaxed);
            recompute_.store(true, std::memory_order_release);
            break;
        case 4:
            // Length 100 % gives factor 0, so the gate leaves the level up; 0 % starts the fade
            // after 1 % of each step.
            lengthFactor_.store(0.99f - 0.99f * v, std::memory_order_relaxed);
            recompute_.store(true, std::memory_order_release);
            break;
        case 5: {
            // c runs quadratically from -5 at 0, through 0 at 0.5, to +5 at 1. The exponential
            // turns c into a per-step speed increment, so 0.5 means no sweep.
            const float c = v >= 0.5f ? 5.0f * (2.0f * v - 1.0f) * (2.0f * v - 1.0f)
                                      : -5.0f * (1.0f - 2.0f * v) * (1.0f - 2.0f * v);
            sweep_.store(std::exp(0.0577622652f * c) - 1.0f, std::memory_order_relaxed);
            break;
        }
        case 6:
            decayTime_.store(kStutterDecay.toPlain(v), std::memory_order_relaxed);
            recompute_.store(true, std::memory_order_release);
            break;
        case 7:
            freeze_.store(v > 0.5f, std::memory_order_relaxed);
            break;
        case 8:
            // dB to gain: -12 dB gives about 0.25 and +6 dB about 2.0.
            freezeGainParam_.store(std::pow(10.0f, 0.05f * kStutterFreezeVol.toPlain(v)), std::memory_order_relaxed);
            break;
        case 9:
            // When off, the input passes unchanged and the wet path is silenced.
            if (on_.load(std::memory_order_relaxed)) {
                dry_.setTarget(1.0f - v * v);
                wet_.setTarget(v - 0.5f * v * v);
            } else {
                dry_.setTarget(1.0f);
                wet_.setTarget(0.0f);
            }
            break;
        case 10: {
            const bool sync = v > 0.5f;
            sync_.store(sync, std::memory_order_relaxed);
            // Hosts see the milliseconds of row 1 while the interval runs free.
            setRowType(1, sync ? static_cast<const zpParameterType*>(&kStutterIntervalList) : &kStutterIntervalMs);
            // Row 1 is applied again so that interval_ is converted into the new unit.
            setParameter(1, getParameter(1));
            break;
        }
        default:
            break;
    }
}

void Stutter::transportChanged(uint32_t, double) {
    updateTempo();
    recompute_.store(true, std::memory_order_release);
}

bool Stutter::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    // 1.1 s of history per ring and at least 4 samples; 52800 at 48 kHz.
    ring_ = std::max(4, static_cast<int32_t>(1.1f * sampleRate));
    liveWrite_ = freezeWrite_ = 0;
    for (int c = 0; c < 2; ++c) {
        live_[c].resize(ring_ + 1, 2);
        frozen_[c].resize(ring_ + 1, 2);
    }
    setTailLength(ring_);
    current_ = Voice{};
    previous_ = Voice{};
    crossPosition_ = 1.0f;
    crossRate_ = fadeIn_ = fadeOut_ = 0.0f;
    countdown_ = timeLeft_ = 0.0f;
    stepCounter_ = 0;
    intervalLength_ = 1000.0f;
    stepLength_ = 250.0f;
    decayFactor_ = 1.0f;
    // rearm_ is cleared before and after the replay, so replaying On = off during prepare leaves
    // no pending rearm.
    rearm_.store(false, std::memory_order_relaxed);
    replayParameters();
    rearm_.store(false, std::memory_order_relaxed);
    isFrozen_ = false;
    wet_.snap();
    dry_.snap();
    for (auto& ch : hp_) ch[0] = ch[1] = 0.0f;
    const float e = 100.0f / sampleRate;
    // Coefficient of the two one-pole smoothers whose output is subtracted from the wet signal; it
    // grows with 100 / sampleRate.
    hpCoefficient_ = e * ((e * e - e) * 17.7f + 6.2831855f);
    return true;
}

// Derives the interval, step, gate, fade and decay values in samples from the tempo and the rows;
// frameIndex is the frame in the host block and places the grid phase.
void Stutter::updateTiming(int32_t frameIndex) {
    const float fs = sampleRate;
    const bool sync = sync_.load(std::memory_order_relaxed);
    const double interval = interval_.load(std::memory_order_relaxed);
    const double spq = tempo().samplesPerQuarter(fs);
    // Synced, in quarter notes times samples per quarter (0.25 x 24000 = 6000 at 120 BPM and 48
    // kHz); free, in ms times fs / 1000.
    double length = sync ? interval * spq : interval * 0.001 * fs;
    length = halveUntilFits(length, fs);
    // Synced intervals longer than 0.25 quarter notes are bent onto the grid. Past the middle of a
    // cycle the interval runs on to the next grid point; otherwise it is cut by the part already
    // passed. For 1 quarter of 24000 samples, phase 0.75 gives 30000 and phase 0.1 gives 21600.
    if (sync && interval > 0.25) {
        const double pos = rhythmGridPosition(streamInfo_) + frameIndex / spq;
        const double p = rhythmWrap(pos, interval) / interval;
        if (p > 0.5)
            length += (1.0 - p) * interval * spq;
        else
            length -= p * interval * spq;
        length = halveUntilFits(length, fs);
    }
    const int32_t steps = steps_.load(std::memory_order_relaxed);
    // At least two samples a step, whatever the grid squeezed.
    length = std::max(length, 2.0 * steps);
    intervalLength_ = static_cast<float>(length);
    stepLength_ = intervalLength_ / static_cast<float>(steps);
    gate_ = stepLength_ * lengthFactor_.load(std::memory_order_relaxed);
    // The crossfade takes 4 ms at most and 80 % of a step for short steps; the gate's fade-out
    // takes at most 40 % of a step.
    fadeLength_ = std::min(0.004f * fs, 0.8f * stepLength_);
    fadeIn_ = 1.0f / fadeLength_;
    fadeOut_ = 1.0f / std::min(0.4f * stepLength_, fadeLength_);
    const float width = width_.load(std::memory_order_relaxed);
    // Width 1 gives left 0 and right 1.5. The pair swaps at every boundary, so repeats alternate
    // sides.
    current_.left = 1.0f - width;
    current_.right = 1.0f + 0.5f * width;
    // Per-step factor that brings a frozen loop down to 1 % after decayTime_ seconds: 12000-sample
    // steps at 48 kHz with 1 s give 0.01^0.25 ≈ 0.316.
    decayFactor_ = std::pow(0.01f, stepLength_ / (fs * decayTime_.load(std::memory_order_relaxed)));
}

// A speed at or below -1 is clamped to -1 and muted. If the offset would drop below 0 within one
// step plus a fade, r estimates the frames left: the voice fades out over them, or stops when 5 or
// fewer remain.
void Stutter::limitAndCheck(Voice& v) {
    if (v.speed <= -1.0f) {
        v.level = 0.0f;
        v.speed = -1.0f;
    }
    // Frozen taps lose one more frame of offset per frame, since the frozen ring stands still.
    const float f = isFrozen_ ? 1.0f : 0.0f;
    if (v.offset - (fadeLength_ + stepLength_) * (v.speed + f) < 0.0f) {
        const float r = v.speed + 1.0f > 0.0f ? v.offset / (v.speed + 1.0f) - 1.0f : 0.0f;
        if (r > 5.0f)
            v.fadeStep = -1.0f / r;
        else
            v.done = true;
    }
}

int32_t Stutter::process(const ProcessBlockArgs& args) {
    if (!args.flags || ring_ <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        wet_.snap();
        dry_.snap();
        return 0;
    }
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        // The last argument is the piece's offset from the block start, which updateTiming uses
        // for the grid phase.
        processPiece(in, out, offset, frames, offset - args.offset);
    });
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void Stutter::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex) {
    wet_.beginBlock(smoothingStep);
    dry_.beginBlock(smoothingStep);
    const float* inL = in[0];
    const float* inR = in[1];
    const bool sync = sync_.load(std::memory_order_relaxed);
    const float interval = interval_.load(std::memory_order_relaxed);
    const float sweep = sweep_.load(std::memory_order_relaxed);
    const float k = hpCoefficient_;
    for (int32_t n = 0; n < frames; ++n) {
        const int32_t i = offset + n;
        const float xl = inL ? inL[i] : 0.0f;
        const float xr = inR ? inR[i] : 0.0f;
        stutterWritePair(live_, liveWrite_, ring_, xl, xr);
        // The frozen ring is written only while no frozen tap plays, the fading previous one
        // included, so a freeze keeps the audio it captured.
        if (!isFrozen_ && (crossRate_ == 0.0f || !previous_.frozen)) stutterWritePair(frozen_, freezeWrite_, ring_, xl, xr);
        // The read widths stop at 2: beyond it the smoothed read's weights no
        // longer average but extrapolate, and a fast frozen sweep (the speed
        // grows by Sweep at every frozen step) raised noise by up to 20 dB.
        const float wC = std::min((current_.speed + 1.0f) * 0.5f, 2.0f);
        const float wP = std::min((previous_.speed + 1.0f) * 0.5f, 2.0f);
        // Offsets move by speed before the boundary test, so a voice copied into previous_ already
        // includes this frame's move.
        current_.offset -= current_.speed;
        previous_.offset -= previous_.speed;
        // Interval boundary; countdown_ is fractional, hence the 0.5 threshold.
        if (countdown_ < 0.5f) {
            // Synced intervals longer than 0.25 quarter notes read the grid again at each
            // boundary, so each interval ends on a grid point.
            if (sync && interval > 0.25f) updateTiming(blockIndex + n);
            previous_ = current_;
            previous_.frozen = isFrozen_;
            crossRate_ = fadeIn_;
            crossPosition_ = 0.0f;
            // Freeze engages only at an interval boundary and not while rearm_ is pending; On
            // clears rearm_ after it has been read.
            isFrozen_ = freeze_.load(std::memory_order_relaxed) && !rearm_.load(std::memory_order_relaxed);
            if (on_.load(std::memory_order_relaxed)) rearm_.store(false, std::memory_order_relaxed);
            // Pending row changes apply only when not frozen, so a frozen loop keeps its length.
            if (!isFrozen_ && recompute_.exchange(false, std::memory_order_acquire)) updateTiming(0);
            stepCounter_ = 0;
            timeLeft_ = stepLength_;
            current_.level = 1.0f;
            current_.fadeGain = 1.0f;
            current_.fadeStep = 0.0f;
            current_.done = false;
            // Adding, not assigning, keeps the fractional remainder of the countdown.
            countdown_ += intervalLength_;
            if (isFrozen_) {
                current_.freezeGain = freezeGainParam_.load(std::memory_order_relaxed);
                // A frozen loop decays at every step, the first of an interval too.
                if (previous_.frozen) {
                    current_.decayGain *= decayFactor_;
                    if (current_.decayGain < 1e-6f) current_.decayGain = 0.0f;
                }
            } else {
                current_.decayGain = 1.0f;
                // An unfrozen interval restarts the sweep from normal speed; a frozen one keeps
                // the speed it reached.
                current_.speed = 0.0f;
                current_.freezeGain = 1.0f;
            }
            // Frozen voices start one interval back in the frozen ring; live ones start at offset
            // 0, the incoming input.
            current_.offset = isFrozen_ ? intervalLength_ : 0.0f;
            std::swap(current_.left, current_.right);
            limitAndCheck(current_);
        } else if (timeLeft_ < 0.1f) {
            previous_ = current_;
            previous_.frozen = isFrozen_;
            crossRate_ = fadeIn_;
            crossPosition_ = 0.0f;
            current_.level = 1.0f;
            current_.speed += sweep;
            if (isFrozen_) current_.decayGain *= decayFactor_;
            if (current_.decayGain < 1e-6f) current_.decayGain = 0.0f;
            ++stepCounter_;
            std::swap(current_.left, current_.right);
            current_.fadeStep = 0.0f;
            current_.fadeGain = 1.0f;
            current_.done = false;
            timeLeft_ += stepLength_;
            current_.offset = isFrozen_ ? intervalLength_ : static_cast<float>(stepCounter_) * stepLength_;
            limitAndCheck(current_);
        }
        // Gate: once fewer than gate_ samples of the step remain, the level falls by fadeOut_ per
        // frame.
        if (current_.level > 0.0f && gate_ > timeLeft_) current_.level = std::max(0.0f, current_.level - fadeOut_);
        if (!current_.done) {
            current_.fadeGain += current_.fadeStep;
            if (current_.fadeGain <= 0.001f) current_.done = true;
        }
        if (!previous_.done) {
            previous_.fadeGain += previous_.fadeStep;
            if (previous_.fadeGain <= 0.001f) previous_.done = true;
        }
        crossPosition_ += crossRate_;
        if (crossPosition_ > 1.0f) {
            crossPosition_ = 1.0f;
            crossRate_ = 0.0f;
            previous_.done = true;
        }
        float wetL = 0.0f;
        float wetR = 0.0f;
        // A negative offset would read ahead of the newest sample, so both voices are stopped
        // instead.
        if ((current_.offset < 0.0f && !current_.done) || (previous_.offset < 0.0f && !previous_.done)) {
            current_.done = previous_.done = true;
        } else {
            if (!current_.done) {
                const float g = current_.fadeGain * current_.decayGain * current_.level * crossPosition_ *
                                current_.freezeGain;
                // The ring and write position follow the voice's own frozen state; previous_ uses
                // the flag captured at its boundary.
                const FloatBuffer* rings = isFrozen_ ? frozen_ : live_;
                const int32_t w = isFrozen_ ? freezeWrite_ : liveWrite_;
                wetL = g * current_.left * interpolateCircularSmoothed(current_.offset, wC, w, rings[0].data, ring_);
                wetR = g * current_.right * interpolateCircularSmoothed(current_.offset, wC, w, rings[1].data, ring_);
            }
            if (!previous_.done && crossRate_ != 0.0f) {
                const float g = previous_.fadeGain * previous_.decayGain * previous_.level * previous_.freezeGain *
                                (1.0f - crossPosition_);
                const FloatBuffer* rings = previous_.frozen ? frozen_ : live_;
                const int32_t w = previous_.frozen ? freezeWrite_ : liveWrite_;
                wetL += g * previous_.left * interpolateCircularSmoothed(previous_.offset, wP, w, rings[0].data, ring_);
                wetR += g * previous_.right * interpolateCircularSmoothed(previous_.offset, wP, w, rings[1].data, ring_);
            }
        }
        // Two one-pole low-passes in series; subtracting their output below removes low
        // frequencies from the wet signal.
        hp_[0][0] += (wetL - hp_[0][0]) * k;
        hp_[0][1] += (hp_[0][0] - hp_[0][1]) * k;
        hp_[1][0] += (wetR - hp_[1][0]) * k;
        hp_[1][1] += (hp_[1][0] - hp_[1][1]) * k;
        const float wet = wet_.current;
        const float dry = dry_.current;
        if (out[0]) out[0][i] = wet * (wetL - hp_[0][1]) + dry * xl;
        if (out[1]) out[1][i] = wet * (wetR - hp_[1][1]) + dry * xr;
        wet_.next();
        dry_.next();
        countdown_ -= 1.0f;
        timeLeft_ -= 1.0f;
        // The frozen ring's write point stands still, so a frozen voice moves its offset down by
        // one each frame to read forwards.
        if (isFrozen_) current_.offset -= 1.0f;
        if (previous_.frozen) previous_.offset -= 1.0f;
    }
}

zpDSP* createStutter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Stutter>(parent, streamInfo);
}

} // namespace Rux::Vy

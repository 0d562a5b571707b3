/*
 * Implements a stereo resonant four-pole filter. setParameter turns each row into an atomic target
 * that the audio side reads. prepare clears the channels and control counters, replays the rows,
 * and snaps the applied shape, mode, cut-off and Output to those targets. process either keeps the
 * LFO running while the block is gated silent, or hands pieces of at most 1024 frames to
 * processPiece. processPiece decides whether the shape waits, steps the mode crossfade, updates
 * the cut-off from the envelope and the LFO once per control interval, and runs the cascade twice
 * per frame. applyRate is shared by the Rate and Sync rows and by transport changes.
 */
#include "modules/effects/modulation/VintageFilter.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Mode indices 0..4 follow the order of taps 0..4 that vintageFilterStages fills.
const zpParameterTypeString kVintageFilterMode("LP24|LP18|LP12|BP|HP");
const zpParameterTypeExp kVintageFilterCutoff(nullptr, "Hz", 20.0f, 20000.0f);
const zpParameterTypeExp kVintageFilterTime(nullptr, "s", 0.01f, 10.0f);

// Eleven rows with indices 0..10, matching the count passed to bindParameterTable and the cases of
// setParameter.
const ParameterInfo kVintageFilterTable[] = {
    {0, "Mode", 0, 0.0f, "Mode", &kVintageFilterMode, "", 2, nullptr},
    {1, "Cutoff", 0, 0.5f, "Cutoff", &kVintageFilterCutoff, "", 0, nullptr},
    {2, "Resonance", 0, 0.5f, "Resonance", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Fat", 0, 0.5f, "Fat", &zpTypes::Effects::widthPercent, "", 0, nullptr},
    {4, "EnvDepth", 0, 0.5f, "Env Depth", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {5, "Attack", 0, 0.1f, "Attack", &kVintageFilterTime, "", 0, nullptr},
    {6, "Release", 0, 0.25f, "Release", &kVintageFilterTime, "", 0, nullptr},
    {7, "LfoDepth", 0, 0.0f, "LFO Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {8, "LfoRate", 0, 0.5f, "LFO Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {9, "LfoSync", 0, 0.0f, "LFO Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {10, "Output", 0, 1.0f, "Output", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},
};

// choiceIndex maps the Mode row's unit value onto 0..kVintageFilterLastMode.
constexpr int32_t kVintageFilterLastMode = 4;
// Longest piece processPiece is given. It also caps the crossfade's per-frame step at 1/1024,
// unless smoothingStep is larger.
constexpr int32_t kVintageFilterStep = 1024;

// A clip to +-0.5 with slope 2, then a cubic bend.
inline float vintageFilterSaturate(float a) {
    // For |a| <= 0.25, h = 2a, and beyond that h stays at +-0.5. The cubic h - 4/3 h^3 has slope 1
    // - 4h^2, which is zero at h = 0.5, so the output tops out at +-1/3 without a corner. Example:
    // a = 0.1 gives h = 0.2 and returns 0.2 - 0.0107 = 0.1893.
    const float h = std::fabs(a + 0.25f) - std::fabs(a - 0.25f);
    return h - 1.3333334f * h * h * h;
}

// The control interval, about 0.5 ms.
inline int32_t vintageFilterInterval(float rate) { return std::max(1, static_cast<int32_t>(rate * 0.0005f + 0.5f)); }

// The four stages from input u with the coefficient ge, then the mode taps.
inline void vintageFilterStages(float* y, float& previousInput, float* taps, float u, float ge) {
    float x = u;
    float xPrevious = previousInput;
    // Each stage moves by ge toward the mean of its input now and one step earlier. Stage 0 uses u
    // and the stored previous input. Each later stage uses the new and the old output of the stage
    // before, which is why xPrevious takes old before x takes y[s].
    for (int s = 0; s < 4; ++s) {
        const float old = y[s];
        y[s] = old + ge * (x + xPrevious - 2.0f * old);
        xPrevious = old;
        x = y[s];
    }
    // taps[5] holds the input before u. It is only read as the upper neighbour, taps[mode + 1],
    // when mode is 4.
    taps[5] = previousInput;
    previousInput = u;
    // Taps 0..2 are the outputs after four, three and two stages.
    taps[0] = y[3];
    taps[1] = y[2];
    taps[2] = y[1];
    // Band tap: the difference of the third and first stage outputs.
    taps[3] = y[2] - y[0];
    // High tap: the input less twice the first stage plus the second.
    taps[4] = u - 2.0f * y[0] + y[1];
}

// One half-step through the decimator's two all-pass branches (y = q x + d2,
// d2 = d1, d1 = x - q y); returns their sum.
inline float vintageFilterDecimate(float* d1, float* d2, float x0, float x1) {
    constexpr float q[2] = {0.155f, 0.6092f};
    const float x[2] = {x0, x1};
    float sum = 0.0f;
    // Branch 0 takes x0 and branch 1 takes x1. Each is a two-delay all-pass, and the sum of the
    // pair is one output sample.
    for (int b = 0; b < 2; ++b) {
        const float y = q[b] * x[b] + d2[b];
        // d2 must take the old d1 before d1 is overwritten, otherwise the branch loses a delay.
        d2[b] = d1[b];
        d1[b] = x[b] - q[b] * y;
        sum += y;
    }
    return sum;
}

} // namespace

VintageFilter::VintageFilter(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kVintageFilterTable, 11, 11);
}

void VintageFilter::applyRate() {
    const float x = unitValue(getParameter(8));
    // Twice the cycles per beat, because the phase covers 2 units (-1..1) per LFO cycle. process
    // reads this to lock the phase to the song.
    const float factor = 2.0f * kSyncCyclesPerBeat[syncRateIndex(x)];
    syncFactor_.store(factor, std::memory_order_relaxed);
    const float perSample = sync_.load(std::memory_order_relaxed)
                                ? static_cast<float>(quarterNotesPerSample()) * factor
                                : 2.0f * lfoRateHz(x) * inverseSampleRate;
    // The increment is per control update, that is, interval times the per-sample step. Example at
    // 48 kHz and a free 1 Hz: interval = int(24.5) = 24, and increment = 24 * 2 / 48000 = 0.001,
    // so one cycle takes 2000 updates of 24 frames.
    increment_.store(static_cast<float>(vintageFilterInterval(sampleRate)) * perSample, std::memory_order_relaxed);
}

void VintageFilter::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    // The base stores the raw value first, so getParameter returns it and replays re-apply it.
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            modeTarget_.store(choiceIndex(v, kVintageFilterLastMode), std::memory_order_relaxed);
            break;
        case 1: {
            // Example: 1000 Hz at 48 kHz gives b = 0.018181 and a target of (0.007745 + 1) *
            // 0.018181 = 0.018322.
            const float b = expPlain(v, 20.0f, 20000.0f) * 0.87271f * inverseSampleRate;
            cutoffTarget_.store((0.426f * b + 1.0f) * b, std::memory_order_relaxed);
            break;
        }
        case 2:
            // Resonance spans 0.05..0.95.
            resonance_.store(0.9f * v + 0.05f, std::memory_order_relaxed);
            break;
        case 3:
            // Cubic curve from 0 to 8; the default 0.5 gives 1.
            fat_.store(8.0f * v * v * v, std::memory_order_relaxed);
            break;
        case 4:
            // Signed and zero at the centre: v = 0.75 gives 0.5, and the ends give +-2.
            envelopeDepth_.store(8.0f * std::fabs(v - 0.5f) * (v - 0.5f), std::memory_order_relaxed);
            break;
        case 5:
            // Coefficient per control update, not per sample. v = 0 gives 1 - exp(-0.0546) =
            // 0.053, and v = 1 gives about 0.000135.
            attack_.store(1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * v)), std::memory_order_relaxed);
            break;
        case 6:
            release_.store(1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * v)), std::memory_order_relaxed);
            break;
        case 7:
            // Square law up to 16; this scales the LFO term of the exponent in processPiece.
            lfoDepth_.store(16.0f * v * v, std::memory_order_relaxed);
            break;
        case 8:
            applyRate();
            break;
        case 9: {
            const bool sync = v >= 0.5f;
            sync_.store(sync, std::memory_order_relaxed);
            // Only the Rate row's type changes here.
            setRowType(8, sync ? static_cast<const zpParameterType*>(&zpTypes::Effects::flangerSyncedRate)
                               : &zpTypes::Effects::lfoRate);
            // Must follow the store to sync_, so that applyRate, reached through case 8, sees the
            // new mode.
            setParameter(8, getParameter(8));
            break;
        }
        case 10:
            // Square law on the Output gain, reached through the SmoothedValue glide.
            output_.setTarget(v * v);
            break;
        default:
            break;
    }
}

VintageFilter::Shape VintageFilter::requestedShape() const {
    // Attack and release are not part of the shape; processPiece reads them directly, so they
    // never wait.
    return {modeTarget_.load(std::memory_order_relaxed),          cutoffTarget_.load(std::memory_order_relaxed),
            resonance_.load(std::memory_order_relaxed),           fat_.load(std::memory_order_relaxed),
            envelopeDepth_.load(std::memory_order_relaxed),       lfoDepth_.load(std::memory_order_relaxed)};
}

void VintageFilter::transportChanged(uint32_t flags, double) {
    // Bit 0x20 re-derives the rate and sync factor.
    if (flags & 0x20u) applyRate();
}

bool VintageFilter::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    for (Channel& c : channels_) c = Channel{};
    // A countdown of 1 makes the first frame run a control update.
    countdown_ = 1;
    interval_ = vintageFilterInterval(sampleRate);
    phase_ = 0.0f;
    // Both start at the same 0.0001 floor that each control update restores. ln(0.0001) = -9.21,
    // so the envelope term in processPiece is about 0 in silence.
    sumOfSquares_ = envelope_ = 0.0001f;
    tracker_ = 0.0f;
    // The DC blocker's one-pole runs at 150/rate; the envelope's input tracker runs at 3000/rate.
    dcRate_ = 150.0f * inverseSampleRate;
    trackerRate_ = 3000.0f * inverseSampleRate;
    // The rows are replayed before the shape is snapshotted, so the snapshot holds the current
    // settings.
    replayParameters();
    shape_ = requestedShape();
    heldFrames_ = walkFrames_ = 0;
    mode_ = modeTarget_.load(std::memory_order_relaxed);
    cutoff_ = cutoffTarget_.load(std::memory_order_relaxed);
    output_.snap();
    crossfade_ = 0.0f;
    g_ = 0.45f;
    gStep_ = 0.0f;
    return true;
}

int32_t VintageFilter::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    const bool sync = sync_.load(std::memory_order_relaxed);
    const float factor = syncFactor_.load(std::memory_order_relaxed);
    if (silenceGate(args.flags, args.numFrames)) {
        // While gated, every glide snaps to its target, so output that resumes starts settled.
        shape_ = requestedShape();
        heldFrames_ = walkFrames_ = 0;
        mode_ = modeTarget_.load(std::memory_order_relaxed);
        cutoff_ = cutoffTarget_.load(std::memory_order_relaxed);
        output_.snap();
        crossfade_ = 0.0f;
        if (sync) {
            phase_ = songLockedPhase(gridPosition(), factor);
        } else {
            phase_ += static_cast<float>(args.numFrames) / static_cast<float>(interval_) *
                      increment_.load(std::memory_order_relaxed);
            // Wraps into [-1, 1): 1.2 becomes fmod(2.2, 2) - 1 = -0.8.
            phase_ = std::fmod(phase_ + 1.0f, 2.0f) - 1.0f;
        }
        return 0;
    }
    float increment = increment_.load(std::memory_order_relaxed);
    if (sync) {
        // The LFO follows the song position with a phase error that decays at 4 per second.
        float t = songLockedPhase(gridPosition(), factor);
        // Unwraps the song phase t to within one unit of phase_. Example: phase_ = 0.9 and t =
        // -0.95 give t = 1.05, an error of 0.15 rather than -1.85.
        if (phase_ >= 0.0f && t < phase_ - 1.0f) t += 2.0f;
        if (phase_ < 0.0f && t > phase_ + 1.0f) t -= 2.0f;
        increment += (t - phase_) * 4.0f * static_cast<float>(interval_) * inverseSampleRate;
    }
    // Either pointer may be null; the frame loop reads a null input as 0 and skips a null output.
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // Long blocks are taken in steps of at most 1024 frames: the walk, the
    // rows waiting for it and the Output's glide are decided at each step.
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min(frames - done, kVintageFilterStep);
            processPiece(in, out, offset + done, n, increment);
            done += n;
        }
    });
    // Follows the output for the tail, as the header describes.
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void VintageFilter::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames,
                                 float increment) {
    // While the Output falls far (a setting much quieter than the one
    // before), the rows that shape the filter wait for it, up to 0.1 s: a
    // filter opened or a mode walked at once is heard at the Output before.
    // While the modes walk, cut-off, resonance, Fat and the depths wait for
    // the walk (0.15 s at most): a high-pass on its way out with its cut-off
    // already at the bottom passes the whole input at the new resonance.
    // Walking up, they come with the walk's last step: a high-pass walked
    // in at a cut-off the earlier setting had shut passes the whole input.
    const bool outputFalls = output_.current > 1.5f * output_.getTarget() + 0.0001f;
    const Shape requested = requestedShape();
    const bool walking = mode_ != requested.mode || crossfade_ > 0.0f;
    // A step up whose fade is past 0.97 is counted as already taken.
    const int32_t stepping = mode_ + (requested.mode > mode_ && crossfade_ > 0.97f ? 1 : 0);
    if (outputFalls && static_cast<float>(heldFrames_) < 0.1f * sampleRate) {
        heldFrames_ += frames;
    } else if (walking && (requested.mode <= mode_ || requested.mode > stepping + 1) &&
               static_cast<float>(walkFrames_) < 0.15f * sampleRate) {
        walkFrames_ += frames;
        shape_.mode = requested.mode;
    } else {
        if (!outputFalls) heldFrames_ = 0;
        if (!walking) walkFrames_ = 0;
        shape_ = requested;
    }
    // Mode crossfade: one neighbouring mode at a time, 1/32 s each, but for
    // blocks longer than that: a step then takes a block, though no more
    // than 1024 frames.
    const float step = std::max(smoothingStep, std::min(32.0f * inverseSampleRate, 1.0f / kVintageFilterStep));
    const int32_t target = shape_.mode;
    float goal = 0.0f;
    // The output blends taps[mode_] toward taps[mode_ + 1] by crossfade_. Walking up fades to 1,
    // then increments mode_ at 0 fade. Walking down fades to 0, then decrements at fade 1. Both
    // swaps keep the same tap selected.
    if (target != mode_ || crossfade_ > 0.0f) {
        if (target > mode_) {
            if (crossfade_ > 0.97f) {
                ++mode_;
                crossfade_ = 0.0f;
            }
            goal = mode_ != target ? 1.0f : 0.0f;
        } else if (crossfade_ < 0.03f) {
            if (target < mode_) {
                --mode_;
                crossfade_ = 1.0f;
            } else {
                crossfade_ = 0.0f;
            }
        }
    }
    // While the modes are walked, a rising Output waits for the walk's end:
    // the modes on the way may pass more than the modes at either end do.
    // A falling Output glides at once.
    if ((mode_ != target || crossfade_ > 0.0f) && output_.getTarget() > output_.current)
        output_.increment = 0.0f;
    else
        output_.beginBlock(step);

    float fadeStep = goal > crossfade_ ? step : -step;
    if (crossfade_ == goal) fadeStep = 0.0f;
    else if (std::fabs(goal - crossfade_) < std::fabs(fadeStep) * static_cast<float>(frames))
        fadeStep = (goal - crossfade_) / static_cast<float>(frames);

    const float resonance = shape_.resonance;
    const float fat = shape_.fat;
    // A tiny constant added to both inputs, larger above resonance 0.9.
    const float bias = 1e-8f + (resonance > 0.9f ? resonance * 0.0001f : 0.0f);
    const float cutoffTarget = shape_.cutoff;
    const float attack = attack_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
    const float lfoDepth = shape_.lfoDepth;
    const float envelopeDepth = shape_.envelopeDepth;
    const int32_t interval = interval_;
    const float inverseInterval = 1.0f / static_cast<float>(interval);
    const int32_t mode = mode_;
    float c = crossfade_;
    float g = g_;
    float gain = output_.current;
    const float gainStep = output_.increment;
    Channel& left = channels_[0];
    Channel& right = channels_[1];
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        // countdown_ persists across pieces, so updates keep a steady interval of frames.
        if (--countdown_ <= 0) {
            countdown_ = interval;
            const float meanSquare = sumOfSquares_ * inverseInterval;
            envelope_ += (meanSquare - envelope_) * (meanSquare > envelope_ ? attack : release);
            phase_ += increment;
            // Restoring interval * 0.0001 makes an all-zero interval measure exactly the 0.0001
            // floor.
            sumOfSquares_ = static_cast<float>(interval) * 0.0001f;
            if (phase_ > 1.0f) phase_ -= 2.0f;
            // Cut-off glides 3% of the way per update.
            cutoff_ += 0.03f * (cutoffTarget - cutoff_);
            const float p = phase_;
            // p(1 - |p|) is a parabolic wave peaking at +-0.25 at p = +-0.5. The envelope term is
            // the log level above the 0.0001 floor.
            const float octaves =
                lfoDepth * p * (1.0f - std::fabs(p)) + (std::log(std::max(envelope_, 1e-30f)) + 9.21f) * envelopeDepth;
            const float goalG = std::min(0.4535f, cutoff_ * std::exp(octaves));
            // g is ramped linearly so that it reaches goalG at the next update.
            gStep_ = (goalG - g) * inverseInterval;
        }
        g += gStep_;
        const float l = (inL ? inL[i] : 0.0f) + bias;
        const float r = (inR ? inR[i] : 0.0f) + bias;
        // tracker_ is a one-pole low-pass of the mono sum, so v is the high-passed sum whose
        // square feeds the envelope.
        const float v = l + r - tracker_;
        sumOfSquares_ += v * v;
        tracker_ += v * trackerRate_;

        // The feedback gain grows as g falls. g = 0.1 gives 1.654 times resonance, and g = 0.45
        // gives 0.750 times.
        const float w = (0.6f - g) * (0.6f - g);
        const float k = ((3.5f * w + 3.02f) * w + 0.68f) * resonance;
        float sL = vintageFilterSaturate(left.y[3] - fat * l);
        float sR = vintageFilterSaturate(right.y[3] - fat * r);
        float ge = g < 0.2f ? g * (1.0f - (sL + sR) * (0.2f - g)) : g;
        ge *= 1.0f + 0.8f * (1.0f - ge);
        // First of two steps per frame, driven by the input minus saturated feedback. The second
        // step, below, gets feedback only, so the cascade runs at twice the rate.
        vintageFilterStages(left.y, left.previousInput, left.taps, l - sL * k, ge);
        vintageFilterStages(right.y, right.previousInput, right.taps, r - sR * k, ge);
        const float aL = left.taps[mode] + (left.taps[mode + 1] - left.taps[mode]) * c;
        const float aR = right.taps[mode] + (right.taps[mode + 1] - right.taps[mode]) * c;

        sL = vintageFilterSaturate(left.y[3]);
        sR = vintageFilterSaturate(right.y[3]);
        vintageFilterStages(left.y, left.previousInput, left.taps, -sL * k, ge);
        vintageFilterStages(right.y, right.previousInput, right.taps, -sR * k, ge);
        // The fade moves between the half-steps, so a uses the old fade and b the new one.
        c += fadeStep;
        const float bL = left.taps[mode] + (left.taps[mode + 1] - left.taps[mode]) * c;
        const float bR = right.taps[mode] + (right.taps[mode + 1] - right.taps[mode]) * c;

        // The first call feeds branch 0 a and branch 1 the previous b, and only its state is kept.
        // The second feeds b and a, and its sum is the frame's output.
        vintageFilterDecimate(left.d1, left.d2, aL, left.previousHalf);
        const float sampleL = vintageFilterDecimate(left.d1, left.d2, bL, aL);
        left.previousHalf = bL;
        vintageFilterDecimate(right.d1, right.d2, aR, right.previousHalf);
        const float sampleR = vintageFilterDecimate(right.d1, right.d2, bR, aR);
        right.previousHalf = bR;

        gain += gainStep;
        // A one-pole low-pass at 150/rate, subtracted from the output.
        left.dc += (sampleL - left.dc) * dcRate_;
        right.dc += (sampleR - right.dc) * dcRate_;
        if (outL) outL[i] = (sampleL - left.dc) * gain;
        if (outR) outR[i] = (sampleR - right.dc) * gain;
    }
    // Clamping keeps crossfade_ in [0, 1] against rounding. A fade within 1e-4 of its goal lands
    // on it exactly.
    crossfade_ = fadeStep == 0.0f ? c : std::clamp(c, 0.0f, 1.0f);
    if (fadeStep != 0.0f && std::fabs(c - goal) < 1e-4f) crossfade_ = goal;
    g_ = g;
    output_.current = gain;
}

zpDSP* createVintageFilter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VintageFilter>(parent, streamInfo);
}

} // namespace Rux::Vy

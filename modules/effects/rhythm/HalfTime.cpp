/*
 * Records the stereo input into a ring without pause and, at each loop boundary of the song
 * position, restarts a read head at the newest input; the head advances less than one cell per
 * sample and crossfades from the previous head. process splits a block into pieces of at most
 * kScratchFrames. processPiece renders the loop into scratch buffers, filters it along with two
 * band copies of the input, and mixes them with the dry signal under the on/off fade. setParameter
 * and transportChanged write the atomics and filter designs, which the audio side reads. process
 * produces nothing until prepare has sized the ring.
 */
#include "modules/effects/rhythm/HalfTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/blocks/CircularRead.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Filter frequency types whose end of the range reads "Off".
class zpParameterTypeFilterLP_withOff : public zpParameterTypeExp {
public:
    // Normalised 1.0, the top of the range, shows "Off" with no unit; every other value uses the
    // exponential 20 Hz to 20 kHz text.
    zpParameterTypeFilterLP_withOff() : zpParameterTypeExp("%.0f", "Hz", 20.0f, 20000.0f) {}
    void getValueText(char* buffer, size_t size, float x) const override {
        if (x == 1.0f && size > 0) {
            std::snprintf(buffer, size, "Off");
            return;
        }
        zpParameterTypeExp::getValueText(buffer, size, x);
    }
    void getUnitText(char* buffer, size_t size, float x) const override {
        if (x == 1.0f && size > 0) {
            buffer[0] = 0;
            return;
        }
        zpParameterTypeExp::getUnitText(buffer, size, x);
    }
};

class zpParameterTypeFilterHP_withOff : public zpParameterTypeExp {
public:
    // Mirror of the low-pass type: here normalised 0.0, the bottom end, reads "Off", matching the
    // high-pass that setParameter treats as off at zero.
    zpParameterTypeFilterHP_withOff() : zpParameterTypeExp("%.0f", "Hz", 20.0f, 20000.0f) {}
    void getValueText(char* buffer, size_t size, float x) const override {
        if (x == 0.0f && size > 0) {
            std::snprintf(buffer, size, "Off");
            return;
        }
        zpParameterTypeExp::getValueText(buffer, size, x);
    }
    void getUnitText(char* buffer, size_t size, float x) const override {
        if (x == 0.0f && size > 0) {
            buffer[0] = 0;
            return;
        }
        zpParameterTypeExp::getUnitText(buffer, size, x);
    }
};

namespace {

// Loop lengths in list order; kHalfTimeLoopQuarters holds each one in quarter notes, e.g. 1/8D is
// 0.75 and 1.5 Bars is 6.
const zpParameterTypeString kHalfTimeLoopList(
    "1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|3/4|1 Bar|1.5 Bars|2 Bars|4 Bars");
const zpParameterTypeString kHalfTimeModeList("1.5|2|4");
// Hard and Soft are fixed ramps; the other seven entries are note values that fadeRate turns into
// tempo-dependent ramps.
const zpParameterTypeString kHalfTimeFadeList("Hard|Soft|1/16|1/8|1/4|1/2|1 Bar|2 Bars|4 Bars");
// Crossfade time between the old and new read heads; setParameter stores its inverse in samples.
const zpParameterTypeExp kHalfTimeSmooth("%.1f", "ms", 1.0f, 200.0f);
const zpParameterTypeFilterHP_withOff kHalfTimeHighPass;
const zpParameterTypeFilterLP_withOff kHalfTimeLowPass;

// Indexed by the LoopLength choice; values are quarter notes of the tempo frame, so a bar counts
// as four.
constexpr double kHalfTimeLoopQuarters[15] = {0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75, 1.0, 4.0 / 3.0,
                                              1.5,  2.0,       3.0,   4.0, 6.0,       8.0,  16.0};
// Read-head advance per output sample; any value below 1 makes the head fall further behind the
// write position on each sample.
constexpr float kHalfTimeReadSteps[3] = {0.25f, 0.5f, 0.75f};

// Each index here is a case handled by setParameter.
const ParameterInfo kHalfTimeTable[] = {
    {0, "On", 0, 0.0f, "On", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "LoopLength", 0, 0.5f, "LoopLength", &kHalfTimeLoopList, "", 0, nullptr},
    {2, "Mode", 0, 0.58f, "Mode", &kHalfTimeModeList, "", 0, nullptr},
    {3, "FadeInTime", 0, 0.0f, "Fade In", &kHalfTimeFadeList, "", 0, nullptr},
    {4, "FadeOutTime", 0, 0.0f, "Fade Out", &kHalfTimeFadeList, "", 0, nullptr},
    {5, "Smooth", 0, 0.3f, "Xfade", &kHalfTimeSmooth, "", 0, nullptr},
    {6, "HPF", 0, 0.0f, "HPF", &kHalfTimeHighPass, "", 0, nullptr},
    {7, "LPF", 0, 1.0f, "LPF", &kHalfTimeLowPass, "", 0, nullptr},
    {8, "Band", 0, 0.0f, "Band", &zpTypes::Effects::onOff, "", 0, nullptr},
    {9, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

} // namespace

HalfTime::HalfTime(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // The filters get a provisional rate so they are usable before prepare sets the real one.
    for (BiquadStage* s : {&loopHighPass_, &loopLowPass_, &inputHighPass_, &inputLowPass_}) s->init(44100.0f);
    bindParameterTable(kHalfTimeTable, 10, 10);
    // Fills multiplier_ and samplesPerQuarter_ before any prepare.
    applyTempo();
}

void HalfTime::applyTempo() {
    // The tempo frame doubles until it reaches 50 BPM; the guard keeps the
    // tempo finite and at least 1 BPM, so this ends.
    double t = tempo().tempo();
    double m = 1.0;
    while (t < kLowestTempo) {
        t *= 2.0;
        m *= 2.0;
    }
    multiplier_.store(m, std::memory_order_relaxed);
    // Example: 30 BPM doubles once to 60 with m = 2, so at 48 kHz one quarter of the frame is
    // 48000 samples.
    samplesPerQuarter_.store(static_cast<double>(sampleRate) * 60.0 / t, std::memory_order_relaxed);
}

// Turns a fade choice into a per-sample level step: 0 (Hard) jumps in one sample, 1 (Soft) ramps
// over 10 ms, and choice i from 2 on lasts 2^(i-2) sixteenths. Example at 120 BPM, 48 kHz: q =
// 24000, so 1/8 (i = 3) takes 12000 samples, a step of 1/12000. The length uses the doubled frame,
// so below 50 BPM it follows the doubled tempo.
float HalfTime::fadeRate(int32_t i) const {
    if (i <= 0) return 1.0f;
    if (i == 1) return 100.0f / sampleRate;
    const double q = samplesPerQuarter_.load(std::memory_order_relaxed);
    return static_cast<float>(1.0 / (std::ldexp(1.0, i - 2) * 0.25 * q));
}

void HalfTime::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    // The raw value is stored first so getParameter returns it; cases 6, 7 and 8 read one
    // another's stored values.
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    const float fs = sampleRate;
    switch (index) {
        case 0:
            on_.store(v > 0.5f, std::memory_order_relaxed);
            break;
        case 1:
            loopLength_.store(kHalfTimeLoopQuarters[rhythmChoice(v, 14)], std::memory_order_relaxed);
            break;
        case 2:
            readStep_.store(kHalfTimeReadSteps[rhythmChoice(v, 2)], std::memory_order_relaxed);
            break;
        case 3:
            fadeInRate_.store(fadeRate(rhythmChoice(v, 8)), std::memory_order_relaxed);
            break;
        case 4:
            fadeOutRate_.store(-fadeRate(rhythmChoice(v, 8)), std::memory_order_relaxed);
            break;
        case 5:
            // Example: 10 ms at 48 kHz gives 1/480, a crossfade of 480 samples.
            smoothIncrement_.store(1.0f / (kHalfTimeSmooth.toPlain(v) * 0.001f * fs), std::memory_order_relaxed);
            break;
        case 6: {
            // The corner is normalised to Nyquist; the loop's high-pass and the input's low-band
            // copy share it, so the live input below the loop's band can be added back.
            const float fn = 2.0f * kHalfTimeHighPass.toPlain(v) / fs;
            loopHighPass_.design(fn, 1.414f, 0.0f, 3, true);
            inputLowPass_.design(fn, 1.414f, 0.0f, 2, true);
            // The low band passes only while HPF is not Off and Band is off; case 8 applies the
            // same rule when Band changes.
            low_.setTarget(v > 0.0f && getParameter(8) < 0.5f ? 1.0f : 0.0f);
            break;
        }
        case 7: {
            // Same pairing at the low-pass corner: the input's high-band copy shares the corner
            // where the loop's low-pass cuts.
            const float fn = 2.0f * kHalfTimeLowPass.toPlain(v) / fs;
            loopLowPass_.design(fn, 1.414f, 0.0f, 2, true);
            inputHighPass_.design(fn, 1.414f, 0.0f, 3, true);
            high_.setTarget(v < 1.0f && getParameter(8) < 0.5f ? 1.0f : 0.0f);
            break;
        }
        case 8:
            low_.setTarget(getParameter(6) > 0.0f && v < 0.5f ? 1.0f : 0.0f);
            high_.setTarget(getParameter(7) < 1.0f && v < 0.5f ? 1.0f : 0.0f);
            break;
        case 9:
            // Example: Mix 0.5 gives dry 0.75 and wet 0.375; Mix 1 gives dry 0 and wet 0.5.
            dry_.setTarget(1.0f - v * v);
            wet_.setTarget(v - 0.5f * v * v);
            break;
        default:
            break;
    }
}

void HalfTime::transportChanged(uint32_t, double) {
    // applyTempo runs after updateTempo and before the fade rates, which read the
    // samplesPerQuarter_ it writes.
    updateTempo();
    applyTempo();
    // The fade rates of the note values follow the tempo (nothing is stored
    // or reported: this runs with the audio).
    fadeInRate_.store(fadeRate(rhythmChoice(rhythmUnit(getParameter(3)), 8)), std::memory_order_relaxed);
    fadeOutRate_.store(-fadeRate(rhythmChoice(rhythmUnit(getParameter(4)), 8)), std::memory_order_relaxed);
}

bool HalfTime::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    // Ring length (14.4 + 0.5) s: 720 / 50 seconds is 12 quarter notes at the lowest counted
    // tempo, the lag a 16-quarter loop reaches when read at step 0.25, and the half second is
    // spare. At 48 kHz that is 715200 cells.
    length_ = static_cast<int32_t>((720.0 / kLowestTempo + 0.5) * sampleRate);
    // The write side also fills cells n + 1 and n + 2 with copies of cells 0 and 1 when it wraps.
    for (FloatBuffer& r : ring_) r.resize(length_ + 1, 2);
    for (FloatBuffer& s : scratch_) s.resize(kScratchFrames, 0);
    setTailLength(length_);
    write_ = 0;
    headA_ = headB_ = 0.0;
    cross_ = 1.0f;
    crossIncrement_ = 0.0f;
    restartPending_ = false;
    applyTempo();
    // The filters stay stopped while replayParameters redesigns them at the new rate, then start
    // together.
    for (BiquadStage* s : {&loopHighPass_, &loopLowPass_, &inputHighPass_, &inputLowPass_}) {
        s->init(sampleRate);
        s->setRunning(false);
    }
    replayParameters();
    for (BiquadStage* s : {&loopHighPass_, &loopLowPass_, &inputHighPass_, &inputLowPass_}) s->setRunning(true);
    // The fade starts settled at the current On state, so prepare causes no fade; the smoothers
    // snap to their targets for the same reason.
    lastOn_ = on_.load(std::memory_order_relaxed);
    fadeLevel_ = lastOn_ ? 1.0f : 0.0f;
    fadeIncrement_ = 0.0f;
    wet_.snap();
    dry_.snap();
    low_.snap();
    high_.snap();
    justRestarted_ = false;
    return true;
}

// Samples from frameIndex in the block to the next loop boundary of the song position. A pending
// restart returns 0, which fires on the first sample of the piece.
int32_t HalfTime::nextBoundary(int32_t frameIndex) {
    if (restartPending_) return 0;
    const double q = samplesPerQuarter_.load(std::memory_order_relaxed);
    const double m = multiplier_.load(std::memory_order_relaxed);
    const double loop = loopLength_.load(std::memory_order_relaxed);
    // Quarter notes of the stream per sample are 1 / (q x m) in the doubled frame.
    const double pos = (rhythmGridPosition(streamInfo_) + frameIndex / (q * m)) * m;
    // Distance to the next multiple of the loop, in samples of the frame.
    double d = (loop - rhythmWrap(pos, loop)) * q;
    // Right after a restart, the boundary just taken can still lie a sample or so ahead. While
    // justRestarted_ is set and the distance is under a quarter of the loop, a whole loop is added
    // so the boundary is not taken twice. Example: loop 4 quarters, q = 24000: d = 1 becomes
    // 96001.
    if (d >= 0.25 * loop * q)
        justRestarted_ = false;
    else if (justRestarted_)
        d += loop * q;
    // Rounded, and capped to fit int32_t for very long loops.
    return static_cast<int32_t>(std::min(d + 0.5, 2.0e9));
}

int32_t HalfTime::process(const ProcessBlockArgs& args) {
    // Nothing runs without flags or before prepare, while length_ is 0.
    if (!args.flags || length_ <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // While gated, the smoothers jump to their targets so no stale ramp plays when sound returns.
    if (silenceGate(args.flags, args.numFrames)) {
        wet_.snap();
        dry_.snap();
        low_.snap();
        high_.snap();
        return 0;
    }
    const bool on = on_.load(std::memory_order_relaxed);
    // A change of On starts a ramp of fadeLevel_ at the matching rate; the fade-out rate is stored
    // negative.
    if (on != lastOn_) {
        fadeIncrement_ = on ? fadeInRate_.load(std::memory_order_relaxed) : fadeOutRate_.load(std::memory_order_relaxed);
        lastOn_ = on;
    }
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    int32_t done = 0;
    // Pieces fit the scratch buffers; done is passed so each piece takes the grid position at its
    // own frame.
    while (done < args.numFrames) {
        const int32_t n = std::min(kScratchFrames, args.numFrames - done);
        processPiece(in, out, args.offset + done, n, done);
        done += n;
    }
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void HalfTime::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex) {
    wet_.beginBlock(smoothingStep);
    dry_.beginBlock(smoothingStep);
    low_.beginBlock(smoothingStep);
    high_.beginBlock(smoothingStep);
    float* loopL = scratch_[0].data;
    float* loopR = scratch_[1].data;
    float* hiL = scratch_[2].data;
    float* hiR = scratch_[3].data;
    float* loL = scratch_[4].data;
    float* loR = scratch_[5].data;
    float* ringL = ring_[0].data;
    float* ringR = ring_[1].data;
    const int32_t n = length_;
    const float s = readStep_.load(std::memory_order_relaxed);
    // Taken from the grid anew for each piece rather than carried between pieces.
    int32_t countdown = nextBoundary(blockIndex);
    for (int32_t k = 0; k < frames; ++k) {
        const float xl = in[0] ? in[0][offset + k] : 0.0f;
        const float xr = in[1] ? in[1][offset + k] : 0.0f;
        hiL[k] = loL[k] = xl;
        hiR[k] = loR[k] = xr;
        // The write position runs downward; on the wrap to n, cells 0 and 1 are copied past the
        // end so interpolation near the end of the ring reads the wrapped samples.
        if (--write_ < 0) {
            write_ = n;
            ringL[n + 1] = ringL[0];
            ringL[n + 2] = ringL[1];
            ringR[n + 1] = ringR[0];
            ringR[n + 2] = ringR[1];
        }
        ringL[write_] = xl;
        ringR[write_] = xr;
        // Head A is the newest read head; head B, the previous one, sounds only while cross_ rises
        // from 0 to 1.
        const auto a = static_cast<float>(headA_);
        float yl = interpolateCircularSmoothed(a, s, write_, ringL, n);
        float yr = interpolateCircularSmoothed(a, s, write_, ringR, n);
        if (crossIncrement_ != 0.0f) {
            cross_ += crossIncrement_;
            if (cross_ >= 1.0f) {
                cross_ = 1.0f;
                crossIncrement_ = 0.0f;
            }
            const auto b = static_cast<float>(headB_);
            yl = cross_ * yl + (1.0f - cross_) * interpolateCircularSmoothed(b, s, write_, ringL, n);
            yr = cross_ * yr + (1.0f - cross_) * interpolateCircularSmoothed(b, s, write_, ringR, n);
        }
        loopL[k] = yl;
        loopR[k] = yr;
        headA_ += s;
        headB_ += s;
        // Restarts fire one sample early, at countdown 1. If a crossfade is still running, the
        // restart waits: every later sample checks again, so it happens on the first sample after
        // the fade ends. If the piece ends first, restartPending_ makes the next piece's
        // nextBoundary return 0.
        if (--countdown <= 1) {
            if (crossIncrement_ != 0.0f) {
                restartPending_ = true;
            } else {
                headB_ = headA_;
                headA_ = 0.0;
                cross_ = 0.0f;
                const double q = samplesPerQuarter_.load(std::memory_order_relaxed);
                const double halfLoop = 1.0 / (0.5 * loopLength_.load(std::memory_order_relaxed) * q);
                // The crossfade is never slower than half a loop. Example: a 1/16 loop at q =
                // 24000 lasts 6000 samples, so 1/3000 replaces a 200 ms fade at 48 kHz (1/9600).
                crossIncrement_ = std::max(smoothIncrement_.load(std::memory_order_relaxed), static_cast<float>(halfLoop));
                justRestarted_ = true;
                restartPending_ = false;
                // blockIndex + k is the frame within the whole block, since the grid position
                // refers to the block's start.
                countdown = nextBoundary(blockIndex + k);
            }
        }
    }
    // The filters run in place over the whole piece after the loop, so only their output feeds the
    // mix below.
    loopHighPass_.processBlock(loopL, loopR, frames);
    loopLowPass_.processBlock(loopL, loopR, frames);
    inputHighPass_.processBlock(hiL, hiR, frames);
    inputLowPass_.processBlock(loL, loR, frames);
    for (int32_t k = 0; k < frames; ++k) {
        // Clamped to 0..1; the increment is cleared once the ramp reaches the end it is heading
        // for.
        fadeLevel_ += fadeIncrement_;
        if (fadeLevel_ >= 1.0f) {
            fadeLevel_ = 1.0f;
            if (fadeIncrement_ > 0.0f) fadeIncrement_ = 0.0f;
        } else if (fadeLevel_ <= 0.0f) {
            fadeLevel_ = 0.0f;
            if (fadeIncrement_ < 0.0f) fadeIncrement_ = 0.0f;
        }
        const float xl = in[0] ? in[0][offset + k] : 0.0f;
        const float xr = in[1] ? in[1][offset + k] : 0.0f;
        const float wet = wet_.current;
        const float dry = dry_.current;
        const float lo = low_.current;
        const float hi = high_.current;
        const float level = fadeLevel_;
        if (out[0])
            out[0][offset + k] = level * (wet * (loopL[k] + lo * loL[k] + hi * hiL[k]) + dry * xl) + (1.0f - level) * xl;
        if (out[1])
            out[1][offset + k] = level * (wet * (loopR[k] + lo * loR[k] + hi * hiR[k]) + dry * xr) + (1.0f - level) * xr;
        wet_.next();
        dry_.next();
        low_.next();
        high_.next();
    }
}

zpDSP* createHalfTime(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<HalfTime>(parent, streamInfo);
}

} // namespace Rux::Vy

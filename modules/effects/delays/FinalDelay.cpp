/*
 * Runs a stereo delay whose two channels share one interleaved line, either as a ping-pong pair
 * or, when the Ratio row leaves its centre, as two unequal times fed back together from the longer
 * one. setParameter turns rows into atomic targets on the control side. A new pair of read offsets
 * is published by bumping a generation counter, and the resonance rows bump a counter of their
 * own; process polls both once per piece, starting a cross-fade between offset pairs or a glide of
 * the peak filter. Each sample, the tap is damped, peak-filtered and limited by an envelope, then
 * written back with the input, widened, low-cut and mixed with the dry signal. prepare must run
 * before process: it sizes the line, replays the rows and copies the targets into the state in
 * force.
 */
#include "modules/effects/delays/FinalDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/delays/DelayLineHelpers.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Length in eighths of each of the 20 synced names, index by index ("32" is 0.25, "8" is 1.0,
// "8/4" is 16); updateDelayTimes halves them into quarters.
const float FinalDelay::kEighthNotes[20] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f,
                                            4.0f / 3.0f, 1.5f, 2.0f, 8.0f / 3.0f, 3.0f, 4.0f, 5.0f,
                                            6.0f, 7.0f, 8.0f, 10.0f, 12.0f, 16.0f};

namespace {

// The 1 to 4000 ms range matches the free curve 1 + 3999 v² ms in updateDelayTimes.
const ParameterInfoDelayTime kFinalDelayTimeMs("%.0f", "ms", 1.0f, 4000.0f);
const zpParameterTypeString kFinalDelayTimeSynced(
    "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4");
// These ranges match the curves of setParameter: damping 55 Hz to 20 kHz (case 4), resonance 100
// Hz to 10 kHz (case 6).
const zpParameterTypeExp kFinalDelayDamping(nullptr, "Hz", 55.0f, 20000.0f);
const zpParameterTypeExp kFinalDelayResonanceFrequency(nullptr, "Hz", 100.0f, 10000.0f);

// Each row's index equals its case in setParameter's switch.
const ParameterInfo kFinalDelayTable[FinalDelay::kNumParameters] = {
    {0, "Ratio", 0, 0.5f, "Ratio", &zpTypes::Effects::leftRightRatio, "Balance of left and right delay times", 0,
     nullptr},
    {1, "Sync", 0, 1.0f, "Delay Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {2, "Time", 0, 0.44f, "Delay Time", &kFinalDelayTimeSynced, "", 0, nullptr},
    {3, "Feedback", 0, 0.4f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "FdbkFilterFreq", 0, 1.0f, "Fdbk Damp", &kFinalDelayDamping, "", 0, nullptr},
    {5, "FdbkFilterReso", 0, 0.0f, "Fdbk Reso", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "FdbkResoFreq", 0, 0.5f, "Fdbk Reso Freq", &kFinalDelayResonanceFrequency, "", 0, nullptr},
    {7, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {8, "Width", 0, 1.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {9, "Mix", 0, 0.5f, "Delay Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Keeps the line and the filters off denormals.
constexpr float kFinalDelayBias = 1.0e-8f;


} // namespace

FinalDelay::FinalDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    bindParameterTable(kFinalDelayTable, kNumParameters, kNumParameters);
}

// Stores the raw value, then maps the unit value v to targets for the audio side. Rows 0 and 1
// re-apply row 2 so that the offsets and channel gains are rebuilt under the new ratio or sync
// state.
void FinalDelay::setParameter(int32_t index, float x) {
    if (index < 0 || index >= kNumParameters) return;
    zpDSP::setParameter(index, x);
    const float v = unit(x);
    switch (index) {
        case 0:
            ratioActive_.store(std::fabs(v - 0.5f) > 0.01f, std::memory_order_relaxed);
            setParameter(2, getParameter(2));
            break;
        case 1: {
            const bool sync = v >= 0.5f;
            sync_.store(sync, std::memory_order_relaxed);
            setParameter(2, getParameter(2));
            // While synced, row 2 shows note names; otherwise it shows milliseconds.
            setRowType(2, sync ? static_cast<const zpParameterType*>(&kFinalDelayTimeSynced) : &kFinalDelayTimeMs);
            break;
        }
        case 2:
            updateDelayTimes();
            updateChannelGains();
            break;
        case 3:
            feedback_.store(v, std::memory_order_relaxed);
            updateChannelGains();
            break;
        case 4:
            // v = 0 puts the damping corner at 55 Hz, v = 0.5 at about 1.05 kHz and v = 1 at 20
            // kHz.
            dampingCoefficient_.store(delayline::onePoleBelowNyquist(55.0f * std::pow(20000.0f / 55.0f, v), sampleRate),
                                      std::memory_order_relaxed);
            break;
        case 5: {
            // The peak gain runs from 1 to 4. Its compensation gain^-0.75 (about 0.35 at gain 4)
            // scales the feedback down as the peak rises. The counter bump makes process glide the
            // peak design.
            const float gain = 1.0f + 3.0f * v * v;
            resonanceGain_.store(gain, std::memory_order_relaxed);
            resonanceCompensation_.store(std::pow(1.0f / gain, 0.75f), std::memory_order_relaxed);
            resonanceChanges_.fetch_add(1, std::memory_order_release);
            break;
        }
        case 6:
            // 100 × 100^v: v = 0.5 gives 1 kHz.
            resonanceFrequency_.store(100.0f * std::pow(100.0f, v), std::memory_order_relaxed);
            resonanceChanges_.fetch_add(1, std::memory_order_release);
            break;
        case 7:
            // The corner runs from 20 Hz to 1 kHz; run subtracts this one-pole low-pass from the
            // wet signal, which makes it a high-pass.
            lowCutCoefficient_.store(delayline::onePoleBelowNyquist(20.0f * std::pow(50.0f, v), sampleRate),
                                     std::memory_order_relaxed);
            break;
        case 8:
            // The target runs from 0.5 at v = 0, where run sums the channels to mono, down to 0 at
            // v = 1, where it leaves them as they are.
            widthTarget_.store(0.5f - 0.5f * v * v, std::memory_order_relaxed);
            updateChannelGains();
            break;
        case 9:
            // Dry and wet are both 1 at v = 0.5. At v = 0.25 wet is 0.25 and dry 1; at v = 0.75
            // dry is 0.25 and wet 1.
            dryTarget_.store(v <= 0.5f ? 1.0f : (2.0f - 2.0f * v) * (2.0f - 2.0f * v), std::memory_order_relaxed);
            wetTarget_.store(v <= 0.5f ? 4.0f * v * v : 1.0f, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

// Computes a base delay a in frames, splits it into p and q by the ratio, and turns them into
// interleaved slot offsets.
void FinalDelay::updateDelayTimes() {
    const float v = stored(2);
    double a;
    if (sync_.load(std::memory_order_relaxed)) {
        // Halving the eighths gives quarters: with samplesPerQuarter() at 22050, entry 6 (1.0)
        // gives a = 11025 frames.
        a = static_cast<double>(kEighthNotes[choice(v, 19)]) * 0.5 * samplesPerQuarter();
        // 2 x int(a) must not exceed the line: a below half the line plus one frame.
        if (lineLength_ > 0) a = halveUntilFits(a, std::nextafter(0.5 * lineLength_ + 1.0, 0.0));
    } else {
        // v = 0.5 gives 1000.75 ms, about 48036 frames at 48 kHz.
        a = static_cast<double>((1.0f + 3999.0f * v * v) * 0.001f * sampleRate);
    }
    const float x = stored(0);
    // A dead zone from 0.495 to 0.505 maps to 0.5. The outer parts are stretched back to span
    // 0..1, so x = 0.495 gives r = 0.5 and x = 0 gives r = 0.
    const float r = x < 0.495f ? x * 1.010101f : (x >= 0.505f ? 1.0f - (1.0f - x) * 1.010101f : 0.5f);
    const double rd = r;
    // With a = 1000 and r = 0.25, p = 750 and q = 1000; with r = 0.75, p = 1000 and q = 750.
    auto p = static_cast<int32_t>(r > 0.5f ? a : (rd + 0.5) * a);
    auto q = static_cast<int32_t>(r >= 0.5f ? (1.5 - rd) * a : a);
    // Every tap at least one frame and at most the whole line back.
    const int32_t most = lineLength_ > 0 ? lineLength_ / 2 : INT32_MAX / 4;
    p = std::clamp(p, 1, most);
    q = std::clamp(q, 1, most);
    const bool ratio = ratioActive_.load(std::memory_order_relaxed);
    // Offsets count slots, two per frame: q = 1000 gives right = 1999, and p = 750 gives left =
    // 1500 in ratio mode. Without ratio, left equals right.
    const int32_t right = 2 * q - 1;
    const int32_t left = ratio ? 2 * p : right;
    // Offsets as they are start no cross-fade: one between equal offsets
    // would hold off the next real change until it has run.
    if (right == targetRight_.load(std::memory_order_relaxed) && left == targetLeft_.load(std::memory_order_relaxed) &&
        ratio == targetRatio_.load(std::memory_order_relaxed))
        return;
    targetRight_.store(right, std::memory_order_relaxed);
    targetLeft_.store(left, std::memory_order_relaxed);
    targetRatio_.store(ratio, std::memory_order_relaxed);
    // Release pairs with process's acquire, so a process that sees the new generation also sees
    // these offsets.
    generation_.fetch_add(1, std::memory_order_release);
}

// In ratio mode the channel with the longer offset is turned down, more so at a wider width and
// lower feedback. For example, left 1500 and right 1999 give c ≈ 0.75; with stored width 1 and
// feedback 0.4, right = 1 − 0.333 × 0.5 × 0.6 ≈ 0.9.
void FinalDelay::updateChannelGains() {
    float left = 1.0f, right = 1.0f;
    if (ratioActive_.load(std::memory_order_relaxed)) {
        const float c = static_cast<float>(targetLeft_.load(std::memory_order_relaxed)) /
                        static_cast<float>(targetRight_.load(std::memory_order_relaxed));
        const float w = 0.5f * stored(8);
        const float k = 1.0f - feedback_.load(std::memory_order_relaxed);
        if (c >= 1.0f) {
            left = 1.0f - (c - 1.0f) * w * k;
        } else {
            right = 1.0f - (1.0f / c - 1.0f) * w * k;
        }
    }
    leftGain_.store(left, std::memory_order_relaxed);
    rightGain_.store(right, std::memory_order_relaxed);
}

void FinalDelay::applyPeaks() {
    peakDesign_.setup(frequencyGlide_.value(), gainGlide_.value(), sampleRate, true);
}

// Jumps both glides to their targets and stops gliding. prepare uses this so that the first block
// starts from the designed filter.
void FinalDelay::snapPeaks() {
    frequencyGlide_.snap(peakFrequency());
    gainGlide_.snap(resonanceGain_.load(std::memory_order_relaxed));
    peaksGliding_ = false;
    applyPeaks();
}

// Keeps the peak below Nyquist: at a 16 kHz rate, a 10 kHz row is held to 7.2 kHz.
float FinalDelay::peakFrequency() const {
    return std::min(resonanceFrequency_.load(std::memory_order_relaxed), 0.45f * sampleRate);
}

// The peak filters' frequency and gain glide to moved settings in steps of a
// few samples: direct form II states carried across a large jump of the
// design ring far above full scale, and the feedback path keeps them going.
bool FinalDelay::glidePeaks(int32_t frames) {
    const bool frequency = frequencyGlide_.advance(peakFrequency(), frames);
    const bool gain = gainGlide_.advance(resonanceGain_.load(std::memory_order_relaxed), frames);
    // The design is rebuilt only when a glide moved. run stores the result in peaksGliding_, so it
    // calls again while either glide still reports true.
    if (frequency || gain) applyPeaks();
    return frequency || gain;
}

void FinalDelay::transportChanged(uint32_t, double) {
    // Synced offsets depend on the tempo; free ones do not.
    if (sync_.load(std::memory_order_relaxed)) updateDelayTimes();
}

bool FinalDelay::midiEvent(const uint8_t* message, int32_t, bool) {
    // A control change on MIDI channel 1 with controller 120 (All Sound Off) only sets the
    // request; process clears the line on the audio side. Every message returns true.
    if (message && message[0] == 0xB0 && message[1] == 120) resetRequest_.store(true, std::memory_order_release);
    return true;
}

bool FinalDelay::setData(int32_t id, const void* data, int32_t size) {
    // Clearing uses the same request flag as All Sound Off.
    if (id == kClearDataId) {
        resetRequest_.store(true, std::memory_order_release);
        return true;
    }
    return DelayEffect::setData(id, data, size);
}

bool FinalDelay::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    damp_[0] = damp_[1] = lowCut_[0] = lowCut_[1] = 0.0f;
    write_ = 0;
    // The line holds four seconds per channel, interleaved as two floats per frame. Its length is
    // even, so the slot w + 1 that run writes is always in range.
    const auto frames = static_cast<int32_t>(4.0f * sampleRate);
    lineLength_ = 2 * frames;
    line_.resize(lineLength_, 0);
    setTailLength(frames);
    // Replays the rows against the new sample rate. The targets are then copied into both the
    // active and latched state, so the first block neither cross-fades nor glides.
    replayParameters();
    activeLeft_ = latchedLeft_ = targetLeft_.load(std::memory_order_relaxed);
    activeRight_ = latchedRight_ = targetRight_.load(std::memory_order_relaxed);
    activeRatio_ = latchedRatio_ = targetRatio_.load(std::memory_order_relaxed);
    seenGeneration_ = generation_.load(std::memory_order_acquire);
    seenResonance_ = resonanceChanges_.load(std::memory_order_acquire);
    wet_ = wetTarget_.load(std::memory_order_relaxed);
    dry_ = dryTarget_.load(std::memory_order_relaxed);
    feedbackGain_ = feedback_.load(std::memory_order_relaxed) * resonanceCompensation_.load(std::memory_order_relaxed);
    width_ = widthTarget_.load(std::memory_order_relaxed);
    // inputFade_ starts at 0, so writes into the line fade in after each prepare.
    crossfade_ = 0.0f;
    inputFade_ = 0.0f;
    envelope_ = 0.0f;
    // One-pole coefficients with time constants of about 0.5 ms for the attack and 100 ms for the
    // release, whatever the sample rate.
    attack_ = 1.0f - std::exp(-2000.0f / sampleRate);
    release_ = 1.0f - std::exp(-10.0f / sampleRate);
    resetRequest_.store(false, std::memory_order_relaxed);
    frequencyGlide_.setTime(0.005f, sampleRate);
    gainGlide_.setTime(0.005f, sampleRate);
    snapPeaks();
    std::memset(peak_, 0, sizeof peak_);
    return true;
}

int32_t FinalDelay::process(const ProcessBlockArgs& args) {
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    // Only the line is cleared; the filter, envelope and fade states carry on.
    if (resetRequest_.exchange(false, std::memory_order_acq_rel))
        std::fill(line_.data, line_.data + lineLength_, 0.0f);
    // Tells silenceGate whether an offset change is pending or still running.
    const bool crossfading =
        generation_.load(std::memory_order_acquire) != seenGeneration_ || crossfade_ != 0.0f;
    if (silenceGate(flags, args.numFrames, crossfading)) return 0;

    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        const int32_t resonance = resonanceChanges_.load(std::memory_order_acquire);
        // A resonance change starts a peak glide, which run steps through the piece.
        if (resonance != seenResonance_) {
            seenResonance_ = resonance;
            peaksGliding_ = true;
        }
        const float fadeStep = delayline::glideStep(1.0f, inputFade_, smoothingStep);
        const int32_t generation = generation_.load(std::memory_order_acquire);
        const Channels io = channels(args, offset, 2);
        // Steady case: no new generation and no cross-fade, so only the active pair is read.
        if (generation == seenGeneration_ && crossfade_ == 0.0f) {
            if (activeRatio_)
                run<true, true, false>(io, frames, fadeStep, 0.0f);
            else
                run<false, false, false>(io, frames, fadeStep, 0.0f);
            return;
        }
        float increment = smoothingStep;
        // The step is clipped so that the fade ends exactly at 1 by the piece's end: at crossfade_
        // 0.9 with 20 frames, the step becomes 0.005.
        if (crossfade_ + increment * static_cast<float>(frames) > 1.0f)
            increment = (1.0f - crossfade_) / static_cast<float>(frames);
        // The new pair is latched only when a fade starts. A change arriving mid-fade leaves the
        // generation unseen, so it starts the next fade once this one is done.
        if (crossfade_ == 0.0f) {
            seenGeneration_ = generation;
            latchedLeft_ = targetLeft_.load(std::memory_order_relaxed);
            latchedRight_ = targetRight_.load(std::memory_order_relaxed);
            latchedRatio_ = targetRatio_.load(std::memory_order_relaxed);
        }
        if (activeRatio_) {
            if (latchedRatio_)
                run<true, true, true>(io, frames, fadeStep, increment);
            else
                run<true, false, true>(io, frames, fadeStep, increment);
        } else {
            if (latchedRatio_)
                run<false, true, true>(io, frames, fadeStep, increment);
            else
                run<false, false, true>(io, frames, fadeStep, increment);
        }
        // The threshold absorbs float rounding of the accumulated position; the latched pair then
        // becomes the one in force.
        if (crossfade_ > 0.99f) {
            activeLeft_ = latchedLeft_;
            activeRight_ = latchedRight_;
            activeRatio_ = latchedRatio_;
            crossfade_ = 0.0f;
        }
    });
    *flags &= ~BlockFlags::OutputSilent;
    scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

// OldRatio: the offsets in use are a ratio pair (else ping-pong); NewRatio:
// the latched pair a cross-fade moves to; Fading: a cross-fade runs.
template <bool OldRatio, bool NewRatio, bool Fading>
void FinalDelay::run(const Channels& io, int32_t frames, float fadeStep, float crossfadeStep) {
    float* line = line_.data;
    const int32_t length = lineLength_;
    int32_t w = write_;
    // Ratio pairs read each channel from its own slot; a ping-pong pair reads
    // the right tap one frame later from the left slot.
    int32_t oldL = delayline::readStart(w, activeLeft_, length);
    int32_t oldR = delayline::readStart(w, OldRatio ? activeRight_ : activeRight_ - 1, length);
    int32_t newL = 0, newR = 0;
    if constexpr (Fading) {
        newL = delayline::readStart(w, latchedLeft_, length);
        newR = delayline::readStart(w, NewRatio ? latchedRight_ : latchedRight_ - 1, length);
    }
    // In ratio mode, the longer side's output is the one fed back into both channels.
    const bool oldRightLonger = activeRight_ >= activeLeft_;
    const bool newRightLonger = latchedRight_ >= latchedLeft_;

    const float damping = dampingCoefficient_.load(std::memory_order_relaxed);
    const float lowCut = lowCutCoefficient_.load(std::memory_order_relaxed);
    const float gainL = leftGain_.load(std::memory_order_relaxed);
    const float gainR = rightGain_.load(std::memory_order_relaxed);
    const float widthStep = delayline::glideStep(widthTarget_.load(std::memory_order_relaxed), width_, smoothingStep);
    const float dryStep = delayline::glideStep(dryTarget_.load(std::memory_order_relaxed), dry_, smoothingStep);
    const float wetStep = delayline::glideStep(wetTarget_.load(std::memory_order_relaxed), wet_, smoothingStep);
    const float feedbackStep = delayline::glideStep(feedback_.load(std::memory_order_relaxed) *
                                                  resonanceCompensation_.load(std::memory_order_relaxed),
                                              feedbackGain_, smoothingStep);
    float b0 = peakDesign_.b0, b1 = peakDesign_.b1, b2 = peakDesign_.b2;
    float a1 = peakDesign_.a1, a2 = peakDesign_.a2;
    float w1L = peak_[0][0], w2L = peak_[0][1], w1R = peak_[1][0], w2R = peak_[1][1];
    float dampL = damp_[0], dampR = damp_[1], lowL = lowCut_[0], lowR = lowCut_[1];
    float fb = feedbackGain_, width = width_, dry = dry_, wet = wet_, fade = inputFade_;
    float envelope = envelope_;
    float position = crossfade_;
    const float attack = attack_, release = release_;
    // Output gains of the two pairs (ping-pong pairs play at unity).
    const float oldGainL = OldRatio ? gainL : 1.0f, oldGainR = OldRatio ? gainR : 1.0f;
    const float newGainL = NewRatio ? gainL : 1.0f, newGainR = NewRatio ? gainR : 1.0f;
    const float* inL = io.in[0];
    const float* inR = io.in[1];
    float* outL = io.out[0];
    float* outR = io.out[1];

    for (int32_t i = 0; i < frames; ++i) {
        // Every LogGlide::kStep frames the peak design is stepped and its coefficients reloaded.
        if (peaksGliding_ && i % LogGlide::kStep == 0) {
            peaksGliding_ = glidePeaks(std::min(LogGlide::kStep, frames - i));
            b0 = peakDesign_.b0;
            b1 = peakDesign_.b1;
            b2 = peakDesign_.b2;
            a1 = peakDesign_.a1;
            a2 = peakDesign_.a2;
        }
        const float l = inL[i];
        const float r = inR[i];
        float tL, tR;
        delayline::readCrossfadingTap<Fading>(line, length, oldL, oldR, newL, newR, position, crossfadeStep, tL, tR);

        // A one-pole low-pass damps the tap before the peak biquad, which runs in direct form II.
        dampL += (tL - dampL) * damping;
        dampR += (tR - dampR) * damping;
        const float w0L = dampL - a1 * w1L - a2 * w2L;
        float yL = b0 * w0L + b1 * w1L + b2 * w2L;
        w2L = w1L;
        w1L = w0L;
        const float w0R = dampR - a1 * w1R - a2 * w2R;
        float yR = b0 * w0R + b1 * w1R + b2 * w2R;
        w2R = w1R;
        w1R = w0R;

        // An envelope limiter: it rises quickly to the louder side and relaxes toward 0.99. Above
        // 1 it scales both sides, so a held peak of 1.5 brings the gain to about 0.67, on both the
        // feedback and the output.
        const float peak = std::max(std::fabs(yL) + 0.01f, std::fabs(yR));
        envelope += peak > envelope ? (peak - envelope) * attack : (0.99f - envelope) * release;
        if (envelope > 1.0f) {
            const float g = 1.0f / envelope;
            yL *= g;
            yR *= g;
        }

        // The input fade multiplies the whole write, feedback included.
        fade += fadeStep;
        float writeL, writeR;
        if constexpr (OldRatio) {
            const float s = (oldRightLonger ? yR : yL) * fb;
            writeL = s + l;
            writeR = s + r;
        } else {
            writeL = yL * fb + l;
            writeR = yR * fb + r;
        }
        // When either pair is a ratio pair, the write blends from the old form to the new by
        // position; two ping-pong pairs write alike.
        if constexpr (Fading && (OldRatio || NewRatio)) {
            float nextL, nextR;
            if constexpr (NewRatio) {
                const float s = (newRightLonger ? yR : yL) * fb;
                nextL = s + l;
                nextR = s + r;
            } else {
                nextL = yL * fb + l;
                nextR = yR * fb + r;
            }
            writeL += (nextL - writeL) * position;
            writeR += (nextR - writeR) * position;
        }
        // The bias term keeps the line off denormals.
        line[w] = writeL * fade + kFinalDelayBias;
        line[w + 1] = writeR * fade + kFinalDelayBias;
        // w steps two slots per frame and wraps at the even length.
        w += 2;
        if (w >= length) w = 0;

        fb += feedbackStep;
        width += widthStep;
        dry += dryStep;
        wet += wetStep;

        // width 0.5 gives xL = xR = (yL + yR) / 2; width 0 leaves both sides unchanged.
        const float side = (yL - yR) * width;
        const float xL = yL - side;
        const float xR = yR + side;
        lowL += (xL - lowL) * lowCut;
        lowR += (xR - lowR) * lowCut;
        float gl = oldGainL, gr = oldGainR;
        // The gains are blended only when the two pairs differ in form; otherwise old and new
        // gains are equal.
        if constexpr (Fading && OldRatio != NewRatio) {
            gl += (newGainL - oldGainL) * position;
            gr += (newGainR - oldGainR) * position;
        }
        outL[i] = (xL - lowL) * wet * gl + l * dry;
        outR[i] = (xR - lowR) * wet * gr + r * dry;
    }

    // Saves the working values so that the next piece continues from them.
    write_ = w;
    peak_[0][0] = w1L;
    peak_[0][1] = w2L;
    peak_[1][0] = w1R;
    peak_[1][1] = w2R;
    damp_[0] = dampL;
    damp_[1] = dampR;
    lowCut_[0] = lowL;
    lowCut_[1] = lowR;
    feedbackGain_ = fb;
    width_ = width;
    dry_ = dry;
    wet_ = wet;
    inputFade_ = fade;
    envelope_ = envelope;
    crossfade_ = position;
}

// Factory that builds the module under the given parent.
zpDSP* createFinalDelay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<FinalDelay>(parent, streamInfo);
}

} // namespace Rux::Vy

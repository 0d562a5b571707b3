/*
 * Runs a granular delay with feedback. The input is summed into a 16-second interleaved stereo
 * ring that is written toward lower indices, while a second head overwrites cells ahead of the
 * writer with scaled past output, so fed-back sound returns a set delay later. A countdown that
 * advances at the Rate fires triggers; each one may start a grain in the next voice slot.
 * startGrain fixes the grain's envelope, pitch, direction, start delay and pan from atomics that
 * setParameter derives on the control side. processPiece sums the grains, passes the sum through a
 * high-cut and then a low-cut one-pole, and mixes the result with the dry input.
 */
#include "modules/effects/rhythm/GrainCloud.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp kGrainRate("%.2f", "Hz", 1.0f, 100.0f);
const zpParameterTypeSquared kGrainLength("%.1f", "%", 0.0f, 800.0f);
const zpParameterTypeString kGrainDirection("Forwards|Reverse|Alternating|Random");
const zpParameterTypeFloat kGrainPitch("%+.2f", "semi", -12.0f, 12.0f);
const zpParameterTypeSquared kGrainRandomPitch("%.1f", "%", 0.0f, 100.0f);
const zpParameterTypeString kGrainQuantize("Off|1 semi|2 semi|Major|Minor|Fifths|Octaves");
const zpParameterTypeSquared kGrainDelay("%.0f", "ms", 0.0f, 4000.0f);
const zpParameterTypeSquared kGrainRandomDelay("%.0f", "ms", 0.0f, 2000.0f);

// Each row's index is the same number that setParameter switches on, and 19 rows are bound in the
// constructor.
const ParameterInfo kGrainCloudTable[] = {
    {0, "RateSync", 0, 0.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "Rate", 0, 0.5f, "Rate", &kGrainRate, "", 0, nullptr},
    {2, "Length", 0, 0.5f, "Length", &kGrainLength, "", 0, nullptr},
    {3, "Attack", 0, 0.5f, "Attack", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Direction", 0, 0.0f, "Direction", &kGrainDirection, "", 0, nullptr},
    {5, "Probability", 0, 1.0f, "Probability", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "RandomPan", 0, 0.0f, "Random Pan", &zpTypes::Effects::percent, "", 0, nullptr},
    {7, "Pitch", 0, 0.5f, "Pitch", &kGrainPitch, "", 0, nullptr},
    {8, "RandomPitch", 0, 0.0f, "Random Pitch", &kGrainRandomPitch, "", 0, nullptr},
    {9, "PitchQuantize", 0, 0.0f, "Pitch Quantize", &kGrainQuantize, "", 0, nullptr},
    {10, "DelaySync", 0, 0.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {11, "Delay", 0, 0.0f, "Delay", &kGrainDelay, "", 0, nullptr},
    {12, "RandomDelay", 0, 0.0f, "Random Delay", &kGrainRandomDelay, "", 0, nullptr},
    {13, "AltDelay", 0, 0.0f, "Alternating Delay", &kGrainRandomDelay, "", 0, nullptr},
    {14, "Feedback", 0, 0.0f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {15, "FeedbackDelay", 0, 0.0f, "Feedback Delay", &kGrainDelay, "", 0, nullptr},
    {16, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {17, "HighCut", 0, 1.0f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {18, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Result semitones for the whole-semitone inputs -12..+12, by quantize mode 1..6.
constexpr int8_t kGrainScales[6][25] = {
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
    {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
    {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
    {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
    {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
};

// A one-pole factor of the cut filters for u = frequency / sample rate.
inline float grainCutFactor(float u) { return ((u * u - u) * 17.7f + 6.2831853f) * u; }

// An even cell index moved into 0..length-2 by a true modulo.
inline int32_t grainWrapCell(int64_t index, int32_t length) {
    // C++ % keeps the sign of a negative index, so the result is shifted back into 0..length−1.
    // The & ~1 then aligns it to the left cell of a stereo pair.
    int64_t r = index % length;
    if (r < 0) r += length;
    return static_cast<int32_t>(r) & ~1;
}

} // namespace

GrainCloud::GrainCloud(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kGrainCloudTable, 19, 19);
}

// exp(4.60517·v) runs from 1 to about 100, so step is the fraction of one grain period that passes
// per sample. For example, at 48 kHz with v = 0.5 the rate is 10 Hz and step ≈ 1/4800.
void GrainCloud::applyRate() {
    const float step = std::exp(4.60517f * rhythmUnit(getParameter(1))) / sampleRate;
    const float l = rhythmUnit(getParameter(2));
    // g is the grain length in grain periods (0..8, i.e. 0..800%). With l = 0.5, g = 2 and
    // grainLength = 2·4800 = 9600 samples. The feedback is negated, and above g = 2 it is scaled
    // by 1.98/g so that roughly g overlapping grains still stay near 0.99.
    const float g = 8.0f * l * l;
    const float fb = rhythmUnit(getParameter(14));
    grainStep_.store(step, std::memory_order_relaxed);
    grainLength_.store(g / step, std::memory_order_relaxed);
    feedbackGain_.store(g < 2.0f ? -0.99f * fb : -1.98f / g * fb, std::memory_order_relaxed);
}

void GrainCloud::applyDelays() {
    const float fs = sampleRate;
    const float d = rhythmUnit(getParameter(11));
    const float f = rhythmUnit(getParameter(15));
    // The delays are stored in frames with a floor of 1. feedbackCells_ is doubled because the
    // ring interleaves left and right cells.
    delay_.store(4000.0f * d * d * 0.001f * fs + 1.0f, std::memory_order_relaxed);
    feedbackCells_.store(2 * static_cast<int32_t>(4000.0f * f * f * 0.001f * fs + 1.0f), std::memory_order_relaxed);
}

void GrainCloud::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    const float fs = sampleRate;
    switch (index) {
        case 0:
        case 1:
        case 2:
        case 14:
            applyRate();
            break;
        case 3:
            // Smoothstep of v, which gives the share of each grain spent in the attack.
            attackFraction_.store((3.0f - 2.0f * v) * v * v, std::memory_order_relaxed);
            break;
        case 4:
            direction_.store(rhythmChoice(v, 3), std::memory_order_relaxed);
            break;
        case 5:
            // The 1.0001 lifts the top just past 1, so a full setting passes the < test for any
            // draw up to 1.
            probability_.store(1.0001f * v, std::memory_order_relaxed);
            break;
        case 6:
            randomPan_.store(v, std::memory_order_relaxed);
            break;
        case 7:
            pitch_.store(2.0f * v - 1.0f, std::memory_order_relaxed);
            break;
        case 8:
            randomPitch_.store(v * v, std::memory_order_relaxed);
            break;
        case 9:
            quantize_.store(rhythmChoice(v, 6), std::memory_order_relaxed);
            break;
        case 10:
        case 11:
        case 15:
            applyDelays();
            break;
        case 12:
            randomDelay_.store(2000.0f * v * v * 0.001f * fs, std::memory_order_relaxed);
            break;
        case 13:
            altDelay_.store(2000.0f * v * v * 0.001f * fs, std::memory_order_relaxed);
            break;
        case 16:
            // At or below 0.01 the factor is the tiny 10/fs. Above that the cutoff runs from 20 Hz
            // to about 1 kHz along exp(3.91202·v).
            lowCut_.store(v > 0.01f ? grainCutFactor(20.0f * std::exp(3.91202f * v) / fs) : 10.0f / fs,
                          std::memory_order_relaxed);
            break;
        case 17: {
            // The cutoff spans 1 kHz to about 20 kHz. Above v = 0.8 the factor is blended toward
            // 1.33, which it reaches exactly at v = 1.
            float factor = grainCutFactor(1000.0f * std::exp(2.99573f * v) / fs);
            if (v > 0.8f) factor += (v - 0.8f) * 5.0f * (1.33f - factor);
            highCut_.store(factor, std::memory_order_relaxed);
            break;
        }
        case 18:
            // Equal-power-like curves: at v = 0.5 both dry and wet are 0.75, and the ends give
            // pure dry or pure wet.
            dry_.store(1.0f - v * v, std::memory_order_relaxed);
            wet_.store(2.0f * v - v * v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void GrainCloud::transportChanged(uint32_t flags, double) {
    updateTempo();
    if (flags) applyDelays();
}

bool GrainCloud::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    // The ring holds 16 seconds of stereo frames, with at least 8 frames; length_ counts cells, so
    // it is always even.
    length_ = 2 * std::max(8, static_cast<int32_t>(16.0f * sampleRate));
    buffer_.resize(length_, 2);
    write_ = 0;
    setTailLength(static_cast<int32_t>(16.0f * sampleRate));
    for (Grain& g : grains_) g = Grain{};
    low_[0] = low_[1] = cut_[0] = cut_[1] = 0.0f;
    lastOut_[0] = lastOut_[1] = 0.0f;
    lastFeedback_ = 0.0f;
    countdown_ = 0.0f;
    voiceIndex_ = 0;
    alternate_ = false;
    replayParameters();
    return true;
}

int32_t GrainCloud::soundingGrains() const {
    int32_t n = 0;
    for (const Grain& g : grains_) n += g.envelope > 0.0f ? 1 : 0;
    return n;
}

void GrainCloud::startGrain(Grain& g) {
    // The attack is kept within 1..G−1 samples and the release lasts at least one sample, so both
    // envelope slopes stay finite.
    const float G = std::max(grainLength_.load(std::memory_order_relaxed), 2.0f);
    const float a = std::clamp(G * attackFraction_.load(std::memory_order_relaxed), 1.0f, G - 1.0f);
    const float r = std::max(1.0f, std::floor(G - a));
    g.envelope = 1.0f / a;
    g.step = 1.0f / a;
    g.release = -1.0f / r;

    const float pitch = pitch_.load(std::memory_order_relaxed);
    const float s = 2.0f * nextRandomUnit() - 1.0f;
    // Random Pitch blends the set pitch toward a random value in −1..1 before scaling to
    // semitones. The half speed is advanced twice per frame in renderGrain, so p = 0 moves one
    // frame per output frame.
    float p = 12.0f * (pitch + (s - pitch) * randomPitch_.load(std::memory_order_relaxed));
    const int32_t mode = quantize_.load(std::memory_order_relaxed);
    if (mode > 0) p = kGrainScales[mode - 1][std::clamp(static_cast<int32_t>(p + 12.5f), 0, 24)];
    float speed = 0.5f * std::exp2(p / 12.0f);
    // Newer samples sit at lower indices, so playing forwards means a negative speed. That is why
    // mode 0 negates and Reverse keeps the speed positive.
    switch (direction_.load(std::memory_order_relaxed)) {
        case 0:
            speed = -speed;
            break;
        case 2:
            if (alternate_) speed = -speed;
            break;
        case 3:
            if (nextRandomUnit() >= 0.5f) speed = -speed;
            break;
        default:
            break;
    }
    g.speed = speed;
    const float u = nextRandomUnit();
    int64_t offset = static_cast<int64_t>(u * randomDelay_.load(std::memory_order_relaxed) +
                                          delay_.load(std::memory_order_relaxed) +
                                          (alternate_ ? 0.0f : altDelay_.load(std::memory_order_relaxed)));
    // A grain that reads forward faster than real time would overtake the writer. For example, at
    // +12 semitones it gains one frame per frame, so it starts G frames further back.
    if (speed < -0.5f) offset += static_cast<int64_t>((2.0f * std::fabs(speed) - 1.0f) * G);
    // Offsets past the history wrap by a true modulo: no read leaves it.
    g.index = grainWrapCell(static_cast<int64_t>(write_) + 2 * offset, length_);
    g.fraction = 0.0f;
    g.left = g.right = 1.0f;
    const float pan = randomPan_.load(std::memory_order_relaxed);
    if (pan > 0.0f) {
        // k lies in 1±pan; only the far side is attenuated, so the louder side keeps unit gain.
        const float k = (2.0f * nextRandomUnit() - 1.0f) * pan + 1.0f;
        if (k > 1.0f)
            g.right = 2.0f - k;
        else
            g.left = k;
    }
    ++grainsStarted_;
}

float GrainCloud::renderGrain(Grain& g, float& sumL, float& sumR) {
    // The envelope rises by 1/a until it passes 1, then falls by the release slope. Once it drops
    // to 0 or below, the grain is no longer rendered.
    g.envelope += g.step;
    if (g.envelope > 1.0f) {
        g.envelope = 1.0f;
        g.step = g.release;
    }
    const float* b = buffer_.data;
    float l = 0.0f;
    float r = 0.0f;
    for (int half = 0; half < 2; ++half) {
        const float f = g.fraction;
        const int32_t j = g.index;
        // At j = length−2 these reads reach b[length] and b[length+1], the guard cells that
        // processPiece keeps equal to b[0] and b[1].
        l += b[j] + f * (b[j + 2] - b[j]);
        r += b[j + 1] + f * (b[j + 3] - b[j + 1]);
        g.fraction += g.speed;
        while (g.fraction < 0.0f) {
            g.fraction += 1.0f;
            g.index -= 2;
            if (g.index < 0) g.index += length_;
        }
        while (g.fraction > 1.0f) {
            g.fraction -= 1.0f;
            g.index += 2;
            if (g.index >= length_) g.index = 0;
        }
    }
    const float e = g.envelope;
    // This curve peaks at 0.5 when e = 1. The returned weight is at most 1 per grain and feeds the
    // feedback limiter in processPiece.
    const float w = e * e * (1.5f - e);
    sumL += l * w * g.left;
    sumR += r * w * g.right;
    return 2.0f * w * std::max(g.left, g.right);
}

int32_t GrainCloud::process(const ProcessBlockArgs& args) {
    if (!args.flags || length_ <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        // When silenceGate reports silence, every grain is stopped and the trigger countdown
        // restarts, so nothing resumes mid-grain.
        for (Grain& g : grains_) g.envelope = 0.0f;
        countdown_ = 0.0f;
        return 0;
    }
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    processPiece(in, out, args.offset, args.numFrames);
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void GrainCloud::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    float* b = buffer_.data;
    const int32_t n = length_;
    const float feedback = feedbackGain_.load(std::memory_order_relaxed);
    const float step = grainStep_.load(std::memory_order_relaxed);
    const float probability = probability_.load(std::memory_order_relaxed);
    const float lc = lowCut_.load(std::memory_order_relaxed);
    const float hc = highCut_.load(std::memory_order_relaxed);
    const float wet = wet_.load(std::memory_order_relaxed);
    const float dry = dry_.load(std::memory_order_relaxed);
    // The feedback head runs feedbackCells_ cells ahead of the writer in the writing direction, so
    // the writer reaches those cells feedbackCells_/2 frames later.
    int32_t fbIndex = write_ - std::clamp(feedbackCells_.load(std::memory_order_relaxed), 2, n - 2);
    if (fbIndex < 0) fbIndex += n;
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t i = offset + k;
        const float xl = in[0] ? in[0][i] : 0.0f;
        const float xr = in[1] ? in[1][i] : 0.0f;
        fbIndex -= 2;
        if (fbIndex < 0) {
            fbIndex = n - 2;
            b[n] = b[0];
            b[n + 1] = b[1];
        }
        // Assignment rather than addition discards the 16-second-old content of the cell, so the
        // ring holds only the fed-back signal plus input added later.
        b[fbIndex] = lastOut_[0] * lastFeedback_;
        b[fbIndex + 1] = lastOut_[1] * lastFeedback_;
        write_ -= 2;
        if (write_ < 0) {
            write_ = n - 2;
            b[n] = b[0];
            b[n + 1] = b[1];
        }
        b[write_] += xl;
        b[write_ + 1] += xr;
        // Whenever cell 0 changes, the guard pair is refreshed so that interpolation across the
        // wrap stays continuous.
        if (write_ == 0) {
            b[n] = b[0];
            b[n + 1] = b[1];
        }
        countdown_ -= step;
        // Each trigger flips alternate_, which drives both the Alternating direction and the
        // alternating delay. A busy slot skips the trigger without advancing, and the mask
        // requires kVoices to be a power of two.
        if (countdown_ < 0.0f) {
            alternate_ = !alternate_;
            countdown_ += 1.0f;
            if (nextRandomUnit() < probability) {
                Grain& g = grains_[voiceIndex_];
                if (g.envelope <= 0.0f) {
                    startGrain(g);
                    voiceIndex_ = (voiceIndex_ + 1) & (kVoices - 1);
                }
            }
        }
        float sumL = 1e-8f;
        float sumR = 1e-8f;
        float gain = 0.0f;
        for (Grain& g : grains_)
            if (g.envelope > 0.0f) gain += renderGrain(g, sumL, sumR);
        // The feedback gain assumes the overlap the grain length gives; grains
        // that overlap more (those still sounding from a longer setting) must
        // not take the loop above 0.99.
        lastFeedback_ = gain * std::fabs(feedback) > 0.99f ? feedback * (0.99f / (gain * std::fabs(feedback))) : feedback;
        // low_ is the high-cut low-pass. Subtracting its own low-pass cut_ then removes the lows,
        // which gives the low-cut.
        low_[0] += (sumL + 1e-8f - low_[0]) * hc;
        low_[1] += (sumR + 1e-8f - low_[1]) * hc;
        cut_[0] += (low_[0] - cut_[0]) * lc;
        cut_[1] += (low_[1] - cut_[1]) * lc;
        const float yl = low_[0] - cut_[0];
        const float yr = low_[1] - cut_[1];
        lastOut_[0] = yl;
        lastOut_[1] = yr;
        // Null output channels are skipped, but the ring and filter state still advance for every
        // frame.
        if (out[0]) out[0][i] = yl * wet + xl * dry;
        if (out[1]) out[1][i] = yr * wet + xr * dry;
    }
}

zpDSP* createGrainCloud(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<GrainCloud>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Runs a stereo chorus whose settings setParameter turns into atomic targets, which process
 * applies on the audio side. Each sample, a two-pole low cut splits the input into a low band,
 * which bypasses the mix, and the rest, which is written into two delay lines. Six read heads
 * follow delays that controlUpdate recomputes every 32 samples from one LFO phase and two offset
 * copies of it. prepare sizes the lines, resets state and snaps gains to their targets, with the
 * signal into the lines faded in from zero. A change of voices or wave restarts the wet gain from
 * zero.
 */
#include "modules/effects/modulation/MultiChorus.h"

#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Depth and PreDelay share this squared 0..24 ms type, which setParameter turns into samples.
const zpParameterTypeSquared kMultiChorusTime("%.2f", "ms", 0.0f, 24.0f);
const zpParameterTypeString kMultiChorusVoices("3|4|6");
const zpParameterTypeString kMultiChorusWave("Tri|Sine");

// Default Mode 0.5 maps to index 1 (four voices), and LFO Wave 1.0 maps to the sine.
const ParameterInfo kMultiChorusTable[] = {
    {0, "Rate", 0, 0.5f, "Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &kMultiChorusTime, "", 0, nullptr},
    {2, "PreDelay", 0, 0.5f, "Delay", &kMultiChorusTime, "", 0, nullptr},
    {3, "Width", 0, 1.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {5, "Mode", 0, 0.5f, "Voices", &kMultiChorusVoices, "", 0, nullptr},
    {6, "LfoWave", 0, 1.0f, "LFO Wave", &kMultiChorusWave, "", 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Number of samples between controlUpdate calls; the LFO increment and each head's glide are sized
// per block of this length.
constexpr int32_t kMultiChorusControlBlock = 32;

// For the sine, the folded phase |p| in 0..1 goes through the smoothstep x^2 (3 - 2x), which
// leaves 0, 0.5 and 1 in place; the triangle uses |p| unchanged.
inline float multiChorusShape(float x, bool sine) { return sine ? x * x * (3.0f - 2.0f * x) : x; }
// Folds a phase sum back by one cycle of length 2; with p at most 1 and offsets at most 1, inputs
// stay at or below 3, so results stay within -1..1.
inline float multiChorusWrap(float x) { return x > 1.0f ? x - 2.0f : x; }

} // namespace

MultiChorus::MultiChorus(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kMultiChorusTable, 8, 8);
}

// Out-of-range indices are ignored; the raw value is stored first and then converted into an
// audio-side target. Every case except Rate sets ramping_, so processPiece recomputes its linear
// glides.
void MultiChorus::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            // The phase spans 2 per cycle and advances once per 32 samples, so the step is 2 x 32
            // x Hz / rate; at 1 Hz and 48 kHz that is about 0.00133, and a cycle takes 1500
            // updates, or 48000 samples.
            increment_.store(lfoRateHz(v) * 64.0f * inverseSampleRate, std::memory_order_relaxed);
            return;
        case 1:
            // Depth in samples: the middle of the knob gives 24 x 0.25 = 6 ms, which is 288
            // samples at 48 kHz.
            depthTarget_.store(squaredPlain(v, 24.0f) * 0.001f * sampleRate, std::memory_order_relaxed);
            break;
        case 2:
            delayTarget_.store(std::max(1.01f, squaredPlain(v, 24.0f) * 0.001f * sampleRate), std::memory_order_relaxed);
            break;
        case 3:
            // Width 1 gives 0, keeping the sides apart; Width 0 gives 0.5, where processPiece's d
            // makes both outputs the average of the two wet sides.
            widthTarget_.store(0.5f - 0.5f * v, std::memory_order_relaxed);
            // The wet gain depends on Width, so Mix is applied again.
            setParameter(7, getParameter(7));
            break;
        case 4: {
            // Below 0.01 the corner is 5 Hz; otherwise it is twice an exponential 20..1000 Hz, so
            // 40..2000 Hz.
            const float f = v < 0.01f ? 5.0f : 2.0f * expPlain(v, 20.0f, 1000.0f);
            const float b = f * inverseSampleRate;
            // The coefficient is near 2 pi f / rate, with a correction cubic in b; at 5 Hz and 48
            // kHz, b is about 0.000104 and the coefficient about 0.00065.
            lowCutTarget_.store(((b * b - b) * 17.7f + 2.0f * std::numbers::pi_v<float>) * b, std::memory_order_relaxed);
            break;
        }
        case 5: {
            // Indices 0, 1 and 2 stand for 3, 4 and 6 voices.
            const int32_t voices = choiceIndex(v, 2);
            voicesTarget_.store(voices, std::memory_order_relaxed);
            // The phase offset also depends on the wave, so case 6 applies Mode again after
            // storing the wave.
            const bool sine = sineTarget_.load(std::memory_order_relaxed);
            constexpr float kTriangleOffsets[3] = {0.5f, 1.0f, 1.0f};
            constexpr float kSineOffsets[3] = {0.33333334f, 0.4f, 0.2857143f};
            phaseOffset_.store(sine ? kSineOffsets[voices] : kTriangleOffsets[voices], std::memory_order_relaxed);
            // With three voices, heads 2 and 3 share one delay, and that middle voice reaches each
            // side at half gain.
            pairGain_.store(voices == 0 ? 0.5f : 1.0f, std::memory_order_relaxed);
            break;
        }
        case 6:
            sineTarget_.store(choiceIndex(v, 1) != 0, std::memory_order_relaxed);
            setParameter(5, getParameter(5));
            break;
        case 7: {
            // b peaks at 0.2071 when v is 0.5, giving dry = 0.7071 and v + b = 0.7071; b vanishes
            // at 0 and 1, so dry runs from 1 to 0 and v + b from 0 to 1.
            const float b = 0.8284f * (v - v * v);
            dryTarget_.store(1.0f - v + b, std::memory_order_relaxed);
            // The wet gain is (v + b) x 0.33 at Width 0, falling to (v + b) x 0.23331 at Width 1;
            // at Mix 0.5 and full width that is about 0.165.
            wetTarget_.store((v + b) * 0.33f - (v + b) * unitValue(getParameter(3)) * 0.09669f,
                             std::memory_order_relaxed);
            break;
        }
        default:
            break;
    }
    ramping_.store(true, std::memory_order_release);
}

bool MultiChorus::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    // 55 ms of line, 2640 samples at 48 kHz; the longest delay controlUpdate asks for is 24 + 24 +
    // 5 = 53 ms.
    last_ = static_cast<int32_t>(0.055f * sampleRate);
    for (FloatBuffer& line : lines_) line.resize(last_ + 1, 4);
    controlSmoothing_ = static_cast<float>(kMultiChorusControlBlock) * smoothingStep;
    write_ = 0;
    // Heads restart 100 samples back (fewer when the line is shorter) with rate -1, which keeps a
    // head's delay constant.
    for (Head& h : heads_) h = Head{std::min(100, last_), 0.0f, -1.0f};
    phase_ = 0.0f;
    // A value of 1 makes the first sample of the next piece run controlUpdate.
    countdown_ = 1;
    for (int c = 0; c < 2; ++c) lowA_[c] = lowB_[c] = emphasis_[c] = 0.0f;
    // After the stored parameters are applied again, every glided value snaps to its target; only
    // fade_ starts at 0, so the signal into the lines fades in.
    replayParameters();
    voices_ = voicesTarget_.load(std::memory_order_relaxed);
    sine_ = sineTarget_.load(std::memory_order_relaxed);
    depth_ = depthTarget_.load(std::memory_order_relaxed);
    delay_ = delayTarget_.load(std::memory_order_relaxed);
    lowCut_ = lowCutTarget_.load(std::memory_order_relaxed);
    width_ = widthTarget_.load(std::memory_order_relaxed);
    dry_ = dryTarget_.load(std::memory_order_relaxed);
    wet_ = wetTarget_.load(std::memory_order_relaxed);
    fade_ = 0.0f;
    widthStep_ = dryStep_ = wetStep_ = fadeStep_ = 0.0f;
    ramping_.store(true, std::memory_order_release);
    return true;
}

// Once per 32 samples, low cut, delay and depth take one one-pole step toward their targets, and
// the LFO phase advances and wraps into -1..1. Six target delays t, in samples, are then derived,
// and each head's rate is set to reach its t by the next update.
void MultiChorus::controlUpdate() {
    lowCut_ += (lowCutTarget_.load(std::memory_order_relaxed) - lowCut_) * controlSmoothing_;
    delay_ += (delayTarget_.load(std::memory_order_relaxed) - delay_) * controlSmoothing_;
    depth_ += (depthTarget_.load(std::memory_order_relaxed) - depth_) * controlSmoothing_;
    phase_ += increment_.load(std::memory_order_relaxed);
    if (phase_ > 1.0f) phase_ -= 2.0f;
    const float p = phase_;
    const float o = phaseOffset_.load(std::memory_order_relaxed);
    const float depth = depth_;
    const float delay = delay_;
    float t[6];
    // Triangle with six voices: t4 and t5 set the first stage 5 ms back plus half the depth, and
    // heads 1 and 3 sit 5 ms (0.005 x rate samples) further back than heads 0 and 2.
    if (!sine_ && voices_ == 2) {
        const float f = 0.005f * sampleRate;
        const float l0 = std::fabs(p);
        const float l2 = std::fabs(multiChorusWrap(p + o));
        const float l4 = std::fabs(multiChorusWrap(2.0f * o + p));
        t[0] = depth * l0 + delay;
        t[1] = depth * (1.0f - l0) + delay + f;
        t[2] = depth * l2 + 0.5f * delay + 1.0f;
        t[3] = depth * (1.0f - l2) + 0.5f * delay + f;
        t[4] = 0.5f * depth * l4 + f;
        t[5] = 0.5f * depth * (1.0f - l4) + f;
    } else {
        const bool s = sine_;
        const float l0 = multiChorusShape(std::fabs(p), s);
        const float l2 = multiChorusShape(std::fabs(multiChorusWrap(p + o)), s);
        const float l4 = multiChorusShape(std::fabs(multiChorusWrap(2.0f * o + p)), s);
        // k01, k23 and 0.7391304 scale the depth per pair; with three voices, heads 1 and 3 follow
        // the third and second LFO copies, so t2 equals t3.
        const float k01 = voices_ == 1 && s ? 0.8695652f : 1.0f;
        const float k23 = voices_ == 2 && s ? 0.826087f : 1.0f;
        // Triangle with four voices moves the second pair to half the delay plus 5 ms.
        const float b23 = voices_ == 1 && !s ? 0.5f * delay + 0.005f * sampleRate : delay;
        t[0] = depth * k01 * l0 + delay;
        t[1] = depth * k01 * (voices_ == 0 ? l4 : 1.0f - l0) + delay;
        t[2] = depth * k23 * l2 + b23;
        t[3] = depth * k23 * (voices_ == 0 ? l2 : 1.0f - l2) + b23;
        t[4] = depth * 0.7391304f * l4 + delay;
        t[5] = depth * 0.7391304f * (1.0f - l4) + delay;
    }
    for (int v = 0; v < 6; ++v) {
        Head& h = heads_[v];
        // Distance from the write position to the head, wrapped into 1..last_ + 1.
        int32_t d = h.index - write_;
        if (d < 1) d += last_ + 1;
        // With the delay now at d + fraction, 32 steps of this rate against the write position's
        // 32 steps of -1 leave the delay at t. For example, d + fraction = 300 and t = 332 give
        // rate 0, a head standing still. The clamp at 0 lets a delay grow by at most one sample
        // per sample.
        h.rate = std::min(0.0f, (t[v] - h.fraction - static_cast<float>(d)) / static_cast<float>(kMultiChorusControlBlock) - 1.0f);
    }
}

// Moves the head by its rate, stepping the index down (wrapping from 0 to last_) while the
// fraction is negative. It then interpolates from the samples at index, index + 1 and index + 2.
float MultiChorus::readHead(int voice, const float* line) {
    Head& h = heads_[voice];
    h.fraction += h.rate;
    while (h.fraction < 0.0f) {
        if (--h.index < 0) h.index = last_;
        h.fraction += 1.0f;
    }
    const float f = h.fraction;
    const float y0 = line[h.index], y1 = line[h.index + 1], y2 = line[h.index + 2];
    // The two pieces meet at f = 0.5 (0.5 y0 + 1.5 y1), and f = 1 gives 1.5 y1 + 0.5 y2, the f = 0
    // value one index on. The coefficients sum to 2, so a constant line reads back doubled.
    return f <= 0.5f ? 2.0f * y0 + 2.0f * (y1 - y0) * (f + 0.25f) : (1.0f - f) * y0 + 1.5f * y1 + (f - 0.5f) * y2;
}

int32_t MultiChorus::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // While silenceGate skips the block, the LFO still advances by the whole control blocks the
    // block spans and is wrapped into -1..1; frames short of a full block of 32 are dropped.
    if (silenceGate(args.flags, args.numFrames, ramping_.load(std::memory_order_acquire))) {
        phase_ += static_cast<float>(args.numFrames / kMultiChorusControlBlock) * increment_.load(std::memory_order_relaxed);
        phase_ = std::fmod(phase_ + 1.0f, 2.0f) - 1.0f;
        return 0;
    }
    if (!lines_[0].data || !lines_[1].data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void MultiChorus::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const int32_t voicesTarget = voicesTarget_.load(std::memory_order_relaxed);
    const bool sineTarget = sineTarget_.load(std::memory_order_relaxed);
    if (voicesTarget != voices_ || sineTarget != sine_) {
        // A new layout: the wet signal fades in again.
        voices_ = voicesTarget;
        sine_ = sineTarget;
        wet_ = 0.0f;
        ramping_.store(true, std::memory_order_release);
    }
    // After a change, each gain gets a per-sample step equal to its remaining gap times
    // smoothingStep for this piece. A step under 1e-6, or not a number, snaps to the target.
    // ramping_ is raised again while any value still moves, so the glide goes on piece by piece;
    // with smoothingStep 0.000667, a 512-frame piece covers about a third of the gap.
    if (ramping_.exchange(false, std::memory_order_acq_rel)) {
        bool again = false;
        const auto stepOf = [&](float target, float& current, float& step) {
            step = (target - current) * smoothingStep;
            if (!(std::fabs(step) >= 1e-6f)) {
                current = target;
                step = 0.0f;
            } else {
                again = true;
            }
        };
        stepOf(1.0f, fade_, fadeStep_);
        stepOf(widthTarget_.load(std::memory_order_relaxed), width_, widthStep_);
        stepOf(dryTarget_.load(std::memory_order_relaxed), dry_, dryStep_);
        stepOf(wetTarget_.load(std::memory_order_relaxed), wet_, wetStep_);
        if (again) ramping_.store(true, std::memory_order_release);
    } else {
        // Nothing is pending, so the gains hold.
        fadeStep_ = widthStep_ = dryStep_ = wetStep_ = 0.0f;
    }
    const bool cascade = !sine_ && voices_ == 2;
    const bool six = voices_ == 2;
    const float pairGain = pairGain_.load(std::memory_order_relaxed);
    float* lineL = lines_[0].data;
    float* lineR = lines_[1].data;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    // write_ moves down; on wrapping to last_, the first four samples are copied past last_, so
    // reads at index last_ find line[0] and line[1] at index + 1 and index + 2.
    const auto stepWrite = [&] {
        if (--write_ < 0) {
            write_ = last_;
            for (int k = 0; k < 4; ++k) {
                lineL[last_ + 1 + k] = lineL[k];
                lineR[last_ + 1 + k] = lineR[k];
            }
        }
    };
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        fade_ += fadeStep_;
        width_ += widthStep_;
        dry_ += dryStep_;
        wet_ += wetStep_;
        // Runs controlUpdate on the first frame after prepare and then every 32 frames, across
        // piece and block boundaries.
        if (--countdown_ <= 0) {
            countdown_ = kMultiChorusControlBlock;
            controlUpdate();
        }
        const float xL = inL ? inL[i] : 0.0f;
        const float xR = inR ? inR[i] : 0.0f;
        // Two-pole low cut: lowB_ carries the low band, and hp carries the rest, which alone
        // enters the lines.
        const float hpL = xL - 2.0f * lowA_[0] - lowB_[0] + 1e-8f;
        lowA_[0] += lowCut_ * hpL;
        lowB_[0] += lowCut_ * lowA_[0];
        const float hpR = xR - 2.0f * lowA_[1] - lowB_[1] + 1e-8f;
        lowA_[1] += lowCut_ * hpR;
        lowB_[1] += lowCut_ * lowA_[1];
        float wetL, wetR;
        if (cascade) {
            // Cascade: the faded mono sum feeds heads 4 and 5, whose outputs join that sum in the
            // second line, which heads 0..3 read.
            lineL[write_] = 0.5f * fade_ * (hpL + hpR);
            const float r4 = readHead(4, lineL);
            const float r5 = readHead(5, lineL);
            lineR[write_] = 0.3535f * fade_ * (hpL + hpR + r4 + r5);
            stepWrite();
            const float r0 = readHead(0, lineR);
            const float r1 = readHead(1, lineR);
            const float r2 = readHead(2, lineR);
            const float r3 = readHead(3, lineR);
            wetL = r0 + r2;
            wetR = r1 + r3;
        } else {
            lineL[write_] = hpL * fade_;
            lineR[write_] = hpR * fade_;
            stepWrite();
            // Parallel: even-numbered heads read the left line and odd-numbered heads the right.
            const float r0 = readHead(0, lineL);
            const float r1 = readHead(1, lineR);
            const float r2 = readHead(2, lineL);
            const float r3 = readHead(3, lineR);
            const float r4 = readHead(4, lineL);
            const float r5 = readHead(5, lineR);
            wetL = r0 + pairGain * r2 + (six ? r4 : 0.0f);
            wetR = r1 + pairGain * r3 + (six ? r5 : 0.0f);
        }
        // y = 1.45 x - 0.45 y_prev, so the gain is 1 at DC and 1.45 / 0.55, about 2.64, at
        // Nyquist.
        emphasis_[0] += (wetL + 1e-8f - emphasis_[0]) * 1.45f;
        emphasis_[1] += (wetR + 1e-8f - emphasis_[1]) * 1.45f;
        const float d = (emphasis_[0] - emphasis_[1]) * width_;
        // The low band lowB_ passes at unity whatever the mix; dry_ scales only the part above it.
        if (outL) outL[i] = (emphasis_[0] - d) * wet_ + (xL - lowB_[0]) * dry_ + lowB_[0];
        if (outR) outR[i] = (emphasis_[1] + d) * wet_ + (xR - lowB_[1]) * dry_ + lowB_[1];
    }
}

zpDSP* createMultiChorus(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<MultiChorus>(parent, streamInfo);
}

} // namespace Rux::Vy

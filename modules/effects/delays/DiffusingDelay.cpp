/*
 * A stereo echo whose line is written backwards through memory, with its input passed through four
 * allpass sections before the taps read it. The control side turns parameter values into atomics
 * and bumps a change counter when the tap times or the diffusion move. The audio side reads the
 * atomics per piece. On a counter change it fades the output to dry, clears the line, takes up the
 * new layout and fades back in. The Mk2 form adds a low cut on the taps, mid/side width and pan.
 */
#include "modules/effects/delays/DiffusingDelay.h"

#include <algorithm>
#include <cmath>

#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Quarter notes are divided by these to get the tap time. With 24000 samples per quarter, step 10
// (divisor 1) gives 24000, and step 16 (0.25) gives 96000.
const float DiffusingDelay::kDivisors[17] = {16.0f, 8.0f, 6.0f, 16.0f / 3.0f, 4.0f, 3.0f, 8.0f / 3.0f, 2.0f, 1.5f,
                                             4.0f / 3.0f, 1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f};

namespace {

// A constant added to every frame that enters the damping filter.
constexpr float kDiffusingBias = 1.0e-8f;

// Wraps only once, so offsets must stay below twice the length.
inline int32_t diffusingWrap(int32_t p, int32_t length) { return p > length - 1 ? p - length : p; }

// The write index moves down one cell a frame, so the cell k above it holds what was written k
// frames ago.
inline int32_t diffusingDown(int32_t p, int32_t length) { return p > 0 ? p - 1 : length - 1; }

// Read and section positions of a block from the write index and the times
// and diffusion in use.
struct DiffusingLayout {
    int32_t readA, readB;
    int32_t p1, p2, p3, p4;
    bool sourceB;  // the feedback source is the longer tap (A when equal)

    // The section gaps scale with the shorter tap and the diffusion. For a = 23520 and diffusion
    // 0.25, l = 2352, giving p1 at w+882, p2 at +664, p3 at +1720 and p4 at +2353. With diffusion
    // 0, the sections sit one cell apart.
    DiffusingLayout(int32_t w, int32_t a, int32_t b, float diffusion, int32_t length) {
        readB = diffusingWrap(w + b, length);
        readA = diffusingWrap(w + a, length);
        const float l = 0.4f * static_cast<float>(std::min(a, b)) * diffusion;
        p1 = diffusingWrap(w + static_cast<int32_t>(0.3747f * l) + 1, length);
        p2 = diffusingWrap(p1 + static_cast<int32_t>(0.2823f * l) + 1, length);
        p3 = diffusingWrap(p2 + static_cast<int32_t>(0.7309f * l) + 1, length);
        p4 = diffusingWrap(p3 + static_cast<int32_t>(l) + 1, length);
        sourceB = b > a;
    }
};

} // namespace

DiffusingDelay::DiffusingDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo, bool mk2, const Rows& rows,
                               const zpParameterType* syncedDelay, const zpParameterType* freeDelay)
    : DelayEffect(parent, streamInfo), mk2_(mk2), rows_(rows), syncedDelay_(syncedDelay), freeDelay_(freeDelay) {}

void DiffusingDelay::setParameter(int32_t index, float x) {
    // The raw value is stored before any branch, so getParameter returns it for re-applying later.
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unit(x);
    if (index == rows_.mix) {
        mix_.store(v, std::memory_order_relaxed);
    } else if (index == rows_.sync) {
        const bool sync = v >= 0.5f;
        sync_.store(sync, std::memory_order_relaxed);
        // Re-applies the delay row so its time is computed in the new mode, then gives the row the
        // matching list.
        setParameter(rows_.delay, getParameter(rows_.delay));
        setRowType(rows_.delay, sync ? syncedDelay_ : freeDelay_);
    } else if (index == rows_.delay) {
        updateDelay();
    } else if (index == rows_.feedback) {
        // Keeps the loop gain just below 1.
        feedback_.store(0.995f * v, std::memory_order_relaxed);
    } else if (index == rows_.highDamp) {
        // At v = 0.35 and 48000 Hz: (5000 + 95000 × 0.0429) / 48000 ≈ 0.189, so the coefficient is
        // 1 − e^−0.189 ≈ 0.17. From 0.98 upward the coefficient is 1 and the filter passes
        // everything.
        damping_.store(v >= 0.98f ? 1.0f : 1.0f - std::exp(-(5000.0f + 95000.0f * v * v * v) / sampleRate),
                       std::memory_order_relaxed);
    } else if (index == rows_.lowCut) {
        // A corner from 20 Hz at 0 to 1000 Hz at 1.
        lowCut_.store(onePoleBelowNyquist(20.0f * std::pow(50.0f, v), sampleRate), std::memory_order_relaxed);
    } else if (index == rows_.pan) {
        // Pan lowers one side only. At v = 0.75 the left gain is 0.5 and the right is 1. At v =
        // 0.25 the left is 1 and the right is 0.5.
        leftGain_.store(v > 0.5f ? 1.0f - 2.0f * (v - 0.5f) : 1.0f, std::memory_order_relaxed);
        rightGain_.store(v > 0.5f ? 1.0f : 2.0f * v, std::memory_order_relaxed);
    } else if (index == rows_.width) {
        width_.store(v, std::memory_order_relaxed);
    } else if (index == rows_.diffusion) {
        // The stored diffusion is squared. The delay row is re-applied because the tap spread
        // depends on it, and the counter moves only when the value changed.
        const float before = diffusionTarget_.exchange(v * v, std::memory_order_relaxed);
        setParameter(rows_.delay, getParameter(rows_.delay));
        if (before != v * v) changes_.fetch_add(1, std::memory_order_release);
    }
}

void DiffusingDelay::updateDelay() {
    const float v = stored(rows_.delay);
    double t;
    if (sync_.load(std::memory_order_relaxed)) {
        t = samplesPerQuarter() / static_cast<double>(kDivisors[choice(v, 16)]);
    } else {
        // Free time is 1 to 1000 ms, squared in v. At v = 0.4 that is 160.84 ms, or 7720 samples
        // at 48000 Hz.
        t = static_cast<double>((1.0f + 999.0f * v * v) * sampleRate * 0.001f);
    }
    // 1.5 times the time must fit the line.
    t = halveUntilFits(t, static_cast<double>(length_ - 1) / 1.5);
    // The taps sit spread apart around the time. At 48000 Hz with diffusion 0.25, the spread is
    // 480, so a time of 24000 gives taps at 23520 and 24480. When the time is shorter than the
    // spread, A keeps the time itself.
    const auto spread = static_cast<int32_t>(diffusionTarget_.load(std::memory_order_relaxed) * sampleRate * 0.04f);
    const auto h = static_cast<int32_t>(t);
    const int32_t a = h - spread < 0 ? h : h - spread;
    const int32_t b = h + spread;
    const int32_t oldA = targetA_.exchange(a, std::memory_order_relaxed);
    const int32_t oldB = targetB_.exchange(b, std::memory_order_relaxed);
    // The release order makes the new targets visible to the audio side's acquire load of the
    // counter.
    if (oldA != a || oldB != b) changes_.fetch_add(1, std::memory_order_release);
}

// Re-applies the delay row so a synced time follows the tempo change.
void DiffusingDelay::transportChanged(uint32_t, double) { setParameter(rows_.delay, getParameter(rows_.delay)); }

bool DiffusingDelay::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    // Line length depends on the rate, so every prepare resizes it.
    length_ = static_cast<int32_t>(sampleRate * kLengthFactor);
    line_.resize(length_, 100);
    // The echoes outlive their input: the tail covers the line, and the
    // output itself keeps the module running while echoes sound.
    setTailLength(length_);
    // The replay recomputes values that depend on the rate. The targets it leaves are taken as
    // current below, so the first block does not fade.
    replayParameters();
    diffusion_ = diffusionTarget_.load(std::memory_order_relaxed);
    currentA_ = targetA_.load(std::memory_order_relaxed);
    currentB_ = targetB_.load(std::memory_order_relaxed);
    write_ = 0;
    dampState_ = 0.0f;
    lowState_[0] = lowState_[1] = 0.0f;
    // The counter and taken_ are both set to 0, so no change waits.
    changes_.store(0, std::memory_order_relaxed);
    taken_ = 0;
    amount_ = 0.0f;
    fadeOut_ = fadeIn_ = false;
    return true;
}

int32_t DiffusingDelay::process(const ProcessBlockArgs& args) {
    // Two channels are used; a block with no frames does nothing.
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    if (silenceGate(flags, args.numFrames)) return 0;
    if (streamInfo_ && streamInfo_->getNumOutputs() < 2) return 0;
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        const Channels io = channels(args, offset, 2);
        // The template flag picks the Mk2 path at compile time, so the per-frame loop has no
        // branch on it.
        mk2_ ? run<true>(io, frames) : run<false>(io, frames);
    });
    scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

template <bool Mk2>
void DiffusingDelay::run(const Channels& io, int32_t frames) {
    float* line = line_.data;
    const int32_t length = length_;
    int32_t w = write_;
    DiffusingLayout at(w, currentA_, currentB_, diffusion_, length);
    const float mix = mix_.load(std::memory_order_relaxed);
    // Dry is 1 − m² and wet is 1 − (1 − m)². At m = 0.5 both are 0.75; at 0 the output is all dry,
    // and at 1 all wet.
    const float dry = 1.0f - mix * mix;
    const float wet = 2.0f * mix - mix * mix;
    const float feedback = feedback_.load(std::memory_order_relaxed);
    const float damping = damping_.load(std::memory_order_relaxed);
    const float step = smoothingStep;
    // This acquire load pairs with the release in updateDelay and setParameter, so targets written
    // before the bump are read after it.
    int32_t changes = changes_.load(std::memory_order_acquire);
    float lowCut = 0.0f, width = 1.0f, gainL = 1.0f, gainR = 1.0f;
    if constexpr (Mk2) {
        lowCut = lowCut_.load(std::memory_order_relaxed);
        width = width_.load(std::memory_order_relaxed);
        gainL = leftGain_.load(std::memory_order_relaxed);
        gainR = rightGain_.load(std::memory_order_relaxed);
    }
    float y = dampState_;
    float lowA = lowState_[0], lowB = lowState_[1];
    float amount = amount_;
    const float* inL = io.in[0];
    const float* inR = io.in[1];
    float* outL = io.out[0];
    float* outR = io.out[1];

    for (int32_t i = 0; i < frames; ++i) {
        // A change is only taken up between fades. Changes made during a fade are picked up at the
        // next frame after it ends.
        if (!fadeOut_ && !fadeIn_ && changes != taken_) {
            fadeOut_ = true;
            amount = 0.0f;
        }
        const bool fading = fadeOut_ || fadeIn_;
        const float l = inL[i];
        const float r = inR[i];
        const float tB = line[at.readB];
        const float tA = line[at.readA];
        float oL, oR;
        if constexpr (Mk2) {
            // One-pole lows per tap, subtracted to leave the high part.
            lowB += (tB - lowB) * lowCut;
            lowA += (tA - lowA) * lowCut;
            const float hB = tB - lowB;
            const float hA = tA - lowA;
            const float m = (hA + hB) * 0.5f;
            const float s = (hA - hB) * 0.5f * width;
            oL = (m + s) * gainL * wet + l * dry;
            oR = (m - s) * gainR * wet + r * dry;
        } else {
            // In the plain form, the left output comes from tap B and the right from tap A.
            oL = wet * tB + dry * l;
            oR = wet * tA + dry * r;
        }
        if (fading) {
            // While fading, the output moves towards the dry input. At amount 1 it is the input
            // alone.
            oL = (1.0f - amount) * oL + amount * l;
            oR = (1.0f - amount) * oR + amount * r;
        }
        outL[i] = oL;
        outR[i] = oR;

        // The longer tap is fed back with the mono input through the damping one-pole.
        y += ((at.sourceB ? tB : tA) * feedback + (l + r) * 0.5f + kDiffusingBias - y) * damping;
        // Input to the line shrinks with the fade, so the line is close to silent when it is
        // cleared.
        const float v = fading ? y * (1.0f - amount) : y;
        // Each of the four steps reads the value its position holds, subtracts half of what comes
        // in, and writes back the incoming value plus half of what it produced. This is the form
        // of an allpass section with coefficient 0.5, whose delay is the gap between positions.
        const float a = line[at.p1] - 0.5f * v;
        line[w] = v + 0.5f * a;
        const float b = line[at.p2] - 0.5f * a;
        line[at.p1] = a + 0.5f * b;
        const float c = line[at.p3] - 0.5f * b;
        line[at.p2] = b + 0.5f * c;
        const float d = line[at.p4] - 0.5f * c;
        line[at.p3] = c + 0.5f * d;
        line[at.p4] = d;

        // Every position moves down together, so all gaps stay fixed within a layout.
        w = diffusingDown(w, length);
        at.readA = diffusingDown(at.readA, length);
        at.readB = diffusingDown(at.readB, length);
        at.p1 = diffusingDown(at.p1, length);
        at.p2 = diffusingDown(at.p2, length);
        at.p3 = diffusingDown(at.p3, length);
        at.p4 = diffusingDown(at.p4, length);

        if (fadeOut_) {
            // With a step of 32/48000, each fade takes about 1500 frames, close to 31 ms.
            amount += step;
            if (amount > 0.999f) {
                // Dry now: the old echoes go, the new times and diffusion
                // come in with an empty line.
                std::fill(line, line + length + 100, 0.0f);
                // taken_ takes the latest count, so changes made during the fade-out are taken up
                // now too.
                taken_ = changes = changes_.load(std::memory_order_acquire);
                diffusion_ = diffusionTarget_.load(std::memory_order_relaxed);
                currentA_ = targetA_.load(std::memory_order_relaxed);
                currentB_ = targetB_.load(std::memory_order_relaxed);
                amount = 1.0f;
                fadeOut_ = false;
                fadeIn_ = true;
                // The layout is rebuilt from the current write index for the new times and
                // diffusion.
                at = DiffusingLayout(w, currentA_, currentB_, diffusion_, length);
            }
        } else if (fadeIn_) {
            amount -= step;
            if (amount < 0.001f) {
                amount = 0.0f;
                fadeIn_ = false;
            }
        }
    }
    // The write index, filter states and fade amount carry over to the next piece.
    write_ = w;
    dampState_ = y;
    lowState_[0] = lowA;
    lowState_[1] = lowB;
    amount_ = amount;
}

} // namespace Rux::Vy

/*
 * Runs the three-tap ensemble: setParameter turns each control into an atomic target or a
 * SmoothedValue target and raises changed_ for the audio thread. process hands each piece of the
 * block to processPiece, which ramps dry, wet and width per sample. Every 64 samples processPiece
 * calls segment, which glides depth, delay and shimmer, advances the LFO and gives each tap a new
 * per-sample step. The line is written downward, so older samples sit at higher indices and taps
 * read toward them. prepare sizes the line and must run before process, which does nothing while
 * the line has no data.
 */
#include "modules/effects/modulation/Ensemble.h"

#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeSquared kEnsembleDepth("%.2f", "ms", 0.0f, 24.0f);
const zpParameterTypeSquared kEnsembleDelay("%.2f", "ms", 0.0f, 24.0f);

const ParameterInfo kEnsembleTable[] = {
    {0, "Rate", 0, 0.5f, "Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &kEnsembleDepth, "", 0, nullptr},
    {2, "Delay", 0, 0.0f, "Delay", &kEnsembleDelay, "", 0, nullptr},
    {3, "Shimmer", 0, 0.5f, "Shimmer", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "Width", 0, 1.0f, "Width", &zpTypes::Effects::percent, "", 0, nullptr},
    {5, "Mix", 0, 0.75f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Samples between LFO updates: segment runs once per this many samples, and the rate increment is
// scaled by it to match.
constexpr int32_t kEnsembleSegment = 64;

// Bipolar bump u(1 - |u|): zero at -1, 0 and 1, +0.25 at u = 0.5 and -0.25 at u = -0.5.
inline float ensembleArch(float u) { return u * (1.0f - std::fabs(u)); }

} // namespace

Ensemble::Ensemble(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kEnsembleTable, 6, 6);
}

void Ensemble::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            // The phase spans -1..1, two units per cycle, and moves once per segment, hence the
            // factor 2 * 64. Returning leaves changed_ down because the rate is not a smoothed
            // value.
            increment_.store(lfoRateHz(v) * 2.0f * kEnsembleSegment * inverseSampleRate, std::memory_order_relaxed);
            return;
        case 1:
            // Milliseconds times 0.001 times sampleRate gives samples: 10 ms at 48 kHz is 480.
            depthTarget_.store(squaredPlain(v, 24.0f) * 0.001f * sampleRate, std::memory_order_relaxed);
            break;
        case 2:
            // The extra 0.001 keeps the base delay above zero at the bottom of the range.
            delayTarget_.store(squaredPlain(v, 24.0f) * 0.001f * sampleRate + 0.001f, std::memory_order_relaxed);
            break;
        case 3:
            shimmerTarget_.store(0.1f * v, std::memory_order_relaxed);
            break;
        case 4:
            width_.setTarget(1.5f * v);
            break;
        case 5:
            // Mix 0.75 gives dry 1 - 0.5625 = 0.4375 and wet 0.225 - 0.084 = 0.141; full mix gives
            // dry 0 and wet 0.15.
            dry_.setTarget(1.0f - v * v);
            wet_.setTarget(0.3f * v - 0.15f * v * v);
            break;
        default:
            break;
    }
    changed_.store(true, std::memory_order_release);
}

bool Ensemble::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    // 50 ms of mono line, 2400 samples at 48 kHz; processPiece reads and writes line[last + 1], so
    // the buffer must reach one slot past last.
    const auto length = static_cast<int32_t>(0.05f * sampleRate);
    line_.resize(length, 1);
    last_ = length - 1;
    // A countdown of 1 makes the very first sample run segment, so taps have increments before any
    // read.
    countdown_ = 1;
    write_ = 0;
    for (Tap& t : taps_) t = Tap{std::min(100, last_), 0.0f, 0.0f};
    phase_ = 0.0f;
    // Replayed targets are taken at once for depth, delay, shimmer, width and dry, while wet
    // starts at 0 and fades in because changed_ is raised.
    replayParameters();
    depth_ = depthTarget_.load(std::memory_order_relaxed);
    delay_ = delayTarget_.load(std::memory_order_relaxed);
    shimmer_ = shimmerTarget_.load(std::memory_order_relaxed);
    width_.snap();
    dry_.snap();
    wet_.current = 0.0f;
    changed_.store(true, std::memory_order_release);
    return true;
}

void Ensemble::segment() {
    // Depth, delay and shimmer each move the share 10 * smoothingStep of their remaining distance,
    // a one-pole glide stepped once per segment.
    const float k = 10.0f * smoothingStep;
    depth_ += (depthTarget_.load(std::memory_order_relaxed) - depth_) * k;
    delay_ += (delayTarget_.load(std::memory_order_relaxed) - delay_) * k;
    shimmer_ += (shimmerTarget_.load(std::memory_order_relaxed) - shimmer_) * k;
    phase_ += increment_.load(std::memory_order_relaxed);
    if (phase_ > 1.0f) phase_ -= 2.0f;
    constexpr float pi = std::numbers::pi_v<float>;
    const float s = shimmer_, d = depth_, t = delay_;
    const float kp = phase_;
    // q and r are the phase shifted by 0.64 and 1.27 units (0.32 and 0.635 of a cycle), wrapped
    // into (-1, 1]: phase 0.5 gives q = -0.86 and r = -0.23.
    const float q = kp > 0.36f ? kp - 1.36f : kp + 0.64f;
    const float r = kp > -0.27f ? kp - 0.73f : kp + 1.27f;
    // Target delays in samples: the shimmer sine runs 5, 6 or 7 times per LFO cycle and adds 0..2
    // times shimmer, the arch adds up to ±0.25, then a fixed 0.45, 0.40 or 0.35, all times depth,
    // on top of delay scaled by 1, 0.9 or 1.1.
    const float targets[3] = {
        ((std::sin(5.0f * pi * kp) + 1.0f) * s + ensembleArch(kp) + 0.45f) * d + t,
        ((std::sin(6.0f * pi * q) + 1.0f) * s + ensembleArch(q) + 0.40f) * d + 0.9f * t,
        ((std::sin(7.0f * pi * r) + 1.0f) * s + ensembleArch(r) + 0.35f) * d + 1.1f * t,
    };
    const int32_t length = last_ + 1;
    for (int i = 0; i < 3; ++i) {
        Tap& tap = taps_[i];
        int32_t distance = tap.position - write_;
        if (distance < 0) distance += length;
        // Over 64 samples write_ falls by 64, adding 64 to the delay (distance + fraction), while
        // the tap moves 64 * increment; solving for the target gives this step. Target 500,
        // distance 480, fraction 0.25 gives 19.75 / 64 - 1 = -0.691. The cap at 0 keeps fraction
        // only falling, so the delay grows by at most one sample per sample.
        tap.increment = std::min(0.0f, (targets[i] - static_cast<float>(distance) - tap.fraction) / kEnsembleSegment - 1.0f);
    }
}

int32_t Ensemble::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // A skipped block runs no segment, so the LFO holds its phase through it.
    if (silenceGate(args.flags, args.numFrames, changed_.load(std::memory_order_acquire))) return 0;
    if (!line_.data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Ensemble::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    bool ramping = false;
    // Ramps are set up only when a change is pending; the flag goes back up while any of the three
    // still ramps, so the next piece continues it.
    if (changed_.exchange(false, std::memory_order_acq_rel)) {
        ramping |= width_.beginBlock(smoothingStep);
        ramping |= dry_.beginBlock(smoothingStep);
        ramping |= wet_.beginBlock(smoothingStep);
        if (ramping) changed_.store(true, std::memory_order_release);
    } else {
        width_.increment = dry_.increment = wet_.increment = 0.0f;
    }
    float* line = line_.data;
    const int32_t last = last_;
    float width = width_.current, dry = dry_.current, wet = wet_.current;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (ramping) {
            width += width_.increment;
            dry += dry_.increment;
            wet += wet_.increment;
        }
        // countdown_ persists across pieces and blocks, so segments fall every 64 samples whatever
        // the block size.
        if (--countdown_ <= 0) {
            segment();
            countdown_ = kEnsembleSegment;
        }
        float t[3];
        for (int k = 0; k < 3; ++k) {
            Tap& tap = taps_[k];
            // Linear read toward the older neighbour at position + 1; at position == last that is
            // the mirrored copy of line[0].
            t[k] = line[tap.position] + (line[tap.position + 1] - line[tap.position]) * tap.fraction;
            tap.fraction += tap.increment;
            // A step below -1, where the delay shrinks, can cross several samples, hence a loop
            // rather than one test.
            while (tap.fraction < 0.0f) {
                tap.fraction += 1.0f;
                if (--tap.position < 0) tap.position = last;
            }
        }
        const float sum = t[0] + t[1] + t[2];
        // Width 0 sends the same tap sum to both sides; otherwise the first two taps' difference
        // goes left with one sign and right with the other.
        const float spread = (t[0] - t[1]) * width;
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        if (outL) outL[i] = l * dry + sum + spread;
        if (outR) outR[i] = r * dry + sum - spread;
        if (--write_ < 0) {
            write_ = last;
            // The sample at last is written right after the one at 0, so line[0] is last's older
            // neighbour and is mirrored here.
            line[last + 1] = line[0];
        }
        // The 1e-8 keeps written values from settling to exact zero.
        line[write_] = (l + r) * wet + 1e-8f + 0.2f * sum;
    }
    width_.current = width;
    dry_.current = dry;
    wet_.current = wet;
}

zpDSP* createEnsemble(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Ensemble>(parent, streamInfo);
}

} // namespace Rux::Vy

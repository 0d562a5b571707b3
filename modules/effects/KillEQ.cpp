#include "modules/effects/KillEQ.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/blocks/ParallelAllpassBlock.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kSwitch("Thru|Kill");
const zpParameterTypedB kGain("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zpParameterTypeExp kKillEQLowFreq(nullptr, "Hz", 50.0f, 800.0f);
const zpParameterTypeExp kKillEQHighFreq(nullptr, "Hz", 500.0f, 8000.0f);
const zpParameterTypeBiPercent kOffset("%+.0f", "%", -100.0f, 100.0f);
const zpParameterTypeCutBoost kKillEQOutput("%+.1f", "dB", -20.0f, 20.0f);

const ParameterInfo kKillEQTable[] = {
    {0, "Low", 0, 0.0f, "Low", &kSwitch, "", 0, nullptr},
    {1, "Mid", 0, 0.0f, "Mid", &kSwitch, "", 0, nullptr},
    {2, "High", 0, 0.0f, "High", &kSwitch, "", 0, nullptr},
    {3, "LowGain", 0, 0.5f, "Low Gain", &kGain, "", 0, nullptr},
    {4, "LowFreq", 0, 0.5f, "Low Freq", &kKillEQLowFreq, "", 0, nullptr},
    {5, "MidGain", 0, 0.5f, "Mid Gain", &kGain, "", 0, nullptr},
    {6, "HighFreq", 0, 0.5f, "High Freq", &kKillEQHighFreq, "", 0, nullptr},
    {7, "HighGain", 0, 0.5f, "High Gain", &kGain, "", 0, nullptr},
    {8, "FreqOffset", 0, 0.5f, "Freq Offset", &kOffset, "", 0, nullptr},
    {9, "Output", 0, 0.5001f, "Output", &kKillEQOutput, "", 0, nullptr},
};

constexpr float kMaxCutoff = 0.9f;
constexpr int32_t kCutoffGlideStep = LogGlide::kStep;
// The band gains' smoothing time (the family's smoothing step, 32 / rate).
constexpr float kCutoffGlideTime = 1.0f / 32.0f;
// The falling band gains' speed-up, and while the crossovers have to move,
// how far down (a ratio of the target plus a gain, -26 dB) the falling
// gains must be before the crossovers glide.
constexpr float kFallSpeedUp = 4.0f;
constexpr float kFallenRatio = 2.0f;
constexpr float kFallenGain = 0.05f;

} // namespace

KillEQ::KillEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    for (ParallelAllpassFilter& f : crossovers_) f.init();
    bindParameterTable(kKillEQTable, 10, 10);
}

void KillEQ::updateGain(Band b) {
    const float x = getParameter(3 + 2 * b);  // rows 3, 5, 7
    const bool kill = getParameter(b) > 0.5f;
    gains_[b].setTarget(kill ? 0.0f : x * x * outputFactor_.load(std::memory_order_relaxed));
}

void KillEQ::updateCrossover(bool high) {
    // The frequency laws continue beyond 0..1 with the offset (16^2 either way).
    const float u = getParameter(high ? 6 : 4) + 4.0f * getParameter(8) - 2.0f;
    const float f = (high ? 500.0f : 50.0f) * std::pow(16.0f, u);
    const float cutoff = std::min(2.0f * f / sampleRate, kMaxCutoff);
    (high ? highCutoff_ : lowCutoff_).store(cutoff, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
}

void KillEQ::setParameter(int32_t index, float normalised) {
    if (index >= 0 && index < totalCount_) {
        zpDSP::setParameter(index, normalised);
        switch (index) {
        case 0: case 3: updateGain(Low); break;
        case 1: case 5: updateGain(Mid); break;
        case 2: case 7: updateGain(High); break;
        case 4: updateCrossover(false); break;
        case 6: updateCrossover(true); break;
        case 8:
            updateCrossover(false);
            updateCrossover(true);
            break;
        default:
            outputFactor_.store(0.4f * std::exp(4.60517f * getParameter(9)), std::memory_order_relaxed);
            updateGain(Low);
            updateGain(Mid);
            updateGain(High);
            break;
        }
    }
    changed_.store(true, std::memory_order_release);
}

void KillEQ::applyCutoffs() {
    crossovers_[0].setCutoff(lowGlide_.value());
    crossovers_[2].setCutoff(lowGlide_.value());
    crossovers_[1].setCutoff(highGlide_.value());
    crossovers_[3].setCutoff(highGlide_.value());
}

void KillEQ::snapCutoffs() {
    appliedGeneration_ = generation_.load(std::memory_order_acquire);
    lowGlide_.snap(lowCutoff_.load(std::memory_order_relaxed));
    highGlide_.snap(highCutoff_.load(std::memory_order_relaxed));
    gliding_ = false;
    midShare_ = 1.0f;
    applyCutoffs();
}

// Moves the applied cutoffs toward the set ones on a log scale, with the
// time constant of the band gains' smoothing, so that a band whose gain falls
// while its crossover opens does not sound open before the gain is down.
bool KillEQ::glideCutoffs(int32_t frames) {
    const bool low = lowGlide_.advance(lowCutoff_.load(std::memory_order_relaxed), frames);
    const bool high = highGlide_.advance(highCutoff_.load(std::memory_order_relaxed), frames);
    if (low || high) applyCutoffs();
    return low || high;
}

// The mid band passes between the low and the high cutoff. On its way from
// one pair of cutoffs to the next it may lie where neither end's band does
// (both cutoffs rising together sweep it across the input): its gain is held
// to what either end's band gives there, over the band reached, each band
// taken as a high-pass at its low cutoff times a low-pass at its high one,
// each with skirts of 18 dB an octave (cutoffs close together pass about
// half around them, and farther apart the other way round nearly nothing).
float KillEQ::midShareOnTheWay() const {
    const float low = std::log2(lowGlide_.value()), high = std::log2(highGlide_.value());
    const float toLow = std::log2(std::max(lowCutoff_.load(std::memory_order_relaxed), kMinCutoff));
    const float toHigh = std::log2(std::max(highCutoff_.load(std::memory_order_relaxed), kMinCutoff));
    const auto passes = [](float bandLow, float bandHigh, float f) {
        return std::exp2(-3.0f * (std::max(bandLow - f, 0.0f) + std::max(f - bandHigh, 0.0f)));
    };
    const float first = std::min(low, high), last = std::max(low, high);
    float least = 1.0f;
    for (int32_t k = 0; k <= 4; ++k) {
        const float f = first + (last - first) * 0.25f * static_cast<float>(k);
        const float ends = std::max(passes(midFromLow_, midFromHigh_, f), passes(toLow, toHigh, f));
        least = std::min(least, ends / passes(low, high, f));
    }
    return least;
}

bool KillEQ::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    for (ParallelAllpassFilter& f : crossovers_) f.init();
    replayParameters();
    lowGlide_.setTime(kCutoffGlideTime, sampleRate);
    highGlide_.setTime(kCutoffGlideTime, sampleRate);
    snapCutoffs();
    for (SmoothedValue& g : gains_) g.snap();
    changed_.store(false, std::memory_order_release);
    return true;
}

int32_t KillEQ::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    if (silenceGate(args.flags, args.numFrames)) {
        // Pending glides are cut short while the output is silent.
        for (SmoothedValue& g : gains_) g.snap();
        changed_.store(false, std::memory_order_release);
        snapCutoffs();
        return 0;
    }
    const float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    if (!in[0] || !in[1] || !out[0] || !out[1]) return 0;
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        const float* pin[2] = {in[0] + offset, in[1] + offset};
        float* pout[2] = {out[0] + offset, out[1] + offset};
        processPiece(pin, pout, frames);
    });
    return 0;
}

void KillEQ::processPiece(const float* const* in, float* const* out, int32_t frames) {
    const int32_t generation = generation_.load(std::memory_order_acquire);
    if (generation != appliedGeneration_) {
        appliedGeneration_ = generation;
        // A new move of the crossovers starts where they are: the mid gain
        // held down so far stays down and rises from there once they stop.
        gains_[Mid].current *= midShare_;
        midShare_ = 1.0f;
        midFromLow_ = std::log2(lowGlide_.value());
        midFromHigh_ = std::log2(highGlide_.value());
        const auto away = [](const LogGlide& glide, float target) {
            return std::fabs(std::max(target, kMinCutoff) / glide.value() - 1.0f) >= 1e-3f;
        };
        gliding_ = gliding_ || away(lowGlide_, lowCutoff_.load(std::memory_order_relaxed)) ||
                   away(highGlide_, highCutoff_.load(std::memory_order_relaxed));
    }
    bool moving = false;
    if (changed_.exchange(false, std::memory_order_acq_rel)) {
        // The band gains that fall do so faster (a kill from the top of a
        // gain would otherwise still be heard at +10 dB 80 ms on, into the
        // next change), and while the crossovers move the ones that rise
        // wait: a band passing the input as its crossover glides over the
        // input's frequency would otherwise be heard at a gain between its
        // two settings' (up to +32 dB) where neither setting passes it.
        const float fallStep = std::min(kFallSpeedUp * smoothingStep, 1.0f / static_cast<float>(frames));
        for (SmoothedValue& g : gains_) {
            const bool falls = g.getTarget() < g.current;
            const bool moves = g.beginBlock(falls ? fallStep : smoothingStep);
            if (gliding_ && g.increment > 0.0f) g.increment = 0.0f;
            moving |= moves;
        }
        if (moving) changed_.store(true, std::memory_order_release);
    }
    float gl = gains_[Low].current, gm = gains_[Mid].current, gh = gains_[High].current;
    const float il = gains_[Low].increment, im = gains_[Mid].increment, ih = gains_[High].increment;
    const float tl = gains_[Low].getTarget(), tm = gains_[Mid].getTarget(), th = gains_[High].getTarget();
    const auto down = [](float current, float target) { return current <= kFallenRatio * target + kFallenGain; };
    float share = midShare_, shareStep = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        // The crossovers glide once the falling gains are down; the mid
        // band's share follows them.
        if (gliding_ && i % kCutoffGlideStep == 0 && down(gl, tl) && down(gm, tm) && down(gh, th)) {
            const int32_t step = std::min(kCutoffGlideStep, frames - i);
            gliding_ = glideCutoffs(step);
            midShare_ = gliding_ ? midShareOnTheWay() : 1.0f;
            // Down at once with the step that needs it, up over the step.
            share = std::min(share, midShare_);
            shareStep = (midShare_ - share) / static_cast<float>(step);
        } else if (i % kCutoffGlideStep == 0) {
            share = midShare_;
            shareStep = 0.0f;
        }
        share += shareStep;
        if (moving) {
            gl += il;
            gm += im;
            gh += ih;
        }
        for (int c = 0; c < 2; ++c) {
            ParallelAllpassFilter& high = crossovers_[2 * c + 1];
            ParallelAllpassFilter& low = crossovers_[2 * c];
            const float x = in[c][i];
            const float sH = processParallelAllpass(high, x + 0.00000001f);
            const float dH = parallelAllpassHighBand(high);
            const float sL = processParallelAllpass(low, sH);
            const float dL = parallelAllpassHighBand(low);
            out[c][i] = gl * sL + gm * share * dL + gh * dH;
        }
    }
    gains_[Low].current = gl;
    gains_[Mid].current = gm;
    gains_[High].current = gh;
}

zpDSP* createKillEQ(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<KillEQ>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Implements a stereo flanger. setParameter turns the five rows into atomic targets and smoothed
 * values. prepare sizes the interleaved line and snaps the running state to its targets.
 * processPiece writes both channels plus the feedback into the line, reads them back at a swept
 * fractional delay, and mixes the result with the dry input. The delay follows a triangle of the
 * phase in [0, 1) through a slow one-pole, so jumps in the sweep glide. While gated silent, the
 * phase keeps running and every glide snaps.
 */
#include "modules/effects/modulation/VintageFlanger.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// The band-pass factor 16000 / rate, at most its value at 44.1 kHz: above
// it (lower rates) the feedback loop runs away.
constexpr float kVintageFlangerMaxBandFactor = 16000.0f / 44100.0f;

const zpParameterTypeExp kVintageFlangerRate("%.2f", "Hz", 0.016f, 10.0f);
const zpParameterTypeFloat kVintageFlangerHeadroom("%.1f", "dB FS", -20.0f, 0.0f);

const ParameterInfo kVintageFlangerTable[] = {
    {0, "Rate", 0, 0.5f, "Rate", &kVintageFlangerRate, "", 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Headroom", 0, 0.5f, "Headroom", &kVintageFlangerHeadroom, "", 0, nullptr},
    {4, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

} // namespace

VintageFlanger::VintageFlanger(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kVintageFlangerTable, 5, 5);
}

void VintageFlanger::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            // Phase step per sample; the phase spans 1 per cycle.
            increment_.store(expPlain(v, 0.016f, 10.0f) * inverseSampleRate, std::memory_order_relaxed);
            break;
        case 1: {
            // Depth 0 gives a = 1: a minimum delay of 0.8 ms and a sweep of 0.1 ms. Depth 1 gives
            // a = 0: 0.1 ms and 13.5 ms, that is, 4.8 and 648 samples at 48 kHz.
            const float a = (1.0f - v) * (1.0f - v);
            minimumDelay_.store((0.0007f * a + 0.0001f) * sampleRate, std::memory_order_relaxed);
            sweepDepth_.store((0.0135f - 0.0134f * a) * sampleRate, std::memory_order_relaxed);
            break;
        }
        case 2:
            // Rises as 1.1v to 1.001 at v = 0.91, then with slope 1.5 to 1.135 at v = 1.
            feedbackGain_.store(v <= 0.91f ? 1.1f * v : 1.0f + 1.5f * (v - 0.91f), std::memory_order_relaxed);
            // Input gain is 1 up to v = 0.6 and falls to 0.5 at v = 1.
            inputGain_.setTarget(v <= 0.6f ? 1.0f : 1.0f - 3.125f * (v - 0.6f) * (v - 0.6f));
            break;
        case 3:
            // A negative floor, -0.0158 at v = 0 and -0.192 at v = 1.
            clipFloor_.store(-std::exp(2.5f * v - 4.15f), std::memory_order_relaxed);
            break;
        case 4:
            mix_.setTarget(v);
            break;
        default:
            break;
    }
}

bool VintageFlanger::setData(int32_t id, const void* data, int32_t size) {
    if (id == rux::fourCC("Vyzz")) {
        // The target is only ever lowered here; a later Feedback row sets it again.
        if (feedbackGain_.load(std::memory_order_relaxed) > 0.85f) feedbackGain_.store(0.85f, std::memory_order_relaxed);
        return true;
    }
    return ModulationEffect::setData(id, data, size);
}

float VintageFlanger::delayTarget(double phase) const {
    // Triangle: phases 0.3 and 0.7 both give 0.3.
    const double t = phase > 0.5 ? 1.0 - phase : phase;
    return static_cast<float>(t) * sweepDepth_.load(std::memory_order_relaxed) +
           minimumDelay_.load(std::memory_order_relaxed);
}

bool VintageFlanger::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    replayParameters();
    band_ = low_ = average_ = 0.0f;
    phase_ = 0.0;
    bandFactor_ = std::min(16000.0f * inverseSampleRate, kVintageFlangerMaxBandFactor);
    slowFactor_ = 25.0f * inverseSampleRate;
    // Two floats per frame, so the length is even, with left and right at the even and odd slots.
    length_ = 2 * static_cast<int32_t>(sampleRate * 0.015f);
    line_.resize(length_, 2);
    delay_ = minimumDelay_.load(std::memory_order_relaxed);
    mix_.snap();
    inputGain_.snap();
    feedbackCurrent_ = feedbackGain_.load(std::memory_order_relaxed);
    // The first frame writes slots 1 (right) and 0 (left).
    write_ = 1;
    return true;
}

int32_t VintageFlanger::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    if (silenceGate(args.flags, args.numFrames)) {
        // The phase is advanced over the gated block, and the delay snaps to where the sweep now
        // stands.
        phase_ = std::fmod(phase_ + args.numFrames * static_cast<double>(increment_.load(std::memory_order_relaxed)), 1.0);
        mix_.snap();
        inputGain_.snap();
        feedbackCurrent_ = feedbackGain_.load(std::memory_order_relaxed);
        delay_ = delayTarget(phase_);
        return 0;
    }
    if (!line_.data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void VintageFlanger::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    mix_.beginBlock(smoothingStep);
    inputGain_.beginBlock(smoothingStep);
    const double increment = increment_.load(std::memory_order_relaxed);
    const float minimum = minimumDelay_.load(std::memory_order_relaxed);
    const float depth = sweepDepth_.load(std::memory_order_relaxed);
    // The feedback gain is ramped as mix and input gain are: a jump with
    // the delay still on its way from another sweep rings far above both
    // settings.
    float feedback = feedbackCurrent_;
    // The ramp is recomputed per piece; a step under 1e-6 snaps to the target.
    float feedbackStep = (feedbackGain_.load(std::memory_order_relaxed) - feedback) * smoothingStep;
    if (std::fabs(feedbackStep) < 1e-6f) {
        feedback = feedbackGain_.load(std::memory_order_relaxed);
        feedbackStep = 0.0f;
    }
    const float floor = clipFloor_.load(std::memory_order_relaxed);
    const float k = bandFactor_;
    const float slow = slowFactor_;
    float* line = line_.data;
    const int32_t length = length_;
    int32_t w = write_;
    double phase = phase_;
    float d = delay_;
    float band = band_, low = low_, average = average_;
    float mix = mix_.current, gain = inputGain_.current;
    const float mixStep = mix_.increment, gainStep = inputGain_.increment;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        const float f = band * feedback;
        feedback += feedbackStep;
        // A one-pole at 25/rate; subtracting it removes slow drift from the fed-back signal.
        average += (f - average) * slow;
        const float h = f - average;
        line[w] = r * gain + h;
        line[w - 1] = l * gain + h;
        // Together with the decrement below, w moves down one frame (2 floats) per sample. Here it
        // points at the left sample just written.
        --w;
        gain += gainStep;
        phase += increment;
        if (phase > 1.0) phase -= 1.0;
        const float t = static_cast<float>(phase > 0.5 ? 1.0 - phase : phase);
        d += (t * depth + minimum - d) * slow;
        const auto n = static_cast<int32_t>(d);
        const float u = d - static_cast<float>(n);
        // Reads the frame n frames back, plus one frame older for the interpolation; u is the
        // fraction between them.
        int32_t j = w + 2 * n;
        if (j >= length) j -= length;
        const float yL = line[j] + (line[j + 2] - line[j]) * u;
        const float yR = line[j + 1] + (line[j + 3] - line[j + 1]) * u;
        // The first pair is copied past the end, so that reads at j + 2 and j + 3 past the last
        // frame see the start of the line.
        if (--w < 0) {
            line[length] = line[0];
            line[length + 1] = line[1];
            w = length - 1;
        }
        // Only the band state's negative side is limited, at the Headroom floor.
        const float m = band > floor ? band : floor;
        // A state-variable band-pass of the summed delayed channels, with low as its low-pass
        // state.
        band = m + k * (yL + yR + 1e-8f - low - 2.0f * m);
        low += k * band;
        // Mix blends dry to delayed linearly per channel.
        if (outL) outL[i] = l + (yL - l) * mix;
        if (outR) outR[i] = r + (yR - r) * mix;
        mix += mixStep;
    }
    mix_.current = mix;
    inputGain_.current = gain;
    feedbackCurrent_ = feedback;
    write_ = w;
    phase_ = phase;
    delay_ = d;
    band_ = band;
    low_ = low;
    average_ = average;
}

zpDSP* createVintageFlanger(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VintageFlanger>(parent, streamInfo);
}

} // namespace Rux::Vy

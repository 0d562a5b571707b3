/*
 * Stereo chorus over one shared delay line: both inputs, scaled by the wet gain, and the feedback
 * of two modulated taps go into the line, and each output is its dry input plus one filtered tap.
 * setParameter sets glide targets and atomics and raises changed_; processPiece turns a pending
 * change into per-sample increments for one piece, and keeps changed_ raised while anything still
 * moves. The LFO phase covers 0..2 per cycle.
 */
#include "modules/effects/modulation/Chorus.h"

#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeSquared kChorusDepth("%.2f", "ms", 0.0f, 24.0f);
const zpParameterTypeSquared kChorusDelay("%.2f", "ms", 0.0f, 24.0f);
const zpParameterTypeString kChorusWave("Tri|Sine");

const ParameterInfo kChorusTable[] = {
    {0, "Rate", 0, 0.5f, "Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {1, "Depth", 0, 0.25f, "Depth", &kChorusDepth, "", 0, nullptr},
    {2, "PreDelay", 0, 0.5f, "Delay", &kChorusDelay, "", 0, nullptr},
    {3, "Feedback", 0, 0.0f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "LfoWave", 0, 1.0f, "LFO Wave", &kChorusWave, "", 0, nullptr},
    {5, "LfoPhase", 0, 0.75f, "Offset", &zpTypes::Effects::phase, "", 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// Folds a phase of 0..2 to the triangle 0..1; the sine shape bends it.
inline float chorusShape(float t, bool sine) {
    // Example: t 1.2 folds to 0.8, which the sine shape 3t² - 2t³ bends to 0.896.
    if (t > 1.0f) t = 2.0f - t;
    return sine ? (3.0f - 2.0f * t) * t * t : t;
}

// Two linear reads half a sample apart, summed.
inline float chorusTap(const float* line, int32_t length, int32_t write, float position) {
    // position counts samples back from write, since the line is written downward. j wraps only
    // once, which holds because depth and delay reach at most 24 ms each, 48 ms in all, under the
    // 50 ms line. Reads at j + 1 and beyond may reach the guard samples past length.
    const auto n = static_cast<int32_t>(position);
    float f = position - static_cast<float>(n);
    int32_t j = write + n;
    if (j >= length) j -= length;
    const float a = line[j] + (line[j + 1] - line[j]) * f;
    f += 0.5f;
    if (f > 1.0f) {
        f -= 1.0f;
        ++j;
    }
    return a + line[j] + (line[j + 1] - line[j]) * f;
}

} // namespace

Chorus::Chorus(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kChorusTable, 7, 7);
}

void Chorus::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            // The factor 2 matches the 0..2 phase. The rate is not glided, so this returns without
            // raising changed_.
            increment_.store(lfoRateHz(v) * 2.0f * inverseSampleRate, std::memory_order_relaxed);
            return;
        case 1:
            depth_.setTarget(squaredPlain(v, 24.0f) * 0.001f * sampleRate);
            break;
        case 2:
            delay_.setTarget(squaredPlain(v, 24.0f) * 0.001f * sampleRate);
            break;
        case 3:
            // Feedback is zero while the mix is below 0.01. Its ceiling of 0.245, with two taps
            // each summing two reads, gives a loop gain of about 0.98 for a signal both taps read
            // alike.
            feedback_.setTarget(unitValue(getParameter(6)) < 0.01f ? 0.0f : v * 0.245f);
            break;
        case 4:
            sine_.store(choiceIndex(v, 1) != 0, std::memory_order_relaxed);
            break;
        case 5:
            // A target of 1..3 on the 2-unit cycle; the default 0.75 gives 2.5.
            offset_.setTarget(2.0f * v + 1.0f);
            break;
        case 6:
            // At mix 1, dry is 0 and wet 0.25; at 0.5 they are 0.75 and 0.1875.
            dry_.setTarget(1.0f - v * v);
            wet_.setTarget(0.5f * v - 0.25f * v * v);
            // Re-applies feedback so that its gate follows the new mix.
            setParameter(3, getParameter(3));
            break;
        default:
            break;
    }
    changed_.store(true, std::memory_order_release);
}

const void* Chorus::getData(int32_t id, int32_t* size) {
    if (id == rux::fourCC("lfo ")) {
        // 1 while the left phase is on the falling half of the triangle; answered as 4 bytes.
        lfoAnswer_ = leftPhase_.load(std::memory_order_relaxed) > 1.0f ? 1.0f : 0.0f;
        if (size) *size = 4;
        return &lfoAnswer_;
    }
    return ModulationEffect::getData(id, size);
}

bool Chorus::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    // Re-applies every parameter, so that targets scaled by sampleRate are recomputed before they
    // are snapped.
    replayParameters();
    length_ = static_cast<int32_t>(sampleRate * 0.05f);
    line_.resize(length_, 3);
    dry_.snap();
    depth_.snap();
    delay_.snap();
    offset_.snap();
    // Wet and feedback start at zero and glide in from the first piece, since changed_ is raised
    // below.
    wet_.current = 0.0f;
    feedback_.current = 0.0f;
    write_ = 0;
    phase_ = 0.0f;
    wetState_[0] = wetState_[1] = 0.0f;
    leftPhase_.store(0.0f, std::memory_order_relaxed);
    changed_.store(true, std::memory_order_release);
    return true;
}

int32_t Chorus::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    if (silenceGate(args.flags, args.numFrames, changed_.load(std::memory_order_acquire))) return 0;
    if (!line_.data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void Chorus::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    bool smoothing = false;
    if (changed_.exchange(false, std::memory_order_acq_rel)) {
        bool again = false;
        again |= dry_.beginBlock(smoothingStep);
        again |= wet_.beginBlock(smoothingStep);
        again |= feedback_.beginBlock(smoothingStep);
        again |= offset_.beginBlock(smoothingStep);
        depth_.beginBlock(smoothingStep);
        delay_.beginBlock(smoothingStep);
        // Depth and delay glide at half and a quarter of the usual step. Their own beginBlock
        // results are ignored and apart decides instead: at 1000 samples the limit is 1.1, so a
        // target 2 away keeps sweeping and one 1 away does not.
        depth_.increment *= 0.5f;
        delay_.increment *= 0.25f;
        const auto apart = [](const SmoothedValue& v) {
            return std::fabs(v.getTarget() - v.current) > 0.001f * std::fabs(v.current) + 0.1f;
        };
        const bool sweeping = apart(depth_) || apart(delay_);
        again |= sweeping;
        // Feedback rises only once the delay and depth have arrived: a
        // comb at full feedback swept on the way rings far above both
        // settings. It may fall at once.
        if (sweeping && feedback_.increment > 0.0f) feedback_.increment = 0.0f;
        // Keeping changed_ raised makes the next piece recompute each increment from the distance
        // left, an exponential approach.
        if (again) changed_.store(true, std::memory_order_release);
        smoothing = true;
    }
    const bool sine = sine_.load(std::memory_order_relaxed);
    const float increment = increment_.load(std::memory_order_relaxed);
    float* line = line_.data;
    const int32_t length = length_;
    int32_t write = write_;
    float phase = phase_;
    float yL = wetState_[0];
    float yR = wetState_[1];
    float dry = dry_.current, wet = wet_.current, depth = depth_.current, delay = delay_.current;
    float feedback = feedback_.current, phaseOffset = offset_.current;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    float left = 0.0f;
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (smoothing) {
            dry += dry_.increment;
            wet += wet_.increment;
            depth += depth_.increment;
            delay += delay_.increment;
            feedback += feedback_.increment;
            phaseOffset += offset_.increment;
        }
        phase += increment;
        left = phase + phaseOffset;
        while (left > 2.0f) left -= 2.0f;
        while (phase > 2.0f) phase -= 2.0f;
        const float sL = chorusTap(line, length, write, depth * chorusShape(left, sine) + delay);
        // Each tap goes through a one-pole update with factor 1.46, whose state is kept across
        // pieces.
        yL += (sL - yL) * 1.46f;
        // The right tap leads the left by the offset again, so it sits twice the offset from the
        // LFO phase.
        float right = phaseOffset + left;
        while (right > 2.0f) right -= 2.0f;
        const float sR = chorusTap(line, length, write, depth * chorusShape(right, sine) + delay);
        yR += (sR - yR) * 1.46f;
        // On wrapping, the first three samples are copied past the end, so reads at j + 1 and j +
        // 2 there stay continuous.
        if (--write < 0) {
            line[length] = line[0];
            line[length + 1] = line[1];
            line[length + 2] = line[2];
            write = length - 1;
        }
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        if (outL) outL[i] = l * dry + yL;
        if (outR) outR[i] = r * dry + yR;
        // The added 1e-8 keeps the recirculating line from decaying into denormal values.
        line[write] = (sL + sR) * feedback + (l + r) * wet + 1e-8f;
    }
    dry_.current = dry;
    wet_.current = wet;
    depth_.current = depth;
    delay_.current = delay;
    feedback_.current = feedback;
    offset_.current = phaseOffset;
    write_ = write;
    phase_ = phase;
    wetState_[0] = yL;
    wetState_[1] = yR;
    leftPhase_.store(left, std::memory_order_relaxed);
}

zpDSP* createChorus(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Chorus>(parent, streamInfo);
}

} // namespace Rux::Vy

#include "modules/effects/modulation/FrequencyShifter.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kShifterMode("Up|Down|Up & Down|Stereo");
const zpParameterTypeExp kShifterFreq(nullptr, "Hz", 0.01f, 10000.0f);

const ParameterInfo kFrequencyShifterTable[] = {
    {0, "Mode", 0, 0.0f, "Mode", &kShifterMode, "", 0, nullptr},
    {1, "Freq", 0, 0.25f, "Freq", &kShifterFreq, "", 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

constexpr int kShifterUpAndDown = 2;

// The smallest rate of the DC and Nyquist blockers, as a share of the
// sample rate: the phase network's edges lie at a fixed share of the rate.
constexpr float kLeastBlockerRate = 1.0f / 768.0f;

// Feedback glides, taking this long over its whole range: raised at once,
// the loop's low end (held up by the DC blocker's corner, where the phase
// network leaves quadrature) rings far above the setting's own level when
// the oscillator stands at some phases.
constexpr float kFeedbackGlideSeconds = 0.05f;
// Falling, it takes 1 ms: a Freq change that comes with lower
// feedback and a falling mix (a preset change) otherwise retunes the loop
// while it still runs near the old feedback and is still heard, and it
// rings far above both settings (3.3 where they play 0.5 and 0.42).
constexpr float kFeedbackFallPace = 50.0f;

// sin(pi P / 2^32) for the phase P as a signed 32-bit number.
inline double shifterSine(int32_t p) {
    const double x = static_cast<double>(p);
    const double c = x * x * 0x1p-62;
    return x * (7.3145834e-10 + c * (-3.007804e-10 + c * (3.701433e-11 - 2.0314362e-12 * c)));
}

} // namespace

// State layout: x[n-1], x[n-2], then per chain and section the outputs
// y[n-1], y[n-2] (chain A at 2..13, chain B at 14..25).
void hilbertProcess(HilbertTransformer& h, float x, float* a, float* b) {
    float* s = h.state;
    const float u = (x + h.offset) * h.sign[0];
    const float previousB = s[14 + 10];
    float outputs[2];
    for (int chain = 0; chain < 2; ++chain) {
        const float* k = chain == 0 ? h.coeffA : h.coeffB;
        float* y = s + 2 + 12 * chain;
        float in = u;         // section input at n
        float inOld = s[1];   // section input at n-2
        for (int section = 0; section < 6; ++section) {
            const float old = y[2 * section + 1];  // its output at n-2
            const float out = k[section] * (in - old) + inOld;
            y[2 * section + 1] = y[2 * section];
            y[2 * section] = out;
            inOld = old;
            in = out;
        }
        outputs[chain] = in;
    }
    s[1] = s[0];
    s[0] = u;
    *a = h.sign[0] * outputs[0];
    *b = h.sign[3] * previousB;
    const float last = h.sign[3];
    h.sign[3] = h.sign[2];
    h.sign[2] = h.sign[1];
    h.sign[1] = h.sign[0];
    h.sign[0] = last;
}

FrequencyShifter::FrequencyShifter(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : ModulationEffect(parent, streamInfo) {
    for (HilbertTransformer& h : networks_) h.reset();
    bindParameterTable(kFrequencyShifterTable, 4, 4);
}

void FrequencyShifter::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            modeTarget_.store(choiceIndex(v, 3), std::memory_order_relaxed);
            break;
        case 1: {
            float c = std::fabs(2.0f * expPlain(v, 0.01f, 10000.0f) * inverseSampleRate);
            if (c < 2e-6f) c = 0.0f;
            c = std::min(c, 0.996f);
            increment_.store(static_cast<uint32_t>(static_cast<double>(c) * 0x1p31), std::memory_order_relaxed);
            break;
        }
        case 2:
            feedbackTarget_.store(0.95f * v, std::memory_order_relaxed);
            break;
        case 3:
            mixTarget_.store(v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

bool FrequencyShifter::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    for (HilbertTransformer& h : networks_) h.reset();
    phase_ = 0;
    previous_[0] = previous_[1] = dc_[0] = dc_[1] = loop_[0] = loop_[1] = 0.0f;
    dcRate_ = std::max(250.0f * inverseSampleRate, kLeastBlockerRate);
    feedbackSlew_ = 0.95f * inverseSampleRate / kFeedbackGlideSeconds;
    replayParameters();
    feedback_ = feedbackTarget_.load(std::memory_order_relaxed);
    mix_.current = mixTarget_.load(std::memory_order_relaxed);
    mode_ = modeTarget_.load(std::memory_order_relaxed);
    oscillatorIncrement_ = increment_.load(std::memory_order_relaxed);
    return true;
}

int32_t FrequencyShifter::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        feedback_ = feedbackTarget_.load(std::memory_order_relaxed);
        mix_.current = mixTarget_.load(std::memory_order_relaxed);
        mode_ = modeTarget_.load(std::memory_order_relaxed);
        oscillatorIncrement_ = increment_.load(std::memory_order_relaxed);
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void FrequencyShifter::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    // Feedback moves linearly toward its target: rising over the piece, at
    // most feedbackSlew_ a frame; falling at its own pace whatever the
    // piece's length, held at the target once there (spread over a piece of
    // 4096 frames it took 186 ms at 22.05 kHz rather than 1 ms, and a Freq
    // change retuned the loop still near the old feedback).
    const float feedbackGoal = feedbackTarget_.load(std::memory_order_relaxed);
    const float feedbackStep = feedbackGoal < feedback_
                                   ? -kFeedbackFallPace * feedbackSlew_
                                   : std::min((feedbackGoal - feedback_) / static_cast<float>(frames), feedbackSlew_);
    const float feedbackFloor = std::min(feedback_, feedbackGoal);
    const int32_t target = modeTarget_.load(std::memory_order_relaxed);
    // The wet signal fades out before a mode change and back in after it.
    mix_.setTarget(target == mode_ ? mixTarget_.load(std::memory_order_relaxed) : 0.0f);
    mix_.beginBlock(smoothingStep);
    if (target != mode_ && mix_.current < 0.01f) {
        mode_ = target;
        for (HilbertTransformer& h : networks_) h.reset();
        previous_[0] = previous_[1] = dc_[0] = dc_[1] = loop_[0] = loop_[1] = 0.0f;
    }
    for (HilbertTransformer& h : networks_) h.offset = h.offset <= 0.0f ? 1e-10f : -1e-10f;

    // While the wet fades out for a mode change the oscillator keeps its
    // frequency; the new one comes with the new mode. Taken at once (a
    // preset change), it swept the old mode's loop at its feedback through
    // another tuning on the way out: 2.89 where the settings held play 0.5
    // and 0.17.
    // Nor does a new Freq retune the loop while its feedback falls: the
    // oscillator keeps the frequency it had until the feedback has come down
    // (taken at once, a loop ringing at 9.2 on 0.95 feedback, retuned by
    // 10 kHz within the 1 ms fall, played 19.4 where the settings held play
    // 9.2 and 0.5).
    const uint32_t heldIncrement = oscillatorIncrement_;
    const uint32_t increment = target == mode_ ? increment_.load(std::memory_order_relaxed) : heldIncrement;
    const bool falling = feedbackGoal < feedback_;
    float fb = feedback_;
    const float k = dcRate_;
    float mix = mix_.current;
    const float step = mix_.increment;
    uint32_t phase = phase_;
    float prevL = previous_[0], prevR = previous_[1], dcL = dc_[0], dcR = dc_[1];
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    if (mode_ == kShifterUpAndDown) {
        for (int32_t i = offset; i < end; ++i) {
            fb = std::max(fb + feedbackStep, feedbackFloor);
            const float wetGain = 1.0f - 0.7f * fb;
            const float l = (inL ? inL[i] : 0.0f) + 1e-8f;
            const float r = (inR ? inR[i] : 0.0f) + 1e-8f;
            phase += falling && fb > feedbackGoal ? heldIncrement : increment;
            const double s = shifterSine(static_cast<int32_t>(phase));
            const auto c = static_cast<float>(2.0 * s * s - 1.0);
            const float yL = (2.0f * l + fb * prevL) * c - dcL;
            const float yR = (2.0f * r + fb * prevR) * c - dcR;
            prevL = yL;
            prevR = yR;
            dcL += yL * k;
            dcR += yR * k;
            if (outL) outL[i] = l + (yL * wetGain - l) * mix;
            if (outR) outR[i] = r + (yR * wetGain - r) * mix;
            mix += step;
        }
    } else {
        const float signLeft = mode_ == 0 ? 1.0f : -1.0f;
        const float signRight = mode_ == 1 ? -1.0f : 1.0f;
        // Nyquist blocker (1 - k / 2)(1 + z^-1) / (1 + (1 - k) z^-1): unity
        // at 0 Hz, falling monotonically to nothing at the Nyquist frequency.
        const float pole = 1.0f - k;
        const float scale = 1.0f - 0.5f * k;
        float loopL = loop_[0], loopR = loop_[1];
        for (int32_t i = offset; i < end; ++i) {
            fb = std::max(fb + feedbackStep, feedbackFloor);
            const float l = (inL ? inL[i] : 0.0f) + 1e-8f;
            const float r = (inR ? inR[i] : 0.0f) + 1e-8f;
            float aL, bL, aR, bR;
            hilbertProcess(networks_[0], fb * loopL + l, &aL, &bL);
            hilbertProcess(networks_[1], fb * loopR + r, &aR, &bR);
            phase += falling && fb > feedbackGoal ? heldIncrement : increment;
            const double s = shifterSine(static_cast<int32_t>(phase));
            const double q = shifterSine(static_cast<int32_t>(phase + 0x40000000u));
            const auto c = static_cast<float>(2.0 * s * s - 1.0);
            const auto sn = static_cast<float>(2.0 * q * q - 1.0);
            const float yL = signLeft * sn * aL + c * bL - dcL;
            const float yR = signRight * sn * aR + c * bR - dcR;
            loopL = scale * (yL + prevL) - pole * loopL;
            loopR = scale * (yR + prevR) - pole * loopR;
            prevL = yL;
            prevR = yR;
            dcL += yL * k;
            dcR += yR * k;
            if (outL) outL[i] = l + (yL - l) * mix;
            if (outR) outR[i] = r + (yR - r) * mix;
            mix += step;
        }
        loop_[0] = loopL;
        loop_[1] = loopR;
    }
    mix_.current = mix;
    // The last step lands on the target; no rounding is left over.
    const float lastStep = feedbackGoal > fb ? feedbackSlew_ : kFeedbackFallPace * feedbackSlew_;
    feedback_ = std::fabs(feedbackGoal - fb) <= lastStep ? feedbackGoal : fb;
    if (!falling || feedback_ <= feedbackGoal) oscillatorIncrement_ = increment;
    phase_ = phase;
    previous_[0] = prevL;
    previous_[1] = prevR;
    dc_[0] = dcL;
    dc_[1] = dcR;
}

zpDSP* createFrequencyShifter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<FrequencyShifter>(parent, streamInfo);
}

} // namespace Rux::Vy

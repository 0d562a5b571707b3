/*
 * Implements a stereo phaser with four models. Models 0..2 run four all-pass stages per channel
 * with two alternating coefficients, and feed the chain's end back into its middle. Model 3 runs
 * every stage of the channel with one coefficient, and feeds its output, less a low-passed copy,
 * back into its input. setParameter stores targets, and prepare places the stages where the sweep
 * stands at phase 0. processPiece ramps wet, dry and feedback per piece, and every 64 frames
 * lfoUpdate advances both phases and sets coefficient steps that reach the new sweep values over
 * the next 64 frames. The right channel follows the second phase, set at an offset from the first
 * or running at its own rate.
 */
#include "modules/effects/modulation/VintagePhaser.h"

#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp kVintagePhaserRate("%.2f", "Hz", 0.1f, 10.0f);
const zpParameterTypeExp kVintagePhaserOffsetRate("%.0f", "%", 25.0f, 400.0f);
const zpParameterTypeString kVintagePhaserOffsetType("Phase|Rate");
const zpParameterTypeString kVintagePhaserModel("Swirl|Deep|Classic|Bright");

const ParameterInfo kVintagePhaserTable[] = {
    {0, "Rate", 0, 0.5f, "Rate", &kVintagePhaserRate, "", 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Offset", 0, 0.5f, "Offset", &zpTypes::Effects::phase, "", 0, nullptr},
    {4, "OffsetType", 0, 0.0f, "Offset Type", &kVintagePhaserOffsetType, "", 0, nullptr},
    {5, "Model", 0, 0.67f, "Model", &kVintagePhaserModel, "", 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

constexpr int32_t kVintagePhaserSegment = 64;
// The only model that uses feedbackB and the single-coefficient chain; models 0..2 index
// kVintagePhaserSecondFactor.
constexpr int32_t kVintagePhaserSixStages = 3;
// How near its target a falling wet gain counts as arrived.
constexpr float kVintagePhaserWetSettled = 0.01f;
// Second-coefficient factors of the four-stage models.
constexpr float kVintagePhaserSecondFactor[3] = {0.03f, 1.0f, 0.39f};

// The feedback gain a four-stage model ramps to from the Feedback target a.
inline float vintagePhaserFeedbackA(int32_t model, float a) { return model == 1 ? a : 0.6f * a - 0.1f; }

// The model's LFO curve of a phase in (-1, 1].
inline float vintagePhaserCurve(int32_t model, float phase, float range) {
    // Models 0 and 3 bend |phase| toward its square. The others use 2p^2 - p^4, which runs from 0
    // to 1 with zero slope at both ends. At p = 0.5 that gives 0.4375, against 0.425 for model 0.
    const float h = std::fabs(phase);
    switch (model) {
        case 0:
            return h + 0.3f * (h * h - h);
        case 3:
            return h + range * (h * h - h);
        default: {
            const float p2 = phase * phase;
            return 2.0f * p2 - p2 * p2;
        }
    }
}

// One all-pass stage: y = c u + z, then z = u - c y.
inline float vintagePhaserStage(float u, float c, float& z) {
    // With c = w - 1, the stage is an all-pass only while |c| < 1.
    const float y = c * u + z;
    z = u - c * y;
    return y;
}

} // namespace

VintagePhaser::VintagePhaser(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kVintagePhaserTable, 7, 7);
    // Model 1 applies until the Model row is set.
    model_.store(1, std::memory_order_relaxed);
}

void VintagePhaser::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0:
            // Phase step per LFO update: 2 units per cycle, 64 frames per update. At 1 Hz and 48
            // kHz that is 0.00267, or 750 updates per cycle.
            increment_.store(expPlain(v, 0.1f, 10.0f) * 2.0f * kVintagePhaserSegment * inverseSampleRate,
                             std::memory_order_relaxed);
            // Offset is re-derived because its rate mode scales this increment.
            setParameter(3, getParameter(3));
            break;
        case 1: {
            float e = 0.0f, d = 0.0f;
            switch (model_.load(std::memory_order_relaxed)) {
                case 0:
                    e = 0.69f + 0.287f * v + 0.1148f * (v - v * v);
                    d = 0.69f - 0.44f * v;
                    break;
                case 1:
                    e = 0.34f + 0.58f * v;
                    d = 0.34f - 0.34f * v;
                    break;
                case 2:
                    e = 0.5f + 0.42f * v;
                    d = 0.5f - 0.4f * v;
                    break;
                default:
                    e = 0.77f + 0.14f * (2.0f * v - v * v);
                    d = 0.77f - 0.56f * v;
                    break;
            }
            // sweepW is exp(top - span * curve), so curve 1 lies exp(span) below curve 0. Example:
            // model 1 at v = 0.5 gives e = 0.63 and d = 0.17, so a factor of exp(2.118) = 8.3.
            top_.store(std::log(2.0f * std::numbers::pi_v<float> * inverseSampleRate) + 4.605f + 4.605f * e,
                       std::memory_order_relaxed);
            span_.store(4.605f * (e - d), std::memory_order_relaxed);
            range_.store(e - d, std::memory_order_relaxed);
            break;
        }
        case 2:
            // At v = 0.5, A = -0.675 and B = 0.3.
            feedbackATarget_.store(-0.9f * (2.0f * v - v * v), std::memory_order_relaxed);
            feedbackBTarget_.store(0.4f * (v * v + v), std::memory_order_relaxed);
            break;
        case 3:
            // The offset is added to phase 1 and wrapped into (-1, 1]: 1 is half a cycle and 2 a
            // whole one.
            offsetTarget_.store(2.0f * v + 1.0f, std::memory_order_relaxed);
            // exp(2.7725887) is about 16, so the second rate runs from 0.25 times the first at v =
            // 0, through equal at v = 0.5, to 4 times at v = 1.
            increment2_.store(std::exp(2.7725887f * v) * 25.0f * increment_.load(std::memory_order_relaxed) * 0.01f,
                              std::memory_order_relaxed);
            break;
        case 4: {
            const bool rate = choiceIndex(v, 1) != 0;
            rateOffset_.store(rate, std::memory_order_relaxed);
            setRowType(3, rate ? static_cast<const zpParameterType*>(&kVintagePhaserOffsetRate)
                               : &zpTypes::Effects::phase);
            break;
        }
        case 5:
            // Depth is re-run because its values depend on the model.
            model_.store(choiceIndex(v, 3), std::memory_order_relaxed);
            setParameter(1, getParameter(1));
            break;
        case 6:
            mix_.store(v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

bool VintagePhaser::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    replayParameters();
    // Coefficient of the model-3 chain's feedback low-pass.
    lowPass_ = 750.0f * inverseSampleRate;
    // The stage coefficient w - 1 stays a stable all-pass only while w < 2,
    // that is while the break frequency stays below rate / pi.
    maxW_ = 1.9f;
    feedbackA_ = vintagePhaserFeedbackA(model_.load(std::memory_order_relaxed),
                                        feedbackATarget_.load(std::memory_order_relaxed));
    feedbackB_ = feedbackBTarget_.load(std::memory_order_relaxed);
    offset_ = offsetTarget_.load(std::memory_order_relaxed);
    countdown_ = 1;
    phase1_ = phase2_ = 0.0f;
    c1_ = c1Step_ = c2_ = c2Step_ = c3_ = c3Step_ = c4_ = c4Step_ = 0.0f;
    depth_[0] = top_.load(std::memory_order_relaxed);
    depth_[1] = span_.load(std::memory_order_relaxed);
    depth_[2] = range_.load(std::memory_order_relaxed);
    depthWait_ = 0.0f;
    for (ChannelState& c : channels_) c = ChannelState{};
    // The stages start where the sweep stands at phase 0 (the right one at
    // its offset): started at 0, a plain delay, and gliding over the first
    // segment, they rang with a strong feedback far above the setting's
    // level.
    const int32_t model = model_.load(std::memory_order_relaxed);
    ranModel_ = model;
    phase2_ = rateOffset_.load(std::memory_order_relaxed) ? 0.0f : offset_;
    while (phase2_ > 1.0f) phase2_ -= 2.0f;
    // Set outright, not ramped, so the chains start at the sweep's values.
    setCoefficients(model);
    const float mix = mix_.load(std::memory_order_relaxed);
    // Wet 2m - m^2 and dry 1 - m^2: m = 0.5 gives 0.75 for both, and m = 1 gives 1 and 0.
    wet_ = 2.0f * mix - mix * mix;
    dry_ = 1.0f - mix * mix;
    return true;
}

float VintagePhaser::sweepW(int32_t model, float phase) const {
    return std::min(std::exp(depth_[0] - depth_[1] * vintagePhaserCurve(model, phase, depth_[2])), maxW_);
}

void VintagePhaser::setCoefficients(int32_t model) {
    const float w1 = sweepW(model, phase1_);
    const float w2 = sweepW(model, phase2_);
    c1_ = w1 - 1.0f;
    c3_ = w2 - 1.0f;
    const float factor = model != kVintagePhaserSixStages ? kVintagePhaserSecondFactor[model] : 1.0f;
    c2_ = factor * w1 - 1.0f;
    c4_ = factor * w2 - 1.0f;
}

void VintagePhaser::lfoUpdate(int32_t model) {
    const float increment = increment_.load(std::memory_order_relaxed);
    phase1_ += increment;
    if (phase1_ > 1.0f) phase1_ -= 2.0f;
    if (rateOffset_.load(std::memory_order_relaxed)) {
        phase2_ += increment2_.load(std::memory_order_relaxed);
    } else {
        // The offset glides with a coefficient equal to the phase increment.
        offset_ += (offsetTarget_.load(std::memory_order_relaxed) - offset_) * increment;
        phase2_ = phase1_ + offset_;
    }
    while (phase2_ > 1.0f) phase2_ -= 2.0f;
    constexpr float ramp = 1.0f / kVintagePhaserSegment;
    const float w1 = sweepW(model, phase1_);
    const float w2 = sweepW(model, phase2_);
    // Steps that land each coefficient on its new sweep value at the segment's end.
    c1Step_ = (w1 - 1.0f - c1_) * ramp;
    c3Step_ = (w2 - 1.0f - c3_) * ramp;
    if (model != kVintagePhaserSixStages) {
        const float factor = kVintagePhaserSecondFactor[model];
        c2Step_ = (factor * w1 - 1.0f - c2_) * ramp;
        c4Step_ = (factor * w2 - 1.0f - c4_) * ramp;
    } else {
        // Model 3 reads only c1 and c3, so the others are frozen.
        c2Step_ = c4Step_ = 0.0f;
    }
}

int32_t VintagePhaser::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // While gated the LFO phases stand still; only the glides snap to their targets.
    if (silenceGate(args.flags, args.numFrames)) {
        feedbackA_ = vintagePhaserFeedbackA(model_.load(std::memory_order_relaxed),
                                            feedbackATarget_.load(std::memory_order_relaxed));
        feedbackB_ = feedbackBTarget_.load(std::memory_order_relaxed);
        offset_ = offsetTarget_.load(std::memory_order_relaxed);
        const float mix = mix_.load(std::memory_order_relaxed);
        wet_ = 2.0f * mix - mix * mix;
        dry_ = 1.0f - mix * mix;
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void VintagePhaser::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const int32_t model = model_.load(std::memory_order_relaxed);
    const bool six = model == kVintagePhaserSixStages;
    // A change of model starts the new chain from rest at its own feedback,
    // its second coefficients where its first stand: the states the other
    // chain left (another structure, other coefficients) and the other
    // model's feedback rang through it far above both settings (3.97 where
    // they play 0.448 and 0.5, Ninety to Tron).
    if (model != ranModel_) {
        for (ChannelState& c : channels_) c = ChannelState{};
        if (!six) {
            const float factor = kVintagePhaserSecondFactor[model];
            c2_ = factor * (c1_ + 1.0f) - 1.0f;
            c4_ = factor * (c3_ + 1.0f) - 1.0f;
            c2Step_ = factor * c1Step_;
            c4Step_ = factor * c3Step_;
        }
        feedbackA_ = vintagePhaserFeedbackA(model, feedbackATarget_.load(std::memory_order_relaxed));
        feedbackB_ = feedbackBTarget_.load(std::memory_order_relaxed);
        ranModel_ = model;
    }
    const float mix = mix_.load(std::memory_order_relaxed);
    const float a = feedbackATarget_.load(std::memory_order_relaxed);
    const float b = feedbackBTarget_.load(std::memory_order_relaxed);
    const auto stepTo = [this](float target, float& current) {
        float step = (target - current) * smoothingStep;
        // The negated comparison also snaps when the step is NaN.
        if (!(std::fabs(step) >= 1e-6f)) {
            current = target;
            step = 0.0f;
        }
        return step;
    };
    // A new Depth waits while the wet falls (0.1 s at most): taken at once
    // with a Mix lowered too (a preset change), the sweep could move onto
    // the input at the old wet and ring there far above both settings.
    const float wetGoal = 2.0f * mix - mix * mix;
    // A new Depth applies once the wet is within 0.01 above its goal, or after 0.1 s of waiting.
    if (wet_ - wetGoal <= kVintagePhaserWetSettled || depthWait_ >= 0.1f * sampleRate) {
        depth_[0] = top_.load(std::memory_order_relaxed);
        depth_[1] = span_.load(std::memory_order_relaxed);
        depth_[2] = range_.load(std::memory_order_relaxed);
        depthWait_ = 0.0f;
    } else {
        depthWait_ += static_cast<float>(frames);
    }
    const float wetStep = stepTo(wetGoal, wet_);
    const float dryStep = stepTo(1.0f - mix * mix, dry_);
    // A reference, so the ramped value is written back to the active model's feedback after the
    // loop.
    float& feedback = six ? feedbackB_ : feedbackA_;
    const float feedbackGoal = six ? b : vintagePhaserFeedbackA(model, a);
    const float feedbackStep = stepTo(feedbackGoal, feedback);

    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const float lowPass = lowPass_;
    float wet = wet_, dry = dry_, fb = feedback;
    ChannelState& left = channels_[0];
    ChannelState& right = channels_[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        // countdown_ persists across pieces, so updates fall every 64 frames regardless of piece
        // size.
        if (--countdown_ <= 0) {
            countdown_ = kVintagePhaserSegment;
            lfoUpdate(model);
        }
        c1_ += c1Step_;
        c2_ += c2Step_;
        c3_ += c3Step_;
        c4_ += c4Step_;
        const float xL = inL ? inL[i] : 0.0f;
        const float xR = inR ? inR[i] : 0.0f;
        float yL, yR;
        if (!six) {
            // The previous chain output is added after the second stage; the result mixes the
            // biased input with the chain output.
            const auto chain = [&](ChannelState& s, float x, float ca, float cb) {
                const float u = x + 1e-8f;
                float y = vintagePhaserStage(u, ca, s.stages[0]);
                y = vintagePhaserStage(y, cb, s.stages[1]);
                y += s.feedback * fb;
                y = vintagePhaserStage(y, ca, s.stages[2]);
                y = vintagePhaserStage(y, cb, s.stages[3]);
                s.feedback = y;
                return u * dry + y * wet;
            };
            yL = chain(left, xL, c1_, c2_);
            yR = chain(right, xR, c3_, c4_);
        } else {
            // The feedback is the output less its low-pass at 750/rate, so slow content is not fed
            // back.
            const auto chain = [&](ChannelState& s, float x, float c) {
                float y = x + fb * s.feedback + 1e-8f;
                for (float& z : s.stages) y = vintagePhaserStage(y, c, z);
                s.feedback = y - s.low;
                s.low += (y - s.low) * lowPass;
                return x * dry + y * wet;
            };
            yL = chain(left, xL, c1_);
            yR = chain(right, xR, c3_);
        }
        if (outL) outL[i] = yL;
        if (outR) outR[i] = yR;
        fb += feedbackStep;
        wet += wetStep;
        dry += dryStep;
    }
    wet_ = wet;
    dry_ = dry;
    feedback = fb;
    // The idle model's feedback is held at its target. The four-stage chains keep low at zero.
    if (six) {
        feedbackA_ = vintagePhaserFeedbackA(model, a);
    } else {
        feedbackB_ = b;
        left.low = right.low = 0.0f;
    }
}

zpDSP* createVintagePhaser(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<VintagePhaser>(parent, streamInfo);
}

} // namespace Rux::Vy

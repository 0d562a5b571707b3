#include "modules/effects/modulation/Phaser.h"

#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeExp kPhaserCentre(nullptr, "Hz", 100.0f, 10000.0f);
const zpParameterTypeString kPhaserPoles("2|4|6|8");

const ParameterInfo kPhaserTable[] = {
    {0, "Sync", 0, 0.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "Rate", 0, 0.5f, "Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {2, "Depth", 0, 0.5f, "Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "Reduce bass boost caused by feedback", 0, nullptr},
    {5, "Centre", 0, 0.5f, "Center", &kPhaserCentre, "Centre frequency for Depth control", 0, nullptr},
    {6, "Poles", 0, 0.666667f, "Poles", &kPhaserPoles, "Each pair of poles produces one notch", 2, nullptr},
    {7, "LfoWave", 0, 0.0f, "LFO Wave", &zpTypes::Effects::percent, "Adjust from Triangle to Sine wave modulation", 0,
     nullptr},
    {8, "Offset", 0, 0.5f, "Offset", &zpTypes::Effects::phase, "LFO phase offset between left/right channels", 0,
     nullptr},
    {9, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// LFO shape of a phase: w = 0 triangle, 1 the arch 2a - a^2, 2 its square.
inline float phaserShape(float phase, float w) {
    const float a = std::fabs(phase);
    if (w < 1.0f) return a + w * (a - a * a);
    const float b = 2.0f * a - a * a;
    return b + (w - 1.0f) * (b * b - b);
}

// A chain of first-order all-pass stages sharing states: s[0] is the
// chain's last input, s[k] stage k's last output.
template <int Stages>
inline float phaserChain(float x, float c, float* s) {
    for (int k = 1; k <= Stages; ++k) {
        const float y = c * (s[k] - x) + s[k - 1];
        s[k - 1] = x;
        x = y;
    }
    s[Stages] = x;
    return x;
}

} // namespace

Phaser::Phaser(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kPhaserTable, 10, 10);
}

void Phaser::applyRate() {
    const float r = unitValue(getParameter(1));
    const float v = kSyncCyclesPerBeat[syncRateIndex(r)];
    const auto k = static_cast<float>(controlBlock_);
    cycleFactor_.store(2.0f * v, std::memory_order_relaxed);
    syncShift_.store(2.0f * v * r, std::memory_order_relaxed);
    if (sync_.load(std::memory_order_relaxed))
        increment_.store(k * 2.0f * v * static_cast<float>(quarterNotesPerSample()), std::memory_order_relaxed);
    else
        increment_.store(2.0f * k * lfoRateHz(r) * inverseSampleRate, std::memory_order_relaxed);
}

void Phaser::applySweep() {
    const float depth = 4.605f * unitValue(getParameter(2));
    range_.store(depth, std::memory_order_relaxed);
    bottom_.store(std::log(2.0f * std::numbers::pi_v<float> * inverseSampleRate) + 4.605f +
                      (4.605f - depth) * unitValue(getParameter(5)),
                  std::memory_order_relaxed);
}

void Phaser::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    switch (index) {
        case 0: {
            const bool sync = choiceIndex(v, 1) != 0;
            sync_.store(sync, std::memory_order_relaxed);
            setRowType(1, sync ? static_cast<const zpParameterType*>(&zpTypes::Effects::flangerSyncedRate)
                               : &zpTypes::Effects::lfoRate);
            setParameter(1, getParameter(1));
            break;
        }
        case 1:
            applyRate();
            break;
        case 2:
        case 5:
            applySweep();
            break;
        case 3:
            feedback_.setTarget(0.92f * v);
            break;
        case 4: {
            const float u = expPlain(v, 20.0f, 1000.0f) * inverseSampleRate;
            lowCut_.store(((u * u - u) * 17.7f + 2.0f * std::numbers::pi_v<float>) * u, std::memory_order_relaxed);
            break;
        }
        case 6:
            mode_.store(choiceIndex(v, 3), std::memory_order_relaxed);
            break;
        case 7:
            shape_.store(2.0f * v, std::memory_order_relaxed);
            break;
        case 8:
            offset_.setTarget(2.0f * v + 1.0f);
            break;
        case 9:
            rawMix_.setTarget(v);
            dry_.setTarget(1.0f - v * v);
            wet_.setTarget(2.0f * v - v * v);
            break;
        default:
            break;
    }
}

void Phaser::transportChanged(uint32_t, double) { applyRate(); }

bool Phaser::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    controlBlock_ = std::max(1, static_cast<int32_t>(sampleRate * 16.0f / 44100.0f));
    // The break frequency stays below rate / pi, where the all-pass
    // coefficient 1 - 2 pi f / rate would leave the stable range.
    maxExponent_ = std::log(1.9f);
    replayParameters();
    for (SmoothedValue* v : {&offset_, &feedback_, &wet_, &dry_, &rawMix_}) v->snap();
    takeFilterSetting();
    heldIncrement_ = increment_.load(std::memory_order_relaxed);
    countdown_ = 1;
    phase_ = 0.0f;
    for (Channel& c : channels_) c = Channel{};
    return true;
}

void Phaser::takeFilterSetting() {
    blockRange_ = range_.load(std::memory_order_relaxed);
    blockBottom_ = bottom_.load(std::memory_order_relaxed);
    blockMode_ = mode_.load(std::memory_order_relaxed);
    blockShape_ = shape_.load(std::memory_order_relaxed);
    // A lower low cut scales its state with it: what the state holds of a
    // tone above both cuts passes a one-pole low-pass in proportion to its
    // cut. Kept as it was, the state fell at the new, slower rate as a step
    // into the loop, and at full feedback the stages rang on it (1 kHz to
    // 47 Hz, 6 poles to 2: 8.24 where the settings held play 1.49 and 1.33).
    const float cut = lowCut_.load(std::memory_order_relaxed);
    if (cut < blockLowCut_)
        for (Channel& c : channels_) c.low *= cut / blockLowCut_;
    blockLowCut_ = cut;
}

float Phaser::coefficientTarget(float phase) const {
    return 1.0f - std::exp(std::min(blockRange_ * phaserShape(phase, blockShape_) + blockBottom_, maxExponent_));
}

void Phaser::controlStep(float increment, float storedIncrement) {
    phase_ += increment;
    if (phase_ > 1.0f) phase_ -= 2.0f;
    const float inverseK = 1.0f / static_cast<float>(controlBlock_);
    Channel& left = channels_[0];
    left.increment = (coefficientTarget(phase_) - left.coefficient) * inverseK;
    offset_.current += (offset_.getTarget() - offset_.current) * storedIncrement * 4.0f;
    float right = offset_.current + phase_;
    while (right > 1.0f) right -= 2.0f;
    Channel& r = channels_[1];
    r.increment = (coefficientTarget(right) - r.coefficient) * inverseK;
}

int32_t Phaser::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        for (SmoothedValue* v : {&offset_, &feedback_, &wet_, &dry_, &rawMix_}) v->snap();
        takeFilterSetting();
        heldIncrement_ = increment_.load(std::memory_order_relaxed);
        if (sync_.load(std::memory_order_relaxed)) {
            phase_ = songLockedPhase(gridPosition(), cycleFactor_.load(std::memory_order_relaxed),
                                     syncShift_.load(std::memory_order_relaxed));
        } else {
            phase_ += static_cast<float>(args.numFrames) * increment_.load(std::memory_order_relaxed) /
                      static_cast<float>(controlBlock_);
            phase_ = std::fmod(phase_ + 1.0f, 2.0f) - 1.0f;
        }
        return 0;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

void Phaser::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    wet_.beginBlock(smoothingStep);
    dry_.beginBlock(smoothingStep);
    feedback_.beginBlock(smoothingStep);
    // A new sweep (its rate, depth, centre and wave), pole count and low cut
    // wait while the wet level or the feedback falls: taken at once, they
    // would put the stages where the setting before, still at its wet and
    // feedback, resonates far louder than either setting. Rising, the wet
    // and feedback follow them.
    const bool take = wet_.increment >= 0.0f && feedback_.increment >= 0.0f;
    if (take) takeFilterSetting();
    // While the sweep waits, a rising wet level or feedback waits with it:
    // the feedback of the new setting rising under the old sweep (8 poles
    // at a low cut of 1 kHz, the wet falling by 0.5 %) rang at 2.31 where
    // the settings held play 0.53 and 0.25.
    if (!take) {
        if (wet_.increment > 0.0f) wet_.increment = 0.0f;
        if (feedback_.increment > 0.0f) feedback_.increment = 0.0f;
    }
    const float stored = increment_.load(std::memory_order_relaxed);
    float increment = stored;
    if (!take) {
        increment = heldIncrement_;
    } else if (sync_.load(std::memory_order_relaxed)) {
        // Pulled toward the song position at 4 times the phase error per second.
        float target = songLockedPhase(gridPosition(), cycleFactor_.load(std::memory_order_relaxed),
                                       syncShift_.load(std::memory_order_relaxed));
        if (phase_ >= 0.0f && target < phase_ - 1.0f) target += 2.0f;
        if (phase_ < 0.0f && target > phase_ + 1.0f) target -= 2.0f;
        increment += (target - phase_) * 4.0f * static_cast<float>(controlBlock_) * inverseSampleRate;
    }
    heldIncrement_ = increment;
    const int32_t mode = blockMode_;
    if (mode <= 1) rawMix_.beginBlock(smoothingStep);
    switch (mode) {
        case 0:
            run<0>(in, out, offset, frames, increment);
            break;
        case 1:
            run<1>(in, out, offset, frames, increment);
            break;
        case 2:
            run<2>(in, out, offset, frames, increment);
            break;
        default:
            run<3>(in, out, offset, frames, increment);
            break;
    }
    // States the mode leaves unused start from rest when it changes.
    // Bits of the states each mode uses (two chains of 2 or 4 stages from
    // states 0 and 5, or one chain of 6 or 8).
    constexpr uint32_t kUsedStates[4] = {0xE7u, 0x3FFu, 0x7Fu, 0x1FFu};
    for (Channel& c : channels_)
        for (int k = 0; k < 10; ++k)
            if (!(kUsedStates[mode] & (1u << k))) c.states[k] = 0.0f;
    if (mode >= 2) rawMix_.snap();
}

template <int Mode>
void Phaser::run(float* const* in, float* const* out, int32_t offset, int32_t frames, float increment) {
    const float stored = increment_.load(std::memory_order_relaxed);
    const float lowCut = blockLowCut_;
    // The low cut lifts the top of the band by 2 / (2 - lowCut); the
    // feedback stays below the gain at which the loop would run away.
    const float maxFeedback = 0.995f * (1.0f - 0.5f * lowCut);
    float wet = wet_.current, dry = dry_.current, fb = feedback_.current, raw = rawMix_.current;
    const float wetStep = wet_.increment, dryStep = dry_.increment, fbStep = feedback_.increment;
    const float rawStep = Mode <= 1 ? rawMix_.increment : 0.0f;
    const int32_t k = controlBlock_;
    int32_t countdown = countdown_;
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (--countdown <= 0) {
            countdown = k;
            controlStep(increment, stored);
        }
        for (int c = 0; c < 2; ++c) {
            Channel& ch = channels_[c];
            ch.coefficient += ch.increment;
            const float* input = in[c];
            const float x = input ? input[i] : 0.0f;
            const float u = x + 1e-8f;
            const float coefficient = ch.coefficient;
            float y;
            float direct = x;
            const float loop = std::min(fb, maxFeedback) * ch.feedback;
            if constexpr (Mode == 3) {
                y = phaserChain<8>(u + loop, coefficient, ch.states);
            } else if constexpr (Mode == 2) {
                y = phaserChain<6>(u + loop, coefficient, ch.states);
            } else {
                constexpr int half = Mode == 1 ? 4 : 2;
                const float first = phaserChain<half>(u, coefficient, ch.states);
                direct = x + raw * (first - x);
                y = phaserChain<half>(direct + loop, coefficient, ch.states + 5);
            }
            if (float* output = out[c]) output[i] = y * wet + direct * dry;
            ch.feedback = y - ch.low;
            ch.low += ch.feedback * lowCut;
        }
        wet += wetStep;
        dry += dryStep;
        fb += fbStep;
        raw += rawStep;
    }
    countdown_ = countdown;
    wet_.current = wet;
    dry_.current = dry;
    feedback_.current = fb;
    rawMix_.current = raw;
}

zpDSP* createPhaser(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Phaser>(parent, streamInfo);
}

} // namespace Rux::Vy

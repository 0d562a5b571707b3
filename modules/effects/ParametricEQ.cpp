#include "modules/effects/ParametricEQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

namespace T = zpTypes::ParametricEQ;

const ParameterInfo kParametricEQTable[] = {
    {0, "LowCutFreq", 0, 0.0f, "Low Cut Freq", &T::lowCutFreq, "", 0, nullptr},
    {1, "LowCutType", 0, 0.4f, "Low Cut Type", &T::slope, "", 2, nullptr},
    {2, "LowCutIn", 0, 0.0f, "Low Cut", &T::inOut, "", 0, nullptr},
    {3, "LowFreq", 0, 0.4114f, "Low Freq", &T::lowFreq, "", 0, nullptr},
    {4, "LowGain", 0, 0.5f, "Low Gain", &T::shelfGain, "", 0, nullptr},
    {5, "LowQ", 0, 0.57f, "Low Q", &T::shelfQ, "", 0, nullptr},
    {6, "LowType", 0, 0.0f, "Low Type", &T::shape, "", 2, nullptr},
    {7, "LowIn", 0, 1.0f, "Low", &T::inOut, "", 0, nullptr},
    {8, "LowMidFreq", 0, 0.3038f, "Low Mid Freq", &T::lowMidFreq, "", 0, nullptr},
    {9, "LowMidGain", 0, 0.5f, "Low Mid Gain", &T::bellGain, "", 0, nullptr},
    {10, "LowMidQ", 0, 0.2839f, "Low Mid Q", &T::bellQ, "", 0, nullptr},
    {11, "LowMidIn", 0, 1.0f, "Low Mid", &T::inOut, "", 0, nullptr},
    {12, "HighMidFreq", 0, 0.575f, "High Mid Freq", &T::highMidFreq, "", 0, nullptr},
    {13, "HighMidGain", 0, 0.5f, "High Mid Gain", &T::bellGain, "", 0, nullptr},
    {14, "HighMidQ", 0, 0.2839f, "High Mid Q", &T::bellQ, "", 0, nullptr},
    {15, "HighMidIn", 0, 1.0f, "High Mid", &T::inOut, "", 0, nullptr},
    {16, "HighFreq", 0, 0.5721f, "High Freq", &T::highFreq, "", 0, nullptr},
    {17, "HighGain", 0, 0.5f, "High Gain", &T::shelfGain, "", 0, nullptr},
    {18, "HighQ", 0, 0.57f, "High Q", &T::shelfQ, "", 0, nullptr},
    {19, "HighType", 0, 0.0f, "High Type", &T::shape, "", 2, nullptr},
    {20, "HighIn", 0, 1.0f, "High", &T::inOut, "", 0, nullptr},
    {21, "HighCutFreq", 0, 1.0f, "High Cut Freq", &T::highCutFreq, "", 0, nullptr},
    {22, "HighCutType", 0, 0.4f, "High Cut Type", &T::slope, "", 2, nullptr},
    {23, "HighCutIn", 0, 0.0f, "High Cut", &T::inOut, "", 0, nullptr},
    {24, "Gain", 0, 0.5f, "Output", &T::output, "", 0, nullptr},
};

constexpr int32_t fourCC(char a, char b, char c, char d) {
    return (static_cast<int32_t>(a) << 24) | (static_cast<int32_t>(b) << 16) | (static_cast<int32_t>(c) << 8) |
           static_cast<int32_t>(d);
}
constexpr int32_t kMeterLeft = fourCC('o', 'm', 't', 'l');
constexpr int32_t kMeterRight = fourCC('o', 'm', 't', 'r');

// Rows whose shadow value comes from the patch (frequency, gain and Q rows).
bool followsPatch(int32_t index) {
    switch (index) {
    case 0: case 3: case 4: case 5: case 8: case 9: case 10:
    case 12: case 13: case 14: case 16: case 17: case 18: case 21:
        return true;
    default:
        return false;
    }
}

} // namespace

void ParametricEQ::ShadowRelease::operator()(ParametricEQ* m) const {
    if (m) m->release();
}

ParametricEQ::ParametricEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    gain_.init(44100.0f);
    for (BiquadStage& s : stages_) s.init(44100.0f);
    // A preset's rows arrive one after another, within a ramp of each other:
    // each move turns the ramps where they are, so that none waits behind
    // another's ramp while the rest have moved on.
    gain_.setRedirecting(true);
    // The output gain moves in dB like the sections' gains, so that a large
    // cut and a filter opening at once do not pass a loud middle.
    gain_.setGlideInDb(true);
    for (BiquadStage& s : stages_) s.setRedirecting(true);
    // The moves of a change go down first and up last across all sections
    // and the output, so that the way between two settings is no louder
    // than either: falling gains and closing cuts first, then frequencies
    // and bandwidths, then rising gains and opening cuts.
    gain_.setOrdered(true);
    for (BiquadStage& s : stages_) s.setOrdered(true);
    // The sections run in the state-variable form, so that a narrow boosted
    // bell moved far leaves no ring of its states under the moving poles,
    // and a section that changes shape crossfades the two shapes' filters.
    for (BiquadStage& s : stages_) s.setStateVariableForm(true);
    bindParameterTable(kParametricEQTable, kParametricEqRows, kParametricEqRows);
}

ParametricEQ::~ParametricEQ() = default;

void ParametricEQ::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    values_[index].store(normalised, std::memory_order_relaxed);
    const auto rowType = [this](int32_t row, const zpParameterType* type) { setRowType(row, type); };
    if (applyParametricEqSection(*this, index, sampleRate, gain_, stages_, rowType))
        designsIssued_.fetch_add(1, std::memory_order_release);
    if (shadow_) {
        float forwarded = normalised;
        if (followsPatch(index)) {
            if (auto* patch = dynamic_cast<VyPatch*>(getDspParent()))
                forwarded = static_cast<float>(patch->getPartParameter(patch->findPartIndex(this), index));
        }
        shadow_->setParameter(index, forwarded);
    }
    zpDSP::setParameter(index, normalised);
}

bool ParametricEQ::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    gain_.init(sampleRate);
    for (BiquadStage& s : stages_) s.init(sampleRate);
    gain_.setGlideMode(false);
    for (BiquadStage& s : stages_) s.setRunning(false);
    replayParameters();
    gain_.setGlideMode(true);
    for (BiquadStage& s : stages_) s.setRunning(true);
    designsSeen_ = designsIssued_.load(std::memory_order_acquire);
    std::fill(std::begin(curve_), std::end(curve_), 0.0f);
    for (int c = 0; c < 2; ++c) {
        heldPeak_[c].store(0.0f, std::memory_order_relaxed);
        lastPeak_[c] = 0.0f;
    }
    if (shadow_) shadow_->prepare(streamInfo_);
    return true;
}

int32_t ParametricEQ::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    if (!args.flags) return 0;
    // Stages pick up designs at the end of a block that does not ramp, so a
    // design counted before this block is served by it unless a stage ramps.
    const int32_t issued = designsIssued_.load(std::memory_order_acquire);
    bool ramping = false;
    for (const BiquadStage& s : stages_) ramping = ramping || s.isRamping();
    const bool inFlight = issued != designsSeen_ || ramping || !gain_.isIdle();
    if ((*args.flags & BlockFlags::InputSilent) && tailCountdown <= 0) {
        heldPeak_[0].store(0.0f, std::memory_order_relaxed);
        heldPeak_[1].store(0.0f, std::memory_order_relaxed);
    }
    if (silenceGate(args.flags, args.numFrames, inFlight)) return 0;
    float* inL = blockChannel(args.inputs, 0);
    float* inR = blockChannel(args.inputs, 1);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    if (!inL || !inR || !outL || !outR || args.numFrames <= 0) return 0;
    float* in[2] = {inL + args.offset, inR + args.offset};
    float* out[2] = {outL + args.offset, outR + args.offset};
    if (!ramping && !gain_.isRamping()) {
        gain_.processChannels(in, out, 2, args.numFrames);
        for (BiquadStage& s : stages_) s.processBlock(out[0], out[1], args.numFrames);
    } else {
        // Gliding: step by step, so that each kind of move starts as soon as
        // the kinds before it have run in every stage.
        for (int32_t done = 0; done < args.numFrames; done += EqDesignGlide::kStep) {
            const int32_t n = std::min(EqDesignGlide::kStep, args.numFrames - done);
            gateOrderedMoves(gain_, stages_, kParametricEqStages);
            float* pin[2] = {in[0] + done, in[1] + done};
            float* pout[2] = {out[0] + done, out[1] + done};
            gain_.processChannels(pin, pout, 2, n);
            for (BiquadStage& s : stages_) s.processBlock(pout[0], pout[1], n);
        }
    }
    if (!ramping) designsSeen_ = issued;
    if (metering_.load(std::memory_order_relaxed)) {
        for (int c = 0; c < 2; ++c) {
            float peak = heldPeak_[c].load(std::memory_order_relaxed);
            const float before = peak;
            for (int32_t i = 0; i < args.numFrames; ++i) peak = std::max(peak, std::fabs(out[c][i]));
            if (peak > before) heldPeak_[c].store(peak, std::memory_order_relaxed);
        }
    }
    return 0;
}

bool ParametricEQ::setData(int32_t id, const void* data, int32_t size) {
    if (id != 26 || !data || size < static_cast<int32_t>(sizeof(int32_t))) return false;
    int32_t n = 0;
    std::memcpy(&n, data, sizeof n);
    if (n < 1 || n > kMaxCurvePoints) return false;
    curvePoints_.store(n, std::memory_order_relaxed);
    return true;
}

const float* ParametricEQ::curveOf(int32_t* size) {
    const EqBand* designs[kParametricEqStages];
    for (int32_t i = 0; i < kParametricEqStages; ++i) designs[i] = &stages_[i].designed();
    const int32_t written = EqBandBank::responseCurveDb(designs, kParametricEqStages, sampleRate, curve_,
                                                        curvePoints_.load(std::memory_order_relaxed) - 1);
    // The size covers every value written.
    *size = written * static_cast<int32_t>(sizeof(float));
    return curve_;
}

const void* ParametricEQ::meter(int channel, int32_t* size) {
    metering_.store(true, std::memory_order_relaxed);
    const float held = heldPeak_[channel].load(std::memory_order_relaxed);
    lastPeak_[channel] = held;
    heldPeak_[channel].store(held * 0.5f, std::memory_order_relaxed);
    const float db = lastPeak_[channel] > 0.0f ? 20.0f * std::log10(0.2f * lastPeak_[channel]) : -100.0f;
    meterValue_ = 1.0f + std::max(-100.0f, db) / 100.0f;
    *size = sizeof meterValue_;
    return &meterValue_;
}

const void* ParametricEQ::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& bytes = size ? *size : unused;
    bytes = 0;
    switch (id) {
    case 26:
        answer_ = curvePoints_.load(std::memory_order_relaxed);
        bytes = sizeof answer_;
        return &answer_;
    case 27:
        return curveOf(&bytes);
    case 28: {
        if (shadow_) return shadow_->curveOf(&bytes);
        // Only a module inside a patch has values the patch holds for it.
        if (!dynamic_cast<VyPatch*>(getDspParent())) return nullptr;
        shadow_.reset(new ParametricEQ(nullptr, streamInfo_));
        shadow_->prepare(streamInfo_);
        shadow_->curvePoints_.store(curvePoints_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        for (int32_t i = 0; i < kParametricEqRows; ++i) setParameter(i, getParameter(i));
        return shadow_->curveOf(&bytes);
    }
    case kMeterLeft:
        return meter(0, &bytes);
    case kMeterRight:
        return meter(1, &bytes);
    default:
        return nullptr;
    }
}

zpDSP* createParametricEQ(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<ParametricEQ>(parent, streamInfo);
}

} // namespace Rux::Vy

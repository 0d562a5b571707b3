/*
 * Filters five channels through one output gain block followed by a chain of equaliser bands, all
 * driven by one table of 25 parameter rows. setParameter stores a row's raw value and rebuilds the
 * affected section through applyParametricEqSection, while process runs the gain block and then
 * every band in place on the output buffers. While anything glides, process works in fixed steps
 * and calls gateOrderedMoves before each one, so each kind of move across the gain and bands can
 * start once the earlier kinds have run. prepare re-initialises every block at the stream's rate
 * and replays the stored rows before processing starts.
 */
#include "modules/effects/SurroundParametricEQ.h"

#include <algorithm>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

namespace T = zpTypes::ParametricEQ;

// Each row pairs an index with its default normalised value and the value type that turns it into
// a setting; the rows' indices run 0..24 in array order.
const ParameterInfo kSurroundParametricEQTable[] = {
    {0, "LowCutFreq", 0, 0.0f, "Low Cut Freq", &T::lowCutFreq, "", 0, nullptr},
    {1, "LowCutType", 0, 0.4f, "Low Cut Type", &T::slope, "", 0, nullptr},
    {2, "LowCutIn", 0, 0.0f, "Low Cut", &T::inOut, "", 0, nullptr},
    {3, "LowFreq", 0, 0.4114f, "Low Freq", &T::lowFreq, "", 0, nullptr},
    {4, "LowGain", 0, 0.5f, "Low Gain", &T::shelfGain, "", 0, nullptr},
    {5, "LowQ", 0, 0.57f, "Low Q", &T::shelfQ, "", 0, nullptr},
    {6, "LowType", 0, 0.0f, "Low Type", &T::shape, "", 0, nullptr},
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
    {19, "HighType", 0, 0.0f, "High Type", &T::shape, "", 0, nullptr},
    {20, "HighIn", 0, 1.0f, "High", &T::inOut, "", 0, nullptr},
    {21, "HighCutFreq", 0, 1.0f, "High Cut Freq", &T::highCutFreq, "", 0, nullptr},
    {22, "HighCutType", 0, 0.4f, "High Cut Type", &T::slope, "", 0, nullptr},
    {23, "HighCutIn", 0, 0.0f, "High Cut", &T::inOut, "", 0, nullptr},
    {24, "Gain", 0, 0.5f, "Output", &T::output, "", 0, nullptr},
};

} // namespace

SurroundParametricEQ::SurroundParametricEQ(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : EffectModule(parent, streamInfo) {
    // The blocks start at a fixed 44100 Hz here; prepare re-initialises them at the stream's real
    // rate.
    gain_.init(44100.0f);
    for (SurroundEqBand& b : bands_) b.init(44100.0f);
    // A preset's rows arrive one after another, within a glide of each
    // other: each move turns the glides where they are, so that none waits
    // behind another's glide while the rest have moved on.
    gain_.setRedirecting(true);
    // The moves of a change go down first and up last across all bands and
    // the output, so that the way between two settings is no louder than
    // either: falling gains and closing cuts first, then frequencies and
    // bandwidths, then rising gains and opening cuts; the output moves in
    // dB as the bands' gains do.
    gain_.setGlideInDb(true);
    gain_.setOrdered(true);
    for (SurroundEqBand& b : bands_) {
        b.setRedirecting(true);
        b.setOrdered(true);
    }
    // The table is bound after the glide modes are set, so any values it applies reach blocks
    // already set to redirect and order their moves.
    bindParameterTable(kSurroundParametricEQTable, kParametricEqRows, kParametricEqRows);
}

void SurroundParametricEQ::setParameter(int32_t index, float normalised) {
    // Out-of-range indices are dropped before anything is stored.
    if (index < 0 || index >= totalCount_) return;
    values_[index].store(normalised, std::memory_order_relaxed);
    // The callback lets the section update change a row's value type through setRowType.
    applyParametricEqSection(*this, index, sampleRate, gain_, bands_,
                             [this](int32_t row, const zpParameterType* type) { setRowType(row, type); });
    zpDSP::setParameter(index, normalised);
}

bool SurroundParametricEQ::prepare(zpStreamInfo* streamInfo) {
    // The base prepare runs first, so sampleRate holds the new stream's rate before the blocks are
    // re-initialised with it.
    EffectModule::prepare(streamInfo);
    gain_.init(sampleRate);
    for (SurroundEqBand& b : bands_) b.init(sampleRate);
    // Glide is switched off for the replay and back on after it, so the replayed settings are
    // applied in that mode and only later changes glide.
    gain_.setGlideMode(false);
    for (SurroundEqBand& b : bands_) b.setGlideMode(false);
    replayParameters();
    gain_.setGlideMode(true);
    for (SurroundEqBand& b : bands_) b.setGlideMode(true);
    // The display curve buffer is cleared until the next curve request fills it.
    std::fill(std::begin(curve_), std::end(curve_), 0.0f);
    return true;
}

int32_t SurroundParametricEQ::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    // Without a flags word the block is left untouched.
    if (!args.flags) return 0;
    bool idle = gain_.isIdle();
    for (const SurroundEqBand& b : bands_) idle = idle && b.isIdle();
    // The gate is told whether the gain or any band still has work; when it returns true the block
    // goes unprocessed.
    if (silenceGate(args.flags, args.numFrames, !idle)) return 0;
    if (*args.flags & BlockFlags::InputSilent) *args.flags |= BlockFlags::Format4 | BlockFlags::Format5;
    // These checks come after the flags are updated, so a block with no buffers or frames still
    // carries its flags.
    if (!args.inputs || !args.outputs || args.numFrames <= 0) return 0;
    float* in[kChannels];
    float* out[kChannels];
    for (int32_t c = 0; c < kChannels; ++c) {
        float* i = args.inputs[c];
        float* o = args.outputs[c];
        // An absent channel is skipped whole.
        in[c] = (i && o) ? i + args.offset : nullptr;
        out[c] = (i && o) ? o + args.offset : nullptr;
    }
    bool gliding = gain_.isRamping();
    for (const SurroundEqBand& b : bands_) gliding = gliding || b.isGliding();
    if (!gliding) {
        // The gain block reads the inputs and writes the outputs; each band then filters those
        // outputs in place, so the order of the two steps matters.
        gain_.processChannels(in, out, kChannels, args.numFrames);
        for (SurroundEqBand& b : bands_) b.processChannels(out, args.numFrames);
        return 0;
    }
    // Gliding: step by step, so that each kind of move starts as soon as the
    // kinds before it have run in every band.
    for (int32_t done = 0; done < args.numFrames; done += EqDesignGlide::kStep) {
        // The last step takes only what is left, numFrames minus done, so no step runs past the
        // block.
        const int32_t n = std::min(EqDesignGlide::kStep, args.numFrames - done);
        // The gate runs before every step, so the moves let through can change from one step to
        // the next.
        gateOrderedMoves(gain_, bands_, kParametricEqStages);
        float* pin[kChannels];
        float* pout[kChannels];
        for (int32_t c = 0; c < kChannels; ++c) {
            // A skipped channel stays null in every step.
            pin[c] = in[c] ? in[c] + done : nullptr;
            pout[c] = out[c] ? out[c] + done : nullptr;
        }
        gain_.processChannels(pin, pout, kChannels, n);
        for (SurroundEqBand& b : bands_) b.processChannels(pout, n);
    }
    return 0;
}

bool SurroundParametricEQ::setData(int32_t id, const void* data, int32_t size) {
    // Only data 26 is accepted, with at least one int32 of payload.
    if (id != 26 || !data || size < static_cast<int32_t>(sizeof(int32_t))) return false;
    int32_t n = 0;
    // The count is copied out with memcpy, so the payload pointer needs no int32 alignment.
    std::memcpy(&n, data, sizeof n);
    // A count outside 1..kMaxCurvePoints is refused and the stored count stays as it was.
    if (n < 1 || n > kMaxCurvePoints) return false;
    curvePoints_.store(n, std::memory_order_relaxed);
    return true;
}

const void* SurroundParametricEQ::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // A null size pointer is served by a local, so the size writes below need no checks.
    int32_t& bytes = size ? *size : unused;
    bytes = 0;
    if (id == 26) {
        answer_ = curvePoints_.load(std::memory_order_relaxed);
        bytes = sizeof answer_;
        // The answer lives in a member, so the returned pointer stays valid after the call
        // returns.
        return &answer_;
    }
    if (id == 27) {
        const EqBand* designs[kParametricEqStages];
        // Each stage contributes its band's current design; the curve is computed on request from
        // these designs.
        for (int32_t i = 0; i < kParametricEqStages; ++i) designs[i] = &bands_[i].designed();
        // The stored point count less one is passed, so the count set through data 26 bounds how
        // much of curve_ is filled.
        const int32_t written = EqBandBank::responseCurveDb(designs, kParametricEqStages, sampleRate, curve_,
                                                            curvePoints_.load(std::memory_order_relaxed) - 1);
        // The size covers every value written.
        bytes = written * static_cast<int32_t>(sizeof(float));
        return curve_;
    }
    return nullptr;
}

zpDSP* createSurroundParametricEQ(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<SurroundParametricEQ>(parent, streamInfo);
}

} // namespace Rux::Vy

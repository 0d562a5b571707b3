/*
 * Parameters are turned on the control side into plain factors (crossover fraction, inverse
 * threshold, linear pressure, mode) and kept in atomics that the audio side reads once per piece.
 * prepare replays the parameters, derives the attack and release coefficients from the sample rate
 * and snaps the crossover glide and both filters to the current tuning. process skips silent
 * blocks and splits the rest into pieces. In each frame the louder high band sets a smoothed
 * limiter gain. The deepest gain reaches the meter through an atomic minimum that getData
 * collects.
 */
#include "modules/effects/spatial/DeEsser.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "engine/dsp/DesignRange.h"
#include "modules/effects/blocks/ParallelAllpassBlock.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

namespace E = zpTypes::Effects;

const zpParameterTypeExp kDeEsserTune(nullptr, "Hz", 1000.0f, 16000.0f);
const zpParameterTypeFloat kDeEsserThreshold("%.1f", "dB", -60.0f, 0.0f);
const zpParameterTypeFloat kDeEsserPressure("%.1f", "dB", 0.0f, 20.0f);

const ParameterInfo kDeEsserTable[] = {
    {0, "Mode", 0, 0.0f, "Key Listen", &E::onOff, "", 0, nullptr},
    {1, "Freq", 0, 0.5f, "Tune", &kDeEsserTune, "", 0, nullptr},
    {2, "Thresh", 0, 0.5f, "Threshold", &kDeEsserThreshold, "", 0, nullptr},
    {3, "Pressure", 0, 0.0f, "Pressure", &kDeEsserPressure, "", 0, nullptr},
};

constexpr int32_t kDeEsserRows = 4;

// Clamps to 0..1; a NaN fails the first test and becomes 0.
float deEsserUnit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Lowers an atomic minimum to value.
void deEsserLowerMinimum(std::atomic<float>& minimum, float value) {
    float seen = minimum.load(std::memory_order_relaxed);
    // compare_exchange_weak reloads seen on failure, so the loop retries until the swap succeeds
    // or the stored value is already at or below value; a larger value leaves the minimum alone.
    while (value < seen && !minimum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace

DeEsser::DeEsser(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    for (ParallelAllpassFilter& f : filters_) f.init();
    bindParameterTable(kDeEsserTable, kDeEsserRows, kDeEsserRows);
    // Sizes the silence and scratch buffers for the block size known at construction; prepare
    // sizes them again.
    channels_.resize(preparedBlockSize_);
}

void DeEsser::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = deEsserUnit(getParameter(index));
    switch (index) {
        case 0: mode_.store(v >= 0.5f ? 2 : 1, std::memory_order_relaxed); break;
        case 1: {
            // exp(2.77258873) is 16, so v 0 gives 1000 Hz, v 0.5 gives 4000 Hz and v 1 gives 16000
            // Hz; the value passed on is 1.5 × Tune / sample rate, e.g. 16000 Hz at 48 kHz gives
            // 0.5.
            const float hz = 1000.0f * std::exp(2.77258873f * v);
            // At low rates the upper tunes would put the crossover past Nyquist.
            crossover_.store(designFraction(1.5f * hz * inverseSampleRate), std::memory_order_relaxed);
            break;
        }
        // 6.9078 is ln 1000: v 0 (−60 dB) stores 1000 and v 1 (0 dB) stores 1, so a level times
        // this value measures it against the threshold.
        case 2: inverseThreshold_.store(std::exp(6.9078f * (1.0f - v)), std::memory_order_relaxed); break;
        // 2.3026 is ln 10, so Pressure 0..20 dB becomes a linear factor of 1..10.
        case 3: pressure_.store(std::exp(2.3026f * v), std::memory_order_relaxed); break;
        default: break;
    }
}

bool DeEsser::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    channels_.resize(preparedBlockSize_);
    replayParameters(getNumParameters(false));
    // One-pole coefficients for time constants of 0.1 ms and about 31.6 ms; at 48 kHz attack is
    // about 0.188 and release about 0.00066 per frame.
    attack_ = 1.0f - std::exp(-1.0f / (0.0001f * sampleRate));
    release_ = 1.0f - std::exp(-1.0f / (0.0316228f * sampleRate));
    gain_ = 1.0f;
    // Taking the current pressure here keeps the first piece from rescaling gain_.
    appliedPressure_ = pressure_.load(std::memory_order_relaxed);
    meterValue_ = 1.0f;
    meterMinimum_.store(2.0f, std::memory_order_relaxed);
    glide_.setTime(1.0f / 32.0f, sampleRate);
    glideTarget_ = crossover_.load(std::memory_order_relaxed);
    // After a prepare the filters start at the target tuning, with no glide.
    glide_.snap(glideTarget_);
    gliding_ = false;
    for (ParallelAllpassFilter& f : filters_) f.setCutoff(glide_.value());
    return true;
}

const void* DeEsser::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    // size may be null; the byte count then goes to a local.
    int32_t& bytes = size ? *size : unused;
    if (id != kMeterId) {
        bytes = 0;
        return nullptr;
    }
    // Taking the minimum and resetting it to 2 makes each read cover only the frames since the
    // previous read; with nothing recorded the meter keeps its last value.
    const float minimum = meterMinimum_.exchange(2.0f, std::memory_order_relaxed);
    if (minimum < 2.0f) meterValue_ = minimum;
    bytes = static_cast<int32_t>(sizeof meterValue_);
    return &meterValue_;
}

int32_t DeEsser::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    if (silenceGate(args.flags, args.numFrames)) {
        // A silent block reports no reduction and restarts the limiter from unity gain.
        meterMinimum_.store(1.0f, std::memory_order_relaxed);
        gain_ = 1.0f;
        return 0;
    }
    if (args.numFrames <= 0) return 0;
    glideTarget_ = crossover_.load(std::memory_order_relaxed);
    // Once started, a glide stays on across blocks until advance reports the target reached.
    gliding_ = gliding_ || glideTarget_ != glide_.value();
    rux::platform::ScopedNoDenormals noDenormals;
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(args, offset, frames); });
    return 0;
}

void DeEsser::processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames) {
    const float* inL = channels_.input(args, 0, offset);
    const float* inR = channels_.input(args, 1, offset);
    float* outL = channels_.output(args, 0, offset);
    float* outR = channels_.output(args, 1, offset);
    const float pressure = pressure_.load(std::memory_order_relaxed);
    // A rise of Pressure is taken over with the high band's gain k = gain x
    // pressure kept: the limiter's gain comes down by the same factor and
    // then moves as it does (at once, the high band would pass with the new
    // pressure until the attack has caught up, up to +20 dB).
    if (pressure > appliedPressure_) gain_ *= appliedPressure_ / pressure;
    appliedPressure_ = pressure;
    // Example: Threshold −20 dB (inverse 10) with Pressure 10 gives drive 100; a high-band peak of
    // 0.05 then gives level 5, target gain 0.2 and k = 2, so the high band leaves at 0.1, the
    // threshold.
    const float drive = pressure * inverseThreshold_.load(std::memory_order_relaxed);
    const bool listen = mode_.load(std::memory_order_relaxed) == 2;
    ParallelAllpassFilter& left = filters_[0];
    ParallelAllpassFilter& right = filters_[1];
    float gain = gain_;
    float lowest = 2.0f;
    for (int32_t i = 0; i < frames; ++i) {
        // While gliding, the glide advances once every kStep frames and retunes both filters; the
        // last step counts only the frames left in the piece.
        if (gliding_ && i % LogGlide::kStep == 0) {
            gliding_ = glide_.advance(glideTarget_, std::min(LogGlide::kStep, frames - i));
            if (gliding_) {
                left.setCutoff(glide_.value());
                right.setCutoff(glide_.value());
            }
        }
        const float lowL = processParallelAllpass(left, inL[i] + 1e-8f);
        const float highL = parallelAllpassHighBand(left);
        const float lowR = processParallelAllpass(right, inR[i] + 1e-8f);
        const float highR = parallelAllpassHighBand(right);
        const float level = std::max(std::fabs(highL), std::fabs(highR)) * drive;
        const float target = level >= 1.0f ? 1.0f / level : 1.0f;
        // A falling gain moves with the attack coefficient, a rising gain with the release
        // coefficient.
        gain += (target < gain ? attack_ : release_) * (target - gain);
        lowest = std::min(lowest, gain);
        // Key Listen outputs the raw high band, without pressure or limiting.
        if (listen) {
            outL[i] = highL;
            outR[i] = highR;
        } else {
            const float k = gain * pressure;
            outL[i] = lowL + k * highL;
            outR[i] = lowR + k * highR;
        }
    }
    gain_ = gain;
    // The piece's deepest gain joins the minimum that the next getData collects.
    deEsserLowerMinimum(meterMinimum_, lowest);
}

zpDSP* createDeEsser(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DeEsser>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Gates a stereo pair with one gain that moves toward an open or a closed level. The louder
 * channel of a key signal decides the direction. The key is either the input itself or the input
 * through a two-pole low-pass and an all-pass high band. Each crossing of the threshold restarts a
 * hold countdown. While the countdown runs, the gain moves toward open at the attack rate, and
 * afterwards toward closed at the release rate. setParameter turns the rows into linear levels,
 * one-pole coefficients, a hold length in samples and filter settings, which processPiece reads
 * once per piece. A silent input finishes closing without audio, and a moved high-pass cutoff
 * glides in steps.
 */
#include "modules/effects/dynamics/Gate.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "engine/dsp/DesignRange.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/blocks/ParallelAllpassBlock.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeFloat gateThresholdType("%.1f", "dB", -60.0f, 0.0f);
const zpParameterTypeExp gateAttackType(nullptr, "s", 1e-05f, 1.0f);
const zpParameterTypeExp gateHoldType(nullptr, "s", 0.001f, 10.0f);
const zpParameterTypeExp gateFrequencyType(nullptr, "Hz", 20.0f, 20000.0f);
const zpParameterTypeString gateKeyType("Out|In|Listen");

const ParameterInfo kGateTable[] = {
    {0, "Thresh", 0, 0.5f, "Threshold", &gateThresholdType, "", 0, nullptr},
    {1, "Attack", 0, 0.0f, "Attack", &gateAttackType, "", 0, nullptr},
    {2, "Hold", 0, 0.5f, "Hold", &gateHoldType, "", 0, nullptr},
    {3, "Release", 0, 0.25f, "Release", &gateHoldType, "", 0, nullptr},
    {4, "Range", 0, 1.0f, "Range", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {5, "Highpass", 0, 0.0f, "Highpass", &gateFrequencyType, "", 0, nullptr},
    {6, "Lowpass", 0, 1.0f, "Lowpass", &gateFrequencyType, "", 0, nullptr},
    {7, "KeyFilter", 0, 0.0f, "Key Filter", &gateKeyType, "", 0, nullptr},
};

// Key modes by row value. 0 bypasses the key filters, 1 gates on the filtered key, and 2 also
// sends that key to the outputs.
constexpr int32_t kGateKeyOut = 0;
constexpr int32_t kGateKeyListen = 2;

// The filter's histories cleared, its design kept.
void clearHistory(ParallelAllpassFilter& filter) {
    filter.x1 = filter.x2 = filter.y1A = filter.y2A = filter.y1B = filter.y2B = filter.b = 0.0;
}

} // namespace

Gate::Gate(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    keyHigh_[0].init();
    keyHigh_[1].init();
    bindParameterTable(kGateTable, 8, 8);
}

void Gate::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    const float sr = sampleRate;
    switch (index) {
        case 0:
            // Converts to linear amplitude: -60 dB gives 0.001 and 0 dB gives 1.
            threshold_.store(std::pow(10.0f, gateThresholdType.toPlain(v) / 20.0f), std::memory_order_relaxed);
            break;
        case 1:
            // One-pole coefficient for time constant t; 10 ms at 48 kHz gives about 0.0021. Values
            // of v below 0.001 give 1, so the gain jumps to open at once.
            attack_.store(v >= 0.001f ? 1.0f - std::exp(-1.0f / (gateAttackType.toPlain(v) * sr)) : 1.0f,
                          std::memory_order_relaxed);
            break;
        case 2:
            // Hold length in whole samples, truncated: 0.5 s at 48 kHz is 24000.
            holdLength_.store(static_cast<int32_t>(gateHoldType.toPlain(v) * sr), std::memory_order_relaxed);
            break;
        case 3:
            // Release takes the Hold row's time range and the attack's one-pole law.
            release_.store(1.0f - std::exp(-1.0f / (gateHoldType.toPlain(v) * sr)), std::memory_order_relaxed);
            break;
        case 4: {
            // x runs from -1 to 1. Positive x lowers the closed level to (1 - x)², and negative x
            // lowers the open level to (1 + x)² instead. So x = 0.5 closes to 0.25 (about -12 dB),
            // x = 1 closes to the 1e-8 floor, and x = 0 leaves both levels at 1.
            const float x = 2.0f * v - 1.0f;
            if (x > 0.0f) {
                openTarget_.store(1.0f, std::memory_order_relaxed);
                closedTarget_.store(std::max((1.0f - x) * (1.0f - x), 1e-8f), std::memory_order_relaxed);
            } else {
                closedTarget_.store(1.0f, std::memory_order_relaxed);
                openTarget_.store(std::max((1.0f + x) * (1.0f + x), 1e-8f), std::memory_order_relaxed);
            }
            break;
        }
        case 5:
            highPassTarget_.store(designFraction(gateFrequencyType.toPlain(v) * 2.0f / sr), std::memory_order_relaxed);
            break;
        case 6: {
            // The two-pole key section is stable for coefficients below 1.236,
            // which its law reaches above 0.53 sr: the design stays below Nyquist.
            const float g = designFrequency(gateFrequencyType.toPlain(v), sr) / sr;
            // Above v = 0.999 the coefficient is 1. Then s[1] takes the input plus 1e-8 each
            // sample, so the low-pass does nothing. Otherwise g = 0.1 gives about 0.469.
            lowPass_.store(v > 0.999f ? 1.0f : g * (6.2831855f + 17.7f * (g * g - g)), std::memory_order_relaxed);
            break;
        }
        case 7:
            // Rounds 2v to the nearest mode and caps it at 2: v = 0.2 gives 0 and v = 0.5 gives 1.
            keyMode_.store(std::min(static_cast<int32_t>(2.0f * v + 0.5f), 2), std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

const void* Gate::getData(int32_t id, int32_t* size) {
    // Returns 2 if the key passed the threshold in the last processed block, else 1 if a hold
    // length is set, else 0.
    if (id == 9) {
        stateAnswer_ = state_.load(std::memory_order_relaxed);
        if (size) *size = 4;
        return &stateAnswer_;
    }
    return EffectModule::getData(id, size);
}

bool Gate::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    for (auto& ch : keyLow_) ch[0] = ch[1] = 0.0f;
    keyHigh_[0].init();
    keyHigh_[1].init();
    replayParameters();
    // Open and closed levels start at their targets, so nothing glides in. The gain starts at 0
    // with no hold pending.
    open_ = openTarget_.load(std::memory_order_relaxed);
    closed_ = closedTarget_.load(std::memory_order_relaxed);
    gain_ = 0.0f;
    holdCountdown_ = 0;
    // The glide time needs the rate set by EffectModule::prepare. Snapping afterwards puts the
    // filters at the replayed Highpass.
    highPassGlide_.setTime(0.005f, sampleRate);
    snapHighPass();
    state_.store(0, std::memory_order_relaxed);
    return true;
}

int32_t Gate::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const int32_t holdLength = holdLength_.load(std::memory_order_relaxed);
    // A Hold shortened during a countdown cuts the running countdown to the new length.
    if (holdCountdown_ > holdLength) holdCountdown_ = holdLength;
    uint32_t& flags = *args.flags;
    // Silent input skips processing only once tailCountdown has run out. Until then the block runs
    // through the filters and the gain as usual.
    if ((flags & BlockFlags::InputSilent) && tailCountdown <= 0) {
        // Closes over the rest of the hold and the release without audio.
        flags |= BlockFlags::OutputSilent;
        open_ = openTarget_.load(std::memory_order_relaxed);
        closed_ = closedTarget_.load(std::memory_order_relaxed);
        // A pending glide of the key high-pass is cut short while silent.
        snapHighPass();
        // The silent block uses up the hold first, and only the frames after it, n, move the gain.
        if (holdCountdown_ > args.numFrames) {
            holdCountdown_ -= args.numFrames;
        } else {
            const int32_t n = args.numFrames - holdCountdown_;
            holdCountdown_ = 0;
            if (gain_ != closed_) {
                const float c = gain_ >= closed_ ? release_.load(std::memory_order_relaxed)
                                                 : attack_.load(std::memory_order_relaxed);
                // Closed form of n steps of gain += (closed - gain) c. For gain 1, closed 0.25, c
                // = 0.001 and n = 512, 0.999^512 ≈ 0.60 gives about 0.70. A gain below closed
                // approaches it at the attack coefficient.
                gain_ = closed_ + (gain_ - closed_) * std::pow(1.0f - c, static_cast<float>(n));
                // Within 1e-8 the gain is set to closed exactly, so later silent blocks skip the
                // power.
                if (std::fabs(gain_ - closed_) < 1e-8f) gain_ = closed_;
            }
        }
        return 0;
    }
    silenceGate(args.flags, args.numFrames);

    // A changed Highpass target starts a glide instead of a jump of the cutoff.
    if (highPassTarget_.load(std::memory_order_relaxed) != highPassSet_) {
        highPassSet_ = highPassTarget_.load(std::memory_order_relaxed);
        highPassGliding_ = true;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // triggered_ gathers over all pieces of the block before state_ is written.
    triggered_ = false;
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    state_.store(triggered_ ? 2 : holdLength != 0 ? 1 : 0, std::memory_order_relaxed);
    return 0;
}

void Gate::snapHighPass() {
    highPassSet_ = highPassTarget_.load(std::memory_order_relaxed);
    highPassGlide_.snap(highPassSet_);
    highPassGliding_ = false;
    keyHigh_[0].setCutoff(highPassGlide_.value());
    keyHigh_[1].setCutoff(highPassGlide_.value());
}

// The key high-pass cutoff glides to a moved Highpass in steps of a few
// samples: the all-pass states carried across a large jump of the cutoff
// ring far above full scale.
void Gate::glideHighPass(int32_t frames) {
    // advance moves the glide by frames samples toward highPassSet_ and reports whether it is
    // still moving. The filters take a new cutoff only while it is.
    highPassGliding_ = highPassGlide_.advance(highPassSet_, frames);
    if (!highPassGliding_) return;
    keyHigh_[0].setCutoff(highPassGlide_.value());
    keyHigh_[1].setCutoff(highPassGlide_.value());
}

// With the key out its filters do not run: their states are cleared and a
// moved Highpass is taken at once, so that the key starts from rest at its
// settings when it is used again (states kept while the cutoff moved under
// them rang far above full scale once the key was listened to).
void Gate::restKey() {
    for (auto& ch : keyLow_) ch[0] = ch[1] = 0.0f;
    for (ParallelAllpassFilter& high : keyHigh_) clearHistory(high);
    if (highPassGliding_ || highPassTarget_.load(std::memory_order_relaxed) != highPassSet_) snapHighPass();
}

void Gate::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const float threshold = threshold_.load(std::memory_order_relaxed);
    const float attack = attack_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
    const int32_t holdLength = holdLength_.load(std::memory_order_relaxed);
    const int32_t mode = keyMode_.load(std::memory_order_relaxed);
    const float lowC = lowPass_.load(std::memory_order_relaxed);
    const float openTarget = openTarget_.load(std::memory_order_relaxed);
    const float closedTarget = closedTarget_.load(std::memory_order_relaxed);
    // Open and closed levels move by a fixed step on each sample of the piece: a smoothingStep
    // share of the gap at the piece's start. A step under 1e-6 sets the level to its target
    // instead.
    auto glideStep = [&](float goal, float current) {
        const float step = (goal - current) * smoothingStep;
        return std::fabs(step) < 1e-6f ? 0.0f : step;
    };
    const float openStep = glideStep(openTarget, open_);
    const float closedStep = glideStep(closedTarget, closed_);
    if (openStep == 0.0f) open_ = openTarget;
    if (closedStep == 0.0f) closed_ = closedTarget;

    const float* inL = in[0];
    const float* inR = in[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        // Only while the key filters run, the cutoff steps every LogGlide::kStep samples, with the
        // last step clipped to the piece's end.
        if (highPassGliding_ && mode != kGateKeyOut && (i - offset) % LogGlide::kStep == 0)
            glideHighPass(std::min(LogGlide::kStep, end - i));
        const float L = inL ? inL[i] : 0.0f;
        const float R = inR ? inR[i] : 0.0f;
        float keyL = L;
        float keyR = R;
        if (mode != kGateKeyOut) {
            auto key = [&](float x, float* s, ParallelAllpassFilter& high) {
                // A two-pole low-pass in s[0] and s[1]. Its output s[1] feeds the all-pass pair,
                // whose high band becomes the key.
                s[0] += (x + 1e-8f - s[0] - s[1]) * lowC;
                s[1] += lowC * s[0];
                processParallelAllpass(high, s[1]);
                return parallelAllpassHighBand(high);
            };
            keyL = key(L, keyLow_[0], keyHigh_[0]);
            keyR = key(R, keyLow_[1], keyHigh_[1]);
        }
        const float k = std::max(std::fabs(keyL), std::fabs(keyR));
        // Every sample above the threshold restarts the full hold and keeps the gain moving toward
        // open.
        if (k > threshold) {
            holdCountdown_ = holdLength;
            triggered_ = true;
            gain_ += (open_ - gain_) * attack;
        } else if (holdCountdown_ != 0) {
            --holdCountdown_;
            gain_ += (open_ - gain_) * attack;
        } else {
            // After the hold, the gain moves toward closed at the release rate, whether closed
            // lies above or below it.
            gain_ += (closed_ - gain_) * release;
        }
        open_ += openStep;
        closed_ += closedStep;
        // Listen sends the key to the outputs in place of the gated audio.
        if (mode == kGateKeyListen) {
            if (out[0]) out[0][i] = keyL;
            if (out[1]) out[1][i] = keyR;
        } else {
            if (out[0]) out[0][i] = gain_ * L;
            if (out[1]) out[1][i] = gain_ * R;
        }
    }
    // With the key out, resting it after each piece keeps its filters cleared and its cutoff
    // current.
    if (mode == kGateKeyOut) restKey();
}

zpDSP* createGate(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Gate>(parent, streamInfo);
}

} // namespace Rux::Vy

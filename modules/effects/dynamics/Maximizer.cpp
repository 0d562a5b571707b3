/*
 * Runs the limiter on parameters that setParameter turns into atomics for the audio thread.
 * prepare must run first: it sizes the rings, resets the detector and replays the parameters.
 * process splits each block into pieces. processPiece writes the driven mid and side sums into
 * both rings, then either re-reads them oldest first through the segment detector and its eight
 * stages, or runs a backward peak pass. output reads each delayed frame back out. The getData
 * meter reads reset or decay the holds that process raises.
 */
#include "modules/effects/dynamics/Maximizer.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeFloat maximizerThresholdType("%.1f", "dB", -40.0f, 0.0f);
const zpParameterTypeFloat maximizerCeilingType("%.1f", "dB FS", -20.0f, 0.0f);
// The squared type matches setParameter's 0.02·v² seconds: v = 0.5 shows 5 ms.
const zpParameterTypeSquared maximizerLookAheadType("%.1f", "ms", 0.0f, 20.0f);
const zpParameterTypeExp maximizerReleaseType(nullptr, "s", 0.01f, 10.0f);
const zpParameterTypeString maximizerKneeType("Hard|Soft");
const zpParameterTypeExp maximizerLowMonoType(nullptr, "Hz", 10.0f, 1000.0f);

const ParameterInfo kMaximizerTable[] = {
    {0, "Threshold", 0, 0.5f, "Threshold", &maximizerThresholdType, "", 0, nullptr},
    {1, "Ceiling", 0, 0.75f, "Ceiling", &maximizerCeilingType, "", 0, nullptr},
    {2, "LookAhead", 0, 0.0f, "LookAhead", &maximizerLookAheadType, "", 0, nullptr},
    {3, "Release", 0, 0.5f, "Release", &maximizerReleaseType, "", 0, nullptr},
    {4, "Knee", 0, 0.0f, "Knee", &maximizerKneeType, "", 2, nullptr},
    {5, "LowMono", 0, 0.0f, "LF Mono", &maximizerLowMonoType, "", 0, nullptr},
};

// Normalised look-ahead that lockLookAhead fixes; 0.02·0.35² = 0.00245 s, the constant it uses,
// above the 0.1 short-mode limit.
constexpr float kMaximizerLockedLookAhead = 0.35f;

} // namespace

Maximizer::Maximizer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kMaximizerTable, 6, 6);
}

void Maximizer::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = unitValue(normalised);
    const float fs = sampleRate;
    switch (index) {
        // Both cases recompute both targets from the stored values. t = 1 gives drive 1, t = 0.5
        // gives 10 and t = 0 gives 100. The ceiling gives 0.99 at c = 1, about 0.557 at c = 0.75
        // and 0.099 at c = 0.
        case 0:
        case 1: {
            const float t = unitValue(getParameter(0));
            const float c = unitValue(getParameter(1));
            driveTarget_.store(std::exp((1.0f - t) * 4.60517f), std::memory_order_relaxed);
            ceilingTarget_.store(0.99f * std::exp((1.0f - c) * -2.3026f), std::memory_order_relaxed);
            break;
        }
        // The look-ahead of 0.02·v² s is cut into eight segments of n samples, and the delay of 8n
        // is a whole number of segments. At 48 kHz, v = 0.5 gives 240 samples, n = 30 and a delay
        // of 240. v = 0.05 gives n = 1 and a delay of 8.
        case 2: {
            const int32_t n = std::max(1, static_cast<int32_t>(0.02f * v * v * fs) / 8);
            segment_.store(n, std::memory_order_relaxed);
            delay_.store(8 * n, std::memory_order_relaxed);
            shortMode_.store(v < 0.1f, std::memory_order_relaxed);
            break;
        }
        // Per-sample coefficient with a time constant of exp(4.5·v − 4.5) s: 1 s at v = 1, about
        // 0.105 s at v = 0.5 and about 11 ms at v = 0.
        case 3:
            release_.store(1.0f - std::exp(-std::exp(4.5f - 4.5f * v) / fs), std::memory_order_relaxed);
            break;
        // Choice 1 adds 1 to every detected peak, so reduction starts at any level: gain 1/(1 +
        // peak), 0.5 for a peak of 1.
        case 4:
            knee_.store(choiceIndex(v, 2) == 1 ? 1.0f : 0.0f, std::memory_order_relaxed);
            break;
        // The corner is 1 Hz below v = 0.01, else 10·100^v Hz (100 Hz at v = 0.5). The 2πF term
        // bends down as F = f/fs grows; at 48 kHz, 100 Hz gives about 0.0130.
        case 5: {
            const float f = v < 0.01f ? 1.0f : 10.0f * std::pow(100.0f, v);
            const float F = f / fs;
            lowMono_.store(F * (6.2831855f + 17.7f * (F * F - F)), std::memory_order_relaxed);
            break;
        }
        default:
            break;
    }
}

// Writes the stored normalised value directly, not through setParameter, and tells the observer so
// the shown value follows. At 48 kHz, n = 117/8 = 14 and the delay is 112.
void Maximizer::lockLookAhead() {
    if (totalCount_ > 2) {
        values_[2].store(kMaximizerLockedLookAhead, std::memory_order_relaxed);
        if (zpObserver* observer = getObserver())
            observer->notify(this, NotifyParameterChanged, 2, kMaximizerLockedLookAhead, nullptr, 0);
    }
    const int32_t n = std::max(1, static_cast<int32_t>(0.00245f * sampleRate) / 8);
    segment_.store(n, std::memory_order_relaxed);
    delay_.store(8 * n, std::memory_order_relaxed);
    shortMode_.store(false, std::memory_order_relaxed);
    locked_.store(true, std::memory_order_relaxed);
}

bool Maximizer::setData(int32_t id, const void* data, int32_t size) {
    if (id == rux::fourCC("LAH5")) {
        if (locked_.load(std::memory_order_relaxed)) return false;
        lockLookAhead();
        return true;
    }
    return EffectModule::setData(id, data, size);
}

const void* Maximizer::getData(int32_t id, int32_t* size) {
    auto answer = [&](float value) -> const void* {
        answer_ = value;
        if (size) *size = 4;
        return &answer_;
    };
    // Returns the hold and moves it 10% toward 1e-8, so a meter polled without new peaks reads 1,
    // then 0.9, then about 0.81.
    auto decayed = [](std::atomic<float>& hold) {
        const float p = hold.load(std::memory_order_relaxed);
        hold.store(p + (1e-8f - p) * 0.1f, std::memory_order_relaxed);
        return p;
    };
    if (id == rux::fourCC("ltcy")) {
        if (!locked_.load(std::memory_order_relaxed)) lockLookAhead();
        latencyAnswer_ = delay_.load(std::memory_order_relaxed);
        if (size) *size = 4;
        return &latencyAnswer_;
    }
    if (id == rux::fourCC("metr")) return answer(decayed(peakBoth_));
    if (id == rux::fourCC("omtl")) return answer(decayed(peakLeft_));
    if (id == rux::fourCC("omtr")) return answer(decayed(peakRight_));
    // Takes the lowest gain since the last read and resets it to 1. c = 1 + dB/40: g = 0.5 gives
    // about 0.85, and g = 0.01 gives about 0. Below 0.01, c is 0.
    if (id == rux::fourCC("met2") || id == rux::fourCC("rmtl")) {
        const float g = gainMinimum_.exchange(1.0f, std::memory_order_relaxed);
        const float c = g > 0.01f ? 1.0f + 0.2171f * std::log(g) : 0.0f;
        lastReduction_ = 1.0f - c;
        return answer(id == rux::fourCC("met2") ? c : 1.0f - c);
    }
    // Repeats the reduction the last met2 or rmtl read computed and leaves the minimum alone.
    if (id == rux::fourCC("rmtr")) return answer(lastReduction_);
    return EffectModule::getData(id, size);
}

bool Maximizer::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    write_ = 0;
    // Room for a prepared block plus the longest delay, 0.02·fs at v = 1, with 0.002·fs more.
    ringLength_ = preparedBlockSize_ + static_cast<int32_t>(0.022f * sampleRate);
    ringA_.resize(ringLength_, 0);
    ringB_.resize(ringLength_, 0);
    backward_.resize(preparedBlockSize_, 0);
    segmentCounter_ = 0;
    gain_ = instant_ = instantTarget_ = 1.0f;
    instantStep_ = 0.0f;
    segmentPeak_ = previousMid_ = fraction_ = 0.0f;
    lp1_ = lp2_ = 0.0f;
    // Backward-pass decay with a time constant of fs/4447 samples (about 0.22 ms); about 0.0885
    // per sample at 48 kHz.
    decay_ = 1.0f - std::exp(-4447.065f / sampleRate);
    // Smoothstep at x = 1/7 … 7/7: a reduction's fade-in along the stages, from about 0.055 to
    // exactly 1.
    for (int k = 0; k < 7; ++k) {
        const float x = static_cast<float>(k + 1) / 7.0f;
        weights_[k] = 3.0f * x * x - 2.0f * x * x * x;
    }
    for (float& s : stages_) s = 0.0f;
    replayParameters();
    drive_ = driveTarget_.load(std::memory_order_relaxed);
    ceiling_ = ceilingTarget_.load(std::memory_order_relaxed);
    currentRelease_ = release_.load(std::memory_order_relaxed);
    readA_ = readB_ = wrap(delay_.load(std::memory_order_relaxed));
    appliedShortMode_ = shortMode_.load(std::memory_order_relaxed);
    appliedSegment_ = std::max(1, segment_.load(std::memory_order_relaxed));
    peakBoth_.store(0.0f, std::memory_order_relaxed);
    peakLeft_.store(0.0f, std::memory_order_relaxed);
    peakRight_.store(0.0f, std::memory_order_relaxed);
    gainMinimum_.store(1.0f, std::memory_order_relaxed);
    lastReduction_ = 0.0f;
    return true;
}

int32_t Maximizer::wrap(int32_t index) const {
    while (index >= ringLength_) index -= ringLength_;
    while (index < 0) index += ringLength_;
    return index;
}

int32_t Maximizer::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    if (silenceGate(args.flags, args.numFrames)) {
        drive_ = driveTarget_.load(std::memory_order_relaxed);
        ceiling_ = ceilingTarget_.load(std::memory_order_relaxed);
        currentRelease_ = release_.load(std::memory_order_relaxed);
        gainMinimum_.store(1.0f, std::memory_order_relaxed);
        instant_ = instantTarget_ = 1.0f;
        instantStep_ = 0.0f;
        peakBoth_.store(0.0f, std::memory_order_relaxed);
        peakLeft_.store(0.0f, std::memory_order_relaxed);
        peakRight_.store(0.0f, std::memory_order_relaxed);
        return 0;
    }
    if (!ringA_.data || !ringB_.data || !backward_.data) return 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    // The rings hold one prepared block beyond the look-ahead; longer blocks
    // go in pieces.
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames); });
    return 0;
}

// Head A reads at the delay in force and head B at the newest one, blended by fraction_.
void Maximizer::output(float* const* out, int32_t i) {
    const float* A = ringA_.data;
    const float* B = ringB_.data;
    const float a = A[readA_] + (A[readB_] - A[readA_]) * fraction_;
    const float b = B[readA_] + (B[readB_] - B[readA_]) * fraction_;
    // The gain is also held sample by sample so that no output passes the
    // ceiling: after a change of the look-ahead the detector and the delayed
    // signal meet again only after the read crossfade and one delay, and the
    // short mode's detector may run ahead of its 8-sample delay.
    float g = gain_;
    const float level = std::max(std::fabs(a), std::fabs(b));
    if (level * g > 1.0f) g = 1.0f / level;
    g *= ceiling_;
    if (out[0]) out[0][i] = a * g;
    if (out[1]) out[1][i] = b * g;
    // The heads step the same way as write_, so each keeps its distance behind it.
    readA_ = readA_ > 0 ? readA_ - 1 : ringLength_ - 1;
    readB_ = readB_ > 0 ? readB_ - 1 : ringLength_ - 1;
    // Every 1000 frames A takes B's place and B is re-aimed at the delay now set, so a delay
    // change fades in within 2000 frames.
    fraction_ += 0.001f;
    if (fraction_ >= 1.0f) {
        readA_ = readB_;
        fraction_ -= 1.0f;
        readB_ = wrap(write_ + delay_.load(std::memory_order_relaxed));
    }
}

void Maximizer::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    // The step is a fixed share, smoothingStep, of the distance at the piece's start. A step below
    // 1e-6 snaps to the target and returns 0.
    auto rampStep = [&](float target, float& current) {
        const float step = (target - current) * smoothingStep;
        if (std::fabs(step) < 1e-6f) {
            current = target;
            return 0.0f;
        }
        return step;
    };
    const float stepDrive = rampStep(driveTarget_.load(std::memory_order_relaxed), drive_);
    const float stepCeiling = rampStep(ceilingTarget_.load(std::memory_order_relaxed), ceiling_);
    const float lowC = lowMono_.load(std::memory_order_relaxed);
    const float release = release_.load(std::memory_order_relaxed);
    const float knee = knee_.load(std::memory_order_relaxed);
    const bool shortMode = shortMode_.load(std::memory_order_relaxed);
    const int32_t n = std::max(1, segment_.load(std::memory_order_relaxed));
    if (appliedShortMode_ && !shortMode) {
        // The look-ahead stages start from the reduction the short mode
        // holds instead of from none.
        for (float& stage : stages_) stage = std::min(stage, gain_ - 1.0f);
        instant_ = instantTarget_ = gain_;
        instantStep_ = 0.0f;
        segmentCounter_ = 0;
        segmentPeak_ = 0.0f;
    } else if (n != appliedSegment_) {
        // The ramp under way finishes over the new segment length (its step
        // was made for the old one).
        instantStep_ = (instantTarget_ - instant_) / static_cast<float>(n);
    }
    appliedShortMode_ = shortMode;
    appliedSegment_ = n;
    float* A = ringA_.data;
    float* B = ringB_.data;

    // Drive stage into the rings.
    float holdL = peakLeft_.load(std::memory_order_relaxed);
    float holdR = peakRight_.load(std::memory_order_relaxed);
    float holdBoth = peakBoth_.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < frames; ++i) {
        drive_ += stepDrive;
        const float L = in[0] ? in[0][offset + i] : 0.0f;
        const float R = in[1] ? in[1][offset + i] : 0.0f;
        // The input meters hold the raw input peak before drive, capped at 1.
        const float aL = std::min(std::fabs(L), 1.0f);
        const float aR = std::min(std::fabs(R), 1.0f);
        holdL = std::max(holdL, aL);
        holdR = std::max(holdR, aR);
        holdBoth = std::max(holdBoth, std::max(aL, aR));
        const float Ld = L * drive_;
        const float Rd = R * drive_;
        // A = mid + h and B = mid − h; with h equal to the side these are 2·L·drive and 2·R·drive.
        // h is the side less the lows in lp1_ and lp2_, so below the corner both rings carry only
        // the mid.
        const float mid = Ld + Rd;
        const float side = Ld - Rd;
        lp1_ += (side + 1e-8f - lp1_) * lowC;
        const float h = side - (lp1_ + lp2_);
        lp2_ += lowC * h;
        A[write_] = mid + h;
        B[write_] = mid - h;
        // write_ runs downward, so index write_ + d holds the frame written d frames earlier.
        write_ = write_ > 0 ? write_ - 1 : ringLength_ - 1;
    }
    peakLeft_.store(holdL, std::memory_order_relaxed);
    peakRight_.store(holdR, std::memory_order_relaxed);
    peakBoth_.store(holdBoth, std::memory_order_relaxed);

    float gMin = gainMinimum_.load(std::memory_order_relaxed);
    if (!shortMode) {
        // The rewind lets the detector re-read this piece in time order on undelayed frames, which
        // reach the output one delay later.
        write_ = wrap(write_ + frames);
        for (int32_t i = 0; i < frames; ++i) {
            const float a = A[write_];
            const float b = B[write_];
            write_ = write_ > 0 ? write_ - 1 : ringLength_ - 1;
            const float mid = a + b;
            // A sign change of the rings' sum arms the release; every drop below gain_ disarms it,
            // so recovery waits for the next crossing.
            if (mid * previousMid_ < 0.0f) currentRelease_ = release;
            previousMid_ = mid;
            segmentPeak_ = std::max({segmentPeak_, std::fabs(a), std::fabs(b)});
            if (++segmentCounter_ >= n) {
                segmentCounter_ = 0;
                const float p = segmentPeak_ + knee;
                segmentPeak_ = 0.0f;
                const float I = p > 1.0f ? 1.0f / p - 1.0f : 0.0f;
                for (int k = 0; k < 7; ++k) stages_[k] = std::min(I * weights_[k], stages_[k + 1]);
                stages_[7] = I;
                instantTarget_ = 1.0f + stages_[0];
                instantStep_ = (instantTarget_ - instant_) / static_cast<float>(n);
                gMin = std::min(gMin, gain_);
            }
            // The ramp stops at its target, so the gain stays within 0..1.
            instant_ += instantStep_;
            if (instantStep_ < 0.0f ? instant_ < instantTarget_ : instant_ > instantTarget_) {
                instant_ = instantTarget_;
                instantStep_ = 0.0f;
            }
            // Drops apply at once; recoveries move toward instant_ at currentRelease_.
            if (instant_ >= gain_) {
                gain_ += (instant_ - gain_) * currentRelease_;
            } else {
                gain_ = instant_;
                currentRelease_ = 0.0f;
            }
            ceiling_ += stepCeiling;
            output(out, offset + i);
        }
    } else {
        // F[i] is the largest level from frame i to the piece's end, each decayed by decay_ per
        // frame of distance. The gain thus falls ahead of a peak, but only within the piece.
        float* F = backward_.data;
        float level = 0.0f;
        for (int32_t i = frames - 1; i >= 0; --i) {
            write_ = write_ + 1 < ringLength_ ? write_ + 1 : 0;
            level = std::max(std::max(std::fabs(A[write_]), std::fabs(B[write_])), level + (1e-8f - level) * decay_);
            F[i] = level;
        }
        for (int32_t i = 0; i < frames; ++i) {
            write_ = write_ > 0 ? write_ - 1 : ringLength_ - 1;
            // The target is 1/(knee + level). Attacks are instant, and every drop arms the release
            // without waiting for a zero crossing.
            const float K = knee + F[i];
            const float target = K > 1.0f ? 1.0f / K : 1.0f;
            instant_ = target;
            if (target < gain_) {
                gain_ = target;
                currentRelease_ = release;
            } else {
                gain_ += (target - gain_) * currentRelease_;
            }
            gMin = std::min(gMin, gain_);
            ceiling_ += stepCeiling;
            output(out, offset + i);
        }
    }
    gainMinimum_.store(gMin, std::memory_order_relaxed);
}

zpDSP* createMaximizer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Maximizer>(parent, streamInfo);
}

} // namespace Rux::Vy

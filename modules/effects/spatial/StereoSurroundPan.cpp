/*
 * Places a stereo source (inputs 0 and 1) around a circle of outputs plus LFE, while inputs 2 to 5
 * are added straight into outputs 2 to 5. setParameter stores plain values in atomics. updateGains
 * combines them into a gain from each input to each output plus an LFE gain, and ramps the stored
 * gains toward those targets. Audio runs in intervals of about 1.45 ms: each interval advances the
 * rotation phase and computes new targets, and the gains step linearly within it. With Sync the
 * phase follows the song position; otherwise it runs freely, also through silent blocks.
 */
#include "modules/effects/spatial/StereoSurroundPan.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

namespace E = zpTypes::Effects;

const zpParameterTypeString kStereoSurroundPanRearOrder("LR|RL");
const zpParameterTypeString kStereoSurroundPanAuto("Off|Left|Right");

const ParameterInfo kStereoSurroundPanTable[] = {
    {0, "InputWidth", 0, 0.5f, "Input Width", &E::percent, "", 0, nullptr},
    {1, "LeftRight", 0, 0.5f, "Left to Right Position", &E::biPercent, "", 0, nullptr},
    {2, "FrontRear", 0, 0.5f, "Front to Rear Position", &E::biPercent, "", 0, nullptr},
    {3, "Center", 0, 1.0f, "Center Level", &E::percent, "", 0, nullptr},
    {4, "Divergence", 0, 1.0f, "Divergence", &E::percent, "", 0, nullptr},
    {5, "RearOrder", 0, 0.0f, "Rear Channel Order", &kStereoSurroundPanRearOrder, "", 0, nullptr},
    {6, "LFELevel", 0, 0.0f, "LFE Level", &E::levelTo12dB, "", 0, nullptr},
    {7, "Rotate", 0, 0.5f, "Rotate", &E::biPercent, "", 0, nullptr},
    {8, "Auto", 0, 0.0f, "Auto", &kStereoSurroundPanAuto, "", 0, nullptr},
    {9, "Sync", 0, 0.0f, "Sync", &E::onOff, "", 0, nullptr},
    {10, "Rate", 0, 0.5f, "Rate", &E::lfoRate, "", 0, nullptr},
};

constexpr int32_t kStereoSurroundPanRows = 11;

// Clamps to 0..1; a NaN becomes 0.
float stereoSurroundUnit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// The weight curve P(x) = 1 + x (0.225 x - 1.225) below 1, else 0.
float stereoSurroundCurve(float x) { return x < 1.0f ? 1.0f + x * (0.225f * x - 1.225f) : 0.0f; }

// 501^x.
float stereoSurroundPow501(float x) { return std::exp(6.2166061f * x); }

} // namespace

StereoSurroundPan::StereoSurroundPan(zpDSP_Parent* parent, zpStreamInfo* streamInfo)
    : EffectModule(parent, streamInfo) {
    // Gains are recomputed every interval_ frames: 0.0014512471 s is 64 frames at 44.1 kHz and 69
    // at 48 kHz, never fewer than one.
    interval_ = std::max(1, static_cast<int32_t>(0.0014512471f * sampleRate));
    inverseInterval_ = 1.0f / static_cast<float>(interval_);
    bindParameterTable(kStereoSurroundPanTable, kStereoSurroundPanRows, kStereoSurroundPanRows);
    channels_.resize(preparedBlockSize_);
}

void StereoSurroundPan::centreWeights(float centrePercent, float* o, float* q) {
    // Centre 100 gives n 0, o 1 and q 0, so centre material goes only to its own slot; Centre 0
    // gives o 0 and q ≈ 0.709, folding it into both front slots instead.
    const float n = 1.0f - centrePercent / 100.0f;
    *o = stereoSurroundCurve(n * n);
    const float m = 1.0f - 0.5008f * n;
    *q = stereoSurroundCurve(m * m);
}

void StereoSurroundPan::applyRate() {
    const float v = getParameter(10);
    // The phase spans −1..1, two units per cycle, hence the factor 2; the factor is stored even
    // when unsynced, but process reads it only with Sync on.
    const float factor = 2.0f * kLfoSyncCyclesPerBeat[lfoSyncIndex(v)];
    rateFactor_.store(factor, std::memory_order_relaxed);
    const float n = static_cast<float>(interval_);
    float increment;
    // The increment is the phase travel per interval: frames per interval × cycles per frame × 2;
    // e.g. unsynced 1 Hz at 48 kHz with interval 69 gives 69 × 2 / 48000 ≈ 0.0029.
    if (sync_.load(std::memory_order_relaxed)) {
        updateTempo();
        increment = n * factor * static_cast<float>(tempo().quarterNotesPerSample(sampleRate));
    } else {
        increment = n * 2.0f * panLfoRateHz(v) * inverseSampleRate;
    }
    phaseIncrement_.store(increment, std::memory_order_relaxed);
}

void StereoSurroundPan::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = stereoSurroundUnit(getParameter(index));
    switch (index) {
        case 0: inputWidth_.store(100.0f * v, std::memory_order_relaxed); break;
        // 0.5 maps to 0, the centre of −100..100.
        case 1: leftRight_.store(200.0f * (v - 0.5f), std::memory_order_relaxed); break;
        case 2: frontRear_.store(200.0f * (v - 0.5f), std::memory_order_relaxed); break;
        case 3: centre_.store(100.0f * v, std::memory_order_relaxed); break;
        case 4: divergence_.store(v, std::memory_order_relaxed); break;
        case 5: rearOrderRL_.store(v >= 0.5f, std::memory_order_relaxed); break;
        // Squared curve: v 0.5 stores 0.5, v 1 stores 2.
        case 6: lfeTarget_.store(2.0f * v * v, std::memory_order_relaxed); break;
        case 7: rotate_.store(200.0f * (v - 0.5f), std::memory_order_relaxed); break;
        case 8: {
            // Rounds to the nearest of three steps: Off stores 0, Left −0.5 and Right 0.5; the
            // sign sets the rotation direction.
            const int32_t step = std::min(2, static_cast<int32_t>(2.0f * v + 0.5f));
            auto_.store(step == 0 ? 0.0f : step == 1 ? -0.5f : 0.5f, std::memory_order_relaxed);
            break;
        }
        case 9: {
            const bool on = v >= 0.5f;
            sync_.store(on, std::memory_order_relaxed);
            // Swaps Rate's value type and reapplies its stored value, so the increment is
            // recomputed under the new meaning.
            setRowType(10, on ? static_cast<const zpParameterType*>(&E::panSyncedRate) : &E::lfoRate);
            setParameter(10, getParameter(10));
            break;
        }
        case 10: applyRate(); break;
        default: break;
    }
}

void StereoSurroundPan::transportChanged(uint32_t transportFlags, double value) {
    EffectModule::transportChanged(transportFlags, value);
    // A synced rate depends on tempo, so every transport change recomputes the increment.
    if (sync_.load(std::memory_order_relaxed)) setParameter(10, getParameter(10));
}

bool StereoSurroundPan::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    channels_.resize(preparedBlockSize_);
    // A countdown of 1 makes the first frame start a new interval at once.
    countdown_ = 1;
    phase_ = 1.0f;
    interval_ = std::max(1, static_cast<int32_t>(0.0014512471f * sampleRate));
    inverseInterval_ = 1.0f / static_cast<float>(interval_);
    replayParameters();
    restart_ = false;
    // Gains jump to their targets, so processing starts without a ramp.
    updateGains(true);
    return true;
}

void StereoSurroundPan::updateGains(bool jump) {
    const float w = inputWidth_.load(std::memory_order_relaxed);
    const float b = leftRight_.load(std::memory_order_relaxed);
    // Example: width 100 at position 0 gives d 0, s1 = s2 = 0, r1 = 1 and m = h = 501. Then
    // rearShare is 1, and with Front to Rear centred (l 0.5) the front and rear weights are both
    // P(0.25) ≈ 0.708. Width 50 gives d 25 and s1 = s2 = 25.
    const float d = 50.0f * std::fabs(std::min(w + std::fabs(b), 100.0f) / 100.0f - 1.0f);
    const float s1 = std::min(d + std::max(b, 0.0f), 100.0f);
    const float s2 = std::min(d + std::max(-b, 0.0f), 100.0f);
    const float sum = s1 + s2;
    const float r1 = 0.5f + 0.001f * (stereoSurroundPow501(std::max(1.0f - sum / 100.0f, 0.0f)) - 1.0f);
    const float h = stereoSurroundPow501(1.0f - 0.02f * (std::min(std::max(sum, 50.0f), 100.0f) - 50.0f));
    const float m = stereoSurroundPow501(w / 100.0f);
    // l 0 (Front to Rear −100) gives front weight r1 and rear 0; l 1 gives front 0 and rear
    // rearShare × P(0).
    const float l = 0.5f + 0.005f * frontRear_.load(std::memory_order_relaxed);
    const float front = stereoSurroundCurve(l * l) * r1;
    const float rearShare = std::min(
        std::max((m + h - 2.0f) * 0.00025f + (m - 1.0f) * (h - 1.0f) * 5.0000006e-7f + 0.125f + 0.5f * r1, 0.5f), 1.0f);
    const float rear = rearShare * stereoSurroundCurve((1.0f - l) * (1.0f - l));

    float u = rotate_.load(std::memory_order_relaxed) / 100.0f;
    const float direction = auto_.load(std::memory_order_relaxed);
    // Auto adds 0..1 of rotation as the phase sweeps −1..1, in the chosen direction; with Auto off
    // the phase is parked at 1.
    if (direction != 0.0f)
        u += (phase_ + 1.0f) * direction;
    else
        phase_ = 1.0f;

    float pa[kCirclePositions], pb[kCirclePositions], pc[kCirclePositions], pd[kCirclePositions];
    // Four pans at positions offset from u by the s1 and s2 spreads, two weighted by the rear
    // weight and two by the front weight; before summing, the two front sets are shifted by one
    // circle position, in opposite directions.
    circlePanGains(u + 0.004f * s1, rear, pa);
    circlePanGains(u - 0.002f * s1, front, pb);
    circlePanGains(u - 0.004f * s2, rear, pc);
    circlePanGains(u + 0.002f * s2, front, pd);
    float t[kCirclePositions], v[kCirclePositions];
    for (int32_t k = 0; k < kCirclePositions; ++k) {
        t[k] = pa[k] + pb[(k + 1) % kCirclePositions];
        v[k] = pc[k] + pd[(k + kCirclePositions - 1) % kCirclePositions];
    }
    float o = 0.0f, q = 0.0f;
    centreWeights(centre_.load(std::memory_order_relaxed), &o, &q);

    float next[kSlots];
    const bool rl = rearOrderRL_.load(std::memory_order_relaxed);
    // Position 1 of the left sum and position 4 of the right sum feed output 4 through o, and q
    // folds them into outputs 0 and 1; Rear Order swaps which positions feed outputs 2 and 3.
    next[L0] = t[0] + q * t[1];
    next[L1] = t[2] + q * t[1];
    next[L4] = o * t[1];
    next[L2] = rl ? t[3] : t[4];
    next[L3] = rl ? t[4] : t[3];
    next[R0] = v[3] + q * v[4];
    next[R1] = v[0] + q * v[4];
    next[R4] = o * v[4];
    next[R2] = rl ? v[1] : v[2];
    next[R3] = rl ? v[2] : v[1];
    const float div = divergence_.load(std::memory_order_relaxed);
    // Divergence 0 sets every non-LFE slot to 0.5, so both inputs reach every output equally;
    // divergence 1 keeps the panned gains.
    for (int32_t s = 0; s < Lfe; ++s) next[s] = div * next[s] + (1.0f - div) * 0.5f;
    next[Lfe] = lfeTarget_.load(std::memory_order_relaxed);

    bool moving = false;
    // Without jump, each gain gets a per-frame step that reaches its target after interval_
    // frames; moving_ lets the frame loop skip the adds when no gain changes.
    for (int32_t s = 0; s < kSlots; ++s) {
        if (jump) {
            gains_[s] = next[s];
            steps_[s] = 0.0f;
        } else {
            steps_[s] = (next[s] - gains_[s]) * inverseInterval_;
            moving |= steps_[s] != 0.0f;
        }
    }
    moving_ = moving;
}

int32_t StereoSurroundPan::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    const bool synced = sync_.load(std::memory_order_relaxed);
    if (silenceGate(args.flags, args.numFrames)) {
        if (!synced && args.numFrames > 0) {
            // Unsynced, silence still advances the phase by the interval steps the block spans, so
            // Auto keeps its place.
            phase_ += static_cast<float>(args.numFrames) * phaseIncrement_.load(std::memory_order_relaxed) *
                      inverseInterval_;
            // Wraps into −1..1, e.g. 1.3 becomes −0.7.
            if (phase_ > 1.0f) phase_ -= 2.0f * std::floor((phase_ + 1.0f) * 0.5f);
        }
        // The next sounding block jumps to fresh gains instead of ramping from stale ones.
        restart_ = true;
        return 0;
    }
    if (synced && streamInfo_) {
        // Synced, the phase is taken from the song position each block: a position difference of
        // 0.75 with factor 2 gives x 2.5, folded 0.5 and phase −0.5; a non-finite result parks the
        // phase at 1.
        const double x = (streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset()) *
                             static_cast<double>(rateFactor_.load(std::memory_order_relaxed)) +
                         1.0;
        const double folded = x - 2.0 * std::floor(x * 0.5);
        phase_ = std::isfinite(folded) ? static_cast<float>(folded - 1.0) : 1.0f;
    }
    if (restart_) {
        restart_ = false;
        updateGains(true);
        // After the jump, the next interval begins interval_ − 1 frames later.
        countdown_ = interval_;
    }
    *args.flags |= BlockFlags::Format4 | BlockFlags::Format5 | BlockFlags::Format6;
    if (args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(args, offset, frames); });
    return 0;
}

void StereoSurroundPan::processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames) {
    const float* inL = channels_.input(args, 0, offset);
    const float* inR = channels_.input(args, 1, offset);
    const float* in2 = channels_.input(args, 2, offset);
    const float* in3 = channels_.input(args, 3, offset);
    const float* in4 = channels_.input(args, 4, offset);
    const float* in5 = channels_.input(args, 5, offset);
    float* out0 = channels_.output(args, 0, offset);
    float* out1 = channels_.output(args, 1, offset);
    float* out2 = channels_.output(args, 2, offset);
    float* out3 = channels_.output(args, 3, offset);
    float* out4 = channels_.output(args, 4, offset);
    float* out5 = channels_.output(args, 5, offset);
    int32_t i = 0;
    while (i < frames) {
        // countdown_ counts the frames to the next interval plus one; reaching 1 starts an
        // interval, which advances the phase, recomputes the targets and gives the gains new
        // steps.
        if (countdown_ <= 1) {
            countdown_ = interval_ + 1;
            phase_ += phaseIncrement_.load(std::memory_order_relaxed);
            if (phase_ > 1.0f) phase_ -= 2.0f * std::floor((phase_ + 1.0f) * 0.5f);
            updateGains(false);
        }
        // A run ends at the end of the piece or of the interval, whichever comes first; the loop
        // works on a local copy of the gains and stores it back, so ramps continue across runs and
        // pieces.
        const int32_t run = std::min(frames - i, countdown_ - 1);
        countdown_ -= run;
        const int32_t end = i + run;
        float g[kSlots];
        std::copy(gains_, gains_ + kSlots, g);
        const bool moving = moving_;
        for (; i < end; ++i) {
            // Each frame adds its step before use, so the gains reach their targets on an
            // interval's last frame.
            if (moving)
                for (int32_t s = 0; s < kSlots; ++s) g[s] += steps_[s];
            const float l = inL[i], r = inR[i];
            const float c2 = in2[i], c3 = in3[i], c4 = in4[i], c5 = in5[i];
            out0[i] = g[L0] * l + g[R0] * r;
            out1[i] = g[L1] * l + g[R1] * r;
            // Inputs 2 to 5 are added into the same outputs as the panned source; absent channels
            // read as zeros.
            out4[i] = g[L4] * l + c4 + g[R4] * r;
            out2[i] = g[L2] * l + c2 + g[R2] * r;
            out3[i] = g[L3] * l + c3 + g[R3] * r;
            // The LFE output takes the mono sum of the stereo source.
            out5[i] = (l + r) * g[Lfe] + c5;
        }
        std::copy(g, g + kSlots, gains_);
    }
}

zpDSP* createStereoSurroundPan(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<StereoSurroundPan>(parent, streamInfo);
}

} // namespace Rux::Vy

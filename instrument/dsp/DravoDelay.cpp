#include "instrument/dsp/DravoDelay.h"
#include "engine/VyModuleCreate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

const float DravoDelay::kSyncedLengthBeats[DravoDelay::kNumSyncedSteps] = {
    0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f, 2.0f,
    8.0f / 3.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 10.0f, 12.0f, 16.0f};

namespace {

constexpr float kLineSeconds = 12.0f;

// Keeps the line and the filters off denormals.
constexpr float kLineBias = 1.0e-8f;

const ParameterInfoDelayTime kTimeMsType("%.0f", "ms", 1.0f, 4000.0f);
const zpParameterTypeString kTimeSyncedType(
    "32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4");

const ParameterInfo kDravoDelayParameterTable[DravoDelay::kNumParameters] = {
    {0, "Mode", 0, 1.0f, "Delay Ping-Pong", &zpTypes::DravoDelay::mode, "", 0, nullptr},
    {1, "Sync", 0, 1.0f, "Delay Sync", &zpTypes::DravoDelay::mode, "", 0, nullptr},
    {2, "Time", 0, 0.44f, "Delay Time", &kTimeSyncedType, "", 0, nullptr},
    {3, "Feedback", 0, 0.4f, "Delay Feedback", &zpTypes::percent, "", 0, nullptr},
    {4, "LowCut", 0, 0.1f, "Delay Low Cut", &zpTypes::percent, "", 0, nullptr},
    {5, "HighCut", 0, 0.7f, "Delay High Cut", &zpTypes::percent, "", 0, nullptr},
    {6, "Mix", 0, 0.0f, "Delay Mix", &zpTypes::percent, "", 0, nullptr},
};

// One-pole low-pass coefficient for a frequency f, with q = f / sample rate.
// Corners above the Nyquist frequency (high cuts at low sample rates) are
// taken at the Nyquist frequency, where the coefficient is still below 1;
// beyond it the filter would turn unstable.
float onePoleCoefficient(float q) {
    q = std::min(q, 0.5f);
    return ((q * q - q) * 17.7f + 6.2831855f) * q;
}

// Index i taken into 0 .. length-1, for any i.
inline int32_t wrapIndex(int64_t i, int32_t length) {
    int64_t r = i % length;
    if (r < 0) r += length;
    return static_cast<int32_t>(r);
}

// Read positions move by one frame (two floats) and wrap at the line end.
inline int32_t advance(int32_t index, int32_t length) {
    index += 2;
    return index >= length ? index - length : index;
}

} // namespace

const ParameterInfo* DravoDelay::defaultParameterTable() { return kDravoDelayParameterTable; }

DravoDelay::DravoDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : VyEffect(parent, streamInfo) {
    std::copy(std::begin(kDravoDelayParameterTable), std::end(kDravoDelayParameterTable), table_.begin());
    setParameterTable(table_.data(), kNumParameters, kNumParameters);
    for (int32_t i = 0; i < kNumParameters; ++i) applyParameter(i, getParameter(i));
}

void DravoDelay::setParameter(int32_t index, float v) {
    if (index < 0 || index >= kNumParameters) return;
    VyEffect::setParameter(index, v);
    applyParameter(index, v);
    changeCounter_.fetch_add(1);
}

void DravoDelay::applyParameter(int32_t index, float v) {
    switch (index) {
    case Mode:
        pingPong_ = v > 0.5f;
        crossfeedTarget_ = pingPong_ ? 0.0f : 0.5f;
        applyTime();
        break;
    case Sync:
        synced_ = v >= 0.5f;
        applyTime();
        table_[Time].type = synced_ ? static_cast<const zpParameterType*>(&kTimeSyncedType)
                                    : static_cast<const zpParameterType*>(&kTimeMsType);
        break;
    case Time: applyTime(); break;
    case Feedback: {
        const float f = (1.0f - (1.0f - v) * (1.0f - v)) * 0.98f;
        feedbackLeftTarget_ = f;
        feedbackRightTarget_ = f;
        break;
    }
    case LowCut:
        lowCutCoefficient_ = onePoleCoefficient(20.0f * std::pow(50.0f, v) * inverseSampleRate);
        break;
    case HighCut:
        highCutCoefficient_ =
            v > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::pow(20.0f, v) * inverseSampleRate);
        break;
    case Mix:
        wetTarget_ = v * v;
        dryTarget_ = 1.0f - v * v;
        break;
    default: break;
    }
}

void DravoDelay::applyTime() {
    const float v = getParameter(Time);
    double b;
    if (synced_) {
        const int32_t step =
            std::clamp(static_cast<int32_t>((kNumSyncedSteps - 1) * v + 0.5f), 0, kNumSyncedSteps - 1);
        const double samplesPerBeat = streamInfo_ ? streamInfo_->getSamplesPerBeat() : 22050.0;
        b = samplesPerBeat * kSyncedLengthBeats[step];
    } else {
        b = ((4000.0 - 1.0) * v * v + 1.0) * 0.001 * sampleRate;
    }
    // A tempo of 0 (or a broken stream) gives no usable length: keep the old one.
    if (!std::isfinite(b) || b < 0.0) return;
    // Halve until the length fits the line (or the line it will get).
    const double limit = lineLength_ > 0 ? lineLength_ : 2.0 * std::floor(sampleRate * kLineSeconds);
    while (2.0 * std::trunc(b) > limit) b *= 0.5;
    newLong_ = 2 * static_cast<int32_t>(b);
    newShort_ = 2 * static_cast<int32_t>(b * 0.5) - 1;
    if (!pingPong_) newLong_ = newShort_;
}

void DravoDelay::transportChanged(uint32_t, double) {
    if (!synced_) return;
    const int32_t oldLong = newLong_;
    const int32_t oldShort = newShort_;
    applyTime();
    // A new tempo is crossfaded in like a change of Time.
    if (newLong_ != oldLong || newShort_ != oldShort) changeCounter_.fetch_add(1);
}

bool DravoDelay::setData(int32_t id, const void*, int32_t) {
    if (id != kClearDataId) return false;
    clearRequest_.store(true);
    return true;
}

bool DravoDelay::midiEvent(const uint8_t* message, int32_t, bool) {
    // All sound off: the tail countdown and the filter states start over.
    if (message && message[0] == 0xB0 && message[1] == 120) {
        VyEffect::prepare(nullptr);
        lowCutLeft_ = lowCutRight_ = 0.0f;
        highCutLeft_ = highCutRight_ = 0.0f;
    }
    return true;
}

bool DravoDelay::prepare(zpStreamInfo* streamInfo) {
    VyEffect::prepare(streamInfo);
    if (streamInfo) {
        const double floats = sampleRate > 0.0f ? std::floor(static_cast<double>(sampleRate) * kLineSeconds) * 2.0 : 0.0;
        lineLength_ = floats >= 2.0 && floats < 2.0e9 ? static_cast<int32_t>(floats) : 0;
        // A new line comes zeroed (and untouched, so that an instance whose
        // delay never sounds does not make it resident); a line of the same
        // length is cleared by resetState when anything was written to it.
        if (!line_.data || line_.length != lineLength_) {
            line_.resize(lineLength_, 0);
            lineDirty_ = false;
        }
    }
    resetState();
    return true;
}

void DravoDelay::resetState() {
    lowCutLeft_ = lowCutRight_ = 0.0f;
    highCutLeft_ = highCutRight_ = 0.0f;
    writeIndex_ = 0;
    if (line_.data && lineLength_ > 0 && lineDirty_) std::fill(line_.data, line_.data + lineLength_, 0.0f);
    lineDirty_ = false;
    crossfadeStep_ = 32.0f * inverseSampleRate;
    crossfadeFrames_ = static_cast<int32_t>(std::ceil(static_cast<double>(sampleRate) / 32.0));
    const int32_t blockSize = streamInfo_ ? streamInfo_->getBlockSize() : 0;
    if (crossfadeStep_ * static_cast<float>(blockSize) > 1.0f) {
        crossfadeStep_ = 1.0f / static_cast<float>(blockSize);
        crossfadeFrames_ = blockSize;
    }
    crossfadeFrames_ = std::max(crossfadeFrames_, 1);

    for (int32_t i = 0; i < kNumParameters; ++i) applyParameter(i, getParameter(i));
    wet_ = wetTarget_;
    dry_ = dryTarget_;
    feedbackLeft_ = feedbackLeftTarget_;
    feedbackRight_ = feedbackRightTarget_;
    crossfeed_ = crossfeedTarget_;
    latchedLong_ = currentLong_ = newLong_;
    latchedShort_ = currentShort_ = newShort_;
    latchedPingPong_ = activePingPong_ = pingPong_;
    crossfadePosition_ = 0.0f;
    crossfadeLeft_ = 0;
    wetInc_ = dryInc_ = feedbackLeftInc_ = feedbackRightInc_ = crossfeedInc_ = 0.0f;
    inputGain_ = 0.0f;
    seenCounter_ = 0;
    rampsCounter_ = 0;
    changeCounter_.store(0);
}

void DravoDelay::startCrossfade() {
    seenCounter_ = changeCounter_.load();
    latchedLong_ = newLong_;
    latchedShort_ = newShort_;
    latchedPingPong_ = pingPong_;
    crossfadePosition_ = 0.0f;
    crossfadeLeft_ = crossfadeFrames_;
    aimRamps();
}

void DravoDelay::aimRamps() {
    // Linear ramps that reach the targets with the crossfade's last frame;
    // both feedback gains ramp, so that a feedback change never steps.
    rampsCounter_ = changeCounter_.load();
    const float k = 1.0f / static_cast<float>(crossfadeLeft_);
    wetInc_ = (wetTarget_ - wet_) * k;
    dryInc_ = (dryTarget_ - dry_) * k;
    feedbackLeftInc_ = (feedbackLeftTarget_ - feedbackLeft_) * k;
    feedbackRightInc_ = (feedbackRightTarget_ - feedbackRight_) * k;
    crossfeedInc_ = (crossfeedTarget_ - crossfeed_) * k;
}

void DravoDelay::finishCrossfade() {
    wet_ = wetTarget_;
    dry_ = dryTarget_;
    feedbackLeft_ = feedbackLeftTarget_;
    feedbackRight_ = feedbackRightTarget_;
    crossfeed_ = crossfeedTarget_;
    currentLong_ = latchedLong_;
    currentShort_ = latchedShort_;
    activePingPong_ = latchedPingPong_;
    crossfadePosition_ = 0.0f;
    crossfadeLeft_ = 0;
}

// Silence after which the tail may stop: the base tail plus one echo
// interval, so that an echo still on its way is not cut off.
int32_t DravoDelay::tailRestart() const {
    const int32_t distance = std::max({currentLong_, currentShort_, latchedLong_, latchedShort_, 0});
    return tailLength + distance / 2 + 1;
}

namespace {

// One mode's output and line writes for a frame.
struct ModeFrame {
    float outL, outR, lineL, lineR;
};

template <bool PingPong>
inline ModeFrame modeFrame(float bandA, float bandB, float xl, float xr, float inputGain, float wet, float dry,
                           float fbL, float fbR, float crossfeed) {
    if constexpr (PingPong) {
        // Mono feed from the long tap; the long tap plays left, the short right.
        const float fill = ((xl + xr) * 0.5f + bandA * fbL) * inputGain + kLineBias;
        const float y = (bandA - bandB) * crossfeed;
        return {(bandA - y) * wet + xl * dry, (bandB + y) * wet + xr * dry, fill, fill};
    } else {
        // Each echo is written back on its own side and read on the other.
        return {xl * dry + bandA * wet, xr * dry + bandB * wet, (bandA * fbL + xl) * inputGain + kLineBias,
                (bandB * fbR + xr) * inputGain + kLineBias};
    }
}

} // namespace

template <bool OldPingPong, bool NewPingPong, bool Crossfade>
void DravoDelay::run(const float* inL, const float* inR, float* outL, float* outR, int32_t n) {
    float* line = line_.data;
    const int32_t length = lineLength_;
    int32_t w = writeIndex_;
    // Tap A: the left tap (or the long tap); tap B: the right (or short) tap,
    // which reads the left slot one frame later without ping-pong.
    constexpr int32_t oldSlotB = OldPingPong ? 0 : 1;
    constexpr int32_t newSlotB = NewPingPong ? 0 : 1;
    int32_t aOld = wrapIndex(static_cast<int64_t>(w) - currentLong_, length);
    int32_t bOld = wrapIndex(static_cast<int64_t>(w) - currentShort_ + oldSlotB, length);
    int32_t aNew = wrapIndex(static_cast<int64_t>(w) - latchedLong_, length);
    int32_t bNew = wrapIndex(static_cast<int64_t>(w) - latchedShort_ + newSlotB, length);

    float inputGain = inputGain_;
    const float rampStep = smoothingStep;
    float hcA = highCutLeft_, hcB = highCutRight_;
    float lcA = lowCutLeft_, lcB = lowCutRight_;
    const float hc = highCutCoefficient_, lc = lowCutCoefficient_;
    float wet = wet_, dry = dry_, fbL = feedbackLeft_, fbR = feedbackRight_, crossfeed = crossfeed_;
    float position = crossfadePosition_;
    const float crossfadeStep = crossfadeStep_;
    const float wetInc = wetInc_, dryInc = dryInc_, fbLInc = feedbackLeftInc_, fbRInc = feedbackRightInc_,
                crossfeedInc = crossfeedInc_;

    for (int32_t i = 0; i < n; ++i) {
        // The input fades in after a reset, by one rule at every frame:
        // steps of (1 - gain) x the ramp step, the gain 1 once they are tiny.
        float inputGainStep = 0.0f;
        if (inputGain < 1.0f) {
            inputGainStep = (1.0f - inputGain) * rampStep;
            if (std::fabs(inputGainStep) < 1.0e-6f) {
                inputGain = 1.0f;
                inputGainStep = 0.0f;
            }
        }
        float tapA = line[aOld];
        float tapB = line[bOld];
        if constexpr (Crossfade) {
            tapA += (line[aNew] - tapA) * position;
            tapB += (line[bNew] - tapB) * position;
        }
        // High cut, then the low cut takes its own low-pass away. The low-pass
        // is updated first, which keeps the band's gain below 1 at every
        // frequency, so the feedback loop stays stable.
        hcA += (tapA - hcA) * hc;
        hcB += (tapB - hcB) * hc;
        lcA += (hcA - lcA) * lc;
        lcB += (hcB - lcB) * lc;
        const float bandA = hcA - lcA;
        const float bandB = hcB - lcB;

        const float xl = inL[i];
        const float xr = inR[i];
        ModeFrame f = modeFrame<NewPingPong>(bandA, bandB, xl, xr, inputGain, wet, dry, fbL, fbR, crossfeed);
        if constexpr (OldPingPong != NewPingPong) {
            // A mode change: outputs and line feed blend from the old mode too.
            const ModeFrame o =
                modeFrame<OldPingPong>(bandA, bandB, xl, xr, inputGain, wet, dry, fbL, fbR, crossfeed);
            f = {o.outL + (f.outL - o.outL) * position, o.outR + (f.outR - o.outR) * position,
                 o.lineL + (f.lineL - o.lineL) * position, o.lineR + (f.lineR - o.lineR) * position};
        }
        line[w] = f.lineL;
        line[w + 1] = f.lineR;
        outL[i] = f.outL;
        outR[i] = f.outR;
        inputGain += inputGainStep;

        if constexpr (Crossfade) {
            wet += wetInc;
            dry += dryInc;
            fbL += fbLInc;
            fbR += fbRInc;
            crossfeed += crossfeedInc;
            position += crossfadeStep;
            aNew = advance(aNew, length);
            bNew = advance(bNew, length);
        }
        w += 2;
        if (w >= length) w = 0;
        aOld = advance(aOld, length);
        bOld = advance(bOld, length);
    }

    writeIndex_ = w;
    inputGain_ = inputGain;
    highCutLeft_ = hcA;
    highCutRight_ = hcB;
    lowCutLeft_ = lcA;
    lowCutRight_ = lcB;
    wet_ = wet;
    dry_ = dry;
    feedbackLeft_ = fbL;
    feedbackRight_ = fbR;
    crossfeed_ = crossfeed;
    crossfadePosition_ = position;
}

void DravoDelay::runSection(const float* inL, const float* inR, float* outL, float* outR, int32_t n) {
    if (crossfadeLeft_ == 0) {
        if (activePingPong_)
            run<true, true, false>(inL, inR, outL, outR, n);
        else
            run<false, false, false>(inL, inR, outL, outR, n);
        return;
    }
    const int modes = (activePingPong_ ? 2 : 0) + (latchedPingPong_ ? 1 : 0);
    switch (modes) {
    case 0: run<false, false, true>(inL, inR, outL, outR, n); break;
    case 1: run<false, true, true>(inL, inR, outL, outR, n); break;
    case 2: run<true, false, true>(inL, inR, outL, outR, n); break;
    default: run<true, true, true>(inL, inR, outL, outR, n); break;
    }
}

int32_t DravoDelay::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t noFlags = 0;
    uint32_t& flags = args.flags ? *args.flags : noFlags;
    const int32_t n = args.numFrames;
    if (n <= 0 || !args.inputs || !args.outputs) return 0;
    const float* inL = args.inputs[0] + args.offset;
    const float* inR = args.inputs[1] + args.offset;
    float* outL = args.outputs[0] + args.offset;
    float* outR = args.outputs[1] + args.offset;

    // Never prepared: there is no line to run.
    if (!line_.data || lineLength_ < 2) {
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        return 0;
    }

    if (clearRequest_.exchange(false) && lineDirty_) {
        std::fill(line_.data, line_.data + lineLength_, 0.0f);
        lineDirty_ = false;
    }

    const bool crossfade = changeCounter_.load() != seenCounter_ || crossfadeLeft_ > 0;

    const bool inputSilent = (flags & BlockFlags::InputSilent) != 0;
    if (inputSilent) {
        if (tailCountdown > 0) {
            tailCountdown -= n;
        } else {
            flags |= BlockFlags::OutputSilent;
            if (!crossfade) return 0;
        }
    } else {
        tailCountdown = tailRestart();
        flags &= ~BlockFlags::OutputSilent;
    }

    if (resetRequest_.exchange(false)) resetState();

    // A change starts a crossfade at the next frame with none running: at
    // this block's start, or at the frame after one ends inside it, so that
    // where the blocks fall changes nothing.
    lineDirty_ = true;  // the runs write the line
    for (int32_t done = 0; done < n;) {
        if (crossfadeLeft_ == 0 && changeCounter_.load() != seenCounter_)
            startCrossfade();
        else if (crossfadeLeft_ > 0 && changeCounter_.load() != rampsCounter_)
            aimRamps();
        const int32_t count = crossfadeLeft_ > 0 ? std::min(n - done, crossfadeLeft_) : n - done;
        runSection(inL + done, inR + done, outL + done, outR + done, count);
        done += count;
        if (crossfadeLeft_ > 0) {
            crossfadeLeft_ -= count;
            if (crossfadeLeft_ == 0) finishCrossfade();
        }
    }

    if (inputSilent) {
        for (int32_t i = 0; i < n; ++i) {
            if (std::fabs(outL[i]) > 1.0e-6f || std::fabs(outR[i]) > 1.0e-6f) {
                tailCountdown = tailRestart();
                break;
            }
        }
    }
    flags &= ~BlockFlags::OutputSilent;
    return 0;
}

zpDSP* createDravoDelay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<DravoDelay>(parent, streamInfo);
}

} // namespace Rux::Vy

#include "modules/effects/delays/FilterTapDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/delays/DelayLineHelpers.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

const float FilterTapDelay::kQuarterNotes[17] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f,
                                                 1.0f,  4.0f / 3.0f, 1.5f,   2.0f, 8.0f / 3.0f, 3.0f,
                                                 4.0f,  5.0f,        6.0f,   7.0f, 8.0f};

// The free feedback time: the exponential seconds, "Linked" at the top.
class zpParameterTypeFbkDel : public zpParameterTypeExp {
public:
    using zpParameterTypeExp::zpParameterTypeExp;
    void getValueText(char* buffer, size_t size, float x) const override {
        if (x > 0.99f) {
            if (buffer && size > 0) std::snprintf(buffer, size, "%s", "Linked");
            return;
        }
        zpParameterTypeExp::getValueText(buffer, size, x);
    }
    void getUnitText(char* buffer, size_t size, float x) const override {
        if (x > 0.99f) {
            if (buffer && size > 0) buffer[0] = '\0';
            return;
        }
        zpParameterTypeExp::getUnitText(buffer, size, x);
    }
};

namespace {

const zpParameterTypeExp kFilterTapSeconds(nullptr, "s", 0.05f, 4.0f);
const zpParameterTypeFbkDel kFilterTapFeedbackSeconds(nullptr, "s", 0.05f, 4.0f);
const zpParameterTypeString kFilterTapNotes("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4");
const zpParameterTypeString kFilterTapNotesLinked("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked");
const zpParameterTypeString kFilterTapModes("Off|Sine|Square|S&H|Saw|Pitch");
const zpParameterTypePower kFilterTapModRate("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
const zpParameterTypeFloat kFilterTapSemitones("%+.2f", nullptr, -12.0f, 12.0f);
const zpParameterTypeFloat kFilterTapShare("%.2f", "%", 0.0f, 100.0f);
const zpParameterTypeString kFilterTapPhase("+|-");
const zpParameterTypeString kFilterTapFilter("Off|Lowpass|Bandpass|Highpass");
const zpParameterTypeExp kFilterTapCutoff(nullptr, "Hz", 40.0f, 16000.0f);

#define FILTER_TAP_ROWS(n, first, delayValue, panValue, cutoffValue, resoValue)                                                         \
    {first, "Tap" #n, 0, 1.0f, "Tap " #n, &zpTypes::Effects::onOff, "", 0, nullptr},                                \
    {first + 1, "Tap" #n "Delay", 0, delayValue, "Tap " #n " Delay", &kFilterTapShare, "", 0, nullptr},                  \
    {first + 2, "Tap" #n "Level", 0, 0.5f, "Tap " #n " Level", &zpTypes::Effects::levelTo12dB, "", 0, nullptr},     \
    {first + 3, "Tap" #n "Phase", 0, 0.0f, "Tap " #n " Phase", &kFilterTapPhase, "", 0, nullptr},                   \
    {first + 4, "Tap" #n "Pan", 0, panValue, "Tap " #n " Pan", &zpTypes::Effects::pan, "", 0, nullptr},                  \
    {first + 5, "Tap" #n "Filter", 0, 0.67f, "Tap " #n " Filter", &kFilterTapFilter, "", 2, nullptr},               \
    {first + 6, "Tap" #n "Cutoff", 0, cutoffValue, "Tap " #n " Cutoff", &kFilterTapCutoff, "", 0, nullptr},              \
    {first + 7, "Tap" #n "Reso", 0, resoValue, "Tap " #n " Resonance", &zpTypes::Effects::percent, "", 0, nullptr}

const ParameterInfo kFilterTapTable[FilterTapDelay::kNumParameters] = {
    {0, "Sync", 0, 1.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "MasterDelay", 0, 0.567f, "Delay", &kFilterTapNotes, "", 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "FeedbackDelay", 0, 1.0f, "Feedback Delay", &kFilterTapNotesLinked, "", 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {5, "HighCut", 0, 1.0f, "High Cut", &zpTypes::Effects::highCut, "", 0, nullptr},
    {6, "ModMode", 0, 0.0f, "Delay Mod", &kFilterTapModes, "", 2, nullptr},
    {7, "ModRate", 0, 0.5f, "Mod Rate", &kFilterTapModRate, "", 0, nullptr},
    {8, "ModDepth", 0, 0.5f, "Mod Depth", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {9, "MasterCutoff", 0, 0.5f, "Cutoff", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {10, "CutoffRate", 0, 0.5f, "Cutoff Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {11, "CutoffDepth", 0, 0.0f, "Cutoff Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {12, "MasterReso", 0, 0.5f, "Resonance", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {13, "Mix", 0, 0.33f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    FILTER_TAP_ROWS(1, 14, 0.125f, 0.0f, 0.2f, 0.7f),
    FILTER_TAP_ROWS(2, 22, 0.25f, 0.25f, 0.3f, 0.5f),
    FILTER_TAP_ROWS(3, 30, 0.375f, 0.5f, 0.4f, 0.5f),
    FILTER_TAP_ROWS(4, 38, 0.5f, 0.75f, 0.5f, 0.5f),
    FILTER_TAP_ROWS(5, 46, 0.625f, 1.0f, 0.6f, 0.5f),
    FILTER_TAP_ROWS(6, 54, 0.75f, 0.75f, 0.7f, 0.5f),
    FILTER_TAP_ROWS(7, 62, 0.875f, 0.5f, 0.8f, 0.5f),
    FILTER_TAP_ROWS(8, 70, 1.0f, 0.25f, 0.9f, 0.5f),
};

#undef FILTER_TAP_ROWS

constexpr float kFilterTapBias = 1.0e-8f;
// ln 80: the free times 0.05 x 80^x seconds.
constexpr float kFilterTapLn80 = 4.382027f;

enum FilterTapType : int32_t { kFilterOff = 0, kFilterLowpass, kFilterBandpass, kFilterHighpass };

inline int32_t filterTapWrap(int32_t index, int32_t length) { return index >= length ? index - length : index; }
inline int32_t filterTapDown(int32_t index, int32_t length) { return index > 0 ? index - 1 : length - 1; }

} // namespace

void FilterTapDelay::Tap::restart() {
    type = requestedType.load(std::memory_order_relaxed);
    delay = previousDelay = requestedDelay.load(std::memory_order_relaxed);
    pan = panTarget.load(std::memory_order_relaxed);
    coefficient = cutoffCoefficient.load(std::memory_order_relaxed);
    q = damping.load(std::memory_order_relaxed);
    low = band = previousInput = 0.0f;
    gain = 0.0f;
    fade = 1.0f;
    silent = false;
    leaving = false;
    fresh = true;
}

FilterTapDelay::FilterTapDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    bindParameterTable(kFilterTapTable, kNumParameters, kNumParameters);
}

double FilterTapDelay::syncedTime(int32_t entry) {
    const double t = static_cast<double>(kQuarterNotes[entry]) * samplesPerQuarter();
    return halveUntilFits(t, 4.0 * static_cast<double>(sampleRate));
}

void FilterTapDelay::setParameter(int32_t index, float x) {
    if (index < 0 || index >= kNumParameters) return;
    zpDSP::setParameter(index, x);
    const float v = unit(x);
    if (index >= kFirstTapRow) {
        const int32_t tap = (index - kFirstTapRow) / 8;
        Tap& t = taps_[tap];
        switch ((index - kFirstTapRow) % 8) {
            case TapOn:
            case TapPhase:
                updateTapLevel(tap);
                break;
            case TapDelay:
                t.requestedDelay.store(static_cast<int32_t>(v * masterTime_.load(std::memory_order_relaxed)),
                                       std::memory_order_relaxed);
                break;
            case TapLevel:
                updateTapLevel(tap);
                break;
            case TapPan:
                t.panTarget.store(v, std::memory_order_relaxed);
                updateTapLevel(tap);
                break;
            case TapFilter:
                t.requestedType.store(choice(v, 3), std::memory_order_relaxed);
                break;
            case TapCutoff:
                updateTapCutoff(tap);
                break;
            case TapReso: {
                const float damping = masterResonance_.load(std::memory_order_relaxed) - 0.95f * v;
                t.damping.store(std::clamp(damping, 0.05f, 1.0f), std::memory_order_relaxed);
                updateTapCutoff(tap);
                break;
            }
            default:
                break;
        }
        return;
    }
    switch (index) {
        case Sync: {
            const bool sync = v >= 0.5f;
            sync_.store(sync, std::memory_order_relaxed);
            setRowType(MasterDelay, sync ? static_cast<const zpParameterType*>(&kFilterTapNotes) : &kFilterTapSeconds);
            setRowType(FeedbackDelay,
                       sync ? static_cast<const zpParameterType*>(&kFilterTapNotesLinked) : &kFilterTapFeedbackSeconds);
            setParameter(MasterDelay, getParameter(MasterDelay));
            break;
        }
        case MasterDelay:
            updateMasterTime();
            for (int32_t k = 0; k < kTaps; ++k) setParameter(tapRow(k, TapDelay), getParameter(tapRow(k, TapDelay)));
            setParameter(FeedbackDelay, getParameter(FeedbackDelay));
            break;
        case Feedback:
            feedbackTarget_.store(v, std::memory_order_relaxed);
            break;
        case FeedbackDelay:
            updateFeedbackTime();
            break;
        case LowCut:
            lowCut_.store(delayline::onePoleBelowNyquist(20.0f * std::pow(50.0f, v), sampleRate), std::memory_order_relaxed);
            break;
        case HighCut:
            highCut_.store(v > 0.99f ? 1.0f : delayline::onePoleBelowNyquist(1000.0f * std::pow(20.0f, v), sampleRate),
                           std::memory_order_relaxed);
            break;
        case ModMode: {
            const int32_t mode = choice(v, 5);
            mode_.store(mode, std::memory_order_relaxed);
            setRowType(ModDepth, mode == 5 ? static_cast<const zpParameterType*>(&kFilterTapSemitones)
                                           : &zpTypes::Effects::biPercent);
            // The depth row reads differently now.
            zpDSP::setParameter(ModDepth, getParameter(ModDepth));
            break;
        }
        case ModRate:
            lfoIncrement_.store(50.0f * v * v * v * v / sampleRate, std::memory_order_relaxed);
            break;
        case ModDepth: {
            const float c = std::exp((0.5f - v) * 1.38629f);
            pitchA_.store(1.0f - c, std::memory_order_relaxed);
            pitchB_.store(c - 1.0f / c, std::memory_order_relaxed);
            const float d = 1.0f - 2.0f * v;
            depthTarget_.store(d * d * d * d * sampleRate, std::memory_order_relaxed);
            break;
        }
        case MasterCutoff:
            cutoffOffset_.store(4.0f * (v - 0.5f) * std::fabs(v - 0.5f), std::memory_order_relaxed);
            for (int32_t k = 0; k < kTaps; ++k) setParameter(tapRow(k, TapCutoff), getParameter(tapRow(k, TapCutoff)));
            break;
        case CutoffRate: {
            const float u = v - 0.5f;
            const float hz = u < 0.0f ? 1.0f + 1.98f * u : 1.0f + u * (1.98f + 64.08f * u * u);
            cutoffLfoIncrement_.store(hz * 2.0f / sampleRate, std::memory_order_relaxed);
            break;
        }
        case CutoffDepth:
            cutoffDepth_.store(v * v * 3.45f, std::memory_order_relaxed);
            break;
        case MasterReso:
            masterResonance_.store(1.0f - 4.0f * (v - 0.5f) * std::fabs(v - 0.5f), std::memory_order_relaxed);
            for (int32_t k = 0; k < kTaps; ++k) setParameter(tapRow(k, TapReso), getParameter(tapRow(k, TapReso)));
            break;
        case Mix:
            mix_.store(v, std::memory_order_relaxed);
            wet_.store((2.0f * v - v * v) * 4.0f, std::memory_order_relaxed);
            for (int32_t k = 0; k < kTaps; ++k) setParameter(tapRow(k, TapLevel), getParameter(tapRow(k, TapLevel)));
            break;
        default:
            break;
    }
}

void FilterTapDelay::updateMasterTime() {
    const float v = stored(MasterDelay);
    double t;
    if (sync_.load(std::memory_order_relaxed)) {
        t = syncedTime(std::min(16, static_cast<int32_t>(16.0f * v + 0.5f)));
    } else {
        t = 0.05 * std::exp(static_cast<double>(kFilterTapLn80 * v)) * static_cast<double>(sampleRate);
    }
    masterTime_.store(static_cast<float>(std::min(t, 4.0 * static_cast<double>(sampleRate))), std::memory_order_relaxed);
}

void FilterTapDelay::updateFeedbackTime() {
    const float v = stored(FeedbackDelay);
    const double master = masterTime_.load(std::memory_order_relaxed);
    double t;
    if (sync_.load(std::memory_order_relaxed)) {
        const int32_t entry = std::min(17, static_cast<int32_t>(17.0f * v + 0.5f));
        t = entry == 17 ? master : syncedTime(entry);
    } else {
        t = v > 0.99f ? master : 0.05 * std::exp(static_cast<double>(kFilterTapLn80 * v)) * sampleRate;
    }
    t = std::min(t, 4.0 * static_cast<double>(sampleRate));
    requestedFeedbackTime_.store(static_cast<int32_t>(t), std::memory_order_relaxed);
}

void FilterTapDelay::updateTapLevel(int32_t tap) {
    const bool on = stored(tapRow(tap, TapOn)) >= 0.5f;
    const float x = stored(tapRow(tap, TapLevel));
    const float g = on ? x * x * wet_.load(std::memory_order_relaxed) : 0.0f;
    const float u = stored(tapRow(tap, TapPan)) - 0.5f;
    const float h = g - 1.1716f * g * u * u;
    taps_[tap].gainTarget.store(stored(tapRow(tap, TapPhase)) < 0.5f ? h : -h, std::memory_order_relaxed);
}

void FilterTapDelay::updateTapCutoff(int32_t tap) {
    // The exponential law continues beyond 0..1 with the master offset.
    const float x = stored(tapRow(tap, TapCutoff)) + cutoffOffset_.load(std::memory_order_relaxed);
    const float hz = 40.0f * std::pow(400.0f, x);
    const float f = std::min(hz / sampleRate, 0.4f);
    const float k = 1.0f - std::cos(2.0f * std::numbers::pi_v<float> * f);
    const float m = taps_[tap].damping.load(std::memory_order_relaxed) * 0.5f * k;
    taps_[tap].cutoffCoefficient.store(std::sqrt(m * m + 2.0f * k) - m, std::memory_order_relaxed);
}

void FilterTapDelay::transportChanged(uint32_t flags, double) {
    if (flags != 0 && sync_.load(std::memory_order_relaxed)) setParameter(MasterDelay, getParameter(MasterDelay));
}

bool FilterTapDelay::setData(int32_t id, const void* data, int32_t size) {
    if (id == rux::fourCC("Vyzz")) {
        feedbackTarget_.store(std::min(feedbackTarget_.load(std::memory_order_relaxed), 0.9f),
                              std::memory_order_relaxed);
        return true;
    }
    return DelayEffect::setData(id, data, size);
}

bool FilterTapDelay::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    // Every glide spans two blocks at least. Finished within one (blocks of
    // a thirty-second of a second or more: 1024 frames at 22.05 kHz, 4096
    // at 48 kHz) each glide became one straight ramp of a block and the
    // cutoff LFO's depth a jump, and a preset change that moved the master
    // time and cutoff at a high resonance burst to 4.39 where the settings
    // held play 0.5 and 0.15.
    smoothingStep = std::min(smoothingStep, 0.5f / static_cast<float>(preparedBlockSize_));
    modLength_ = static_cast<int32_t>(sampleRate);
    modLine_.resize(modLength_, 2);
    length_ = preparedBlockSize_ + static_cast<int32_t>(4.0f * sampleRate);
    line_.resize(length_, 0);
    setTailLength(length_ + modLength_);
    write_ = modWrite_ = 0;
    lfoPhase_ = 0.0f;
    holdPrevious_ = holdCurrent_ = 0.0f;
    cutoffPhase_ = 0.0f;
    pitchOffset_ = 0.0f;
    highState_ = lowState_ = 0.0f;
    pitchSpan_ = std::max(1, static_cast<int32_t>(sampleRate * 0.033f));
    pitchWindow_ = 2 * pitchSpan_;
    replayParameters();
    feedbackTime_ = previousFeedbackTime_ = requestedFeedbackTime_.load(std::memory_order_relaxed);
    feedback_ = feedbackTarget_.load(std::memory_order_relaxed);
    depth_ = depthTarget_.load(std::memory_order_relaxed);
    highCutNow_ = highCut_.load(std::memory_order_relaxed);
    lowCutNow_ = lowCut_.load(std::memory_order_relaxed);
    cutoffDepthNow_ = cutoffDepth_.load(std::memory_order_relaxed);
    feedbackFade_ = 1.0f;
    ramp_ = 0.0f;
    const float mix = mix_.load(std::memory_order_relaxed);
    dry_ = 1.0f - mix * mix;
    for (Tap& tap : taps_) tap.restart();
    return true;
}

int32_t FilterTapDelay::process(const ProcessBlockArgs& args) {
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    if (silenceGate(flags, args.numFrames)) return 0;

    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        const Channels io = channels(args, offset, 2);
        // The cutoff LFO, once per piece: a smoothed triangle between
        // e^-depth and e^+depth.
        cutoffPhase_ = std::fmod(
            cutoffPhase_ + static_cast<float>(frames) * cutoffLfoIncrement_.load(std::memory_order_relaxed), 2.0f);
        const float a = std::fabs(cutoffPhase_ - 1.0f);
        // The depth glides as the other rows do: a jump would move every
        // filter's cutoff at once on the states built up before.
        cutoffDepthNow_ +=
            static_cast<float>(frames) *
            delayline::glideStep(cutoffDepth_.load(std::memory_order_relaxed), cutoffDepthNow_, smoothingStep);
        const float cutoffFactor = std::exp(cutoffDepthNow_ * ((6.0f - 4.0f * a) * a * a - 1.0f));
        const int32_t requested = requestedFeedbackTime_.load(std::memory_order_relaxed);
        if (requested != feedbackTime_) {
            if (feedbackFade_ == 1.0f) {
                previousFeedbackTime_ = feedbackTime_;
                feedbackTime_ = requested;
                feedbackFade_ = 0.0f;
            } else if (requested == previousFeedbackTime_) {
                // Back to the time the fade comes from: the fade turns round.
                std::swap(feedbackTime_, previousFeedbackTime_);
                feedbackFade_ = 1.0f - feedbackFade_;
            }
        }
        const float mix = mix_.load(std::memory_order_relaxed);
        // Steps of the feedback fade, dry, feedback gain, input ramp, depth
        // and the high and low cuts' coefficients (a cut jumping at once
        // took the line's sound from one colour to another at a frame).
        const float steps[7] = {
            delayline::glideStep(1.0f, feedbackFade_, smoothingStep),
            delayline::glideStep(1.0f - mix * mix, dry_, smoothingStep),
            delayline::glideStep(feedbackTarget_.load(std::memory_order_relaxed), feedback_, smoothingStep),
            delayline::glideStep(1.0f, ramp_, smoothingStep),
            delayline::glideStep(depthTarget_.load(std::memory_order_relaxed), depth_, smoothingStep),
            delayline::glideStep(highCut_.load(std::memory_order_relaxed), highCutNow_, smoothingStep),
            delayline::glideStep(lowCut_.load(std::memory_order_relaxed), lowCutNow_, smoothingStep),
        };
        if (lfoIncrement_.load(std::memory_order_relaxed) == 0.0f) lfoPhase_ = 0.5f;
        const int32_t w = write_;
        switch (mode_.load(std::memory_order_relaxed)) {
            case 1: modulated<1>(io, frames, steps); break;
            case 2: modulated<2>(io, frames, steps); break;
            case 3: modulated<3>(io, frames, steps); break;
            case 4: modulated<4>(io, frames, steps); break;
            case 5: modulated<5>(io, frames, steps); break;
            default:
                plain(io, frames, steps);
                depth_ = depthTarget_.load(std::memory_order_relaxed);
                break;
        }
        for (Tap& tap : taps_) processTap(tap, io.out[0], io.out[1], w, frames, cutoffFactor);
    });
    scanOutputTail(args.outputs, args.offset, args.numFrames, inputSilent);
    return 0;
}

void FilterTapDelay::plain(const Channels& io, int32_t frames, const float* steps) {
    float* line = line_.data;
    float* mod = modLine_.data;
    const int32_t length = length_, modLength = modLength_;
    int32_t w = write_, mw = modWrite_;
    int32_t newIndex = filterTapWrap(w + feedbackTime_, length);
    int32_t oldIndex = filterTapWrap(w + previousFeedbackTime_, length);
    float highCut = highCutNow_, lowCut = lowCutNow_;
    float fade = feedbackFade_, dry = dry_, feedback = feedback_, ramp = ramp_;
    float y = highState_, l = lowState_;
    for (int32_t i = 0; i < frames; ++i) {
        const float inL = io.in[0][i];
        const float inR = io.in[1][i];
        io.out[0][i] = inL * dry;
        io.out[1][i] = inR * dry;
        dry += steps[1];
        // The modulation line stays current for a later change of mode.
        mw = filterTapDown(mw, modLength);
        mod[mw] = inL + inR;
        if (mw < 2) mod[modLength + mw] = mod[mw];
        const float old = line[oldIndex];
        const float fb = old + (line[newIndex] - old) * fade;
        const float v = (fb * feedback + inL + inR) * ramp + kFilterTapBias;
        ramp += steps[3];
        y += (v - y) * highCut;
        l += (y - l) * lowCut;
        highCut += steps[5];
        lowCut += steps[6];
        line[w] = y - l + kFilterTapBias;
        fade += steps[0];
        feedback += steps[2];
        oldIndex = filterTapDown(oldIndex, length);
        newIndex = filterTapDown(newIndex, length);
        w = filterTapDown(w, length);
    }
    write_ = w;
    modWrite_ = mw;
    feedbackFade_ = fade;
    dry_ = dry;
    feedback_ = feedback;
    ramp_ = ramp;
    highState_ = y;
    lowState_ = l;
    highCutNow_ = highCut;
    lowCutNow_ = lowCut;
}

// Mode 1 Sine, 2 Square, 3 S&H, 4 Saw (a modulated delay), 5 Pitch (two
// read heads e samples apart crossfaded over a window of 2e).
template <int Mode>
void FilterTapDelay::modulated(const Channels& io, int32_t frames, const float* steps) {
    float* line = line_.data;
    float* mod = modLine_.data;
    const int32_t length = length_, modLength = modLength_;
    int32_t w = write_, mw = modWrite_;
    int32_t newIndex = filterTapWrap(w + feedbackTime_, length);
    int32_t oldIndex = filterTapWrap(w + previousFeedbackTime_, length);
    float highCut = highCutNow_, lowCut = lowCutNow_;
    const float increment = lfoIncrement_.load(std::memory_order_relaxed);
    const float pitchA = pitchA_.load(std::memory_order_relaxed);
    const float pitchB = pitchB_.load(std::memory_order_relaxed);
    const int32_t span = pitchSpan_;
    const auto window = static_cast<float>(pitchWindow_);
    const float inverseSpan = 1.0f / static_cast<float>(span);
    const auto deepest = static_cast<float>(modLength - 1);
    float fade = feedbackFade_, dry = dry_, feedback = feedback_, ramp = ramp_, depth = depth_;
    float phase = lfoPhase_, offset = pitchOffset_;
    float y = highState_, l = lowState_;
    for (int32_t i = 0; i < frames; ++i) {
        const float inL = io.in[0][i];
        const float inR = io.in[1][i];
        io.out[0][i] = inL * dry;
        io.out[1][i] = inR * dry;
        dry += steps[1];
        mw = filterTapDown(mw, modLength);
        const float old = line[oldIndex];
        const float fb = old + (line[newIndex] - old) * fade;
        mod[mw] = (fb * feedback + inL + inR) * ramp;
        if (mw < 2) mod[modLength + mw] = mod[mw];
        ramp += steps[3];
        feedback += steps[2];
        fade += steps[0];
        oldIndex = filterTapDown(oldIndex, length);
        newIndex = filterTapDown(newIndex, length);

        phase += increment;
        if (phase >= 1.0f) {
            phase -= 1.0f;
            if constexpr (Mode == 3) {
                holdPrevious_ = holdCurrent_;
                holdCurrent_ = static_cast<float>(nextRandom()) / 32767.0f;
            }
        }
        float v;
        if constexpr (Mode == 1 || Mode == 5) {
            const float t = phase <= 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
            v = (3.0f - 2.0f * t) * t * t;
        } else if constexpr (Mode == 2) {
            v = phase <= 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
        } else if constexpr (Mode == 3) {
            v = holdPrevious_ + (holdCurrent_ - holdPrevious_) * phase;
        } else {
            v = 4.0f * (phase * phase - phase) + 1.0f;
        }
        float s;
        if constexpr (Mode == 5) {
            offset += pitchA + v * pitchB;
            if (offset < 0.0f) offset += window;
            if (offset > window) offset -= window;
            const auto k = static_cast<int32_t>(offset);
            const float frac = offset - static_cast<float>(k);
            const int32_t j = filterTapWrap(mw + k, modLength);
            const float s1 = mod[j] + (mod[j + 1] - mod[j]) * frac;
            int32_t j2 = k < span ? j + span : j - span;
            if (j2 >= modLength) j2 -= modLength;
            if (j2 < 0) j2 += modLength;
            const float s2 = mod[j2] + (mod[j2 + 1] - mod[j2]) * frac;
            const float blend = std::fabs(offset * inverseSpan - 1.0f);
            s = s1 + (3.0f - 2.0f * blend) * blend * blend * (s2 - s1);
        } else {
            depth += steps[4];
            const float d = std::min(depth >= 0.0f ? v * depth : (v - 1.0f) * depth, deepest);
            const auto k = static_cast<int32_t>(d);
            const int32_t j = filterTapWrap(mw + k, modLength);
            s = mod[j] + (mod[j + 1] - mod[j]) * (d - static_cast<float>(k));
        }
        y += (s + kFilterTapBias - y) * highCut;
        l += (y - l) * lowCut;
        highCut += steps[5];
        lowCut += steps[6];
        line[w] = l - y + kFilterTapBias;
        w = filterTapDown(w, length);
    }
    write_ = w;
    modWrite_ = mw;
    feedbackFade_ = fade;
    dry_ = dry;
    feedback_ = feedback;
    ramp_ = ramp;
    depth_ = depth;
    lfoPhase_ = phase;
    pitchOffset_ = offset;
    highState_ = y;
    lowState_ = l;
    highCutNow_ = highCut;
    lowCutNow_ = lowCut;
}

void FilterTapDelay::processTap(Tap& tap, float* outL, float* outR, int32_t w, int32_t frames, float cutoffFactor) {
    const float gainTarget = tap.gainTarget.load(std::memory_order_relaxed);
    if (std::fabs(gainTarget) + std::fabs(tap.gain) < 1.0e-8f) {
        tap.silent = true;
        return;
    }
    // A tap sent back to the delay its fade comes from while it is below a
    // quarter of the level it is to come up to fades out first and starts
    // afresh there, as after silence (at a hundredth of that level, as a
    // type switch waits for). Turning the fade round while the gain comes up
    // plays the delay being left louder than it was heard: its share of the
    // fade falls as the gain rises, and their product rises to about a
    // quarter of the new level (5 times what it had for a tap at 5 %, 1.33
    // times at a quarter). There it played what the line held at the time
    // the fade went to (the live input, for a tap at 0 %), through a
    // resonant filter whose cutoff glided across the tone: 2.73 where the
    // two settings held play 0.5 and 0.0085, 2.30 with the tap at 5 %.
    const int32_t requestedDelay = tap.requestedDelay.load(std::memory_order_relaxed);
    if (requestedDelay == tap.previousDelay && tap.fade != 1.0f && std::fabs(tap.gain) < 0.25f * std::fabs(gainTarget))
        tap.leaving = true;
    // Sent on again to where the fade goes: it comes up there.
    if (tap.leaving && requestedDelay == tap.delay) tap.leaving = false;
    if (tap.silent || (tap.leaving && std::fabs(tap.gain) < 0.01f * std::fabs(gainTarget)))
        tap.restart();
    const int32_t requestedType = tap.requestedType.load(std::memory_order_relaxed);
    // One reading of the damping serves the limit and the filter: a damping
    // stored between two readings would pair a high coefficient, limited for
    // a low damping, with a high damping, and the filter would run away.
    const float damping = tap.damping.load(std::memory_order_relaxed);
    const float coefficient = tap.cutoffCoefficient.load(std::memory_order_relaxed);
    if (tap.type != requestedType && std::fabs(tap.gain) < 0.01f) {
        // Faded out: the new type starts afresh at its values, as after a
        // restart.
        tap.type = requestedType;
        tap.coefficient = coefficient;
        tap.q = damping;
        tap.low = tap.band = tap.previousInput = 0.0f;
        tap.fresh = true;
    }
    // The cutoff LFO's factor, taken once per piece, glides over the piece
    // from the one in force to the new one. Taken at once, the LFO's sweep
    // at large blocks moved a resonant filter's cutoff by up to 30 times at
    // a frame, on states built up at the old cutoff (a high-pass swept at
    // 10 Hz across a tone peaked at 5.76 at blocks of 1024, 0.72 at blocks
    // of 32). A tap fading out keeps the factor in force with its filter; a
    // tap starting afresh takes the new one at once.
    float factor = tap.factor;
    if (tap.type == requestedType && gainTarget != 0.0f && !tap.leaving) factor = cutoffFactor;
    if (tap.fresh) {
        tap.factor = factor;
        tap.fresh = false;
    }
    // Limited so that the filter stays stable.
    const float g = std::min(factor * coefficient, 1.9f - 0.8f * damping);
    float target = gainTarget;
    if (tap.type != kFilterOff) {
        target *= (0.8f * damping + 0.2f) * (tap.type == kFilterHighpass ? 1.0f - 0.2f * g * g : 0.5f);
        if (std::fabs(tap.low) < 1.0e-8f) tap.low = 0.0f;
        if (std::fabs(tap.band) < 1.0e-8f) tap.band = 0.0f;
    } else {
        // Nothing to glide through: the filter starts afresh at its values.
        tap.coefficient = coefficient;
        tap.q = damping;
    }
    if (requestedDelay != tap.delay && !tap.leaving) {
        if (tap.fade == 1.0f) {
            tap.previousDelay = tap.delay;
            tap.delay = requestedDelay;
            tap.fade = 0.0f;
        } else if (requestedDelay == tap.previousDelay) {
            // Back to the delay the fade comes from: the fade turns round
            // instead of running on to the delay left and waiting there.
            std::swap(tap.delay, tap.previousDelay);
            tap.fade = 1.0f - tap.fade;
        }
    }
    const int32_t newIndex = filterTapWrap(w + tap.delay, length_);
    const int32_t oldIndex = filterTapWrap(w + tap.previousDelay, length_);
    const bool steady = tap.type == requestedType && !tap.leaving && target == tap.gain &&
                        tap.panTarget.load(std::memory_order_relaxed) == tap.pan && tap.fade == 1.0f &&
                        coefficient == tap.coefficient && damping == tap.q &&
                        (tap.type == kFilterOff || factor == tap.factor);
    switch (tap.type) {
        case kFilterLowpass:
            steady ? runTap<kFilterLowpass, true>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target)
                   : runTap<kFilterLowpass, false>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target);
            break;
        case kFilterBandpass:
            steady ? runTap<kFilterBandpass, true>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target)
                   : runTap<kFilterBandpass, false>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target);
            break;
        case kFilterHighpass:
            steady ? runTap<kFilterHighpass, true>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target)
                   : runTap<kFilterHighpass, false>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target);
            break;
        default:
            steady ? runTap<kFilterOff, true>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target)
                   : runTap<kFilterOff, false>(tap, outL, outR, oldIndex, newIndex, frames, factor, coefficient, damping, target);
            tap.low = tap.band = tap.previousInput = 0.0f;
            break;
    }
}

template <int Type, bool Steady>
void FilterTapDelay::runTap(Tap& tap, float* outL, float* outR, int32_t oldIndex, int32_t newIndex, int32_t frames,
                            float factorTarget, float coefficientTarget, float dampingTarget, float target) {
    const float* line = line_.data;
    const int32_t length = length_;
    float low = tap.low, band = tap.band, previous = tap.previousInput;
    float gain = tap.gain, pan = tap.pan, fade = tap.fade;
    float coefficient = tap.coefficient, q = tap.q, factor = tap.factor;
    float fadeStep = 0.0f, gainStep = 0.0f, panStep = 0.0f, coefficientStep = 0.0f, qStep = 0.0f;
    float factorRatio = 1.0f;
    // Limited so that the filter stays stable: the limit is linear in the
    // damping, so it holds all the way along the glide of both.
    float g = std::min(factor * coefficient, 1.9f - 0.8f * q);
    if constexpr (!Steady) {
        // The factor glides evenly on the octave scale the LFO sweeps.
        if (factorTarget != factor) factorRatio = std::pow(factorTarget / factor, 1.0f / static_cast<float>(frames));
        fadeStep = delayline::glideStep(1.0f, fade, smoothingStep);
        // While the type is about to change, or the tap leaves its delays
        // to start afresh, it fades out first.
        const float goal = tap.type != tap.requestedType.load(std::memory_order_relaxed) || tap.leaving ? 0.0f : target;
        gainStep = delayline::glideStep(goal, gain, smoothingStep);
        // A tap fading out keeps its filter where it is: it starts afresh
        // at the new values when it is heard again, and a cutoff or
        // resonance gliding on the way would only ring as it falls.
        if (goal != 0.0f) {
            coefficientStep = delayline::glideStep(coefficientTarget, coefficient, smoothingStep);
            qStep = delayline::glideStep(dampingTarget, q, smoothingStep);
        }
        panStep = delayline::glideStep(tap.panTarget.load(std::memory_order_relaxed), pan, smoothingStep);
    }
    for (int32_t i = 0; i < frames; ++i) {
        float x;
        if constexpr (Steady) {
            x = line[newIndex];
        } else {
            const float a = line[oldIndex];
            x = a + (line[newIndex] - a) * fade;
            fade += fadeStep;
            oldIndex = filterTapDown(oldIndex, length);
        }
        newIndex = filterTapDown(newIndex, length);
        float out;
        if constexpr (Type == kFilterLowpass || Type == kFilterBandpass) {
            band += g * (x + previous - low - q * band);
            previous = x;
            low += g * band;
            out = Type == kFilterLowpass ? low : band;
        } else if constexpr (Type == kFilterHighpass) {
            const float h = x - (q * band + low);
            band += g * h;
            low += g * band;
            out = h;
        } else {
            out = x;
        }
        const float o = out * gain;
        outL[i] += o - o * pan;
        outR[i] += o * pan;
        if constexpr (!Steady) {
            gain += gainStep;
            pan += panStep;
            if constexpr (Type != kFilterOff) {
                coefficient += coefficientStep;
                q += qStep;
                factor *= factorRatio;
                g = std::min(factor * coefficient, 1.9f - 0.8f * q);
            }
        }
    }
    if constexpr (Type == kFilterOff) {
        coefficient = coefficientTarget;
        q = dampingTarget;
    }
    tap.coefficient = coefficient;
    tap.q = q;
    tap.factor = factorTarget;
    tap.low = low;
    tap.band = band;
    tap.previousInput = previous;
    tap.gain = gain;
    tap.pan = pan;
    tap.fade = fade;
}

zpDSP* createFilterTapDelay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<FilterTapDelay>(parent, streamInfo);
}

} // namespace Rux::Vy

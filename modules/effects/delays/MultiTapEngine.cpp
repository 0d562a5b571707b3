/*
 * Shared engine of the multi-tap delays for two or five outputs (N), plus the time parameter type
 * their Delay and tap-time rows display with. setParameter, on the control side, turns rows into
 * atomics: a master time unit in samples, tap offsets and gains, the feedback route as From and To
 * offsets, feedback, dry and wet gains and filter coefficients, and each change clears resetDone_.
 * process splits each block into pieces; per piece route writes the filtered input sum into two
 * delay lines, feeds the filtered From read back into the feedback line at the To age and glides
 * or crossfades changes, then each CrossfadeTap adds its read of one line to the outputs. prepare
 * sizes the lines and replays the parameters, and commit jumps every glide to its target.
 */
#include "modules/effects/delays/MultiTapEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// ---------------------------------------------------------------------------
// The time type

zpParameterTypeDelay::zpParameterTypeDelay() : zpParameterTypeFloat(nullptr, nullptr, 0.0f, 4.0f) {}

// Each field is stored separately, so a reader running meanwhile can pair a new maximum with the
// old flags.
void zpParameterTypeDelay::set(float maximum, bool synced, bool squared) {
    maximum_.store(maximum, std::memory_order_relaxed);
    synced_.store(synced, std::memory_order_relaxed);
    squared_.store(squared, std::memory_order_relaxed);
}

// Squared, x = 0.5 with maximum 4 gives 0.5 × 4 × 0.5 = 1.0; linear it gives 2.0.
float zpParameterTypeDelay::seconds(float x) const {
    const float m = maximum();
    return squared_.load(std::memory_order_relaxed) ? x * m * x : x * m;
}

// Synced types print the linear amount in sixteenths; otherwise seconds from 0.9995 up and whole
// milliseconds below, so 0.25 on a squared 4 s type (0.25 s) reads 250 ms.
void zpParameterTypeDelay::getValueText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    if (synced()) {
        std::snprintf(buffer, size, "%.2f", static_cast<double>(maximum() * x));
        return;
    }
    const float t = seconds(x);
    if (t >= 0.9995f) {
        std::snprintf(buffer, size, "%.2f", static_cast<double>(t));
    } else {
        std::snprintf(buffer, size, "%.0f", static_cast<double>(t) * 1000.0);
    }
}

// Tests the same 0.9995 s boundary as getValueText, so number and unit always agree.
void zpParameterTypeDelay::getUnitText(char* buffer, size_t size, float x) const {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", synced() ? "/16th" : (seconds(x) >= 0.9995f ? "s" : "ms"));
}

// Inverse of the display: parses a number, clamps it into 0..maximum and undoes the squaring;
// unparsable or non-finite text keeps the current x.
double zpParameterTypeDelay::fromText(const char* text, double x) const {
    if (!text) return x;
    const float m = maximum();
    // Synced text is linear sixteenths, so squaring is ignored then, even though the master type
    // is always set squared.
    const bool squared = squared_.load(std::memory_order_relaxed) && !synced();
    char* end = nullptr;
    double number = std::strtod(text, &end);
    if (end == text || !std::isfinite(number)) return x;
    // A number above the maximum is taken as milliseconds.
    if (number > m) number = std::min(number * 0.001, static_cast<double>(m));
    if (number < 0.0) number = m < 0.0f ? m : 0.0;
    // A zero maximum would divide by zero below, so every text maps to 0.
    if (m == 0.0f) return 0.0;
    const double normalised = std::clamp(number / m, 0.0, 1.0);
    // Continuing the example: 0.25 / 4 = 0.0625, whose square root 0.25 is what seconds() maps
    // back to 0.25 s.
    return squared ? std::sqrt(normalised) : normalised;
}

// ---------------------------------------------------------------------------
// The engine

namespace {

// Added to the input sum and each feedback read ahead of the filters; the low-cut stage after them
// removes a constant offset.
constexpr float kMultiTapBias = 1.0e-8f;

// Tap fields in the table.
enum MultiTapField : int32_t { kTapOn = 0, kTapTime, kTapLevel, kTapPan, kTapRear };

// Assumes index is below 2 × length, which holds while offsets stay under the line length, so one
// subtraction suffices.
inline int32_t multiTapWrap(int32_t index, int32_t length) { return index >= length ? index - length : index; }
// The write position moves downward, so w + d (wrapped) holds the sample written d steps ago, and
// read and write indices step down with it.
inline int32_t multiTapDown(int32_t index, int32_t length) { return index > 0 ? index - 1 : length - 1; }

inline float multiTapStep(float target, float& current, float smoothing) {
    const float step = (target - current) * smoothing;
    if (!(std::fabs(step) >= 1.0e-6f)) {
        current = target;
        return 0.0f;
    }
    return step;
}

// Non-null answer of the yes/no data ids.
const int32_t kMultiTapYes = 1;

} // namespace

template <int N>
MultiTapEngine<N>::MultiTapEngine(zpDSP_Parent* parent, zpStreamInfo* streamInfo, const Layout& layout)
    : DelayEffect(parent, streamInfo), layout_(layout) {}

// Points the Delay row and every tap-time row at this instance's types, then sizes their ranges
// from the current Sync and Delay values.
template <int N>
void MultiTapEngine<N>::bindTimeTypes() {
    setRowType(Delay, &masterType_);
    for (int32_t k = 0; k < kTaps; ++k) setRowType(tapRow(k, kTapTime), &tapType_);
    updateTimeTypes();
}

template <int N>
void MultiTapEngine<N>::updateTimeTypes() {
    const bool sync = sync_.load(std::memory_order_relaxed);
    const float m = unit(getParameter(Delay));
    masterType_.set(sync ? 16.0f : 4.0f, sync, true);
    tapType_.set(sync ? 16.0f * m : 4.0f * m * m, sync, false);
}

template <int N>
void MultiTapEngine<N>::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    // A quiet Preset row only stores its value, skipping the notifying zpDSP::setParameter, but
    // still marks a change pending.
    if (index == layout_.preset && layout_.quietPreset) {
        values_[index].store(x, std::memory_order_relaxed);
        resetDone_.store(false, std::memory_order_relaxed);
        return;
    }
    zpDSP::setParameter(index, x);
    const float v = unit(x);
    // Rows that others depend on re-run setParameter on those rows with their current values, so
    // Sync leads to Delay, Delay to every tap time, and tap times to From, To and tap gains.
    switch (index) {
        case Sync:
            sync_.store(choice(v, 1) != 0, std::memory_order_relaxed);
            setParameter(Delay, getParameter(Delay));
            break;
        case Delay: {
            // The 0.01 floor keeps the unit above zero: unsynced, 0.01² × 4 s = 0.4 ms.
            const double d = std::max(v, 0.01f);
            // The line holds 4 s beyond one block, so the unit may not exceed 4 s of samples.
            const double most = 4.0 * static_cast<double>(sampleRate);
            bool fits = true;
            double unitSamples;
            if (sync_.load(std::memory_order_relaxed)) {
                // The master spans 4 quarters: v = 0.5 at 120 bpm and 48 kHz is 0.5 × 4 × 24000 =
                // 48000 samples.
                const double wanted = d * 4.0 * samplesPerQuarter();
                // If halveUntilFits returns anything other than the wanted length, fits becomes
                // false, which the time-fits data id reports.
                unitSamples = halveUntilFits(wanted, most);
                fits = unitSamples == wanted;
            } else {
                // Unsynced the value is squared: 0.5 gives 0.25 × 4 s, 48000 samples at 48 kHz.
                unitSamples = d * d * most;
            }
            unit_.store(static_cast<float>(std::min(unitSamples, most)), std::memory_order_relaxed);
            timeFits_.store(fits, std::memory_order_relaxed);
            updateTimeTypes();
            // The halved time is told to the observers once more.
            if (!fits && layout_.centre >= 0) zpDSP::setParameter(Delay, getParameter(Delay));
            for (int32_t k = 0; k < kTaps; ++k) setParameter(tapRow(k, kTapTime), getParameter(tapRow(k, kTapTime)));
            break;
        }
        case Feedback:
            // Full Feedback gives 0.99, keeping the loop gain below one.
            feedbackTarget_.store(0.99f * v, std::memory_order_relaxed);
            break;
        case From: {
            const int32_t tap = choice(v, 4);
            requestedFrom_.store(static_cast<int32_t>(stored(tapRow(tap, kTapTime)) * unit_.load(std::memory_order_relaxed)),
                                 std::memory_order_relaxed);
            break;
        }
        case To: {
            // Index 0 (Input) injects at offset 0, the sample just written; index n uses tap n's
            // offset.
            const int32_t tap = choice(v, 5);
            requestedTo_.store(
                tap == 0 ? 0
                         : static_cast<int32_t>(stored(tapRow(tap - 1, kTapTime)) * unit_.load(std::memory_order_relaxed)),
                std::memory_order_relaxed);
            break;
        }
        case LowCut:
            // Low Cut spans 20 Hz (v = 0) to 1 kHz (v = 1).
            lowCut_.store(onePoleBelowNyquist(20.0f * std::pow(50.0f, v), sampleRate), std::memory_order_relaxed);
            break;
        case HighCut:
            // High Cut spans 1 kHz to 20 kHz; above 0.99 the coefficient is 1, where the one-pole
            // follows its input exactly and cuts nothing.
            highCut_.store(v > 0.99f ? 1.0f : onePoleBelowNyquist(1000.0f * std::pow(20.0f, v), sampleRate),
                           std::memory_order_relaxed);
            break;
        default:
            // Never matches when the layout has no centre row (-1); pans are re-applied because
            // updateTap folds the centre share into the gains.
            if (index == layout_.centre) {
                centre_.store(v, std::memory_order_relaxed);
                for (int32_t k = 0; k < kTaps; ++k) setParameter(tapRow(k, kTapPan), getParameter(tapRow(k, kTapPan)));
            } else if (index == layout_.mix) {
                // Mix 0.25 gives dry 0.9375 and wet (0.5 − 0.0625) × 0.6675 ≈ 0.292; Mix 1 gives
                // dry 0 and wet 0.6675. Tap gains include wet, hence the loop below.
                dryTarget_.store(1.0f - v * v, std::memory_order_relaxed);
                wet_.store((2.0f * v - v * v) * 0.6675f, std::memory_order_relaxed);
                for (int32_t k = 0; k < kTaps; ++k)
                    setParameter(tapRow(k, kTapLevel), getParameter(tapRow(k, kTapLevel)));
            } else if (index >= layout_.firstTap && index < layout_.firstTap + kTaps * layout_.tapStride) {
                // With first tap 8 and stride 4, row 13 is tap (13 − 8) / 4 = 1, field 1, its
                // time.
                const int32_t tap = (index - layout_.firstTap) / layout_.tapStride;
                if ((index - layout_.firstTap) % layout_.tapStride == kTapTime) {
                    // The route follows the tap times.
                    setParameter(From, getParameter(From));
                    setParameter(To, getParameter(To));
                }
                updateTap(tap);
            }
            break;
    }
    // Marks a change pending, so the first block after the tail runs out commits it at once.
    resetDone_.store(false, std::memory_order_relaxed);
}

template <int N>
void MultiTapEngine<N>::updateTap(int32_t tap) {
    const bool on = unit(getParameter(tapRow(tap, kTapOn))) >= 0.5f;
    const float t = stored(tapRow(tap, kTapTime));
    const float level = stored(tapRow(tap, kTapLevel));
    // Pans a little past the ends stay as stored (a preset holds 1.1).
    float p = getParameter(tapRow(tap, kTapPan));
    // NaN or infinite pans fall back to centre.
    p = std::isfinite(p) ? std::clamp(p, -0.1f, 1.1f) : 0.5f;
    // Level is squared and scaled by wet; an off tap keeps its offset with zero gains.
    const float g = on ? level * level * wet_.load(std::memory_order_relaxed) : 0.0f;
    // At p = 0.5, c ≈ 0.2071 and each side gets 0.7071 g (equal power); at p = 0 left is g and
    // right 0; at p = 1.1, c ≈ −0.091, so left ≈ −0.19 g and right ≈ 1.01 g.
    const float c = 0.82843f * (p - p * p);
    const float left = g * (1.0f - p + c);
    const float right = g * (p + c);
    float gains[N];
    if constexpr (N == 2) {
        gains[0] = left;
        gains[1] = right;
    } else {
        const float rear = stored(tapRow(tap, kTapRear));
        // Center Output moves the tap's share of the phantom centre (all of
        // it for a centred tap, none for a tap at either side) from the front
        // pair to the centre channel.
        const float share = centre_.load(std::memory_order_relaxed) * std::max(0.0f, 1.0f - std::fabs(2.0f * p - 1.0f));
        const float front = 1.0f - rear;
        gains[0] = left * front * (1.0f - share);
        gains[1] = right * front * (1.0f - share);
        gains[2] = left * rear;
        gains[3] = right * rear;
        gains[4] = g * front * share;
    }
    // Offset is the time fraction times the unit: 0.25 × 48000 = 12000 samples.
    taps_[tap].request(static_cast<int32_t>(t * unit_.load(std::memory_order_relaxed)), gains);
}

template <int N>
void MultiTapEngine<N>::transportChanged(uint32_t, double) {
    // A tempo change alters the synced unit only, so the Delay row is re-applied just then.
    if (sync_.load(std::memory_order_relaxed)) setParameter(Delay, getParameter(Delay));
}

template <int N>
const void* MultiTapEngine<N>::getData(int32_t id, int32_t* size) {
    // size may be null; the byte count then goes to a local.
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id == layout_.preset) {
        const int32_t values = kTaps * layout_.tapStride;
        n = values * static_cast<int32_t>(sizeof(float));
        // Returns one block of kTaps × stride floats (20, or 80 bytes, for the stereo delay),
        // chosen by the Preset row.
        return layout_.presets + values * choice(getParameter(layout_.preset), layout_.presetCount - 1);
    }
    // Yes when the route reads from a longer offset than it injects at, so feedback runs back to
    // an earlier tap or the input.
    if (id == layout_.preset + 2 &&
        requestedFrom_.load(std::memory_order_relaxed) > requestedTo_.load(std::memory_order_relaxed)) {
        n = 4;
        return &kMultiTapYes;
    }
    // Yes while the synced time fits unhalved; unsynced times always fit.
    if (id == layout_.preset + 3 && timeFits_.load(std::memory_order_relaxed)) {
        n = 4;
        return &kMultiTapYes;
    }
    return DelayEffect::getData(id, size);
}

template <int N>
bool MultiTapEngine<N>::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    // Room for the longest 4 s offset plus one block.
    length_ = preparedBlockSize_ + static_cast<int32_t>(4.0f * sampleRate);
    inputLine_.resize(length_, 0);
    feedbackLine_.resize(length_, 0);
    write_ = 0;
    setTailLength(length_);
    inHigh_ = inLow_ = fbHigh_ = fbLow_ = 0.0f;
    replayParameters(publicCount_);
    // Takes the recomputed targets at once and starts the input ramp from 0, so the line fades in.
    commit(0.0f);
    return true;
}

// Ends any route fade with the requested route; ramp is 0 after prepare and 1 on a silent reset.
template <int N>
void MultiTapEngine<N>::commit(float ramp) {
    currentFrom_ = targetFrom_ = requestedFrom_.load(std::memory_order_relaxed);
    currentTo_ = targetTo_ = requestedTo_.load(std::memory_order_relaxed);
    feedback_ = feedbackTarget_.load(std::memory_order_relaxed);
    dry_ = dryTarget_.load(std::memory_order_relaxed);
    lowCutNow_ = lowCut_.load(std::memory_order_relaxed);
    highCutNow_ = highCut_.load(std::memory_order_relaxed);
    routePosition_ = 0.0f;
    ramp_ = ramp;
    for (CrossfadeTap<N>& tap : taps_) tap.commit(smoothingStep);
}

template <int N>
int32_t MultiTapEngine<N>::process(const ProcessBlockArgs& args) {
    if (passUnprepared(args, N) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    // Flags may be absent; a local word lets the code below write them unconditionally.
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    // Live input refills the countdown; silent input keeps processing until it runs out, then the
    // block is flagged silent and outputs are left untouched.
    if (!inputSilent) {
        tailCountdown = tailLength;
    } else if (tailCountdown > 0) {
        tailCountdown -= args.numFrames;
    } else {
        *flags |= BlockFlags::OutputSilent;
        // The first silent block takes every pending change at once.
        if (!resetDone_.exchange(true, std::memory_order_acq_rel)) commit(1.0f);
        return 0;
    }
    // For N == 5 the five-channel route runs only when these bits are set in the incoming flags;
    // otherwise inputs and dry path are stereo.
    const bool multichannel = N == 5 && (*flags & 0x300000u) != 0;

    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        const Channels io = channels(args, offset, N);
        if constexpr (N == 5) {
            // With a stereo flag word the dry path writes outputs 0 and 1
            // only; the taps add into the others, which start from silence.
            if (!multichannel)
                for (int c = 2; c < 5; ++c) std::fill(io.out[c], io.out[c] + frames, 0.0f);
        }
        const float dryStep = multiTapStep(dryTarget_.load(std::memory_order_relaxed), dry_, smoothingStep);
        const float rampStep = multiTapStep(1.0f, ramp_, smoothingStep);
        const float feedbackStep =
            multiTapStep(feedbackTarget_.load(std::memory_order_relaxed), feedback_, smoothingStep);
        const int32_t w = write_;
        // Steady means no fade in progress and the requested From and To already in use.
        const bool steady = routePosition_ == 0.0f &&
                            requestedFrom_.load(std::memory_order_relaxed) == currentFrom_ &&
                            requestedTo_.load(std::memory_order_relaxed) == currentTo_;
        float routeStep = 0.0f;
        if (!steady) {
            // Targets are latched only as a fade starts; a request arriving mid-fade waits and
            // gets its own fade afterwards.
            if (routePosition_ == 0.0f) {
                targetFrom_ = requestedFrom_.load(std::memory_order_relaxed);
                targetTo_ = requestedTo_.load(std::memory_order_relaxed);
            }
            routeStep = smoothingStep;
            // Lands the fade on 1 at this piece's end: position 0.9, step 0.001 and 256 frames
            // would overshoot, so the step becomes 0.1 / 256.
            if (routeStep * static_cast<float>(frames) + routePosition_ > 1.0f)
                routeStep = (1.0f - routePosition_) / static_cast<float>(frames);
        }
        float lowCutStep = 0.0f, highCutStep = 0.0f;
        if (layout_.cutsGlide) {
            lowCutStep = multiTapStep(lowCut_.load(std::memory_order_relaxed), lowCutNow_, smoothingStep);
            highCutStep = multiTapStep(highCut_.load(std::memory_order_relaxed), highCutNow_, smoothingStep);
        } else {
            lowCutNow_ = lowCut_.load(std::memory_order_relaxed);
            highCutNow_ = highCut_.load(std::memory_order_relaxed);
        }
        // The To in use during this piece, taken before the fade may finish below.
        const int32_t pieceTo = currentTo_;
        if (multichannel) {
            steady ? route<5, false>(io, frames, dryStep, rampStep, feedbackStep, 0.0f, lowCutStep, highCutStep)
                   : route<5, true>(io, frames, dryStep, rampStep, feedbackStep, routeStep, lowCutStep, highCutStep);
        } else {
            steady ? route<2, false>(io, frames, dryStep, rampStep, feedbackStep, 0.0f, lowCutStep, highCutStep)
                   : route<2, true>(io, frames, dryStep, rampStep, feedbackStep, routeStep, lowCutStep, highCutStep);
        }
        // The margin absorbs rounding in the summed steps.
        if (!steady && routePosition_ > 0.99f) {
            currentFrom_ = targetFrom_;
            currentTo_ = targetTo_;
            routePosition_ = 0.0f;
        }
        // The taps read the line their delay has beside the To position the
        // route used over this piece (optionally), or the To it has reached.
        const int32_t to = layout_.tapsFollowRoute ? pieceTo : currentTo_;
        for (CrossfadeTap<N>& tap : taps_) {
            // Taps beyond the To offset read the feedback line, which carries the loop's additions
            // from the To age on; the rest read the input line. All read from w, the piece's
            // start, matching what route just wrote.
            const float* line = tap.current > to ? feedbackLine_.data : inputLine_.data;
            tap.process(line, length_, w, frames, io.out);
        }
    });

    *flags &= ~BlockFlags::OutputSilent;
    // Lets the first silent block after this one commit again, even without a parameter change.
    resetDone_.store(false, std::memory_order_relaxed);
    if constexpr (N == 5) *flags |= 0x300000u;
    // With silent input, any output sample above kOutputTailLevel restarts the countdown, so
    // audible echoes keep the module running.
    if (inputSilent) {
        for (int32_t c = 0; c < N; ++c) {
            const float* out = blockChannel(args.outputs, c);
            if (!out) continue;
            for (int32_t i = args.offset; i < args.offset + args.numFrames; ++i) {
                if (std::fabs(out[i]) > kOutputTailLevel) {
                    tailCountdown = tailLength;
                    return 0;
                }
            }
        }
    }
    return 0;
}

// C: the channels of the dry path and the input sum (2, or 5 with a
// multichannel flag word); Fade: the feedback route crossfades.
template <int N>
template <int C, bool Fade>
void MultiTapEngine<N>::route(const Channels& io, int32_t frames, float dryStep, float rampStep, float feedbackStep,
                              float routeStep, float lowCutStep, float highCutStep) {
    float* in = inputLine_.data;
    float* fb = feedbackLine_.data;
    const int32_t length = length_;
    int32_t w = write_;
    int32_t fromRead = multiTapWrap(w + currentFrom_, length);
    int32_t toPosition = multiTapWrap(w + currentTo_, length);
    int32_t newFrom = 0, newTo = 0;
    if constexpr (Fade) {
        newFrom = multiTapWrap(w + targetFrom_, length);
        newTo = multiTapWrap(w + targetTo_, length);
    }
    float highCut = highCutNow_, lowCut = lowCutNow_;
    float dry = dry_, ramp = ramp_, feedback = feedback_;
    float hIn = inHigh_, lIn = inLow_, hFb = fbHigh_, lFb = fbLow_;
    float position = routePosition_;
    const bool letGo = layout_.routeLetsGo;

    for (int32_t i = 0; i < frames; ++i) {
        dry += dryStep;
        highCut += highCutStep;
        lowCut += lowCutStep;
        float x[C];
        // The channel sum feeds the lines, so echoes are mono until the taps pan them.
        float s = kMultiTapBias;
        for (int c = 0; c < C; ++c) {
            x[c] = io.in[c][i];
            s += x[c];
        }
        // Overwrites the outputs with dry signal; taps add to them afterwards.
        for (int c = 0; c < C; ++c) io.out[c][i] = dry * x[c];
        ramp += rampStep;
        // hIn is a one-pole low pass (High Cut); v, hIn minus its slower follower lIn, is a
        // one-pole high pass (Low Cut).
        hIn += (s - hIn) * highCut;
        const float v = hIn - lIn;
        lIn += v * lowCut;
        // Both lines get the same ramped input; only the feedback line receives the loop's
        // additions.
        in[w] = ramp * v;
        fb[w] = ramp * v;
        w = multiTapDown(w, length);
        if constexpr (Fade) {
            if (letGo) {
                // The old route to the middle of the fade, its feedback
                // falling to 0; there the route moves and the feedback
                // starts again from 0, gliding to its target from the next
                // piece on.
                const bool before = position < 0.5f;
                position += routeStep;
                // Past the midpoint, feedback restarts from 0 and the next piece's multiTapStep
                // glides it to the target.
                if (before && position >= 0.5f) {
                    feedback = 0.0f;
                    feedbackStep = 0.0f;
                }
                const bool moved = position >= 0.5f;
                const float r = (moved ? fb[newFrom] : fb[fromRead]) + kMultiTapBias;
                hFb += (r - hFb) * highCut;
                lFb += (hFb - lFb) * lowCut;
                feedback += feedbackStep;
                const float g = (hFb - lFb) * feedback;
                if (moved)
                    fb[newTo] += g;
                else
                    fb[toPosition] += g * (1.0f - 2.0f * position);
                newFrom = multiTapDown(newFrom, length);
                newTo = multiTapDown(newTo, length);
                fromRead = multiTapDown(fromRead, length);
                toPosition = multiTapDown(toPosition, length);
                // Skips the shared index steps at the loop's end, so this branch steps all four
                // indices itself.
                continue;
            }
            position += routeStep;
            const float a = fb[fromRead];
            // Blend mode: reads and writes crossfade linearly, so both loops carry part of the
            // signal during the fade.
            const float r = a + (fb[newFrom] - a) * position + kMultiTapBias;
            hFb += (r - hFb) * highCut;
            lFb += (hFb - lFb) * lowCut;
            feedback += feedbackStep;
            const float g = (hFb - lFb) * feedback;
            fb[toPosition] += g * (1.0f - position);
            fb[newTo] += g * position;
            newFrom = multiTapDown(newFrom, length);
            newTo = multiTapDown(newTo, length);
        } else {
            const float r = fb[fromRead] + kMultiTapBias;
            hFb += (r - hFb) * highCut;
            lFb += (hFb - lFb) * lowCut;
            fb[toPosition] += (hFb - lFb) * feedback;
            feedback += feedbackStep;
        }
        fromRead = multiTapDown(fromRead, length);
        toPosition = multiTapDown(toPosition, length);
    }
    // States and glide values are saved so the next piece continues from them.
    write_ = w;
    dry_ = dry;
    ramp_ = ramp;
    feedback_ = feedback;
    inHigh_ = hIn;
    inLow_ = lIn;
    fbHigh_ = hFb;
    fbLow_ = lFb;
    highCutNow_ = highCut;
    lowCutNow_ = lowCut;
    routePosition_ = position;
}

// Only these two channel counts are compiled.
template class MultiTapEngine<2>;
template class MultiTapEngine<5>;

} // namespace Rux::Vy

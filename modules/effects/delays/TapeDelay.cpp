/*
 * Emulates a tape echo: a single tape loop of four seconds, at a tape rate of at most 65000 cells
 * a second, takes the summed input plus feedback, and four heads read it at set distances ahead of
 * the record cell, each with its own level, pan and feedback. setParameter turns rows into atomic
 * targets on the control side, and process splits each block into pieces for run, which glides its
 * audio-side copies toward those targets sample by sample. Recording writes one cell each time the
 * moving tape passes a cell boundary, so speed, wow and flutter change pitch as well as delay.
 * prepare must run before process: it rebinds the rate, clears the tape and snaps every glided
 * value.
 */
#include "modules/effects/delays/TapeDelay.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "modules/effects/blocks/ParallelAllpassBlock.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/delays/DelayLineHelpers.h"
#include "modules/effects/kernels/FilterCoefficients.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Quarter-note lengths of the 17 synced Time entries in kTapeDelayNotes order, e.g. 8T is 1/3 and
// 16D is 0.375 of a quarter.
const float TapeDelay::kQuarterNotes[17] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f,
                                            1.0f,  4.0f / 3.0f, 1.5f,   2.0f, 8.0f / 3.0f, 3.0f,
                                            4.0f,  5.0f,        6.0f,   7.0f, 8.0f};

namespace {

const zpParameterTypeSquared kTapeDelayTimeMs("%.0f", "ms", 1.0f, 4000.0f);
const zpParameterTypeString kTapeDelayNotes("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4");
const zpParameterTypeFloat kTapeDelaySpeed("%.1f", "ips", 0.0f, 15.0f);
const zpParameterTypeExp kTapeDelayLowCut(nullptr, "Hz", 20.0f, 2000.0f);
const zpParameterTypeExp kTapeDelayHighCut(nullptr, "Hz", 1000.0f, 16000.0f);
const zpParameterTypeExp kTapeDelayFlutterRate(nullptr, "Hz", 10.0f, 1000.0f);
// Its 1.8 and 144.8 are the two slopes of the WowRate law in setParameter: 0.1 Hz at 0, 1 Hz at
// the middle, 20 Hz at 1.
const zpParameterTypeLfoRate kTapeDelayWowRate("%.2f", "Hz", 0.1f, 20.0f, 1.8f, 144.8f);
const zpParameterTypeString kTapeDelayPresetList("Single|Swing|Panning|Chaos|Tape Echo");

// Five consecutive rows per head from first: on, delay, mix, pan, feedback. The feedback row is
// bipolar, so 0.5 means none.
#define TAPE_DELAY_HEAD(n, first, onValue, delayValue, feedbackValue)                                                              \
    {first, "On" #n, 0, onValue, "Tap " #n, &zpTypes::Effects::onOff, "", 0, nullptr},                                   \
    {first + 1, "Del" #n, 0, delayValue, "Tap " #n " Delay", &zpTypes::Effects::percent, "", 0, nullptr},                \
    {first + 2, "Mix" #n, 0, 1.0f, "Tap " #n " Mix", &zpTypes::Effects::levelTo0dB, "", 0, nullptr},                \
    {first + 3, "Pan" #n, 0, 0.5f, "Tap " #n " Pan", &zpTypes::Effects::pan, "", 0, nullptr},                       \
    {first + 4, "Fbk" #n, 0, feedbackValue, "Tap " #n " Feedback", &zpTypes::Effects::biPercent, "", 0, nullptr}

// Only head 4 is on by default, at full delay and full positive feedback, the same values as the
// Single preset; Time 0.25 in free mode is 3.999·0.0625 + 0.001, about 0.251 s.
const ParameterInfo kTapeDelayTable[TapeDelay::kNumParameters] = {
    {0, "Sync", 0, 0.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "Time", 0, 0.25f, "Delay", &kTapeDelayTimeMs, "", 0, nullptr},
    {2, "Speed", 0, 1.0f, "Tape Speed", &kTapeDelaySpeed, "", 0, nullptr},
    {3, "Input", 0, 0.5f, "Tape Input", &zpTypes::Effects::levelTo12dB, "", 0, nullptr},
    {4, "Output", 0, 0.5f, "Tape Output", &zpTypes::Effects::levelTo12dB, "", 0, nullptr},
    {5, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::percent, "", 0, nullptr},
    {6, "Highpass", 0, 0.5f, "Low Cut", &kTapeDelayLowCut, "", 0, nullptr},
    {7, "Lowpass", 0, 0.75f, "High Cut", &kTapeDelayHighCut, "", 0, nullptr},
    {8, "FlutRate", 0, 0.5f, "Flutter Rate", &kTapeDelayFlutterRate, "", 0, nullptr},
    {9, "Flutter", 0, 0.5f, "Flutter Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {10, "WowRate", 0, 0.5f, "Wow Rate", &kTapeDelayWowRate, "", 0, nullptr},
    {11, "Wow", 0, 0.0f, "Wow Depth", &zpTypes::Effects::percent, "", 0, nullptr},
    {12, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    TAPE_DELAY_HEAD(1, 13, 0.0f, 0.25f, 0.5f),
    TAPE_DELAY_HEAD(2, 18, 0.0f, 0.5f, 0.5f),
    TAPE_DELAY_HEAD(3, 23, 0.0f, 0.75f, 0.5f),
    TAPE_DELAY_HEAD(4, 28, 1.0f, 1.0f, 1.0f),
    {33, "Preset", 0, 0.0f, "Preset", &kTapeDelayPresetList, "", 0, nullptr},
};

#undef TAPE_DELAY_HEAD

// Rows 13 to 32 of each preset (per head: on, delay, mix, pan, feedback).
const float kTapeDelayPresets[5 * 20] = {
    // "Single"
    0.0f, 0.25f, 1.0f, 0.5f, 0.5f,  0.0f, 0.5f, 1.0f, 0.5f, 0.5f,  0.0f, 0.75f, 1.0f, 0.5f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f, 1.0f,
    // "Swing"
    0.0f, 0.25f, 1.0f, 0.5f, 0.5f,  1.0f, 0.67f, 1.0f, 0.5f, 0.5f,  0.0f, 0.75f, 1.0f, 0.5f, 0.5f,  1.0f, 1.0f, 1.0f, 0.5f, 1.0f,
    // "Panning"
    1.0f, 0.25f, 1.0f, 0.0f, 0.5f,  1.0f, 0.5f, 1.0f, 0.3f, 0.5f,  1.0f, 0.75f, 1.0f, 0.7f, 0.5f,  1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    // "Chaos"
    1.0f, 0.37f, 1.0f, 0.9f, 1.0f,  1.0f, 0.41f, 1.0f, 0.3f, 1.0f,  1.0f, 0.79f, 1.0f, 0.7f, 1.0f,  1.0f, 1.0f, 1.0f, 0.1f, 1.0f,
    // "Tape Echo"
    1.0f, 0.362f, 1.0f, 0.5f, 0.6f,  1.0f, 0.69f, 1.0f, 0.5f, 0.6f,  1.0f, 1.0f, 1.0f, 0.5f, 1.0f,  0.0f, 1.0f, 1.0f, 0.1f, 0.5f,
};

} // namespace

// bindRate comes first so tapeRate_ and length_ hold values for the host rate from the start.
TapeDelay::TapeDelay(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : DelayEffect(parent, streamInfo) {
    bindRate();
    for (ParallelAllpassFilter& band : bands_) band.init();
    bindParameterTable(kTapeDelayTable, kNumPublic, kNumParameters);
}

void TapeDelay::bindRate() {
    // The tape holds at most 65000 cells a second, whatever the host rate.
    tapeRate_ = sampleRate;
    while (tapeRate_ > 65000.0f) tapeRate_ *= 0.5f;
    // E.g. a 96000 Hz host halves once to a 48000 tape rate, giving 192000 cells.
    length_ = static_cast<int32_t>(4.0f * tapeRate_);
}

void TapeDelay::setParameter(int32_t index, float x) {
    if (index < 0 || index >= kNumParameters) return;
    zpDSP::setParameter(index, x);
    const float v = unit(x);
    // Head rows: index 24 gives head (24 − 13) / 5 = 2 and field 11 % 5 = 1, its delay row.
    if (index >= FirstHead && index < Preset) {
        const int32_t head = (index - FirstHead) / 5;
        switch ((index - FirstHead) % 5) {
            case HeadDelay:
                // Distance in cells ahead of the record cell, 1 + v·span_, so the row spans 1 to d
                // − 2 cells and the read never touches the cell being recorded.
                heads_[head].distanceTarget.store(v * span_.load(std::memory_order_relaxed) + 1.0f,
                                                  std::memory_order_relaxed);
                break;
            case HeadFeedback:
                updateFeedbacks();
                break;
            default:
                // On, mix and pan all feed the one level target.
                updateHeadLevel(head);
                break;
        }
        return;
    }
    switch (index) {
        case Sync: {
            const bool sync = v >= 0.5f;
            sync_.store(sync, std::memory_order_relaxed);
            // The Time row changes type, then is set again from its stored value so the delay is
            // recomputed under the new law.
            setRowType(Time, sync ? static_cast<const zpParameterType*>(&kTapeDelayNotes) : &kTapeDelayTimeMs);
            setParameter(Time, getParameter(Time));
            break;
        }
        case Time:
            updateDelay();
            // Head distances scale with span_, so every head's delay row is reapplied once span_
            // has changed.
            for (int32_t h = 0; h < kHeads; ++h) setParameter(headRow(h, HeadDelay), getParameter(headRow(h, HeadDelay)));
            break;
        case Speed:
            // Cells the tape moves per sample before wow and flutter: 1 at full speed when tape
            // and host rates match, 0.5 at 96 kHz where the tape rate is halved; 0 stops the tape.
            speedTarget_.store(v * tapeRate_ / sampleRate, std::memory_order_relaxed);
            break;
        case Input:
            // 4v² gives unity gain at the middle and 4 at the top.
            inputGainTarget_.store(4.0f * v * v, std::memory_order_relaxed);
            break;
        case Output:
        case Mix:
            updateMix();
            break;
        case Feedback:
            updateFeedbacks();
            break;
        case Highpass: {
            // 20·100^v Hz is 20 Hz at 0, 200 Hz at the middle, 2000 Hz at 1; run subtracts this
            // one-pole's low pass to leave the highs.
            lowCut_.store(onePoleBelowNyquist(20.0f * std::pow(100.0f, v), sampleRate), std::memory_order_relaxed);
            break;
        }
        case Lowpass:
            // A relative cutoff of 0.7·e^(2.77(v − 1)): 0.7 at 1 and about 0.044 at 0, a ratio of
            // e^2.77 ≈ 16 like the 1000 to 16000 Hz range; run multiplies it by the tape speed.
            highCut_.store(0.7f * std::exp(2.77f * (v - 1.0f)), std::memory_order_relaxed);
            break;
        // 2f/sampleRate for f = 10·e^(4.60517v), 10 Hz to 1000 Hz since e^4.60517 ≈ 100; 1000 Hz
        // at 48 kHz gives about 0.042. The fallthrough lets the depth, which depends on the rate,
        // follow.
        case FlutRate:
            // At most 1: a one-pole step beyond it would overshoot (only at
            // rates far below the audio rates).
            flutterCoefficient_.store(std::min(2.0f * 10.0f * std::exp(4.60517f * v) / sampleRate, 1.0f),
                                      std::memory_order_relaxed);
            [[fallthrough]];
        case Flutter: {
            const float rate = 1.0f - stored(FlutRate);
            // The factor 0.15 + 0.35(1 − rate)² is 0.5 at the slowest stored rate and 0.15 at the
            // fastest.
            flutterDepth_.store(stored(Flutter) * (0.15f + 0.35f * rate * rate), std::memory_order_relaxed);
            break;
        }
        case WowRate: {
            const float u = v - 0.5f;
            // Both branches meet at 1 Hz in the middle: v = 0 gives 1 − 0.9 = 0.1 Hz, v = 1 gives
            // 1 + 0.9 + 144.8·0.125 = 20 Hz.
            const float hz = u < 0.0f ? 1.0f + 1.8f * u : 1.0f + 1.8f * u + 144.8f * u * u * u;
            // Per-sample step of the wow phase, which run keeps between −1 and 1.
            wowIncrement_.store(hz / sampleRate, std::memory_order_relaxed);
            break;
        }
        case Wow:
            wowDepth_.store(0.15f * v * v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

void TapeDelay::updateDelay() {
    const float v = stored(Time);
    double d;
    if (sync_.load(std::memory_order_relaxed)) {
        // Synced: quarter notes times host samples per quarter, converted to tape cells by
        // tapeRate_/sampleRate.
        d = static_cast<double>(kQuarterNotes[choice(v, 16)]) * samplesPerQuarter() *
            static_cast<double>(tapeRate_ / sampleRate);
        // Below the tape length.
        d = halveUntilFits(d, std::nextafter(static_cast<double>(length_), 0.0));
    } else {
        // Free: 3.999v² + 0.001 seconds, 1 ms at 0 to 4 s at 1, in cells.
        d = static_cast<double>((3.999f * v * v + 0.001f) * tapeRate_);
    }
    delayCells_.store(static_cast<float>(d), std::memory_order_relaxed);
    // span_ keeps three cells back so head distances stay at or below d − 2; delays under three
    // cells give span_ 0 and every head distance 1.
    span_.store(std::max(static_cast<float>(d) - 3.0f, 0.0f), std::memory_order_relaxed);
}

void TapeDelay::updateMix() {
    const float out = stored(Output);
    const float m = stored(Mix);
    // Below the middle the wet gain rises as 8 Out^2 M^2, which meets the
    // 2 Out^2 of the upper half at 0.5 (no step while Mix moves through it).
    if (m >= 0.5f) {
        // In the upper half dry falls from 1 to 0 while wet stays 2·Out², e.g. 0.5 at Output 0.5.
        dryTarget_.store(2.0f * (1.0f - m), std::memory_order_relaxed);
        wet_.store(2.0f * out * out, std::memory_order_relaxed);
    } else {
        dryTarget_.store(1.0f, std::memory_order_relaxed);
        wet_.store(8.0f * out * out * m * m, std::memory_order_relaxed);
    }
    // Head levels carry wet_, so each is refreshed.
    for (int32_t h = 0; h < kHeads; ++h) updateHeadLevel(h);
}

void TapeDelay::updateFeedbacks() {
    float b[kHeads];
    float sum = 0.0f;
    for (int32_t h = 0; h < kHeads; ++h) {
        b[h] = 2.0f * stored(headRow(h, HeadFeedback)) - 1.0f;
        sum += std::fabs(b[h]);
    }
    // Rows give b in −1..1; above Σ|b| = 1 the 0.7·Feedback gain is shared as 0.7/Σ|b|, so
    // Σ|feedback| never passes 0.7·Feedback. Chaos, four b of 1, gives each head 0.175·Feedback.
    const float g = stored(Feedback) * (sum > 1.0f ? 0.7f / sum : 0.7f);
    for (int32_t h = 0; h < kHeads; ++h) heads_[h].feedbackTarget.store(g * b[h], std::memory_order_relaxed);
}

void TapeDelay::updateHeadLevel(int32_t head) {
    const float m = stored(headRow(head, HeadOn)) >= 0.5f ? stored(headRow(head, HeadMix)) : 0.0f;
    const float p = stored(headRow(head, HeadPan));
    // With run's linear pan this keeps the power of the two sides equal: centre 1.0 splits 0.5² +
    // 0.5² = 0.5, hard left 0.7071² = 0.5. Level also grows as mix squared times wet_.
    heads_[head].levelTarget.store((0.7071f + 1.1716f * (p - p * p)) * m * m * wet_.load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
    heads_[head].panTarget.store(p, std::memory_order_relaxed);
}

void TapeDelay::transportChanged(uint32_t flags, double) {
    // Only the 0x20 flag acts: the delay is recomputed and head distances rewritten from the new
    // span_.
    if (!(flags & 0x20u)) return;
    updateDelay();
    for (int32_t h = 0; h < kHeads; ++h)
        heads_[h].distanceTarget.store(stored(headRow(h, HeadDelay)) * span_.load(std::memory_order_relaxed) + 1.0f,
                                       std::memory_order_relaxed);
}

bool TapeDelay::setData(int32_t id, const void* data, int32_t size) {
    if (id == rux::fourCC("Vyzz")) {
        // Caps each head's feedback target at 0.25 and reports the id handled; the next
        // updateFeedbacks overwrites the cap.
        for (Head& head : heads_)
            head.feedbackTarget.store(std::min(head.feedbackTarget.load(std::memory_order_relaxed), 0.25f),
                                      std::memory_order_relaxed);
        return true;
    }
    return DelayEffect::setData(id, data, size);
}

const void* TapeDelay::getData(int32_t id, int32_t* size) {
    if (id == kPresetDataId) {
        if (size) *size = 20 * static_cast<int32_t>(sizeof(float));
        // Points into the static preset table: 20 floats, 80 bytes, for rows 13 to 32.
        return kTapeDelayPresets + 20 * choice(getParameter(Preset), 4);
    }
    return DelayEffect::getData(id, size);
}

// Jumps every glided value to its target and the cutoff glide to its end, so the next run starts
// without a ramp.
void TapeDelay::snapSmoothed() {
    speed_ = speedTarget_.load(std::memory_order_relaxed);
    inputGain_ = inputGainTarget_.load(std::memory_order_relaxed);
    dry_ = dryTarget_.load(std::memory_order_relaxed);
    for (Head& head : heads_) {
        head.distance = head.distanceTarget.load(std::memory_order_relaxed);
        head.level = head.levelTarget.load(std::memory_order_relaxed);
        head.pan = head.panTarget.load(std::memory_order_relaxed);
        head.feedback = head.feedbackTarget.load(std::memory_order_relaxed);
    }
    cutoffGlide_.snap(highCut_.load(std::memory_order_relaxed) * speed_);
    cutoffGliding_ = false;
    applyCutoff();
}

void TapeDelay::applyCutoff() {
    for (ParallelAllpassFilter& band : bands_) band.setCutoff(cutoffGlide_.value());
}

bool TapeDelay::prepare(zpStreamInfo* streamInfo) {
    DelayEffect::prepare(streamInfo);
    // The host rate may have changed, so tapeRate_, length_ and the tail follow it.
    bindRate();
    setTailLength(length_);
    tape_.resize(length_, 2);
    recordCell_ = 0;
    recordFraction_ = 0.0f;
    history_[0] = history_[1] = history_[2] = 0.0f;
    wowPhase_ = 0.0f;
    lowStates_[0] = lowStates_[1] = lowStates_[2] = 0.0f;
    // 1 is the neutral flutter factor on the tape speed.
    flutter_ = 1.0f;
    for (ParallelAllpassFilter& band : bands_) band.init();
    // Parameters are replayed before setTime and snapSmoothed, so the snap copies targets computed
    // for this rate.
    replayParameters();
    cutoffGlide_.setTime(0.005f, sampleRate);
    snapSmoothed();
    return true;
}

int32_t TapeDelay::process(const ProcessBlockArgs& args) {
    // Returns before touching buffers when not prepared for two channels or when the block is
    // empty.
    if (passUnprepared(args, 2) || args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t localFlags = 0;
    uint32_t* flags = args.flags ? args.flags : &localFlags;
    // Taken before silenceGate is handed the flags.
    const bool inputSilent = (*flags & BlockFlags::InputSilent) != 0;
    if (silenceGate(flags, args.numFrames)) {
        // A gated block snaps to the targets so later glides do not start from old values.
        snapSmoothed();
        return 0;
    }
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { run(channels(args, offset, 2), frames); });
    if (inputSilent) {
        // A stopped tape keeps the module running.
        if (speedTarget_.load(std::memory_order_relaxed) == 0.0f)
            tailCountdown = tailLength;
        else
            scanOutputTail(args.outputs, args.offset, args.numFrames, true);
    }
    return 0;
}

void TapeDelay::run(const Channels& io, int32_t frames) {
    const float step = smoothingStep;
    // Speed and distance glide at 0.3 of the other steps, since changing either bends the pitch of
    // what the heads read.
    const float speedStep = 0.3f * delayline::glideStep(speedTarget_.load(std::memory_order_relaxed), speed_, step);
    const float inputStep = delayline::glideStep(inputGainTarget_.load(std::memory_order_relaxed), inputGain_, step);
    const float dryStep = delayline::glideStep(dryTarget_.load(std::memory_order_relaxed), dry_, step);
    float levelStep[kHeads], distanceStep[kHeads], panStep[kHeads], feedbackStep[kHeads];
    for (int32_t h = 0; h < kHeads; ++h) {
        Head& head = heads_[h];
        levelStep[h] = delayline::glideStep(head.levelTarget.load(std::memory_order_relaxed), head.level, step);
        distanceStep[h] =
            0.3f * delayline::glideStep(head.distanceTarget.load(std::memory_order_relaxed), head.distance, step);
        panStep[h] = delayline::glideStep(head.panTarget.load(std::memory_order_relaxed), head.pan, step);
        feedbackStep[h] = delayline::glideStep(head.feedbackTarget.load(std::memory_order_relaxed), head.feedback, step);
    }
    // The high cut follows the tape speed, gliding there.
    const float cutoff = std::max(highCut_.load(std::memory_order_relaxed) * speed_, 0.0004f);
    // A glide starts only when the target moved; it then advances every LogGlide::kStep frames.
    if (cutoff != cutoffGlide_.value()) cutoffGliding_ = true;
    const float lowCut = lowCut_.load(std::memory_order_relaxed);
    const float flutterDepth = flutterDepth_.load(std::memory_order_relaxed);
    const float flutterCoefficient = flutterCoefficient_.load(std::memory_order_relaxed);
    const float wowDepth = wowDepth_.load(std::memory_order_relaxed);
    const float wowIncrement = wowIncrement_.load(std::memory_order_relaxed);
    float* tape = tape_.data;
    const int32_t length = length_;
    int32_t cell = recordCell_;
    float fraction = recordFraction_;
    float speed = speed_, inputGain = inputGain_, dry = dry_, flutter = flutter_, wow = wowPhase_;
    float lowL = lowStates_[0], lowR = lowStates_[1], lowRecord = lowStates_[2];
    float* history = history_;

    for (int32_t i = 0; i < frames; ++i) {
        if (cutoffGliding_ && i % LogGlide::kStep == 0) {
            // advance reports whether the glide still runs; the last chunk of a piece may be
            // shorter than kStep.
            cutoffGliding_ = cutoffGlide_.advance(cutoff, std::min(LogGlide::kStep, frames - i));
            applyCutoff();
        }
        float sumL = 0.0f, sumR = 0.0f, sumFeedback = 0.0f;
        for (int32_t h = 0; h < kHeads; ++h) {
            Head& head = heads_[h];
            head.level += levelStep[h];
            const float pan = head.pan, feedback = head.feedback;
            // A head is read only while its level is above 0, so a head that is off, or at zero
            // mix or wet, adds neither output nor feedback.
            if (head.level > 0.0f) {
                // Higher cells are older because recording moves downward: at motion 1, distance
                // 1000 is 1000 samples of delay.
                const float position = fraction + head.distance;
                const auto whole = static_cast<int32_t>(position);
                int32_t k = whole + cell;
                if (k >= length) k -= length;
                // k + 1 may equal length; the copies of cells 0 and 1 kept past the end cover it.
                const float t = tape[k] + (position - static_cast<float>(whole)) * (tape[k + 1] - tape[k]);
                sumL += (1.0f - pan) * head.level * t;
                sumR += pan * head.level * t;
                sumFeedback += feedback * t;
            }
            // Distance, pan and feedback glide even for unread heads, so a head switched back on
            // starts at its current targets.
            head.distance += distanceStep[h];
            head.pan += panStep[h];
            head.feedback += feedbackStep[h];
        }
        // bands_[1] and [2] filter the left and right echoes, [3] the feedback and [0] the record
        // signal, all at the glided cutoff.
        const float bandL = processParallelAllpass(bands_[1], sumL);
        const float bandR = processParallelAllpass(bands_[2], sumR);
        // Taking away the one-pole low pass leaves the high-passed echo.
        const float dL = bandL - lowL;
        lowL += dL * lowCut;
        const float dR = bandR - lowR;
        lowR += dR * lowCut;
        const float in0 = io.in[0][i];
        const float in1 = io.in[1][i];
        io.out[0][i] = in0 * dry + dL;
        io.out[1][i] = in1 * dry + dR;

        // The record stage: 2r - 0.6 limited to -2..2, then a soft curve
        // that gives about 0 for a silent input.
        const float r = (in0 + in1) * inputGain + processParallelAllpass(bands_[3], sumFeedback);
        const float c = std::fabs(r + 0.7f) - std::fabs(r - 1.3f);
        // For r in −0.7..1.3, c is 2r − 0.6. At r = 0: c = −0.6, c³ = −0.216, and y = −0.6 +
        // (−0.216)(−0.10145) + 0.57809 ≈ 0.000004.
        const float y = c + c * c * c * (0.002914f * c * c - 0.1025f) + 0.57809f;
        const float band = processParallelAllpass(bands_[0], y);
        const float dRecord = band - lowRecord;
        lowRecord += dRecord * lowCut;
        history[2] = history[1];
        history[1] = history[0];
        // history[0] is this sample's high-passed record value, [1] and [2] the two before.
        history[0] = dRecord;

        wow += wowIncrement;
        // w − w³ is 0 at both −1 and 1, so the wrap makes no jump in the wow term.
        if (wow > 1.0f) wow -= 2.0f;
        const float rho = static_cast<float>(nextRandom()) * 6.1037019e-05f;
        // One-pole step toward 1 + flutterDepth·(rho − 1) at flutterCoefficient per sample.
        flutter += ((1.0f + flutterDepth * (rho - 1.0f)) - flutter) * flutterCoefficient;
        // Cells moved this sample, floored at 0 so the tape never runs backwards.
        const float motion = std::max(0.0f, (wowDepth * (wow - wow * wow * wow) + flutter) * speed);
        fraction -= motion;
        // Runs once per boundary passed, several times when motion exceeds 1; with motion 0
        // fraction cannot go negative, so the division never sees 0.
        while (fraction < 0.0f) {
            // The record signal at the instant the tape passed the cell boundary.
            const float q = fraction * (-1.0f / motion);
            // E.g. motion 0.5 taking fraction from 0.2 to −0.3 gives q = 0.6 and k = 0, so the
            // cell gets h0 + 0.6(h1 − h0); k + 1 never passes 2.
            const int32_t k = std::min(static_cast<int32_t>(q), 1);
            tape[cell] = history[k] + (q - static_cast<float>(k)) * (history[k + 1] - history[k]);
            fraction += 1.0f;
            // Mirrors cells 0 and 1 past the end for the heads' interpolation.
            if (cell < 2) tape[length + cell] = tape[cell];
            // Recording moves downward, wrapping from 0 to length − 1.
            cell = cell > 0 ? cell - 1 : length - 1;
        }
        speed += speedStep;
        inputGain += inputStep;
        dry += dryStep;
    }
    // Written back so the next piece or block continues from here.
    recordCell_ = cell;
    recordFraction_ = fraction;
    speed_ = speed;
    inputGain_ = inputGain;
    dry_ = dry;
    flutter_ = flutter;
    wowPhase_ = wow;
    lowStates_[0] = lowL;
    lowStates_[1] = lowR;
    lowStates_[2] = lowRecord;
}

// Factory that creates a TapeDelay under the given parent node.
zpDSP* createTapeDelay(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<TapeDelay>(parent, streamInfo);
}

} // namespace Rux::Vy

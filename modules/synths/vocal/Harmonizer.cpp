/*
 * Produces pitch-shifted copies of the incoming stereo signal, one per note voice, and passes the
 * dry input through at an adjustable level. process writes each input frame into a stereo ring
 * buffer and mixes the dry signal to the outputs. It also feeds a decimated, filtered mono sum to
 * analyse, which keeps period_ at the latest confident period estimate. Note-start messages in
 * midiEvent start voices at the current write point, and renderVoice crossfades between two read
 * heads, restarting one a whole number of periods behind the write point. prepare sizes ring_ and
 * analysis_ from the sample rate, so it must run before process.
 */
#include "modules/synths/vocal/Harmonizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "engine/VyPatch.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypedB kHarmonizerThru("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const zpParameterTypeString kHarmonizerMode("Relative|Absolute");
const zpParameterTypeFloat kHarmonizerFormant("%+.2f", nullptr, -12.0f, 12.0f);

const ParameterInfo kHarmonizerTable[Harmonizer::kParameters] = {
    {0, "Thru", 0, 0.0f, "Thru", &kHarmonizerThru, "", 0, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &kHarmonizerMode, "", 0, nullptr},
    {2, "Poly", 0, 0.0f, "Polyphonic", &zpTypes::onOff, "", 0, nullptr},
    {3, "Formant", 0, 0.5f, "Formant", &kHarmonizerFormant, "", 0, nullptr},
    {4, "KeyFormant", 0, 1.0f, "Key>Formant", &zpTypes::percent, "", 0, nullptr},
    {5, "Test", 0, 0.0f, "Test", &zpTypes::percent, "", 0, nullptr},
};

// Clamps a value to [0, 1]; negatives and NaN give 0, because a NaN fails the comparison.
float harmonizerUnit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

} // namespace

// Calls prepare at once, so a new module has buffers sized for the stream before its first block.
Harmonizer::Harmonizer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : zpDSP(parent, streamInfo) {
    setPriority(1);
    setParameterTable(kHarmonizerTable, kParameters, kParameters);
    if (VyPatch* patch = owningPatchOf(parent)) attach(&patch->voiceAccounting);
    antiAlias_.init();
    prepare(streamInfo);
}

Harmonizer::~Harmonizer() { freeAllVoices(); }

bool Harmonizer::prepare(zpStreamInfo* streamInfo) {
    // Voices hold ring indices that would be stale after the ring is resized below, so all of them
    // are freed first.
    freeAllVoices();
    zpDSP::prepare(streamInfo);
    int32_t block = 512;
    if (zpStreamInfo* info = getStreamInfo()) {
        const float rate = info->getSampleRate();
        // A missing, zero or non-finite rate keeps the previous sampleRate_; any other rate is
        // clamped to 1 kHz to 1 MHz.
        if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = std::clamp(rate, 1000.0f, 1000000.0f);
        block = info->getBlockSize();
    }
    const float sr = sampleRate_;
    // The ring holds one second of interleaved stereo, e.g. 96000 floats at 48 kHz. Starting the
    // write index at the end makes the first frame land at ringLength_ - 2. The two spare floats
    // hold a copy of frame 0 for interpolation across the wrap.
    ringLength_ = 2 * static_cast<int32_t>(sr);
    ringWrite_ = ringLength_;
    ring_.assign(static_cast<size_t>(ringLength_) + 2, 0.0f);
    decimationCountdown_ = 1;
    analysisCountdown_ = 1;
    // Below 7200 Hz the plain quotient would be 0: the analysis then runs
    // at the full rate.
    decimation_ = std::max(1, static_cast<int32_t>(sr * 0.00013888889f));
    antiAlias_.init();
    // At 48 kHz decimation_ is floor(6.67) = 6, so the filter is given 1/6, matched to keeping
    // every sixth sample.
    antiAlias_.setCutoff(1.0f / static_cast<float>(decimation_));
    // period_ starts at sr / 1800 samples, 26.7 at 48 kHz, until analyse finds a confident
    // estimate.
    period_ = sr * 0.00055555557f;
    // The span is kWindow plus the decimated rate / 95, e.g. 8000 / 95 gives 84 extra samples at
    // 48 kHz. analysis_ is twice that long, so the mirrored half lets the estimator read the span
    // contiguously from analysisWrite_.
    analysisLength_ = kWindow + static_cast<int32_t>(sr / static_cast<float>(decimation_) * 0.010526316f);
    analysisWrite_ = analysisLength_;
    analysis_.assign(2 * static_cast<size_t>(analysisLength_), 0.0f);
    estimator_.setup(kWindow, analysisLength_ - kWindow);
    // Reapplying every parameter recomputes values derived from sampleRate_, such as
    // testIncrement_.
    for (int32_t i = 0; i < kParameters; ++i) setParameter(i, getParameter(i));
    thruSmoothing_ = 32.0f / sr;
    // Capping the per-sample ramp factor at 1/block keeps one block's ramp from passing the
    // target. For example, 2048 frames at 48 kHz give 1.37, so the factor becomes 1/2048.
    if (block > 0 && static_cast<float>(block) * 32.0f / sr > 1.0f) thruSmoothing_ = 1.0f / static_cast<float>(block);
    thruCurrent_ = thruTarget_.load(std::memory_order_relaxed);
    testPhase_ = 0.0f;
    return true;
}

void Harmonizer::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= kParameters) return;
    zpDSP::setParameter(index, normalised);
    // The value the base stored is read back and clamped, so derived values follow it rather than
    // the raw argument.
    const float x = harmonizerUnit(getParameter(index));
    constexpr auto r = std::memory_order_relaxed;
    switch (index) {
        case 0: thruTarget_.store(x * x, r); break;
        // The range -ln 2 to +ln 2 makes exp(shift) run from 0.5 to 2; the default 0.5 gives 0, a
        // ratio of 1.
        case 3: formantShift_.store(x * 1.3862944f - 0.6931472f, r); break;
        case 4: keyFormant_.store(x, r); break;
        // The test tone runs at 4000 * x * x Hz, e.g. x = 0.5 gives 1000 Hz.
        case 5: testIncrement_.store(4000.0f * x * x / sampleRate_, r); break;
        default: break;
    }
}

// Sets the target gain to 0; renderVoice then fades the voice, and process frees it once its gain
// falls to 0.0001.
void Harmonizer::stopVoice(VyVoice* voice, int*) {
    if (!voice || voice->owner != this) return;
    voice->state = 0;  // cut: the voice limits no longer count it
    static_cast<HarmonizerVoice*>(voice)->targetGain = 0.0f;
}

bool Harmonizer::midiEvent(const uint8_t* message, int32_t, bool) {
    if (!message) return false;
    switch (message[0] & 0xF0) {
        // Extended note start: note in byte 1, velocity in byte 2, an int32 note offset at bytes 4
        // to 7 and a float fine offset at bytes 8 to 11, so the message needs at least 12 bytes.
        case 0x10: {
            VyVoice* pooled = allocateVoice(0, nullptr);
            // With no voice available, the message is still reported as handled.
            if (!pooled) return true;
            auto& v = *pooled->as<HarmonizerVoice>();
            int32_t noteOffset = 0;
            float fine = 0.0f;
            std::memcpy(&noteOffset, message + 4, 4);
            std::memcpy(&fine, message + 8, 4);
            if (!std::isfinite(fine)) fine = 0.0f;
            const int32_t note = message[1] & 0x7F;
            v.note = note;
            v.owner = this;
            v.state = 4;
            const float key = static_cast<float>(note + std::clamp(noteOffset, -127, 127) - 60) + std::clamp(fine, -128.0f, 128.0f);
            // Note 60 with no offsets gives a ratio of 0.5; note 72 gives 1.
            v.pitchRatio = 0.5f * std::exp2(key / 12.0f);
            v.crossfade = 0.0f;
            // ringWrite_ equals ringLength_ only after prepare and before the first frame; that
            // case maps to index 0.
            v.headA = v.headB = v.savedStart = ringWrite_ >= ringLength_ ? 0 : ringWrite_;
            v.fractionA = v.fractionB = v.savedFraction = 0.0f;
            v.gain = 0.0f;
            // Velocity 127 gives a target gain of 0.5. Velocity 0 gives 0, so the voice is freed
            // after its first block.
            v.targetGain = static_cast<float>(message[2] & 0x7F) / 254.0f;
            v.smoothing = 500.0f / sampleRate_;
            v.filterLeft = v.filterRight = 0.0f;
            return true;
        }
        case 0x30: {
            VyPatch::TuningEvent event;
            std::memcpy(&event, message, sizeof event);
            const float a = std::isfinite(event.pitchBend) ? std::clamp(event.pitchBend, -1.0f, 1.0f) : 0.0f;
            const float f = std::isfinite(event.tuningOffset) ? std::clamp(event.tuningOffset, -96.0f, 96.0f) : 0.0f;
            const float range = static_cast<float>(a > 0.0f ? event.bendRangeUp : event.bendRangeDown);
            // For example, a bend of 0.5 with bendRangeUp 2 and no offset gives 2^(1/12).
            bendRatio_ = std::exp2((range * a + f) / 12.0f);
            return true;
        }
        // Both 0x80 and 0x90 stop every voice on that note, whatever the velocity.
        case 0x80:
        case 0x90:
            for (VyVoice* p = voiceHead; p; p = p->nextInUser)
                if (p->note == (message[1] & 0x7F)) stopVoice(p, nullptr);
            return true;
        case 0xB0:
            // Controllers 120 and 123 stop all voices.
            if ((message[1] & 0x7F) == 120 || (message[1] & 0x7F) == 123)
                for (VyVoice* p = voiceHead; p; p = p->nextInUser) stopVoice(p, nullptr);
            return true;
        default: return false;
    }
}

// Keeps one of every decimation_ samples and writes it backward into both halves of analysis_. The
// estimator runs only when analysisCountdown_ runs out.
void Harmonizer::analyse(float filtered) {
    if (--decimationCountdown_ > 0) return;
    decimationCountdown_ = decimation_;
    if (--analysisWrite_ < 0) analysisWrite_ = analysisLength_ - 1;
    analysis_[static_cast<size_t>(analysisWrite_)] = filtered;
    analysis_[static_cast<size_t>(analysisWrite_ + analysisLength_)] = filtered;
    if (--analysisCountdown_ > 0) return;
    float confidence = 0.0f;
    const float measured =
        estimator_.estimatePeriod(analysis_.data() + analysisWrite_, analysisLength_ - kWindow - 1, &confidence);
    // An unconfident result leaves period_ unchanged and retries after kMinimumInterval samples. A
    // confident one waits one measured period, e.g. a measurement of 40 with decimation 6 sets
    // period_ to 240.
    analysisCountdown_ = 0;
    if (confidence > 0.1f && measured > 0.0f && std::isfinite(measured)) {
        analysisCountdown_ = static_cast<int32_t>(measured);
        period_ = static_cast<float>(decimation_) * measured;
    }
    analysisCountdown_ = std::max(analysisCountdown_, kMinimumInterval);
}

int32_t Harmonizer::process(const ProcessBlockArgs& args) {
    zpDSP::process(args);
    const int32_t n = args.numFrames;
    if (n <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    uint32_t unused = 0;
    // Without a flags pointer, flag updates go to a local and are dropped.
    uint32_t& flags = args.flags ? *args.flags : unused;
    const float* inL = args.inputs && args.inputs[0] ? args.inputs[0] + args.offset : nullptr;
    const float* inR = args.inputs && args.inputs[1] ? args.inputs[1] + args.offset : nullptr;
    float* outL = args.outputs && args.outputs[0] ? args.outputs[0] + args.offset : nullptr;
    float* outR = args.outputs && args.outputs[1] ? args.outputs[1] + args.offset : nullptr;

    const float testIncrement = testIncrement_.load(std::memory_order_relaxed);
    const bool test = testIncrement > 0.0f;
    // The test tone replaces the input, so the block must not be treated as silent input.
    if (test) flags &= ~BlockFlags::InputSilent;
    const float target = thruTarget_.load(std::memory_order_relaxed);
    float step = 0.0f;
    // The thru gain ramps by a fixed step per sample for this block and snaps once within 0.0001
    // of the target.
    if (std::fabs(target - thruCurrent_) < 0.0001f)
        thruCurrent_ = target;
    else
        step = (target - thruCurrent_) * thruSmoothing_;

    float* ring = ring_.data();
    for (int32_t i = 0; i < n; ++i) {
        float l, r;
        if (test) {
            testPhase_ += testIncrement;
            if (testPhase_ >= 1.0f) testPhase_ -= 1.0f;
            l = r = 0.25f * std::sin(6.2831853f * testPhase_);
        } else {
            l = inL ? inL[i] : 0.0f;
            r = inR ? inR[i] : 0.0f;
        }
        // Frames go to decreasing indices, so a higher index holds an older frame. Before
        // wrapping, frame 0 is copied past the end, so a read at length - 2 finds its older
        // neighbour.
        ringWrite_ -= 2;
        if (ringWrite_ < 0) {
            ring[ringLength_] = ring[0];
            ring[ringLength_ + 1] = ring[1];
            ringWrite_ += ringLength_;
        }
        ring[ringWrite_] = l;
        ring[ringWrite_ + 1] = r;
        if (outL) outL[i] = l * thruCurrent_;
        if (outR) outR[i] = r * thruCurrent_;
        thruCurrent_ += step;
        // The analysis sees a filtered mono mix that weights the right channel by 0.8.
        analyse(static_cast<float>(antiAlias_.tick(static_cast<double>(l + 0.8f * r + 1e-8f))));
    }

    // Voices render only when both outputs exist. A voice whose gain has faded is unlinked through
    // the previous link and returned to the pool.
    if (voiceHead && outL && outR) {
        flags &= ~BlockFlags::OutputSilent;
        VyVoice** link = &voiceHead;
        while (*link) {
            VyVoice* pooled = *link;
            if (renderVoice(*static_cast<HarmonizerVoice*>(pooled), outL, outR, n)) {
                link = &pooled->nextInUser;
                continue;
            }
            *link = pooled->nextInUser;
            pooled->nextInUser = nullptr;
            freeVoice(pooled);
        }
    }
    // The output is marked non-silent when there is input and the thru gain is, or is heading,
    // above 0.
    if (!(flags & BlockFlags::InputSilent) && target + thruCurrent_ > 0.0f) flags &= ~BlockFlags::OutputSilent;
    return 0;
}

// Runs after the input loop has written the whole block, so ringWrite_ is the write point at the
// block's end.
bool Harmonizer::renderVoice(HarmonizerVoice& v, float* left, float* right, int32_t frames) {
    const float* ring = ring_.data();
    const int32_t length = ringLength_;
    const float target = v.state > 1 ? v.targetGain : 0.0f;
    // 0.057762265 is ln 2 / 12, so with keyFormant 1 each note above 60 multiplies the ratio by
    // 2^(1/12). Note 72 with no shift gives 2 and a readStep of 1.
    const float formantRatio =
        std::exp(static_cast<float>(v.note - 60) * keyFormant_.load(std::memory_order_relaxed) * 0.057762265f +
                 formantShift_.load(std::memory_order_relaxed));
    const float readStep = 0.5f * formantRatio;
    const float period = std::max(period_, 1.0f);
    // The crossfade wraps every period / (2 * bendRatio_ * pitchRatio) samples, e.g. every 120
    // samples for note 72 with a period of 240.
    const float grainRate = bendRatio_ * v.pitchRatio * 2.0f / period;
    // Two reads of a head, summed per channel.
    auto readHead = [&](int32_t& p, float& f, float& outL, float& outR) {
        outL = outR = 0.0f;
        for (int32_t k = 0; k < 2; ++k) {
            // Interpolates toward the older frame 2 floats higher; p + 3 stays in range at p =
            // length - 2 because of the guard copy.
            outL += ring[p] + (ring[p + 2] - ring[p]) * f;
            outR += ring[p + 1] + (ring[p + 3] - ring[p + 1]) * f;
            f += readStep;
            while (f > 1.0f) {
                f -= 1.0f;
                p += 2;
                if (p >= length) p -= length;
            }
        }
    };
    for (int32_t i = 0; i < frames; ++i) {
        float aL, aR, bL, bR;
        readHead(v.headA, v.fractionA, aL, aR);
        readHead(v.headB, v.fractionB, bL, bR);
        const float mixedL = aL + (bL - aL) * v.crossfade;
        const float mixedR = aR + (bR - aR) * v.crossfade;
        v.crossfade += grainRate;
        // On each wrap, head A takes head B's position, and B restarts from savedStart moved
        // toward the write point.
        if (v.crossfade >= 1.0f) {
            v.crossfade -= std::floor(v.crossfade);
            v.headA = v.headB;
            v.fractionA = v.fractionB;
            // w is the write index as it stood at frame i, since each later frame moved it 2
            // floats lower.
            int32_t w = ringWrite_ + 2 * (frames - 1 - i);
            if (w >= length) w -= length;
            int32_t d = v.savedStart - w;
            if (d < 0) d += length;
            const float distance = static_cast<float>(d / 2);
            float s = 0.0f;
            // When savedStart is more than one period old, it moves newer by the most whole
            // periods that keep it behind the write point. With period 240 and distance 500, s is
            // 480, leaving a distance of 20.
            if (period < distance) {
                const float whole = std::floor((distance - 1e-6f) / period);
                s = whole * period;
            }
            const float whole = std::floor(s);
            // The fractional part of s is borrowed from savedFraction. For example, s = 480.6 with
            // a fraction of 0 gives a fraction of 0.4 and a move of 481 frames.
            v.savedFraction -= s - whole;
            int32_t move = static_cast<int32_t>(whole);
            if (v.savedFraction < 0.0f) {
                v.savedFraction += 1.0f;
                ++move;
            }
            v.savedStart -= 2 * move;
            while (v.savedStart < 0) v.savedStart += length;
            v.headB = v.savedStart;
            v.fractionB = v.savedFraction;
        }
        v.gain += (target - v.gain) * v.smoothing;
        v.filterLeft += (mixedL + 1e-8f - v.filterLeft) * 1.35f;
        v.filterRight += (mixedR + 1e-8f - v.filterRight) * 1.35f;
        left[i] += v.filterLeft * v.gain;
        right[i] += v.filterRight * v.gain;
    }
    // Released voices (state 0) get a lower priority than playing ones (state 4), and the priority
    // falls further as the gain fades.
    v.priority = static_cast<float>(v.state) + v.basePriority + v.gain;
    // A voice whose gain never rises above 0.0001 is freed after its first block.
    return v.gain > 0.0001f;
}

zpDSP* createHarmonizer(rux::Node* parent, zpStreamInfo* streamInfo) {
    // Builds a Harmonizer under parent through the shared module factory.
    return createModuleUnder<Harmonizer>(parent, streamInfo);
}

} // namespace Rux::Vy

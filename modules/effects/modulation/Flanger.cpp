/*
 * Runs the flanger: setParameter maps controls to SmoothedValue targets and atomics and raises
 * smoothing_. Per block, process keeps the LFO moving through silence, handles the Trigger
 * envelope and pulls a synced LFO toward the song position, then has processPiece run each piece.
 * Both channels share one line, interleaved as left and right pairs and written downward one pair
 * per sample; flangerTap reads a channel with stride 2. Mix, Invert and Feedback all go through
 * updateMix because the wet gain depends on all three. prepare must run before process, which does
 * nothing without line data.
 */
#include "modules/effects/modulation/Flanger.h"

#include <cmath>
#include <numbers>

#include "engine/VyModuleCreate.h"
#include "framework/ruxTypes.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeSquared kFlangerTime("%.2f", "ms", 0.0f, 12.0f);

const ParameterInfo kFlangerTable[] = {
    {0, "Trigger", rux::fourCC("butn"), 0.0f, "Trigger", &zpTypes::Effects::onOff, "", 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {2, "Rate", 0, 0.5f, "Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {3, "Depth", 0, 0.5f, "Depth", &kFlangerTime, "", 0, nullptr},
    {4, "PreDelay", 0, 0.25f, "Delay", &kFlangerTime, "", 0, nullptr},
    {5, "Feedback", 0, 0.5f, "Feedback", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {6, "Invert", 0, 0.0f, "Invert", &zpTypes::Effects::onOff, "", 0, nullptr},
    {7, "LowCut", 0, 0.0f, "Low Cut", &zpTypes::Effects::lowCut, "", 0, nullptr},
    {8, "LfoWave", 0, 0.0f, "LFO Wave", &zpTypes::Effects::percent, "Adjust from triangle to sine wave modulation", 0,
     nullptr},
    {9, "LfoPhase", 0, 0.5f, "Offset", &zpTypes::Effects::phase, "", 0, nullptr},
    {10, "Mix", 0, 0.5f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// w = 0 a triangle between 0 and 1, w = 1 a parabola, up to w = 2.
inline float flangerShape(float phase, float w) {
    const float p = std::fabs(phase);
    const float p2 = p * p;
    // Both branches give 0 at p = 0 and 1 at p = 1; p = 0.5 gives 0.5 at w = 0, 0.25 at w = 1 and
    // 0.4375 at w = 2.
    return w < 1.0f ? p + (p2 - p) * w : p2 + (p2 - p2 * p2) * (w - 1.0f);
}

// Two linear reads half a sample apart, averaged, from interleaved slots.
inline float flangerTap(const float* line, int32_t length, int32_t start, float t) {
    // t counts frames, each two slots wide, so the integer part steps 2n and a frame's older
    // neighbour sits at s + 2.
    const auto n = static_cast<int32_t>(t);
    const float a = t - static_cast<float>(n);
    int32_t s = start + 2 * n;
    if (s >= length) s -= length;
    const float q1 = line[s] + (line[s + 2] - line[s]) * a;
    float a2 = a + 0.5f;
    // The second read may cross into the next pair, reaching at most slot length + 3, which
    // processPiece mirrors at each wrap.
    if (a2 > 1.0f) {
        a2 -= 1.0f;
        s += 2;
    }
    const float q2 = line[s] + (line[s + 2] - line[s]) * a2;
    // Averaging two reads half a sample apart acts as a gentle low-pass on the tap.
    return 0.5f * (q1 + q2);
}

} // namespace

Flanger::Flanger(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : ModulationEffect(parent, streamInfo) {
    bindParameterTable(kFlangerTable, 11, 11);
}

void Flanger::updateMix(float m) {
    dry_.setTarget(1.0f - m * m);
    float w = 2.0f * m - m * m;
    // Invert flips the sign of the wet gain.
    if (unitValue(getParameter(6)) > 0.5f) w = -w;
    const float f = feedback_.getTarget();
    const float f2 = f * f;
    // Wet is cut as feedback grows by 1 - 1.22e-4 f^6: about 0.91 at f = 3 and 0.46 at the extreme
    // 4.05.
    wet_.setTarget(w - w * 1.22e-4f * f2 * f2 * f2);
    smoothing_.store(true, std::memory_order_release);
}

void Flanger::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = unitValue(x);
    // While Trigger is held, every mix update uses 0.5 instead of the Mix setting.
    const auto mixNow = [this](float m) { updateMix(triggerOn_.load(std::memory_order_relaxed) ? 0.5f : m); };
    switch (index) {
        case 0:
            triggerOn_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 1: {
            const bool sync = choiceIndex(v, 1) != 0;
            sync_.store(sync, std::memory_order_relaxed);
            setRowType(2, sync ? static_cast<const zpParameterType*>(&zpTypes::Effects::flangerSyncedRate)
                               : &zpTypes::Effects::lfoRate);
            // Re-applies the rate so its increment follows the new mode.
            setParameter(2, getParameter(2));
            break;
        }
        case 2: {
            // The factor is stored in both modes because the synced LFO and songLockedPhase read
            // it; the 2 matches the phase's two units per cycle.
            const float factor = 2.0f * kSyncCyclesPerBeat[syncRateIndex(v)];
            rateFactor_.store(factor, std::memory_order_relaxed);
            increment_.store(sync_.load(std::memory_order_relaxed)
                                 ? factor * static_cast<float>(quarterNotesPerSample())
                                 : 2.0f * lfoRateHz(v) * inverseSampleRate,
                             std::memory_order_relaxed);
            // Rate is not smoothed, so smoothing_ stays as it is.
            return;
        }
        case 3:
            depth_.setTarget(squaredPlain(v, 12.0f) * 0.001f * sampleRate);
            break;
        case 4:
            predelay_.setTarget(squaredPlain(v, 12.0f) * 0.001f * sampleRate);
            break;
        case 5:
            // Range -4.05..+4.05, zero at the knob's middle; the target must be set before the mix
            // is redone, since updateMix reads it.
            feedback_.setTarget((v - 0.5f) * 8.1f);
            mixNow(unitValue(getParameter(10)));
            break;
        case 6:
            mixNow(unitValue(getParameter(10)));
            break;
        case 7: {
            // Below 0.01 the cut sits at 5 Hz instead of following the 20..1000 Hz curve.
            const float f = v < 0.01f ? 5.0f : expPlain(v, 20.0f, 1000.0f);
            const float g = f * inverseSampleRate;
            // One-pole coefficient near 2 pi f / sampleRate for low f, bent down as g grows: 1000
            // Hz at 48 kHz gives g = 0.0208 and 0.123 rather than 0.131.
            lowCut_.store(g * (2.0f * std::numbers::pi_v<float> + 17.7f * (g * g - g)), std::memory_order_relaxed);
            break;
        }
        case 8:
            wave_.setTarget(2.0f * v);
            break;
        case 9:
            // processPiece shifts the right phase by this minus 2, up to one unit, half a cycle,
            // either way.
            offset_.setTarget(2.0f * v + 1.0f);
            break;
        case 10:
            mixNow(v);
            break;
        default:
            break;
    }
    smoothing_.store(true, std::memory_order_release);
}

void Flanger::transportChanged(uint32_t, double) {
    // A tempo change alters quarterNotesPerSample, so a synced increment is recomputed.
    if (sync_.load(std::memory_order_relaxed)) setParameter(2, getParameter(2));
}

bool Flanger::setData(int32_t id, const void* data, int32_t size) {
    if (id == rux::fourCC("Vyzz")) {
        feedback_.setTarget(std::clamp(feedback_.getTarget(), -3.0f, 3.0f));
        smoothing_.store(true, std::memory_order_release);
        return true;
    }
    return ModulationEffect::setData(id, data, size);
}

bool Flanger::prepare(zpStreamInfo* streamInfo) {
    ModulationEffect::prepare(streamInfo);
    // 40 ms per channel, 1920 frames or 3840 slots at 48 kHz; the even length keeps left on even
    // slots across wraps, and processPiece writes four slots past length_.
    length_ = 2 * static_cast<int32_t>(0.04f * sampleRate);
    line_.resize(length_, 4);
    // The first sample writes right to slot 1 and left to slot 0.
    write_ = 2;
    phase_ = 0.0f;
    previous_[0] = previous_[1] = lowState_[0] = lowState_[1] = 0.0f;
    replayParameters();
    // All glides are snapped after the replay so playback starts at the settings.
    for (SmoothedValue* v : {&predelay_, &depth_, &feedback_, &dry_, &wet_, &wave_, &offset_}) v->snap();
    triggered_ = false;
    envelope_ = 0.0f;
    smoothing_.store(false, std::memory_order_release);
    return true;
}

int32_t Flanger::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    const bool sync = sync_.load(std::memory_order_relaxed);
    if (silenceGate(args.flags, args.numFrames, smoothing_.load(std::memory_order_acquire))) {
        // A synced, untriggered LFO jumps to the song-locked phase; otherwise it advances by the
        // whole block and is wrapped into [-1, 1).
        if (sync && !triggered_) {
            phase_ = songLockedPhase(gridPosition(), rateFactor_.load(std::memory_order_relaxed));
        } else {
            phase_ += static_cast<float>(args.numFrames) * increment_.load(std::memory_order_relaxed);
            phase_ = std::fmod(phase_ + 1.0f, 2.0f) - 1.0f;
        }
        return 0;
    }
    if (!line_.data) return 0;

    const bool triggerOn = triggerOn_.load(std::memory_order_relaxed);
    // A press takes effect on the first block with the envelope below 1, restarting the sweep at
    // phase 0 with mix 0.5. triggered_ is cleared only in prepare, so after a press the LFO is no
    // longer pulled to the song position.
    if (triggerOn && envelope_ < 1.0f) {
        triggered_ = true;
        envelope_ = 1.0f;
        updateMix(0.5f);
        phase_ = 0.0f;
    } else if (!triggerOn && envelope_ > 0.0f) {
        // Back to the Mix setting along a quadratic curve over two beats.
        envelope_ = std::max(0.0f, envelope_ - static_cast<float>(quarterNotesPerSample()) *
                                                   static_cast<float>(args.numFrames) * 0.5f);
        const float mix = unitValue(getParameter(10));
        // At envelope 0.5 with Mix 0.9 this gives 0.25 * -0.4 + 0.9 = 0.8; the envelope loses 0.5
        // per quarter note.
        updateMix(envelope_ * envelope_ * (0.5f - mix) + mix);
    }
    float increment = increment_.load(std::memory_order_relaxed);
    if (!triggerOn && sync && !triggered_) {
        float d = songLockedPhase(gridPosition(), rateFactor_.load(std::memory_order_relaxed));
        const float c = phase_;
        // The song phase is shifted by 2 to lie within one unit of the current phase, so the pull
        // takes the short way round.
        if (c >= 0.0f && d < c - 1.0f) d += 2.0f;
        if (c < 0.0f && d > c + 1.0f) d -= 2.0f;
        // The error enters the step at 4 per second: an error of 0.1 at 48 kHz adds 8.3e-6 a
        // sample, 0.4 units a second, fixed for the block.
        increment += (d - c) * 4.0f * inverseSampleRate;
    }
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames, increment); });
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void Flanger::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, float increment) {
    SmoothedValue* values[] = {&predelay_, &depth_, &feedback_, &dry_, &wet_, &wave_, &offset_};
    bool smoothing = false;
    if (smoothing_.exchange(false, std::memory_order_acq_rel)) {
        // The flag stays up while any value still glides.
        for (SmoothedValue* v : values) smoothing |= v->beginBlock(smoothingStep);
        if (smoothing) smoothing_.store(true, std::memory_order_release);
    }
    const float lowCut = lowCut_.load(std::memory_order_relaxed);
    float* line = line_.data;
    const int32_t length = length_;
    int32_t write = write_;
    float phase = phase_;
    float predelay = predelay_.current, depth = depth_.current, fb = feedback_.current, dry = dry_.current;
    float wet = wet_.current, wave = wave_.current, phaseOffset = offset_.current;
    float lowL = lowState_[0], lowR = lowState_[1], prevL = previous_[0], prevR = previous_[1];
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        if (smoothing) {
            predelay += predelay_.increment;
            depth += depth_.increment;
            fb += feedback_.increment;
            dry += dry_.increment;
            wet += wet_.increment;
            wave += wave_.increment;
            phaseOffset += offset_.increment;
        }
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        // The clamp to ±2 meets x - x^3 / 12 where its slope reaches 0, so saturation joins
        // smoothly: ±2 gives ±1.333, times 0.25 ±0.333. Small signals see a loop gain of fb *
        // 0.25.
        const float fL = std::clamp(fb * prevL, -2.0f, 2.0f);
        const float fR = std::clamp(fb * prevR, -2.0f, 2.0f);
        const float xL = (fL - 0.083333f * fL * fL * fL) * 0.25f + l;
        const float xR = (fR - 0.083333f * fR * fR * fR) * 0.25f + r;
        // One-pole low-pass of what enters the line; storing input minus it makes a high-pass at
        // the Low Cut frequency.
        lowL += (xL + 1e-8f - lowL) * lowCut;
        lowR += (xR + 1e-8f - lowR) * lowCut;
        int32_t slot = write - 1;
        // At the wrap, slots 0..3 hold the two newest frames; mirroring them past the end lets
        // reads beyond length - 1 continue into older data.
        if (slot < 0) {
            slot = length - 1;
            for (int k = 0; k < 4; ++k) line[length + k] = line[k];
        }
        // Right goes one slot above left and write ends on the new left slot, so left reads start
        // at write and right at write + 1.
        line[slot] = xR - lowR;
        line[slot - 1] = xL - lowL;
        write = slot - 1;
        phase += increment;
        // The sync pull can make the step negative, so the phase wraps both ways and stays in (-1,
        // 1].
        if (phase > 1.0f) phase -= 2.0f;
        if (phase <= -1.0f) phase += 2.0f;
        // phase + offset, kept within (-1, 1]; offset 2 gives the phase itself.
        float right = phase + (phaseOffset - 2.0f);
        if (right > 1.0f) right -= 2.0f;
        if (right <= -1.0f) right += 2.0f;
        const float sL = flangerShape(phase, wave);
        const float sR = flangerShape(right, wave);
        // prev += (tap - prev) * 1.32 is y = 1.32 tap - 0.32 y[n-1]: gain 1 at 0 Hz and about 1.94
        // at Nyquist. prev also feeds the next sample's feedback.
        prevL += (flangerTap(line, length, write, sL * depth + predelay) - prevL) * 1.32f;
        prevR += (flangerTap(line, length, write + 1, sR * depth + predelay) - prevR) * 1.32f;
        if (outL) outL[i] = prevL * wet + l * dry;
        if (outR) outR[i] = prevR * wet + r * dry;
    }
    predelay_.current = predelay;
    depth_.current = depth;
    feedback_.current = fb;
    dry_.current = dry;
    wet_.current = wet;
    wave_.current = wave;
    offset_.current = phaseOffset;
    write_ = write;
    phase_ = phase;
    lowState_[0] = lowL;
    lowState_[1] = lowR;
    previous_[0] = prevL;
    previous_[1] = prevR;
}

zpDSP* createFlanger(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Flanger>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Cuts the input on a tempo grid of eighth, sixteenth or triplet steps. At each step, by chance or
 * by button, it chooses how the step sounds: gated and auto-panned, a repeat of the step before,
 * an earlier step re-ordered, a scratch at a sliding or octave speed, or a frozen grain loop. The
 * input goes into a stereo history ring written downwards from the top. decideStep picks an offset
 * back into it and hands that to one of two players, so the player that was sounding fades out
 * over a millisecond while the new one fades in. processPiece stores each piece, renders up to
 * each step time, calls decideStep and renders on. Step times follow the song position, a
 * one-millisecond lead and groove offsets that idle copies into atomics.
 */
#include "modules/effects/rhythm/BeatCutter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeString kBeatCutterSpeed("1/8 note|1/16 note|1/8 triplet|1/16 triplet");
// setParameter stores these probabilities squared.
const zpParameterTypeSquared kBeatCutterChance("%.0f", "%", 0.0f, 100.0f);
const zpParameterTypeString kBeatCutterScratch("1|2|3|4|5|6|Random|Oct Up|Oct Down");
const zpParameterTypeFloat kBeatCutterRate("%.1f", "ms", 68.0f, 2.0f);
const zpParameterTypeFloat kBeatCutterSweep("%+.2f", "semi", -12.0f, 12.0f);

constexpr int32_t kBeatCutterButton = ('b' << 24) | ('u' << 16) | ('t' << 8) | 'n';

const ParameterInfo kBeatCutterTable[] = {
    {0, "Speed", 0, 0.33f, "Speed", &kBeatCutterSpeed, "", 2, nullptr},
    {1, "Repeat", 0, 0.0f, "Repeat Probability", &kBeatCutterChance, "", 0, nullptr},
    {2, "RepeatNow", kBeatCutterButton, 0.0f, "Repeat", &zpTypes::Effects::onOff, "", 0, nullptr},
    {3, "Reorder", 0, 0.0f, "Re-order Probability", &kBeatCutterChance, "", 0, nullptr},
    {4, "ReorderNow", kBeatCutterButton, 0.0f, "Re-order", &zpTypes::Effects::onOff, "", 0, nullptr},
    {5, "Gate", 0, 0.0f, "Gate Probability", &kBeatCutterChance, "", 0, nullptr},
    {6, "GateNow", kBeatCutterButton, 0.0f, "Gate", &zpTypes::Effects::onOff, "", 0, nullptr},
    {7, "GateTime", 0, 0.33f, "Gate Time", &zpTypes::Effects::percent, "", 0, nullptr},
    {8, "AutoPan", 0, 0.5f, "Auto Pan", &zpTypes::Effects::percent, "", 0, nullptr},
    {9, "Scratch", 0, 0.0f, "Scratch Probability", &kBeatCutterChance, "", 0, nullptr},
    {10, "ScratchNow", kBeatCutterButton, 0.0f, "Scratch", &zpTypes::Effects::onOff, "", 0, nullptr},
    {11, "ScratchType", 0, 0.75f, "Scratch Type", &kBeatCutterScratch, "", 2, nullptr},
    {12, "Freeze", 0, 0.0f, "Freeze Probability", &kBeatCutterChance, "", 0, nullptr},
    {13, "FreezeNow", kBeatCutterButton, 0.0f, "Freeze", &zpTypes::Effects::onOff, "", 0, nullptr},
    {14, "Rate", 0, 0.5f, "Rate", &kBeatCutterRate, "", 0, nullptr},
    {15, "RandomRate", 0, 0.0f, "Random Rate", &zpTypes::Effects::percent, "", 0, nullptr},
    {16, "Sweep", 0, 0.5f, "Sweep", &kBeatCutterSweep, "", 0, nullptr},
    {17, "RandomSweep", 0, 0.0f, "Random Sweep", &zpTypes::Effects::percent, "", 0, nullptr},
    {18, "Steps", 0, 0.0f, nullptr, nullptr, "", 0, nullptr},
};

// Step length in quarter notes and steps per cycle, by Speed.
constexpr double kBeatCutterStepQuarters[4] = {0.5, 0.25, 2.0 / 3.0, 1.0 / 3.0};
// stepsPerCycle returns the entry for the current Speed. Steps index the sixteen weights masked
// with 15.
constexpr int32_t kBeatCutterSteps[4] = {16, 16, 12, 12};
// Speed slope of the scratch kinds 1..6.
constexpr float kBeatCutterSlopes[7] = {0.0f, 0.4f, 1.1f, 1.52f, 1.3f, 2.8f, 1.3f};

} // namespace

BeatCutter::BeatCutter(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kBeatCutterTable, 18, 19);
    // A weight of 240 is full weight: decideStep divides by 240, so each chance applies as set.
    for (auto& w : weights_) w.store(240, std::memory_order_relaxed);
    // weightCopy_ keeps the bytes that getData hands back.
    std::memset(weightCopy_, 240, sizeof weightCopy_);
    for (auto& o : grooveMirror_) o.store(0.0f, std::memory_order_relaxed);
    groove_.idleCountdown = 1;
}

int32_t BeatCutter::stepsPerCycle() const { return kBeatCutterSteps[speedIndex_.load(std::memory_order_relaxed)]; }

void BeatCutter::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    switch (index) {
        case 0:
            speedIndex_.store(rhythmChoice(v, 3), std::memory_order_relaxed);
            break;
        case 1:
            // Squared: a Repeat setting of 50% gives a chance of 0.25 per step, before the step's
            // weight scales it.
            repeat_.store(v * v, std::memory_order_relaxed);
            break;
        case 3:
            reorder_.store(v * v, std::memory_order_relaxed);
            break;
        case 5:
            gate_.store(v * v, std::memory_order_relaxed);
            break;
        case 9:
            scratch_.store(v * v, std::memory_order_relaxed);
            break;
        case 12:
            freeze_.store(v * v, std::memory_order_relaxed);
            break;
        case 2:
            // A button counts as pressed at half or above.
            repeatNow_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 4:
            reorderNow_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 6:
            gateNow_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 10:
            scratchNow_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 13:
            freezeNow_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 7:
            gateTime_.store(v, std::memory_order_relaxed);
            break;
        case 8:
            // Auto pan reaches at most 0.5, the full distance from the centre to one side.
            autoPan_.store(0.5f * v * v, std::memory_order_relaxed);
            break;
        case 11:
            scratchType_.store(rhythmChoice(v, 8), std::memory_order_relaxed);
            break;
        case 14:
            // Grain length in samples, from 68 ms at 0 down to 2 ms at 1. At 48000 Hz a setting of
            // 0.5 gives 35 ms, which is 1680 samples.
            grainLength_.store((68.0f - 66.0f * v) * 0.001f * sampleRate, std::memory_order_relaxed);
            break;
        case 15:
            randomRate_.store(v, std::memory_order_relaxed);
            break;
        case 16:
            // Sweep in -1..1, which startPlayer applies as octaves over a freeze.
            sweep_.store(2.0f * v - 1.0f, std::memory_order_relaxed);
            break;
        case 17:
            randomSweep_.store(v * v, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

bool BeatCutter::setData(int32_t id, const void* data, int32_t size) {
    // Exactly sixteen bytes, one weight per step; the copy is what getData returns.
    if (id != kWeightsId || size != 16 || !data) return false;
    std::memcpy(weightCopy_, data, 16);
    for (int32_t i = 0; i < 16; ++i) weights_[i].store(weightCopy_[i], std::memory_order_relaxed);
    return true;
}

const void* BeatCutter::getData(int32_t id, int32_t* size) {
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    if (id == kWeightsId) {
        n = 16;
        return weightCopy_;
    }
    if (id == kPlayedStepId) {
        publishedStep_ = playedStep_.load(std::memory_order_relaxed);
        n = 4;
        return &publishedStep_;
    }
    n = 0;
    return nullptr;
}

void BeatCutter::idle() {
    zpDSP::idle();
    // Copies kOffsetCount + 1 offsets. decideStep reads the extra one as the end point when it
    // interpolates past the last step.
    if (groove_.idleRefresh(dspParent_)) {
        for (int32_t i = 0; i <= GrooveOffset::kOffsetCount; ++i)
            grooveMirror_[i].store(groove_.offsets[i], std::memory_order_relaxed);
    }
}

void BeatCutter::transportChanged(uint32_t flags, double) {
    updateTempo();
    // Bit 0x40 refreshes the groove's bar length. The bits in 0xC make the next piece restart the
    // grid at the song position.
    if (flags & 0x40u) {
        groove_.setQuarterNotesPerBar(tempo().quarterNotesPerBar());
        grooveSteps_.store(groove_.stepsPerBar, std::memory_order_relaxed);
    }
    if (flags & 0xCu) restart_.store(true, std::memory_order_release);
}

bool BeatCutter::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    groove_.setQuarterNotesPerBar(tempo().quarterNotesPerBar());
    grooveSteps_.store(groove_.stepsPerBar, std::memory_order_relaxed);
    historyIndex_ = recorded_ = 0;
    // Room for a block plus four seconds of frames, at two cells per stereo frame.
    length_ = 2 * (preparedBlockSize_ + static_cast<int32_t>(4.0f * sampleRate));
    buffer_.resize(length_, 2);
    // Writing runs downwards from the top cell, with left at odd cells and right at the even cell
    // below. Higher indexes therefore hold older audio.
    write_ = length_ - 1;
    // One millisecond in samples, at least one. It sets the fade length, the grid lead and the
    // shortest grain.
    millisecond_ = std::max(1, static_cast<int32_t>(sampleRate / 1000.0f));
    for (Player& p : players_) p = Player{};
    activePlayer_ = 0;
    currentStep_ = 0;
    repeatCounter_ = 0;
    // The first piece starts the grid at the song position.
    restart_.store(true, std::memory_order_relaxed);
    pan_ = 0.5f;
    stepCount_ = 0;
    replayParameters();
    return true;
}

void BeatCutter::startPlayer(Player& p, float e, int32_t o, int32_t kind, float pan, int32_t s) {
    const float fs = sampleRate;
    // Frames left before the player fades out, capped so the count stays within int32.
    p.remaining = static_cast<int32_t>(std::min(e, 1.0e9f));
    // The read starts o frames older than the frame at write index s. s is that frame's odd left
    // cell, so s + 2o - 1 is the even right cell o frames back; the mask keeps the index even.
    p.loopStart = rhythmWrapIndex(static_cast<int64_t>(s) + 2 * static_cast<int64_t>(o), length_) - 1;
    if (p.loopStart < 0) p.loopStart += length_;
    p.loopStart &= ~1;
    p.index = p.loopStart;
    p.fraction = 0.0f;
    p.fade = 0.0f;
    p.active = true;
    // The pan law gives 0.75 per side at the centre, so 1.3333 makes the centre unity.
    float g = 1.3333f;
    p.grain = 0;
    p.pitch = 1.0f;
    // Freeze: the player loops one grain from its start, jumping back at every grain length, and
    // otherwise plays as kind 0.
    if (kind == -1) {
        p.factor = (2.0f * nextRandomUnit() - 1.0f) * randomRate_.load(std::memory_order_relaxed) + 1.0f;
        // The grain length varies by up to RandomRate either way and is never shorter than a
        // millisecond.
        p.grain = std::max(static_cast<int32_t>(p.factor * grainLength_.load(std::memory_order_relaxed)), millisecond_);
        // The gain rises with grain length: 35 ms gives about 0.947.
        g = static_cast<float>(p.grain) / (fs / 1000.0f) * 0.0079998f + 0.66665f;
        const float sweep = sweep_.load(std::memory_order_relaxed);
        const float s2 = 2.0f * nextRandomUnit() - 1.0f;
        const float span = std::max(1.0f, e - static_cast<float>(p.grain));
        // Each jump back multiplies the speed by 2 to the power of sweep x grain / span, since
        // 0.693 is close to ln 2. Over the span the speed changes by about sweep octaves.
        // RandomSweep blends from the set sweep toward a random value in -1..1.
        p.pitch = std::exp(((s2 - sweep) * randomSweep_.load(std::memory_order_relaxed) + sweep) *
                           static_cast<float>(p.grain) / span * 0.693f);
        p.countdown = p.grain;
        kind = 0;
    }
    // Kind -2 plays at half speed and kind -3 at double speed.
    p.speed = kind == -2 ? 0.5f : (kind == -3 ? 2.0f : 1.0f);
    // Scratch kinds lower the speed in a straight line over the length. Kind 2 takes it from 1 to
    // 1 - 1.1 = -0.1, so its end plays backwards.
    p.slope = kind >= 1 && kind <= 6 ? -kBeatCutterSlopes[kind] / std::max(e, 1.0f) : 0.0f;
    // At pan 0.5 each side gets 0.75 x g. At 0 only the left sounds and at 1 only the right, each
    // at 1 x g.
    p.left = (1.0f - pan * pan) * g;
    p.right = (2.0f * pan - pan * pan) * g;
}

// Called at each grid step with x, the grid position in quarters, and s, the history write index
// of the step's frame. It ends the sounding player, starts the other one and sets nextStep_.
void BeatCutter::decideStep(double x, int32_t s) {
    const int32_t S = stepsPerCycle();
    const double stepQuarters = kBeatCutterStepQuarters[speedIndex_.load(std::memory_order_relaxed)];
    const double spq = tempo().samplesPerQuarter(sampleRate);
    const int32_t cur = rhythmWrapIndex(currentStep_, S);
    // The step's weight scales every chance below; a weight of 120 halves them.
    const float d = weights_[cur & 15].load(std::memory_order_relaxed) / 240.0f;
    const auto c = static_cast<float>(stepQuarters * spq);

    for (int32_t i = kStepLog - 1; i > 0; --i) stepLog_[i] = stepLog_[i - 1];
    stepLog_[0] = x;
    ++stepCount_;

    // remaining 0 makes renderPlayer fade the old player out over one millisecond.
    players_[activePlayer_].remaining = 0;
    Player& other = players_[activePlayer_];
    activePlayer_ ^= 1;
    Player& active = players_[activePlayer_];

    float e = c;
    bool gated = false;
    // Gating needs a gate time below full. A pan left of centre from the step before keeps the
    // gate on, so the auto-pan can swing back.
    if (gateTime_.load(std::memory_order_relaxed) < 0.995f) {
        gated = gateNow_.load(std::memory_order_relaxed) || nextRandomUnit() < d * gate_.load(std::memory_order_relaxed) ||
                pan_ < 0.49f;
    }
    if (gated) {
        e = c * gateTime_.load(std::memory_order_relaxed);
        // With Auto Pan at 0.2, a pan at the centre gives p = 0.5 and a new pan of 0.3. Pan 0.3
        // keeps the next step gated, where p = 0.7 swings it to 0.7.
        const float p = 1.0f - pan_;
        const float a = autoPan_.load(std::memory_order_relaxed);
        if (a == 0.0f)
            pan_ = 0.5f;
        else if (p > 0.5f)
            pan_ = p;
        else
            pan_ = std::max(p - a, 0.0f);
    } else {
        pan_ = 0.5f;
    }

    int32_t back = 0;
    bool repeated = false;
    // The button repeats only odd steps, and a repeat never follows a repeat: repeatCounter_ must
    // be 0.
    if (((repeatNow_.load(std::memory_order_relaxed) && (cur & 1)) ||
         nextRandomUnit() < d * repeat_.load(std::memory_order_relaxed)) &&
        repeatCounter_ + 1 < 2) {
        repeatCounter_ = 1;
        back = 1;
        repeated = true;
    } else {
        repeatCounter_ = 0;
        const float u2 = nextRandomUnit();
        // u2 has already passed the chance test, so the steps back (0..7) are taken from u2
        // itself.
        if (reorderNow_.load(std::memory_order_relaxed) || u2 < d * reorder_.load(std::memory_order_relaxed))
            back = static_cast<int32_t>(u2 * 10000.0f) % 8;
    }
    // Published for the GUI: the step whose audio is heard, back steps before the current one. A
    // repeat shows the current step.
    playedStep_.store(rhythmWrapIndex(static_cast<int64_t>(S) + cur - (repeated ? 0 : back), S), std::memory_order_relaxed);
    int32_t offset = back;
    // Within the recorded history, the offset is the number of frames since that step's write
    // index; beyond it, back is used directly as a frame count.
    if (back > 0 && back <= recorded_) {
        const int32_t then = history_[(historyIndex_ + back - 1) & 7];
        offset = rhythmWrapIndex(static_cast<int64_t>(then) - s, length_) / 2;
    }
    // The history ring grows downwards, with the newest step at historyIndex_. Before this push,
    // index + back - 1 holds the step back steps ago.
    historyIndex_ = (historyIndex_ + 7) & 7;
    history_[historyIndex_] = s;
    recorded_ = std::min(recorded_ + 1, 8);

    double t = stepQuarters;
    int32_t kind = 0;
    if (scratchNow_.load(std::memory_order_relaxed) || nextRandomUnit() < d * scratch_.load(std::memory_order_relaxed)) {
        // A scratch never sounds longer than one step before its kind stretches it.
        e = std::min(e, c);
        const int32_t type = scratchType_.load(std::memory_order_relaxed);
        if (type <= 5) {
            kind = type + 1;
        } else if (type == 6) {
            kind = static_cast<int32_t>(nextRandomUnit() * 10000.0f) % 6 + 1;
        } else if (type == 7) {
            kind = -3;
            // Octave up reads two frames per frame, so it starts at least a step plus a
            // millisecond back. Over at most c frames it gains c frames on the write head, so it
            // stays at least a millisecond behind it.
            offset = std::max(offset, static_cast<int32_t>(c) + millisecond_);
        } else {
            kind = -2;
        }
        // The longer scratch kinds stretch both the sound and the grid advance t, so the next step
        // comes 2 or 4 steps later.
        if (kind == 4 || kind == 5) {
            e *= 2.0f;
            t *= 2.0;
        } else if (kind == 6) {
            e *= 4.0f;
            t *= 4.0;
        }
    } else {
        const float u3 = nextRandomUnit();
        const float freeze = freeze_.load(std::memory_order_relaxed);
        bool doubled = false;
        if (freezeNow_.load(std::memory_order_relaxed) || u3 < d * freeze) {
            kind = -1;
            const float next = weights_[rhythmWrapIndex(cur + 1, S) & 15].load(std::memory_order_relaxed) / 240.0f;
            // A freeze doubles to two steps when the roll fell in the lower half of the chance and
            // the next step's weight is more than half this step's.
            if (u3 < freeze * 0.5f && next > d * 0.5f) {
                e *= 2.0f;
                t *= 2.0;
                doubled = true;
            }
        }
        // Ungated plain or freeze steps sound for four steps, so the next step cuts them, not
        // their own end.
        if (!doubled && !gated) e = 4.0f * c;
    }
    startPlayer(active, e, offset, kind, pan_, s);
    // The new player takes over the DC estimates, so the DC removal does not start again from zero
    // at the crossfade.
    active.dc[0] = other.dc[0];
    active.dc[1] = other.dc[1];

    // The grid runs one millisecond early; the groove moves each step.
    const double B = -millisecond_ / spq;
    // Index of the next grid step after x + t. The 0.1 tolerance covers an x just before its own
    // grid line. At 120 BPM and 48000 Hz, with 24000 samples per quarter, B = -0.002; for x = 1.0
    // in sixteenths, k = floor(5.008 + 0.1) = 5.
    const auto k = static_cast<int64_t>(std::floor((t + x - B) / stepQuarters + 0.1));
    currentStep_ = rhythmWrapIndex(k, S);
    const double D = static_cast<double>(k) * stepQuarters;
    // Groove offsets are indexed by sixteenth note: g is D in sixteenths. The offset is
    // interpolated between entries i and i + 1 and is in quarter notes, since it is added to D.
    const double g = D * 4.0;
    const double gFloor = std::floor(g);
    const int32_t i =
        rhythmWrapIndex(static_cast<int64_t>(gFloor), std::max(1, grooveSteps_.load(std::memory_order_relaxed))) & 15;
    const double o0 = grooveMirror_[i].load(std::memory_order_relaxed);
    const double o1 = grooveMirror_[i + 1].load(std::memory_order_relaxed);
    // At least 0.05 quarters after x, so a groove offset cannot place the next step at or before
    // this one.
    nextStep_ = std::max(o0 + (o1 - o0) * (g - gFloor) + D + B, x + 0.05);
}

// Adds one player into the piece. The fade rises over a millisecond while remaining is positive,
// then falls, and the player ends when the fade reaches zero.
void BeatCutter::renderPlayer(Player& p, float* outL, float* outR, int32_t offset, int32_t frames) {
    if (!p.active) return;
    const float* b = buffer_.data;
    const int32_t L = length_;
    const float fadeStep = 1.0f / static_cast<float>(millisecond_);
    const float dcFactor = 100.0f / sampleRate;
    const float grainLength = grainLength_.load(std::memory_order_relaxed);
    for (int32_t n = 0; n < frames && p.active; ++n) {
        --p.remaining;
        if (p.remaining > 0) {
            p.fade = std::min(1.0f, p.fade + fadeStep);
        } else {
            p.fade -= fadeStep;
            if (p.fade <= 0.0f) {
                p.fade = 0.0f;
                p.active = false;
                break;
            }
        }
        // Freeze grains: at each grain end the read jumps back to loopStart and the speed takes
        // one more pitch step, capped at 4. The DC estimate moves by the size of the jump, which
        // cancels the step in the waveform. Grains under 20 ms use only (grain / 20 ms) squared of
        // that move.
        if (p.grain > 0 && --p.countdown <= 0) {
            int32_t grain = static_cast<int32_t>(grainLength * p.factor);
            float a = 1.0f;
            if (grain < static_cast<int32_t>(0.02f * sampleRate)) {
                const float r = static_cast<float>(grain) / (0.02f * sampleRate);
                a = r * r;
                grain = std::max(grain, millisecond_);
            }
            p.countdown = std::max(grain, 1);
            const int32_t j = p.index;
            p.dc[0] -= a * (b[j + 1] - b[p.loopStart + 1]);
            p.dc[1] -= a * (b[j] - b[p.loopStart]);
            p.index = p.loopStart;
            p.speed = std::min(p.speed * p.pitch, 4.0f);
        }
        const int32_t j = p.index;
        const float f = p.fraction;
        // Linear interpolation toward the next older frame, two cells up.
        const float l = b[j + 1] + f * (b[j + 3] - b[j + 1]);
        const float r = b[j] + f * (b[j + 2] - b[j]);
        p.speed += p.slope;
        // A positive speed lowers the fraction and moves the index toward lower, newer cells, so
        // playback runs forward in time; a negative speed runs it backwards.
        p.fraction -= p.speed;
        while (p.fraction < 0.0f) {
            p.fraction += 1.0f;
            p.index -= 2;
            // At the top of the ring, reads at index + 2 and + 3 use the guard cells past length_,
            // which mirror cells 0 and 1.
            if (p.index < 0) p.index += L;
        }
        while (p.fraction > 1.0f) {
            p.fraction -= 1.0f;
            p.index += 2;
            if (p.index >= L) p.index -= L;
        }
        // One-pole DC tracker with a coefficient of 100 / rate; the output is the signal minus the
        // tracked value.
        p.dc[0] += (l - p.dc[0]) * dcFactor;
        p.dc[1] += (r - p.dc[1]) * dcFactor;
        // Added, not written: processPiece zeroed the piece, and both players sound together
        // during a crossfade.
        if (outL) outL[offset + n] += (l - p.dc[0]) * p.left * p.fade;
        if (outR) outR[offset + n] += (r - p.dc[1]) * p.right * p.fade;
    }
}

void BeatCutter::renderPlayers(float* outL, float* outR, int32_t offset, int32_t frames) {
    if (frames <= 0) return;
    renderPlayer(players_[0], outL, outR, offset, frames);
    renderPlayer(players_[1], outL, outR, offset, frames);
}

int32_t BeatCutter::process(const ProcessBlockArgs& args) {
    if (!args.flags || length_ <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    if (silenceGate(args.flags, args.numFrames)) {
        // Zeros go into the history and the grid follows the song.
        float* b = buffer_.data;
        for (int32_t n = 0; n < args.numFrames; ++n) {
            b[write_] = 0.0f;
            b[write_ - 1] = 0.0f;
            write_ -= 2;
            if (write_ < 0) {
                write_ += length_;
                // The guard cells follow cells 0 and 1 at each wrap.
                b[length_] = b[0];
                b[length_ + 1] = b[1];
            }
        }
        // With recorded_ at 0, a later repeat or reorder starts just back frames behind, not at
        // the write index of a step from before the silence.
        recorded_ = 0;
        const int32_t S = stepsPerCycle();
        const double stepQuarters = kBeatCutterStepQuarters[speedIndex_.load(std::memory_order_relaxed)];
        const double B = -millisecond_ / tempo().samplesPerQuarter(sampleRate);
        const auto k = static_cast<int64_t>(
            std::floor((stepQuarters + rhythmGridPosition(streamInfo_) - B) / stepQuarters + 0.1));
        currentStep_ = rhythmWrapIndex(k, S);
        // The step before the next one is shown as playing.
        playedStep_.store(rhythmWrapIndex(S - 1 + currentStep_, S), std::memory_order_relaxed);
        for (Player& p : players_) p.active = false;
        return 0;
    }
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    // blockIndex is the piece's frame offset within the block and places the piece's grid
    // position.
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        processPiece(in, out, offset, frames, offset - args.offset);
    });
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

void BeatCutter::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex) {
    float* b = buffer_.data;
    // first is the write index of the piece's first frame; s walks down from it as frames are
    // rendered.
    const int32_t first = write_;
    // The whole piece is stored before rendering, so a player started at a step can read that
    // step's frame and the ones after it at once.
    for (int32_t n = 0; n < frames; ++n) {
        b[write_] = in[0] ? in[0][offset + n] : 0.0f;
        b[write_ - 1] = in[1] ? in[1][offset + n] : 0.0f;
        write_ -= 2;
        if (write_ < 0) {
            write_ += length_;
            b[length_] = b[0];
            b[length_ + 1] = b[1];
        }
    }
    // The guard cells follow cells 0 and 1 whenever they were written.
    b[length_] = b[0];
    b[length_ + 1] = b[1];
    float* outL = out[0];
    float* outR = out[1];
    for (int32_t n = 0; n < frames; ++n) {
        if (outL) outL[offset + n] = 0.0f;
        if (outR) outR[offset + n] = 0.0f;
    }
    const double spq = tempo().samplesPerQuarter(sampleRate);
    const double qps = 1.0 / spq;
    double position = rhythmGridPosition(streamInfo_) + blockIndex * qps;
    // A restart from transportChanged or prepare puts the next step at the start of the piece.
    if (restart_.exchange(false, std::memory_order_acquire)) nextStep_ = position;
    const double end = position + frames * qps;
    int32_t s = first;
    int32_t done = 0;
    // Renders up to each step time inside the piece and then decides that step, with at most 256
    // steps per piece.
    for (int32_t guard = 0; guard < 256 && nextStep_ < end && done < frames; ++guard) {
        const double gap = (nextStep_ - position) * spq;
        // Frames until the step, rounded down and kept within the rest of the piece; a step
        // already due renders nothing.
        const int32_t l = gap <= 0.0 ? 0 : (gap >= frames - done ? frames - done : static_cast<int32_t>(gap));
        renderPlayers(outL, outR, offset + done, l);
        done += l;
        // s follows the frames rendered, so decideStep gets the write index of the step's own
        // frame.
        s -= 2 * l;
        if (s < 0) s += length_;
        position += l * qps;
        if (done >= frames) break;
        decideStep(position, s);
    }
    // Renders the rest of the piece after the last step.
    renderPlayers(outL, outR, offset + done, frames - done);
}

zpDSP* createBeatCutter(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<BeatCutter>(parent, streamInfo);
}

} // namespace Rux::Vy

/*
 * Records the stereo input backwards into two ring buffers and, at each step of a cycle locked to
 * the song's bar grid, points a tap back to the start of the step the current pattern names, so
 * earlier steps replay, play reversed or fall silent. process splits each block with forEachPiece
 * and hands the pieces to processPiece. processPiece writes one frame per sample, calls stepEvent
 * when the step countdown runs out and mixes the tap with the dry input through smoothed wet and
 * dry gains. stepEvent turns the grid position into a step index and a countdown to the next step,
 * and keeps the old tap as previous_ for a short crossfade. prepare must run first: it sizes the
 * history from the tempo and resets every tap and counter.
 */
#include "modules/effects/rhythm/Slicer.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "modules/effects/blocks/CircularRead.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "modules/effects/rhythm/RhythmEffect.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

// Twenty names, one for each entry of kSlicerPatterns in the same order; the Pattern row's index
// 0..19 picks both.
const zpParameterTypeString kSlicerPatternList(
    "AABB|ABCC|AACD|ABC.|A.C.|A.CC|A...C...|ABcccc|AAccdd|AB..dd|AA..dd|ABC<|AB.<|AA.<|A.B.C<|AB<<|<<<<|"
    "AABB Fd1|AABB Fd2|AABB Fd3");
// Eleven entries: an even index gives 8 straight steps per cycle, an odd one 6 triplet steps, and
// index / 2 selects the cycle length in kSlicerCycleQuarters. The default 0.25 gives
// rhythmChoice(0.25, 10) = 3, a triplet cycle of 0.5 quarter notes.
const zpParameterTypeString kSlicerIntervalList("1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2");

const ParameterInfo kSlicerTable[] = {
    {0, "Pattern", 0, 0.0f, "Pattern", &kSlicerPatternList, "", 0, nullptr},
    {1, "StepLength", 0, 0.25f, "IntervalLength", &kSlicerIntervalList, "", 0, nullptr},
    {2, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
};

// One pattern in both step grids. The source entries name the step whose audio each step replays.
// The gain arrays hold two cycles (16 straight, 12 triplet), so a pattern can change its levels
// between the first and second cycle of the doubled grid.
struct SlicerPattern {
    int8_t straightSource[8];
    uint8_t straightReversed;  // bit k: step k plays reversed
    float straightGains[16];
    // Triplet counterparts of the three fields above, with six steps per cycle.
    int8_t tripletSource[6];
    uint8_t tripletReversed;
    float tripletGains[12];
};

// Entry 12 is the only one whose reversed steps restart on even steps as well as on step 0 (see
// stepEvent).
const SlicerPattern kSlicerPatterns[20] = {
    {{0, 1, 0, 1, 4, 5, 4, 5}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 0, 1, 0, 1}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 4, 5}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 2, 3, 2, 3}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 0, 1, 4, 5, 6, 7}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 0, 1, 4, 5}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0, {1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0},
     {0, 1, 2, 3, 4, 5}, 0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0, {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0},
     {0, 1, 2, 3, 4, 5}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 4, 5}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1},
     {0, 1, 2, 3, 2, 3}, 0, {1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
     {0, 1, 2, 3, 4, 5}, 0, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}},
    {{0, 1, 2, 3, 4, 4, 4, 4}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 2, 2, 2, 2}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 0, 1, 4, 4, 6, 6}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 0, 1, 4, 4}, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 6}, 0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1},
     {0, 1, 2, 3, 4, 4}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 0, 1, 4, 5, 6, 6}, 0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1},
     {0, 1, 0, 1, 4, 4}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 2, 3, 4, 5}, 0x30, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1},
     {0, 1, 2, 3, 4, 5}, 0x30, {1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1}},
    {{0, 1, 0, 1, 4, 5, 6, 7}, 0xC0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1},
     {0, 1, 0, 1, 2, 3}, 0x30, {1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1},
     {0, 1, 2, 3, 4, 5}, 0x30, {1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xF0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 2, 3, 4, 5}, 0x3C, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xFF, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 2, 3, 4, 5}, 0x3F, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 0, 1, 4, 5, 4, 5}, 0, {1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f,
                                   1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f},
     {0, 1, 0, 1, 0, 1}, 0, {1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f, 1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f}},
    {{0, 1, 0, 1, 4, 5, 4, 5}, 0, {1, 0.9375f, 0.875f, 0.8125f, 0.75f, 0.6875f, 0.625f, 0.5625f,
                                   0.5f, 0.4375f, 0.375f, 0.3125f, 0.25f, 0.1875f, 0.125f, 0.0625f},
     {0, 1, 0, 1, 0, 1}, 0, {1, 0.92f, 0.84f, 0.76f, 0.68f, 0.6f, 0.52f, 0.44f, 0.36f, 0.28f, 0.2f, 0.1f}},
    {{0, 1, 0, 1, 4, 5, 4, 5}, 0, {1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f,
                                   0, 0.25f, 0.375f, 0.5f, 0.625f, 0.5f, 0.75f, 0.875f},
     {0, 1, 0, 1, 0, 1}, 0, {1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f, 0.05f, 0.1f, 0.25f, 0.4f, 0.6f, 0.8f}},
};

// Cycle length in quarter notes by StepLength index / 2.
constexpr double kSlicerCycleQuarters[6] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0};

} // namespace

Slicer::Slicer(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kSlicerTable, 3, 3);
}

// Rows outside the bound table are ignored; an accepted value is stored through
// zpDSP::setParameter before it is applied here.
void Slicer::setParameter(int32_t index, float x) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, x);
    const float v = rhythmUnit(x);
    switch (index) {
        case 0:
            // rhythmChoice(v, 19) spreads 0..1 over the twenty patterns; for example 0.5 gives
            // int(9.5 + 0.5) = 10.
            pattern_.store(rhythmChoice(v, 19), std::memory_order_relaxed);
            break;
        case 1:
            interval_.store(rhythmChoice(v, 10), std::memory_order_relaxed);
            break;
        case 2:
            // Mix curves: v = 1 gives wet 0.5 and dry 0, and v = 0.5 gives wet 0.375 and dry 0.75,
            // so the dry part falls faster than the wet part rises.
            wet_.setTarget(v - 0.5f * v * v);
            dry_.setTarget(1.0f - v * v);
            break;
        default:
            break;
    }
}

// A tempo or position change only refreshes the tempo; the running countdown is kept, and the next
// stepEvent reads the grid again.
void Slicer::transportChanged(uint32_t, double) { updateTempo(); }

bool Slicer::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // Rates outside 8 kHz..192 kHz are clamped before anything below sizes buffers from
    // sampleRate.
    rhythmBoundRate(sampleRate, inverseSampleRate, smoothingStep, tailLength, preparedBlockSize_);
    samplesPerQuarter_ = tempo().samplesPerQuarter(sampleRate);
    // The history covers 8 quarter notes, the longest cycle, capped at kMaxHistorySeconds; 120 BPM
    // at 48 kHz gives 8 x 24000 = 192000 samples.
    const double history = std::min(8.0 * samplesPerQuarter_, kMaxHistorySeconds * sampleRate);
    // Never below 16 samples, whatever the tempo.
    length_ = std::max(16, static_cast<int32_t>(history));
    left_.resize(length_ + 1, 2);
    right_.resize(length_ + 1, 2);
    write_ = 0;
    // The whole history is reported as tail, since a tap can still read from it after the input
    // stops.
    setTailLength(length_);
    // A zero countdown makes the first processed frame call stepEvent.
    countdown_ = 0.0;
    current_ = Tap{};
    previous_ = Tap{};
    fade_ = 1.0;
    fadeStep_ = 0.0;
    preparedStep_ = 0.0;
    // The parameters are applied again at the new rate, then the wet and dry gains jump to their
    // targets so output does not begin with a ramp.
    replayParameters();
    wet_.snap();
    dry_.snap();
    return true;
}

// Called from processPiece on the frame where the countdown runs out. frameIndex counts from the
// start of the host block, so the grid position matches that frame.
void Slicer::stepEvent(int32_t frameIndex) {
    const int32_t interval = interval_.load(std::memory_order_relaxed);
    const bool triplet = (interval & 1) != 0;
    const double n = kSlicerCycleQuarters[interval / 2];
    const int32_t steps = triplet ? 6 : 8;
    const SlicerPattern& pattern = kSlicerPatterns[std::clamp(pattern_.load(std::memory_order_relaxed), 0, 19)];

    // The old tap becomes previous_, and the new one fades in from 0 at the rate prepared by the
    // last step event.
    previous_ = current_;
    fade_ = 0.0;
    fadeStep_ = preparedStep_;

    // Positions before the grid (pre-roll) wrap into the cycle.
    const double p = rhythmGridPosition(streamInfo_) + frameIndex / samplesPerQuarter_;
    // a is the position inside the cycle in steps (0..steps); k is its step and r the fraction of
    // that step already played.
    const double a = rhythmWrap(p, n) / n * steps;
    int32_t k = std::clamp(static_cast<int32_t>(a), 0, steps - 1);
    const double r = a - std::trunc(a);
    // h is the step within a doubled cycle (0..2 x steps - 1); it chooses the first or second half
    // of the gain arrays.
    int32_t h = std::clamp(static_cast<int32_t>(rhythmWrap(p, 2.0 * n) / n * steps), 0, 2 * steps - 1);
    const double stepLength = n * samplesPerQuarter_ / steps;
    // An event past the middle of a step counts as the early start of the next step: a = 2.6 gives
    // k = 3 and a countdown of 1.4 steps, to the end of step 3. Otherwise the event is late and
    // only the rest of step k remains: a = 2.02 gives 0.98 steps.
    if (r > 0.5) {
        k = k + 1 >= steps ? 0 : k + 1;
        h = h + 1 >= 2 * steps ? 0 : h + 1;
        countdown_ = (2.0 - r) * stepLength;
    } else {
        countdown_ = (1.0 - r) * stepLength;
    }
    // Fade rate kept for the next event: 4 ms, but no longer than 80 % of the coming countdown and
    // never under one frame. At 48 kHz with 6000 samples left this is 1/192 per frame.
    preparedStep_ = 1.0 / std::max(1.0, std::min(0.004 * sampleRate, 0.8 * countdown_));

    // In the second half of the doubled cycle, the gains come from entries steps..2 x steps - 1.
    const int32_t gainIndex = h >= steps ? steps + k : k;
    current_.gain = triplet ? pattern.tripletGains[gainIndex] : pattern.straightGains[gainIndex];
    const int32_t source = triplet ? pattern.tripletSource[k] : pattern.straightSource[k];
    // A delay that points the tap at the start of the source step; a step that is its own source
    // reads the input with no delay.
    current_.offset = (k - source) * stepLength;
    const uint8_t reversed = triplet ? pattern.tripletReversed : pattern.straightReversed;
    // Reversed step: the delay grows by 2 per frame while the ring moves on by 1, so the tap walks
    // backwards through the source at normal speed.
    if (reversed & (1u << k)) {
        current_.speed = 2.0;
        // Step 0, and the even steps of pattern 12, begin a fresh reversal. Any other reversed
        // step takes over the previous tap's position, plus 2, and keeps reading backwards from
        // there.
        const bool restart = k == 0 || (pattern_.load(std::memory_order_relaxed) == 12 && (k % 2) == 0);
        if (restart) {
            current_.position = 0.0;
        } else {
            current_.position = previous_.position;
            current_.offset += 2.0;
        }
    } else {
        // Forward steps keep a fixed delay and play their source at normal speed.
        current_.speed = 0.0;
        current_.position = 0.0;
    }
}

int32_t Slicer::process(const ProcessBlockArgs& args) {
    // Nothing is done without block flags or before prepare has sized the history.
    if (!args.flags || length_ <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // Refreshed each block so that step lengths follow the tempo; the history length stays as
    // prepared.
    samplesPerQuarter_ = tempo().samplesPerQuarter(sampleRate);
    // When silenceGate skips the block, the smoothed gains jump to their targets instead of
    // ramping later.
    if (silenceGate(args.flags, args.numFrames)) {
        wet_.snap();
        dry_.snap();
        return 0;
    }
    const bool inputSilent = (*args.flags & BlockFlags::InputSilent) != 0;
    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    forEachPiece(args.offset, args.numFrames,
                 [&](int32_t offset, int32_t frames) { processPiece(in, out, offset, frames, offset - args.offset); });
    scanOutputTail(out, args.offset, args.numFrames, inputSilent);
    return 0;
}

// For each frame: write the input, run a step event if one is due, advance the crossfade, read the
// current tap (and the previous one while fading) and mix with the dry input.
void Slicer::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames, int32_t blockIndex) {
    wet_.beginBlock(smoothingStep);
    dry_.beginBlock(smoothingStep);
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    float* bl = left_.data;
    float* br = right_.data;
    const int32_t n = length_;
    const double last = n - 1;
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t i = offset + k;
        const float xl = inL ? inL[i] : 0.0f;
        const float xr = inR ? inR[i] : 0.0f;
        // The ring is written downwards. After index 0 it wraps to n, and the samples at n + 1 and
        // n + 2 become copies of indices 0 and 1.
        if (--write_ < 0) {
            write_ = n;
            bl[n + 1] = bl[0];
            bl[n + 2] = bl[1];
            br[n + 1] = br[0];
            br[n + 2] = br[1];
        }
        bl[write_] = xl;
        br[write_] = xr;
        // countdown_ is fractional, so the event fires within 0.1 frame of the step boundary.
        if (countdown_ < 0.1) stepEvent(blockIndex + k);
        fade_ += fadeStep_;
        // The crossfade stops at 1; fadeStep_ 0 then means no previous tap is mixed in.
        if (fade_ > 1.0) {
            fade_ = 1.0;
            fadeStep_ = 0.0;
        }
        const double d1 = current_.position + current_.offset;
        const double d2 = previous_.position + previous_.offset;
        const bool crossfading = fadeStep_ != 0.0;
        const float wet = wet_.current;
        const float dry = dry_.current;
        // Both delays must lie within 0..n - 1 frames of history; the previous tap only counts
        // while crossfading.
        if (d1 >= 0.0 && d1 <= last && (!crossfading || (d2 >= 0.0 && d2 <= last))) {
            const auto g1 = static_cast<float>(fade_ * current_.gain);
            float yl = g1 * interpolateCircularSmoothed(static_cast<float>(d1), 0.5f, write_, bl, n);
            float yr = g1 * interpolateCircularSmoothed(static_cast<float>(d1), 0.5f, write_, br, n);
            if (crossfading) {
                const auto g2 = static_cast<float>((1.0 - fade_) * previous_.gain);
                yl += g2 * interpolateCircularSmoothed(static_cast<float>(d2), 0.5f, write_, bl, n);
                yr += g2 * interpolateCircularSmoothed(static_cast<float>(d2), 0.5f, write_, br, n);
            }
            if (outL) outL[i] = yl * wet + xl * dry;
            if (outR) outR[i] = yr * wet + xr * dry;
        } else {
            // A tap past the history is not read: this sample is dry only.
            if (outL) outL[i] = xl * dry;
            if (outR) outR[i] = xr * dry;
        }
        // Counters and tap positions advance after the read, so a new tap is first read at its own
        // start position.
        countdown_ -= 1.0;
        current_.position += current_.speed;
        previous_.position += previous_.speed;
        wet_.next();
        dry_.next();
    }
}

zpDSP* createSlicer(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Slicer>(parent, streamInfo);
}

} // namespace Rux::Vy

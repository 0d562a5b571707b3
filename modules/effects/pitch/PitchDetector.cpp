/*
 * Passes stereo audio through unchanged and feeds the mono sum to PeriodFinder one sample at a
 * time. PeriodFinder applies any pending range change, removes DC, averages each group of four and
 * low-passes the result into a backwards-written ring. After each block, process runs one search
 * on that ring, gates the result, adjusts the search band and publishes the full-rate period
 * through an atomic. getData turns that period into note text or a tuning value when asked.
 */
#include "modules/effects/pitch/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterType.h"
#include "modules/effects/pitch/PitchValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const ParameterInfo kPitchDetectorTable[] = {
    {0, "Range", 0, 0.5f, "Voice Range", &pitchVoiceRangeType(), "", 0, nullptr},
};

const char* const kPitchDetectorNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

} // namespace

// The ring holds 100 ms at the decimated rate (1200 entries at 48000 Hz). Without allocate, the
// rate and coefficients stay as they are and only the ring is zeroed.
void PeriodFinder::prepare(float r, bool allocate) {
    rate = r;
    if (allocate) {
        search_.prepare(rate);
        ring_.assign(static_cast<size_t>(std::max(static_cast<int32_t>(rate * 0.1f) / 4, 1)), 0.0f);
        kLP_ = pitchTrackerCoefficient(4800.0f, rate);
        kHP_ = pitchTrackerCoefficient(25.0f, rate);
    } else {
        std::fill(ring_.begin(), ring_.end(), 0.0f);
    }
    std::fill(std::begin(accumulator_), std::end(accumulator_), 0.0f);
    counter_ = 0;
    writeIndex_ = 0;
    s1_ = s2_ = l1_ = l2_ = 0.0f;
    upper = maxLag;
    lower = minLag;
    lastPeriod = -1;
}

void PeriodFinder::applyRange() {
    const int32_t index = std::clamp(rangeIndex_.load(std::memory_order_relaxed), 0, 4);
    maxLag = upper = rate / kPitchVoiceRanges[index].lowest / 4.0f;
    minLag = lower = rate / kPitchVoiceRanges[index].highest / 4.0f;
}

// The relaxed load skips the exchange on most samples; the acquire exchange pairs with
// requestRange's release store, so applyRange sees the new index.
void PeriodFinder::push(float x) {
    if (rangeChanged_.load(std::memory_order_relaxed) && rangeChanged_.exchange(false, std::memory_order_acquire))
        applyRange();
    s1_ += (x - s1_) * kHP_;
    float y = x - s1_;
    s2_ += (y - s2_) * kHP_;
    y -= s2_;
    accumulator_[counter_++] = y;
    if (counter_ < 4) return;
    counter_ = 0;
    // Values below 1e-8 are flushed to zero so the filters carry no denormals through silence.
    float sum = accumulator_[0] + accumulator_[1] + accumulator_[2] + accumulator_[3];
    if (std::fabs(sum) < 1e-8f) sum = 0.0f;
    const float a = 0.25f * sum;
    l1_ += (a - l1_) * kLP_;
    l2_ += (l1_ - l2_) * kLP_;
    if (std::fabs(l1_) < 1e-8f) l1_ = 0.0f;
    if (std::fabs(l2_) < 1e-8f) l2_ = 0.0f;
    if (ring_.empty()) return;
    if (--writeIndex_ < 0) writeIndex_ = static_cast<int32_t>(ring_.size()) - 1;
    ring_[static_cast<size_t>(writeIndex_)] = l2_;
}

// Gives the lag plus the search's fractional delta in decimated samples, or -1 for an empty ring
// or no match.
float PeriodFinder::findPeriod(float W, int32_t P) {
    if (ring_.empty()) return -1.0f;
    search_.setRing(ring_.data(), static_cast<int32_t>(ring_.size()), writeIndex_);
    const AmdfSearch::Result r = search_.find(W, P, lower, upper, 0.12f);
    if (r.lag < 0) return -1.0f;
    return static_cast<float>(r.lag) + r.delta;
}

void formatNoteText(char* text, size_t size, float rate, float period) {
    if (!(period >= 0.0f)) {
        std::snprintf(text, size, "--");
        return;
    }
    const float freq = rate / period;
    // 440 Hz gives s = 48, which is degree 0 ("A") and octave 4, and the octave turns over at
    // degree 3. A fraction above 0.5 rounds up with negative cents, so s = 48.7 reads "A#4 -30.0".
    // A NaN period prints "--".
    const float s = std::log(freq / 27.5f) * 17.3123264f;
    auto n = static_cast<int32_t>(s);
    const float frac = s - static_cast<float>(n);
    float cents = frac * 100.0f;
    if (frac > 0.5f) {
        n += 1;
        cents = (frac - 1.0f) * 100.0f;
    }
    // The double modulo keeps degree in 0..11 when n is negative.
    const int32_t degree = ((n % 12) + 12) % 12;
    const int32_t octave = n / 12 + (degree > 2 ? 1 : 0);
    std::snprintf(text, size, "%s%d %+.1f (%.3f Hz)", kPitchDetectorNoteNames[degree], octave, static_cast<double>(cents),
                  static_cast<double>(freq));
}

PitchDetector::PitchDetector(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kPitchDetectorTable, 1, 1);
}

void PitchDetector::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    // Only requests the range here; the audio thread applies it at its next push.
    if (index == 0) finder_.requestRange(pitchVoiceRangeType().toStepIndex(normalised));
}

bool PitchDetector::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // With a stream, the rate is published for getData and the finder is allocated before
    // parameters are replayed. Without one, state is only cleared at the rate already held.
    if (streamInfo) {
        rate_.store(sampleRate, std::memory_order_relaxed);
        finder_.prepare(sampleRate, true);
        replayParameters();
    } else {
        finder_.prepare(finder_.rate, false);
    }
    return true;
}

int32_t PitchDetector::process(const ProcessBlockArgs& args) {
    rux::platform::ScopedNoDenormals noDenormals;
    const float* inL = blockChannel(args.inputs, 0);
    const float* inR = blockChannel(args.inputs, 1);
    float* outL = blockChannel(args.outputs, 0);
    float* outR = blockChannel(args.outputs, 1);
    const int32_t end = args.offset + args.numFrames;
    for (int32_t i = args.offset; i < end; ++i) {
        // A missing input channel reads as silence, and a missing output channel is skipped.
        const float l = inL ? inL[i] : 0.0f;
        const float r = inR ? inR[i] : 0.0f;
        finder_.push((l + r) * 0.5f);
        if (outL) outL[i] = l;
        if (outR) outR[i] = r;
    }
    PeriodFinder& f = finder_;
    const float W = f.rate * 0.025f;
    // The window is 25 ms and the hint is last block's decimated period. Four times the decimated
    // period is the full-rate period, which is kept only below 90% of the longest one.
    float e = f.findPeriod(W, f.lastPeriod) * 4.0f;
    if (!(e > 0.0f && e < 3.6f * f.maxLag)) e = -1.0f;
    f.lastPeriod = e > 0.0f ? static_cast<int32_t>(e) / 4 : -1;
    // The band follows the period by 2% per block, towards 0.67 and 1.5 times its decimated length
    // (e = 100 gives 16.75 and 37.5). With no period, it relaxes back to the full range.
    if (e > 0.0f) {
        f.lower += (0.1675f * e - f.lower) * 0.02f;
        f.upper += (0.375f * e - f.upper) * 0.02f;
    } else {
        f.lower += (f.minLag - f.lower) * 0.02f;
        f.upper += (f.maxLag - f.upper) * 0.02f;
    }
    if (f.lower < f.minLag) f.lower = f.minLag;
    if (f.upper > f.maxLag) f.upper = f.maxLag;
    period_.store(e, std::memory_order_relaxed);
    return 0;
}

const void* PitchDetector::getData(int32_t id, int32_t* size) {
    const float p = period_.load(std::memory_order_relaxed);
    const float rate = rate_.load(std::memory_order_relaxed);
    if (id == kDataNoteText) {
        formatNoteText(text_, sizeof text_, rate, p);
        // The size counts the terminating zero.
        if (size) *size = static_cast<int32_t>(std::strlen(text_)) + 1;
        return text_;
    }
    if (id == kDataTuning) {
        // With no period the meter reads 0.5, the same as 350 Hz.
        tuning_ = p > 0.0f ? std::clamp((rate / p - 100.0f) * 0.002f, 0.0f, 1.0f) : 0.5f;
        if (size) *size = 4;
        return &tuning_;
    }
    // Unknown ids return null with size 0.
    if (size) *size = 0;
    return nullptr;
}

zpDSP* createPitchDetector(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<PitchDetector>(parent, streamInfo);
}

} // namespace Rux::Vy

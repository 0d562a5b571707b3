/*
 * Resynthesises a mono signal pitch-synchronously from rings its owner fills through
 * AutoTuneRings::push. AutoTuneVoice::process yields one output sample from the current grain,
 * crossfading from the previous grain after a switch. When the hop countdown runs out, nextPeriod
 * steps the analysis delay, finds the period there and asks owner for the target frequency. It
 * then cuts one period plus a crossfade tail into the idle grain slot, sets its read rate, swaps
 * the slots and chooses the fade length. prepare must run before setRange, which reads the rate
 * prepare stores; the rings stay the owner's and are only read here.
 */
#include "modules/effects/pitch/AutoTuneVoice.h"

#include <algorithm>
#include <cmath>

namespace Rux::Vy {

namespace {

// Confidence thresholds chosen by setDetection: above thr1 the voicing counter counts up, and
// above thr2 it jumps straight to voiced.
struct AutoTuneDetectionPreset {
    float thr1;
    float thr2;
};
constexpr AutoTuneDetectionPreset kAutoTuneDetection[5] = {
    {0.4f, 0.6f}, {0.7f, 1.1f}, {0.85f, 1.3f}, {1.0f, 1.5f}, {1.1f, 1.6f}};

} // namespace

// full keeps at least 8 samples and decimated a quarter of that, at least 2, so neither ring is
// empty once this has run.
void AutoTuneRings::prepare(float rate, int32_t fullLength) {
    full.assign(static_cast<size_t>(std::max(fullLength, 8)), 0.0f);
    decimated.assign(static_cast<size_t>(std::max(fullLength / 4, 2)), 0.0f);
    kHP = pitchTrackerCoefficient(25.0f, rate);
    kLP = pitchTrackerCoefficient(4800.0f, rate);
    clear();
}

void AutoTuneRings::clear() {
    std::fill(full.begin(), full.end(), 0.0f);
    std::fill(decimated.begin(), decimated.end(), 0.0f);
    fullIndex = decimatedIndex = 0;
    s1 = s2 = l1 = l2 = 0.0f;
    std::fill(std::begin(accumulator), std::end(accumulator), 0.0f);
    counter = 0;
}

// Mixes to mono and removes DC by subtracting two cascaded one-pole low-passes. Both rings are
// written backwards: the index steps down and wraps, so the newest sample sits at the index and
// index+m holds the sample m steps older.
void AutoTuneRings::push(float left, float right) {
    const float x = (left + right) * 0.5f;
    s1 += (x - s1) * kHP;
    float y = x - s1;
    s2 += (y - s2) * kHP;
    y -= s2;
    if (full.empty()) return;
    if (--fullIndex < 0) fullIndex = static_cast<int32_t>(full.size()) - 1;
    full[static_cast<size_t>(fullIndex)] = y;
    // Every fourth sample the group is averaged, smoothed by two one-pole stages and written to
    // the decimated ring; values below 1e-8 are flushed to zero so silence leaves no denormals in
    // the filters.
    accumulator[counter++] = y;
    if (counter < 4) return;
    counter = 0;
    float sum = accumulator[0] + accumulator[1] + accumulator[2] + accumulator[3];
    if (std::fabs(sum) < 1e-8f) sum = 0.0f;
    const float a = 0.25f * sum;
    l1 += (a - l1) * kLP;
    l2 += (l1 - l2) * kLP;
    if (std::fabs(l1) < 1e-8f) l1 = 0.0f;
    if (std::fabs(l2) < 1e-8f) l2 = 0.0f;
    if (--decimatedIndex < 0) decimatedIndex = static_cast<int32_t>(decimated.size()) - 1;
    decimated[static_cast<size_t>(decimatedIndex)] = l2;
}

// Loops the grain's n-sample period with linear interpolation; an n of zero or less gives silence.
// After the first wrap, the first crossfade samples of each loop blend in the samples cut past the
// period end (b[n+i]), all tail at position 0 and all head at crossfade, which hides the seam. The
// buffer holds n + crossfade + 2 samples, so b[n+i+1] stays inside.
float AutoTuneVoice::Grain::read() {
    if (n <= 0) return 0.0f;
    const auto i = static_cast<int32_t>(position);
    const float f = position - static_cast<float>(i);
    const float* b = buffer.data();
    float out = (1.0f - f) * b[i] + f * b[i + 1];
    if (wrapped && position < static_cast<float>(crossfade)) {
        const float g = (static_cast<float>(crossfade) - position) / static_cast<float>(crossfade);
        const float tail = (1.0f - f) * b[n + i] + f * b[n + i + 1];
        out = out * (1.0f - g) + tail * g;
    }
    position += increment;
    while (position >= static_cast<float>(n)) {
        position -= static_cast<float>(n);
        wrapped = true;
    }
    return out;
}

// With allocate, each grain gets 100 ms plus 2 guard samples and a crossfade of 1 ms, at least 1
// sample (48000 Hz: 4802 and 48). Without it, the buffers are only zeroed.
void AutoTuneVoice::prepare(float rate, bool allocate, float lfoPeriodSeconds) {
    // Sized for a usable rate whatever the stream says.
    rate = std::isfinite(rate) ? std::clamp(rate, 1000.0f, 768000.0f) : 44100.0f;
    rate_ = rate;
    if (allocate) {
        const auto capacity = static_cast<int32_t>(rate * 0.1f);
        for (Grain& g : grains_) {
            g.buffer.assign(static_cast<size_t>(capacity) + 2, 0.0f);
            g.capacity = capacity;
            g.crossfade = std::max(static_cast<int32_t>(rate * 0.001f), 1);
        }
        search_.prepare(rate);
        oneMs_ = static_cast<int32_t>(rate * 0.001f);
    } else {
        for (Grain& g : grains_) std::fill(g.buffer.begin(), g.buffer.end(), 0.0f);
    }
    // A countdown of 0 makes the first process call run nextPeriod at once, and a fade of 1 plays
    // only the current grain.
    for (Grain& g : grains_) {
        g.n = 0;
        g.position = 0.0f;
        g.k = 1.0f;
        g.increment = 1.0f;
        g.voiced = false;
        g.wrapped = false;
    }
    analysisDelay_ = centre_;
    modulatedCentre_ = centre_;
    counter_ = 0;
    current_ = 0;
    previous_ = 1;
    fade_ = 1.0f;
    fadeIncrement_ = 0.0f;
    countdown_ = 0;
    lastHop_ = 0;
    periodFactor_ = 1.0f;
    lfoPhase_ = 0.0f;
    // The per-sample step of a 0..1 phase that completes once every lfoPeriodSeconds; a period of
    // zero or less stops the LFO.
    lfoIncrement_ = lfoPeriodSeconds > 0.0f ? 1.0f / (rate * lfoPeriodSeconds) : 0.0f;
    span_ = rate * 0.1f;
    upper_ = maxLag_;
    lower_ = minLag_;
}

void AutoTuneVoice::setDetection(int32_t index) {
    if (index < 0 || index > 4) return;
    thr1 = kAutoTuneDetection[index].thr1;
    thr2 = kAutoTuneDetection[index].thr2;
    counterLimit = 10;
}

// Lags are in decimated samples, a quarter of the period, and the centre is in full-rate samples.
// A lowest note of 100 Hz at 48000 Hz gives maxLag 120 and a centre of 2 * 480 + 10 = 970.
void AutoTuneVoice::setRange(int32_t index) {
    const PitchVoiceRange& r = kPitchVoiceRanges[std::clamp(index, 0, 4)];
    maxLag_ = upper_ = rate_ / r.lowest / 4.0f;
    minLag_ = lower_ = rate_ / r.highest / 4.0f;
    centre_ = 2.0f * rate_ / r.lowest + 10.0f;
    analysisDelay_ = centre_;
    modulatedCentre_ = centre_;
}

// m may be negative or beyond the length; % keeps the dividend's sign, so a negative remainder is
// moved up by the length.
float AutoTuneVoice::fullSample(int32_t m) const {
    const auto length = static_cast<int32_t>(rings_->full.size());
    int32_t i = (rings_->fullIndex + m) % length;
    if (i < 0) i += length;
    return rings_->full[static_cast<size_t>(i)];
}

// Without formantMode the increment equals the ratio. With it, the increment stays formantFactor
// until the ratio is beyond 1.8 either way, then leans towards the ratio: r = 2.3 gives
// formantFactor * (1 + 0.6 * 1.3).
float AutoTuneVoice::formant(float r) const {
    if (!formantMode) return r;
    const float x = std::max(r, 1.0f / r);
    if (x > 1.8f) return formantFactor * (1.0f + std::min((x - 1.8f) * 1.2f, 1.0f) * (r - 1.0f));
    return formantFactor;
}

// Scores the nine lags t0-4..t0+4 by mean absolute difference over t samples from w, and takes the
// lowest of the first eight. A fractional offset is fitted from its neighbours (score = 10 minus
// difference) and clamped to ±1; t = 200 with delta 0.5 gives factor 200 / 200.5.
int32_t AutoTuneVoice::refineLag(int32_t t0, float w, float* factor) const {
    const auto j0 = static_cast<int32_t>(w + 0.5f);
    float m[9];
    for (int32_t d = 0; d < 9; ++d) {
        const int32_t t = std::max(t0 - 4 + d, 1);
        float sum = 0.0f;
        for (int32_t k = j0; k < j0 + t; ++k) sum += std::fabs(fullSample(k) - fullSample(k + t));
        m[d] = sum / static_cast<float>(t);
    }
    int32_t best = 0;
    for (int32_t d = 1; d < 8; ++d)
        if (m[d] < m[best]) best = d;
    const float a = best > 0 ? 10.0f - m[best - 1] : 0.0f;
    const float c = 10.0f - m[best];
    const float b = 10.0f - m[best + 1];
    float delta = 0.0f;
    if (a > b && c > b) delta = -0.5f * (a - b) / (c - b);
    else if (a < b && c > a) delta = 0.5f * (b - a) / (c - a);
    delta = std::clamp(delta, -1.0f, 1.0f);
    const int32_t t = std::max(t0 - 4 + best, 1);
    *factor = static_cast<float>(t) / (static_cast<float>(t) + delta);
    return t;
}

// The LFO ramp raises the modulated centre from centre_ to centre_ + delayDepth * span_ and then
// drops it back. While fade_ is below 1, both grains advance and are mixed linearly.
float AutoTuneVoice::process() {
    if (!rings_ || rings_->full.empty()) return 0.0f;
    lfoPhase_ += lfoIncrement_;
    if (lfoPhase_ > 1.0f) lfoPhase_ -= 1.0f;
    --countdown_;
    modulatedCentre_ = centre_ + delayDepth * span_ * lfoPhase_;
    if (countdown_ < 0) nextPeriod();
    fade_ += fadeIncrement_;
    if (fade_ >= 1.0f) {
        fade_ = 1.0f;
        fadeIncrement_ = 0.0f;
        return grains_[current_].read();
    }
    const float before = grains_[previous_].read();
    const float now = grains_[current_].read();
    return before * (1.0f - fade_) + now * fade_;
}

// Each grain consumes one source period T while the input advances only the hop T / k, so the
// delay shrinks by hop * (k - 1); with hop 90 and k 1.1 it shrinks by 9. A drift beyond one grain
// period from the centre steps the delay back by a period, or resets it.
void AutoTuneVoice::nextPeriod() {
    Grain& c = grains_[current_];
    analysisDelay_ -= static_cast<float>(lastHop_) * (c.k - 1.0f);
    bool jumped = false;
    const auto cn = static_cast<float>(c.n);
    if (analysisDelay_ > modulatedCentre_ + cn) {
        analysisDelay_ -= cn / periodFactor_;
        if (analysisDelay_ > modulatedCentre_ + cn) analysisDelay_ = modulatedCentre_;
        jumped = true;
    }
    if (analysisDelay_ < modulatedCentre_ - cn) {
        analysisDelay_ += cn / periodFactor_;
        if (analysisDelay_ < modulatedCentre_ - cn) analysisDelay_ = modulatedCentre_;
        jumped = true;
    }
    const bool wasVoiced = counter_ == counterLimit;
    const int32_t hint = wasVoiced ? c.n / 4 : -1;

    // Period at the analysis delay.
    search_.setRing(rings_->decimated.data(), static_cast<int32_t>(rings_->decimated.size()), rings_->decimatedIndex);
    const AmdfSearch::Result r = search_.find(analysisDelay_, hint, lower_, upper_, thr1 * 0.3f);
    int32_t lag = -1;
    float confidence = 0.0f;
    if (r.lag >= 0) {
        // With fineRefinement the integer lag waits for refineLag. Confidence weights the search
        // score from 1 at minLag to 2 at maxLag.
        lag = fineRefinement ? r.lag : static_cast<int32_t>(static_cast<float>(r.lag) + r.delta + 0.5f);
        const float range = maxLag_ - minLag_;
        confidence = r.chosen * (1.0f + (range > 0.0f ? (static_cast<float>(lag) - minLag_) / range : 0.0f));
    }
    // T is accepted only below 90% of the longest full-rate period. The grain is cut from the
    // delay towards newer samples, so the delay moves a period older when less than T + 1 ms
    // separates it from the newest sample.
    int32_t T = lag > 0 ? 4 * lag : -1;
    float newFactor = 1.0f;
    const float fullLength = static_cast<float>(rings_->full.size());
    if (T > 0 && static_cast<float>(T) < 3.6f * maxLag_) {
        if (fineRefinement) T = refineLag(T, analysisDelay_, &newFactor);
        if (analysisDelay_ - static_cast<float>(oneMs_ + T) < 0.0f) {
            analysisDelay_ += static_cast<float>(T) / periodFactor_;
            jumped = true;
        }
        if (analysisDelay_ > fullLength) {
            analysisDelay_ -= static_cast<float>(T) / periodFactor_;
            jumped = true;
        }
    } else {
        T = -1;
        newFactor = 1.0f;
    }
    // With no period, the grain is an unvoiced 3.33 ms (160 samples at 48000 Hz). Otherwise
    // confidence above thr1 counts up, above thr2 jumps to counterLimit, and anything lower resets
    // the counter.
    if (T < 0) {
        T = static_cast<int32_t>(rate_ * 0.00333333341f);
        counter_ = 0;
    } else if (confidence > thr1) {
        counter_ = std::min(counter_ + 1, counterLimit);
        if (confidence > thr2) counter_ = counterLimit;
    } else {
        counter_ = 0;
    }
    // A grain is one period plus the crossfade; keep it inside its buffer.
    Grain& n = grains_[previous_];
    T = std::clamp(T, 1, std::max(static_cast<int32_t>(n.buffer.size()) - n.crossfade - 3, 1));
    if (!std::isfinite(analysisDelay_)) analysisDelay_ = modulatedCentre_;
    const bool voicedNow = counter_ == counterLimit;
    const float freq = rate_ * (1.0f / static_cast<float>(T));
    const float elapsed = 1000.0f * static_cast<float>(T) / rate_;
    float target;
    if (voicedNow) {
        // The search band follows the decimated period by 2% per grain, towards 0.67 and 1.5 times
        // it (T = 100 gives 16.75 and 37.5). While unvoiced, the band relaxes back to the full
        // range.
        lower_ += (0.1675f * static_cast<float>(T) - lower_) * 0.02f;
        upper_ += (0.375f * static_cast<float>(T) - upper_) * 0.02f;
        target = owner ? owner->targetFrequency(voiceIndex, true,
                                                freq * newFactor * (1.0f + (2.0f * lfoPhase_ - 1.0f) * pitchDepth),
                                                elapsed)
                       : freq;
    } else {
        // Unvoiced grains still report their elapsed time to the owner, with f -1, and play at
        // ratio 1.
        if (owner) owner->targetFrequency(voiceIndex, false, -1.0f, elapsed);
        target = freq;
        lower_ += (minLag_ - lower_) * 0.02f;
        upper_ += (maxLag_ - upper_) * 0.02f;
    }
    lower_ = std::max(lower_, minLag_);
    upper_ = std::min(upper_, maxLag_);
    if (!(target > 0.0f) || !std::isfinite(target)) target = freq;

    // Cut the next grain into the previous slot.
    const int32_t count = std::min(n.crossfade + 2 + T, static_cast<int32_t>(n.buffer.size()));
    for (int32_t i = 0; i < count; ++i) {
        const float q = analysisDelay_ - static_cast<float>(i);
        const auto k = static_cast<int32_t>(std::floor(q));
        const float f = q - static_cast<float>(k);
        n.buffer[static_cast<size_t>(i)] = (1.0f - f) * fullSample(k - 1) + f * fullSample(k);
    }
    // A period that cannot fit with its crossfade tail leaves n at 0, which makes a silent grain.
    n.n = T + n.crossfade + 2 <= static_cast<int32_t>(n.buffer.size()) ? T : 0;
    n.position = 0.0f;
    n.k = 1.0f;
    n.wrapped = false;
    n.sourceFrequency = freq;
    n.voiced = voicedNow;
    if (voicedNow) {
        const float ratio = target / n.sourceFrequency;
        n.k = ratio;
        n.increment = formant(ratio);
    } else {
        n.k = n.increment = 1.0f;
    }
    // The grain still playing is retuned as well, unless the ratio would move 120% or more from
    // its k.
    if (voicedNow && c.voiced && c.sourceFrequency > 0.0f) {
        const float ratio = target / c.sourceFrequency;
        if (std::fabs(ratio / c.k - 1.0f) < 1.2f) {
            c.k = ratio;
            c.increment = formant(ratio);
        }
    }
    std::swap(current_, previous_);
    const Grain& now = grains_[current_];
    // Voiced hops are T / k, so raised grains start more often; unvoiced hops are 0.9 T.
    int32_t hop = voicedNow ? static_cast<int32_t>(static_cast<float>(T) / now.k + 0.5f)
                            : static_cast<int32_t>(0.9f * static_cast<float>(T));
    hop = std::max(hop, 1);
    countdown_ = lastHop_ = hop;
    periodFactor_ = newFactor;
    fade_ = 0.0f;
    int32_t F;
    // Unvoiced grains without a jump switch within 1 sample. Voicing onset fades over rate / 6000
    // samples; voicing loss or a jump fades over half a hop. Ratio 1 on both grains gives 0.5 ms,
    // formantMode gives fadeFraction of a hop, and any other case gives a quarter hop.
    if (!jumped && !voicedNow && !wasVoiced) F = 1;
    else if (voicedNow != wasVoiced) F = voicedNow ? static_cast<int32_t>(rate_ * 0.000166666665f) : std::max(hop / 2, oneMs_);
    else if (jumped) F = std::max(hop / 2, oneMs_);
    else if (grains_[current_].k == 1.0f && grains_[previous_].k == 1.0f) F = static_cast<int32_t>(rate_ * 0.0005f);
    else if (formantMode) F = static_cast<int32_t>(static_cast<float>(hop) * fadeFraction);
    else F = std::max(hop / 4, oneMs_);
    fadeIncrement_ = 1.0f / static_cast<float>(std::max(F, 1));
}

} // namespace Rux::Vy

/*
 * Five-channel equaliser blocks that change design without jumps. SurroundEqBand filters up to
 * five channels with one shared state-variable form. Its design() either publishes a design to the
 * audio side (glide mode) or applies it at once. processChannels takes a published design at a
 * block boundary and hands it to an EqDesignGlide, which steps the coefficients per sample and
 * crossfades two filters when the shape changes. EqGainBlock does the same for an output gain,
 * using a ramp position that decays towards a floor. EqBandBank::responseCurveDb multiplies the
 * bands' magnitude responses on a log frequency grid.
 */
#include "modules/effects/blocks/SurroundEqBlocks.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/DesignRange.h"

namespace Rux::Vy {

namespace {

float glideRateFor(float sampleRate) {
    // A rate below the minimum, or a NaN rate, is raised to kMinSampleRate, so the rate per sample
    // stays finite.
    if (!(sampleRate >= EqBand::kMinSampleRate)) sampleRate = EqBand::kMinSampleRate;
    return EqBand::kRampRateHz / sampleRate;
}

// One glide step towards the floor, clipped at 0.
inline float stepGlide(float value, float rate) {
    // Each sample the position covers the fraction rate of its distance to kRampFloor. Clipping at
    // 0 gives the exact 0 that EqGainBlock::processChannels tests as the end of a ramp.
    value += (EqBand::kRampFloor - value) * rate;
    return value < 0.0f ? 0.0f : value;
}

} // namespace

// ---------------------------------------------------------------- SurroundEqBand

void SurroundEqBand::init(float sampleRate) {
    designer_.init(sampleRate);
    // The designer's own smoothing is set to 0; changes between designs go through glide_ instead.
    designer_.smoothing = 0;
    std::fill(std::begin(state_), std::end(state_), 0.0);
    std::fill(std::begin(olderState_), std::end(olderState_), 0.0);
    // Flat coefficients (b0 = 1, the rest 0) pass input unchanged until a design arrives.
    const float flat[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::copy(flat, flat + 5, c_);
    std::copy(flat, flat + 5, base_);
    form_ = eqSvfOf(c_);
    reached_ = pending_ = designPointOf(designer_);
    // A design published before init is dropped. The band starts disabled and in glide mode, so
    // later design() calls go through designs_.
    designs_.drop();
    enabled_ = enableAfterGlide_ = gliding_ = false;
    glide_.init(sampleRate);
    glide_.setCrossfadingShapes(true);
    glideMode_ = true;
}

void SurroundEqBand::design(float frequency, float bandwidth, float gainDb, int32_t type, bool enable) {
    // before and was hold the design in force. They are compared after the new design to spot a
    // row set to its own value.
    const EqDesignPoint before = designPointOf(designer_);
    const EqCoefficients was = designer_.target;
    // Band frequencies that reach the Nyquist frequency at low rates are held
    // at the design ceiling.
    designer_.design(designFraction(frequency), bandwidth, gainDb, type, enable);
    const EqCoefficients& t = designer_.target;
    const float c[5] = {t.b0, t.b1, t.b2, t.a1, t.a2};
    const bool on = designer_.targetActive != 0;
    const EqDesignPoint point = designPointOf(designer_);
    // In glide mode the new coefficients reach the audio side only through designs_, taken by
    // processChannels.
    if (glideMode_) {
        // The design in force again (a row set to its own value): no glide,
        // so nothing that follows waits for one.
        if (point.frequency == before.frequency && point.bandwidth == before.bandwidth &&
            point.gainDb == before.gainDb && point.type == before.type && point.active == before.active &&
            t.b0 == was.b0 && t.b1 == was.b1 && t.b2 == was.b2 && t.a1 == was.a1 && t.a2 == was.a2)
            return;
        designs_.publish(Design{{c[0], c[1], c[2], c[3], c[4]}, on, point});
        return;
    }
    // Not processing now (prepare): the design applies at once.
    std::copy(c, c + 5, c_);
    // base_ is the glide's end point; setting it equal to c_ leaves no glide pending.
    std::copy(c, c + 5, base_);
    form_ = eqSvfOf(c_);
    reached_ = pending_ = point;
    enabled_ = enableAfterGlide_ = on;
    gliding_ = false;
    // Without the drop, an older published design would replace this one on the next block.
    designs_.drop();
}

namespace {

// N channels side by side, so that their recursions overlap.
template <int N>
void filterGroup(const EqSvfCoefficients& k, double* const* state, float* const* x, int32_t frames) {
    // The coefficients and states are loaded into locals once per block, and the states are
    // written back at the end.
    const double a1 = k.a1, a2 = k.a2, a3 = k.a3, m0 = k.m0, m1 = k.m1, m2 = k.m2;
    double s1[N], s2[N];
    float* p[N];
    for (int j = 0; j < N; ++j) {
        p[j] = x[j];
        s1[j] = state[j][0];
        s2[j] = state[j][1];
    }
    for (int32_t i = 0; i < frames; ++i) {
        for (int j = 0; j < N; ++j) {
            const double in = p[j][i];
            // One state-variable step: v3 is the input less the second state, and v1 and v2 are
            // the new node values. Each state moves to 2 v - s, and the output mixes the input and
            // the nodes with m0, m1 and m2.
            const double v3 = in - s2[j];
            const double v1 = a1 * s1[j] + a2 * v3;
            const double v2 = s2[j] + a2 * s1[j] + a3 * v3;
            s1[j] = 2.0 * v1 - s1[j];
            s2[j] = 2.0 * v2 - s2[j];
            p[j][i] = static_cast<float>(m0 * in + m1 * v1 + m2 * v2);
        }
    }
    for (int j = 0; j < N; ++j) {
        state[j][0] = s1[j];
        state[j][1] = s2[j];
    }
}

} // namespace

void SurroundEqBand::filter(float* const* channels, int32_t frames) {
    float* x[kChannels];
    double* s[kChannels];
    // Null channel pointers are skipped. Each present channel keeps its own pair of states;
    // channel 3 always uses state_ + 6, whichever channels are missing.
    int n = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!channels[ch]) continue;
        x[n] = channels[ch];
        s[n++] = state_ + 2 * ch;
    }
    // The count of present channels picks the instance that runs that many channels side by side.
    // With none, nothing runs.
    switch (n) {
    case 5: filterGroup<5>(form_, s, x, frames); break;
    case 4: filterGroup<4>(form_, s, x, frames); break;
    case 3: filterGroup<3>(form_, s, x, frames); break;
    case 2: filterGroup<2>(form_, s, x, frames); break;
    case 1: filterGroup<1>(form_, s, x, frames); break;
    default: break;
    }
}

void SurroundEqBand::processChannels(float* const* channels, int32_t frames) {
    // A null channel list runs no frames, but the end of a glide and a published design are still
    // handled below.
    if (!channels) frames = 0;
    if (gliding_) {
        float older[5];
        float share = 0.0f;
        for (int32_t i = 0; i < frames; ++i) {
            // stepShapes moves c_ one sample along the glide and fills older and share for a shape
            // crossfade. Any event other than kKeepShapes is passed to changeRoles with both state
            // arrays.
            const int32_t event = glide_.stepShapes(c_, older, &share);
            if (event != EqDesignGlide::kKeepShapes) EqDesignGlide::changeRoles(event, state_, olderState_);
            // The form is rebuilt every sample because c_ changes every sample during a glide.
            const EqSvfCoefficients k = eqSvfOf(c_);
            if (share > 0.0f) {
                // A change of shape: the two filters' outputs crossfaded.
                const EqSvfCoefficients ko = eqSvfOf(older);
                for (int ch = 0; ch < kChannels; ++ch) {
                    float* x = channels[ch];
                    if (!x) continue;
                    const double in = x[i];
                    // Both filters run on the same input. The output is y at share 0 and the older
                    // filter's yo at share 1.
                    const double y = eqSvfTick(k, state_ + 2 * ch, in);
                    const double yo = eqSvfTick(ko, olderState_ + 2 * ch, in);
                    x[i] = static_cast<float>(y + share * (yo - y));
                }
            } else {
                for (int ch = 0; ch < kChannels; ++ch) {
                    float* x = channels[ch];
                    if (!x) continue;
                    x[i] = static_cast<float>(eqSvfTick(k, state_ + 2 * ch, x[i]));
                }
            }
        }
        // form_ is left at the coefficients reached, for the next block if the glide goes on.
        form_ = eqSvfOf(c_);
        // At the end of the glide, c_ becomes base_ exactly and the older filter's states are
        // cleared. The pending design point and enable flag then come into force.
        if (glide_.done()) {
            std::copy(base_, base_ + 5, c_);
            form_ = eqSvfOf(c_);
            std::fill(std::begin(olderState_), std::end(olderState_), 0.0);
            reached_ = pending_;
            enabled_ = enableAfterGlide_;
            gliding_ = false;
        }
        // A design handed over meanwhile waits for the next block, unless it
        // may turn the glide where it is.
        if (redirecting_) takeDesign();
    } else {
        // A disabled band leaves the samples untouched.
        if (enabled_ && frames > 0)
            filter(channels, frames);
        else if (glide_.ordered() && !enabled_)
            std::fill(std::begin(state_), std::end(state_), 0.0);  // switched in again, from rest
        // Outside a glide, a published design is taken at the end of the block, so its glide
        // starts with the next block.
        takeDesign();
    }
    // States that have decayed below kFlushLevel are set to 0 so the recursion does not run on in
    // ever smaller values.
    for (double& s : state_)
        if (std::fabs(s) < kFlushLevel) s = 0.0;
    for (double& s : olderState_)
        if (std::fabs(s) < kFlushLevel) s = 0.0;
}

void SurroundEqBand::takeDesign() {
    Design next;
    // With nothing published, the band keeps its current glide or its rest.
    if (!designs_.take(&next)) return;
    std::copy(next.c, next.c + 5, base_);
    // A running glide is turned from where c_ is now. Otherwise a new glide starts from the design
    // point last reached.
    if (gliding_)
        glide_.redirect(c_, next.point, base_);
    else
        glide_.start(reached_, c_, next.point, base_);
    // A shape event produced by the start itself is applied to the states at once, before the
    // first sample runs.
    EqDesignGlide::changeRoles(glide_.takeShapeEvent(), state_, olderState_);
    pending_ = next.point;
    // The enable flag takes effect only when the glide is done, so a band being switched off still
    // glides before it stops filtering.
    enableAfterGlide_ = next.enable;
    gliding_ = true;
}

// ---------------------------------------------------------------- EqGainBlock

void EqGainBlock::init(float sampleRate) {
    designer_.init(sampleRate);
    designer_.smoothing = 0;
    // The designer starts at 0 dB, matching gain_ and rampEnd_ at 1.
    designer_.setGainDb(0.0f);
    gain_ = rampEnd_ = 1.0f;
    span_ = position_ = 0.0f;
    // rate_ is the fraction of the way to the floor that the ramp position covers each sample.
    rate_ = glideRateFor(sampleRate);
    // The longest wait of a rise, in samples, taken at no less than the minimum sample rate.
    maxWait_ = static_cast<int32_t>(EqDesignGlide::kMaxWaitSeconds * std::max(sampleRate, EqBand::kMinSampleRate));
    waited_ = 0;
    active_ = rampEndActive_ = ramping_ = false;
    requests_.drop();
    // asked_ is the last request made, so a repeat of it is not published again.
    asked_ = Request{1.0f, false};
    glideMode_ = true;
}

void EqGainBlock::setGainDb(float gainDb) {
    designer_.setGainDb(gainDb);
    const float gain = designer_.target;
    const bool on = designer_.targetActive != 0;
    if (glideMode_) {
        // An unchanged gain with an unchanged on state publishes nothing.
        if (gain == asked_.gain && on == asked_.active) return;
        asked_ = Request{gain, on};
        requests_.publish(asked_);
        return;
    }
    asked_ = Request{gain, on};
    gain_ = rampEnd_ = gain;
    span_ = 0.0f;
    position_ = 0.0f;
    active_ = rampEndActive_ = on;
    // Outside glide mode the gain applies at once and any published request is dropped.
    ramping_ = false;
    requests_.drop();
}

void EqGainBlock::processChannels(float* const* inputs, float* const* outputs, int32_t count, int32_t frames) {
    // count is kept to 0..kMaxChannels, and null lists process no channel; the ramp still
    // advances.
    count = std::clamp(count, 0, kMaxChannels);
    if (!inputs || !outputs) count = 0;
    if (ramping_) {
        const float* in[kMaxChannels];
        float* out[kMaxChannels];
        int present = 0;
        for (int ch = 0; ch < count; ++ch) {
            if (!inputs[ch] || !outputs[ch]) continue;
            in[present] = inputs[ch];
            out[present++] = outputs[ch];
        }
        // position_ runs from 1 (the old gain) to 0 (rampEnd_). Linearly g = rampEnd_ + p x span_;
        // in dB g = rampEnd_ x exp(p x log(old / new)). From 1 to 0.5, p = 0.5 gives 0.75 linearly
        // or 0.707 in dB.
        float p = position_;
        // A rise waits while the gate holds it back, for kMaxWaitSeconds at most.
        const bool waits = ordered_ && order_ > gate_ && waited_ < maxWait_;
        // waited_ grows by whole blocks, so a wait can pass maxWait_ by up to one block.
        if (waits) waited_ += frames;
        // While waiting the rate is 0 and the gain holds. A ramp ordered as quieter moves
        // kQuieterSpeedUp times faster.
        const float rate =
            waits ? 0.0f : (ordered_ && order_ == EqDesignGlide::kQuieter ? EqDesignGlide::kQuieterSpeedUp : 1.0f) * rate_;
        for (int32_t i = 0; i < frames; ++i) {
            p = stepGlide(p, rate);
            const float g = glideInDb_ ? rampEnd_ * std::exp(p * logRatio_) : rampEnd_ + p * span_;
            for (int ch = 0; ch < present; ++ch) out[ch][i] = in[ch][i] * g;
        }
        position_ = p;
        gain_ = glideInDb_ ? rampEnd_ * std::exp(p * logRatio_) : rampEnd_ + p * span_;
        // Only an exact 0 ends the ramp. The end's on state comes into force with it.
        if (p == 0.0f) {
            gain_ = rampEnd_;
            active_ = rampEndActive_;
            ramping_ = false;
        }
        // A pending request waits for the next block, unless it may turn
        // the ramp where it is.
        if (redirecting_) takeRequest();
        return;
    }
    for (int ch = 0; ch < count; ++ch) {
        const float* in = inputs[ch];
        float* out = outputs[ch];
        if (!in || !out) continue;
        // An inactive block passes the input through, copying only when input and output differ.
        if (active_) {
            const float g = gain_;
            for (int32_t i = 0; i < frames; ++i) out[i] = in[i] * g;
        } else if (in != out) {
            std::copy(in, in + std::max(frames, 0), out);
        }
    }
    // A request taken at the end of the block starts its ramp with the next block.
    takeRequest();
}

void EqGainBlock::takeRequest() {
    Request next;
    if (!requests_.take(&next)) return;
    // Only a fresh ramp restarts the wait count. A request that turns a running ramp keeps the
    // count, so turning cannot extend the wait past maxWait_.
    if (!ramping_) waited_ = 0;
    rampEnd_ = next.gain;
    // The ramp starts from gain_, the gain reached so far, so turning a ramp does not jump.
    span_ = gain_ - rampEnd_;
    // logRatio_ is 0 when either end is 0, where the log is undefined.
    logRatio_ = gain_ > 0.0f && rampEnd_ > 0.0f ? std::log(gain_ / rampEnd_) : 0.0f;
    position_ = 1.0f;
    // A new gain below the current one is ordered as quieter, and anything else as louder.
    // processChannels uses the order for waiting and for speed.
    order_ = rampEnd_ < gain_ ? EqDesignGlide::kQuieter : EqDesignGlide::kLouder;
    rampEndActive_ = next.active;
    ramping_ = true;
}

// ---------------------------------------------------------------- EqBandBank

int32_t EqBandBank::responseCurveDb(const EqBand* const* bands, int32_t count, float sampleRate, float* out,
                                    int32_t n) {
    // n is kept to 10..511 so the n + 1 points fit the 512-entry arrays. The count returned is n +
    // 1.
    n = std::clamp(n, 10, 511);
    if (!out) return 0;
    const double rate = sampleRate > 0.0f ? sampleRate : 44100.0;
    // The grid runs from 20 Hz to 20 kHz but ends below Nyquist at low rates; at 32000 Hz it ends
    // at 15984 Hz.
    const double fMax = std::min(0.4995 * rate, 20000.0);
    const double fMin = std::min(fMax, 20.0);
    float frequencies[512];
    float product[512];
    float magnitudes[512];
    // factor is the ratio between neighbouring points, so point n lands on fMax. With n = 10 from
    // 20 Hz to 20 kHz, each step is 1000^(1/10) = 1.995.
    const double factor = std::exp(std::log(fMax / fMin) / n);
    // Frequencies are passed to the bands as fractions of Nyquist.
    double f = fMin * 2.0 / rate;
    for (int32_t i = 0; i <= n; ++i) {
        frequencies[i] = static_cast<float>(f);
        product[i] = 1.0f;
        f *= factor;
    }
    for (int32_t b = 0; bands && b < count; ++b) {
        const EqBand* band = bands[b];
        // Null bands, inactive bands and bands whose response fails leave the product unchanged.
        if (!band || !band->targetActive) continue;
        if (!band->magnitudeResponse(frequencies, magnitudes, n)) continue;
        for (int32_t i = 0; i <= n; ++i) product[i] *= magnitudes[i];
    }
    // The product is floored at 1e-15 before the log, so a zero response reads -300 dB rather than
    // minus infinity.
    for (int32_t i = 0; i <= n; ++i) out[i] = 20.0f * std::log10(std::max(product[i], 1e-15f));
    return n + 1;
}

} // namespace Rux::Vy

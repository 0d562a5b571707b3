/*
 * Reduces the sample rate and bit depth of a stereo signal. setParameter turns each normalised
 * control into an atomic target, and process reads those targets on the audio side once prepare
 * has run. process first sets per-block glides for mix, clip and rectify, then processPiece runs
 * frame by frame. Every interval frames, controlUpdate advances the LFO and the envelope and sets
 * the hold length, and a fractional countdown of that length calls holdStage for each new held
 * pair. The plain path outputs the quantised held values; the anti-aliased path filters before the
 * hold, builds the held wave from band-limited steps in a leaky integrator, and filters after it.
 */
#include "modules/effects/drive/Decimator.h"

#include <algorithm>
#include <cmath>

#include "engine/VyModuleCreate.h"
#include "framework/zpParameterTypes.h"
#include "framework/zpStreamInfo.h"
#include "modules/effects/kernels/DriveShaping.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

namespace {

const zpParameterTypeSquared decimatorBitsType("%.1f", "bit", 1.0f, 16.0f);
const zpParameterTypeFloat decimatorClipType("%.1f", "dB", 0.0f, 40.0f);
const zpParameterTypeExp decimatorRateType(nullptr, "Hz", 500.0f, 50000.0f);
const zpParameterTypeExp decimatorFilterType("%.2f", "Fs", 0.125f, 2.0f);
const zpParameterTypeString decimatorWaveType("Sine|Tri|Saw|Square|Morse|S&H|Random");
const zpParameterTypeExp decimatorEnvType("%.1f", "s", 0.1f, 10.0f);
const zpParameterTypeSquared decimatorBiasType("%.2f", "lsb", 0.001f, 0.5f);

// Rows are indexed 0 to 16 in the order setParameter's switch uses; row 16, DC Bias, is the only
// one stored without zpDSP::setParameter.
const ParameterInfo kDecimatorTable[] = {
    {0, "BitDepth", 0, 1.0f, "Bit Depth", &decimatorBitsType, "", 0, nullptr},
    {1, "Clip", 0, 0.0f, "Clip", &decimatorClipType, "", 0, nullptr},
    {2, "Rectify", 0, 0.0f, "Rectify", &zpTypes::Effects::percent, "", 0, nullptr},
    {3, "Noise", 0, 0.0f, "Noise Mod", &zpTypes::Effects::percent, "", 0, nullptr},
    {4, "SampleRate", 0, 1.0f, "Sample Rate", &decimatorRateType, "", 0, nullptr},
    {5, "AntiAlias", 0, 0.0f, "Anti-Alias", &zpTypes::Effects::onOff, "", 0, nullptr},
    {6, "PreFilter", 0, 0.5f, "Pre", &decimatorFilterType, "", 0, nullptr},
    {7, "PostFilter", 0, 0.75f, "Post", &decimatorFilterType, "", 0, nullptr},
    {8, "LfoSync", 0, 0.0f, "LFO Sync", &zpTypes::Effects::onOff, "", 0, nullptr},
    {9, "LfoRate", 0, 0.5f, "LFO Rate", &zpTypes::Effects::lfoRate, "", 0, nullptr},
    {10, "LfoWave", 0, 0.0f, "LFO Wave", &decimatorWaveType, "", 2, nullptr},
    {11, "LfoDepth", 0, 0.5f, "LFO Depth", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {12, "EnvAttack", 0, 0.33f, "Env Attack", &decimatorEnvType, "", 0, nullptr},
    {13, "EnvRelease", 0, 0.33f, "Env Release", &decimatorEnvType, "", 0, nullptr},
    {14, "EnvDepth", 0, 0.5f, "Env Depth", &zpTypes::Effects::biPercent, "", 0, nullptr},
    {15, "Mix", 0, 1.0f, "Mix", &zpTypes::Effects::percent, "", 0, nullptr},
    {16, "DcBias", 0, 0.5f, "DC Bias", &decimatorBiasType, "", 0, nullptr},
};

// Cycles per quarter note of the synced rates "8/4" .. "16".
const float kDecimatorNoteRates[16] = {0.125f, 0.1667f, 0.2f,   0.25f,   0.3333f, 0.375f, 0.5f, 0.6667f,
                                       0.75f,  1.0f,    1.3333f, 1.5f, 2.0f,    2.6667f, 3.0f, 4.0f};

// The clipper's make-up gain for a drive: the drive undone up to 4, the
// output at most 0.25 above. It follows the drive as that glides: gliding
// apart from it, it left the clipper's output up to four times its limit on
// the way from a low drive to a high one, and a quantiser set just above a
// step then toggled for a tenth of a second where neither setting does.
float clipMakeUp(float drive) { return drive > 4.0f ? 0.125f : 0.5f / drive; }

// A phase kept below a whole turn plus a step whatever the settings.
float decimatorWrap(double x) {
    // For finite x this lies in [0, 1), for example 1.03 gives 0.03 and -0.2 gives 0.8. An
    // infinite input gives inf minus inf, which is NaN, so it is replaced by 0 and the phase
    // recovers.
    const double r = x - std::floor(x);
    return std::isfinite(r) ? static_cast<float>(r) : 0.0f;
}

} // namespace

Decimator::Decimator(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    // prepare replaces this with a count derived from the sample rate; applyRate multiplies the
    // LFO increment by it.
    interval_.store(32, std::memory_order_relaxed);
    bindParameterTable(kDecimatorTable, 16, 17);
}

void Decimator::applyRate() {
    // The same unit value picks the synced note rate: 15v rounded, so v = 0.5 picks entry 8, which
    // is 0.75 cycles per quarter note.
    const float v = unitValue(getParameter(9));
    const float l = kDecimatorNoteRates[std::min(static_cast<int>(15.0f * v + 0.5f), 15)];
    noteRate_.store(l, std::memory_order_relaxed);
    const bool synced = sync_.load(std::memory_order_relaxed);
    // Both branches give cycles per sample; for example, a free 2 Hz at 48 kHz is 2/48000.
    const double rate = synced ? tempo().quarterNotesPerSample(sampleRate) * l
                               : static_cast<double>(zpTypes::Effects::lfoRate.toPlain(v)) / sampleRate;
    // lfoStep runs once per interval frames, so the increment per call is the per-sample rate
    // times interval: 2/48000 times 35 (the interval at 48 kHz) is about 0.00146.
    double increment = rate * interval_.load(std::memory_order_relaxed);
    // Waves 4 to 6 run at twice the set rate; this depends on wave_, which is why case 10
    // re-applies the rate.
    if (wave_.load(std::memory_order_relaxed) >= 4) increment *= 2.0;
    increment_.store(static_cast<float>(increment), std::memory_order_relaxed);
}

void Decimator::setParameter(int32_t index, float normalised) {
    // Out-of-range indices are ignored before anything is stored.
    if (index < 0 || index >= totalCount_) return;
    if (index == 16) {
        // Stored without notification.
        values_[16].store(normalised, std::memory_order_relaxed);
    } else {
        zpDSP::setParameter(index, normalised);
    }
    const float v = unitValue(normalised);
    const float fs = sampleRate;
    // Each case converts the unit value once into the form the audio code reads, so nothing is
    // mapped per sample.
    switch (index) {
        case 0: {
            // The level count grows with v squared: v = 0 gives 1, v = 0.5 gives about 54, and v =
            // 1 gives about 8.4 million.
            const float q = std::exp(15.942f * v * v);
            levels_.store(q, std::memory_order_relaxed);
            // The quantiser multiplies by this after rounding, so from q = 4 upward the output
            // keeps the input's size. Below 4 the scale stays 0.25, so the output is q/4 of the
            // input.
            stepScale_.store(q >= 4.0f ? 1.0f / q : 0.25f, std::memory_order_relaxed);
            break;
        }
        case 1:
            // The drive gain runs from 1 at v = 0 to about 100 (40 dB) at v = 1; process glides
            // clip_ towards it.
            clipTarget_.store(std::exp(4.605f * v), std::memory_order_relaxed);
            break;
        case 2:
            // This curve runs below the straight line and meets it at both ends: v = 0.5 gives
            // 0.333. In holdStage, a value of 0.5 turns the quantised value into its magnitude,
            // and 1 turns it into twice its magnitude.
            rectifyTarget_.store((v * v - v) * 0.66667f + v, std::memory_order_relaxed);
            break;
        case 3:
            // Squared, so small noise amounts take up the lower half of the control.
            noise_.store(v * v, std::memory_order_relaxed);
            break;
        case 4:
            // This is the natural log of the hold length in frames. v = 0 holds fs/500 frames (96
            // at 48 kHz); v = 1 holds fs/50000 (0.96), which controlUpdate raises to 1.
            holdLog_.store(std::log(fs / 500.0f) - 4.60517f * v, std::memory_order_relaxed);
            break;
        case 5:
            antiAlias_.store(v >= 0.5f, std::memory_order_relaxed);
            break;
        case 6:
        case 7:
            (index == 6 ? preRatio_ : postRatio_).store(3.2f * std::exp((v - 0.5f) * 2.7726f), std::memory_order_relaxed);
            break;
        case 8:
            sync_.store(v >= 0.5f, std::memory_order_relaxed);
            // Re-applies row 9 so that applyRate recomputes the increment for the new sync mode.
            setParameter(9, getParameter(9));
            break;
        case 9:
            applyRate();
            break;
        case 10:
            // Re-applies the rate because the doubling for waves 4 and up depends on the wave.
            wave_.store(choiceIndex(v, 7), std::memory_order_relaxed);
            setParameter(9, getParameter(9));
            break;
        case 11: {
            const float t = 2.0f * v - 1.0f;
            // Cubed, so the control is fine near its centre. At either end the LFO, which runs
            // from 0 to 1, can divide the hold length by up to about 100 (v = 1) or multiply it by
            // up to about 100 (v = 0).
            lfoDepth_.store(4.60517f * t * t * t, std::memory_order_relaxed);
            break;
        }
        case 12:
        case 13:
            (index == 12 ? attack_ : release_).store(1.0f - std::exp(-std::exp(10.0f - 9.0f * v) / fs),
                                                     std::memory_order_relaxed);
            break;
        case 14: {
            const float t = 2.0f * v - 1.0f;
            // A signed square: ±9.21 at the ends, so an envelope of 1 scales the hold length by
            // 1/10000 or 10000 before clamping.
            envDepth_.store(9.21034f * t * std::fabs(t), std::memory_order_relaxed);
            break;
        }
        case 15:
            mixTarget_.store(v, std::memory_order_relaxed);
            break;
        case 16:
            // Adding 100 keeps the quantiser input positive while levels·x stays above -100, so
            // trunc rounds down there; the bias then sets where within a step the rounding falls.
            offset_.store(decimatorBiasType.toPlain(v) + 100.0f, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

const ParameterInfo* Decimator::getParameterInfo(int32_t index) {
    // The rate row shows note values while synced (this instance's row only).
    if (index == 9)
        setRowType(9, sync_.load(std::memory_order_relaxed)
                          ? static_cast<const zpParameterType*>(&zpTypes::Effects::flangerSyncedRate)
                          : &zpTypes::Effects::lfoRate);
    return EffectModule::getParameterInfo(index);
}

void Decimator::transportChanged(uint32_t transportFlags, double value) {
    EffectModule::transportChanged(transportFlags, value);
    updateTempo();
    // Only a synced rate depends on tempo, so only then is the observer told about row 9 and the
    // increment recomputed.
    if (!sync_.load(std::memory_order_relaxed)) return;
    if (totalCount_ > 9)
        if (zpObserver* observer = getObserver())
            observer->notify(this, NotifyParameterChanged, 9, getParameter(9), nullptr, 0);
    applyRate();
}

bool Decimator::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    // With a countdown of 1 and a hold countdown of 0.5, the first frame runs controlUpdate and
    // also takes the first held value.
    updateCountdown_ = 1;
    countdownU_ = 0.5f;
    // The longest hold that modulation may reach is one cycle at 440 Hz: 109 frames at 48 kHz.
    holdMax_ = std::max(1.0f, sampleRate / 440.0f);
    peak_ = envelope_ = 0.0f;
    for (Channel& c : ch_) c = Channel{};
    antiAliasRan_ = false;
    // About 0.73 ms of frames: 35 at 48 kHz and 32 at 44.1 kHz, never below 1.
    interval_.store(std::max(1, static_cast<int32_t>(0.00073f * sampleRate)), std::memory_order_relaxed);
    // A per-frame coefficient of about 100/fs, shared by the DC tracker and the step integrator's
    // leak.
    dcCoeff_ = 100.0f * inverseSampleRate;
    // Recomputes the sample-rate-dependent values (hold, attack, release) for this rate. The snaps
    // below must follow it so they read the replayed targets and the first block does not glide.
    replayParameters();
    mix_ = mixTarget_.load(std::memory_order_relaxed);
    clip_ = clipTarget_.load(std::memory_order_relaxed);
    rectify_ = rectifyTarget_.load(std::memory_order_relaxed);
    clipOut_ = clipMakeUp(clip_);
    stepMix_ = stepClip_ = stepRectify_ = 0.0f;
    hold_ = std::clamp(std::exp(holdLog_.load(std::memory_order_relaxed)), 1.0f, holdMax_);
    return true;
}

float Decimator::lfoStep() {
    // The phase advances once per controlUpdate, by the increment that applyRate scaled for that.
    phase_ += increment_.load(std::memory_order_relaxed);
    if (phase_ > 1.0f) {
        // On a wrap, the old random value is kept so that difference_ becomes old minus new; the
        // Random wave glides across that gap.
        difference_ = random_;
        phase_ = decimatorWrap(phase_);
        random_ = nextRandomUnit();
        difference_ -= random_;
    }
    const float P = phase_;
    switch (wave_.load(std::memory_order_relaxed)) {
        case 0:
            // Two parabolas give 1 at P = 0.25, 0 at P = 0.75 and 0.5 at P = 0 and 0.5, so this
            // wave spans 0 to 1 like the others.
            return P < 0.5f ? 1.0f - 8.0f * (P - 0.25f) * (P - 0.25f) : 8.0f * (P - 0.75f) * (P - 0.75f);
        case 1:
            return P < 0.5f ? 2.0f * P : 2.0f - 2.0f * P;
        case 2:
            return P;
        case 3:
            return P < 0.5f ? 1.0f : 0.0f;
        case 4:
            // A random on/off value, redrawn at each wrap.
            return random_ > 0.5f ? 1.0f : 0.0f;
        case 5:
            return random_;
        default:
            // Starts at the previous random value when P is 0 (random_ + difference_) and reaches
            // the new one at P = 1.
            return random_ + (1.0f - P) * difference_;
    }
}

void Decimator::controlUpdate() {
    // The envelope moves towards the peak with the attack coefficient while the peak is higher,
    // and with the release coefficient otherwise.
    envelope_ += (peak_ - envelope_) *
                 (peak_ > envelope_ ? attack_.load(std::memory_order_relaxed) : release_.load(std::memory_order_relaxed));
    // The peak decays by 0.9 per update, so the envelope sees the level fall between transients;
    // the 1e-8 keeps it from reaching zero.
    peak_ = 0.9f * peak_ + 1e-8f;
    const float lambda = lfoStep();
    // The terms add in the log domain: positive LFO or envelope depth shortens the hold, which
    // raises the reduced rate.
    const float h = std::exp(holdLog_.load(std::memory_order_relaxed) - lambda * lfoDepth_.load(std::memory_order_relaxed) -
                             envDepth_.load(std::memory_order_relaxed) * envelope_);
    // Clamped to [1, holdMax_]; a NaN fails h >= 1 and becomes 1.
    hold_ = h >= 1.0f ? std::min(h, holdMax_) : 1.0f;
}

void Decimator::holdStage(float a, float b, float levels, float* qa, float* qb) {
    const float n = noise_.load(std::memory_order_relaxed);
    // The noise and the clipper run only while drive is above 1.01, while drive is still gliding,
    // or while noise is above 0.01; otherwise the values go to the quantiser unchanged.
    if (clipTarget_.load(std::memory_order_relaxed) > 1.01f || stepClip_ != 0.0f || n > 0.01f) {
        const float rho = nextRandomUnit();
        // The second channel's random value is the first one shifted by half, so one draw gives
        // the two channels different noise factors.
        const float rho2 = rho > 0.5f ? rho - 0.5f : rho + 0.5f;
        // Scales by a factor between 1 - n and 1, then applies the drive.
        a = (a + (rho * a - a) * n) * clip_;
        b = (b + (rho2 * b - b) * n) * clip_;
        // |a+1| - |a-1| equals 2a clamped to [-2, 2]; clipOut_ then bounds it to ±1 at drive 1 and
        // ±0.25 above drive 4.
        a = (std::fabs(a + 1.0f) - std::fabs(a - 1.0f)) * clipOut_;
        b = (std::fabs(b + 1.0f) - std::fabs(b - 1.0f)) * clipOut_;
    }
    const float o = offset_.load(std::memory_order_relaxed);
    const float s = stepScale_.load(std::memory_order_relaxed);
    auto quantise = [&](float x) {
        const float level = levels * x + o;
        // Huge, infinite or NaN levels give 0 here instead of being truncated.
        const float t = std::fabs(level) < 1e9f ? std::trunc(level) : 0.0f;
        // Worked example with levels 1, o = 100.5 and s = 0.25: x = 0.7 gives 101.2, truncated to
        // 101, output 0.125; x = -0.7 gives 99.8, truncated to 99, output -0.375.
        float q = (t - o) * s;
        // A rectify value of 0 leaves q as it is, 0.5 gives |q|, and 1 gives 2|q|.
        q += (2.0f * std::fabs(q) - q) * rectify_;
        return q;
    };
    *qa = quantise(a);
    *qb = quantise(b);
}

int32_t Decimator::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    updateTempo();
    // While the block is silenced, the envelope is cleared and a free LFO moves its phase by the
    // whole updates the block would have run.
    if (silenceGate(args.flags, args.numFrames)) {
        if (!sync_.load(std::memory_order_relaxed)) {
            const int32_t n = std::max(1, interval_.load(std::memory_order_relaxed));
            // Integer division drops the frames left over after whole intervals.
            phase_ = decimatorWrap(phase_ + static_cast<float>(args.numFrames / n) * increment_.load(std::memory_order_relaxed));
        }
        peak_ = envelope_ = 0.0f;
        return 0;
    }
    // Synced waves other than Random take their phase from the song position, measured from the
    // bar grid, so they line up with the bars.
    if (sync_.load(std::memory_order_relaxed) && wave_.load(std::memory_order_relaxed) != 6 && streamInfo_) {
        const double position = streamInfo_->getSongPosition() - streamInfo_->getBarGridOffset();
        const float phi = decimatorWrap(position * noteRate_.load(std::memory_order_relaxed) + 1.0);
        // If the new phase has wrapped while the old one is near 1 (for example 0.98, then 0.02),
        // it is kept as 1.02 so that lfoStep's wrap branch runs and draws a new random value.
        phase_ = phi < phase_ - 0.9f ? phi + 1.0f : phi;
    }
    auto ramp = [&](float target, float current) {
        // The step is fixed for the whole block at the block-start distance times smoothingStep.
        // Steps under 1e-6 are dropped, and the value then snaps to its target below.
        const float step = (target - current) * smoothingStep;
        return std::fabs(step) < 1e-6f ? 0.0f : step;
    };
    const float clipTarget = clipTarget_.load(std::memory_order_relaxed);
    stepMix_ = ramp(mixTarget_.load(std::memory_order_relaxed), mix_);
    stepClip_ = ramp(clipTarget, clip_);
    stepRectify_ = ramp(rectifyTarget_.load(std::memory_order_relaxed), rectify_);
    if (stepMix_ == 0.0f) mix_ = mixTarget_.load(std::memory_order_relaxed);
    if (stepClip_ == 0.0f) {
        clip_ = clipTarget;
        // The make-up gain is recomputed whenever clip_ is set, so it always follows the drive.
        clipOut_ = clipMakeUp(clip_);
    }
    if (stepRectify_ == 0.0f) rectify_ = rectifyTarget_.load(std::memory_order_relaxed);

    float* in[2] = {blockChannel(args.inputs, 0), blockChannel(args.inputs, 1)};
    float* out[2] = {blockChannel(args.outputs, 0), blockChannel(args.outputs, 1)};
    processPiece(in, out, args.offset, args.numFrames);
    return 0;
}

void Decimator::processPiece(float* const* in, float* const* out, int32_t offset, int32_t frames) {
    const bool antiAlias = antiAlias_.load(std::memory_order_relaxed);
    // Decided once per piece; while ramping, the three glided values move every frame.
    const bool ramping = stepMix_ != 0.0f || stepClip_ != 0.0f || stepRectify_ != 0.0f;
    const float q = levels_.load(std::memory_order_relaxed);
    const int32_t interval = std::max(1, interval_.load(std::memory_order_relaxed));
    const float preRatio = preRatio_.load(std::memory_order_relaxed);
    const float postRatio = postRatio_.load(std::memory_order_relaxed);
    auto filterCoefficients = [&] {
        c1_ = std::min(preRatio / hold_, 1.0f);
        c2_ = std::min(postRatio / hold_, 1.0f);
    };
    // Coefficients come from the current hold length and are recomputed after each controlUpdate
    // below.
    if (antiAlias) filterCoefficients();
    // Switched to the anti-aliased path: its step integrator starts at 0 as
    // its last step (0 after the plain path) says; the plain path's held
    // sample carried into it would be added to the first step, twice the
    // signal or more.
    if (antiAlias && !antiAliasRan_)
        for (Channel& s : ch_) s.held = 0.0f;
    antiAliasRan_ = antiAlias;
    // The channel states stay in locals for the loop (the outputs cannot alias them).
    Channel ch[2] = {ch_[0], ch_[1]};
    const float dcCoeff = dcCoeff_;
    const int32_t end = offset + frames;
    for (int32_t i = offset; i < end; ++i) {
        // clipOut_ follows clip_ on every frame of a glide.
        if (ramping) {
            mix_ += stepMix_;
            clip_ += stepClip_;
            clipOut_ = clipMakeUp(clip_);
            rectify_ += stepRectify_;
        }
        const float L = in[0] ? in[0][i] : 0.0f;
        const float R = in[1] ? in[1][i] : 0.0f;
        const float x[2] = {L, R};
        float y[2];
        if (!antiAlias) {
            // The envelope input is the magnitude of the stereo sum.
            peak_ = std::max(peak_, std::fabs(L + R));
            if (--updateCountdown_ <= 0) {
                updateCountdown_ = interval;
                controlUpdate();
            }
            countdownU_ -= 1.0f;
            // Adding hold_ keeps the fractional remainder, so a hold of 2.5 frames takes new
            // values after 2 and 3 frames in turn.
            if (countdownU_ < 0.0f) {
                countdownU_ += hold_;
                holdStage(L, R, q, &ch[0].held, &ch[1].held);
            }
            y[0] = ch[0].held;
            y[1] = ch[1].held;
        } else {
            float z[2];
            // TwoStage passes DC at twice its input (low2 settles at low1 + previousLow1), which
            // the halved levels and the halved held value below undo. The 1e-8 keeps the filter
            // states away from zero.
            for (int c = 0; c < 2; ++c) z[c] = ch[c].pre.step(x[c] + 1e-8f, c1_);
            peak_ = std::max(peak_, std::fabs(z[0] + z[1]));
            if (--updateCountdown_ <= 0) {
                updateCountdown_ = interval;
                controlUpdate();
                filterCoefficients();
            }
            countdownU_ -= 1.0f;
            if (countdownU_ < 0.0f) {
                // u lies in (-1, 0] and says how far past the hold point this frame is; z + u·(z -
                // previousZ) interpolates back to that point between the last frame and this one.
                const float u = countdownU_;
                float Q[2];
                holdStage(z[0] + u * (z[0] - ch[0].previousZ), z[1] + u * (z[1] - ch[1].previousZ), 0.5f * q, &Q[0],
                          &Q[1]);
                for (int c = 0; c < 2; ++c) {
                    // Enters the change in the held value as a band-limited step placed -u frames
                    // back, so steps land at sub-sample times; previousQ keeps the last value for
                    // the next difference.
                    addBandLimitedImpulse(ch[c].steps, -u, Q[c] - ch[c].previousQ);
                    ch[c].previousQ = Q[c];
                }
                countdownU_ += hold_;
            }
            for (int c = 0; c < 2; ++c) {
                Channel& s = ch[c];
                s.previousZ = z[c];
                const float slot = s.steps.takeNextSample();
                // Integrates the steps into the held wave, leaking dcCoeff per frame so that error
                // fades instead of building up.
                s.held = s.held - s.held * dcCoeff + slot + 1e-8f;
                y[c] = s.post.step(0.5f * s.held, c2_);
            }
        }
        for (int c = 0; c < 2; ++c) {
            Channel& s = ch[c];
            // A DC tracker with a coefficient of about 100/fs; its value is taken off the wet
            // signal.
            s.dc += (y[c] - s.dc) * dcCoeff;
            // Mix 0 gives the dry input; mix 1 gives the wet signal less its DC.
            if (out[c]) out[c][i] = x[c] + (y[c] - s.dc - x[c]) * mix_;
        }
    }
    ch_[0] = ch[0];
    ch_[1] = ch[1];
    for (Channel& s : ch_) {
        // While the plain path runs, the anti-aliased states are reset so that switching back
        // starts from rest. One of the 16 step slots is cleared per piece and the position
        // advances, so 16 plain pieces empty the ring.
        if (!antiAlias) {
            s.pre = TwoStage{};
            s.post = TwoStage{};
            s.previousZ = s.previousQ = 0.0f;
            s.steps.slots[s.steps.position & 15] = 0.0f;
            s.steps.position = (s.steps.position + 1) & 15;
        }
        // Flushes a tiny DC value to exactly 0.
        if (std::fabs(s.dc) < 1e-8f) s.dc = 0.0f;
    }
}

zpDSP* createDecimator(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<Decimator>(parent, streamInfo);
}

} // namespace Rux::Vy

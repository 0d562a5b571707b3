/*
 * Implements the three-mode width effect. setParameter turns each row into atomic targets (mode,
 * delay, right-chain scale) or SmoothedValue targets and raises changed_. process splits each
 * block into pieces and runs beginBlock then processPiece on each. beginBlock turns pending
 * targets into per-frame increments, settles the delay and runs the mode-change fade, and keeps
 * changed_ raised while anything still moves. processPiece does the per-frame filtering and
 * delay-line work, carrying filter and write-index state across pieces. prepare sizes the line,
 * resets that state, replays the parameters and snaps every value to its target.
 */
#include "modules/effects/spatial/StereoWidth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/VyModuleCreate.h"
#include "modules/effects/kernels/EffectValueTypes.h"
#include "platform/Denormals.h"

namespace Rux::Vy {

// Above 0.99 the band is shown as switched off: the value text is emptied (when the buffer has
// room for one byte) and only the unit text says Off; below that, the exponential type formats it.
void zpParameterTypeWidthAllpass::getValueText(char* buffer, size_t size, float x) const {
    if (x > 0.99f) {
        if (buffer && size > 0) buffer[0] = '\0';
        return;
    }
    zpParameterTypeExp::getValueText(buffer, size, x);
}

void zpParameterTypeWidthAllpass::getUnitText(char* buffer, size_t size, float x) const {
    if (x > 0.99f) {
        if (buffer && size > 0) std::snprintf(buffer, size, "Off");
        return;
    }
    zpParameterTypeExp::getUnitText(buffer, size, x);
}

void zpParameterTypeWidthAllpass::getValueWithUnitText(char* buffer, size_t size, float x) const {
    if (x > 0.99f) {
        // Goes through this class's own unit text, so the combined text reads just Off.
        getUnitText(buffer, size, x);
        return;
    }
    zpParameterTypeExp::getValueWithUnitText(buffer, size, x);
}

namespace {

namespace E = zpTypes::Effects;

const zpParameterTypeString kStereoWidthMode("Adjust|Comb|Phase");
const zpParameterTypeSquared kStereoWidthDelay("%.1f", "ms", 0.0f, 8.0f);
// The band rows in Phase mode: every band passes its signal at the top.
const zpParameterTypeWidthAllpass kStereoWidthBandFrequency(nullptr, "Hz", 63.0f, 16000.0f);

// The row indices here are the ones setParameter switches on; rows 2 to 4 start typed as widths
// and are retyped as frequencies when Phase mode is chosen.
const ParameterInfo kStereoWidthTable[] = {
    {0, "Mode", 0, 0.0f, "Mode", &kStereoWidthMode, "", 0, nullptr},
    {1, "Width", 0, 0.5f, "Width", &E::widthPercent, "", 0, nullptr},
    {2, "Low", 0, 0.5f, "Low", &E::widthPercent, "", 0, nullptr},
    {3, "Mid", 0, 0.5f, "Mid", &E::widthPercent, "", 0, nullptr},
    {4, "High", 0, 0.5f, "High", &E::widthPercent, "", 0, nullptr},
    {5, "Delay", 0, 0.0f, "Delay", &kStereoWidthDelay, "", 0, nullptr},
    {6, "LevelTrim", 0, 0.5f, "Level Trim", &E::levelTo12dB, "", 0, nullptr},
    {7, "PanTrim", 0, 0.5f, "Pan Trim", &E::pan, "", 0, nullptr},
};

constexpr int32_t kStereoWidthRows = 8;

// Clamps to 0..1; a NaN fails the comparison and becomes 0.
float stereoWidthUnit(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Polynomial approximation of a one-pole coefficient for a cutoff: at 48 kHz, 3600 Hz gives x =
// 0.075 and 0.075 × (6.2832 − 1.2279) ≈ 0.379, close to 1 − e^(−2πx) ≈ 0.376.
float stereoWidthOnePole(float hz, float rate) {
    const float x = hz / rate;
    return x * (6.2831855f + 17.7f * x * (x - 1.0f));
}

// One chain of three first-order all-pass stages; s holds the previous
// input and the previous outputs of the stages.
inline float stereoWidthChain(float x, float* s, float a0, float a1, float a2) {
    // Stage k's previous output is also stage k+1's previous input, so four floats hold the
    // history of all three stages.
    const float y0 = s[0] + a0 * (s[1] - x);
    const float y1 = s[1] + a1 * (s[2] - y0);
    const float y2 = s[2] + a2 * (s[3] - y1);
    s[0] = x;
    s[1] = y0;
    s[2] = y1;
    s[3] = y2;
    return y2;
}

} // namespace

StereoWidth::StereoWidth(zpDSP_Parent* parent, zpStreamInfo* streamInfo) : EffectModule(parent, streamInfo) {
    bindParameterTable(kStereoWidthTable, kStereoWidthRows, kStereoWidthRows);
    channels_.resize(preparedBlockSize_);
    // The line spans 10 ms (480 samples at 48 kHz, at least 1), plus one guard slot so
    // interpolation can read one past the end.
    length_ = std::max(1, static_cast<int32_t>(0.01f * sampleRate));
    line_.assign(static_cast<size_t>(length_) + 1, 0.0f);
}

float StereoWidth::allpassCoefficient(float x, float scale) const {
    if (x > 0.99f) return -0.999f;
    // exp(4.6052x) runs from 1 to about 100, so x = 0.5 gives 150 × 0.5 × 10 = 750 Hz times scale,
    // taken as a fraction of the rate: 0.0156 at 48 kHz with scale 1, giving t ≈ 0.0245 and a
    // coefficient near 0.952.
    const float f = 150.0f * x * std::exp(4.6052f * x) * scale * inverseSampleRate;
    // Capping the fraction at 0.999 keeps the tangent argument (at most about 1.568) below π/2.
    const float t = std::tan(std::min(f, 0.999f) * 1.57f);
    return (1.0f - t) / (1.0f + t);
}

void StereoWidth::applyBand(int32_t index) {
    const int32_t band = index - 2;
    const float v = stereoWidthUnit(getParameter(index));
    coefLeft_[band].setTarget(allpassCoefficient(v, 1.0f));
    // The right chain is tuned higher by scale_ (1 to 10, from the Width row), so the two chains'
    // phase responses differ.
    coefRight_[band].setTarget(allpassCoefficient(v, scale_.load(std::memory_order_relaxed)));
    // Amount is 4 × width × band: the defaults 0.5 and 0.5 give 1, which in Adjust rebuilds the
    // side signal unchanged.
    amounts_[band].setTarget(4.0f * stereoWidthUnit(getParameter(1)) * v);
}

void StereoWidth::applyTrim() {
    const float l = stereoWidthUnit(getParameter(6));
    const float p = stereoWidthUnit(getParameter(7));
    // The base gain is 4l² at centre pan and falls to about 0.707 × 4l² at either extreme; pan
    // then splits it. The defaults l = p = 0.5 give 0.5 per side, which cancels the factor 2 in
    // mid + side and in the doubled Phase input.
    const float b = 4.0f * l * l - std::fabs(p - 0.5f) * 2.3432f * l * l;
    rightGain_.setTarget(p * b);
    leftGain_.setTarget(b - p * b);
}

void StereoWidth::setParameter(int32_t index, float normalised) {
    if (index < 0 || index >= totalCount_) return;
    zpDSP::setParameter(index, normalised);
    const float v = stereoWidthUnit(getParameter(index));
    switch (index) {
        case 0: {
            // Rounds 2v to the nearest mode index: 0 gives Adjust, 0.5 Comb, 1 Phase.
            const int32_t mode = std::min(2, static_cast<int32_t>(2.0f * v + 0.5f));
            mode_.store(mode, std::memory_order_relaxed);
            // The band rows show frequencies in Phase mode and widths otherwise.
            const zpParameterType* bandType =
                mode == Phase ? static_cast<const zpParameterType*>(&kStereoWidthBandFrequency) : &E::widthPercent;
            for (int32_t row = 2; row <= 4; ++row) setRowType(row, bandType);
            // Re-sends stored rows so their targets suit the new mode: the delay first, because
            // Comb raises its minimum, then the bands, then Width, which re-sends the bands with
            // the current scale.
            for (int32_t row : {5, 2, 3, 4, 1}) setParameter(row, getParameter(row));
            break;
        }
        case 1:
            // Right-chain frequency scale: 1 at v = 0, 3.25 at 0.5, 10 at 1; the bands are re-sent
            // because their right coefficients depend on it.
            scale_.store(9.0f * v * v + 1.0f, std::memory_order_relaxed);
            for (int32_t row = 2; row <= 4; ++row) setParameter(row, getParameter(row));
            // Side gain, read by Comb: 1 at v = 0, 0.4375 at 0.5, 0.25 at 1.
            sideGain_.setTarget(1.0f - 0.75f * (2.0f * v - v * v));
            break;
        case 2:
        case 3:
        case 4: applyBand(index); break;
        case 5: {
            // Comb keeps at least x = 0.076, i.e. 8 × 0.0058 ≈ 0.046 ms, about 2 samples at 48
            // kHz.
            const float x = mode_.load(std::memory_order_relaxed) == Comb ? std::max(v, 0.076f) : v;
            const float d = 8.0f * x * x * 0.001f * sampleRate;
            // The target is whole samples, at most length − 1 so reads stay inside the line; 8 ms
            // is 384 samples at 48 kHz, under the 479 limit.
            delayTarget_.store(std::min(std::floor(d), static_cast<float>(length_ - 1)), std::memory_order_relaxed);
            break;
        }
        case 6:
        case 7: applyTrim(); break;
        default: break;
    }
    changed_.store(true, std::memory_order_release);
}

bool StereoWidth::prepare(zpStreamInfo* streamInfo) {
    EffectModule::prepare(streamInfo);
    channels_.resize(preparedBlockSize_);
    write_ = 0;
    length_ = std::max(1, static_cast<int32_t>(0.01f * sampleRate));
    line_.assign(static_cast<size_t>(length_) + 1, 0.0f);
    a_ = b_ = 0.0f;
    std::fill(std::begin(chainLeft_), std::end(chainLeft_), 0.0f);
    std::fill(std::begin(chainRight_), std::end(chainRight_), 0.0f);
    c3600_ = stereoWidthOnePole(3600.0f, sampleRate);
    c280_ = stereoWidthOnePole(280.0f, sampleRate);
    // Replay comes before the snaps, so every value lands on targets computed for this stream's
    // rate.
    replayParameters();
    activeMode_ = mode_.load(std::memory_order_relaxed);
    delay_ = delayTarget_.load(std::memory_order_relaxed);
    for (SmoothedValue* v : {&sideGain_, &leftGain_, &rightGain_}) v->snap();
    for (int32_t k = 0; k < kBands; ++k) {
        amounts_[k].snap();
        coefLeft_[k].snap();
        coefRight_[k].snap();
    }
    return true;
}

// Block start of a changed module: increments of every ramped value, the
// fade of a mode change and the delay's arrival.
void StereoWidth::beginBlock() {
    ramping_ = false;
    // Nothing pending: zero every increment so the values hold still.
    if (!changed_.exchange(false, std::memory_order_acq_rel)) {
        for (SmoothedValue* v : {&sideGain_, &leftGain_, &rightGain_}) v->increment = 0.0f;
        for (int32_t k = 0; k < kBands; ++k) amounts_[k].increment = coefLeft_[k].increment = coefRight_[k].increment = 0.0f;
        return;
    }
    bool again = false;
    const float target = delayTarget_.load(std::memory_order_relaxed);
    // The delay glides in processPiece; once within 0.01 samples it snaps and no longer asks for
    // another block.
    if (std::fabs(delay_ - target) < 0.01f)
        delay_ = target;
    else
        again = true;
    for (int32_t k = 0; k < kBands; ++k) again |= amounts_[k].beginBlock(smoothingStep);
    again |= sideGain_.beginBlock(smoothingStep);
    const int32_t mode = mode_.load(std::memory_order_relaxed);
    if (mode != activeMode_) {
        // Fade both outputs towards 0, then switch.
        leftGain_.increment = -leftGain_.current * smoothingStep;
        rightGain_.increment = -rightGain_.current * smoothingStep;
        again = true;
        // Switch once both gains are under 1 % of their targets; the 1e-6 lets a zero target pass.
        // From then on mode equals activeMode_, so the gains ramp back up in the else branch.
        if (leftGain_.current < 0.01f * leftGain_.getTarget() + 1e-6f &&
            rightGain_.current < 0.01f * rightGain_.getTarget() + 1e-6f) {
            activeMode_ = mode;
            // Phase coefficients are not ramped while another mode runs, so they jump to their
            // targets before the chains start.
            if (mode == Phase) {
                for (int32_t k = 0; k < kBands; ++k) {
                    coefLeft_[k].snap();
                    coefRight_[k].snap();
                }
            }
        }
    } else {
        again |= leftGain_.beginBlock(smoothingStep);
        again |= rightGain_.beginBlock(smoothingStep);
    }
    if (activeMode_ == Phase) {
        for (int32_t k = 0; k < kBands; ++k) {
            again |= coefLeft_[k].beginBlock(smoothingStep);
            again |= coefRight_[k].beginBlock(smoothingStep);
        }
    } else {
        for (int32_t k = 0; k < kBands; ++k) coefLeft_[k].increment = coefRight_[k].increment = 0.0f;
    }
    ramping_ = true;
    // Keeps changed_ raised so the next piece or block continues the ramps.
    if (again) changed_.store(true, std::memory_order_release);
}

int32_t StereoWidth::process(const ProcessBlockArgs& args) {
    if (!args.flags) return 0;
    if (silenceGate(args.flags, args.numFrames, changed_.load(std::memory_order_acquire), InFlight::KeepSilent))
        return 0;
    if (args.numFrames <= 0) return 0;
    rux::platform::ScopedNoDenormals noDenormals;
    // Each piece refreshes the increments first, so ramps and the mode fade advance piece by
    // piece.
    forEachPiece(args.offset, args.numFrames, [&](int32_t offset, int32_t frames) {
        beginBlock();
        processPiece(args, offset, frames);
    });
    // Values the active mode ignores are snapped; outside Phase the all-pass history is cleared so
    // a later switch to Phase starts from silence. Comb keeps the side-gain ramp because it reads
    // it.
    if (activeMode_ != Phase) {
        if (activeMode_ == Adjust) sideGain_.snap();
        std::fill(std::begin(chainLeft_), std::end(chainLeft_), 0.0f);
        std::fill(std::begin(chainRight_), std::end(chainRight_), 0.0f);
    } else {
        sideGain_.snap();
        for (SmoothedValue& a : amounts_) a.snap();
    }
    return 0;
}

void StereoWidth::processPiece(const ProcessBlockArgs& args, int32_t offset, int32_t frames) {
    const float* inL = channels_.input(args, 0, offset);
    const float* inR = channels_.input(args, 1, offset);
    float* outL = channels_.output(args, 0, offset);
    float* outR = channels_.output(args, 1, offset);
    float* line = line_.data();
    const int32_t length = length_;
    const float delayTarget = delayTarget_.load(std::memory_order_relaxed);
    const float delayStep = 0.3f * smoothingStep;
    const bool ramping = ramping_;
    const int32_t mode = activeMode_;
    int32_t w = write_;
    float a = a_, b = b_;
    const float c1 = c3600_, c2 = c280_;
    float whole = std::floor(delay_);
    float fraction = delay_ - whole;
    int32_t lag = std::clamp(static_cast<int32_t>(whole), 0, length - 1);
    for (int32_t i = 0; i < frames; ++i) {
        if (ramping) {
            // Exponential approach to the target at 0.3 × smoothingStep per frame; targets are
            // whole samples, so this glide is what produces fractional delays.
            delay_ += delayStep * (delayTarget - delay_);
            whole = std::floor(delay_);
            fraction = delay_ - whole;
            lag = std::clamp(static_cast<int32_t>(whole), 0, length - 1);
            for (int32_t k = 0; k < kBands; ++k) {
                amounts_[k].next();
                coefLeft_[k].next();
                coefRight_[k].next();
            }
            sideGain_.next();
            leftGain_.next();
            rightGain_.next();
        }
        const float l = inL[i], r = inR[i];
        const float mid = l + r, side = l - r;
        const float gl = leftGain_.current, gr = rightGain_.current;
        float yl, yr;
        float into;
        if (mode == Adjust) {
            // a is a one-pole low-pass of side near 3600 Hz and b a further one near 280 Hz, so b,
            // a − b and side − a are low, mid and high bands that sum back to side.
            a += c1 * (side + 1e-8f - a);
            b += c2 * (a - b);
            const float s = b * amounts_[Low].current + (a - b) * amounts_[Mid].current + (side - a) * amounts_[High].current;
            // With all amounts 1, s equals side: left gets mid + side = 2l and the line gets 2r.
            into = mid - s;
            yl = (mid + s) * gl;
        } else if (mode == Comb) {
            const float m = mid * sideGain_.current;
            a += c1 * (m + 1e-8f - a);
            b += c2 * (a - b);
            into = b * amounts_[Low].current + (a - b) * amounts_[Mid].current + (m - a) * amounts_[High].current;
            yl = 0.0f;
        } else {
            // Phase doubles each input to match the factor 2 of mid + side that the trim gains
            // assume; only the right chain's output is delayed.
            yl = stereoWidthChain(2.0f * l + 1e-8f, chainLeft_, coefLeft_[Low].current, coefLeft_[Mid].current,
                                  coefLeft_[High].current) *
                 gl;
            into = stereoWidthChain(2.0f * r + 1e-8f, chainRight_, coefRight_[Low].current, coefRight_[Mid].current,
                                    coefRight_[High].current);
        }
        line[w] = into;
        // Writes move downward, so the slot lag places above w was written lag frames ago.
        int32_t rd = w + lag;
        if (rd >= length) rd -= length;
        // rd + 1 is one frame older; when rd is length − 1 it reads the guard slot.
        const float delayed = line[rd] + (line[rd + 1] - line[rd]) * fraction;
        if (mode == Comb) {
            const float m = mid * sideGain_.current;
            const float q = delayed + side * sideGain_.current;
            yl = (m + q) * gl;
            yr = (m - q) * gr;
        } else {
            yr = delayed * gr;
        }
        if (--w < 0) {
            w = length - 1;
            // The guard mirrors line[0], the sample one frame older than line[length − 1].
            line[length] = line[0];
        }
        outL[i] = yl;
        outR[i] = yr;
    }
    write_ = w;
    a_ = a;
    b_ = b;
}

zpDSP* createStereoWidth(rux::Node* parent, zpStreamInfo* streamInfo) {
    return createModuleUnder<StereoWidth>(parent, streamInfo);
}

} // namespace Rux::Vy
